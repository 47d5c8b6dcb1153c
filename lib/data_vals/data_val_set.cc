/*
 * Implements a value set: a group of double buffers indexed by variable id, plus a store shared by
 * all sets of a manager that holds the handles, the map from global id to handle, the constant
 * doubles and the delay rings. Creating a value takes the next variable or constant slot from the
 * shared counters, grows the storage and records the handle in the owner list and, for variables,
 * in the global map. UpdateIDMap and RemoveUnusedConstants compact the slots and rewrite the ids
 * of the affected handles, and the rings and buffers are moved to match. A StartValueGuard marks
 * one variable for its lifetime, so ring-less delay reads of it report a stored refusal.
 */
#include "data_vals/data_val_set.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <utility>

#include "base/assert.h"
#include "base/message.h"

namespace tvsim {

namespace {

// File name passed with __LINE__ to the error messages below.
const char kFile[] = "../../../lib/data_vals/data_val_set";

// Grows buffer so that it holds at least count elements (new ones 0.0).
template <typename Buffer>
void GrowTo(Buffer& buffer, int count) {
  const size_t needed = static_cast<size_t>(count);
  // Exactly one more element is appended; larger gaps are resized at once. Neither path ever
  // shrinks the buffer.
  if (needed == buffer.size() + 1) {
    buffer.push_back(0.0);
  } else if (buffer.size() < needed) {
    buffer.resize(needed);
  }
}

}  // namespace

DataValSet::DataValSet(int buffer_count, DataValShared* shared) : shared_(shared), current_(0) {
  TVSIM_ASSERT(shared != nullptr);
  SetBufferSize(buffer_count);
}

double* DataValSet::at(int id) {
  // Delegates to the const lookup so both share the same id checks.
  return const_cast<double*>(static_cast<const DataValSet*>(this)->at(id));
}

const double* DataValSet::at(int id) const {
  TVSIM_ASSERT(id != -1);
  if (id >= 0) {
    const LocalDataVal& buffer = local();
    TVSIM_ASSERT(static_cast<size_t>(id) < buffer.size());
    return &buffer[id];
  }
  // Example: id -3 gives index 1. Negating in 64 bits keeps INT_MIN from overflowing.
  const size_t index = static_cast<size_t>(-static_cast<int64_t>(id) - 2);
  TVSIM_ASSERT(index < shared_->constants.size());
  return &shared_->constants[index];
}

// Existing buffers keep their contents, extra ones copy the last existing buffer, and the current
// buffer resets to 0. Example: 2 buffers grown to 4 become copies of buffers 0, 1, 1 and 1.
void DataValSet::SetBufferSize(int n) {
  if (n <= 0) n = 1;
  std::vector<LocalDataVal> fresh(static_cast<size_t>(n));
  for (size_t i = 0; i < fresh.size(); ++i) {
    if (i < buffers_.size()) {
      fresh[i] = buffers_[i];
    } else if (!buffers_.empty()) {
      fresh[i] = buffers_.back();
    }
  }
  buffers_.swap(fresh);
  current_ = 0;
}

void DataValSet::SetCurrentBuffer(int i) {
  TVSIM_ASSERT(i >= 0 && i < buffer_size());
  current_ = i;
}

void DataValSet::CopyLocalVals(const DataValSet& source, size_t src, size_t dst) {
  TVSIM_ASSERT(src < source.buffers_.size());
  TVSIM_ASSERT(dst < buffers_.size());
  if (&source == this && src == dst) return;
  buffers_[dst] = source.buffers_[src];
}

DataValDouble* DataValSet::CreateDataValDouble(double x) {
  // The id is taken from the counter before AddConstValue raises it. Example: with 3 constants the
  // new id is -5, the count becomes 4 and the value lands at index 3.
  DataValDouble* val = new DataValDouble(this, ConstIDToLID(shared_->constant_count));
  AddConstValue(val, 1);
  val->SetValue(x);
  return val;
}

DataValDouble* DataValSet::CreateDataValDouble(const GSimID& gid, double x) {
  DataValDouble* val = new DataValDouble(this, shared_->variable_count);
  AddVariableValue(gid, val, 1);
  // Set only after the slot has been grown, since SetValue writes through the id.
  val->SetValue(x);
  return val;
}

DataVal* DataValSet::CreateDataVal(const DataValInfo& info) {
  switch (info.type) {
    case DATAVAL_NONE: {
      // The id -1 makes AddConstValue skip the slot, so only the handle is recorded.
      DataVal* val = new DataValNone();
      AddConstValue(val, 1);
      return val;
    }
    case DATAVAL_DOUBLE:
      return CreateDataValDouble(0.0);
  }
  return nullptr;
}

DataVal* DataValSet::CreateDataVal(const GSimID& gid, const DataValInfo& info) {
  switch (info.type) {
    case DATAVAL_NONE: {
      DataVal* val = new DataValNone();
      AddVariableValue(gid, val, 1);
      return val;
    }
    case DATAVAL_DOUBLE:
      return CreateDataValDouble(gid, 0.0);
  }
  return nullptr;
}

void DataValSet::AddConstValue(DataVal* val, int slots) {
  TVSIM_ASSERT(val != nullptr);
  if (val->id() != -1) {
    if (slots < 1) slots = 1;
    shared_->constant_count += slots;
    GrowTo(shared_->constants, shared_->constant_count);
  }
  Own(val);
}

void DataValSet::AddVariableValue(const GSimID& gid, DataVal* val, int slots) {
  TVSIM_ASSERT(val != nullptr);
  if (val->id() != -1) {
    if (slots < 1) slots = 1;
    shared_->variable_count += slots;
    // Only this set's current buffer grows: every variable is created before
    // the buffers are multiplied.
    GrowTo(local(), shared_->variable_count);
  }
  // A gid that already has another handle gets the new one, and the old handle is removed from the
  // owner list and deleted. Registering the same handle again only repeats Own, which ignores it.
  auto found = shared_->global_value_map.find(gid);
  if (found == shared_->global_value_map.end()) {
    shared_->global_value_map.insert(std::make_pair(gid, val));
  } else if (found->second != val) {
    // The old slot is not reused.
    Disown(found->second);
    delete found->second;
    found->second = val;
  }
  Own(val);
}

bool DataValSet::HasGID(const GSimID& gid) const {
  return shared_->global_value_map.count(gid) != 0;
}

bool DataValSet::GetLSimID(const GSimID& gid, int* lid) const {
  auto found = shared_->global_value_map.find(gid);
  if (found == shared_->global_value_map.end()) return false;
  *lid = found->second->id();
  return true;
}

// Counts only the values that have a global id; constants are not in the map.
size_t DataValSet::size() const { return shared_->global_value_map.size(); }

void DataValSet::GetValInfo(int n, const GSimID* gids, DataValInfo* infos) const {
  for (int i = 0; i < n; ++i) {
    auto found = shared_->global_value_map.find(gids[i]);
    TVSIM_ASSERT(found != shared_->global_value_map.end());
    infos[i] = DataValInfo(found->second->type(), found->second->bytes());
  }
}

// The handle leaves both the map and the owner list, so nothing in the store deletes it any
// longer; its slot is not reclaimed.
DataVal* DataValSet::Release(const GSimID& gid) {
  auto found = shared_->global_value_map.find(gid);
  if (found == shared_->global_value_map.end()) return nullptr;
  DataVal* val = found->second;
  shared_->global_value_map.erase(found);
  Disown(val);
  return val;
}

size_t DataValSet::erase(const GSimID& gid) {
  auto found = shared_->global_value_map.find(gid);
  if (found == shared_->global_value_map.end()) return 0;
  Disown(found->second);
  delete found->second;
  shared_->global_value_map.erase(found);
  return 1;
}

// Resets the variable counter so new variables start at slot 0 again; the buffers and constants
// keep their size and content.
void DataValSet::clear() {
  for (auto& entry : shared_->global_value_map) {
    Disown(entry.second);
    delete entry.second;
  }
  shared_->global_value_map.clear();
  shared_->variable_count = 0;
}

void DataValSet::GetIDMap(SimIDMap& id_map) const {
  id_map.clear();
  for (const auto& entry : shared_->global_value_map)
    id_map.insert(entry.first, entry.second->id());
}

void DataValSet::UpdateIDMap(const SimIDMap& id_map) {
  std::map<GSimID, DataVal*>& value_map = shared_->global_value_map;
  int min_id = 0;
  int max_id = -1;
  if (id_map.size() > 0) {
    min_id = INT_MAX;
    max_id = INT_MIN;
  }
  for (auto it = id_map.begin(); it != id_map.end(); ++it) {
    TVSIM_ASSERT(value_map.find(it->first) != value_map.end());
    min_id = std::min(min_id, it->second);
    max_id = std::max(max_id, it->second);
  }
  // The new ids must run exactly from 0 to n - 1 for an n-entry map, so the rebuilt buffers have
  // no gaps.
  TVSIM_ASSERT(min_id == 0);
  TVSIM_ASSERT(max_id == static_cast<int>(id_map.size() - 1));

  std::vector<std::pair<int, int>> moves;  // (old id, new id)
  moves.reserve(value_map.size());
  for (auto& entry : value_map) {
    // Variables that the map leaves out get id -1 and lose their slot.
    const int new_id = id_map.exists(entry.first) ? id_map[entry.first] : -1;
    moves.push_back(std::make_pair(entry.second->id(), new_id));
    entry.second->set_id(new_id);
  }

  // Delay rings follow their variables; most models have none.
  if (shared_->histories.size() > 0) {
    std::map<int, int> ring_moves;
    for (const auto& move : moves) {
      // Only old slots (id 0 or above) can have rings; a new id of -1 makes Renumber drop the
      // ring.
      if (move.first >= 0) ring_moves[move.first] = move.second;
    }
    shared_->histories.Renumber(ring_moves);
  }

  // Every buffer is rebuilt to the map's size. Example: old ids 0, 2 and 3 mapped to 0, 1 and 2
  // copy old elements 0, 2 and 3 into elements 0, 1 and 2.
  for (LocalDataVal& buffer : buffers_) {
    const LocalDataVal old = buffer;
    buffer.clear();
    buffer.resize(id_map.size());
    for (const auto& move : moves) {
      // A value without a slot (old id -1) has nothing to carry over.
      if (move.second < 0 || move.first < 0) continue;
      // Buffers other than the one that was current at creation can be shorter than the slots
      // handed out, so ids past their end are skipped.
      if (static_cast<size_t>(move.first) >= old.size()) continue;
      buffer[move.second] = old[move.first];
    }
  }
}

// Deletes each constant handle not listed in used, then packs the survivors and their doubles so
// constant ids again run -2, -3 and on without gaps.
void DataValSet::RemoveUnusedConstants(const std::vector<DataVal*>& used) {
  std::vector<DataVal*>& all_values = shared_->all_values;
  // Each handle knows its place in the store, so marking the places in use
  // needs neither a search nor a tree; a value of another store is skipped.
  std::vector<char> in_use(all_values.size(), 0);
  for (const DataVal* val : used) {
    if (val == nullptr) continue;
    const size_t index = val->store_index_;
    if (index < all_values.size() && all_values[index] == val) in_use[index] = 1;
  }
  size_t kept_count = 0;
  for (size_t index = 0; index < all_values.size(); ++index) {
    DataVal* val = all_values[index];
    // Only constants (id -2 or below) can go; variables and handles with id -1 are kept. Survivors
    // are packed down in their existing order, with store_index_ updated.
    if (val->id() <= -2 && !in_use[index]) {
      delete val;
    } else {
      val->store_index_ = kept_count;
      all_values[kept_count++] = val;
    }
  }
  // Nothing was deleted, so the constants and their ids stay as they were.
  if (kept_count == all_values.size()) return;
  all_values.resize(kept_count);

  std::vector<std::pair<size_t, DataVal*>> kept;  // (constant index, handle)
  for (DataVal* val : all_values) {
    if (val->id() <= -2) {
      kept.push_back(
          std::make_pair(static_cast<size_t>(-static_cast<int64_t>(val->id()) - 2), val));
    }
  }
  // Sorted by old index so the constants keep their relative order. Example: constants 0, 1 and 2
  // with 1 unused keep 0 and 2, which become ids -2 and -3 holding old values 0 and 2.
  std::sort(kept.begin(), kept.end());

  // Copied because constants is rebuilt from it.
  const std::vector<double> old = shared_->constants;
  shared_->constants.clear();
  shared_->constant_count = 0;
  for (const auto& entry : kept) {
    const size_t size = entry.second->bytes();
    TVSIM_ASSERT(size > 0);
    TVSIM_ASSERT((size % sizeof(double)) == 0);
    TVSIM_ASSERT(entry.first < old.size());
    shared_->constants.push_back(old[entry.first]);
    entry.second->set_id(ConstIDToLID(shared_->constant_count));
    ++shared_->constant_count;
  }
  shared_->constants.resize(static_cast<size_t>(shared_->constant_count));
}

void DataValSet::Own(DataVal* val) {
  std::vector<DataVal*>& all_values = shared_->all_values;
  const size_t index = val->store_index_;
  // Already owned: the handle's recorded place still holds it, so it is not added twice.
  if (index < all_values.size() && all_values[index] == val) return;
  val->store_index_ = all_values.size();
  all_values.push_back(val);
}

void DataValSet::Disown(DataVal* val) {
  std::vector<DataVal*>& all_values = shared_->all_values;
  const size_t index = val->store_index_;
  // Swap-remove: the last handle takes the freed place, so the order of the owner list changes but
  // removal needs no search.
  if (index >= all_values.size() || all_values[index] != val) return;
  DataVal* last = all_values.back();
  last->store_index_ = index;
  all_values[index] = last;
  all_values.pop_back();
  val->store_index_ = DataVal::kNotStored;
}

bool DataValSet::Serialize(const GSimID& gid, std::ostream& os) const {
  auto found = shared_->global_value_map.find(gid);
  if (found == shared_->global_value_map.end()) return false;
  // Writes through this set, so a variable's payload comes from this set's current buffer.
  return found->second->Serialize(*this, os);
}

bool DataValSet::RecordHistory(const GSimID& gid, double max_delay, double time_step,
                               base::Message* message, const std::string& name) {
  auto found = shared_->global_value_map.find(gid);
  TVSIM_ASSERT(found != shared_->global_value_map.end());
  const DataVal* val = found->second;
  std::ostringstream variable;
  variable << "variable ";
  if (name.empty()) {
    variable << gid;
  } else {
    variable << '"' << name << '"';
  }
  // Constants (id -2 or below) and values without payload have no variable slot to record.
  if (val->id() < 0 || !DataValHistory::CanRecord(*val)) {
    if (message != nullptr) {
      message->Error(
          __LINE__, kFile,
          "Cannot keep a delay history for " + variable.str() + ": it has no numeric value");
    }
    return false;
  }
  int capacity = 0;
  if (!DataValHistory::ComputeCapacity(max_delay, time_step, &capacity)) {
    if (message != nullptr) {
      std::ostringstream text;
      text << "Maximum delay " << max_delay << " of " << variable.str()
           << " is too large for its time step " << time_step;
      message->Error(__LINE__, kFile, text.str());
    }
    return false;
  }
  // The ring is keyed by the variable's current slot; UpdateIDMap keeps that key in step.
  return shared_->histories.RegisterDataVal(val->id(), val, max_delay, time_step, name);
}

const double* DataValSet::GetHistoryValue(int lid, double time, double delay) const {
  return shared_->histories.GetValue(lid, time, delay);
}

namespace {

// The variable a delay reads, for an error: its name in quotes, else its slot.
void WriteReadVariable(const DataValHistory& ring, int lid, std::ostream& text) {
  if (ring.name().empty()) {
    text << "variable " << lid;
  } else {
    text << '"' << ring.name() << '"';
  }
}

}  // namespace

bool DataValSet::ReadHistory(int lid, double time, double delay, double* value,
                             base::Message* message) const {
  const DataValHistory* ring = shared_->histories.Get(lid);
  if (ring == nullptr) {
    // Without a ring the read succeeds and *value is left untouched, unless a StartValueGuard has
    // marked this slot with a refusal.
    if (lid != shared_->start_lid || shared_->start_refusal == nullptr) return true;
    if (message != nullptr) message->Error(__LINE__, kFile, *shared_->start_refusal);
    return false;
  }
  // A computed amount can turn negative or not a number, which no past
  // answers: a negative one would read the future.
  if (!(delay >= 0)) {
    if (message != nullptr) {
      std::ostringstream text;
      if (std::isnan(delay)) {
        text << "the amount of the delay of ";
      } else {
        text << "the delay " << delay << " of ";
      }
      WriteReadVariable(*ring, lid, text);
      text << " at time " << time
           << (std::isnan(delay) ? " is not a number"
                                 : " is negative: a delay reads the past, never the future");
      message->Error(__LINE__, kFile, text.str());
    }
    return false;
  }
  // Only a reachable moment is answered; otherwise the nearest stored sample would give a wrong
  // value.
  if (ring->Reaches(time, delay)) {
    *value = *ring->GetValue(time, delay);
    return true;
  }
  if (message != nullptr) {
    std::ostringstream text;
    text << "the delay " << delay << " of ";
    WriteReadVariable(*ring, lid, text);
    text << " at time " << time << " reaches further back than the ";
    if (ring->max_delay() > 0) {
      text << ring->max_delay() << " of its past that its max-delay keeps";
    } else {
      text << "past it keeps: it has no max-delay";
    }
    message->Error(__LINE__, kFile, text.str());
  }
  return false;
}

// Records this set's current buffer, so the other buffers never reach the rings.
void DataValSet::UpdateHistory(double time) { shared_->histories.UpdateHistory(time, local()); }

void DataValSet::RefuseOwnPastAtStart(const GSimID& gid, const std::string& refusal) {
  // A second refusal for the same gid replaces the first.
  shared_->own_past_at_start[gid] = refusal;
}

DataValSet::StartValueGuard::StartValueGuard(DataValSet& values, const GSimID& gid)
    : shared_(nullptr) {
  DataValShared* shared = values.shared_;
  if (shared->own_past_at_start.empty()) return;
  const auto found = shared->own_past_at_start.find(gid);
  int lid = -1;
  // The guard stays inactive, and resets nothing on destruction, when the gid has no refusal or no
  // value.
  if (found == shared->own_past_at_start.end() || !values.GetLSimID(gid, &lid)) return;
  shared_ = shared;
  shared_->start_lid = lid;
  // Points into the map entry, which std::map keeps in place while other entries come and go.
  shared_->start_refusal = &found->second;
}

DataValSet::StartValueGuard::~StartValueGuard() {
  if (shared_ == nullptr) return;
  // Clears the mark so that reads of that slot without a ring succeed again.
  shared_->start_lid = -1;
  shared_->start_refusal = nullptr;
}

}  // namespace tvsim
