#include "core/gsim_id.h"

#include <algorithm>
#include <iterator>

#include "base/assert.h"

namespace tvsim {

std::ostream& operator<<(std::ostream& os, const GSimID& id) {
  os << id.gid();
  if (id.sub_id() >= 0) os << "." << id.sub_id();
  return os;
}

void GSimIDSet::insert(const GSimID* ids, const int& count) {
  if (count > 0) TVSIM_ASSERT(ids != nullptr);
  for (int i = 0; i < count; ++i) ids_.insert(ids[i]);
}

size_t GSimIDSet::erase(const GSimIDSet& other) {
  size_t removed = 0;
  for (const GSimID& id : other.ids_) removed += ids_.erase(id);
  return removed;
}

GSimIDSet GSimIDSet::intersect(const GSimIDSet& other) const {
  GSimIDSet result;
  std::set_intersection(ids_.begin(), ids_.end(), other.ids_.begin(), other.ids_.end(),
                        std::inserter(result.ids_, result.ids_.end()));
  return result;
}

int32_t GSimIDSet::CopyToArray(GSimID* out) const {
  if (out == nullptr) {
    TVSIM_ASSERT(ids_.size() == 0);
    return 0;
  }
  std::copy(ids_.begin(), ids_.end(), out);
  return static_cast<int32_t>(ids_.size());
}

std::ostream& operator<<(std::ostream& os, const GSimIDSet& ids) {
  os << "(";
  for (const GSimID& id : ids) os << id << " ";
  os << ")";
  return os;
}

}  // namespace tvsim
