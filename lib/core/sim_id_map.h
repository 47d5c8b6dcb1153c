#ifndef TVSIM_CORE_SIM_ID_MAP_H_
#define TVSIM_CORE_SIM_ID_MAP_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <ostream>
#include <utility>
#include <vector>

#include "core/gsim_id.h"

namespace tvsim {

// Two-way map between global ids and local ids, kept in step. A local id is
// the index of an object's value slot in the value buffers.
//
// Model ids (sub-id -1, handed out densely from 0) and local ids (dense from
// 0) index flat tables; other ids, and numbers far beyond the map's size, go
// to ordered maps beside them.
class SimIDMap {
 public:
  typedef std::vector<std::pair<GSimID, int32_t>>::const_iterator const_iterator;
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

  bool exists(const GSimID& gid) const { return Find(gid) != nullptr; }
  size_t size() const { return size_; }
  // The (global id, local id) pairs in ascending global id.
  const_iterator begin() const { return Pairs().begin(); }
  const_iterator end() const { return Pairs().end(); }
  void clear();

 private:
  // The local id of gid, or null.
  const int32_t* Find(const GSimID& gid) const;
  // Whether a table indexed by number can hold it without growing far
  // beyond the map's size.
  bool InTable(int64_t number) const;
  // The pairs in ascending global id, sorted on demand.
  const std::vector<std::pair<GSimID, int32_t>>& Pairs() const;

  size_t size_ = 0;
  // Local id by model id number; kNone where there is none.
  std::vector<int32_t> local_by_number_;
  std::map<GSimID, int32_t> other_global_;
  // Whether a local id is taken, by number.
  std::vector<bool> local_taken_;
  std::map<int32_t, GSimID> other_local_;
  // The pairs in insertion order; sorted by global id when pairs_sorted_.
  mutable std::vector<std::pair<GSimID, int32_t>> pairs_;
  mutable bool pairs_sorted_ = true;
};

// For every pair in ascending global id: "[", the global id, ":", the local
// id, "] ".
std::ostream& operator<<(std::ostream& os, const SimIDMap& map);

}  // namespace tvsim

#endif  // TVSIM_CORE_SIM_ID_MAP_H_
