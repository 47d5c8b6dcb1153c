#ifndef TVSIM_BASE_ASSERT_H_
#define TVSIM_BASE_ASSERT_H_

namespace base {

// Writes "Assertion failed: (<expr>), function <fn>, file <file>, line <line>." to
// standard error and aborts. Never returns.
[[noreturn]] void AssertionFailed(const char* expr, const char* function, const char* file,
                                  int line);

}  // namespace base

// Programming-error check that stays on in every build type (unlike assert()).
#define TVSIM_ASSERT(expr) \
  ((expr) ? static_cast<void>(0) : ::base::AssertionFailed(#expr, __func__, __FILE__, __LINE__))

#endif  // TVSIM_BASE_ASSERT_H_
