/*
 * Defines the AddLSimID instances that SimOutputFilter::RemapKeys uses to record each selected
 * object, one per form of `ids`, and the name counting behind OutputNames. Count must run on the
 * current set before Get is asked, since Get only falls back to the full name for names Count has
 * tallied more than once.
 */
#include "interfaces/output_filter.h"

#include "base/assert.h"
#include "pb/ipc.pb.h"

namespace tvsim {

template <>
void AddLSimID<std::set<int>>(const DataObjSet& /*set*/, DataObjSetIter& it, std::set<int>* ids) {
  ids->insert(it->lid());
}

template <>
void AddLSimID<std::vector<int>>(const DataObjSet& /*set*/, DataObjSetIter& it,
                                 std::vector<int>* ids) {
  ids->push_back(it->lid());
}

template <>
void AddLSimID<std::vector<std::pair<int, std::string>>>(
    const DataObjSet& set, DataObjSetIter& it, std::vector<std::pair<int, std::string>>* ids) {
  ids->emplace_back(it->lid(), it->GetLabeledFullName(set));
}

template <>
void AddLSimID<ipc::SimulationTrack*>(const DataObjSet& set, DataObjSetIter& it,
                                      ipc::SimulationTrack** ids) {
  // The owner points the filter at its message before it selects.
  TVSIM_ASSERT(*ids != nullptr);
  ipc::SimulationTrack* track = *ids;
  // Each call adds one entry to each of the four repeated fields, so for a track that starts
  // empty, entry i of each field belongs to the same object.
  track->add_key(it->GetKey(set));
  track->add_name(it->object_name(set));
  track->add_scope_name(it->GetScopeName(set));
  track->add_label(it->label(set));
}

void OutputNames::Count(const DataObjSet& set) {
  // Cleared first, so a recount after rebalancing drops the names of objects that have gone.
  uses_.clear();
  GSimIDSet ids;
  set.GetGIDs(kOutputRequest.type(), ids);
  for (const GSimID& id : ids) {
    const DataObj* object = set.c_ptr(id);
    if (object == nullptr || object->internal()) continue;
    ++uses_[object->GetLabeledName(set)];
  }
}

std::string OutputNames::Get(const DataObjSet& set, const DataObj& object) const {
  std::string name = object.GetLabeledName(set);
  const auto found = uses_.find(name);
  // Example: two objects labelled "x" leave uses_["x"] at 2, so both get their labelled full
  // names; a name never counted keeps its labelled form.
  if (found != uses_.end() && found->second > 1) return object.GetLabeledFullName(set);
  return name;
}

}  // namespace tvsim
