#ifndef TVSIM_UNITS_DIMENSION_SCALE_H_
#define TVSIM_UNITS_DIMENSION_SCALE_H_

#include <cstddef>
#include <string>
#include <vector>

#include <boost/rational.hpp>

#include "units/derived_unit.h"

namespace quantity {

// A named exact scale, such as "minute" = 60 (seconds).
class DimensionScale {
 public:
  explicit DimensionScale(const std::string& name) : name_(name), value_(1) {}
  DimensionScale(const std::string& name, const boost::rational<long>& value)
      : name_(name), value_(value) {}

  const std::string& name() const { return name_; }
  const boost::rational<long>& value() const { return value_; }

  // Multiplies the value by other's value, exactly; the name stays.
  DimensionScale& operator*=(const DimensionScale& other) {
    value_ *= other.value_;
    return *this;
  }

 private:
  std::string name_;
  boost::rational<long> value_;
};

// The named scales a model offers for one base dimension (B is the time base
// for the time-unit options). Owns every scale it holds.
template <DerivedUnit::Base B>
class DimensionOption {
 public:
  DimensionOption() {}
  ~DimensionOption() {
    for (DimensionScale* scale : scales_) delete scale;
    scales_.clear();
  }
  DimensionOption(const DimensionOption&) = delete;
  DimensionOption& operator=(const DimensionOption&) = delete;

  // Appends the scale; the option takes ownership.
  void Add(DimensionScale* scale) { scales_.push_back(scale); }

  // The scale at that 0-based position, or null when the index lies outside
  // the list.
  DimensionScale* Choose(int index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= scales_.size()) return nullptr;
    return scales_[index];
  }

  // The first scale whose name equals the text exactly, or null.
  DimensionScale* ChooseByName(const std::string& name) const {
    for (DimensionScale* scale : scales_) {
      if (scale != nullptr && scale->name() == name) return scale;
    }
    return nullptr;
  }

  std::size_t size() const { return scales_.size(); }

 private:
  std::vector<DimensionScale*> scales_;
};

// The time-unit options of a model.
using TimeOption = DimensionOption<DerivedUnit::kTime>;

}  // namespace quantity

#endif  // TVSIM_UNITS_DIMENSION_SCALE_H_
