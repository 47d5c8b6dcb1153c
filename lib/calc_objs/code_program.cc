#include "calc_objs/code_program.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "calc_objs/calc_obj_evaluator.h"
#include "calc_objs/calc_obj_factory.h"
#include "calc_objs/two_operand.h"
#include "data_vals/local_data_val.h"

namespace tvsim {

namespace {

using namespace two_operand;

// Codes per pass of a batch's columns: the columns of one pass stay in the
// first-level cache.
constexpr size_t kChunk = 256;

// The loops of the columns. Strides of 1 get a loop of their own, which the
// compiler vectorises behind a check that the arrays do not overlap; either
// loop keeps the order of the codes.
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
  } else if (sa == 1 && sb == 0 && sd == 1) {
    const double y = *b;
    for (uint32_t i = 0; i < n; ++i) d[i] = f(a[i], y);
  } else {
    for (uint32_t i = 0; i < n; ++i) d[i * sd] = f(a[i * sa], b[i * sb]);
  }
}

// For a divisor that is a power of two with a normal reciprocal, that
// reciprocal: x / c and x * (1 / c) then have the same exact value, so they
// round alike, and a not-a-number x comes out as itself either way. Zero
// otherwise.
double ExactReciprocal(double c) {
  if (!std::isfinite(c) || c == 0) return 0;
  int exponent = 0;
  if (std::fabs(std::frexp(c, &exponent)) != 0.5) return 0;
  const double reciprocal = 1 / c;
  return std::fpclassify(reciprocal) == FP_NORMAL ? reciprocal : 0;
}

template <typename F>
inline void Loop3(uint32_t n, const double* a, ptrdiff_t sa, const double* b, ptrdiff_t sb,
                  const double* c, ptrdiff_t sc, double* d, ptrdiff_t sd, F f) {
  if (sa == 1 && sb == 1 && sc == 1 && sd == 1) {
    for (uint32_t i = 0; i < n; ++i) d[i] = f(a[i], b[i], c[i]);
  } else if (sa == 0 && sb == 1 && sc == 1 && sd == 1) {
    // One constant operand (a rate, say) is held in a register instead of
    // being read from a column per code.
    const double x = *a;
    for (uint32_t i = 0; i < n; ++i) d[i] = f(x, b[i], c[i]);
  } else if (sa == 1 && sb == 0 && sc == 1 && sd == 1) {
    const double y = *b;
    for (uint32_t i = 0; i < n; ++i) d[i] = f(a[i], y, c[i]);
  } else if (sa == 1 && sb == 1 && sc == 0 && sd == 1) {
    const double z = *c;
    for (uint32_t i = 0; i < n; ++i) d[i] = f(a[i], b[i], z);
  } else {
    for (uint32_t i = 0; i < n; ++i) d[i * sd] = f(a[i * sa], b[i * sb], c[i * sc]);
  }
}

template <typename F>
inline void Loop4(uint32_t n, const double* a, ptrdiff_t sa, const double* b, ptrdiff_t sb,
                  const double* c, ptrdiff_t sc, const double* d, ptrdiff_t sd, double* e,
                  ptrdiff_t se, F f) {
  if (sa == 1 && sb == 1 && sc == 1 && sd == 1 && se == 1) {
    for (uint32_t i = 0; i < n; ++i) e[i] = f(a[i], b[i], c[i], d[i]);
  } else {
    for (uint32_t i = 0; i < n; ++i) e[i * se] = f(a[i * sa], b[i * sb], c[i * sc], d[i * sd]);
  }
}

// Two operations are of one shape when they agree in everything but the
// cleared fields.
bool SameOp(const MicroOp& x, const MicroOp& y) {
  return x.code == y.code && x.a == y.a && x.b == y.b && x.c == y.c &&
         std::memcmp(&x.k, &y.k, sizeof(x.k)) == 0;
}

MicroOp Cleared(uint16_t code) {
  MicroOp op;
  std::memset(&op, 0, sizeof(op));
  op.code = code;
  return op;
}

