/*
 * Prints ids and keeps the flat id set: a vector with a sorted, repeat-free front and an unsorted
 * back. Inserts mostly append, sorting in place only when that is cheap. Reads and set operations
 * first call Normalize, which merges the back into the front and drops repeats, so that they work
 * on sorted ranges.
 */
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

void GSimIDSet::insert(const GSimID& id) {
  // Sorted insertion is tried only while the whole vector is sorted; once any id sits in the back,
  // every insert just appends.
  if (sorted_ == ids_.size()) {
    // Ids mostly come in ascending order, or into small sets: both keep the
    // set sorted at once.
    if (ids_.empty() || ids_.back() < id) {
      // Most sets are an object's few dependencies: one allocation for them.
      if (ids_.capacity() == 0) ids_.reserve(4);
      ids_.push_back(id);
      ++sorted_;
      return;
    }
    if (ids_.size() <= 16) {
      // Here id is not above the last id, so lower_bound never returns end. For example, inserting
      // 3 into {1,5} places it before 5, and sorted_ becomes 3.
      const auto at = std::lower_bound(ids_.begin(), ids_.end(), id);
      if (*at == id) return;
      ids_.insert(at, id);
      ++sorted_;
      return;
    }
  }
  // Repeats appended here are removed only at the next Normalize.
  ids_.push_back(id);
}

void GSimIDSet::insert(const GSimIDSet& other) {
  if (ids_.empty()) {
    other.Normalize();
    // An empty set takes the other's normalized ids and is fully sorted at once; otherwise the
    // other's ids go to the unsorted back.
    ids_ = other.ids_;
    sorted_ = ids_.size();
    return;
  }
  ids_.insert(ids_.end(), other.ids_.begin(), other.ids_.end());
}

void GSimIDSet::insert(const std::vector<GSimID>& ids) {
  for (const GSimID& id : ids) insert(id);
}

void GSimIDSet::insert(const GSimID* ids, const int& count) {
  if (count > 0) TVSIM_ASSERT(ids != nullptr);
  for (int i = 0; i < count; ++i) insert(ids[i]);
}

void GSimIDSet::SortBack() const {
  // For example, with front 1,4,9 and back 7,2,4: sorting gives 2,4,7, merging gives 1,2,4,4,7,9,
  // and unique leaves 1,2,4,7,9.
  const auto middle = ids_.begin() + static_cast<std::ptrdiff_t>(sorted_);
  std::sort(middle, ids_.end());
  std::inplace_merge(ids_.begin(), middle, ids_.end());
  ids_.erase(std::unique(ids_.begin(), ids_.end()), ids_.end());
  sorted_ = ids_.size();
}

size_t GSimIDSet::erase(const GSimID& id) {
  Normalize();
  const auto at = std::lower_bound(ids_.begin(), ids_.end(), id);
  if (at == ids_.end() || *at != id) return 0;
  ids_.erase(at);
  // After Normalize the whole vector is the front, so removing one id shortens the front by one.
  --sorted_;
  return 1;
}

size_t GSimIDSet::erase(const GSimIDSet& other) {
  Normalize();
  other.Normalize();
  std::vector<GSimID> kept;
  kept.reserve(ids_.size());
  std::set_difference(ids_.begin(), ids_.end(), other.ids_.begin(), other.ids_.end(),
                      std::back_inserter(kept));
  const size_t removed = ids_.size() - kept.size();
  ids_.swap(kept);
  sorted_ = ids_.size();
  return removed;
}

GSimIDSet GSimIDSet::intersect(const GSimIDSet& other) const {
  Normalize();
  other.Normalize();
  GSimIDSet result;
  std::set_intersection(ids_.begin(), ids_.end(), other.ids_.begin(), other.ids_.end(),
                        std::back_inserter(result.ids_));
  result.sorted_ = result.ids_.size();
  return result;
}

int32_t GSimIDSet::CopyToArray(GSimID* out) const {
  Normalize();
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
