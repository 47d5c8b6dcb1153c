#include "calc_objs/decoded_code.h"

#include <algorithm>
#include <cstring>

#include "calc_objs/calc_obj_factory.h"
#include "calc_objs/calc_type.h"

namespace tvsim {

namespace {

template <typename T>
T Load(const uint8_t* p) {
  T value;
  std::memcpy(&value, p, sizeof(T));
  return value;
}

// One operation of the words, as the run loop reads it.
struct Word {
  size_t offset;  // of the opcode word
  uint32_t op;    // the CalcType number; kEnd for the end word
  uint32_t count;
  int32_t lid;     // VARIABLE, ASSIGN_BINARY 1, DELAY_BINARY
  double k;        // CONSTANT, DELAY_BINARY 2
  size_t target;   // jumps: the byte offset jumped to
  int pops;        // values taken from the stack (on the path that falls through)
  int pushes;      // values put back
  int jump_depth;  // jumps: the stack depth at the target, relative to before
};

constexpr uint32_t kEnd = 0xffffffffu;

bool IsUnary(uint32_t op) {
  return op == MINUS_UNARY || (op >= EXP_UNARY && op <= ABS_UNARY) ||
         (op >= SIN_UNARY && op <= TANH_UNARY) || op == NOT_UNARY;
}

bool IsNary(uint32_t op) {
  switch (op) {
    case PLUS_NARY:
    case TIMES_NARY:
    case MAX_NARY:
    case MIN_NARY:
    case MEAN_NARY:
    case AND_NARY:
    case OR_NARY:
    case XOR_NARY:
    case EQ_NARY:
    case GT_NARY:
    case GEQ_NARY:
    case LT_NARY:
    case LEQ_NARY:
      return true;
    default:
      return false;
  }
}

// The fixed operand count of an operation that takes one, else 0.
int FixedArity(uint32_t op) {
  if (IsUnary(op)) return 1;
  switch (op) {
    case MINUS_BINARY:
    case DIVIDE_BINARY:
    case REMAINDER_BINARY:
    case POWER_BINARY:
    case GAMMA_VARIATE:
    case GAUSS_VARIATE:
      return 2;
    case EXPONENTIAL_VARIATE:
    case POISSON_VARIATE:
      return 1;
    case UNIFORM_VARIATE:
      return 4;
    default:
      return 0;
  }
}

// Reads the words into `words`; false for anything the compiler does not
// write.
bool ReadWords(const uint8_t* code, size_t length, std::vector<Word>* words) {
  size_t p = 0;
  for (;;) {
    if (length < 4 || p > length - 4) return false;
    const uint32_t word = Load<uint32_t>(code + p);
    Word w{};
    w.offset = p;
    if (word == CompiledCalcObj::kEndOfCode) {
      w.op = kEnd;
      w.pops = 1;
      words->push_back(w);
      return true;
    }
    p += 4;
    w.op = word >> 16;
    w.count = word & 0xffu;
    if (w.count == 0) {
      if (p > length - 4) return false;
      w.count = Load<uint32_t>(code + p);
      p += 4;
      if (w.count == 0) return false;
    }
    // Operands must leave room for at least the end word after them.
    auto need = [&](size_t bytes) { return p + bytes + 4 <= length; };
    switch (w.op) {
      case CONSTANT:
        if (w.count != 1 || !need(8)) return false;
        w.k = Load<double>(code + p);
        p += 8;
        w.pushes = 1;
        break;
      case VARIABLE:
        if (w.count != 1 || !need(4)) return false;
        w.lid = Load<int32_t>(code + p);
        p += 4;
        if (w.lid < 0) return false;
        w.pushes = 1;
        break;
      case ASSIGN_BINARY:
        if (w.count == 1) {
          if (!need(4)) return false;
          w.lid = Load<int32_t>(code + p);
          p += 4;
          if (w.lid < 0) return false;
          w.pops = 1;
        } else if (w.count == 2) {
          w.pops = 2;
        } else {
          return false;
        }
        w.pushes = 1;
        break;
      case DELAY_BINARY:
        if (w.count != 1 && w.count != 2) return false;
        if (!need(w.count == 1 ? 4 : 12)) return false;
        w.lid = Load<int32_t>(code + p);
        p += 4;
        if (w.lid < 0) return false;
        if (w.count == 2) {
          w.k = Load<double>(code + p);
          p += 8;
        }
        w.pops = w.count == 1 ? 1 : 0;
        w.pushes = 1;
        break;
      case COND_NARY:
      case IF_THEN_BINARY:
      case IF_THEN_JUMP:
        if (!need(w.count)) return false;
        w.target = p + w.count;
        w.pops = 1;
        // COND_NARY keeps the tested value when it jumps, IF_THEN_BINARY
        // replaces it by not-a-number; IF_THEN_JUMP pops it either way.
        w.jump_depth = w.op == IF_THEN_JUMP ? -1 : 0;
        break;
      default: {
        const int fixed = FixedArity(w.op);
        if (fixed > 0) {
          if (w.count != static_cast<uint32_t>(fixed)) return false;
        } else if (!IsNary(w.op)) {
          return false;  // matrices, unimplemented and unknown operations
        }
        if (w.count > (1u << 20)) return false;
        w.pops = static_cast<int>(w.count);
        w.pushes = 1;
        break;
      }
    }
    words->push_back(w);
  }
}

}  // namespace

// Turns the words into operations, following where every stack value is:
// pending (a constant or variable not read yet), in a stack slot, or in the
// accumulator. At most one value is in the accumulator, and none held in a
// slot lies above it. At jumps and jump targets every value below the top is
// in its slot and the top is in the accumulator.
//
// A long sum keeps one value per term on the stack, so nothing here walks
// the whole stack per operation: the emitter knows which entry is in the
// accumulator, how far up from the bottom every entry is in its slot, and
// below which entry no variable is pending. Every change of an entry goes
// through Push, Truncate and SetKind, which keep the three up to date.
class MicroEmitter {
 public:
  enum Kind { kPendK, kPendV, kMem, kAcc };
  struct Entry {
    Kind kind;
    int32_t lid;  // kPendV
    double k;     // kPendK
  };

