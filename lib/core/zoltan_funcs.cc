// The partitioner callbacks of TVIDE_Sim: queries and object migration for an
// outside load-balancing partitioner. The arrays belong to the caller.
//
// The migration buffer comes from another process, so UnpackObject checks
// the whole buffer before it installs anything: a buffer that does not read,
// or that carries another object than the one announced, changes nothing.

#include "core/zoltan_funcs.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/assert.h"
#include "core/tvide_sim.h"
#include "data_objs/data_obj.h"
#include "data_vals/data_val_factory.h"
#include "data_vals/data_val_manager.h"
#include "data_vals/data_val_set.h"

namespace tvsim {

namespace {

// Appends the migration records of the object under id (its value record,
// then its data-object record) to *out. False when the set holds no object
// under id or a writer fails.
bool WriteMigrationRecords(const DataObjSet& objects, DataValSet& values, const GSimID& id,
                           std::string* out) {
  const DataObj* object = objects.c_ptr(id);
  if (object == nullptr) return false;
  std::ostringstream stream;
  DataValFactory value_factory;
  if (!value_factory.SerializeDataVal(id, values, stream)) return false;
  if (!DataObjFactory::SerializeDataObj(object, values, stream)) return false;
  *out = stream.str();
  return true;
}

// Reads the migration records of id from `in` into `values`: the value of id
// and a new object (owned by the caller). Null when either record does not
// read or the object record carries another id.
DataObj* ReadMigrationRecords(const GSimID& id, std::istream& in, DataValSet& values) {
  DataValFactory value_factory;
  if (value_factory.DeserializeDataVal(id, in, values) == nullptr) return nullptr;
  std::unique_ptr<DataObj> object(DataObjFactory::DeserializeDataObj(in, values));
  if (!object || object->gid() != id) return nullptr;
  return object.release();
}

DataObjType PartitionMask(bool use_redundant_funcs) {
  return use_redundant_funcs ? kRedundantPartitionMask : kPartitionMask;
}

}  // namespace

int32_t TVIDE_Sim::GetNumObjects() const {
  return static_cast<int32_t>(obj_set_.size(PartitionMask(options_.use_redundant_funcs())));
}

void TVIDE_Sim::GetObjectIDs(GSimID* ids) const {
  GSimIDSet taking_part;
  obj_set_.GetGIDs(PartitionMask(options_.use_redundant_funcs()), taking_part);
  taking_part.CopyToArray(ids);
}

bool TVIDE_Sim::GetObjectWeights(const GSimID* ids, float* obj_wgts, const int& dimension) {
  TVSIM_ASSERT(obj_wgts);
  if (!options_.use_obj_weights() && dimension != 0) return false;
  if (dimension < 0) return false;
  // With dimension 0 the caller's array has no room for weights.
  if (dimension == 0) return true;

  const int32_t n = GetNumObjects();
  TVSIM_ASSERT(ids != nullptr || n == 0);
  // Every id must be known before anything is written.
  std::vector<DataObj*> objects(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    objects[i] = obj_set_.c_ptr(ids[i]);
    if (objects[i] == nullptr) return false;
  }

  // Slots without a weight plug-in (or beyond the plug-ins' count) stay 0.
  std::fill(obj_wgts, obj_wgts + static_cast<size_t>(n) * dimension, 0.0f);
  const size_t slots = std::min(weight_interfaces_.size(), static_cast<size_t>(dimension));
  for (int32_t i = 0; i < n; ++i) {
    GSimIDSet functions;
    // Functions computed redundantly travel with their users, and so does
    // their weight.
    if (options_.use_redundant_funcs()) obj_set_.GetFunctionDependencies(ids[i], functions);
    for (size_t j = 0; j < slots; ++j) {
      SimInterface* plugin = weight_interfaces_[j];
      double weight = plugin->GetObjectWeight(objects[i]);
      for (const GSimID& f : functions) {
        DataObj* function = obj_set_.c_ptr(f);
        if (function != nullptr) weight += plugin->GetObjectWeight(function);
      }
      obj_wgts[static_cast<size_t>(i) * dimension + j] = static_cast<float>(weight);
    }
  }
  return true;
}

bool TVIDE_Sim::GetObjectSizes(const int& n, const GSimID* ids, int* sizes) {
  DataValSet& values = data_val_manager_.GetDefaultSet();
  for (int i = 0; i < n; ++i) {
    std::string records;
    if (!WriteMigrationRecords(obj_set_, values, ids[i], &records)) return false;
    sizes[i] = static_cast<int>(records.size());
  }
  return true;
}

void TVIDE_Sim::GetNumDependencies(const int& n, const GSimID* ids, int* counts) {
  for (int i = 0; i < n; ++i) {
    GSimIDSet deps;
    GetDependencies(ids[i], deps);
    counts[i] = static_cast<int>(deps.size());
  }
}

bool TVIDE_Sim::GetDependenciesList(const int& n, const GSimID* ids, int* /*edge_counts*/,
                                    GSimID* neighbours, int* /*neighbour_procs*/) {
  // The caller sized neighbours by GetNumDependencies, which counts an
  // unknown id as 0: refuse before writing anything.
  for (int i = 0; i < n; ++i) {
    if (obj_set_.c_ptr(ids[i]) == nullptr) return false;
  }
  GSimID* next = neighbours;
  for (int i = 0; i < n; ++i) {
    GSimIDSet deps;
    GetDependencies(ids[i], deps);
    next += deps.CopyToArray(next);
  }
  return true;
}

bool TVIDE_Sim::PackObject(const GSimID& id, const int& size, char* buf) {
  TVSIM_ASSERT(buf);
  if (size < 0 || !CanMigrate()) return false;
  std::memset(buf, 0, static_cast<size_t>(size));
  DataValSet& values = data_val_manager_.GetDefaultSet();
  std::string records;
  if (!WriteMigrationRecords(obj_set_, values, id, &records)) return false;
  // A cut record would arrive unreadable, and the object would be gone here.
  if (records.size() > static_cast<size_t>(size)) return false;
  std::memcpy(buf, records.data(), records.size());

  // A redundant function is computed here as well: it stays.
  if (options_.use_redundant_funcs() && obj_set_.c_ptr(id)->IsType(FUNC_OBJ | FUNC_DELAY_OBJ)) {
    return true;
  }
  obj_set_.erase(id);
  values.erase(id);
  ObjectsMigrated();
  return true;
}

bool TVIDE_Sim::UnpackObject(const GSimID& id, const int& size, char* buf) {
  TVSIM_ASSERT(buf);
  if (size < 0 || !CanMigrate()) return false;
  const std::string bytes(buf, static_cast<size_t>(size));

  {
    // A dry run into a scratch store: nothing of a buffer that does not read
    // through (or names another object) reaches the run's values.
    DataValManager scratch;
    std::istringstream in(bytes);
    std::unique_ptr<DataObj> probe(ReadMigrationRecords(id, in, scratch.GetDefaultSet()));
    if (!probe) return false;
  }

  DataValSet& values = data_val_manager_.GetDefaultSet();
  std::istringstream in(bytes);
  std::unique_ptr<DataObj> object(ReadMigrationRecords(id, in, values));
  if (!object) {
    values.erase(id);
    return false;
  }
  // A store under an id in use releases the object it replaces.
  obj_set_.erase(id);
  obj_set_[id] = object.release();
  ObjectsMigrated();
  return true;
}

void TVIDE_Sim::GetDependencies(const GSimID& id, GSimIDSet& deps) {
  if (options_.use_redundant_funcs()) {
    obj_set_.GetImplicitStateDependencies(id, deps);
    return;
  }
  const DataObj* object = obj_set_.c_ptr(id);
  if (object != nullptr) object->GetDependencies(deps);
}

}  // namespace tvsim
