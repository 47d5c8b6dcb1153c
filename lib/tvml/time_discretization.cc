#include "tvml/time_discretization.h"

#include <string>

#include "base/assert.h"
#include "xml/attribute.h"

namespace tvml {

namespace {

// The unit a negative unit-id stands for.
constexpr int kSecondUnitId = 3;

}  // namespace

TimeDiscretization::TimeDiscretization(int unit_id)
    : unit_id_(unit_id), step_(-1, -1), step_min_(0), step_max_(0) {
  TVSIM_ASSERT(unit_id >= 0);
}

TimeDiscretization* TimeDiscretization::Create(const std::string& unit_id) {
  int id = 0;
  if (!xml::ReadInteger(unit_id, &id)) return nullptr;
  return new TimeDiscretization(id < 0 ? kSecondUnitId : id);
}

bool TimeDiscretization::ReadStep(const std::string& text, boost::rational<long>* step,
                                  std::string* error) {
  boost::rational<long> value;
  // A step of no length, or going back, never reaches the run's end.
  if (!xml::ReadExactDecimal(text, &value) || value <= 0) {
    *error = "<step> must be a decimal number above 0: " + text;
    return false;
  }
  *step = value;
  return true;
}

}  // namespace tvml