  // Working storage of one decoding. Every expression of a model is decoded
  // once at set-up, most of them a handful of words long: the buffers are
  // kept per thread from one expression to the next instead of being
  // allocated for each, and the result is copied out at its exact size.
  struct Scratch {
    std::vector<Word> words;
    std::vector<bool> is_target;
    std::vector<size_t> target_index;
    std::vector<int> jump_in;
    std::vector<size_t> label;
    std::vector<std::pair<size_t, size_t>> fixups;  // (operation, word index)
    std::vector<Entry> stack;
    std::vector<MicroOp> ops;
    std::vector<double> pool;

    void Clear() {
      words.clear();
      fixups.clear();
      stack.clear();
      ops.clear();
      pool.clear();
    }
    // Gives back the memory of an unusually long expression.
    void Trim() {
      constexpr size_t kKeepWords = 4096;
      if (words.capacity() > kKeepWords) *this = Scratch();
    }
  };

  MicroEmitter(DecodedCode* out, Scratch* scratch) : out_(out), s_(*scratch) {}

  bool Run() {
    const std::vector<Word>& words = s_.words;
    std::vector<bool>& is_target = s_.is_target;
    std::vector<size_t>& target_index = s_.target_index;
    is_target.assign(words.size(), false);
    target_index.assign(words.size(), 0);
    // The words lie in the order of their offsets: a jump's target is found
    // by bisection.
    const auto word_at = [&words](size_t offset) {
      const auto it =
          std::lower_bound(words.begin(), words.end(), offset,
                           [](const Word& word, size_t value) { return word.offset < value; });
      return it != words.end() && it->offset == offset ? static_cast<size_t>(it - words.begin())
                                                       : words.size();
    };
    ops().reserve(words.size());
    stack_.reserve(words.size());
    // Stack depths: every jump goes forward and every operation falls
    // through, so one pass checks that both ends of a jump agree.
    std::vector<int>& jump_in = s_.jump_in;
    jump_in.assign(words.size(), -1);
    int depth = 0;
    size_t max_depth = 0;
    for (size_t i = 0; i < words.size(); ++i) {
      const Word& w = words[i];
      if (jump_in[i] >= 0 && jump_in[i] != depth) return false;
      if (depth < w.pops) return false;
      if (w.op == kEnd) {
        if (depth != 1) return false;
        break;
      }
      if (w.op == COND_NARY || w.op == IF_THEN_BINARY || w.op == IF_THEN_JUMP) {
        const size_t t = word_at(w.target);
        if (t == words.size() || t <= i) return false;
        const int at_target = depth + w.jump_depth;
        if (jump_in[t] >= 0 && jump_in[t] != at_target) return false;
        jump_in[t] = at_target;
        is_target[t] = true;
        target_index[i] = t;
      }
      depth += w.pushes - w.pops;
      max_depth = std::max(max_depth, static_cast<size_t>(depth));
    }
    out_->max_depth_ = max_depth;

    std::vector<size_t>& label = s_.label;
    label.assign(words.size(), 0);
    std::vector<std::pair<size_t, size_t>>& fixups = s_.fixups;
    for (size_t i = 0; i < words.size(); ++i) {
      const Word& w = words[i];
      if (is_target[i]) {
        Canonicalise();
        label[i] = ops().size();
        last_label_ = ops().size();
        acc_quiet_ = false;  // other paths arrive here too
      }
      switch (w.op) {
        case kEnd:
          EmitEnd(is_target[i]);
          out_->end_offset_ = w.offset;
          break;
        case CONSTANT:
          Push(Entry{kPendK, 0, w.k});
          break;
        case VARIABLE:
          Push(Entry{kPendV, w.lid, 0});
          break;
        case COND_NARY:
        case IF_THEN_BINARY:
        case IF_THEN_JUMP: {
          Canonicalise();
          const MicroCode code = w.op == COND_NARY        ? kCond
                                 : w.op == IF_THEN_BINARY ? kIfThen
                                                          : kIfJump;
          Truncate(stack_.size() - 1);
          const int below = static_cast<int>(stack_.size()) - 1;
          fixups.emplace_back(ops().size(), target_index[i]);
          Emit(code, 0, below);
          if (below >= 0) SetKind(stack_.size() - 1, kAcc);  // reloaded when the value is popped
          break;
        }
        case ASSIGN_BINARY:
          if (w.count == 1) {
            EmitAssign(w.lid);
          } else {
            MaterialiseVariables(stack_.size());
            EmitGeneric(ASSIGN_BINARY, 2);
          }
          break;
        case DELAY_BINARY:
          if (w.count == 1) {
            ToAcc(stack_.size() - 1);
            Emit(kDelayA, w.lid);
          } else {
            SpillAcc();
            Emit(kDelayK, w.lid).k = w.k;
            Push(Entry{kAcc, 0, 0});
          }
          break;
        default:
          EmitOperation(w);
          break;
      }
      if (w.op == kEnd) break;
    }
    for (const auto& fixup : fixups)
      ops()[fixup.first].a = static_cast<int32_t>(label[fixup.second]);
    return true;
  }

