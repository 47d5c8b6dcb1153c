#ifndef TVSIM_TVML_KEYED_VIEW_H_
#define TVSIM_TVML_KEYED_VIEW_H_

#include <cstddef>
#include <iterator>
#include <utility>
#include <vector>

namespace tvml {

// Objects held in a vector sorted by a key each of them carries, walked as
// (key, object) pairs like the entries of a map: an index of a hundred
// thousand entries costs one pointer each instead of a stored pair. KeyOf
// maps an object to its key; dereferencing yields the pair by value. Valid
// while the vector is unchanged.
template <typename Key, typename T, typename KeyOf>
class KeyedView {
 public:
  using value_type = std::pair<Key, T*>;
  using Base = typename std::vector<T*>::const_iterator;

  class Iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = KeyedView::value_type;
    using difference_type = std::ptrdiff_t;
    using reference = value_type;
    // What operator-> gives: the pair, held long enough for one member read.
    struct pointer {
      value_type pair;
      const value_type* operator->() const { return &pair; }
    };

    Iterator() {}
    explicit Iterator(Base base) : base_(base) {}

    value_type operator*() const { return value_type(KeyOf()(*base_), *base_); }
    pointer operator->() const { return pointer{**this}; }
    value_type operator[](difference_type n) const { return *(*this + n); }

    Iterator& operator++() {
      ++base_;
      return *this;
    }
    Iterator operator++(int) { return Iterator(base_++); }
    Iterator& operator--() {
      --base_;
      return *this;
    }
    Iterator operator--(int) { return Iterator(base_--); }
    Iterator& operator+=(difference_type n) {
      base_ += n;
      return *this;
    }
    Iterator& operator-=(difference_type n) {
      base_ -= n;
      return *this;
    }
    Iterator operator+(difference_type n) const { return Iterator(base_ + n); }
    Iterator operator-(difference_type n) const { return Iterator(base_ - n); }
    difference_type operator-(const Iterator& o) const { return base_ - o.base_; }

    bool operator==(const Iterator& o) const { return base_ == o.base_; }
    bool operator!=(const Iterator& o) const { return base_ != o.base_; }
    bool operator<(const Iterator& o) const { return base_ < o.base_; }
    bool operator>(const Iterator& o) const { return base_ > o.base_; }
    bool operator<=(const Iterator& o) const { return base_ <= o.base_; }
    bool operator>=(const Iterator& o) const { return base_ >= o.base_; }

   private:
    Base base_;
  };
  using const_iterator = Iterator;

  explicit KeyedView(const std::vector<T*>& objects) : objects_(&objects) {}

  Iterator begin() const { return Iterator(objects_->begin()); }
  Iterator end() const { return Iterator(objects_->end()); }
  // The iterator at the same place as `it` in the vector.
  Iterator At(Base it) const { return Iterator(it); }
  std::size_t size() const { return objects_->size(); }
  bool empty() const { return objects_->empty(); }

 private:
  const std::vector<T*>* objects_;  // not owned
};

}  // namespace tvml

#endif  // TVSIM_TVML_KEYED_VIEW_H_
