#ifndef TVSIM_TVML_KEYED_VIEW_H_
#define TVSIM_TVML_KEYED_VIEW_H_

#include <cstddef>
#include <utility>
#include <vector>

namespace tvml {

// Objects held in a vector sorted by a key each of them carries, walked as
// (key, object) pairs like the entries of a map. KeyOf maps an object to its
// key. Valid while the vector is unchanged.
template <typename Key, typename T, typename KeyOf>
class KeyedView {
 public:
  using Entry = std::pair<Key, T*>;

  class Iterator {
   public:
    explicit Iterator(typename std::vector<T*>::const_iterator it) : it_(it) {}
    Entry operator*() const { return Entry(KeyOf()(*it_), *it_); }
    Iterator& operator++() {
      ++it_;
      return *this;
    }
    bool operator==(const Iterator& other) const { return it_ == other.it_; }
    bool operator!=(const Iterator& other) const { return it_ != other.it_; }

   private:
    typename std::vector<T*>::const_iterator it_;
  };

  explicit KeyedView(const std::vector<T*>& objects) : objects_(&objects) {}

  Iterator begin() const { return Iterator(objects_->begin()); }
  Iterator end() const { return Iterator(objects_->end()); }
  std::size_t size() const { return objects_->size(); }
  bool empty() const { return objects_->empty(); }

 private:
  const std::vector<T*>* objects_;
};

}  // namespace tvml

#endif  // TVSIM_TVML_KEYED_VIEW_H_