 private:
  std::vector<MicroOp>& ops() { return s_.ops; }

  MicroOp& Emit(MicroCode code, int32_t a = 0, int32_t b = 0, int32_t c = 0) {
    MicroOp op;
    std::memset(&op, 0, sizeof(op));
    op.code = code;
    op.a = a;
    op.b = b;
    op.c = c;
    ops().push_back(op);
    TrackAcc(code);
    return ops().back();
  }

  // Whether the accumulator now holds what the processor's own arithmetic
  // computed: never a signalling not-a-number, so that a product or quotient
  // of it by 1 is every bit of it. Stores and assignments leave the
  // accumulator as it was, and a change of sign or the absolute value keeps
  // a quiet value quiet; anything else that sets it (loads, delays, n-ary
  // operations, the values jumps hand on) may set any bits.
  void TrackAcc(MicroCode code) {
    switch (code) {
      case kStoreA:
      case kStoreK:
      case kStoreV:
      case kAssignA:
      case kAssignV:
      case kAssignK:
      case kNeg:
      case kAbs:
        return;
      case kNot:
        acc_quiet_ = true;
        return;
      default:
        break;
    }
    if (code >= kBinFirst && code < kExpr1First) {
      const int binary = (code - kBinFirst) / kNumMicroModes;
      acc_quiet_ = binary != kBinRem && binary != kBinPow && binary != kBinMax && binary != kBinMin;
      return;
    }
    acc_quiet_ = false;
  }

