#ifndef TVSIM_BASE_TIME_SPAN_H_
#define TVSIM_BASE_TIME_SPAN_H_

// Exact simulated time. Every value is one normalised boost::rational<long>
// (64-bit numerator and denominator, gcd 1, denominator positive), so a step
// of 1/100 added one hundred times is exactly 1 and "is t a whole number of
// steps" has an exact answer.
//
// Binary form of every time value: 16 bytes, the numerator then the
// denominator, each a signed 64-bit integer in host byte order.
//
// A zero denominator given to a constructor, or a zero value used as a
// divisor, is a programming error: boost::rational throws boost::bad_rational.

#include <boost/rational.hpp>
#include <istream>
#include <ostream>
#include <string>

#include "base/binary_io.h"

namespace base {

// How Rational::ReadNearest took a decimal text.
enum class DecimalFit {
  kExact,     // the text's own value
  kRounded,   // the nearest value of the decimal places allowed
  kTooLarge,  // a magnitude beyond 64 bits at every decimal place
  kNoNumber,  // not one whole decimal number
};

// Holder of the decimal text readers; instantiated for long only.
template <typename T>
class Rational {
 public:
  // Reads one decimal number at the stream's position: leading white space,
  // an optional sign, digits with an optional "." fraction, and an optional
  // "e"/"E" followed by a signed integer exponent ("1e" and "1ex" fail).
  // Reading stops at the first character that cannot continue the number, so
  // "12abc" reads 12 and consumes 2 characters. On success stores the exact
  // value in out and, when count is not null, the number of characters
  // consumed (white space and sign included). A text that is no number, or
  // whose value does not fit 64-bit numerator and denominator, fails and
  // leaves out and *count untouched.
  static bool FromStream(std::istream& in, boost::rational<T>& out, int* count);
  // FromStream over the text; text after the number is ignored.
  static bool FromString(const std::string& text, boost::rational<T>& out);
  // Reads the whole text as one decimal number (FromStream's syntax, nothing
  // after it) for a reader that takes the nearest value it can hold where the
  // exact one does not fit. A value that FromStream reads is taken as it is
  // (kExact). Otherwise the value n / 10^k nearest to the text, halves away
  // from zero, with the largest k <= min(places, 18) at which n fits 64 bits
  // (kRounded; 0 for a value below half of 10^-k). kTooLarge when n does not
  // fit even at k = 0, kNoNumber for a text that is no number; out is
  // unchanged then.
  static DecimalFit ReadNearest(const std::string& text, int places, boost::rational<T>& out);
};

extern template class Rational<long>;

class TimeScale;

// An amount of simulated time, any sign.
class TimeSpan {
 public:
  // Default: 0; also for durations and steps (the step 0 is "no step").
  TimeSpan() : value_(0) {}
  TimeSpan(long n) : value_(n) {}  // NOLINT(runtime/explicit): a whole number is a span
  TimeSpan(long n, long d) : value_(n, d) {}

  // Reads a decimal text; false (span unchanged) when it is no number.
  static bool FromString(const std::string& text, TimeSpan* out);
  // Reads a 16-byte record. False, span unchanged, on a short read or a
  // corrupt record (denominator 0, or a field of the most negative value).
  static bool Deserialize(std::istream& in, TimeSpan& out);
  // Writes the 16-byte record; returns the stream's good state.
  bool Serialize(std::ostream& out) const;

  const boost::rational<long>& ToRational() const { return value_; }
  double ToDouble() const;

  bool operator==(const TimeSpan& o) const { return value_ == o.value_; }
  bool operator!=(const TimeSpan& o) const { return value_ != o.value_; }
  bool operator<(const TimeSpan& o) const { return value_ < o.value_; }
  bool operator>(const TimeSpan& o) const { return value_ > o.value_; }

  TimeSpan& operator+=(const TimeSpan& o);
  TimeSpan& operator*=(const TimeScale& scale);

 private:
  friend std::istream& operator>>(std::istream& in, TimeSpan& span);

  boost::rational<long> value_;
};

// An exact factor between time units, and the quotient of two spans or steps.
class TimeScale {
 public:
  // Default: 1, the identity factor.
  TimeScale() : value_(1) {}
  TimeScale(long n) : value_(n) {}  // NOLINT(runtime/explicit): a whole number is a scale
  TimeScale(long n, long d) : value_(n, d) {}
  TimeScale(const boost::rational<long>& r) : value_(r) {}  // NOLINT(runtime/explicit)

  // As TimeSpan::Deserialize and TimeSpan::Serialize.
  static bool Deserialize(std::istream& in, TimeScale& out);
  bool Serialize(std::ostream& out) const;

  const boost::rational<long>& ToRational() const { return value_; }
  double ToDouble() const;
  // Numerator divided by denominator, truncated toward zero.
  long ToLong() const;

  bool operator==(const TimeScale& o) const { return value_ == o.value_; }
  bool operator!=(const TimeScale& o) const { return value_ != o.value_; }
  bool operator<(const TimeScale& o) const { return value_ < o.value_; }
  bool operator>(const TimeScale& o) const { return value_ > o.value_; }

 private:
  boost::rational<long> value_;
};

// An integration or output step; valid when positive.
class TimeStep {
 public:
  // The step 0/1: an invalid step that stands for "no step".
  static const TimeStep kNoTimeStep;

  TimeStep() {}
  TimeStep(long n) : span_(n) {}  // NOLINT(runtime/explicit): a whole number is a step
  TimeStep(long n, long d) : span_(n, d) {}

