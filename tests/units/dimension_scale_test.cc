#include "units/dimension_scale.h"

#include <gtest/gtest.h>

namespace quantity {
namespace {

using R = boost::rational<long>;

TEST(DimensionScaleTest, ValueDefaultsToOneAndMultipliesExactly) {
  DimensionScale minute("minute", R(60));
  EXPECT_EQ(DimensionScale("second").value(), R(1));
  minute *= DimensionScale("third", R(1, 3));
  EXPECT_EQ(minute.name(), "minute");
  EXPECT_EQ(minute.value(), R(20));
}

TEST(DimensionOptionTest, ChooseByIndexAndByName) {
  DimensionOption<DerivedUnit::kTime> option;
  EXPECT_EQ(option.ChooseByName("second"), nullptr);
  EXPECT_EQ(option.Choose(0), nullptr);

  auto* second = new DimensionScale("second");
  auto* minute = new DimensionScale("minute", R(60));
  auto* second_again = new DimensionScale("second", R(2));
  option.Add(second);
  option.Add(minute);
  option.Add(second_again);

  EXPECT_EQ(option.size(), 3u);
  EXPECT_EQ(option.Choose(1), minute);
  EXPECT_EQ(option.ChooseByName("minute"), minute);
  EXPECT_EQ(option.ChooseByName("second"), second);
  EXPECT_EQ(option.ChooseByName("Minute"), nullptr);
  // Out of range gives null instead of reading past the list.
  EXPECT_EQ(option.Choose(3), nullptr);
  EXPECT_EQ(option.Choose(-1), nullptr);
  // Destroying the option frees the three scales (checked by the leak
  // sanitizer).
}

}  // namespace
}  // namespace quantity
