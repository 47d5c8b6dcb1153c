#ifndef TVSIM_BASE_CYCLE_H_
#define TVSIM_BASE_CYCLE_H_

#include "base/assert.h"

namespace base {

// Counts calls in periods of span: On() is true on the first call and then on
// every span-th call (span 3: true, false, false, true, ...).
template <typename T>
class Cycle {
 public:
  // A span that is not positive is a programming error.
  explicit Cycle(T span) : span_(span), index_(0) { TVSIM_ASSERT(span_ > index_); }
  ~Cycle() {}

  bool On() {
    T r = index_ % span_;
    // index_ stays within 1..span_, so it never overflows.
    index_ = r + 1;
    return r == 0;
  }

 private:
  T span_;
  T index_;
};

}  // namespace base

#endif  // TVSIM_BASE_CYCLE_H_