  int32_t Slot(size_t i) const { return static_cast<int32_t>(i); }

  void Push(const Entry& e) {
    stack_.push_back(e);
    if (e.kind == kAcc) acc_ = stack_.size() - 1;
  }

  // Drops the entries from `size` up.
  void Truncate(size_t size) {
    stack_.resize(size);
    if (acc_ != kNone && acc_ >= size) acc_ = kNone;
    held_ = std::min(held_, size);
    no_var_below_ = std::min(no_var_below_, size);
  }

  void SetKind(size_t i, Kind kind) {
    if (stack_[i].kind == kAcc && acc_ == i) acc_ = kNone;
    stack_[i].kind = kind;
    if (kind == kAcc) acc_ = i;
    if (kind != kMem) held_ = std::min(held_, i);
    if (kind == kPendV) no_var_below_ = std::min(no_var_below_, i);
  }

  // Puts entry i into its stack slot.
  void Materialise(size_t i) {
    const Entry& e = stack_[i];
    switch (e.kind) {
      case kPendK:
        Emit(kStoreK, Slot(i)).k = e.k;
        break;
      case kPendV:
        Emit(kStoreV, Slot(i), e.lid);
        break;
      case kAcc:
        Emit(kStoreA, Slot(i));
        break;
      case kMem:
        return;
    }
    SetKind(i, kMem);
  }

  // Frees the accumulator: a value held there goes to its slot.
  void SpillAcc() {
    if (acc_ != kNone) Materialise(acc_);
  }

  // Brings entry i (the top, or the left operand) into the accumulator.
  void ToAcc(size_t i) {
    const Entry& e = stack_[i];
    if (e.kind == kAcc) return;
    SpillAcc();
    switch (e.kind) {
      case kPendK:
        Emit(kLoadK).k = e.k;
        break;
      case kPendV:
        Emit(kLoadV, e.lid);
        break;
      default:
        Emit(kLoadM, Slot(i));
        break;
    }
    SetKind(i, kAcc);
  }

  void Canonicalise() {
    if (stack_.empty()) return;
    const size_t top = stack_.size() - 1;
    for (size_t i = held_; i < top; ++i) Materialise(i);
    held_ = std::max(held_, top);
    ToAcc(top);
  }

  // Reads the variables still pending below entry `end`: the output buffer
  // is about to be written and may be the input buffer.
  void MaterialiseVariables(size_t end) {
    for (size_t i = no_var_below_; i < end; ++i) {
      if (stack_[i].kind == kPendV) Materialise(i);
    }
    no_var_below_ = std::max(no_var_below_, end);
  }

  // An operation on the top `count` values in their slots.
  void EmitGeneric(uint32_t op, uint32_t count) {
    const size_t base = stack_.size() - count;
    if (acc_ != kNone && acc_ < base) Materialise(acc_);
    for (size_t i = base; i < stack_.size(); ++i) Materialise(i);
    Emit(kGeneric, static_cast<int32_t>(op), static_cast<int32_t>(count), Slot(stack_.size()));
    Truncate(base);
    Push(Entry{kAcc, 0, 0});
  }

  static MicroCode UnaryOf(uint32_t op) {
    if (op == MINUS_UNARY) return kNeg;
    if (op == NOT_UNARY) return kNot;
    if (op <= ABS_UNARY) return static_cast<MicroCode>(kExp + (op - EXP_UNARY));
    return static_cast<MicroCode>(kSin + (op - SIN_UNARY));
  }

