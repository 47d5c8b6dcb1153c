#ifndef TVSIM_CALC_OBJS_CALC_OBJ_EVALUATOR_H_
#define TVSIM_CALC_OBJS_CALC_OBJ_EVALUATOR_H_

#include <boost/random/mersenne_twister.hpp>
#include <cstddef>

namespace base {
class Message;
}  // namespace base

namespace tvsim {

class CalcObj;
class CompiledCalcObj;
class DataVal;
class DataValSet;
class LocalDataVal;

// The stack machine that runs compiled code. One per run; its engine draws
// the exponential, gamma, normal and Poisson variates (the uniform variate
// uses the process-wide engine of base::GetUniformVariate). Used by one
// thread at a time.
class CalcObjEvaluator {
 public:
  explicit CalcObjEvaluator(int seed) : engine_(static_cast<uint32_t>(seed)) {}

  CalcObjEvaluator(const CalcObjEvaluator&) = delete;
  CalcObjEvaluator& operator=(const CalcObjEvaluator&) = delete;

  // Runs |code| from byte |pos| (callers pass 0) to the end word. Variables
  // are read from |in|, assignments written to |out| (they may be the same
  // buffer); slot 0 of |in| is the current time. |stack| must hold at least
  // the depth the compiler reported. On success the result is in stack[0]
  // and |pos| is the offset of the end word. On failure the error is in
  // |message|; the stack and |out| keep what was written so far.
  // Allocates nothing.
  bool Calculate(const CompiledCalcObj* code, size_t& pos, double* stack, DataValSet& values,
                 LocalDataVal& in, LocalDataVal& out, base::Message* message);

  // Compiles |tree| and runs it with values.local() as input and |out| as
  // output. Returns a new constant of |values| holding the result, or null
  // (error in |message|).
  DataVal* Calculate(const CalcObj* tree, DataValSet& values, LocalDataVal& out,
                     base::Message* message);

 private:
  boost::random::mt19937 engine_;
};

}  // namespace tvsim

#endif  // TVSIM_CALC_OBJS_CALC_OBJ_EVALUATOR_H_
