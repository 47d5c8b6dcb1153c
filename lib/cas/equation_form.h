#ifndef TVSIM_CAS_EQUATION_FORM_H_
#define TVSIM_CAS_EQUATION_FORM_H_

#include <string>

#include "calc_objs/calc_obj.h"

namespace cas {

// The unbound leaf of a variable; its global id is filled in at binding.
tvsim::CalcObj* VariableLeaf(const std::string& name);

// name := value; takes ownership of value.
tvsim::CalcObj* AssignEquation(const std::string& name, tvsim::CalcObj* value);

// d(name)/d(time) := rate; takes ownership of rate.
tvsim::CalcObj* DerivativeEquation(const std::string& name, tvsim::CalcObj* rate);

}  // namespace cas

#endif  // TVSIM_CAS_EQUATION_FORM_H_
