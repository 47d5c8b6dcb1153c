#ifndef TVSIM_DATA_VALS_DATA_VAL_MANAGER_H_
#define TVSIM_DATA_VALS_DATA_VAL_MANAGER_H_

#include <memory>
#include <vector>

#include "data_vals/data_val_set.h"

namespace tvsim {

// Owns every value of a simulation: all handles, the map from global id to
// value, the constant storage, the delay histories, the slot counters and one
// or more value sets sharing them. Set 0 is the default set.
class DataValManager {
 public:
  // Creates the default set with one buffer.
  DataValManager();
  DataValManager(const DataValManager&) = delete;
  DataValManager& operator=(const DataValManager&) = delete;
  ~DataValManager();

  DataValSet& GetDefaultSet() { return *sets_[0]; }
  // Set i, unchecked.
  DataValSet& operator[](int i) { return *sets_[static_cast<size_t>(i)]; }
  int num_sets() const { return static_cast<int>(sets_.size()); }
  int buffer_count() const { return buffer_count_; }

  // Makes num_sets sets of buffer_count buffers each (both at least 1).
  // Existing sets keep their buffers (resized when the count changes); new
  // sets copy the buffers of the last set that existed before; surplus sets
  // are deleted. All variables must exist before the buffers are multiplied.
  void SetupBuffers(int num_sets, int buffer_count);

 private:
  DataValShared shared_;
  std::vector<std::unique_ptr<DataValSet>> sets_;
  int buffer_count_;
};

}  // namespace tvsim

#endif  // TVSIM_DATA_VALS_DATA_VAL_MANAGER_H_
