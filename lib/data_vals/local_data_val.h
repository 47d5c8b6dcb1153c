#ifndef TVSIM_DATA_VALS_LOCAL_DATA_VAL_H_
#define TVSIM_DATA_VALS_LOCAL_DATA_VAL_H_

#include <cstddef>
#include <vector>

namespace tvsim {

// One value buffer: the doubles of the variables, indexed by local id. Read
// and written in the inner loops of evaluation, so indexing is unchecked;
// callers use only local ids handed out by the value store.
class LocalDataVal {
 public:
  LocalDataVal() {}
  LocalDataVal(const LocalDataVal& other) = default;
  LocalDataVal& operator=(const LocalDataVal& other) = default;

  double& operator[](int i) { return vals_[static_cast<size_t>(i)]; }
  const double& operator[](int i) const { return vals_[static_cast<size_t>(i)]; }

  size_t size() const { return vals_.size(); }
  // The values as one array, for loops over a run of consecutive slots.
  double* data() { return vals_.data(); }
  const double* data() const { return vals_.data(); }
  // New elements are 0.0.
  void resize(size_t n) { vals_.resize(n, 0.0); }
  void clear() { vals_.clear(); }
  void push_back(double x) { vals_.push_back(x); }

 private:
  std::vector<double> vals_;
};

}  // namespace tvsim

#endif  // TVSIM_DATA_VALS_LOCAL_DATA_VAL_H_
