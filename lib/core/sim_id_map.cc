/*
 * Maps global simulation ids to local int32 numbers and back-checks that each local number is used
 * once. Model ids (sub-id -1, non-negative, within the table bound) index the dense
 * `local_by_number_` table; any other id goes to `other_global_`. Local numbers are tracked the
 * same way, in the `local_taken_` bit table or the `other_local_` map. `pairs_` keeps every pair
 * in insertion order and is sorted by global id only when `Pairs()` is asked for.
 */
#include "core/sim_id_map.h"

#include <algorithm>
#include <limits>

#include "base/assert.h"

namespace tvsim {

namespace {

constexpr int32_t kNone = std::numeric_limits<int32_t>::min();
// How far beyond the map's size a number may go and still index a table.
constexpr int64_t kTableSlack = 4096;

}  // namespace

// The bound grows with the map: with 10 entries, numbers 0 to 4115 (2 * 10 + 4096) index the
// tables.
bool SimIDMap::InTable(int64_t number) const {
  return number >= 0 && number < 2 * static_cast<int64_t>(size_) + kTableSlack;
}

// Asserts that neither id is present yet. A lid in the table range is also checked against
// `other_local_`, since the same lid may have gone to the map while the size was smaller.
void SimIDMap::insert(const GSimID& gid, int lid) {
  std::pair<const int32_t*, bool> glp(Find(gid), false);
  glp.second = glp.first == nullptr;
  TVSIM_ASSERT(glp.second);
  std::pair<int32_t, bool> lgp(lid, false);
  if (InTable(lid)) {
    const size_t at = static_cast<size_t>(lid);
    if (at >= local_taken_.size())
      local_taken_.resize(std::max(at + 1, 2 * local_taken_.size()), false);
    lgp.second = !local_taken_[at] && other_local_.count(static_cast<int32_t>(lid)) == 0;
    TVSIM_ASSERT(lgp.second);
    local_taken_[at] = true;
  } else {
    lgp.second = other_local_.emplace(static_cast<int32_t>(lid), gid).second;
    TVSIM_ASSERT(lgp.second);
  }

  if (gid.sub_id() == -1 && InTable(gid.gid())) {
    const size_t at = static_cast<size_t>(gid.gid());
    if (at >= local_by_number_.size()) {
      local_by_number_.resize(std::max(at + 1, 2 * local_by_number_.size()), kNone);
    }
    local_by_number_[at] = static_cast<int32_t>(lid);
  } else {
    other_global_.emplace(gid, static_cast<int32_t>(lid));
  }
  // The order flag stays set only while every id is no smaller than the last one appended.
  if (pairs_sorted_ && !pairs_.empty() && gid < pairs_.back().first) pairs_sorted_ = false;
  pairs_.emplace_back(gid, static_cast<int32_t>(lid));
  ++size_;
}

// Each id gets its position in `order` as its local number; a repeated id trips the assertion in
// insert.
SimIDMap& SimIDMap::operator=(const std::vector<GSimID>& order) {
  clear();
  local_by_number_.reserve(order.size());
  local_taken_.reserve(order.size());
  pairs_.reserve(order.size());
  int lid = 0;
  for (const GSimID& gid : order) insert(gid, lid++);
  return *this;
}

const int32_t* SimIDMap::Find(const GSimID& gid) const {
  if (gid.sub_id() == -1 && gid.gid() >= 0 &&
      static_cast<size_t>(gid.gid()) < local_by_number_.size()) {
    const int32_t& lid = local_by_number_[static_cast<size_t>(gid.gid())];
    if (lid != kNone) return &lid;
  }
  if (other_global_.empty()) return nullptr;
  const auto it = other_global_.find(gid);
  return it == other_global_.end() ? nullptr : &it->second;
}

const int32_t& SimIDMap::operator[](const GSimID& gid) const {
  const int32_t* found = Find(gid);
  TVSIM_ASSERT(found != nullptr);
  return *found;
}

const std::vector<std::pair<GSimID, int32_t>>& SimIDMap::Pairs() const {
  if (!pairs_sorted_) {
    std::sort(pairs_.begin(), pairs_.end(),
              [](const std::pair<GSimID, int32_t>& a, const std::pair<GSimID, int32_t>& b) {
                return a.first < b.first;
              });
    pairs_sorted_ = true;
  }
  return pairs_;
}

void SimIDMap::clear() {
  size_ = 0;
  local_by_number_.clear();
  other_global_.clear();
  local_taken_.clear();
  other_local_.clear();
  pairs_.clear();
  pairs_sorted_ = true;
}

std::ostream& operator<<(std::ostream& os, const SimIDMap& map) {
  for (const auto& pair : map) os << "[" << pair.first << ":" << pair.second << "] ";
  return os;
}

}  // namespace tvsim
