#include "core/sim_id_map.h"

#include "base/assert.h"

namespace tvsim {

void SimIDMap::insert(const GSimID& gid, int lid) {
  auto glp = global_to_local_.insert(std::make_pair(gid, static_cast<int32_t>(lid)));
  TVSIM_ASSERT(glp.second);
  auto lgp = local_to_global_.insert(std::make_pair(static_cast<int32_t>(lid), gid));
  TVSIM_ASSERT(lgp.second);
}

SimIDMap& SimIDMap::operator=(const std::vector<GSimID>& order) {
  clear();
  int lid = 0;
  for (const GSimID& gid : order) insert(gid, lid++);
  return *this;
}

const int32_t& SimIDMap::operator[](const GSimID& gid) const {
  auto found = global_to_local_.find(gid);
  TVSIM_ASSERT(found != global_to_local_.end());
  return found->second;
}

void SimIDMap::clear() {
  global_to_local_.clear();
  local_to_global_.clear();
}

std::ostream& operator<<(std::ostream& os, const SimIDMap& map) {
  for (const auto& pair : map) os << "[" << pair.first << ":" << pair.second << "] ";
  return os;
}

}  // namespace tvsim
