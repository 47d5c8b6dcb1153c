/*
 * Tests of the exact time types built on boost::rational<long>. They cover the decimal readers of
 * base::Rational (FromStream, FromString, ReadNearest), FormatDecimal, and the TimeSpan, TimeStep,
 * TimeDuration, TimeScale and TimeExpression wrappers: parsing, printing, binary records and
 * arithmetic. Tables pair a text or value with its expected fraction in lowest terms. Each refused
 * case checks that the target keeps the value it had before (7/3 or 3/7), so a failed read must
 * leave its output untouched.
 */
#include "base/time_span.h"

#include <gtest/gtest.h>

#include <climits>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

namespace {

using R = boost::rational<long>;

// One case of the exact reader. It gives the expected fraction and, on success, how many
// characters the stream read.
struct ReadCase {
  const char* text;
  bool ok;
  long num;
  long den;
  int count;  // characters consumed on success
};

// Fractions are reduced, so 1.50 gives 3/2. "1e 3" reads four characters, so space is accepted
// between the e and its exponent. "12abc" stops after two characters, while "1ex" fails because an
// e needs an exponent. 1152921504606846976 is 2^60 and 10^20 is 2^20 times 5^20, so that case
// reduces to 2^40 / 5^20: both parts fit in 64 bits although 10^20 alone does not.
const ReadCase kReadCases[] = {
    {"0.01", true, 1, 100, 4},
    {"100", true, 100, 1, 3},
    {"1.50", true, 3, 2, 4},
    {"-1.5", true, -3, 2, 4},
    {"-0.5", true, -1, 2, 4},
    {"-.5", true, -1, 2, 3},
    {".5", true, 1, 2, 2},
    {"+.5", true, 1, 2, 3},
    {"5.", true, 5, 1, 2},
    {"1e3", true, 1000, 1, 3},
    {"1E-2", true, 1, 100, 4},
    {"2.5E-1", true, 1, 4, 6},
    {"1e+2", true, 100, 1, 4},
    {"1e 3", true, 1000, 1, 4},
    {"12abc", true, 12, 1, 2},
    {" 7", true, 7, 1, 2},
    {"-0", true, 0, 1, 2},
    {"0e999999999999", true, 0, 1, 14},
    // Exact within 64 bits, even where the digits or a power of ten alone
    // would not fit.
    {"9223372036854775807", true, LONG_MAX, 1, 19},
    {"-9223372036854775807", true, -LONG_MAX, 1, 20},
    {"0.5000000000000000000000000000", true, 1, 2, 30},
    {"100000000000000000000e-3", true, 100000000000000000, 1, 24},
    {"1152921504606846976e-20", true, 1099511627776, 95367431640625, 23},
    // No number at all.
    {"", false, 0, 0, 0},
    {".", false, 0, 0, 0},
    {"-", false, 0, 0, 0},
    {"e5", false, 0, 0, 0},
    {".e5", false, 0, 0, 0},
    {"abc", false, 0, 0, 0},
    {"- 5", false, 0, 0, 0},
    {"1e", false, 0, 0, 0},
    {"1ex", false, 0, 0, 0},
    {"1e+", false, 0, 0, 0},
    // Beyond 64-bit numerators and denominators: refused, never wrapped.
    {"9223372036854775808", false, 0, 0, 0},
    {"-9223372036854775808", false, 0, 0, 0},
    {"12345678901234567890123", false, 0, 0, 0},
    {"0.0000000000000000000001", false, 0, 0, 0},
    {"1e19", false, 0, 0, 0},
    {"1e-19", false, 0, 0, 0},
    {"1e30", false, 0, 0, 0},
    {"1e999999999", false, 0, 0, 0},
    {"1e-999999999", false, 0, 0, 0},
    {"1e99999999999999999999", false, 0, 0, 0},
};

TEST(RationalTest, DecimalReaderTable) {
  for (const ReadCase& c : kReadCases) {
    SCOPED_TRACE(std::string("text \"") + c.text + "\"");
    // The start values 7/3 and -5 cannot come from any case, so an untouched target is told apart
    // from a result.
    R out(7, 3);
    int count = -5;
    std::istringstream in(c.text);
    EXPECT_EQ(c.ok, base::Rational<long>::FromStream(in, out, &count));
    if (c.ok) {
      EXPECT_EQ(R(c.num, c.den), out);
      EXPECT_EQ(c.count, count);
    } else {
      EXPECT_EQ(R(7, 3), out);
      EXPECT_EQ(-5, count);
    }
    R from_string(7, 3);
    // FromString must agree with FromStream on every case, including texts with trailing
    // characters such as 12abc.
    EXPECT_EQ(c.ok, base::Rational<long>::FromString(c.text, from_string));
    EXPECT_EQ(c.ok ? R(c.num, c.den) : R(7, 3), from_string);
  }
}

TEST(RationalTest, StreamContinuesAfterNumber) {
  std::istringstream in("2.5h rest");
  R out;
  int count = 0;
  ASSERT_TRUE(base::Rational<long>::FromStream(in, out, &count));
  EXPECT_EQ(R(5, 2), out);
  EXPECT_EQ(3, count);
  // The stream is left at the first character after the number, so a unit can be read next.
  EXPECT_EQ('h', in.peek());
}

// Texts the exact reader refuses are taken at the nearest value the 64-bit
// fraction holds: n / 10^k with the most decimal places k (at most the
// places asked for) at which n still fits.
TEST(RationalTest, NearestDecimalTable) {
  using Fit = base::DecimalFit;
  // A worked case: 9.83606557377049e-05 is 0.0000983606557377049. At 18 places it is
  // 98360655737704.9 units, rounded to 98360655737705; at 16 places it is 983606557377.049,
  // rounded to 983606557377. For 10.0000000000000000001, 18 places would need 10^19 > LONG_MAX, so
  // 17 are used. The same holds for 9.876..., whose 18-place numerator would pass LONG_MAX.
  // 9223372036854775807.4 rounds down to LONG_MAX, while .5 would round up past it.
  const struct {
    const char* text;
    int places;
    Fit fit;
    long num;
    long den;
  } cases[] = {
      {"0.01", 18, Fit::kExact, 1, 100},
      {"1152921504606846976e-20", 18, Fit::kExact, 1099511627776, 95367431640625},
      {"0e99999999999999999999", 18, Fit::kExact, 0, 1},
      // 983606557377049e-19: its 19th place rounds up.
      {"9.83606557377049e-05", 18, Fit::kRounded, 98360655737705, 1000000000000000000},
      {"9.83606557377049e-05", 16, Fit::kRounded, 983606557377, 10000000000000000},
      {"-9.83606557377049e-05", 18, Fit::kRounded, -98360655737705, 1000000000000000000},
      // 18 places would need a numerator of 10^19: one place fewer.
      {"10.0000000000000000001", 18, Fit::kRounded, 10, 1},
      {"9.87654321098765432109", 18, Fit::kRounded, 987654321098765432, 100000000000000000},
      {"0.00000000000000000049", 18, Fit::kRounded, 0, 1},
      {"0.0000000000000000005", 18, Fit::kExact, 1, 2000000000000000000},
      {"0.00000000000000000051", 18, Fit::kRounded, 1, 1000000000000000000},
      {"1e-19", 18, Fit::kRounded, 0, 1},
      {"1e-99999999999999999999", 18, Fit::kRounded, 0, 1},
      {"9223372036854775807.4", 18, Fit::kRounded, LONG_MAX, 1},
      {"9223372036854775807.5", 18, Fit::kTooLarge, 0, 0},
      {"1e19", 18, Fit::kTooLarge, 0, 0},
      {"1e99999999999999999999", 18, Fit::kTooLarge, 0, 0},
      {"12345678901234567890123", 18, Fit::kTooLarge, 0, 0},
      // Read whole: nothing before or after the number but leading space.
      {"0.1s", 18, Fit::kNoNumber, 0, 0},
      {"1e", 18, Fit::kNoNumber, 0, 0},
      {"", 18, Fit::kNoNumber, 0, 0},
      {"1e-19x", 18, Fit::kNoNumber, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " at " + std::to_string(c.places));
    R out(7, 3);
    EXPECT_EQ(c.fit, base::Rational<long>::ReadNearest(c.text, c.places, out));
    // Only an exact or rounded fit writes the output; too large or no number leave it at 7/3.
    const bool read = c.fit == Fit::kExact || c.fit == Fit::kRounded;
    EXPECT_EQ(read ? R(c.num, c.den) : R(7, 3), out);
  }
}

TEST(RationalTest, FormatDecimalIsExactWhereDecimalsAre) {
  const struct {
    R value;
    const char* text;
  } cases[] = {
      {R(0), "0"},
      {R(1, 4), "0.25"},
      {R(-3), "-3"},
      {R(1, 10000), "0.0001"},
      {R(1, 100000), "1e-05"},
      {R(1, 1000000000000000000), "1e-18"},
      {R(19672131147541, 200000000000000000), "9.8360655737705e-05"},
      {R(987654321098765432, 100000000000000000), "9.87654321098765432"},
      {R(LONG_MAX), "9223372036854775807"},
      {R(LONG_MIN + 1, 1), "-9223372036854775807"},
      {R(5, 1), "5"},
      {R(1, 3), "0.33333333333333331"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, base::FormatDecimal(c.value));
}

TEST(TimeStepTest, MaxCountIsTheLastExactMultiple) {
  // The largest count whose multiple of the step still fits. For 3/7 the numerator 3n must fit, so
  // n is at most LONG_MAX / 3. For 1/10^18 it is LONG_MAX, for the step LONG_MAX it is 1, and for
  // no step it is 0.
  EXPECT_EQ(LONG_MAX, base::TimeStep(1, 1000000000000000000).MaxCount());
  EXPECT_EQ(LONG_MAX / 3, base::TimeStep(3, 7).MaxCount());
  EXPECT_EQ(1, base::TimeStep(LONG_MAX).MaxCount());
  EXPECT_EQ(0, base::TimeStep::kNoTimeStep.MaxCount());
}

TEST(TimeStepTest, FromStringAcceptsOnlyPositive) {
  for (const char* text : {"0", "-1", "0.0", "abc", ""}) {
    SCOPED_TRACE(text);
    base::TimeStep step(1, 3);
    // A step must be positive, and a refused text leaves the step at 1/3.
    EXPECT_FALSE(base::TimeStep::FromString(text, &step));
    EXPECT_EQ(base::TimeStep(1, 3), step);
  }
  base::TimeStep step;
  ASSERT_TRUE(base::TimeStep::FromString("0.001", &step));
  EXPECT_EQ(base::TimeStep(1, 1000), step);
}

TEST(TimeDurationTest, FromStringHasNoSignCheck) {
  base::TimeDuration d(3);
  ASSERT_TRUE(base::TimeDuration::FromString("-5", &d));
  EXPECT_EQ(base::TimeDuration(-5), d);
  // Unlike TimeStep, the duration reader accepts -5, which IsValid then refuses. A zero duration
  // is valid, while a zero step is not.
  EXPECT_FALSE(d.IsValid());
  EXPECT_TRUE(base::TimeDuration(0).IsValid());
  EXPECT_FALSE(base::TimeStep(0).IsValid());
  EXPECT_FALSE(base::TimeStep::kNoTimeStep.IsValid());
  EXPECT_FALSE(base::TimeDuration::FromString("x", &d));
  EXPECT_EQ(base::TimeDuration(-5), d);
}

TEST(TimeStreamTest, ExtractionOfNoNumber) {
  // A span keeps its value; a duration or a step stores 0.
  base::TimeSpan span(3, 4);
  base::TimeDuration duration(2);
  base::TimeStep step(1, 10);
  std::istringstream a("abc"), b("abc"), c("abc");
  a >> span;
  b >> duration;
  c >> step;
  EXPECT_EQ(base::TimeSpan(3, 4), span);
  EXPECT_EQ(base::TimeDuration(0), duration);
  EXPECT_EQ(base::TimeStep(0, 1), step);

  std::istringstream d("-0.25 2");
  // Stream extraction into a step makes no sign check, so -0.25 gives -1/4. The duration then
  // reads the 2 that follows.
  d >> step >> duration;
  EXPECT_EQ(base::TimeStep(-1, 4), step);
  EXPECT_EQ(base::TimeDuration(2), duration);
}

TEST(TimeExpressionTest, NumberAndUnit) {
  struct Case {
    std::string text;
    long num, den;
    std::string unit;
    int count;
  } cases[] = {
      {"10 s", 10, 1, " s", 2},
      {"10", 10, 1, "", 2},
      {"1.5 min", 3, 2, " min", 3},
      {"2.5h\nmore text", 5, 2, "h", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    base::TimeExpression e;
    int count = 0;
    ASSERT_TRUE(base::TimeExpression::FromString(c.text, &e, &count));
    EXPECT_EQ(base::TimeSpan(c.num, c.den), e.value());
    EXPECT_EQ(c.unit, e.unit());
    EXPECT_EQ(c.count, count);
  }
  base::TimeExpression e;
  ASSERT_TRUE(base::TimeExpression::FromString("3 s", &e, nullptr));
  base::TimeExpression before = e;
  int count = 9;
  EXPECT_FALSE(base::TimeExpression::FromString("", &e, &count));
  EXPECT_FALSE(base::TimeExpression::FromString("sec", &e, &count));
  // Failed reads leave both the expression and the count as they were.
  EXPECT_EQ(before, e);
  EXPECT_EQ(9, count);
  base::TimeExpression other;
  ASSERT_TRUE(base::TimeExpression::FromString("3 min", &other, nullptr));
  // Equal values with different units compare unequal.
  EXPECT_NE(e, other);
}

TEST(TimeTextTest, PrintsNumeratorSlashDenominator) {
  std::ostringstream os;
  os << base::TimeSpan(1, 100) << " " << base::TimeStep(2, 4) << " " << base::TimeScale(5) << " "
     << base::TimeSpan(-1, 2);
  EXPECT_EQ("1/100 1/2 5/1 -1/2", os.str());
  base::TimeStep step(-1, -1);
  // A step built from two negative parts is normalised to 1/1, so it is valid.
  EXPECT_EQ(base::TimeStep(1), step);
  EXPECT_TRUE(step.IsValid());
}

TEST(TimeRecordTest, OneHundredthHasExactBytes) {
  std::ostringstream os;
  EXPECT_TRUE(base::TimeSpan(1, 100).Serialize(os));
  // The 16 bytes are two 8-byte longs, numerator then denominator. All four types write the same
  // record for 1/100.
  const std::string expected("\x01\0\0\0\0\0\0\0\x64\0\0\0\0\0\0\0", 16);
  EXPECT_EQ(expected, os.str());

  std::ostringstream step_os, duration_os, scale_os;
  base::TimeStep(1, 100).Serialize(step_os);
  base::TimeDuration(1, 100).Serialize(duration_os);
  base::TimeScale(1, 100).Serialize(scale_os);
  EXPECT_EQ(expected, step_os.str());
  EXPECT_EQ(expected, duration_os.str());
  EXPECT_EQ(expected, scale_os.str());

  std::istringstream in(expected);
  base::TimeSpan span;
  ASSERT_TRUE(base::TimeSpan::Deserialize(in, span));
  EXPECT_EQ(base::TimeSpan(1, 100), span);
}

// Writes raw numerator and denominator, unnormalised, so the tests can build records that
// Serialize never writes.
std::string Record(long num, long den) {
  std::ostringstream os;
  base::AssignAndWrite<long>(os, &num);
  base::AssignAndWrite<long>(os, &den);
  return os.str();
}

TEST(TimeRecordTest, DeserializeNormalises) {
  std::istringstream in(Record(2, 4) + Record(3, -6));
  base::TimeDuration d;
  base::TimeScale s;
  ASSERT_TRUE(base::TimeDuration::Deserialize(in, d));
  ASSERT_TRUE(base::TimeScale::Deserialize(in, s));
  // 2/4 reads as 1/2, and 3/-6 as -1/2, with the sign moved to the numerator.
  EXPECT_EQ(base::TimeDuration(1, 2), d);
  EXPECT_EQ(base::TimeScale(-1, 2), s);
}

TEST(TimeRecordTest, CorruptOrShortRecordLeavesTargetUnchanged) {
  // Every type refuses each of these: a zero denominator, LONG_MIN in either part, and records cut
  // to 12, 5 or 0 bytes.
  const std::string records[] = {
      Record(1, 0),         Record(LONG_MIN, 1),          Record(1, LONG_MIN),
      Record(LONG_MIN, -1), Record(1, 100).substr(0, 12), Record(1, 100).substr(0, 5),
      std::string(),
  };
  for (const std::string& r : records) {
    SCOPED_TRACE(r.size());
    base::TimeSpan span(3, 7);
    base::TimeDuration duration(3, 7);
    base::TimeStep step(3, 7);
    base::TimeScale scale(3, 7);
    std::istringstream a(r), b(r), c(r), d(r);
    EXPECT_FALSE(base::TimeSpan::Deserialize(a, span));
    EXPECT_FALSE(base::TimeDuration::Deserialize(b, duration));
    EXPECT_FALSE(base::TimeStep::Deserialize(c, step));
    EXPECT_FALSE(base::TimeScale::Deserialize(d, scale));
    EXPECT_EQ(base::TimeSpan(3, 7), span);
    EXPECT_EQ(base::TimeDuration(3, 7), duration);
    EXPECT_EQ(base::TimeStep(3, 7), step);
    EXPECT_EQ(base::TimeScale(3, 7), scale);
  }
}

TEST(TimeRecordTest, StepRecordMustBePositive) {
  // A step record must be positive once normalised, so 0/1, -1/100 and 1/-100 are refused.
  for (const std::string& r : {Record(0, 1), Record(-1, 100), Record(1, -100)}) {
    base::TimeStep step(1, 10);
    std::istringstream in(r);
    EXPECT_FALSE(base::TimeStep::Deserialize(in, step));
    EXPECT_EQ(base::TimeStep(1, 10), step);
  }
}

TEST(TimeArithmeticTest, StepsAndDurations) {
  // GetTotalStep is duration over step, truncated toward zero. 100 / (1/100) = 10000, and 1 /
  // (3/10) = 10/3 gives 3, or -3 for -1.
  EXPECT_EQ(10000, base::TimeDuration(100).GetTotalStep(base::TimeStep(1, 100)));
  EXPECT_EQ(3, base::TimeDuration(1).GetTotalStep(base::TimeStep(3, 10)));
  EXPECT_EQ(-3, base::TimeDuration(-1).GetTotalStep(base::TimeStep(3, 10)));
  EXPECT_TRUE(base::TimeDuration(3, 10).IsMajorStep(base::TimeStep(1, 10)));
  EXPECT_FALSE(base::TimeDuration(1, 4).IsMajorStep(base::TimeStep(1, 10)));
  // A zero step makes every time a major step, while GetTotalStep by a zero step throws.
  EXPECT_TRUE(base::TimeDuration(1, 4).IsMajorStep(base::TimeStep(0)));
  EXPECT_TRUE(base::TimeDuration(0).IsMajorStep(base::TimeStep(1, 7)));
  EXPECT_THROW(base::TimeDuration(1).GetTotalStep(base::TimeStep(0)), boost::bad_rational);
  // Operands whose cross products pass 64 bits.
  EXPECT_EQ(LONG_MAX, base::TimeDuration(LONG_MAX).GetTotalStep(base::TimeStep(1, LONG_MAX)));
  // (LONG_MAX - 1) / (2 / LONG_MAX) is (LONG_MAX - 1) times LONG_MAX over 2, which is whole
  // because LONG_MAX - 1 is even. In the next case LONG_MAX times (LONG_MAX - 2) is odd, so the
  // half is not whole.
  EXPECT_TRUE(base::TimeDuration(LONG_MAX - 1).IsMajorStep(base::TimeStep(2, LONG_MAX)));
  EXPECT_FALSE(base::TimeDuration(LONG_MAX).IsMajorStep(base::TimeStep(2, LONG_MAX - 2)));

  EXPECT_DOUBLE_EQ(0.3, base::TimeStep(1, 10).GetTime(3));
  // EXPECT_EQ needs GetTime(3) to give exactly the double 0.3. Three times the double 0.1 would
  // give 0.30000000000000004.
  EXPECT_EQ(0.3, base::TimeStep(1, 10).GetTime(3));

  base::TimeDuration t;
  // A hundred steps of 1/100 add up to exactly 1, which sums of doubles would not.
  for (int i = 0; i < 100; ++i) t += base::TimeStep(1, 100);
  EXPECT_EQ(base::TimeDuration(1), t);
  t *= base::TimeScale(3, 2);
  EXPECT_EQ(base::TimeDuration(3, 2), t);

  base::TimeSpan s(1, 3);
  s += base::TimeSpan(1, 6);
  EXPECT_EQ(base::TimeSpan(1, 2), s);
  EXPECT_EQ(base::TimeSpan(1, 4), s * base::TimeScale(1, 2));
  // (3/2) / (1/2) = 3, given as a TimeScale.
  EXPECT_EQ(base::TimeScale(3), base::TimeSpan(3, 2) / s);
  EXPECT_EQ(base::TimeStep(1, 50), base::TimeStep(1, 100) * base::TimeScale(2));
  EXPECT_EQ(base::TimeScale(1, 4), base::TimeStep(1, 100) / base::TimeStep(1, 25));
  EXPECT_THROW(s / base::TimeSpan(0), boost::bad_rational);
  EXPECT_THROW(base::TimeSpan(1, 0), boost::bad_rational);

  // ToLong truncates toward zero: 7/3 gives 2, and -7/3 gives -2.
  EXPECT_EQ(2, base::TimeScale(7, 3).ToLong());
  EXPECT_EQ(-2, base::TimeScale(-7, 3).ToLong());
  EXPECT_DOUBLE_EQ(0.25, base::TimeScale(1, 4).ToDouble());
  EXPECT_TRUE(base::TimeStep(1, 100) < base::TimeStep(1, 10));
  EXPECT_TRUE(base::TimeDuration(2) > base::TimeDuration(1));
  EXPECT_TRUE(base::TimeScale(1, 3) < base::TimeScale(1, 2));
}

// The due test against the plain definition (t / s whole, from 128-bit cross
// products), over times on and off the grids of common and odd steps.
TEST(TimeArithmeticTest, DueTestMatchesTheQuotient) {
  const base::TimeStep steps[] = {
      base::TimeStep(0),           base::TimeStep(1, 100),      base::TimeStep(1, 10),
      base::TimeStep(3, 10),       base::TimeStep(2, 5),        base::TimeStep(7),
      base::TimeStep(-1, 10),      base::TimeStep(1, 3),        base::TimeStep(3, 100),
      base::TimeStep(1, LONG_MAX), base::TimeStep(2, LONG_MAX), base::TimeStep(LONG_MAX, 3)};
  // Each step is tried against times n/d for n from -40 to 400 over these denominators. LONG_MAX
  // as a denominator makes times far below any step.
  const long denominators[] = {1, 2, 3, 4, 5, 10, 20, 30, 100, 1000, LONG_MAX};
  int due = 0, checked = 0;
  for (const base::TimeStep& step : steps) {
    const boost::rational<long>& s = step.ToRational();
    for (long d : denominators) {
      for (long n = -40; n <= 400; ++n) {
        const base::TimeDuration t(n, d);
        // t / s = (tn sd) / (td sn), each fraction in lowest terms.
        const long g = std::gcd(n, d);
        const long tn = n / g, td = d / g;
        // t / s is whole exactly when tn times sd is a multiple of td times sn. Both products are
        // taken in __int128, so parts near LONG_MAX cannot overflow them. A zero step numerator
        // counts as due, as in GetTotalStep's neighbour IsMajorStep.
        const bool expected =
            s.numerator() == 0 || static_cast<__int128>(tn) * s.denominator() %
                                          (static_cast<__int128>(td) * s.numerator()) ==
                                      0;
        ASSERT_EQ(expected, t.IsMajorStep(step)) << n << "/" << d << " by " << step;
        due += expected;
        ++checked;
      }
    }
  }
  // More than one time in twenty must be due, so a grid where almost nothing is due cannot let a
  // wrong IsMajorStep pass.
  EXPECT_GT(due, checked / 20);
  // The extremes: a numerator of -1 with the most negative time, and a step
  // whose numerator is the most negative value.
  EXPECT_TRUE(base::TimeDuration(LONG_MIN).IsMajorStep(base::TimeStep(-1)));
  EXPECT_TRUE(base::TimeDuration(LONG_MIN).IsMajorStep(base::TimeStep(LONG_MIN)));
  // LONG_MIN is -2^63 and LONG_MIN + 1 is odd, so their quotient is not whole.
  EXPECT_FALSE(base::TimeDuration(LONG_MIN + 1).IsMajorStep(base::TimeStep(LONG_MIN)));
  // 1/20 over 1/10 is 1/2, which is not due; 3/10 over 1/10 is 3, which is.
  EXPECT_FALSE(base::TimeDuration(1, 20).IsMajorStep(base::TimeStep(1, 10)));
  EXPECT_TRUE(base::TimeDuration(3, 10).IsMajorStep(base::TimeStep(1, 10)));
}

}  // namespace
