#ifndef TVSIM_TVML_UNIT_H_
#define TVSIM_TVML_UNIT_H_

#include <string>
#include <vector>

#include "units/composed_unit.h"
#include "units/derived_unit.h"

namespace tvml {

// One factor of a model's unit definition, its numbers still as the model
// file wrote them. A value class.
class UnitElement {
 public:
  explicit UnitElement(int unit_id) : unit_id_(unit_id) {}

  // The unit this factor is built on: a predefined base unit (0 to 8) or
  // another unit of the model.
  int unit_id() const { return unit_id_; }
  const std::string& exponent() const { return exponent_; }
  const std::string& multiplier() const { return multiplier_; }
  const std::string& offset() const { return offset_; }
  // The English name of an SI prefix, such as "milli".
  const std::string& prefix() const { return prefix_; }

  void set_exponent(const std::string& exponent) { exponent_ = exponent; }
  void set_multiplier(const std::string& multiplier) { multiplier_ = multiplier; }
  void set_offset(const std::string& offset) { offset_ = offset; }
  void set_prefix(const std::string& prefix) { prefix_ = prefix; }
  // The line of the model file where the element stands; 0 when unknown.
  int line() const { return line_; }
  void set_line(int line) { line_ = line; }

  // The attributes that carry an element's unit texts.
  static constexpr const char* kTextAttributes[] = {"prefix", "exponent", "multiplier", "offset"};
  // Keeps `text` as the value of one of kTextAttributes when it reads as
  // one: the whole text an exact decimal number for exponent, multiplier and
  // offset, the name of an SI prefix for prefix. False, element unchanged,
  // for any other text or attribute: a misspelt prefix or a number with text
  // after it is no unit at all.
  bool SetText(const std::string& attribute, const std::string& text);

  // The element as an exact unit: base = unit-id, then the prefix, exponent,
  // multiplier and offset texts applied in that order; a text that does not
  // parse leaves that part at its default (no prefix, 1, 1, 0).
  quantity::DerivedUnit ToDerivedUnit() const;

 private:
  int unit_id_;
  int line_ = 0;
  std::string exponent_;
  std::string multiplier_;
  std::string offset_;
  std::string prefix_;
};

// A unit defined by a model: the product of its elements. Unit-ids of 9 and
// more name a model's own units; 0 to 8 are the language's base units.
class Unit {
 public:
  // The first unit-id of a model's own units.
  static constexpr int kFirstModelUnitId = 9;

  explicit Unit(int unit_id) : unit_id_(unit_id) {}

  // Reads the unit-id from the whole text as a decimal integer; null for a
  // text that is no integer, or for a negative id. The caller owns the
  // result.
  static Unit* Create(const std::string& unit_id);

  int unit_id() const { return unit_id_; }
  const std::string& name() const { return name_; }
  const std::vector<UnitElement>& elements() const { return elements_; }
  // The line of the model file where the unit begins; 0 when unknown.
  int line() const { return line_; }
  void set_line(int line) { line_ = line; }

  void set_name(const std::string& name) { name_ = name; }
  // Appends a copy.
  void AddElement(const UnitElement& element) { elements_.push_back(element); }

  // A new composed unit named like this unit, one derived unit per element;
  // the caller owns it.
  quantity::ComposedUnit* ToComposedUnit() const;

 private:
  int unit_id_;
  int line_ = 0;
  std::string name_;
  std::vector<UnitElement> elements_;
};

}  // namespace tvml

#endif  // TVSIM_TVML_UNIT_H_
