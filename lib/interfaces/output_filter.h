#ifndef TVSIM_INTERFACES_OUTPUT_FILTER_H_
#define TVSIM_INTERFACES_OUTPUT_FILTER_H_

// The object selection shared by the result writers and the progress and
// track senders.

#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/gsim_id.h"
#include "data_objs/data_obj.h"
#include "data_objs/data_obj_set.h"
#include "data_objs/data_obj_set_evaluator.h"

namespace ipc {
class SimulationTrack;
}  // namespace ipc

namespace tvsim {

// Adds the object under `it` to `ids` in the form of the instance:
//   std::set<int>                            its local id (duplicates collapse)
//   std::vector<int>                         its local id, appended
//   std::vector<std::pair<int, std::string>> (local id, labelled full name), appended
//   ipc::SimulationTrack*                    one entry in each of key, name,
//                                            scope_name and label of *ids
// Names come from `set`. For the message instance *ids must point at a
// message the caller owns.
template <typename T>
void AddLSimID(const DataObjSet& set, DataObjSetIter& it, T* ids);

template <>
void AddLSimID<std::set<int>>(const DataObjSet& set, DataObjSetIter& it, std::set<int>* ids);
template <>
void AddLSimID<std::vector<int>>(const DataObjSet& set, DataObjSetIter& it, std::vector<int>* ids);
template <>
void AddLSimID<std::vector<std::pair<int, std::string>>>(
    const DataObjSet& set, DataObjSetIter& it, std::vector<std::pair<int, std::string>>* ids);
template <>
void AddLSimID<ipc::SimulationTrack*>(const DataObjSet& set, DataObjSetIter& it,
                                      ipc::SimulationTrack** ids);

// Decides which data objects a reporting plug-in covers and collects them in
// `ids`. A plain record: plug-ins derive from SimInterface first and from the
// filter second, set `request` in their Initialize (and insert it into the
// driver's request set so that a plan exists for it; RequestOutputObjects
// does both), and call RemapKeys in ObjectsRebalanced.
//
// The driving program may switch `enabled` on and fill `names` before the
// run; by default every object of the request is covered but the internal
// ones (DataObj::internal), which no plug-in reports.
template <typename T>
class SimOutputFilter {
 public:
  SimOutputFilter() : enabled(false), request(), names(), ids() {}
  ~SimOutputFilter() {}

  // Walks the objects of `request` in plan order and adds each selected one
  // (see Selects) to `ids` (see AddLSimID). `ids` is not cleared first: every call appends.
  // Without a plan for `request`, or with a request that communicates, the
  // walk is empty.
  void RemapKeys(DataObjSet& set) {
    for (DataObjSetIter it = set.begin(request); it != set.end(request); ++it) {
      if (Selects(set, it)) AddLSimID<T>(set, it, &ids);
    }
  }

  // Whether the object under `it` is covered: never an internal object of
  // the model translation (DataObj::internal), else every object, or with
  // `enabled` those named in `names`.
  bool Selects(const DataObjSet& set, DataObjSetIter& it) const {
    if (it->internal()) return false;
    return !enabled || names.count(it->GetFullName(set)) != 0;
  }

  // When true, only objects whose full name (without label) is in `names`
  // are selected; the comparison is exact.
  bool enabled;
  // Which objects are walked; mask 0 until the owner sets it.
  ObjSetRequest request;
  std::set<std::string> names;
  // The selected objects; for the message instance a pointer the owner sets
  // (never owned by the filter).
  T ids;
};

// The request that every filtering plug-in iterates: ODEs and functions, with
// and without delay, no communication.
constexpr ObjSetRequest kOutputRequest(ODE_OBJ | ODE_DELAY_OBJ | FUNC_OBJ | FUNC_DELAY_OBJ,
                                       NO_COMM);

// The name every output gives an object, so that a column of the CSV file,
// a line of the text outputs and a line of the final state name it alike:
// its labelled name (the name, with "@" and the label of a template copy's
// instance), or where several objects of the run share that labelled name,
// its labelled full name, which names the module too. Which names are shared
// is counted over every object an output may show (the objects of
// kOutputRequest's kinds but the internal ones), whatever one output selects.
class OutputNames {
 public:
  OutputNames() = default;
  explicit OutputNames(const DataObjSet& set) { Count(set); }

  // Counts the labelled names of `set` anew.
  void Count(const DataObjSet& set);
  // The object's name in every output.
  std::string Get(const DataObjSet& set, const DataObj& object) const;

 private:
  // Labelled name -> how many objects carry it.
  std::unordered_map<std::string, int> uses_;
};

// For a plug-in's Initialize: makes kOutputRequest the plug-in's `request`
// and adds it to the driver's `requests`, so that a plan exists for it.
inline void RequestOutputObjects(ObjSetRequest& request, std::set<ObjSetRequest>& requests) {
  request = kOutputRequest;
  requests.insert(request);
}

}  // namespace tvsim

#endif  // TVSIM_INTERFACES_OUTPUT_FILTER_H_
