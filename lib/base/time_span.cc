#include "base/time_span.h"

#include <algorithm>
#include <climits>
#include <sstream>
#include <string>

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

// One decimal number as written: value = (negative ? -1 : 1) × digits ×
// 10^(exponent - fraction_digits).
struct DecimalText {
  bool negative = false;
  std::string digits;  // every digit as written, the integer part then the fraction
  long fraction_digits = 0;
  long exponent = 0;  // saturated at LONG_MAX in magnitude when exponent_overflow
  bool exponent_overflow = false;
};

// Scans one decimal number at the stream's position (the syntax of
// Rational::FromStream) into *out and the characters it took into
// *consumed. False when the text there is no number; the stream's error
// state is cleared then.
bool ScanDecimal(std::istream& in, DecimalText* out, long* consumed) {
  *consumed = SkipSpace(in);
  if (in.good() && (in.peek() == '+' || in.peek() == '-')) {
    out->negative = in.get() == '-';
    ++*consumed;
  }
  while (in.good() && IsDigit(in.peek())) {
    out->digits.push_back(static_cast<char>(in.get()));
    ++*consumed;
  }
  if (in.good() && in.peek() == '.') {
    in.get();
    ++*consumed;
    while (in.good() && IsDigit(in.peek())) {
      out->digits.push_back(static_cast<char>(in.get()));
      ++*consumed;
      ++out->fraction_digits;
    }
  }
  if (out->digits.empty()) {
    in.clear();
    return false;
  }
  if (in.good() && (in.peek() == 'e' || in.peek() == 'E')) {
    in.get();
    ++*consumed;
    *consumed += SkipSpace(in);
    bool exponent_negative = false;
    if (in.good() && (in.peek() == '+' || in.peek() == '-')) {
      exponent_negative = in.get() == '-';
      ++*consumed;
    }
    const long digits = ReadDigits(in, &out->exponent, &out->exponent_overflow);
    if (digits == 0) {
      in.clear();
      return false;
    }
    *consumed += digits;
    if (exponent_negative) out->exponent = -out->exponent;
  }
  return true;
}

// The significant digits of a scanned number: leading zeros dropped (empty
// for zero), and the power of ten they stand under (value = ± significant ×
// 10^power). The counters are bounded by the text's length and the exponent
// by LONG_MAX, so the power fits in 128 bits.
std::string Significant(const DecimalText& text, __int128* power) {
  const size_t first = text.digits.find_first_not_of('0');
  *power = static_cast<__int128>(text.exponent) - text.fraction_digits;
  return first == std::string::npos ? std::string() : text.digits.substr(first);
}

// The whole number `digits` (at most 19 of them) if it is at most LONG_MAX.
bool DigitsToLong(const std::string& digits, long* out) {
  if (digits.size() > 19) return false;
  Wide n = 0;
  for (char c : digits) n = n * 10 + static_cast<unsigned>(c - '0');
  if (n > static_cast<Wide>(kMaxMagnitude)) return false;
  *out = static_cast<long>(n);
  return true;
}

// The exact value of a scanned number, when its numerator and denominator
// fit 64 bits.
bool ExactValue(const DecimalText& text, boost::rational<long>* out) {
  // A zero mantissa is 0 whatever the exponent, even one that overflowed.
  __int128 power = 0;
  std::string digits = Significant(text, &power);
  if (digits.empty()) {
    *out = 0;
    return true;
  }
  if (text.exponent_overflow) return false;
  // Trailing zeros move into the power, so that "0.50000000000000000000"
  // does not overflow the mantissa.
  const size_t last = digits.find_last_not_of('0');
  power += static_cast<__int128>(digits.size() - last - 1);
  digits.erase(last + 1);
  long mantissa = 0;
  if (!DigitsToLong(digits, &mantissa)) return false;
  const long sign = text.negative ? -1 : 1;
  if (power >= 0) {
    if (power > kMaxNumeratorPower) return false;
    const Wide n = static_cast<Wide>(mantissa) * PowerOfTen(static_cast<long>(power));
    if (n > static_cast<Wide>(kMaxMagnitude)) return false;
    out->assign(sign * static_cast<long>(n), 1);
    return true;
  }
  if (-power > kMaxDenominatorPower) return false;
  Wide n = static_cast<Wide>(mantissa);
  Wide d = PowerOfTen(static_cast<long>(-power));
  const Wide g = Gcd(n, d);
  n /= g;
  d /= g;
  if (d > static_cast<Wide>(kMaxMagnitude)) return false;
  out->assign(sign * static_cast<long>(n), static_cast<long>(d));
  return true;
}

