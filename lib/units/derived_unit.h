#ifndef TVSIM_UNITS_DERIVED_UNIT_H_
#define TVSIM_UNITS_DERIVED_UNIT_H_

#include <map>
#include <string>

#include <boost/rational.hpp>

#include "base/time_span.h"

namespace quantity {

// One element of a unit: a base dimension with an SI prefix, raised to an
// exponent and scaled by a multiplier, with an additive offset. All numbers
// are exact. A plain copyable value.
class DerivedUnit {
 public:
  // Base dimensions, numbered as the unit-ids of the model language. Values
  // other than the named ones (the language's other base units, or a model's
  // own unit-ids of 9 and more) are valid too.
  enum Base : int {
    kDimensionless = 0,
    kTime = 3,  // the second
  };

  // SI prefixes; the value is the prefix's power of ten.
  enum Prefix : int {
    kYocto = -24,
    kZepto = -21,
    kAtto = -18,
    kFemto = -15,
    kPico = -12,
    kNano = -9,
    kMicro = -6,
    kMilli = -3,
    kCenti = -2,
    kDeci = -1,
    kNoPrefix = 0,
    kDeca = 1,
    kHecto = 2,
    kKilo = 3,
    kMega = 6,
    kGiga = 9,
    kTera = 12,
    kPeta = 15,
    kExa = 18,
    kZetta = 21,
    kYotta = 24,
  };

  explicit DerivedUnit(Base base);
  DerivedUnit(Base base, Prefix prefix);

  Base base() const { return base_; }
  Prefix prefix() const { return prefix_; }
  const boost::rational<long>& exponent() const { return exponent_; }
  const boost::rational<long>& multiplier() const { return multiplier_; }
  const boost::rational<long>& offset() const { return offset_; }

  bool HasExponent1() const;

  // Sets the prefix from its lower-case English name ("milli", "kilo", ...).
  // False, prefix unchanged, for any other text.
  bool SetPrefixByName(const std::string& name);

  // Read the decimal text exactly; false, member unchanged, when the text is
  // no number.
  bool SetExponent(const std::string& text);
  bool SetMultiplier(const std::string& text);
  bool SetOffset(const std::string& text);

  // 10 to the power of the prefix, times the multiplier, exact; the exponent
  // and the offset are not applied. False, *scale unchanged, when the result
  // does not fit the 64-bit rational (a zetta prefix, or a large multiplier).
  bool GetScale(boost::rational<long>* scale) const;

  // The factor 10^(b - a) that turns an amount in prefix-b units into an
  // amount in prefix-a units, into *scale. False, *scale unchanged, when
  // |b - a| > 18: the factor does not fit the 64-bit rational (yocto to
  // yotta is 10^48).
  static bool GetRelativeTimeScaleFromPrefix(Prefix a, Prefix b, base::TimeScale* scale);

  // A new table of the twenty prefix names; the caller owns it.
  static std::map<std::string, Prefix>* CreatePrefixMap();

 private:
  Base base_;
  Prefix prefix_;
  boost::rational<long> exponent_;
  boost::rational<long> multiplier_;
  boost::rational<long> offset_;
};

}  // namespace quantity

#endif  // TVSIM_UNITS_DERIVED_UNIT_H_
