#ifndef TVSIM_DATA_VALS_DATA_VAL_SET_H_
#define TVSIM_DATA_VALS_DATA_VAL_SET_H_

#include <cstddef>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "core/gsim_id.h"
#include "core/sim_id_map.h"
#include "data_vals/data_val.h"
#include "data_vals/data_val_history.h"
#include "data_vals/local_data_val.h"

namespace base {
class Message;
}

namespace tvsim {

// The stores that every value set of one DataValManager shares. Owned by the
// manager; a set only refers to it.
struct DataValShared {
  DataValShared() {}
  DataValShared(const DataValShared&) = delete;
  DataValShared& operator=(const DataValShared&) = delete;

  // Every handle; owned. Each knows its place in the list, so that one is
  // dropped by moving the last into its place: a handle costs no node of
  // its own.
  std::vector<DataVal*> all_values;
  std::map<GSimID, DataVal*> global_value_map;  // values of data objects and time
  std::vector<double> constants;                // constant storage
  DataValHistorySet histories;                  // delay rings by local id
  int variable_count = 0;                       // variable slots handed out
  int constant_count = 0;                       // constant slots handed out
  // The refusal of each variable whose start value reads its own past, and
  // the slot and refusal of the one whose start value is being computed
  // (-1 and null: none); see DataValSet::StartValueGuard.
  std::map<GSimID, std::string> own_past_at_start;
  int start_lid = -1;
  const std::string* start_refusal = nullptr;
};

// The view one computation works through: the manager's shared handles,
// constants and delay histories, plus a ring of variable buffers of its own,
// one of which is current. Every buffer of every set has the same layout.
//
// Reports nothing through base::Message: misuse is a programming error
// (assertion) and lookups that can miss answer with false or null.
class DataValSet {
 public:
  // Makes buffer_count buffers (at least one); shared must outlive the set.
  DataValSet(int buffer_count, DataValShared* shared);
  DataValSet(const DataValSet&) = delete;
  DataValSet& operator=(const DataValSet&) = delete;
  ~DataValSet() {}

  // The current buffer.
  LocalDataVal& local() { return buffers_[current_]; }
  const LocalDataVal& local() const { return buffers_[current_]; }
  // Element id of the current buffer; variables only, unchecked.
  double& operator[](int id) { return local()[id]; }
  const double& operator[](int id) const { return local()[id]; }

  // Storage of any id: a variable in the current buffer or a constant. Id -1
  // has no storage (programming error).
  double* at(int id);
  const double* at(int id) const;

  // n <= 0 counts as 1. Buffers beyond the old count copy the last old
  // buffer; buffer 0 becomes current.
  void SetBufferSize(int n);
  int buffer_size() const { return static_cast<int>(buffers_.size()); }
  void SetCurrentBuffer(int i);
  int current_buffer() const { return current_; }
  // Makes buffer dst of this set an exact copy (size included) of buffer src
  // of source.
  void CopyLocalVals(const DataValSet& source, size_t src, size_t dst);

  // A new constant holding x.
  DataValDouble* CreateDataValDouble(double x);
  // A new variable value x under gid, in a new slot of the current buffer;
  // any earlier value of gid is deleted (its slot is not reused).
  DataValDouble* CreateDataValDouble(const GSimID& gid, double x);
  // By the info's kind: DATAVAL_NONE gives a value without payload,
  // DATAVAL_DOUBLE a constant (or variable of gid) 0.0; null for other kinds.
  DataVal* CreateDataVal(const DataValInfo& info);
  DataVal* CreateDataVal(const GSimID& gid, const DataValInfo& info);

  // Register a handle the store then owns. A handle with id -1 takes no slot.
  void AddConstValue(DataVal* val, int slots);
  void AddVariableValue(const GSimID& gid, DataVal* val, int slots);