  static int BinaryOf(uint32_t op) {
    switch (op) {
      case PLUS_NARY:
        return kBinAdd;
      case MINUS_BINARY:
        return kBinSub;
      case TIMES_NARY:
        return kBinMul;
      case DIVIDE_BINARY:
        return kBinDiv;
      case REMAINDER_BINARY:
        return kBinRem;
      case POWER_BINARY:
        return kBinPow;
      case MAX_NARY:
        return kBinMax;
      case MIN_NARY:
        return kBinMin;
      case EQ_NARY:
        return kBinEq;
      case GT_NARY:
        return kBinGt;
      case GEQ_NARY:
        return kBinGeq;
      case LT_NARY:
        return kBinLt;
      case LEQ_NARY:
        return kBinLeq;
      default:
        return -1;
    }
  }

  void EmitOperation(const Word& w) {
    if (IsUnary(w.op)) {
      ToAcc(stack_.size() - 1);
      Emit(UnaryOf(w.op));
      return;
    }
    const int binary = BinaryOf(w.op);
    if (binary < 0 || w.count != 2) {
      EmitGeneric(w.op, w.count);
      return;
    }
    const size_t li = stack_.size() - 2, ri = stack_.size() - 1;
    if (DropsOne(binary)) return;
    auto pending = [](const Entry& e) { return e.kind == kPendK || e.kind == kPendV; };
    if (stack_[li].kind == kPendK && stack_[ri].kind == kPendK) {
      ToAcc(ri);  // two constants: the right one goes through the accumulator
    } else if (stack_[li].kind == kMem && pending(stack_[ri])) {
      ToAcc(li);
    }
    const Entry l = stack_[li], r = stack_[ri];
    int mode;
    if (pending(l) && pending(r)) {
      SpillAcc();
      mode = l.kind == kPendV ? (r.kind == kPendV ? kModeVV : kModeVK) : kModeKV;
    } else if (l.kind == kAcc && pending(r)) {
      mode = r.kind == kPendV ? kModeAV : kModeAK;
    } else if (pending(l) && r.kind == kAcc) {
      mode = l.kind == kPendV ? kModeVA : kModeKA;
    } else if (l.kind == kMem && r.kind == kAcc) {
      mode = kModeMA;
    } else {
      EmitGeneric(w.op, 2);
      return;
    }
    MicroOp& op = Emit(static_cast<MicroCode>(kBinFirst + binary * kNumMicroModes + mode));
    switch (mode) {
      case kModeVV:
        op.a = l.lid;
        op.b = r.lid;
        break;
      case kModeVK:
        op.a = l.lid;
        op.k = r.k;
        break;
      case kModeKV:
        op.k = l.k;
        op.b = r.lid;
        break;
      case kModeAV:
        op.b = r.lid;
        break;
      case kModeAK:
        op.k = r.k;
        break;
      case kModeVA:
        op.a = l.lid;
        break;
      case kModeKA:
        op.k = l.k;
        break;
      case kModeMA:
        op.a = Slot(li);
        break;
    }
    Truncate(li);
    Push(Entry{kAcc, 0, 0});
  }

  // A product by 1 or quotient by 1 of the accumulator's arithmetic result
  // is that result, bit for bit: the constant is dropped and nothing runs.
  bool DropsOne(int binary) {
    if (!acc_quiet_ || (binary != kBinMul && binary != kBinDiv)) return false;
    const size_t li = stack_.size() - 2, ri = stack_.size() - 1;
    auto one = [](const Entry& e) { return e.kind == kPendK && e.k == 1.0; };
    if (stack_[li].kind == kAcc && one(stack_[ri])) {
      Truncate(ri);
      return true;
    }
    if (binary == kBinMul && one(stack_[li]) && stack_[ri].kind == kAcc) {
      Truncate(li);
      Push(Entry{kAcc, 0, 0});
      return true;
    }
    return false;
  }

  void EmitAssign(int32_t lid) {
    const size_t top = stack_.size() - 1;
    MaterialiseVariables(top);
    if (stack_[top].kind == kMem) ToAcc(top);
    const Entry& e = stack_[top];
    switch (e.kind) {
      case kPendV:
        Emit(kAssignV, lid, e.lid);
        break;
      case kPendK:
        Emit(kAssignK, lid).k = e.k;
        break;
      default:
        Emit(kAssignA, lid);
        break;
    }
    Truncate(top);
    Push(Entry{kPendK, 0, 1.0});
    last_assign_ = ops().size() - 1;
  }

