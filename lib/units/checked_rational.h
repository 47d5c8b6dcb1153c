#ifndef TVSIM_UNITS_CHECKED_RATIONAL_H_
#define TVSIM_UNITS_CHECKED_RATIONAL_H_

#include <boost/rational.hpp>

namespace quantity {

// Exact rational arithmetic that refuses results outside the 64-bit range
// instead of overflowing. Unit definitions and time steps come from model
// files, so products of prefixes, multipliers and steps must not wrap.

// *out = a * b; false, *out unchanged, when the result is not representable.
bool CheckedMultiply(const boost::rational<long>& a, const boost::rational<long>& b,
                     boost::rational<long>* out);

// *out = a / b; false, *out unchanged, when b is 0 or the result is not
// representable.
bool CheckedDivide(const boost::rational<long>& a, const boost::rational<long>& b,
                   boost::rational<long>* out);

}  // namespace quantity

#endif  // TVSIM_UNITS_CHECKED_RATIONAL_H_
