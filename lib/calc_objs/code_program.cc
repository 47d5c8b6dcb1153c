#include "calc_objs/code_program.h"

#include "calc_objs/calc_obj_evaluator.h"
#include "calc_objs/calc_obj_factory.h"
#include "calc_objs/decoded_code.h"
#include "calc_objs/two_operand.h"
#include "data_vals/local_data_val.h"

namespace tvsim {

namespace {

using namespace two_operand;

// Steps beside the fused operations of the decoded form.
constexpr uint16_t kCopy = kNumMicroCodes;         // out = one operand
constexpr uint16_t kMachine = kNumMicroCodes + 1;  // a whole code through the evaluator

// The loops of the batches. Strides of 1 get a loop of their own, which the
// compiler vectorises behind a check that the buffers do not overlap; a
// loop keeps the order of the codes either way.
template <typename F>
inline void Loop1(uint32_t n, const double* a, ptrdiff_t sa, double* d, ptrdiff_t sd, F f) {
  if (sa == 1 && sd == 1) {
    for (uint32_t i = 0; i < n; ++i) d[i] = f(a[i]);
  } else {
    for (uint32_t i = 0; i < n; ++i) d[i * sd] = f(a[i * sa]);
  }
}

template <typename F>
inline void Loop2(uint32_t n, const double* a, ptrdiff_t sa, const double* b, ptrdiff_t sb,
                  double* d, ptrdiff_t sd, F f) {
  if (sa == 1 && sb == 1 && sd == 1) {
    for (uint32_t i = 0; i < n; ++i) d[i] = f(a[i], b[i]);
  } else {
    for (uint32_t i = 0; i < n; ++i) d[i * sd] = f(a[i * sa], b[i * sb]);
  }
}

template <typename F>
inline void Loop3(uint32_t n, const double* a, ptrdiff_t sa, const double* b, ptrdiff_t sb,
                  const double* c, ptrdiff_t sc, double* d, ptrdiff_t sd, F f) {
  if (sa == 1 && sb == 1 && sc == 1 && sd == 1) {
    for (uint32_t i = 0; i < n; ++i) d[i] = f(a[i], b[i], c[i]);
  } else {
    for (uint32_t i = 0; i < n; ++i) d[i * sd] = f(a[i * sa], b[i * sb], c[i * sc]);
  }
}

}  // namespace

void CodeProgram::Add(const CompiledCalcObj* code) {
  ++num_codes_;
  const SingleOp* single = code->single();
  if (single != nullptr) {
    const MicroOp& op = single->op;
    bool constant[3] = {false, false, false};
    int32_t slot[3] = {0, 0, 0};
    double value[3] = {0, 0, 0};
    // A leaf x >= 0 reads in[x], x < 0 the constant pool_end[x].
    auto leaf = [&](int i, int32_t x) {
      constant[i] = x < 0;
      slot[i] = x;
      if (x < 0) value[i] = single->pool_end[x];
    };
    if (op.code >= kExpr1First) {
      const int num_operands = op.code >= kExpr2First ? 3 : 2;
      leaf(0, op.a);
      leaf(1, op.b);
      if (num_operands == 3) leaf(2, op.c);
      AddFused(op.code, num_operands, constant, slot, value, op.d);
      return;
    }
    if (op.code == kAssignEndV) {
      slot[0] = op.b;
      AddFused(kCopy, 1, constant, slot, value, op.a);
      return;
    }
    if (op.code == kAssignEndK) {
      constant[0] = true;
      value[0] = op.k;
      AddFused(kCopy, 1, constant, slot, value, op.a);
      return;
    }
  }
  Step step{};
  step.code = kMachine;
  step.count = 1;
  step.machine = code;
  steps_.push_back(step);
}

void CodeProgram::AddFused(uint16_t code, int num_operands, const bool constant[3],
                           const int32_t slot[3], const double value[3], int32_t target) {
  int num_constants = 0;
  for (int i = 0; i < num_operands; ++i) num_constants += constant[i] ? 1 : 0;

  Step* last = steps_.empty() ? nullptr : &steps_.back();
  bool fits = last != nullptr && last->code == code;
  for (int i = 0; fits && i < num_operands; ++i) fits = last->operand[i].constant == constant[i];
  if (fits) {
    // The next code of a batch reads and writes one stride further on.
    int64_t stride[3] = {1, 1, 1};
    for (int i = 0; i < num_operands; ++i) {
      if (constant[i]) continue;
      const Operand& o = last->operand[i];
      if (last->count == 1) {
        stride[i] = static_cast<int64_t>(slot[i]) - o.offset;
      } else {
        stride[i] = o.stride;
        fits = fits && static_cast<int64_t>(o.offset) + last->count * stride[i] == slot[i];
      }
    }
    int64_t target_stride = static_cast<int64_t>(target) - last->target;
    if (last->count > 1) {
      target_stride = last->target_stride;
      fits = fits && static_cast<int64_t>(last->target) + last->count * target_stride == target;
    }
    if (fits) {
      for (int i = 0; i < num_operands; ++i) {
        if (constant[i]) {
          pool_.push_back(value[i]);
        } else {
          last->operand[i].stride = static_cast<int32_t>(stride[i]);
        }
      }
      last->target_stride = static_cast<int32_t>(target_stride);
      ++last->count;
      return;
    }
  }

  Step step{};
  step.code = code;
  step.count = 1;
  for (int i = 0; i < num_operands; ++i) {
    Operand& o = step.operand[i];
    o.constant = constant[i];
    if (constant[i]) {
      // The batch's constants follow each other code by code.
      o.offset = static_cast<int32_t>(pool_.size());
      o.stride = num_constants;
      pool_.push_back(value[i]);
    } else {
      o.offset = slot[i];
      o.stride = 1;
    }
  }
  step.target = target;
  step.target_stride = 1;
  steps_.push_back(step);
}

bool CodeProgram::Run(CalcObjEvaluator* evaluator, double* stack, DataValSet& values,
                      LocalDataVal& in, LocalDataVal& out, base::Message* message) const {
  const double* const input = in.size() > 0 ? &in[0] : nullptr;
  double* const output = out.size() > 0 ? &out[0] : nullptr;
  const double* const pool = pool_.data();
  for (const Step& step : steps_) {
    if (step.code == kMachine) {
      size_t pos = 0;
      if (!evaluator->Calculate(step.machine, pos, stack, values, in, out, message)) return false;
      continue;
    }
    const uint32_t n = step.count;
    const Operand* o = step.operand;
    auto base = [&](int i) { return (o[i].constant ? pool : input) + o[i].offset; };
    double* const d = output + step.target;
    const ptrdiff_t sd = step.target_stride;
#define TVSIM_E1_CASE(NAME, FN)                                 \
  case kExpr1First + kBin##NAME:                                \
    Loop2(n, base(0), o[0].stride, base(1), o[1].stride, d, sd, \
          [](double a, double b) { return FN(a, b); });         \
    break;
#define TVSIM_E2_CASES(OUTER, OF, INNER, IF)                                          \
  case kExpr2First + (kBin##OUTER * 4 + kBin##INNER) * 2:                             \
    Loop3(n, base(0), o[0].stride, base(1), o[1].stride, base(2), o[2].stride, d, sd, \
          [](double a, double b, double c) { return OF(a, IF(b, c)); });              \
    break;                                                                            \
  case kExpr2First + (kBin##OUTER * 4 + kBin##INNER) * 2 + 1:                         \
    Loop3(n, base(0), o[0].stride, base(1), o[1].stride, base(2), o[2].stride, d, sd, \
          [](double a, double b, double c) { return OF(IF(a, b), c); });              \
    break;
#define TVSIM_E2_OUTER(OUTER, OF)      \
  TVSIM_E2_CASES(OUTER, OF, Add, Add2) \
  TVSIM_E2_CASES(OUTER, OF, Sub, Sub2) \
  TVSIM_E2_CASES(OUTER, OF, Mul, Mul2) TVSIM_E2_CASES(OUTER, OF, Div, Div2)
    switch (step.code) {
      case kCopy:
        Loop1(n, base(0), o[0].stride, d, sd, [](double a) { return a; });
        break;
        TVSIM_E1_CASE(Add, Add2)
        TVSIM_E1_CASE(Sub, Sub2)
        TVSIM_E1_CASE(Mul, Mul2)
        TVSIM_E1_CASE(Div, Div2)
        TVSIM_E2_OUTER(Add, Add2)
        TVSIM_E2_OUTER(Sub, Sub2)
        TVSIM_E2_OUTER(Mul, Mul2)
        TVSIM_E2_OUTER(Div, Div2)
      default:
        __builtin_unreachable();  // batches hold only the operations above
    }
#undef TVSIM_E1_CASE
#undef TVSIM_E2_CASES
#undef TVSIM_E2_OUTER
    // A run of an assignment leaves its result 1 on the stack.
    stack[0] = 1;
  }
  return true;
}

}  // namespace tvsim
