/*
 * Reports a failed TVSIM_ASSERT on standard error, then aborts, so the failing caller never
 * resumes.
 */
#include "base/assert.h"

#include <cstdlib>
#include <iostream>

namespace base {

void AssertionFailed(const char* expr, const char* function, const char* file, int line) {
  std::cerr << "Assertion failed: (" << expr << "), function " << function << ", file " << file
            << ", line " << line << "." << std::endl;
  std::abort();
}

}  // namespace base
