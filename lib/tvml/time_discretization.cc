#include "tvml/time_discretization.h"

#include "base/assert.h"
#include "tvml/int_reader.h"

namespace tvml {

TimeDiscretization::TimeDiscretization(int unit_id)
    : unit_id_(unit_id), step_(-1, -1), step_min_(0), step_max_(0) {
  TVSIM_ASSERT(unit_id >= 0);
}

TimeDiscretization* TimeDiscretization::Create(const std::string& unit_id) {
  int id = 0;
  if (!ReadLeadingInt(unit_id, &id)) id = 0;
  if (id < 0) return nullptr;
  return new TimeDiscretization(id);
}

}  // namespace tvml
