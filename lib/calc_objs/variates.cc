#include "calc_objs/variates.h"

#include <boost/random/mersenne_twister.hpp>
#include <cstdint>

#include "base/assert.h"

namespace base {

namespace {

// One engine for the whole process, at the engine's default seed.
boost::random::mt19937& UniformEngine() {
  static boost::random::mt19937 engine;
  return engine;
}

// One value of [lo, hi): lo + (x / 2^32) (hi - lo), drawn again while it
// rounds up to hi.
double DrawBelow(double lo, double hi) {
  for (;;) {
    const uint32_t x = UniformEngine()();
    const double value = lo + (x / 4294967296.0) * (hi - lo);
    if (value < hi) return value;
  }
}

}  // namespace

bool UniformBoundsValid(double lo, double hi, bool left_open, bool right_open) {
  if (!std::isfinite(lo) || !std::isfinite(hi) || !(lo < hi) || !std::isfinite(hi - lo)) {
    return false;
  }
  // Both ends open needs a double strictly between the bounds.
  return !(left_open && right_open) || std::nextafter(lo, hi) < hi;
}

template <>
double GetUniformVariate<double>(double lo, double hi, int left_open, int right_open) {
  TVSIM_ASSERT(UniformBoundsValid(lo, hi, left_open != 0, right_open != 0));
  if (left_open != 0 && right_open == 0) return -DrawBelow(-hi, -lo);  // (lo, hi]
  if (left_open != 0 && right_open != 0) {                             // (lo, hi)
    for (;;) {
      const double value = DrawBelow(lo, hi);
      if (value != lo) return value;
    }
  }
  return DrawBelow(lo, hi);  // [lo, hi)
}

}  // namespace base
