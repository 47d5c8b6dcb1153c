#ifndef TVSIM_CALC_OBJS_CALC_OBJ_FACTORY_H_
#define TVSIM_CALC_OBJS_CALC_OBJ_FACTORY_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <istream>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "calc_objs/calc_type.h"
#include "calc_objs/decoded_code.h"

namespace base {
class Message;
}  // namespace base

namespace tvsim {

class CalcObj;
class CalcOperObj;
class DataValSet;

// The byte code of one expression tree: opcode words, each followed by its
// inline operands, closed by the end word. Values are raw, host byte order,
// aligned to 4 bytes only.
//
// Opcode word: operation (a CalcType) in bits 31-16, the count in bits 15-0
// (1 to 255; 0 when the count is larger and follows as one more word).
//
// Beside the words the object keeps a pre-decoded form of them (see
// decoded_code.h), built once here, which the evaluator runs instead: same
// results, less work per operation.
class CompiledCalcObj {
 public:
  // The end word. Its upper half is no operation number.
  static constexpr uint32_t kEndOfCode = 0xf1234567u;

  // An empty object: no code, length 0, no stack.
  CompiledCalcObj();
  // Takes the compiled words, appends the end word and copies the whole.
  // With `decode` false no decoded form is built, so that the words
  // themselves run (tests compare the two).
  explicit CompiledCalcObj(std::string code, bool decode = true);
  // The same for words written to a stream.
  explicit CompiledCalcObj(std::ostringstream& code, bool decode = true);
  ~CompiledCalcObj();

  CompiledCalcObj(const CompiledCalcObj&) = delete;
  CompiledCalcObj& operator=(const CompiledCalcObj&) = delete;

  // The code bytes and their number, end word included.
  const uint8_t* code() const {
    return length_ == 0 ? nullptr : reinterpret_cast<const uint8_t*>(code_.data());
  }
  size_t length() const { return length_; }

  // Reads a T at byte |offset|, without bounds check.
  template <typename T>
  T GetAs(size_t offset) const {
    T value;
    std::memcpy(&value, code_.data() + offset, sizeof(T));
    return value;
  }
  uint32_t GetOper(size_t offset) const { return GetAs<uint32_t>(offset); }
  uint32_t GetIntConst(size_t offset) const { return GetAs<uint32_t>(offset); }
  int32_t GetLSimID(size_t offset) const { return GetAs<int32_t>(offset); }
  double GetDoubleConst(size_t offset) const { return GetAs<double>(offset); }

  // "<length>:" then " xx" per byte in lower-case hex.
  std::ostream& Print(std::ostream& out) const;

  // The decoded form of the words, or null when they have none (code the
  // compiler does not write).
  const DecodedCode* decoded() const { return decoded_.get(); }
  // The one fused operation of a decoded form that is single, kept here so
  // that running it touches nothing else; null otherwise.
  const SingleOp* single() const { return single_ptr_; }

  // The shared evaluation stack (not owned; informational: the evaluator
  // receives its stack as an argument).
  void set_stack(double* stack) { stack_ = stack; }
  double* stack() const { return stack_; }

 private:
  // The words as the compiler wrote them, kept without a copy.
  std::string code_;
  size_t length_;
  double* stack_;
  std::unique_ptr<const DecodedCode> decoded_;
  SingleOp single_;
  const SingleOp* single_ptr_;  // &single_, or null
};

// Compiler from expression trees to byte code; no state. Also the entry
// points of the binary tree form.
class CalcObjFactory {
 public:
  // Compiles |tree|. Returns new code (the caller owns it) and sets
  // |max_stack_depth| to the largest number of values the code holds on the
  // stack at once; null on failure (error in |message|), depth untouched.
  // Variables are looked up by global id in |values|: compile after the
  // local ids are final. Code that runs once only (an initial value) skips
  // the decoded form with |decode| false: the words give the same bits.
  static CompiledCalcObj* Compile(const CalcObj* tree, DataValSet& values, size_t& max_stack_depth,
                                  base::Message* message, bool decode = true);

  // Appends the code of one node and sets |depth| to its stack depth.
  static bool CalcObjToByteStream(const CalcObj& obj, std::string& out, DataValSet& values,
                                  int& depth, base::Message* message);
  // Appends one IF_THEN_BINARY piece; with |jump| it writes IF_THEN_JUMP and
  // adds |extra| to the count.
  static bool IfThenToByteStream(const CalcObj* obj, bool jump, unsigned extra, std::string& out,
                                 DataValSet& values, int& depth, base::Message* message);
  // Appends a sum that subtracts some of its terms as two-operand
  // additions and subtractions, left to right.
  static bool SumToByteStream(const CalcOperObj& sum, std::string& out, DataValSet& values,
                              int& depth, base::Message* message);
  // Writes one opcode word, or two when |count| exceeds 255.
  static void WriteOpcode(CalcType type, unsigned count, std::string& out);
  static void WriteOpcode(CalcType type, unsigned count, std::ostream& out);
  // The local id an assignment target (variable, or DIFF_NARY of one) writes.
  static bool GetAssignLID(const CalcObj& target, DataValSet& values, int* lid,
                           base::Message* message);

  // Appends the operations of the tree in run order, without inline data.
  // Failures are written to standard error; what was appended stays.
  static bool GetOpecodes(const CalcObj& obj, std::vector<CalcType>& ops);
  static bool GetIfThenOpecode(const CalcOperObj* obj, bool jump, std::vector<CalcType>& ops);

  // The binary tree form: SerializeCalcObj calls the tree's Serialize.
  static bool SerializeCalcObj(const CalcObj* obj, DataValSet& values, std::ostream& out);
  // Reads one tree (constants are created in |values|). Returns a new tree
  // the caller owns, or null for a record that is unknown, damaged or
  // truncated; nothing read is kept then.
  static CalcObj* DeserializeCalcObj(std::istream& in, DataValSet& values);

  // Deepest tree the reader accepts from outside.
  static constexpr int kMaxTreeDepth = 10000;
};

}  // namespace tvsim

#endif  // TVSIM_CALC_OBJS_CALC_OBJ_FACTORY_H_
