#ifndef TVSIM_TESTS_DATA_OBJS_DATA_OBJ_TEST_UTIL_H_
#define TVSIM_TESTS_DATA_OBJS_DATA_OBJ_TEST_UTIL_H_

#include <limits>
#include <sstream>
#include <string>

#include "calc_objs/calc_obj.h"
#include "core/gsim_id.h"
#include "data_vals/data_val_manager.h"
#include "data_vals/data_val_set.h"

namespace tvsim {
namespace testing {

// Small trees and a value store for data-object tests.
class TreeBuilder {
 public:
  explicit TreeBuilder(DataValSet& values) : values_(values) {}

  CalcObj* Var(int id, const std::string& name) { return new CalcVarObj(GSimID(id), name); }
  CalcObj* Time() { return new CalcVarObj(TIME_VAR_ID, "t"); }
  CalcObj* Const(double x) { return new CalcConstObj(values_.CreateDataValDouble(x)); }
  CalcObj* Op(CalcType type, CalcObj* a, CalcObj* b) { return CalcOperObj::Create2(type, a, b); }
  CalcObj* Plus(CalcObj* a, CalcObj* b) { return Op(PLUS_NARY, a, b); }
  CalcObj* Times(CalcObj* a, CalcObj* b) { return Op(TIMES_NARY, a, b); }
  // target := value
  CalcObj* Assign(int target, const std::string& name, CalcObj* value) {
    return Op(ASSIGN_BINARY, Var(target, name), value);
  }
  // d(target)/dt := value
  CalcObj* Derivative(int target, const std::string& name, CalcObj* value) {
    return Op(ASSIGN_BINARY, Op(DIFF_NARY, Time(), Var(target, name)), value);
  }

 private:
  DataValSet& values_;
};

// A value store whose slot 0 is the time, as run initialisation lays it out.
class ValueStore {
 public:
  ValueStore() : values_(manager_.GetDefaultSet()) {
    values_.CreateDataValDouble(TIME_VAR_ID, 0.0);
  }
  DataValSet& values() { return values_; }
  // A variable value for object id; returns its slot.
  int AddVariable(int id, double x = std::numeric_limits<double>::quiet_NaN()) {
    values_.CreateDataValDouble(GSimID(id), x);
    int lid = -1;
    values_.GetLSimID(GSimID(id), &lid);
    return lid;
  }

 private:
  DataValManager manager_;
  DataValSet& values_;
};

template <typename T>
std::string Text(const T& printable) {
  std::ostringstream out;
  out << printable;
  return out.str();
}

}  // namespace testing
}  // namespace tvsim

#endif  // TVSIM_TESTS_DATA_OBJS_DATA_OBJ_TEST_UTIL_H_
