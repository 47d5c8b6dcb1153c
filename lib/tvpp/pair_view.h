#ifndef TVSIM_TVPP_PAIR_VIEW_H_
#define TVSIM_TVPP_PAIR_VIEW_H_

#include <cstddef>
#include <iterator>
#include <utility>
#include <vector>

namespace tvpp {

// A vector of pointers read as (key, pointer) pairs, the key taken from the
// pointee: an index of a hundred thousand entries costs one pointer each
// instead of a stored pair. Dereferencing yields the pair by value.
template <typename Key, typename T, Key (*kKeyOf)(const T*)>
class PairView {
 public:
  using value_type = std::pair<Key, T*>;
  using Base = typename std::vector<T*>::const_iterator;

  class const_iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = PairView::value_type;
    using difference_type = std::ptrdiff_t;
    using reference = value_type;
    // What operator-> gives: the pair, held long enough for one member read.
    struct pointer {
      value_type pair;
      const value_type* operator->() const { return &pair; }
    };

    const_iterator() {}
    explicit const_iterator(Base base) : base_(base) {}

    value_type operator*() const { return value_type(kKeyOf(*base_), *base_); }
    pointer operator->() const { return pointer{**this}; }
    value_type operator[](difference_type n) const { return *(*this + n); }

    const_iterator& operator++() {
      ++base_;
      return *this;
    }
    const_iterator operator++(int) { return const_iterator(base_++); }
    const_iterator& operator--() {
      --base_;
      return *this;
    }
    const_iterator operator--(int) { return const_iterator(base_--); }
    const_iterator& operator+=(difference_type n) {
      base_ += n;
      return *this;
    }
    const_iterator& operator-=(difference_type n) {
      base_ -= n;
      return *this;
    }
    const_iterator operator+(difference_type n) const { return const_iterator(base_ + n); }
    const_iterator operator-(difference_type n) const { return const_iterator(base_ - n); }
    difference_type operator-(const const_iterator& o) const { return base_ - o.base_; }

    bool operator==(const const_iterator& o) const { return base_ == o.base_; }
    bool operator!=(const const_iterator& o) const { return base_ != o.base_; }
    bool operator<(const const_iterator& o) const { return base_ < o.base_; }
    bool operator>(const const_iterator& o) const { return base_ > o.base_; }
    bool operator<=(const const_iterator& o) const { return base_ <= o.base_; }
    bool operator>=(const const_iterator& o) const { return base_ >= o.base_; }

   private:
    Base base_;
  };

  explicit PairView(const std::vector<T*>* items) : items_(items) {}

  const_iterator begin() const { return const_iterator(items_->begin()); }
  const_iterator end() const { return const_iterator(items_->end()); }
  // The iterator at the same place as it in the vector.
  const_iterator At(Base it) const { return const_iterator(it); }
  size_t size() const { return items_->size(); }
  bool empty() const { return items_->empty(); }

 private:
  const std::vector<T*>* items_;  // not owned
};

}  // namespace tvpp

#endif  // TVSIM_TVPP_PAIR_VIEW_H_
