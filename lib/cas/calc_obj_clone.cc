/*
 * Copies an expression tree node by node, recursing into matrix elements and operator operands so
 * that the copy shares no node with the original. Constants, variables and matrices are recognized
 * by their type tag; every other tag is treated as an operator.
 */
#include "cas/calc_obj_clone.h"

#include "base/assert.h"

namespace cas {

tvsim::CalcObj* CloneCalcObj(const tvsim::CalcObj& tree) {
  switch (tree.type()) {
    case tvsim::CONSTANT:
      return new tvsim::CalcConstObj(static_cast<const tvsim::CalcConstObj&>(tree).value());
    case tvsim::VARIABLE: {
      const auto& var = static_cast<const tvsim::CalcVarObj&>(tree);
      return new tvsim::CalcVarObj(var.GetVarGID(), var.name());
    }
    case tvsim::MATRIX: {
      const auto& matrix = static_cast<const tvsim::CalcMatrixObj&>(tree);
      auto* copy = new tvsim::CalcMatrixObj(matrix.nrows(), matrix.ncols());
      for (const auto& element : matrix.cmm()) {
        // Empty matrix slots are skipped, so the copy has entries only where the original holds a
        // tree.
        if (element.second) copy->cmm()[element.first] = CloneCalcObj(*element.second);
      }
      return copy;
    }
    default: {
      // An operator is the only remaining kind of node; anything else fails the assertion.
      const auto* oper = dynamic_cast<const tvsim::CalcOperObj*>(&tree);
      TVSIM_ASSERT(oper);
      auto* copy = new tvsim::CalcOperObj(oper->type());
      for (const tvsim::CalcObj* operand : oper->operands()) {
        copy->AddOperand(CloneCalcObj(*operand));
      }
      return copy;
    }
  }
}

}  // namespace cas