// round(|value| × 10^places), halves away from zero, into *out; false when
// it exceeds LONG_MAX.
bool ScaledMagnitude(const std::string& digits, __int128 power, long places, long* out) {
  const __int128 shift = power + places;
  if (shift >= 0) {
    if (shift > 19) return false;
    return DigitsToLong(digits + std::string(static_cast<size_t>(shift), '0'), out);
  }
  if (-shift > static_cast<__int128>(digits.size())) {
    // Below a tenth of the last place kept.
    *out = 0;
    return true;
  }
  const size_t kept = digits.size() - static_cast<size_t>(-shift);
  long n = 0;
  if (!DigitsToLong(digits.substr(0, kept), &n)) return false;
  if (kept < digits.size() && digits[kept] >= '5') {
    if (n == kMaxMagnitude) return false;
    ++n;
  }
  *out = n;
  return true;
}

}  // namespace

template <typename T>
bool Rational<T>::FromStream(std::istream& in, boost::rational<T>& out, int* count) {
  static_assert(sizeof(T) == sizeof(long), "the reader works in 64-bit magnitudes");
  DecimalText text;
  long consumed = 0;
  if (!ScanDecimal(in, &text, &consumed)) return false;
  if (text.exponent_overflow) {
    in.clear();
    return false;
  }
  boost::rational<long> value;
  if (!ExactValue(text, &value)) return false;
  out = value;
  if (count != nullptr) *count = consumed > INT_MAX ? INT_MAX : static_cast<int>(consumed);
  return true;
}

template <typename T>
DecimalFit Rational<T>::ReadNearest(const std::string& text, int places, boost::rational<T>& out) {
  std::istringstream in(text);
  DecimalText scanned;
  long consumed = 0;
  if (!ScanDecimal(in, &scanned, &consumed) || static_cast<size_t>(consumed) != text.size()) {
    return DecimalFit::kNoNumber;
  }
  boost::rational<long> value;
  if (ExactValue(scanned, &value)) {
    out = value;
    return DecimalFit::kExact;
  }
  __int128 power = 0;
  const std::string digits = Significant(scanned, &power);
  if (scanned.exponent_overflow) {
    // A number of an exponent beyond LONG_MAX digits is either far below
    // every place or beyond every magnitude.
    if (scanned.exponent > 0) return DecimalFit::kTooLarge;
    out = 0;
    return DecimalFit::kRounded;
  }
  const long sign = scanned.negative ? -1 : 1;
  for (long k = std::min<long>(std::max(places, 0), kMaxNumeratorPower); k >= 0; --k) {
    long n = 0;
    if (ScaledMagnitude(digits, power, k, &n)) {
      out.assign(sign * n, static_cast<long>(PowerOfTen(k)));
      return DecimalFit::kRounded;
    }
  }
  return DecimalFit::kTooLarge;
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

long TimeStep::MaxCount() const {
  const long n = ToRational().numerator();
  return n > 0 ? LONG_MAX / n : 0;
}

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

// Decimal text

std::string FormatDecimal(const boost::rational<long>& value) {
  // n / d = n × (10^k / d) / 10^k when d = 2^a × 5^b and k = max(a, b).
  const long d = value.denominator();
  long rest = d;
  long twos = 0;
  long fives = 0;
  for (; rest % 2 == 0; rest /= 2) ++twos;
  for (; rest % 5 == 0; rest /= 5) ++fives;
  const long k = std::max(twos, fives);
  const long n = value.numerator();
  const Wide magnitude = n < 0 ? static_cast<Wide>(-(n + 1)) + 1 : static_cast<Wide>(n);
  const Wide factor = k <= kMaxDenominatorPower ? PowerOfTen(k) / static_cast<Wide>(d) : 0;
  if (rest != 1 || factor == 0 || magnitude > ~Wide{0} / factor) {
    std::ostringstream text;
    text.precision(17);
    text << value.numerator() / static_cast<double>(d);
    return text.str();
  }
  std::string digits;
  for (Wide m = magnitude * factor; m != 0; m /= 10) {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(m % 10)));
  }
  if (digits.empty()) return "0";
  // value = digits × 10^-k; drop trailing zeros into the power.
  long places = k;
  while (digits.size() > 1 && digits.back() == '0') {
    digits.pop_back();
    --places;
  }
  const long lead = static_cast<long>(digits.size()) - 1 - places;  // power of the first digit
  std::string text = n < 0 ? "-" : "";
  if (lead < -4 || lead >= 19) {
    text += digits.substr(0, 1);
    if (digits.size() > 1) text += "." + digits.substr(1);
    const std::string power = std::to_string(lead < 0 ? -lead : lead);
    return text + (lead < 0 ? "e-" : "e+") + (power.size() < 2 ? "0" : "") + power;
  }
  if (places <= 0) return text + digits + std::string(static_cast<size_t>(-places), '0');
  if (lead < 0) return text + "0." + std::string(static_cast<size_t>(-lead - 1), '0') + digits;
  return text + digits.substr(0, static_cast<size_t>(lead) + 1) + "." +
         digits.substr(static_cast<size_t>(lead) + 1);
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