  // A leaf of a fused expression: a variable's slot, or ~index into the pool.
  int32_t Leaf(bool variable, int32_t lid, double k) {
    if (variable) return lid;
    s_.pool.push_back(k);
    return ~static_cast<int32_t>(s_.pool.size() - 1);
  }

  static bool Arithmetic(int binary) { return binary >= kBinAdd && binary <= kBinDiv; }

  // Merges "binary of two leaves [, binary of that and a leaf], assignment"
  // into one operation. No jump may land inside the merged run.
  bool FuseExpression(size_t assign) {
    if (assign < 1) return false;
    const MicroOp last = ops()[assign - 1];
    if (last.code < kBinFirst || last.code >= kExpr1First) return false;
    const int last_binary = (last.code - kBinFirst) / kNumMicroModes;
    const int last_mode = (last.code - kBinFirst) % kNumMicroModes;
    if (!Arithmetic(last_binary)) return false;
    const int32_t lid = ops()[assign].a;
    auto leaves = [&](const MicroOp& op, int mode, int32_t* x, int32_t* y) {
      *x = Leaf(mode != kModeKV, op.a, op.k);
      *y = Leaf(mode != kModeVK, op.b, op.k);
    };
    if (last_mode <= kModeKV) {
      if (last_label_ > assign - 1) return false;
      MicroOp fused;
      std::memset(&fused, 0, sizeof(fused));
      fused.code = static_cast<uint16_t>(kExpr1First + last_binary);
      leaves(last, last_mode, &fused.a, &fused.b);
      fused.d = lid;
      ops().resize(assign - 1);
      ops().push_back(fused);
      return true;
    }
    if (last_mode == kModeMA) return FusePairs(assign);
    if (assign < 2 || last_label_ > assign - 2) return false;
    if (last_mode != kModeAV && last_mode != kModeAK && last_mode != kModeVA &&
        last_mode != kModeKA) {
      return false;
    }
    const MicroOp first = ops()[assign - 2];
    if (first.code < kBinFirst || first.code >= kExpr1First) return false;
    const int first_binary = (first.code - kBinFirst) / kNumMicroModes;
    const int first_mode = (first.code - kBinFirst) % kNumMicroModes;
    if (!Arithmetic(first_binary) || first_mode > kModeKV) return false;
    MicroOp fused;
    std::memset(&fused, 0, sizeof(fused));
    const int side = (last_mode == kModeVA || last_mode == kModeKA) ? 0 : 1;
    fused.code = static_cast<uint16_t>(kExpr2First + (last_binary * 4 + first_binary) * 2 + side);
    if (side == 0) {
      fused.a = Leaf(last_mode == kModeVA, last.a, last.k);
      leaves(first, first_mode, &fused.b, &fused.c);
    } else {
      leaves(first, first_mode, &fused.a, &fused.b);
      fused.c = Leaf(last_mode == kModeAV, last.b, last.k);
    }
    fused.d = lid;
    ops().resize(assign - 2);
    ops().push_back(fused);
    return true;
  }

  // Merges "binary of two leaves, kept in a stack slot; binary of two
  // leaves; binary of the kept value and that; assignment" into one
  // operation: (a left b) outer (c right d).
  bool FusePairs(size_t assign) {
    if (assign < 4 || last_label_ > assign - 4) return false;
    const MicroOp& left = ops()[assign - 4];
    const MicroOp& keep = ops()[assign - 3];
    const MicroOp& right = ops()[assign - 2];
    const MicroOp& outer = ops()[assign - 1];
    if (keep.code != kStoreA || keep.a != outer.a) return false;
    auto pair = [](const MicroOp& op, int* binary, int* mode) {
      if (op.code < kBinFirst || op.code >= kExpr1First) return false;
      *binary = (op.code - kBinFirst) / kNumMicroModes;
      *mode = (op.code - kBinFirst) % kNumMicroModes;
      return Arithmetic(*binary) && *mode <= kModeKV;
    };
    int left_binary, left_mode, right_binary, right_mode;
    if (!pair(left, &left_binary, &left_mode) || !pair(right, &right_binary, &right_mode)) {
      return false;
    }
    const int outer_binary = (outer.code - kBinFirst) / kNumMicroModes;
    MicroOp fused;
    std::memset(&fused, 0, sizeof(fused));
    fused.code =
        static_cast<uint16_t>(kExpr3First + (outer_binary * 4 + left_binary) * 4 + right_binary);
    fused.a = Leaf(left_mode != kModeKV, left.a, left.k);
    fused.b = Leaf(left_mode != kModeVK, left.b, left.k);
    fused.c = Leaf(right_mode != kModeKV, right.a, right.k);
    fused.d = Leaf(right_mode != kModeVK, right.b, right.k);
    fused.e = ops()[assign].a;
    ops().resize(assign - 4);
    ops().push_back(fused);
    return true;
  }

