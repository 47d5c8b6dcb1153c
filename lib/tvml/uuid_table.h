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
// Entries arriving in key order are appended; the others wait in a short
// unsorted tail that is merged in once it grows past about the square root
// of the table, or before the next walk, so that neither order of arrival
// costs quadratic time. The table does not own the objects; their keys must
// not change while they are stored.
template <typename T, typename KeyOf>
class UuidTable {
 public:
  using View = KeyedView<boost::uuids::uuid, T, KeyOf>;

  // Stores the object under its key and returns it, or returns the object
  // already stored under that key and stores nothing.
  T* Insert(T* object) {
    const boost::uuids::uuid& key = KeyOf()(object);
    if (sorted_ == objects_.size() && (objects_.empty() || KeyOf()(objects_.back()) < key)) {
      objects_.push_back(object);
      ++sorted_;
      return object;
    }
    if (T* stored = Find(key)) return stored;
    objects_.push_back(object);
    const std::size_t tail = objects_.size() - sorted_;
    if (tail > kMinTail && tail * tail > objects_.size()) Merge();
    return object;
  }

  // The object stored under the key, or null.
  T* Find(const boost::uuids::uuid& key) const {
    const auto sorted_end = objects_.begin() + sorted_;
    const auto it = std::lower_bound(objects_.begin(), sorted_end, key, KeyLess());
    if (it != sorted_end && KeyOf()(*it) == key) return *it;
    for (auto tail = sorted_end; tail != objects_.end(); ++tail) {
      if (KeyOf()(*tail) == key) return *tail;
    }
    return nullptr;
  }

  // Every entry, as (key, object), in key order.
  View entries() const {
    Merge();
    return View(objects_);
  }

  void clear() {
    objects_.clear();
    sorted_ = 0;
  }

 private:
  static constexpr std::size_t kMinTail = 16;

  struct KeyLess {
    bool operator()(const T* object, const boost::uuids::uuid& key) const {
      return KeyOf()(object) < key;
    }
    bool operator()(const T* a, const T* b) const { return KeyOf()(a) < KeyOf()(b); }
  };

  // Sorts the tail into the rest; the keys are distinct.
  void Merge() const {
    if (sorted_ == objects_.size()) return;
    const auto middle = objects_.begin() + sorted_;
    std::sort(middle, objects_.end(), KeyLess());
    std::inplace_merge(objects_.begin(), middle, objects_.end(), KeyLess());
    sorted_ = objects_.size();
  }

  // Merging reorders the entries only, never their contents, so the const
  // walk may do it.
  mutable std::vector<T*> objects_;
  mutable std::size_t sorted_ = 0;
};

}  // namespace tvml

#endif  // TVSIM_TVML_UUID_TABLE_H_
