#ifndef TVSIM_DATA_VALS_DATA_VAL_HISTORY_H_
#define TVSIM_DATA_VALS_DATA_VAL_HISTORY_H_

#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace tvsim {

class DataVal;
class LocalDataVal;

// Ring of the values one delayed variable had at the ends of the most recent
// integrator steps, spaced time_step apart. Lookups return the recorded
// sample nearest to the requested moment; there is no interpolation.
//
// Capacity: ceil(max_delay / time_step) + 1 entries when both are above 0,
// else 1. The extra entry keeps the sample exactly max_delay old, so a lookup
// of the maximum delay returns the value that delay names. Payloads are
// doubles (8 bytes per word); a value of another size cannot be recorded.
class DataValHistory {
 public:
  // Rings larger than this are refused: the capacity comes from model data.
  static const int kMaxEntries = 1 << 24;

  // The capacity for max_delay and time_step into *capacity; false (and
  // *capacity unchanged) when it is not finite or above kMaxEntries.
  static bool ComputeCapacity(double max_delay, double time_step, int* capacity);
  // Whether a value's payload can be recorded: a positive number of doubles.
  static bool CanRecord(const DataVal& value);

  // Both record the value's current content as the first entry, standing for
  // time 0. value must satisfy CanRecord and the capacity must be computable
  // (programming error otherwise).
  explicit DataValHistory(const DataVal* value);
  DataValHistory(const DataVal* value, double max_delay, double time_step);
  DataValHistory(const DataValHistory&) = delete;
  DataValHistory& operator=(const DataValHistory&) = delete;

  // Records the payload as the sample at time, which must not be earlier than
  // the latest recorded time. At the latest time the newest entry is
  // overwritten; a time less than one time step after it (a clock finer than
  // the variable's own step, between two of its steps, where its value does
  // not change) records nothing; otherwise the entry is added, dropping the
  // oldest when full.
  void UpdateHistory(double time, const double* payload);

  // The stored payload nearest to the moment time - delay. A moment after the
  // newest entry gives the newest; one before the oldest, a not-a-number
  // delay, or a ring without a time step gives the oldest. The pointer stays
  // valid until the ring is next updated or resized.
  const double* GetValue(double time, double delay) const;

  // Whether GetValue(time, delay) gives the value the moment time - delay
  // had: the moment lies within half a time step of the kept samples, or
  // before the first one while the ring still holds it (every moment before
  // the start had the start value). False for a not-a-number delay; true
  // for a ring without a time step.
  bool Reaches(double time, double delay) const;

  // Store the new value and resize the ring, keeping the newest entries.
  // False, with nothing changed, when the new capacity is out of range.
  bool set_time_step(double time_step);
  bool set_max_delay(double max_delay);

  // Makes this ring an exact copy of other.
  void CopyHistory(const DataValHistory& other);

  // The ring primitives: add at head (dropping the oldest when full), drop
  // the oldest (nothing on an empty ring).
  void InsertHead(const double* payload);
  void RemoveLast();

  // Debug listing: "t=<tail> h=<head> cap=<capacity>", then the entries
  // newest first, each as " <value>", with " |" where the ring wraps, then a
  // newline.
  void Print(std::ostream& os) const;

  // The variable's name for messages; empty unless set.
  const std::string& name() const { return name_; }
  void set_name(const std::string& name) { name_ = name; }

  double max_delay() const { return max_delay_; }
  double time_step() const { return time_step_; }
  double time_latest() const { return time_latest_; }
  int capacity() const { return cap_; }
  int size() const { return size_; }

 private:
  void Resize(int capacity);
  double* Slot(int i) { return &storage_[static_cast<size_t>(i) * words_]; }
  const double* Slot(int i) const { return &storage_[static_cast<size_t>(i) * words_]; }

  int payload_size_;  // bytes per entry
  bool dropped_;      // whether an entry ever left the ring (the start is gone)
  int words_;         // doubles per entry
  std::string name_;
  double max_delay_;
  double time_step_;             // spacing of the recorded samples
  double time_latest_;           // time of the newest entry
  std::vector<double> storage_;  // cap_ entries of words_ doubles
  int cap_;
  int size_;
  int head_;  // slot the next entry goes to; the newest is at head_ - 1
  int tail_;  // slot of the oldest entry
};

// The delay rings of a run by local id.
class DataValHistorySet {
 public:
  DataValHistorySet() {}
  DataValHistorySet(const DataValHistorySet&) = delete;
  DataValHistorySet& operator=(const DataValHistorySet&) = delete;

  // Replaces any ring of lid with a new ring of value. False, with any earlier
  // ring kept, when lid is negative (no variable slot), the value cannot be
  // recorded or the capacity is out of range.
  // `name` names the variable in the errors of its delays.
  bool RegisterDataVal(int lid, const DataVal* value, double max_delay, double time_step,
                       const std::string& name = std::string());

  // Null when no ring is registered for lid.
  const double* GetValue(int lid, double time, double delay) const;

  // Records element lid of buffer into every ring, in ascending lid order.
  void UpdateHistory(double time, const LocalDataVal& buffer);

  // Moves every ring to the local id that `moves` (old id to new id) gives
  // its variable; a ring whose variable has no new id (-1, or not listed) is
  // dropped.
  void Renumber(const std::map<int, int>& moves);

  // The ring of lid, or null.
  const DataValHistory* Get(int lid) const;
  size_t size() const { return rings_.size(); }

 private:
  std::map<int, std::unique_ptr<DataValHistory>> rings_;
};

}  // namespace tvsim

#endif  // TVSIM_DATA_VALS_DATA_VAL_HISTORY_H_
