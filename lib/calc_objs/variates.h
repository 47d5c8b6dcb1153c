#ifndef TVSIM_CALC_OBJS_VARIATES_H_
#define TVSIM_CALC_OBJS_VARIATES_H_

#include <cmath>

namespace base {

inline bool IsNan(double x) { return std::isnan(x); }

// True when GetUniformVariate can draw for these arguments: finite bounds
// with lo < hi, a finite width, and, with both ends open, a double strictly
// between them. Otherwise the drawing would never end.
bool UniformBoundsValid(double lo, double hi, bool left_open, bool right_open);

// One uniform variate of [lo, hi): left_open alone gives (lo, hi], right_open
// alone [lo, hi), both (lo, hi), neither [lo, hi). Draws from one engine per
// process (MT19937 at its default seed 5489), created on first use and never
// reset: the run's seed does not reach it. The bounds must pass
// UniformBoundsValid (asserted).
template <typename T>
T GetUniformVariate(T lo, T hi, int left_open, int right_open);

template <>
double GetUniformVariate<double>(double lo, double hi, int left_open, int right_open);

}  // namespace base

#endif  // TVSIM_CALC_OBJS_VARIATES_H_