  bool HasGID(const GSimID& gid) const;
  // *lid receives the id of gid's value; false (and *lid untouched) without one.
  bool GetLSimID(const GSimID& gid, int* lid) const;
  // Number of values held under global ids.
  size_t size() const;
  // Kind and payload size of the value of each of the n ids; every id must
  // have a value.
  void GetValInfo(int n, const GSimID* gids, DataValInfo* infos) const;

  // Takes gid's value out of the store and hands it to the caller; null
  // without one.
  DataVal* Release(const GSimID& gid);
  // Deletes gid's value; returns the number deleted (0 or 1).
  size_t erase(const GSimID& gid);
  // Deletes every value held under a global id and resets the variable
  // counter; the buffers are left as they are. Constants stay, and so does
  // their counter, so later constants never take the slot of a live one.
  void clear();

  // Clears id_map, then enters (gid, id of its value) for every value held
  // under a global id, in gid order.
  void GetIDMap(SimIDMap& id_map) const;
  // Gives every variable the local id id_map assigns to its gid and moves
  // this set's buffer contents and the delay rings along. id_map must number
  // exactly 0..size-1 and only ids that have values; values it omits get id
  // -1 and are dropped, with their rings.
  void UpdateIDMap(const SimIDMap& id_map);
  // Deletes the constants not in used (which may list a value more than once,
  // or values of another store) and packs the rest, in their old
  // order, into ids -2, -3, ...; the surviving handles stay valid.
  void RemoveUnusedConstants(const std::vector<DataVal*>& used);

  // Writes gid's value record; false without a value.
  bool Serialize(const GSimID& gid, std::ostream& os) const;

  // Registers a delay ring for gid's value (which must exist) under its
  // current id. False when the value has no slot, is not numeric, or
  // max_delay is too large for time_step; the error, naming the variable by
  // `name` (by its id when empty), is recorded in message when one is given.
  bool RecordHistory(const GSimID& gid, double max_delay, double time_step,
                     base::Message* message = nullptr, const std::string& name = std::string());
  // Whether a delay ring is registered for lid.
  bool HasHistory(int lid) const { return shared_->histories.Get(lid) != nullptr; }
  // The value slot lid had at time - delay as its ring records it; null when
  // no ring is registered for lid.
  const double* GetHistoryValue(int lid, double time, double delay) const;
  // A delayed read of lid: with a ring that reaches the moment time - delay
  // (DataValHistory::Reaches), the value it records into *value; without a
  // ring, *value as it was. False, with an error naming the variable, the
  // delay, the time and how far back the ring reaches, when the ring does
  // not reach the moment: its start value is gone, and a later one would be
  // a wrong answer. False too, with an error, when there is a ring and the
  // delay is negative or not a number.
  bool ReadHistory(int lid, double time, double delay, double* value, base::Message* message) const;
  // Records the current buffer into every ring as the sample at time.
  void UpdateHistory(double time);

  // Refuses, with `refusal`, a delayed read of gid's own value while gid's
  // start value is computed (see StartValueGuard): before the start there is
  // no past, and such a read would find the slot being computed. For a
  // variable whose start equation reads its own past through some branch;
  // whether it does at the start shows only when it is computed.
  void RefuseOwnPastAtStart(const GSimID& gid, const std::string& refusal);

  // Marks the computation of gid's start value while it lives, when gid has
  // a refusal of RefuseOwnPastAtStart: a delayed read of gid's slot without
  // a ring then fails with it.
  class StartValueGuard {
   public:
    StartValueGuard(DataValSet& values, const GSimID& gid);
    ~StartValueGuard();
    StartValueGuard(const StartValueGuard&) = delete;
    StartValueGuard& operator=(const StartValueGuard&) = delete;

   private:
    DataValShared* shared_;  // null when gid has no refusal
  };

 private:
  // Enters val into the list of owned handles (once); Disown takes it out.
  void Own(DataVal* val);
  void Disown(DataVal* val);

  DataValShared* shared_;
  std::vector<LocalDataVal> buffers_;
  int current_;
};

}  // namespace tvsim

#endif  // TVSIM_DATA_VALS_DATA_VAL_SET_H_
