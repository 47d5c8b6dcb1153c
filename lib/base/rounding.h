#ifndef TVSIM_BASE_ROUNDING_H_
#define TVSIM_BASE_ROUNDING_H_

#include <cmath>

namespace base {

// The nearest integer to x, halves away from zero (0.5 gives 1, -0.5 gives
// -1). x must be finite and within the range of long: the result is
// unspecified otherwise, so callers classify huge or not-a-number values
// first.
inline long lround(double x) { return std::lround(x); }

}  // namespace base

#endif  // TVSIM_BASE_ROUNDING_H_
