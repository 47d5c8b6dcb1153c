#ifndef TVSIM_TVML_UUID_TABLE_H_
#define TVSIM_TVML_UUID_TABLE_H_

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include <boost/uuid/uuid.hpp>

namespace tvml {

// Objects by uuid in one vector, read in key order (uuids compare as
// unsigned bytes, first byte first). A model holds one entry per module or
// edge, tens of thousands of them, and a tree would spend a block on each.
//
// Entries arriving in key order are appended; the others wait in a short
// unsorted tail that is merged in once it grows past about the square root
// of the table, or before the next lookup or walk, so that neither order of
// arrival costs quadratic time. The table does not own the objects.
template <typename T>
class UuidTable {
 public:
  using Entry = std::pair<boost::uuids::uuid, T*>;

  // Stores the object under the key and returns it, or returns the object
  // already stored under the key and stores nothing.
  T* Insert(const boost::uuids::uuid& key, T* object) {
    if (sorted_ == entries_.size() && (entries_.empty() || entries_.back().first < key)) {
      entries_.emplace_back(key, object);
      ++sorted_;
      return object;
    }
    if (T* stored = Find(key)) return stored;
    entries_.emplace_back(key, object);
    const std::size_t tail = entries_.size() - sorted_;
    if (tail > kMinTail && tail * tail > entries_.size()) Merge();
    return object;
  }

  // The object stored under the key, or null.
  T* Find(const boost::uuids::uuid& key) const {
    const auto sorted_end = entries_.begin() + sorted_;
    const auto it = std::lower_bound(entries_.begin(), sorted_end, key, KeyLess());
    if (it != sorted_end && it->first == key) return it->second;
    for (auto tail = sorted_end; tail != entries_.end(); ++tail) {
      if (tail->first == key) return tail->second;
    }
    return nullptr;
  }

  // Every entry in key order.
  const std::vector<Entry>& entries() const {
    Merge();
    return entries_;
  }

  void clear() {
    entries_.clear();
    sorted_ = 0;
  }

 private:
  static constexpr std::size_t kMinTail = 16;

  struct KeyLess {
    bool operator()(const Entry& entry, const boost::uuids::uuid& key) const {
      return entry.first < key;
    }
    bool operator()(const Entry& a, const Entry& b) const { return a.first < b.first; }
  };

  // Sorts the tail into the rest; the keys are distinct.
  void Merge() const {
    if (sorted_ == entries_.size()) return;
    const auto middle = entries_.begin() + sorted_;
    std::sort(middle, entries_.end(), KeyLess());
    std::inplace_merge(entries_.begin(), middle, entries_.end(), KeyLess());
    sorted_ = entries_.size();
  }

  // Merging reorders the entries only, never their contents, so the const
  // lookups may do it.
  mutable std::vector<Entry> entries_;
  mutable std::size_t sorted_ = 0;
};

}  // namespace tvml

#endif  // TVSIM_TVML_UUID_TABLE_H_
