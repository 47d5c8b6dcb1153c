#include "units/checked_rational.h"

#include <climits>
#include <numeric>

namespace quantity {

namespace {

// Both operands are normalised; cross-reducing before multiplying keeps the
// result normalised and the intermediate products as small as possible.
bool MultiplyParts(long an, long ad, long bn, long bd, boost::rational<long>* out) {
  // LONG_MIN has no positive counterpart, so gcd and negation are not safe on it.
  if (an == LONG_MIN || ad == LONG_MIN || bn == LONG_MIN || bd == LONG_MIN) return false;
  const long g1 = std::gcd(an, bd);
  const long g2 = std::gcd(bn, ad);
  if (g1 != 0) {
    an /= g1;
    bd /= g1;
  }
  if (g2 != 0) {
    bn /= g2;
    ad /= g2;
  }
  long num = 0;
  long den = 0;
  if (__builtin_mul_overflow(an, bn, &num)) return false;
  if (__builtin_mul_overflow(ad, bd, &den)) return false;
  if (den == 0) return false;
  if (den < 0) {
    if (num == LONG_MIN || den == LONG_MIN) return false;
    num = -num;
    den = -den;
  }
  if (num == 0) den = 1;
  out->assign(num, den);
  return true;
}

}  // namespace

bool CheckedMultiply(const boost::rational<long>& a, const boost::rational<long>& b,
                     boost::rational<long>* out) {
  return MultiplyParts(a.numerator(), a.denominator(), b.numerator(), b.denominator(), out);
}

bool CheckedDivide(const boost::rational<long>& a, const boost::rational<long>& b,
                   boost::rational<long>* out) {
  if (b.numerator() == 0) return false;
  // a / b = a * (b.den / b.num); the sign is moved to the numerator afterwards.
  return MultiplyParts(a.numerator(), a.denominator(), b.denominator(), b.numerator(), out);
}

}  // namespace quantity
