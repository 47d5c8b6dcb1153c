#include "tvml/time_discretization.h"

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

}  // namespace tvml