// A column: the i-th code's operand is p[i * s], or p[idx[i]] with an index.
struct Col {
  const double* p;
  ptrdiff_t s;
  const int32_t* idx = nullptr;
};

// Loop2 over columns that may be indexed: an indexed operand is read where
// it lies rather than gathered first.
template <typename F>
inline void Apply2(uint32_t n, Col a, Col b, double* d, ptrdiff_t sd, F f) {
  if (a.idx == nullptr && b.idx == nullptr) {
    Loop2(n, a.p, a.s, b.p, b.s, d, sd, f);
    return;
  }
  for (uint32_t i = 0; i < n; ++i) {
    const double x = a.idx != nullptr ? a.p[a.idx[i]] : a.p[i * a.s];
    const double y = b.idx != nullptr ? b.p[b.idx[i]] : b.p[i * b.s];
    d[i * sd] = f(x, y);
  }
}

double ApplyUnary(uint16_t code, double x) {
  switch (code) {
    case kNeg:
      return -x;
    case kExp:
      return std::exp(x);
    case kLn:
      return std::log(x);
    case kSqrt:
      return std::sqrt(x);
    case kFloor:
      return std::floor(x);
    case kCeil:
      return std::ceil(x);
    case kAbs:
      return std::fabs(x);
    case kSin:
      return std::sin(x);
    case kCos:
      return std::cos(x);
    case kTan:
      return std::tan(x);
    case kAsin:
      return std::asin(x);
    case kAcos:
      return std::acos(x);
    case kAtan:
      return std::atan(x);
    case kSinh:
      return std::sinh(x);
    case kCosh:
      return std::cosh(x);
    case kTanh:
      return std::tanh(x);
    default:  // kNot
      return x == 0 ? 1.0 : 0.0;
  }
}

void UnaryColumn(uint16_t code, uint32_t n, Col a, double* d) {
#define TVSIM_UNARY(CODE, EXPR)                              \
  case CODE:                                                 \
    Loop1(n, a.p, a.s, d, 1, [](double x) { return EXPR; }); \
    return;
  switch (code) {
    TVSIM_UNARY(kNeg, -x)
    TVSIM_UNARY(kFloor, std::floor(x))
    TVSIM_UNARY(kCeil, std::ceil(x))
    TVSIM_UNARY(kAbs, std::fabs(x))
    TVSIM_UNARY(kSqrt, std::sqrt(x))
    TVSIM_UNARY(kNot, x == 0 ? 1.0 : 0.0)
    default:
      for (uint32_t i = 0; i < n; ++i) d[i] = ApplyUnary(code, a.p[i * a.s]);
      return;
  }
#undef TVSIM_UNARY
}

void BinaryColumn(int binary, uint32_t n, Col a, Col b, double* d, ptrdiff_t sd) {
#define TVSIM_BINARY(NAME, FN)                                           \
  case kBin##NAME:                                                       \
    Apply2(n, a, b, d, sd, [](double x, double y) { return FN(x, y); }); \
    return;
  switch (binary) {
    TVSIM_BINARY(Add, Add2)
    TVSIM_BINARY(Sub, Sub2)
    TVSIM_BINARY(Mul, Mul2)
    TVSIM_BINARY(Div, Div2)
    TVSIM_BINARY(Rem, Rem2)
    TVSIM_BINARY(Pow, Pow2)
    TVSIM_BINARY(Max, Max2)
    TVSIM_BINARY(Min, Min2)
    TVSIM_BINARY(Eq, Eq2)
    TVSIM_BINARY(Gt, Gt2)
    TVSIM_BINARY(Geq, Geq2)
    TVSIM_BINARY(Lt, Lt2)
    default:
      Apply2(n, a, b, d, sd, [](double x, double y) { return Leq2(x, y); });
      return;
  }
#undef TVSIM_BINARY
}

