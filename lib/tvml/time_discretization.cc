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
  if (!ReadLeadingInt(unit_id, &id)) {
    // No number gives 0; a number beyond the int range keeps its sign, so a
    // negative one is refused like any other negative unit-id.
    const std::string::size_type first = unit_id.find_first_not_of(" \t\n\v\f\r");
    const bool negative = first != std::string::npos && unit_id[first] == '-' &&
                          first + 1 < unit_id.size() && unit_id[first + 1] >= '0' &&
                          unit_id[first + 1] <= '9';
    id = negative ? -1 : 0;
  }
  if (id < 0) return nullptr;
  return new TimeDiscretization(id);
}

}  // namespace tvml
