/*
 * Tests the exact unit elements. A DerivedUnit holds a base, a prefix and rational exponent,
 * multiplier and offset, with the three numbers set from text. It derives its scale, and the
 * relative time scale between two prefixes, through checked 64-bit rational arithmetic that
 * reports overflow instead of wrapping. ComposedUnit is checked as an ordered list searched by
 * base, and the checked multiply and divide helpers are tested directly. Every refusal case also
 * checks that the out-parameter still holds its sentinel -7.
 */
#include "units/derived_unit.h"

#include <climits>
#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "units/checked_rational.h"
#include "units/composed_unit.h"

namespace quantity {
namespace {

using R = boost::rational<long>;

// A new unit is neutral: exponent 1, multiplier 1, offset 0, and no prefix unless the constructor
// is given one.
TEST(DerivedUnitTest, NewElementHasDefaults) {
  const DerivedUnit unit(DerivedUnit::kTime);
  EXPECT_EQ(unit.base(), DerivedUnit::kTime);
  EXPECT_EQ(unit.prefix(), DerivedUnit::kNoPrefix);
  EXPECT_EQ(unit.exponent(), R(1));
  EXPECT_EQ(unit.multiplier(), R(1));
  EXPECT_EQ(unit.offset(), R(0));
  EXPECT_TRUE(unit.HasExponent1());
  EXPECT_EQ(DerivedUnit(DerivedUnit::kTime, DerivedUnit::kKilo).prefix(), DerivedUnit::kKilo);
}

TEST(DerivedUnitTest, PrefixByName) {
  const struct {
    const char* name;
    bool found;
    int prefix;
  } cases[] = {
      {"kilo", true, 3},   {"deca", true, 1},      {"milli", true, -3},  {"yocto", true, -24},
      {"yotta", true, 24}, {"micro", true, -6},    {"deka", false, -2},  {"Kilo", false, -2},
      {"", false, -2},     {"unknown", false, -2}, {"kilo ", false, -2},
  };
  for (const auto& c : cases) {
    // Each unit starts at centi (-2), so the rows that expect -2 show that a failed lookup leaves
    // the prefix as it was. Matching is exact: "deka", "Kilo" and "kilo " with a trailing space
    // all fail.
    DerivedUnit unit(DerivedUnit::kTime, DerivedUnit::kCenti);
    EXPECT_EQ(unit.SetPrefixByName(c.name), c.found) << c.name;
    // The prefix enum cast to int equals the power of ten, for example kilo 3 and yocto -24.
    EXPECT_EQ(static_cast<int>(unit.prefix()), c.prefix) << c.name;
  }
}

TEST(DerivedUnitTest, PrefixMapHoldsTwentyNames) {
  // CreatePrefixMap hands the map to the caller, so the test holds it in a unique_ptr.
  const std::unique_ptr<std::map<std::string, DerivedUnit::Prefix>> map(
      DerivedUnit::CreatePrefixMap());
  EXPECT_EQ(map->size(), 20u);
  EXPECT_EQ(map->count("deka"), 0u);
  EXPECT_EQ(map->count(""), 0u);
}

TEST(DerivedUnitTest, NumberSettersReadExactly) {
  DerivedUnit unit(DerivedUnit::kTime);
  EXPECT_TRUE(unit.SetExponent("-1"));
  EXPECT_EQ(unit.exponent(), R(-1));
  EXPECT_TRUE(unit.SetOffset("273.15"));
  // "273.15" is read exactly as 27315/100, which reduces to 5463/20, with no binary rounding.
  EXPECT_EQ(unit.offset(), R(5463, 20));
  // A setter that fails returns false and keeps the old value: the multiplier stays 1, and an
  // empty offset text keeps 5463/20.
  EXPECT_FALSE(unit.SetMultiplier("abc"));
  EXPECT_EQ(unit.multiplier(), R(1));
  EXPECT_FALSE(unit.SetOffset(""));
  EXPECT_EQ(unit.offset(), R(5463, 20));
}

TEST(DerivedUnitTest, HasExponent1FollowsTheExponent) {
  DerivedUnit unit(DerivedUnit::kTime);
  ASSERT_TRUE(unit.SetExponent("2"));
  EXPECT_FALSE(unit.HasExponent1());
  // "1.0" equals the rational 1, so HasExponent1 tests the value and not the text.
  ASSERT_TRUE(unit.SetExponent("1.0"));
  EXPECT_TRUE(unit.HasExponent1());
}

TEST(DerivedUnitTest, ScaleIsPrefixTimesMultiplier) {
  const struct {
    DerivedUnit::Prefix prefix;
    const char* multiplier;  // empty: not set
    const char* exponent;
    R scale;
  } cases[] = {
      {DerivedUnit::kNoPrefix, "", "", R(1)},
      {DerivedUnit::kMilli, "", "", R(1, 1000)},
      {DerivedUnit::kKilo, "0.5", "", R(500)},
      {DerivedUnit::kMilli, "2", "", R(1, 500)},
      // The exponent is not applied.
      {DerivedUnit::kKilo, "", "2", R(1000)},
      {DerivedUnit::kExa, "", "", R(1000000000000000000L)},
      {DerivedUnit::kAtto, "", "", R(1, 1000000000000000000L)},
  };
  for (const auto& c : cases) {
    DerivedUnit unit(DerivedUnit::kTime, c.prefix);
    // An empty string means the setter is not called and the default is kept.
    if (*c.multiplier != '\0') {
      ASSERT_TRUE(unit.SetMultiplier(c.multiplier));
    }
    if (*c.exponent != '\0') {
      ASSERT_TRUE(unit.SetExponent(c.exponent));
    }
    // -7 is a sentinel that no case expects, so a GetScale that left its output untouched would
    // fail. For example, kilo with multiplier 0.5 gives 1000 × 1/2 = 500, and milli with
    // multiplier 2 gives 2/1000 = 1/500.
    R scale(-7);
    EXPECT_TRUE(unit.GetScale(&scale)) << c.prefix;
    EXPECT_EQ(scale, c.scale) << c.prefix;
  }
}

// Zetta is 10^21 and yocto is 10^-24, and exa with multiplier 10 is 10^19. All three lie beyond a
// long, whose largest value is about 9.2 × 10^18.
TEST(DerivedUnitTest, ScaleBeyondSixtyFourBitsIsRefused) {
  DerivedUnit zetta(DerivedUnit::kTime, DerivedUnit::kZetta);
  DerivedUnit yocto(DerivedUnit::kTime, DerivedUnit::kYocto);
  DerivedUnit exa_times_ten(DerivedUnit::kTime, DerivedUnit::kExa);
  ASSERT_TRUE(exa_times_ten.SetMultiplier("10"));
  for (const DerivedUnit* unit : {&zetta, &yocto, &exa_times_ten}) {
    R scale(-7);
    EXPECT_FALSE(unit->GetScale(&scale));
    EXPECT_EQ(scale, R(-7));
  }
}

TEST(DerivedUnitTest, RelativeTimeScaleFromPrefix) {
  struct Case {
    DerivedUnit::Prefix a;
    DerivedUnit::Prefix b;
    base::TimeScale expected;
  };
  // The result is 10^(b − a): milli to no prefix gives 10^(0+3) = 1000, and nano to giga gives
  // 10^18, the largest factor that still fits.
  for (const Case& c :
       {Case{DerivedUnit::kMilli, DerivedUnit::kMilli, base::TimeScale(1)},
        Case{DerivedUnit::kMilli, DerivedUnit::kNoPrefix, base::TimeScale(1000)},
        Case{DerivedUnit::kNoPrefix, DerivedUnit::kMilli, base::TimeScale(1, 1000)},
        Case{DerivedUnit::kNano, DerivedUnit::kGiga, base::TimeScale(1000000000000000000L)},
        Case{DerivedUnit::kGiga, DerivedUnit::kNano, base::TimeScale(1, 1000000000000000000L)}}) {
    base::TimeScale scale(-7);
    ASSERT_TRUE(DerivedUnit::GetRelativeTimeScaleFromPrefix(c.a, c.b, &scale)) << c.a << " " << c.b;
    EXPECT_EQ(scale, c.expected) << c.a << " " << c.b;
  }
}

// Factors beyond 10^18 do not fit the 64-bit rational: refused, not an abort.
TEST(DerivedUnitTest, RelativeScaleOutsideTheRationalRangeIsRefused) {
  // Yocto against yotta is 10^48 and yocto against tera is 10^36. Both directions must fail and
  // leave the sentinel.
  for (DerivedUnit::Prefix b : {DerivedUnit::kYotta, DerivedUnit::kTera}) {
    base::TimeScale scale(-7);
    EXPECT_FALSE(DerivedUnit::GetRelativeTimeScaleFromPrefix(DerivedUnit::kYocto, b, &scale));
    EXPECT_FALSE(DerivedUnit::GetRelativeTimeScaleFromPrefix(b, DerivedUnit::kYocto, &scale));
    EXPECT_EQ(scale, base::TimeScale(-7));
  }
}

// Compose appends in order. FindDerivedUnit copies the first element with a matching base, here
// milli and not the later kilo.
TEST(ComposedUnitTest, FindDerivedUnitReturnsTheFirstOfTheBase) {
  ComposedUnit unit("per millisecond");
  unit.Compose(DerivedUnit(DerivedUnit::kTime, DerivedUnit::kMilli));
  // An element built from base value 1 sits between the two time elements. The search must still
  // return the first time element.
  unit.Compose(DerivedUnit(static_cast<DerivedUnit::Base>(1)));
  unit.Compose(DerivedUnit(DerivedUnit::kTime, DerivedUnit::kKilo));
  EXPECT_EQ(unit.name(), "per millisecond");
  ASSERT_EQ(unit.units().size(), 3u);

  DerivedUnit found(DerivedUnit::kDimensionless);
  ASSERT_TRUE(unit.FindDerivedUnit(DerivedUnit::kTime, &found));
  EXPECT_EQ(found.base(), DerivedUnit::kTime);
  EXPECT_EQ(found.prefix(), DerivedUnit::kMilli);

  // On a miss the function returns false and leaves the out-parameter's base and prefix as they
  // were.
  DerivedUnit untouched(DerivedUnit::kDimensionless, DerivedUnit::kMega);
  EXPECT_FALSE(unit.FindDerivedUnit(static_cast<DerivedUnit::Base>(5), &untouched));
  EXPECT_EQ(untouched.base(), DerivedUnit::kDimensionless);
  EXPECT_EQ(untouched.prefix(), DerivedUnit::kMega);
}

TEST(CheckedRationalTest, RefusesResultsOutsideTheRange) {
  R out(-7);
  // 2/3 × 9/4 = 18/12 = 3/2. Dividing 1 by -2/3 gives -3/2, with the sign kept in the numerator.
  EXPECT_TRUE(CheckedMultiply(R(2, 3), R(9, 4), &out));
  EXPECT_EQ(out, R(3, 2));
  EXPECT_TRUE(CheckedDivide(R(1), R(-2, 3), &out));
  EXPECT_EQ(out, R(-3, 2));
  EXPECT_TRUE(CheckedMultiply(R(0), R(LONG_MAX), &out));
  EXPECT_EQ(out, R(0));

  // The sentinel is reset here; each of the failing calls below must leave it. LONG_MAX × 2
  // overflows the numerator, 1/LONG_MAX × 1/3 overflows the denominator, and division by zero is
  // refused. LONG_MIN is refused even when multiplied by 1, and LONG_MAX ÷ 1/2 needs 2·LONG_MAX.
  out = R(-7);
  EXPECT_FALSE(CheckedMultiply(R(LONG_MAX), R(2), &out));
  EXPECT_FALSE(CheckedMultiply(R(1, LONG_MAX), R(1, 3), &out));
  EXPECT_FALSE(CheckedDivide(R(1), R(0), &out));
  EXPECT_FALSE(CheckedMultiply(R(LONG_MIN), R(1), &out));
  EXPECT_FALSE(CheckedDivide(R(LONG_MAX), R(1, 2), &out));
  EXPECT_EQ(out, R(-7));
}

}  // namespace
}  // namespace quantity
