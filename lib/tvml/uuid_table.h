#ifndef TVSIM_TVML_UUID_TABLE_H_
#define TVSIM_TVML_UUID_TABLE_H_

#include <algorithm>
#include <cstddef>
#include <vector>

#include <boost/uuid/uuid.hpp>

#include "tvml/keyed_view.h"

namespace tvml {

// Objects by the uuid each carries (KeyOf maps an object to it), in one
// vector of pointers read in key order (uuids compare as unsigned bytes,
// first byte first). A model holds one entry per module or edge, tens of
// thousands of them, and a tree would spend a block on each.
//
// The vector is cut into sorted runs, each shorter than the one before it.
// An entry that sorts after the last one extends the last run; any other
// starts a run of its own, and a run as long as the one before it is merged
// into it, as a binary counter carries. An entry is so merged at most about
// log2(n) times and a lookup searches at most that many runs, so no order of
// arrival (ascending, descending, two ascending sequences interleaved) costs
// more than n log^2 n. A walk merges every run into one first. The table
// does not own the objects; their keys must not change while they are
// stored.
template <typename T, typename KeyOf>
class UuidTable {
 public:
  using View = KeyedView<boost::uuids::uuid, T, KeyOf>;

  // Stores the object under its key and returns it, or returns the object
  // already stored under that key and stores nothing.
  T* Insert(T* object) {
    const boost::uuids::uuid& key = KeyOf()(object);
    const bool after_last = !objects_.empty() && KeyOf()(objects_.back()) < key;
    // A key after every other one needs no search.
    if (!(after_last && run_starts_.size() == 1) && !objects_.empty()) {
      if (T* stored = Find(key)) return stored;
    }
    if (!after_last) run_starts_.push_back(objects_.size());
    objects_.push_back(object);
    while (run_starts_.size() > 1) {
      const std::size_t last = run_starts_.back();
      const std::size_t before = run_starts_[run_starts_.size() - 2];
      if (objects_.size() - last < last - before) break;
      MergeLastRuns();
    }
    return object;
  }

  // The object stored under the key, or null.
  T* Find(const boost::uuids::uuid& key) const {
    for (std::size_t run = 0; run < run_starts_.size(); ++run) {
      const auto begin = objects_.begin() + run_starts_[run];
      const auto end =
          run + 1 < run_starts_.size() ? objects_.begin() + run_starts_[run + 1] : objects_.end();
      const auto it = std::lower_bound(begin, end, key, KeyLess());
      if (it != end && KeyOf()(*it) == key) return *it;
    }
    return nullptr;
  }

  // Every entry, as (key, object), in key order.
  View entries() const {
    while (run_starts_.size() > 1) MergeLastRuns();
    return View(objects_);
  }

  void clear() {
    objects_.clear();
    run_starts_.clear();
  }

 private:
  struct KeyLess {
    bool operator()(const T* object, const boost::uuids::uuid& key) const {
      return KeyOf()(object) < key;
    }
    bool operator()(const T* a, const T* b) const { return KeyOf()(a) < KeyOf()(b); }
  };

  // Merges the last run into the one before it; the keys are distinct.
  void MergeLastRuns() const {
    const std::size_t last = run_starts_.back();
    run_starts_.pop_back();
    std::inplace_merge(objects_.begin() + run_starts_.back(), objects_.begin() + last,
                       objects_.end(), KeyLess());
  }

  // Merging reorders the entries only, never their contents, so the const
  // walk may do it.
  mutable std::vector<T*> objects_;
  // Where each sorted run of objects_ begins, the first at 0; empty when
  // objects_ is.
  mutable std::vector<std::size_t> run_starts_;
};

}  // namespace tvml

#endif  // TVSIM_TVML_UUID_TABLE_H_
