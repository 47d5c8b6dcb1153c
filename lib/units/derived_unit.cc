/*
 * Implements the unit element: prefix lookup by name, setters that hand text to
 * base::Rational<long>::FromString, and exact scale factors built from the prefix and multiplier.
 * Scale arithmetic goes through the checked rational helpers or a bounded loop, so an overflow
 * becomes a false return rather than a wrapped value. In every case the out-parameter is written
 * only on success.
 */
#include "units/derived_unit.h"

#include <cstdlib>
#include <memory>

#include "base/assert.h"
#include "units/checked_rational.h"

namespace quantity {

DerivedUnit::DerivedUnit(Base base) : DerivedUnit(base, kNoPrefix) {}

DerivedUnit::DerivedUnit(Base base, Prefix prefix)
    : base_(base), prefix_(prefix), exponent_(1), multiplier_(1), offset_(0) {}

bool DerivedUnit::HasExponent1() const { return exponent_ == boost::rational<long>(1); }

bool DerivedUnit::SetPrefixByName(const std::string& name) {
  // Built once, on first use, and kept until exit.
  static const std::unique_ptr<std::map<std::string, Prefix>> prefix_map(CreatePrefixMap());
  const auto it = prefix_map->find(name);
  if (it == prefix_map->end()) return false;
  prefix_ = it->second;
  return true;
}

bool DerivedUnit::SetExponent(const std::string& text) {
  return base::Rational<long>::FromString(text, exponent_);
}

bool DerivedUnit::SetMultiplier(const std::string& text) {
  return base::Rational<long>::FromString(text, multiplier_);
}

bool DerivedUnit::SetOffset(const std::string& text) {
  return base::Rational<long>::FromString(text, offset_);
}

// Builds 10^prefix one factor of ten at a time in a local, so a failing step leaves *scale
// untouched. For kMilli and a multiplier of 2 the local runs 1, 1/10, 1/100, 1/1000, and then
// times 2 gives 1/500.
bool DerivedUnit::GetScale(boost::rational<long>* scale) const {
  const boost::rational<long> ten(10);
  boost::rational<long> result(1);
  for (int i = 0; i < prefix_; ++i) {
    if (!CheckedMultiply(result, ten, &result)) return false;
  }
  for (int i = 0; i > prefix_; --i) {
    if (!CheckedDivide(result, ten, &result)) return false;
  }
  if (!CheckedMultiply(result, multiplier_, &result)) return false;
  *scale = result;
  return true;
}

bool DerivedUnit::GetRelativeTimeScaleFromPrefix(Prefix a, Prefix b, base::TimeScale* scale) {
  TVSIM_ASSERT(scale != nullptr);
  // The bound of 18 below keeps the power loop inside long. For a = kMilli (-3) and b = kKilo (3)
  // the difference is 6, giving TimeScale(1000000); swapping them gives -6 and TimeScale(1,
  // 1000000).
  const int difference = static_cast<int>(b) - static_cast<int>(a);
  // 10^18 is the largest power of ten a long holds.
  if (std::abs(difference) > 18) return false;
  long power = 1;
  for (int i = 0; i < std::abs(difference); ++i) power *= 10;
  *scale = difference >= 0 ? base::TimeScale(power) : base::TimeScale(1, power);
  return true;
}

std::map<std::string, DerivedUnit::Prefix>* DerivedUnit::CreatePrefixMap() {
  auto* map = new std::map<std::string, Prefix>;
  (*map)["deci"] = kDeci;
  (*map)["centi"] = kCenti;
  (*map)["milli"] = kMilli;
  (*map)["micro"] = kMicro;
  (*map)["nano"] = kNano;
  (*map)["pico"] = kPico;
  (*map)["femto"] = kFemto;
  (*map)["atto"] = kAtto;
  (*map)["zepto"] = kZepto;
  (*map)["yocto"] = kYocto;
  (*map)["deca"] = kDeca;
  (*map)["hecto"] = kHecto;
  (*map)["kilo"] = kKilo;
  (*map)["mega"] = kMega;
  (*map)["giga"] = kGiga;
  (*map)["tera"] = kTera;
  (*map)["peta"] = kPeta;
  (*map)["exa"] = kExa;
  (*map)["zetta"] = kZetta;
  (*map)["yotta"] = kYotta;
  return map;
}

}  // namespace quantity
