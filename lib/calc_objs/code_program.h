#ifndef TVSIM_CALC_OBJS_CODE_PROGRAM_H_
#define TVSIM_CALC_OBJS_CODE_PROGRAM_H_

// A sequence of compiled codes run one after the other as one loop, built
// once from their decoded forms.
//
// Consecutive codes of the same shape (the same decoded operations, the same
// stack slots, the same kinds of operands) form a batch. Their variable
// operands and targets mostly step through the buffers by fixed strides from
// one code to the next (as the objects of a chain or of any regular
// structure do); where they do not, the batch keeps the slot of each code. A batch runs column by
// column: each operation of the shape runs as one plain loop over all the codes of the batch, the
// accumulator and the stack slots becoming arrays, with no dispatch per code; the compiler
// vectorises the loops whose strides are 1. Every operation is the one the
// single code would run, on the same operands, so each code's result is
// bit for bit the same; the only rewrite is an exact one (a division by a
// constant power of two multiplies by its reciprocal). The order differs
// only in that all the batch's reads come before its writes, which changes
// nothing as long as no code of the batch reads what an earlier one writes:
// a batch where that happens runs code by code when the input and output
// buffer are one. On separate buffers the codes of a batch that assigns run
// in the order of the slots they write (codes writing one slot keep theirs),
// in which objects listed in any other order (by name, say) mostly go by
// strides again.
//
// Codes that jump, draw variates, read delays, assign in the middle or have
// no decoded form run through CalcObjEvaluator::Calculate, as do batches of
// one code. The words stay untouched.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_set>
#include <vector>

#include "calc_objs/decoded_code.h"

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
  CodeProgram(CodeProgram&&) = default;
  CodeProgram& operator=(CodeProgram&&) = default;

  // Appends a code (not owned: it must outlive the program, or the program
  // must be rebuilt once it is gone).
  void Add(const CompiledCalcObj* code);

  // Number of codes added, and of the batches that run them.
  size_t size() const { return num_codes_; }
  size_t num_batches() const { return batches_.size(); }
  bool empty() const { return num_codes_ == 0; }

  // Runs every code from its start, reading `in` and writing `out` (which
  // may be the same buffer), on `stack`, which holds at least the largest
  // depth of the codes. Stops with false at the first code that fails (the
  // error is in `message` when one is given); what the codes before it wrote
  // stays. Allocates nothing but the first time after codes were added. One
  // caller at a time: the program keeps its columns.
  bool Run(CalcObjEvaluator* evaluator, double* stack, DataValSet& values, LocalDataVal& in,
           LocalDataVal& out, base::Message* message);

 private:
  // An operand or target of the shape's operations that changes from code to
  // code: a slot read (kRead) or written (kWrite) at base + i * stride for
  // the i-th code, or a constant (kConst) with a column of values.
  enum FieldKind : uint8_t { kRead, kWrite, kConst };
  // kA .. kD: the operands a .. d (the leaves of fused operations); kE: the
  // target of a fused operation; kK: an inline constant.
  enum FieldName : uint8_t { kA, kB, kC, kD, kE, kK, kNumFieldNames };
  struct Field {
    FieldKind kind;
    int32_t base;
    int32_t stride;
    std::vector<double> column;  // kConst
    // The slot of every code instead, once they stop going by a stride.
    std::vector<int32_t> slots;
    // kConst: whether every code has the same value (bit for bit).
    bool uniform;
  };

  struct Batch {
    std::vector<const CompiledCalcObj*> codes;
    // The shape: the first code's operations with the changing fields
    // cleared (a constant leaf of a fused operation kept as -1, a variable
    // one as 0), and per operation the field behind each name, or -1.
    std::vector<MicroOp> shape;
    std::vector<int32_t> field_of;  // shape.size() * kNumFieldNames
    std::vector<Field> fields;
    // The fields with the codes in the order of the slots they write (for
    // separate input and output buffers only); empty when that is the order
    // they came in or the shape writes nothing.
    std::vector<Field> by_target;
    bool columns = false;  // whether the shape runs by columns
    bool in_place = true;  // whether it may by columns on one buffer
  };

  // The shape of one code and the values of its changing fields; false when
  // it does not run by columns.
  struct Shape;
  static bool Describe(const DecodedCode& code, Shape* shape);
  // Whether the code of that shape joins the batch (when the shapes are the
  // same), which it then does; `written` holds the slots the batch's codes
  // write.
  static bool Join(Batch& batch, const Shape& shape, std::unordered_set<int32_t>& written);
  // Appends the code to a batch that runs code by code.
  void AddByCodes(const CompiledCalcObj* code);
  // A batch of columns left with one code runs it by codes instead.
  void CloseSingle();

  // Fills the batch's by_target.
  static void OrderByTarget(Batch& batch);
  void RunColumns(const Batch& batch, const std::vector<Field>& fields, const double* input,
                  double* output, double* stack);

  std::vector<Batch> batches_;
  std::vector<double> scratch_;  // the accumulator and stack columns
  // The slots written by the last batch while it may still grow.
  std::unordered_set<int32_t> written_;
  size_t num_codes_ = 0;
  // Whether every batch's by_target is filled for the codes it holds.
  bool ordered_ = true;
};

}  // namespace tvsim

#endif  // TVSIM_CALC_OBJS_CODE_PROGRAM_H_