  void EmitEnd(bool target) {
    Entry& e = stack_.back();
    if (!target && e.kind == kPendK && e.k == 1.0 && last_assign_ + 1 == ops().size() &&
        stack_.size() == 1) {
      MicroOp& assign = ops()[last_assign_];
      if (assign.code == kAssignA && FuseExpression(last_assign_)) return;
      assign.code = assign.code == kAssignA   ? kAssignEndA
                    : assign.code == kAssignV ? kAssignEndV
                                              : kAssignEndK;
      return;
    }
    switch (e.kind) {
      case kAcc:
        Emit(kEndA);
        break;
      case kPendK:
        Emit(kEndK).k = e.k;
        break;
      case kPendV:
        Emit(kEndV, e.lid);
        break;
      case kMem:
        Emit(kEndM);
        break;
    }
  }

  DecodedCode* out_;
  Scratch& s_;
  std::vector<Entry>& stack_ = s_.stack;
  static constexpr size_t kNone = static_cast<size_t>(-1);
  size_t acc_ = kNone;       // the entry in the accumulator, kNone when none is
  size_t held_ = 0;          // every entry below it is in its slot
  size_t no_var_below_ = 0;  // no entry below it is a pending variable
  size_t last_label_ = 0;
  size_t last_assign_ = static_cast<size_t>(-2);
  bool acc_quiet_ = false;
};

namespace {

// Found once per decoding: each use of a thread-local object in a shared
// library is a call into the dynamic linker, which the compiler would
// rather repeat than keep the address in a register.
__attribute__((noinline)) MicroEmitter::Scratch& ThreadScratch() {
  thread_local MicroEmitter::Scratch scratch;
  return scratch;
}

}  // namespace

std::unique_ptr<DecodedCode> DecodedCode::Decode(const uint8_t* code, size_t length) {
  if (code == nullptr) return nullptr;
  MicroEmitter::Scratch& scratch = ThreadScratch();
  scratch.Clear();
  // Every word takes at least four bytes.
  scratch.words.reserve(length / 4);
  std::unique_ptr<DecodedCode> decoded;
  if (ReadWords(code, length, &scratch.words)) {
    decoded.reset(new DecodedCode);
    MicroEmitter emitter(decoded.get(), &scratch);
    if (emitter.Run()) {
      decoded->ops_.assign(scratch.ops.begin(), scratch.ops.end());
      decoded->pool_.assign(scratch.pool.begin(), scratch.pool.end());
    } else {
      decoded.reset();
    }
  }
  scratch.Trim();
  if (!decoded) return nullptr;
  // Constants of the leaves count back from the pool's end, so that a leaf
  // reads from one of two bases without a branch.
  const int32_t pool_size = static_cast<int32_t>(decoded->pool_.size());
  auto rebase = [pool_size](int32_t* leaf) {
    if (*leaf < 0) *leaf = ~*leaf - pool_size;
  };
  for (MicroOp& op : decoded->ops_) {
    if (op.code >= kExpr1First) {
      rebase(&op.a);
      rebase(&op.b);
      if (op.code >= kExpr2First) rebase(&op.c);
      if (op.code >= kExpr3First) rebase(&op.d);
    }
  }
  if (decoded->ops_.size() == 1) {
    const uint16_t code = decoded->ops_[0].code;
    decoded->single_ = code >= kExpr1First || code == kAssignEndV || code == kAssignEndK ||
                       code == kEndK || code == kEndV;
  }
  return decoded;
}

}  // namespace tvsim
