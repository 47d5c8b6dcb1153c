#include "base/time_span.h"

#include <climits>
#include <sstream>

namespace base {

namespace {

// Magnitudes are kept in 128 bits while a decimal text is being turned into a
// fraction, so that every intermediate product of a 64-bit result is exact.
using Wide = unsigned __int128;

constexpr long kMaxMagnitude = LONG_MAX;
// 10^38 is the largest power of ten below 2^128. A denominator 10^k with
// k >= 38 can never reduce below 2^63 against a numerator below 2^63.
constexpr long kMaxDenominatorPower = 38;
// 10^19 already exceeds 2^63.
constexpr long kMaxNumeratorPower = 18;

bool IsDigit(int c) { return c >= '0' && c <= '9'; }

bool IsSpace(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

Wide PowerOfTen(long k) {
  Wide p = 1;
  for (long i = 0; i < k; ++i) p *= 10;
  return p;
}

Wide Gcd(Wide a, Wide b) {
  while (b != 0) {
    Wide t = a % b;
    a = b;
    b = t;
  }
  return a;
}

// Reads an unsigned run of decimal digits into *value, saturating at
// LONG_MAX and flagging *overflow. Returns the number of digits consumed.
long ReadDigits(std::istream& in, long* value, bool* overflow) {
  long digits = 0;
  long v = 0;
  while (in.good() && IsDigit(in.peek())) {
    int d = in.get() - '0';
    ++digits;
    if (v > (kMaxMagnitude - d) / 10) {
      *overflow = true;
      v = kMaxMagnitude;
    } else if (!*overflow) {
      v = v * 10 + d;
    }
  }
  *value = v;
  return digits;
}

// Consumes white space; returns how many characters it took.
long SkipSpace(std::istream& in) {
  long n = 0;
  while (in.good() && IsSpace(in.peek())) {
    in.get();
    ++n;
  }
  return n;
}

// Reads a 64-bit value of a 16-byte time record; false on a short read.
bool ReadField(std::istream& in, long* value) {
  long v = 0;
  ReadAndAssign<long>(in, &v);
  if (in.gcount() != static_cast<std::streamsize>(sizeof(long))) return false;
  *value = v;
  return true;
}

// Reads a time record into *out. A record from outside may be short or
// corrupt: a zero denominator, or a field holding LONG_MIN (which has no
// positive counterpart and so cannot be normalised), is refused.
bool ReadRecord(std::istream& in, boost::rational<long>* out) {
  long n = 0;
  long d = 0;
  if (!ReadField(in, &n) || !ReadField(in, &d)) return false;
  if (d == 0 || n == LONG_MIN || d == LONG_MIN) return false;
  out->assign(n, d);
  return true;
}

}  // namespace

template <typename T>
bool Rational<T>::FromStream(std::istream& in, boost::rational<T>& out, int* count) {
  static_assert(sizeof(T) == sizeof(long), "the reader works in 64-bit magnitudes");
  // The value is read as mantissa * 10^exponent10. Zero digits are held back
  // in pending_zeros until a non-zero digit follows, so trailing zeros of a
  // long text ("0.50000000000000000000") do not overflow the mantissa.
  long consumed = SkipSpace(in);
  bool negative = false;
  if (in.good() && (in.peek() == '+' || in.peek() == '-')) {
    negative = in.get() == '-';
    ++consumed;
  }

  bool have_digit = false;
  bool overflow = false;
  long mantissa = 0;
  long pending_zeros = 0;
  long fraction_digits = 0;
  auto add_digit = [&](int d) {
    have_digit = true;
    if (d == 0) {
      ++pending_zeros;
      return;
    }
    if (overflow) return;
    Wide m = static_cast<Wide>(mantissa);
    for (long i = 0; i <= pending_zeros; ++i) {
      m *= 10;
      if (m > static_cast<Wide>(kMaxMagnitude)) {
        overflow = true;
        return;
      }
    }
    m += d;
    if (m > static_cast<Wide>(kMaxMagnitude)) {
      overflow = true;
      return;
    }
    mantissa = static_cast<long>(m);
    pending_zeros = 0;
  };

  while (in.good() && IsDigit(in.peek())) {
    add_digit(in.get() - '0');
    ++consumed;
  }
  if (in.good() && in.peek() == '.') {
    in.get();
    ++consumed;
    while (in.good() && IsDigit(in.peek())) {
      add_digit(in.get() - '0');
      ++consumed;
      ++fraction_digits;
    }
  }
  if (!have_digit) {
    in.clear();
    return false;
  }

  long exponent = 0;
  if (in.good() && (in.peek() == 'e' || in.peek() == 'E')) {
    in.get();
    ++consumed;
    consumed += SkipSpace(in);
    bool exponent_negative = false;
    if (in.good() && (in.peek() == '+' || in.peek() == '-')) {
      exponent_negative = in.get() == '-';
      ++consumed;
    }
    bool exponent_overflow = false;
    long digits = ReadDigits(in, &exponent, &exponent_overflow);
    if (digits == 0 || exponent_overflow) {
      in.clear();
      return false;
    }
    consumed += digits;
    if (exponent_negative) exponent = -exponent;
  }
  if (overflow) return false;

  boost::rational<long> value(0);
  if (mantissa != 0) {
    // The counters are bounded by the text's length and the exponent by
    // LONG_MAX, so their sum fits in 128 bits.
    __int128 power = static_cast<__int128>(exponent) + pending_zeros - fraction_digits;
    if (power >= 0) {
      if (power > kMaxNumeratorPower) return false;
      Wide n = static_cast<Wide>(mantissa) * PowerOfTen(static_cast<long>(power));
      if (n > static_cast<Wide>(kMaxMagnitude)) return false;
      long signed_n = static_cast<long>(n);
      value.assign(negative ? -signed_n : signed_n, 1);
    } else {
      if (-power > kMaxDenominatorPower) return false;
      Wide n = static_cast<Wide>(mantissa);
      Wide d = PowerOfTen(static_cast<long>(-power));
      Wide g = Gcd(n, d);
      n /= g;
      d /= g;
      if (d > static_cast<Wide>(kMaxMagnitude)) return false;
      long signed_n = static_cast<long>(n);
      value.assign(negative ? -signed_n : signed_n, static_cast<long>(d));
    }
  }

  out = value;
  if (count != nullptr) *count = consumed > INT_MAX ? INT_MAX : static_cast<int>(consumed);
  return true;
}

template <typename T>
bool Rational<T>::FromString(const std::string& text, boost::rational<T>& out) {
  std::istringstream in(text);
  return FromStream(in, out, nullptr);
}

template class Rational<long>;

// TimeSpan

bool TimeSpan::FromString(const std::string& text, TimeSpan* out) {
  return Rational<long>::FromString(text, out->value_);
}

bool TimeSpan::Deserialize(std::istream& in, TimeSpan& out) { return ReadRecord(in, &out.value_); }

bool TimeSpan::Serialize(std::ostream& out) const {
  const long n = value_.numerator();
  const long d = value_.denominator();
  AssignAndWrite<long>(out, &n);
  AssignAndWrite<long>(out, &d);
  return out.good();
}

double TimeSpan::ToDouble() const {
  return static_cast<double>(value_.numerator()) / static_cast<double>(value_.denominator());
}

TimeSpan& TimeSpan::operator+=(const TimeSpan& o) {
  value_ += o.value_;
  return *this;
}

TimeSpan& TimeSpan::operator*=(const TimeScale& scale) {
  value_ *= scale.ToRational();
  return *this;
}

TimeSpan operator*(const TimeSpan& span, const TimeScale& scale) {
  TimeSpan result(span);
  result *= scale;
  return result;
}

TimeScale operator/(const TimeSpan& a, const TimeSpan& b) {
  return TimeScale(a.ToRational() / b.ToRational());
}

// TimeScale

bool TimeScale::Deserialize(std::istream& in, TimeScale& out) {
  return ReadRecord(in, &out.value_);
}

bool TimeScale::Serialize(std::ostream& out) const {
  const long n = value_.numerator();
  const long d = value_.denominator();
  AssignAndWrite<long>(out, &n);
  AssignAndWrite<long>(out, &d);
  return out.good();
}

double TimeScale::ToDouble() const {
  return static_cast<double>(value_.numerator()) / static_cast<double>(value_.denominator());
}

long TimeScale::ToLong() const { return value_.numerator() / value_.denominator(); }

// TimeStep

const TimeStep TimeStep::kNoTimeStep(0, 1);

bool TimeStep::FromString(const std::string& text, TimeStep* out) {
  TimeSpan span(0);
  if (!TimeSpan::FromString(text, &span)) return false;
  if (!(span.ToDouble() > 0)) return false;
  out->span_ = span;
  return true;
}

bool TimeStep::Deserialize(std::istream& in, TimeStep& out) {
  TimeSpan span(0);
  if (!TimeSpan::Deserialize(in, span)) return false;
  if (!(span.ToDouble() > 0)) return false;
  out.span_ = span;
  return true;
}

double TimeStep::GetTime(long n) const { return (span_ * TimeScale(n)).ToDouble(); }

TimeStep& TimeStep::operator*=(const TimeScale& scale) {
  span_ *= scale;
  return *this;
}

TimeStep operator*(const TimeStep& step, const TimeScale& scale) {
  TimeStep result(step);
  result *= scale;
  return result;
}

TimeScale operator/(const TimeStep& a, const TimeStep& b) { return a.span() / b.span(); }

// TimeDuration

bool TimeDuration::FromString(const std::string& text, TimeDuration* out) {
  return TimeSpan::FromString(text, &out->span_);
}

bool TimeDuration::Deserialize(std::istream& in, TimeDuration& out) {
  return TimeSpan::Deserialize(in, out.span_);
}

TimeDuration& TimeDuration::operator+=(const TimeStep& step) {
  span_ += step.span();
  return *this;
}

TimeDuration& TimeDuration::operator*=(const TimeScale& scale) {
  span_ *= scale;
  return *this;
}

// The quotient works on the cross products in 128 bits, which are exact for
// any two 64-bit fractions, so large lengths and fine steps cannot overflow.
long TimeDuration::GetTotalStep(const TimeStep& step) const {
  const boost::rational<long>& s = step.ToRational();
  if (s.numerator() == 0) BOOST_THROW_EXCEPTION(boost::bad_rational());
  const boost::rational<long>& t = span_.ToRational();
  __int128 q = static_cast<__int128>(t.numerator()) * s.denominator() /
               (static_cast<__int128>(t.denominator()) * s.numerator());
  if (q > LONG_MAX) return LONG_MAX;
  if (q < LONG_MIN) return LONG_MIN;
  return static_cast<long>(q);
}

// TimeExpression

bool TimeExpression::FromString(const std::string& text, TimeExpression* out, int* count) {
  if (text.empty()) return false;
  std::istringstream in(text);
  boost::rational<long> value;
  int consumed = 0;
  if (!Rational<long>::FromStream(in, value, &consumed)) return false;
  std::string unit;
  if (consumed > 0 && static_cast<std::string::size_type>(consumed) < text.size()) {
    std::string::size_type end = text.find('\n', consumed);
    unit = text.substr(consumed, end == std::string::npos ? std::string::npos : end - consumed);
  }
  out->value_ = TimeSpan(value.numerator(), value.denominator());
  out->unit_ = unit;
  if (count != nullptr) *count = consumed;
  return true;
}

// Stream operators

std::istream& operator>>(std::istream& in, TimeSpan& span) {
  Rational<long>::FromStream(in, span.value_, nullptr);
  return in;
}

std::istream& operator>>(std::istream& in, TimeDuration& duration) {
  TimeSpan span(0);
  in >> span;
  duration.span_ = span;
  return in;
}

std::istream& operator>>(std::istream& in, TimeStep& step) {
  TimeSpan span(0);
  in >> span;
  step.span_ = span;
  return in;
}

std::ostream& operator<<(std::ostream& out, const TimeSpan& span) {
  return out << span.ToRational().numerator() << "/" << span.ToRational().denominator();
}

std::ostream& operator<<(std::ostream& out, const TimeStep& step) { return out << step.span(); }

std::ostream& operator<<(std::ostream& out, const TimeScale& scale) {
  return out << scale.ToRational().numerator() << "/" << scale.ToRational().denominator();
}

}  // namespace base