// out = a outer (b inner c) (side 0) or (a inner b) outer c (side 1).
void FusedColumn(int index, uint32_t n, Col a, Col b, Col c, double* d, ptrdiff_t sd) {
#define TVSIM_E2_CASES(OUTER, OF, INNER, IF)                             \
  case (kBin##OUTER * 4 + kBin##INNER) * 2:                              \
    Loop3(n, a.p, a.s, b.p, b.s, c.p, c.s, d, sd,                        \
          [](double x, double y, double z) { return OF(x, IF(y, z)); }); \
    return;                                                              \
  case (kBin##OUTER * 4 + kBin##INNER) * 2 + 1:                          \
    Loop3(n, a.p, a.s, b.p, b.s, c.p, c.s, d, sd,                        \
          [](double x, double y, double z) { return OF(IF(x, y), z); }); \
    return;
#define TVSIM_E2_OUTER(OUTER, OF)      \
  TVSIM_E2_CASES(OUTER, OF, Add, Add2) \
  TVSIM_E2_CASES(OUTER, OF, Sub, Sub2) \
  TVSIM_E2_CASES(OUTER, OF, Mul, Mul2) TVSIM_E2_CASES(OUTER, OF, Div, Div2)
  switch (index) {
    TVSIM_E2_OUTER(Add, Add2)
    TVSIM_E2_OUTER(Sub, Sub2)
    TVSIM_E2_OUTER(Mul, Mul2)
    TVSIM_E2_OUTER(Div, Div2)
    default:
      __builtin_unreachable();
  }
#undef TVSIM_E2_CASES
#undef TVSIM_E2_OUTER
}

// out = (a left b) outer (c right d), the left pair first.
void PairsColumn(int index, uint32_t n, Col a, Col b, Col c, Col d, double* e, ptrdiff_t se) {
#define TVSIM_E3_CASE(OUTER, OF, LEFT, LF, RIGHT, RF)       \
  case (kBin##OUTER * 4 + kBin##LEFT) * 4 + kBin##RIGHT:    \
    Loop4(n, a.p, a.s, b.p, b.s, c.p, c.s, d.p, d.s, e, se, \
          [](double w, double x, double y, double z) {      \
            const double left = LF(w, x);                   \
            return OF(left, RF(y, z));                      \
          });                                               \
    return;
  switch (index) {
    TVSIM_FOR_EACH_PAIRS(TVSIM_E3_CASE)
    default:
      __builtin_unreachable();
  }
#undef TVSIM_E3_CASE
}

}  // namespace

struct CodeProgram::Shape {
  struct Value {
    FieldKind kind;
    FieldName name;
    int32_t slot;
    double k;
  };
  std::vector<MicroOp> ops;
  std::vector<int32_t> field_of;
  std::vector<Value> values;
};

bool CodeProgram::Describe(const DecodedCode& code, Shape* shape) {
  const MicroOp* ops = code.ops();
  const double* pool_end = code.pool_end();
  shape->field_of.assign(code.size() * kNumFieldNames, -1);
  for (size_t t = 0; t < code.size(); ++t) {
    const MicroOp& op = ops[t];
    MicroOp n = Cleared(op.code);
    auto add = [&](FieldName name, FieldKind kind, int32_t slot, double k) {
      shape->field_of[t * kNumFieldNames + name] = static_cast<int32_t>(shape->values.size());
      shape->values.push_back(Shape::Value{kind, name, slot, k});
    };
    // A leaf x >= 0 reads in[x], x < 0 the constant pool_end[x].
    auto leaf = [&](FieldName name, int32_t x, int32_t* kept) {
      *kept = x < 0 ? -1 : 0;
      if (x < 0) {
        add(name, kConst, 0, pool_end[x]);
      } else {
        add(name, kRead, x, 0);
      }
    };
    const uint16_t c = op.code;
    if (c >= kNeg && c <= kNot) {
      // no fields
    } else if (c >= kBinFirst && c < kExpr1First) {
      switch ((c - kBinFirst) % kNumMicroModes) {
        case kModeVV:
          add(kA, kRead, op.a, 0);
          add(kB, kRead, op.b, 0);
          break;
        case kModeVK:
          add(kA, kRead, op.a, 0);
          add(kK, kConst, 0, op.k);
          break;
        case kModeKV:
          add(kK, kConst, 0, op.k);
          add(kB, kRead, op.b, 0);
          break;
        case kModeAV:
          add(kB, kRead, op.b, 0);
          break;
        case kModeVA:
          add(kA, kRead, op.a, 0);
          break;
        case kModeAK:
        case kModeKA:
          add(kK, kConst, 0, op.k);
          break;
        default:  // kModeMA
          n.a = op.a;
          break;
      }
    } else if (c >= kExpr3First) {
      leaf(kA, op.a, &n.a);
      leaf(kB, op.b, &n.b);
      leaf(kC, op.c, &n.c);
      leaf(kD, op.d, &n.d);
      add(kE, kWrite, op.e, 0);
    } else if (c >= kExpr1First) {
      leaf(kA, op.a, &n.a);
      leaf(kB, op.b, &n.b);
      if (c >= kExpr2First) leaf(kC, op.c, &n.c);
      add(kE, kWrite, op.d, 0);
    } else {
      switch (c) {
        case kLoadK:
        case kEndK:
          add(kK, kConst, 0, op.k);
          break;
        case kLoadV:
        case kEndV:
          add(kA, kRead, op.a, 0);
          break;
        case kLoadM:
        case kStoreA:
          n.a = op.a;
          break;
        case kStoreK:
          n.a = op.a;
          add(kK, kConst, 0, op.k);
          break;
        case kStoreV:
          n.a = op.a;
          add(kB, kRead, op.b, 0);
          break;
        case kAssignEndA:
          add(kA, kWrite, op.a, 0);
          break;
        case kAssignEndV:
          add(kA, kWrite, op.a, 0);
          add(kB, kRead, op.b, 0);
          break;
        case kAssignEndK:
          add(kA, kWrite, op.a, 0);
          add(kK, kConst, 0, op.k);
          break;
        case kEndA:
        case kEndM:
          break;
        default:
          // Jumps, variates, delays, n-ary operations and assignments that
          // do not end the code run code by code.
          return false;
      }
    }
    shape->ops.push_back(n);
  }
  return true;
}

bool CodeProgram::Join(Batch& batch, const Shape& shape, std::unordered_set<int32_t>& written) {
  if (!batch.columns || batch.shape.size() != shape.ops.size()) return false;
  for (size_t t = 0; t < shape.ops.size(); ++t) {
    if (!SameOp(batch.shape[t], shape.ops[t])) return false;
  }
  // The same operations have the same fields. A slot that does not go on by
  // the field's stride turns the field into a list of slots.
  const int64_t n = static_cast<int64_t>(batch.codes.size());
  for (size_t j = 0; j < shape.values.size(); ++j) {
    Field& field = batch.fields[j];
    const Shape::Value& value = shape.values[j];
    if (field.kind == kConst) {
      field.uniform = field.uniform && std::memcmp(&value.k, &field.column[0], sizeof(double)) == 0;
      field.column.push_back(value.k);
      continue;
    }
    const int64_t slot = value.slot;
    if (!field.slots.empty()) {
      field.slots.push_back(value.slot);
    } else if (n == 1) {
      const int64_t stride = slot - field.base;
      if (stride == static_cast<int32_t>(stride)) {
        field.stride = static_cast<int32_t>(stride);
      } else {
        field.slots = {field.base, value.slot};
      }
    } else if (field.base + n * field.stride != slot) {
      for (int64_t i = 0; i < n; ++i) {
        field.slots.push_back(static_cast<int32_t>(field.base + i * field.stride));
      }
      field.slots.push_back(value.slot);
    }
    // A read of what an earlier code of the batch wrote must follow the
    // write, which the columns do not do on one buffer.
    if (field.kind == kRead && written.count(value.slot) != 0) batch.in_place = false;
  }
  for (const Shape::Value& value : shape.values) {
    if (value.kind == kWrite) written.insert(value.slot);
  }
  return true;
}

void CodeProgram::AddByCodes(const CompiledCalcObj* code) {
  if (batches_.empty() || batches_.back().columns) batches_.emplace_back();
  batches_.back().codes.push_back(code);
}

void CodeProgram::CloseSingle() {
  if (batches_.empty() || !batches_.back().columns || batches_.back().codes.size() != 1) return;
  const CompiledCalcObj* code = batches_.back().codes.front();
  batches_.pop_back();
  AddByCodes(code);
}

void CodeProgram::Add(const CompiledCalcObj* code) {
  ++num_codes_;
  ordered_ = false;
  const DecodedCode* decoded = code->decoded();
  Shape shape;
  if (decoded == nullptr || !Describe(*decoded, &shape)) {
    CloseSingle();
    AddByCodes(code);
    return;
  }
  if (!batches_.empty() && Join(batches_.back(), shape, written_)) {
    batches_.back().codes.push_back(code);
    return;
  }
  CloseSingle();
  Batch batch;
  batch.codes.push_back(code);
  batch.shape = shape.ops;
  batch.field_of = shape.field_of;
  written_.clear();
  for (const Shape::Value& value : shape.values) {
    Field field{value.kind, value.slot, 1, {}, {}, true};
    if (value.kind == kConst) field.column.push_back(value.k);
    if (value.kind == kWrite) written_.insert(value.slot);
    batch.fields.push_back(std::move(field));
  }
  batch.columns = true;
  // The accumulator twice (it is read and written by turns), four columns
  // of gathered operands, then the stack slots.
  scratch_.resize(std::max(scratch_.size(), (6 + decoded->max_depth()) * kChunk));
  batches_.push_back(std::move(batch));
}

void CodeProgram::OrderByTarget(Batch& batch) {
  batch.by_target.clear();
  const size_t n = batch.codes.size();
  if (!batch.columns || n < 2) return;
  // The slot of the i-th code in a field that is not constant.
  auto slot = [](const Field& field, size_t i) {
    return field.slots.empty()
               ? static_cast<int32_t>(field.base + static_cast<int64_t>(i) * field.stride)
               : field.slots[i];
  };
  const Field* target = nullptr;
  for (const Field& field : batch.fields) {
    if (field.kind == kWrite) target = &field;
  }
  if (target == nullptr) return;
  std::vector<uint32_t> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = static_cast<uint32_t>(i);
  // Codes that write the same slot keep their order: the last one's value
  // stays.
  std::stable_sort(order.begin(), order.end(),
                   [&](uint32_t x, uint32_t y) { return slot(*target, x) < slot(*target, y); });
  bool moved = false;
  for (size_t i = 0; i < n && !moved; ++i) moved = order[i] != i;
  if (!moved) return;
  for (const Field& field : batch.fields) {
    Field sorted{field.kind, 0, 0, {}, {}, field.uniform};
    if (field.kind == kConst) {
      sorted.column.reserve(n);
      for (uint32_t i : order) sorted.column.push_back(field.column[i]);
    } else {
      sorted.base = slot(field, order[0]);
      const int64_t stride = n > 1 ? static_cast<int64_t>(slot(field, order[1])) - sorted.base : 1;
      bool strided = stride == static_cast<int32_t>(stride);
      for (size_t i = 2; i < n && strided; ++i) {
        strided = slot(field, order[i]) == sorted.base + static_cast<int64_t>(i) * stride;
      }
      sorted.stride = strided ? static_cast<int32_t>(stride) : 1;
      if (!strided) {
        sorted.slots.reserve(n);
        for (uint32_t i : order) sorted.slots.push_back(slot(field, i));
      }
    }
    batch.by_target.push_back(std::move(sorted));
  }
}

bool CodeProgram::Run(CalcObjEvaluator* evaluator, double* stack, DataValSet& values,
                      LocalDataVal& in, LocalDataVal& out, base::Message* message) {
  if (!ordered_) {
    for (Batch& batch : batches_) OrderByTarget(batch);
    ordered_ = true;
  }
  const double* const input = in.size() > 0 ? &in[0] : nullptr;
  double* const output = out.size() > 0 ? &out[0] : nullptr;
  const bool one_buffer = &in == &out;
  for (Batch& batch : batches_) {
    if (batch.columns && batch.codes.size() > 1 && (batch.in_place || !one_buffer)) {
      // In the order of the targets the slots mostly go by strides even
      // where the codes came in another order. On one buffer the codes keep
      // theirs: a code moved ahead could write what a code it passed reads.
      const bool by_target = !one_buffer && !batch.by_target.empty();
      RunColumns(batch, by_target ? batch.by_target : batch.fields, input, output, stack);
      continue;
    }
    for (const CompiledCalcObj* code : batch.codes) {
      size_t pos = 0;
      if (!evaluator->Calculate(code, pos, stack, values, in, out, message)) return false;
    }
  }
  return true;
}

void CodeProgram::RunColumns(const Batch& batch, const std::vector<Field>& fields,
                             const double* input, double* output, double* stack) {
  const size_t n = batch.codes.size();
  double* acc = scratch_.data();
  double* next = acc + kChunk;
  double* const gathered = next + kChunk;
  double* const slots = gathered + 4 * kChunk;
  double result = 1;
  // A shape of one operation uses no columns of its own unless it gathers:
  // one pass.
  bool lists = false;
  for (const Field& field : fields) lists = lists || !field.slots.empty();
  const size_t chunk = batch.shape.size() == 1 && !lists ? n : kChunk;
  for (size_t start = 0; start < n; start += chunk) {
    const uint32_t m = static_cast<uint32_t>(std::min(chunk, n - start));
    const ptrdiff_t first = static_cast<ptrdiff_t>(start);
    for (size_t t = 0; t < batch.shape.size(); ++t) {
      const MicroOp& op = batch.shape[t];
      const int32_t* field_of = &batch.field_of[t * kNumFieldNames];
      auto col = [&](FieldName name) {
        const Field& field = fields[field_of[name]];
        if (field.kind == kConst) return Col{field.column.data() + first, 1};
        if (field.slots.empty())
          return Col{input + field.base + first * field.stride, field.stride};
        // Operands a to d each have a column to be gathered into.
        double* column = gathered + (name == kK ? 0 : name) * kChunk;
        const int32_t* index = field.slots.data() + first;
        for (uint32_t i = 0; i < m; ++i) column[i] = input[index[i]];
        return Col{column, 1};
      };
      // Where the operation writes: the output, or a column scattered there
      // by `scatter` afterwards.
      const int32_t* scatter_to = nullptr;
      auto target = [&](FieldName name, ptrdiff_t* stride) {
        const Field& field = fields[field_of[name]];
        *stride = field.stride;
        if (field.slots.empty()) return output + field.base + first * field.stride;
        *stride = 1;
        scatter_to = field.slots.data() + first;
        return next;
      };
      auto scatter = [&]() {
        if (scatter_to == nullptr) return;
        for (uint32_t i = 0; i < m; ++i) output[scatter_to[i]] = next[i];
      };
      auto copy = [&](Col from, double* to, ptrdiff_t stride) {
        Loop1(m, from.p, from.s, to, stride, [](double x) { return x; });
      };
      const Col a_col{acc, 1};
      const uint16_t c = op.code;
      ptrdiff_t sd = 1;
      if (c >= kNeg && c <= kNot) {
        UnaryColumn(c, m, a_col, next);
        std::swap(acc, next);
      } else if (c >= kBinFirst && c < kExpr1First) {
        const int binary = (c - kBinFirst) / kNumMicroModes;
        const int mode = (c - kBinFirst) % kNumMicroModes;
        // Variable operands are read in place, scattered or not.
        auto in_place = [&](FieldName name) {
          const Field& field = fields[field_of[name]];
          if (field.slots.empty()) return col(name);
          return Col{input, 0, field.slots.data() + first};
        };
        Col x{}, y{};
        switch ((c - kBinFirst) % kNumMicroModes) {
          case kModeVV:
            x = in_place(kA), y = in_place(kB);
            break;
          case kModeVK:
            x = in_place(kA), y = col(kK);
            break;
          case kModeKV:
            x = col(kK), y = in_place(kB);
            break;
          case kModeAV:
            x = a_col, y = in_place(kB);
            break;
          case kModeAK:
            x = a_col, y = col(kK);
            break;
          case kModeVA:
            x = in_place(kA), y = a_col;
            break;
          case kModeKA:
            x = col(kK), y = a_col;
            break;
          default:  // kModeMA
            x = Col{slots + op.a * kChunk, 1}, y = a_col;
            break;
        }
        // A division by one constant power of two multiplies by its
        // reciprocal: the same bits at a fraction of the cost.
        double reciprocal = 0;
        if (binary == kBinDiv && (mode == kModeVK || mode == kModeAK)) {
          const Field& divisor = fields[field_of[kK]];
          if (divisor.uniform) reciprocal = ExactReciprocal(divisor.column[0]);
        }
        if (reciprocal != 0) {
          BinaryColumn(kBinMul, m, x, Col{&reciprocal, 0}, next, 1);
        } else {
          BinaryColumn(binary, m, x, y, next, 1);
        }
        std::swap(acc, next);
      } else if (c >= kExpr3First) {
        double* e = target(kE, &sd);
        PairsColumn(c - kExpr3First, m, col(kA), col(kB), col(kC), col(kD), e, sd);
        scatter();
        result = 1;
      } else if (c >= kExpr2First) {
        double* d = target(kE, &sd);
        // A constant that is the same for every code is one value, not a
        // column.
        auto operand = [&](FieldName name) {
          const Field& field = fields[field_of[name]];
          if (field.kind == kConst && field.uniform) return Col{field.column.data(), 0};
          return col(name);
        };
        FusedColumn(c - kExpr2First, m, operand(kA), operand(kB), operand(kC), d, sd);
        scatter();
        result = 1;
      } else if (c >= kExpr1First) {
        double* d = target(kE, &sd);
        BinaryColumn(c - kExpr1First, m, col(kA), col(kB), d, sd);
        scatter();
        result = 1;
      } else {
        switch (c) {
          case kLoadK:
          case kLoadV:
            copy(col(c == kLoadK ? kK : kA), acc, 1);
            break;
          case kLoadM:
            copy(Col{slots + op.a * kChunk, 1}, acc, 1);
            break;
          case kStoreA:
            copy(a_col, slots + op.a * kChunk, 1);
            break;
          case kStoreK:
          case kStoreV:
            copy(col(c == kStoreK ? kK : kB), slots + op.a * kChunk, 1);
            break;
          case kAssignEndA:
          case kAssignEndV:
          case kAssignEndK: {
            const Col from = c == kAssignEndA ? a_col : col(c == kAssignEndV ? kB : kK);
            const Field& to = fields[field_of[kA]];
            if (to.slots.empty()) {
              copy(from, output + to.base + first * to.stride, to.stride);
            } else {
              // Straight to the scattered targets.
              const int32_t* index = to.slots.data() + first;
              for (uint32_t i = 0; i < m; ++i) output[index[i]] = from.p[i * from.s];
            }
            result = 1;
            break;
          }
          case kEndA:
            result = acc[m - 1];
            break;
          case kEndK:
          case kEndV: {
            const Col from = col(c == kEndK ? kK : kA);
            result = from.p[(m - 1) * from.s];
            break;
          }
          default:  // kEndM
            result = slots[m - 1];
            break;
        }
      }
    }
  }
  // The stack ends as the last code leaves it: its result on top.
  stack[0] = result;
}

}  // namespace tvsim
