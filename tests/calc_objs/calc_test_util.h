#ifndef TVSIM_TESTS_CALC_OBJS_CALC_TEST_UTIL_H_
#define TVSIM_TESTS_CALC_OBJS_CALC_TEST_UTIL_H_

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/message.h"
#include "calc_objs/calc_obj.h"
#include "calc_objs/calc_obj_evaluator.h"
#include "calc_objs/calc_obj_factory.h"
#include "core/gsim_id.h"
#include "data_vals/data_val_manager.h"
#include "data_vals/data_val_set.h"

namespace tvsim {
namespace testing {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// A value store with the time in slot 0 and variables v0..v{n-1} of global
// ids 0..n-1 in slots 1..n, plus builders for trees over them.
class CalcFixture {
 public:
  explicit CalcFixture(int variables = 8) : values_(manager_.GetDefaultSet()) {
    values_.CreateDataValDouble(TIME_VAR_ID, 0.0);
    for (int i = 0; i < variables; ++i) values_.CreateDataValDouble(GSimID(i), 0.0);
  }

  DataValSet& values() { return values_; }
  LocalDataVal& buffer() { return values_.local(); }
  // Slot of variable i.
  static int Lid(int i) { return i + 1; }
  void Set(int i, double x) { values_.local()[Lid(i)] = x; }
  double Get(int i) { return values_.local()[Lid(i)]; }

  static CalcVarObj* Var(int i) { return new CalcVarObj(GSimID(i), "v" + std::to_string(i)); }
  static CalcVarObj* Time() { return new CalcVarObj(TIME_VAR_ID, "t"); }
  CalcConstObj* Const(double x) { return new CalcConstObj(values_.CreateDataValDouble(x)); }
  static CalcOperObj* Op(CalcType type, std::initializer_list<CalcObj*> operands) {
    CalcOperObj* node = new CalcOperObj(type);
    for (CalcObj* operand : operands) node->AddOperand(operand);
    return node;
  }

  // Compiles |tree| and runs it on the current buffer (in and out alike).
  // Returns whether both succeeded; the result goes to *result.
  bool Run(const CalcObj& tree, double* result, CalcObjEvaluator* evaluator = nullptr) {
    size_t depth = 0;
    std::unique_ptr<CompiledCalcObj> code(
        CalcObjFactory::Compile(&tree, values_, depth, &message_));
    if (!code) return false;
    std::vector<double> stack(depth);
    size_t pos = 0;
    CalcObjEvaluator local_evaluator(1);
    if (!evaluator) evaluator = &local_evaluator;
    if (!evaluator->Calculate(code.get(), pos, stack.data(), values_, values_.local(),
                              values_.local(), &message_)) {
      return false;
    }
    *result = stack[0];
    return true;
  }

  base::Message& message() { return message_; }
  std::string error() const { return message_.GetError(); }

 private:
  DataValManager manager_;
  DataValSet& values_;
  base::Message message_;
};

// The 32-bit words of a code.
inline std::vector<uint32_t> Words(const CompiledCalcObj& code) {
  std::vector<uint32_t> words(code.length() / 4);
  std::memcpy(words.data(), code.code(), words.size() * 4);
  return words;
}

inline std::string Text(const CalcObj& obj) {
  std::ostringstream out;
  out << obj;
  return out.str();
}

}  // namespace testing
}  // namespace tvsim

#endif  // TVSIM_TESTS_CALC_OBJS_CALC_TEST_UTIL_H_
