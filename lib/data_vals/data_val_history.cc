/*
 * Keeps the recent past of delayed variables so a delay can read an earlier value. Each ring is a
 * circular array of fixed-size entries: head_ is the next free slot and tail_ the oldest, and
 * Resize lays the newest entries out again from slot 0. UpdateHistory thins samples to one per
 * time step, and GetValue turns a moment into a count of steps back from the newest entry. The set
 * keys rings by local id, so the rings must be renumbered whenever variable ids move.
 */
#include "data_vals/data_val_history.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/assert.h"
#include "base/rounding.h"
#include "data_vals/data_val.h"
#include "data_vals/local_data_val.h"

namespace tvsim {

const int DataValHistory::kMaxEntries;

namespace {

// Relative: a record this close to one step after the newest entry is a
// step's sample.
constexpr double kStepTolerance = 1e-9;

}  // namespace

bool DataValHistory::ComputeCapacity(double max_delay, double time_step, int* capacity) {
  // Written as negations so that a NaN delay or step also falls back to a one-entry ring.
  if (!(max_delay > 0) || !(time_step > 0)) {
    *capacity = 1;
    return true;
  }
  // One entry per step of the maximum delay, plus the newest.
  const double steps = std::ceil(max_delay / time_step);
  // Example: max_delay 1.0 and step 0.25 give 4 steps, hence a capacity of 5; a step of 1e-9
  // against a delay of 1 exceeds the limit and is refused.
  if (!(steps < static_cast<double>(kMaxEntries))) return false;  // also catches inf and NaN
  *capacity = std::max(1, static_cast<int>(steps) + 1);
  return true;
}

bool DataValHistory::CanRecord(const DataVal& value) {
  const size_t size = value.bytes();
  return size > 0 && size % sizeof(double) == 0;
}

DataValHistory::DataValHistory(const DataVal* value) : DataValHistory(value, 0.0, 0.0) {}

DataValHistory::DataValHistory(const DataVal* value, double max_delay, double time_step)
    : payload_size_(0),
      dropped_(false),
      words_(0),
      max_delay_(max_delay),
      time_step_(time_step),
      time_latest_(0.0),
      cap_(0),
      size_(0),
      head_(0),
      tail_(0) {
  TVSIM_ASSERT(value != nullptr && CanRecord(*value));
  payload_size_ = static_cast<int>(value->bytes());
  words_ = payload_size_ / static_cast<int>(sizeof(double));
  int capacity = 0;
  const bool fits = ComputeCapacity(max_delay_, time_step_, &capacity);
  TVSIM_ASSERT(fits);
  const double* initial = static_cast<const double*>(value->adr());
  TVSIM_ASSERT(initial != nullptr);
  Resize(capacity);
  InsertHead(initial);
}

void DataValHistory::UpdateHistory(double time, const double* payload) {
  const double time_latest = time;
  TVSIM_ASSERT(time_latest >= time_latest_);
  if (time_latest == time_latest_) {
    // A second record for the same moment replaces the first.
    const int newest = head_ == 0 ? cap_ - 1 : head_ - 1;
    std::memcpy(Slot(newest), payload, static_cast<size_t>(payload_size_));
    return;
  }
  // The entries stay one time step apart, as the lookups count them. The
  // tolerance absorbs the rounding of times that are whole multiples of the
  // step.
  if (time_latest - time_latest_ < time_step_ * (1 - kStepTolerance)) return;
  time_latest_ = time_latest;
  InsertHead(payload);
}

const double* DataValHistory::GetValue(double time, double delay) const {
  TVSIM_ASSERT(size_ > 0);
  // Steps back from the newest entry, classified before rounding so that huge
  // or not-a-number quotients never reach the integer conversion.
  int delay_step = size_;  // the oldest entry
  if (time_step_ != 0) {
    // Example: latest 2.0, step 0.25, time 2.0 and delay 0.5 give 2 steps back.
    const double steps = (time_latest_ - (time - delay)) / time_step_;
    if (std::isnan(steps)) {
      delay_step = size_;
    } else if (steps < 0) {
      delay_step = 0;  // after the newest entry
    } else if (steps < static_cast<double>(size_)) {
      // Rounds to the nearest sample; a quotient of size_ or more leaves delay_step at size_ and
      // so reads the oldest entry.
      delay_step = static_cast<int>(base::lround(steps));
    }
  }
  int slot = tail_;
  if (delay_step < size_) {
    // Zero steps is head_ - 1, the newest; in the example 2 steps back is head_ - 3, wrapped by
    // adding cap_.
    slot = head_ - delay_step - 1;
    if (slot < 0) slot += cap_;
  }
  return Slot(slot);
}

bool DataValHistory::Reaches(double time, double delay) const {
  if (std::isnan(delay)) return false;
  // Until the first entry has been dropped, every earlier moment had the start value, which the
  // oldest entry still holds.
  if (time_step_ == 0 || !dropped_) return true;
  // Steps back from the newest entry to the moment; the oldest kept entry
  // is size_ - 1 steps back, and the nearest-sample lookup stretches it by
  // half a step.
  const double steps = (time_latest_ - (time - delay)) / time_step_;
  // Example: with 5 entries, a moment 4.4 steps back is within half a step of the oldest entry and
  // passes, while 4.6 fails.
  return !(steps > static_cast<double>(size_) - 0.5);
}

bool DataValHistory::set_time_step(double time_step) {
  int capacity = 0;
  if (!ComputeCapacity(max_delay_, time_step, &capacity)) return false;
  time_step_ = time_step;
  Resize(capacity);
  return true;
}

bool DataValHistory::set_max_delay(double max_delay) {
  int capacity = 0;
  if (!ComputeCapacity(max_delay, time_step_, &capacity)) return false;
  max_delay_ = max_delay;
  Resize(capacity);
  return true;
}

void DataValHistory::CopyHistory(const DataValHistory& other) {
  if (this == &other) return;
  payload_size_ = other.payload_size_;
  dropped_ = other.dropped_;
  words_ = other.words_;
  name_ = other.name_;
  max_delay_ = other.max_delay_;
  time_step_ = other.time_step_;
  time_latest_ = other.time_latest_;
  storage_ = other.storage_;
  cap_ = other.cap_;
  size_ = other.size_;
  head_ = other.head_;
  tail_ = other.tail_;
}

void DataValHistory::InsertHead(const double* payload) {
  // When full, head_ equals tail_, so freeing the oldest slot makes room exactly where the new
  // entry goes and marks the start as gone.
  if (size_ == cap_) RemoveLast();
  std::memcpy(Slot(head_), payload, static_cast<size_t>(payload_size_));
  head_ = (head_ + 1) % cap_;
  ++size_;
}

void DataValHistory::RemoveLast() {
  if (size_ > 0) {
    tail_ = (tail_ + 1) % cap_;
    --size_;
    dropped_ = true;
  }
}

void DataValHistory::Resize(int capacity) {
  if (capacity == cap_) return;
  const int count = std::min(size_, capacity);
  if (count < size_) dropped_ = true;
  std::vector<double> fresh(static_cast<size_t>(capacity) * static_cast<size_t>(words_));
  // The newest count entries, oldest first.
  for (int k = 0; k < count; ++k) {
    // Skips the size_ - count oldest entries. Example: cap 5, size 5, tail 2 and a new capacity of
    // 3 copy slots 4, 0 and 1 into slots 0 to 2.
    const int src = (tail_ + (size_ - count) + k) % cap_;
    std::memcpy(&fresh[static_cast<size_t>(k) * static_cast<size_t>(words_)], Slot(src),
                static_cast<size_t>(payload_size_));
  }
  storage_.swap(fresh);
  cap_ = capacity;
  tail_ = 0;
  head_ = count % capacity;
  size_ = count;
}

void DataValHistory::Print(std::ostream& os) const {
  os << "t=" << tail_ << " h=" << head_ << " cap=" << cap_;
  // head_ > tail_ means the entries lie in one run; otherwise they wrap past the end, or the ring
  // is full or empty.
  if (head_ > tail_) {
    for (int i = head_ - 1; i >= tail_; --i) os << " " << Slot(i)[0];
  } else {
    if (size_ > 0) {
      for (int i = head_ - 1; i >= 0; --i) os << " " << Slot(i)[0];
    }
    os << " |";
    if (size_ > 0) {
      for (int i = cap_ - 1; i >= tail_; --i) os << " " << Slot(i)[0];
    }
  }
  os << "\n";
}

bool DataValHistorySet::RegisterDataVal(int lid, const DataVal* value, double max_delay,
                                        double time_step, const std::string& name) {
  // The same checks the ring constructor asserts, done first so that a refusal keeps any earlier
  // ring.
  if (lid < 0 || value == nullptr || !DataValHistory::CanRecord(*value)) return false;
  int capacity = 0;
  if (!DataValHistory::ComputeCapacity(max_delay, time_step, &capacity)) return false;
  rings_[lid].reset(new DataValHistory(value, max_delay, time_step));
  rings_[lid]->set_name(name);
  return true;
}

const double* DataValHistorySet::GetValue(int lid, double time, double delay) const {
  auto found = rings_.find(lid);
  if (found == rings_.end()) return nullptr;
  return found->second->GetValue(time, delay);
}

void DataValHistorySet::UpdateHistory(double time, const LocalDataVal& buffer) {
  for (auto& ring : rings_) {
    // Every registered lid must have an element in the buffer, so rings must be renumbered along
    // with the buffers.
    TVSIM_ASSERT(static_cast<size_t>(ring.first) < buffer.size());
    ring.second->UpdateHistory(time, &buffer[ring.first]);
  }
}

void DataValHistorySet::Renumber(const std::map<int, int>& moves) {
  std::map<int, std::unique_ptr<DataValHistory>> renumbered;
  for (auto& ring : rings_) {
    const auto move = moves.find(ring.first);
    // Rings whose old id is not listed or maps to -1 stay behind in rings_ and are destroyed by
    // the swap.
    if (move == moves.end() || move->second < 0) continue;
    renumbered[move->second] = std::move(ring.second);
  }
  rings_.swap(renumbered);
}

const DataValHistory* DataValHistorySet::Get(int lid) const {
  auto found = rings_.find(lid);
  return found == rings_.end() ? nullptr : found->second.get();
}

}  // namespace tvsim
