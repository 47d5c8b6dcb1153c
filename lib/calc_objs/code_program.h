#ifndef TVSIM_CALC_OBJS_CODE_PROGRAM_H_
#define TVSIM_CALC_OBJS_CODE_PROGRAM_H_

// A sequence of compiled codes run one after the other as one loop, built
// once from their decoded forms. Runs of codes that are each one fused
// operation of the same kind, whose operands and targets step through the
// buffers by fixed strides (as the objects of a chain or of any regular
// structure do), become one batch: a plain loop over the run with no
// dispatch per code, which the compiler vectorises when the strides are 1
// and the buffers do not overlap. Every other code runs through the
// evaluator as before. The codes run in their order with the same
// operations, so the results are bit for bit those of running each code
// through CalcObjEvaluator::Calculate in turn; the words stay untouched.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace base {
class Message;
}  // namespace base

namespace tvsim {

class CalcObjEvaluator;
class CompiledCalcObj;
class DataValSet;
class LocalDataVal;

class CodeProgram {
 public:
  CodeProgram() {}

  // Appends a code (not owned: it must outlive the program, or the program
  // must be rebuilt once it is gone).
  void Add(const CompiledCalcObj* code);

  // Number of codes added, and of the steps (batches and single codes) that
  // run them.
  size_t size() const { return num_codes_; }
  size_t num_steps() const { return steps_.size(); }
  bool empty() const { return num_codes_ == 0; }

  // Runs every code from its start, reading `in` and writing `out` (which
  // may be the same buffer), on `stack`, which holds at least the largest
  // depth of the codes. Stops with false at the first code that fails (the
  // error is in `message` when one is given); what the codes before it wrote
  // stays. Allocates nothing.
  bool Run(CalcObjEvaluator* evaluator, double* stack, DataValSet& values, LocalDataVal& in,
           LocalDataVal& out, base::Message* message) const;

 private:
  // An operand of a batch: the i-th code reads base[offset + i * stride],
  // where base is the input buffer or, for a constant, the program's pool.
  struct Operand {
    bool constant;
    int32_t offset;
    int32_t stride;
  };

  struct Step {
    uint16_t code;  // a MicroCode of a fused operation, or kCopy/kMachine
    uint32_t count;
    Operand operand[3];
    int32_t target;  // out[target + i * target_stride]
    int32_t target_stride;
    const CompiledCalcObj* machine;  // kMachine: the code run as a whole
  };

  // Joins the fused operation to the last step when that is a batch it fits
  // (same operation, same operand kinds, the same strides), else starts a
  // new batch. A batch's constants lie in the pool's tail, code after code.
  void AddFused(uint16_t code, int num_operands, const bool constant[3], const int32_t slot[3],
                const double value[3], int32_t target);

  std::vector<Step> steps_;
  std::vector<double> pool_;
  size_t num_codes_ = 0;
};

}  // namespace tvsim

#endif  // TVSIM_CALC_OBJS_CODE_PROGRAM_H_
