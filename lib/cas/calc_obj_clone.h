#ifndef TVSIM_CAS_CALC_OBJ_CLONE_H_
#define TVSIM_CAS_CALC_OBJ_CLONE_H_

#include "calc_objs/calc_obj.h"

namespace cas {

// A deep copy of an expression tree, owned by the caller. Operator nodes own
// their operands, so a tree that has to appear under more than one parent (a
// factor shared by every element of a product, a condition guarding several
// equations) gets one copy per further parent. A copied constant leaf points
// at the same value as the original: leaves never own their values.
tvsim::CalcObj* CloneCalcObj(const tvsim::CalcObj& tree);

// Hands out one tree several times: the tree itself the first time, a fresh
// copy every later time. The tree must stay alive while copies are taken, so
// it is copied before the node it was handed to is freed.
class SharedTree {
 public:
  explicit SharedTree(tvsim::CalcObj* tree) : tree_(tree) {}

  tvsim::CalcObj* Take() {
    if (taken_) return CloneCalcObj(*tree_);
    taken_ = true;
    return tree_;
  }

 private:
  tvsim::CalcObj* tree_;
  bool taken_ = false;
};

}  // namespace cas

#endif  // TVSIM_CAS_CALC_OBJ_CLONE_H_
