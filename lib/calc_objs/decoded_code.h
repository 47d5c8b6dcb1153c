#ifndef TVSIM_CALC_OBJS_DECODED_CODE_H_
#define TVSIM_CALC_OBJS_DECODED_CODE_H_

// A pre-decoded form of compiled byte code, built once beside the exact words
// and run by the evaluator in their place. It computes the same operations in
// the same order, so results are bit for bit those of the words; it only
// spends less per operation:
//  - the top of the stack lives in a register (the accumulator);
//  - constants and variables are not pushed: the operation that consumes
//    them reads them in place (a variable's read is never moved past a write
//    to the output buffer, which may be the input buffer);
//  - an assignment at the root stores straight into the output buffer and
//    ends the run, and small arithmetic right-hand sides of such an
//    assignment run as one operation;
//  - a product or quotient by the constant 1 of a value the arithmetic just
//    computed runs not at all: such a value is never a signalling
//    not-a-number, so the product is the value, bit for bit;
//  - jumps are operation indices.
// Code that the decoder does not fully understand (anything the compiler
// does not write) gets no decoded form and runs as words.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace tvsim {

// Binary operations with operands in place. Each comes in the operand modes
// of MicroMode.
enum MicroBinary : int {
  kBinAdd,  // (0 + a) + b, as a sum of two
  kBinSub,
  kBinMul,
  kBinDiv,
  kBinRem,
  kBinPow,
  kBinMax,
  kBinMin,
  kBinEq,
  kBinGt,
  kBinGeq,
  kBinLt,
  kBinLeq,
  kNumMicroBinary
};

// Where the two operands of a binary operation come from: V an input slot, K
// an inline constant, A the accumulator, M a stack slot. The left operand is
// named first.
enum MicroMode : int { kModeVV, kModeVK, kModeKV, kModeAV, kModeAK, kModeVA, kModeKA, kModeMA };
constexpr int kNumMicroModes = 8;

// Operations of the decoded form. The fields each reads are given as
// a, b, c (32-bit) and k (a double, or the 32-bit d in the fused forms).
enum MicroCode : uint16_t {
  kLoadK,   // acc = k
  kLoadV,   // acc = in[a]
  kLoadM,   // acc = stack[a]
  kStoreA,  // stack[a] = acc
  kStoreK,  // stack[a] = k
  kStoreV,  // stack[a] = in[b]
  // Unary operations on the accumulator, in CalcType order.
  kNeg,
  kExp,
  kLn,
  kSqrt,
  kFloor,
  kCeil,
  kAbs,
  kSin,
  kCos,
  kTan,
  kAsin,
  kAcos,
  kAtan,
  kSinh,
  kCosh,
  kTanh,
  kNot,
  // Jumps to operation a; b is the stack slot of the value below the tested
  // one, which becomes the accumulator when the tested value is popped (-1
  // when none is left).
  kCond,    // not-a-number: pop; else jump keeping it
  kIfThen,  // true: pop; else acc = not-a-number and jump
  kIfJump,  // pop; jump when it was 0
  // out[a] = acc / in[b] / k; the result 1 stays pending.
  kAssignA,
  kAssignV,
  kAssignK,
  // The same, then stack[0] = 1 and the run ends.
  kAssignEndA,
  kAssignEndV,
  kAssignEndK,
  kDelayA,   // acc = the value of slot a delayed by acc
  kDelayK,   // acc = the value of slot a delayed by k
  kGeneric,  // operation a (a CalcType) of count b on stack[c - b .. c - 1]; acc = result
  // Run ends with the result in stack[0], taken from acc, k, in[a] or
  // already there.
  kEndA,
  kEndK,
  kEndV,
  kEndM,
  // kBinFirst + binary * kNumMicroModes + mode: acc = a op b.
  kBinFirst,
  // out[d] = leaf a op leaf b, then the run ends as kAssignEndA. Leaves: a
  // value x >= 0 reads in[x], x < 0 reads pool_end[x] (a constant). For the
  // four arithmetic operations only.
  kExpr1First = kBinFirst + kNumMicroBinary * kNumMicroModes,
  // kExpr2First + (outer * 4 + inner) * 2 + side, over the four arithmetic
  // operations: side 0 is out[d] = a outer (b inner c), side 1 is
  // out[d] = (a inner b) outer c; then the run ends as kAssignEndA.
  kExpr2First = kExpr1First + 4,
  // kExpr3First + (outer * 4 + left) * 4 + right, over the four arithmetic
  // operations: out[e] = (a left b) outer (c right d), the left pair
  // computed first; then the run ends as kAssignEndA.
  kExpr3First = kExpr2First + 32,
  kNumMicroCodes = kExpr3First + 64
};

struct MicroOp {
  uint16_t code;
  int32_t a;
  int32_t b;
  int32_t c;
  union {
    double k;
    struct {
      int32_t d;
      int32_t e;
    };
  };
};

// A decoded form that is one operation, with what running it needs.
struct SingleOp {
  MicroOp op;
  const double* pool_end;
  size_t end_offset;
};

class DecodedCode {
 public:
  // Decodes the words of one compiled expression (end word included). Null
  // when the code holds anything the compiler does not write: an unknown or
  // unimplemented operation, a count that does not fit its operation, a
  // negative local id, an operand or jump beyond the code, a jump into the
  // middle of an operation, a stack that runs dry, that differs between the
  // ends of a jump, or that does not end with exactly one value.
  static std::unique_ptr<DecodedCode> Decode(const uint8_t* code, size_t length);

  const MicroOp* ops() const { return ops_.data(); }
  size_t size() const { return ops_.size(); }
  // One past the last constant of the fused operations' leaves.
  const double* pool_end() const { return pool_.data() + pool_.size(); }
  // Whether the code is one operation that needs neither the accumulator
  // nor the stack: it can run without the machine around it.
  bool single() const { return single_; }
  // The single operation (single() must be true).
  SingleOp GetSingle() const { return SingleOp{ops_[0], pool_end(), end_offset_}; }
  // Byte offset of the end word: where the words' run stops.
  size_t end_offset() const { return end_offset_; }
  // Largest number of values the code holds on the stack at once.
  size_t max_depth() const { return max_depth_; }

 private:
  DecodedCode() {}

  std::vector<MicroOp> ops_;
  std::vector<double> pool_;
  size_t end_offset_ = 0;
  size_t max_depth_ = 0;
  bool single_ = false;

  friend class MicroEmitter;
};

}  // namespace tvsim

#endif  // TVSIM_CALC_OBJS_DECODED_CODE_H_
