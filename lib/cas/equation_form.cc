/*
 * Builds the equation trees handed to data objects: a variable set equal to a value, or its
 * derivative against time set equal to a rate.
 */
#include "cas/equation_form.h"

#include "core/gsim_id.h"

namespace cas {

tvsim::CalcObj* VariableLeaf(const std::string& name) {
  return new tvsim::CalcVarObj(tvsim::UNDEFINED_VAR_ID, name);
}

tvsim::CalcObj* AssignEquation(const std::string& name, tvsim::CalcObj* value) {
  return tvsim::CalcOperObj::Create2(tvsim::ASSIGN_BINARY, VariableLeaf(name), value);
}

tvsim::CalcObj* DerivativeEquation(const std::string& name, tvsim::CalcObj* rate) {
  tvsim::CalcObj* diff = tvsim::CalcOperObj::Create2(
      tvsim::DIFF_NARY, new tvsim::CalcVarObj(tvsim::TIME_VAR_ID, "time"), VariableLeaf(name));
  return tvsim::CalcOperObj::Create2(tvsim::ASSIGN_BINARY, diff, rate);
}

}  // namespace cas