  // Succeeds, and assigns, only when the text is a number greater than 0;
  // otherwise false and the step unchanged.
  static bool FromString(const std::string& text, TimeStep* out);
  // Reads a 16-byte record; assigns only when the value is greater than 0,
  // otherwise (also on a short read or corrupt record) false and unchanged.
  static bool Deserialize(std::istream& in, TimeStep& out);
  bool Serialize(std::ostream& out) const { return span_.Serialize(out); }

  const TimeSpan& span() const { return span_; }
  const boost::rational<long>& ToRational() const { return span_.ToRational(); }
  double ToDouble() const { return span_.ToDouble(); }
  bool IsValid() const { return ToDouble() > 0; }
  // The exact n * step, converted to double.
  double GetTime(long n) const;
  // The largest n for which n * step has an exact 64-bit numerator (a clock
  // at this step counts times 0, step, ..., n * step); 0 for a step that is
  // not positive.
  long MaxCount() const;

  bool operator==(const TimeStep& o) const { return span_ == o.span_; }
  bool operator!=(const TimeStep& o) const { return span_ != o.span_; }
  bool operator<(const TimeStep& o) const { return span_ < o.span_; }
  bool operator>(const TimeStep& o) const { return span_ > o.span_; }

  TimeStep& operator*=(const TimeScale& scale);

 private:
  friend std::istream& operator>>(std::istream& in, TimeStep& step);

  TimeSpan span_;
};

// A length or point of simulated time; valid when not negative.
class TimeDuration {
 public:
  TimeDuration() {}
  TimeDuration(long n) : span_(n) {}  // NOLINT(runtime/explicit): a whole number is a duration
  TimeDuration(long n, long d) : span_(n, d) {}

  // Reads a decimal text, any sign; false (unchanged) when it is no number.
  static bool FromString(const std::string& text, TimeDuration* out);
  // As TimeSpan::Deserialize.
  static bool Deserialize(std::istream& in, TimeDuration& out);
  bool Serialize(std::ostream& out) const { return span_.Serialize(out); }

  const boost::rational<long>& ToRational() const { return span_.ToRational(); }
  double ToDouble() const { return span_.ToDouble(); }
  bool IsValid() const { return ToDouble() >= 0; }

  bool operator==(const TimeDuration& o) const { return span_ == o.span_; }
  bool operator!=(const TimeDuration& o) const { return span_ != o.span_; }
  bool operator<(const TimeDuration& o) const { return span_ < o.span_; }
  bool operator>(const TimeDuration& o) const { return span_ > o.span_; }

  TimeDuration& operator+=(const TimeStep& step);
  TimeDuration& operator*=(const TimeScale& scale);

  // The exact quotient duration / step, truncated toward zero.
  long GetTotalStep(const TimeStep& step) const;
  // True when the step is 0, or the duration is a whole multiple of it.
  // Exact, on integers: with both fractions in lowest terms, t/s is whole
  // exactly when t's denominator divides s's and s's numerator divides t's.
  // The usual cases (s = 1/d with t on its grid, a step of 0) take no
  // division at all.
  bool IsMajorStep(const TimeStep& step) const {
    const boost::rational<long>& s = step.ToRational();
    const boost::rational<long>& t = span_.ToRational();
    const long sn = s.numerator();
    if (sn == 0) return true;
    const long sd = s.denominator();
    const long td = t.denominator();
    if (td != sd && td != 1 && (td > sd || sd % td != 0)) return false;
    // A numerator of +-1 divides everything (and -1 would trap on LONG_MIN).
    return sn == 1 || sn == -1 || t.numerator() % sn == 0;
  }

 private:
  friend std::istream& operator>>(std::istream& in, TimeDuration& duration);

  TimeSpan span_;
};

// A number together with the unit text that followed it in its source text.
// Default state: 0 with an empty unit.
class TimeExpression {
 public:
  TimeExpression() {}

  // An empty text fails. Otherwise reads a number at the start of the text
  // (false and nothing changed when there is none); the unit is the rest of
  // the text up to the first newline, leading blanks kept ("10 s" gives the
  // unit " s"). Stores the characters the number took in *count when count is
  // not null.
  static bool FromString(const std::string& text, TimeExpression* out, int* count);

  const TimeSpan& value() const { return value_; }
  const std::string& unit() const { return unit_; }

  bool operator==(const TimeExpression& o) const { return value_ == o.value_ && unit_ == o.unit_; }
  bool operator!=(const TimeExpression& o) const { return !(*this == o); }

 private:
  TimeSpan value_;
  std::string unit_;
};

TimeSpan operator*(const TimeSpan& span, const TimeScale& scale);
TimeScale operator/(const TimeSpan& a, const TimeSpan& b);
TimeStep operator*(const TimeStep& step, const TimeScale& scale);
TimeScale operator/(const TimeStep& a, const TimeStep& b);

// A span leaves its value unchanged when no number is read; a duration or a
// step stores 0 then (callers test IsValid()). No sign checks.
std::istream& operator>>(std::istream& in, TimeSpan& span);
std::istream& operator>>(std::istream& in, TimeDuration& duration);
std::istream& operator>>(std::istream& in, TimeStep& step);

// The value as decimal text, exact when the denominator has no prime factor
// but 2 and 5: "0.25", "-3", "1e-18", "9.83606557377e-05" (scientific below
// 1e-4 and from 1e19 on); otherwise 17 significant digits of the double.
std::string FormatDecimal(const boost::rational<long>& value);

// Text form "numerator/denominator": 1/100, 5/1, -1/2.
std::ostream& operator<<(std::ostream& out, const TimeSpan& span);
std::ostream& operator<<(std::ostream& out, const TimeStep& step);
std::ostream& operator<<(std::ostream& out, const TimeScale& scale);

}  // namespace base

#endif  // TVSIM_BASE_TIME_SPAN_H_
