/*
 * Creates, resizes and tears down the value sets that share one store of handles, constants and
 * histories; when more sets are needed, the new ones copy the buffers of an existing set.
 */
#include "data_vals/data_val_manager.h"

#include <algorithm>

namespace tvsim {

DataValManager::DataValManager() : buffer_count_(1) {
  sets_.emplace_back(new DataValSet(buffer_count_, &shared_));
}

DataValManager::~DataValManager() {
  sets_.clear();
  // The sets go first; the handles belong to the shared store, so they are deleted here, after the
  // sets.
  for (DataVal* val : shared_.all_values) delete val;
  shared_.all_values.clear();
  shared_.global_value_map.clear();
  shared_.constants.clear();
}

void DataValManager::SetupBuffers(int num_sets, int buffer_count) {
  if (num_sets <= 0) num_sets = 1;
  if (buffer_count <= 0) buffer_count = 1;
  const int existing = static_cast<int>(sets_.size());
  if (existing == num_sets && buffer_count_ == buffer_count) return;

  if (buffer_count != buffer_count_) {
    // Only sets that survive are resized; new sets get the new count from their constructor.
    for (int i = 0; i < std::min(existing, num_sets); ++i) sets_[i]->SetBufferSize(buffer_count);
  }
  buffer_count_ = buffer_count;

  if (num_sets < existing) {
    sets_.resize(static_cast<size_t>(num_sets));
    return;
  }
  // New sets start as copies of the last set that existed before.
  const DataValSet* last = sets_.back().get();
  for (int j = existing; j < num_sets; ++j) {
    DataValSet* set = new DataValSet(buffer_count_, &shared_);
    sets_.emplace_back(set);
    for (int k = 0; k < buffer_count_; ++k) {
      set->CopyLocalVals(*last, static_cast<size_t>(k), static_cast<size_t>(k));
    }
  }
}

}  // namespace tvsim
