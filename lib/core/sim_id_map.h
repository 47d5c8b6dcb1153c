#ifndef TVSIM_CORE_SIM_ID_MAP_H_
#define TVSIM_CORE_SIM_ID_MAP_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <ostream>
#include <vector>

#include "core/gsim_id.h"

namespace tvsim {

// Two-way map between global ids and local ids, kept in step. A local id is
// the index of an object's value slot in the value buffers.
class SimIDMap {
 public:
  typedef std::map<GSimID, int32_t>::const_iterator const_iterator;
  typedef const_iterator iterator;

  // Enters the pair in both maps. Both the global and the local id must be
  // new (programming error otherwise).
  void insert(const GSimID& gid, int lid);

  // Renumbers from scratch: the first id of order gets local id 0, the next 1,
  // and so on. Ids must not repeat.
  SimIDMap& operator=(const std::vector<GSimID>& order);

  // The local id of gid, which must be in the map (programming error
  // otherwise: there is no sensible slot to hand out for it).
  const int32_t& operator[](const GSimID& gid) const;

  bool exists(const GSimID& gid) const { return global_to_local_.count(gid) != 0; }
  size_t size() const { return global_to_local_.size(); }
  // The (global id, local id) pairs in ascending global id.
  const_iterator begin() const { return global_to_local_.begin(); }
  const_iterator end() const { return global_to_local_.end(); }
  void clear();

 private:
  std::map<GSimID, int32_t> global_to_local_;
  std::map<int32_t, GSimID> local_to_global_;
};

// For every pair in ascending global id: "[", the global id, ":", the local
// id, "] ".
std::ostream& operator<<(std::ostream& os, const SimIDMap& map);

}  // namespace tvsim

#endif  // TVSIM_CORE_SIM_ID_MAP_H_
