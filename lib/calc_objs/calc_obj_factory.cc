#include "calc_objs/calc_obj_factory.h"

#include <algorithm>
#include <cstdint>
#include <iomanip>
#include <iostream>
#include <limits>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "base/assert.h"
#include "base/binary_io.h"
#include "base/message.h"
#include "calc_objs/calc_obj.h"
#include "calc_objs/decoded_code.h"
#include "data_vals/data_val.h"
#include "data_vals/data_val_factory.h"
#include "data_vals/data_val_set.h"

namespace tvsim {

namespace {

const char kFile[] = "../../../lib/calc_objs/calc_obj_factory";

// The operand of a negation, or null: a sum takes `a + (-b)` as `a - b`.
const CalcObj* NegatedTerm(const CalcObj* term) {
  if (term->type() != MINUS_UNARY) return nullptr;
  const CalcOperObj* minus = dynamic_cast<const CalcOperObj*>(term);
  if (minus == nullptr || minus->operands().size() != 1) return nullptr;
  return minus->operand(0);
}

// Whether a term after the first of the sum is a negation.
bool SubtractsATerm(const CalcOperObj& sum) {
  const size_t n = sum.operands().size();
  for (size_t i = 1; i < n; ++i) {
    if (NegatedTerm(sum.operand(i)) != nullptr) return true;
  }
  return false;
}

void ReportError(base::Message* message, int line, const std::string& text) {
  if (message) message->Error(line, kFile, text);
}

// dynamic_cast<const T*>, with the common case of an object of exactly T
// (a compare of type names) first: a tree is cast node by node.
template <typename T, typename Base>
const T* CastTo(const Base* obj) {
  if (obj != nullptr && typeid(*obj) == typeid(T)) return static_cast<const T*>(obj);
  return dynamic_cast<const T*>(obj);
}

// The node as an operator node with between min_count and max_count
// operands; null, with an error naming the node, when it is none. A tree
// that no compiler rule fits is refused, never asserted on: trees come from
// model files.
const CalcOperObj* OperatorNode(const CalcObj& obj, size_t min_count, size_t max_count,
                                base::Message* message) {
  const CalcOperObj* coo = CastTo<CalcOperObj>(&obj);
  if (coo != nullptr && coo->operands().size() >= min_count &&
      coo->operands().size() <= max_count) {
    return coo;
  }
  std::ostringstream text;
  text << "could not compile " << CalcTypeName(obj.type()) << " with "
       << (coo != nullptr ? coo->operands().size() : 0) << " operands: " << obj;
  ReportError(message, __LINE__, text.str());
  return nullptr;
}

std::string OutOfBound(const GSimID& gid) {
  std::ostringstream text;
  text << "out of bound: " << gid;
  return text.str();
}

// Appends the raw bytes of a value, as base::AssignAndWrite does to a stream.
template <typename T>
void Append(std::string& out, const T& value) {
  static_assert(std::is_trivially_copyable<T>::value, "code holds raw values");
  out.append(reinterpret_cast<const char*>(&value), sizeof(T));
}

// The double a constant leaf holds, or false when its value is no double.
bool ConstantDouble(const CalcObj& obj, double* value) {
  const CalcConstObj* leaf = CastTo<CalcConstObj>(&obj);
  TVSIM_ASSERT(leaf);
  const DataValDouble* number = CastTo<DataValDouble>(leaf->value());
  if (!number) return false;
  *value = number->value();
  return true;
}

// Delay amounts the compiler refuses: they leave no single value.
bool IsNonScalarDelay(CalcType type) {
  switch (type) {
    case NONE:
    case MATRIX:
    case TRANSPOSE_UNARY:
    case INVERSE_UNARY:
    case COND_NARY:
    case IF_THEN_BINARY:
    case ASSIGN_BINARY:
    case DIFF_NARY:
      return true;
    default:
      return false;
  }
}

// Reads sizeof(T) bytes; false on a short read.
template <typename T>
bool ReadRaw(std::istream& in, T* value) {
  if (!in.good()) return false;
  base::ReadAndAssign(in, value);
  return static_cast<bool>(in);
}

// Reads |length| bytes in bounded chunks, so that a damaged length cannot
// allocate more than the stream really holds.
bool ReadName(std::istream& in, uint64_t length, std::string* name) {
  const uint64_t kChunk = 4096;
  name->clear();
  char buffer[kChunk];
  while (length > 0) {
    const uint64_t part = std::min(length, kChunk);
    in.read(buffer, static_cast<std::streamsize>(part));
    if (static_cast<uint64_t>(in.gcount()) != part) return false;
    name->append(buffer, part);
    length -= part;
  }
  return true;
}

bool IsReadableOperator(uint32_t kind) {
  return (kind >= PLUS_NARY && kind <= ABS_UNARY) || (kind >= SIN_UNARY && kind <= DIFF_NARY) ||
         (kind >= DELAY_BINARY && kind <= UNIFORM_VARIATE);
}

// Reads one tree record at nesting |depth|. Records come from another
// process: every read is checked, arities must fit the kind, and a partial
// tree is freed.
CalcObj* ReadTree(std::istream& in, DataValSet& values, int depth) {
  if (depth > CalcObjFactory::kMaxTreeDepth) return nullptr;
  uint32_t kind = 0;
  if (!ReadRaw(in, &kind)) return nullptr;
  if (kind == CONSTANT) {
    DataValFactory factory;
    DataVal* value = factory.DeserializeDataVal(in, values);
    if (!value || !in) return nullptr;  // an unused constant is dropped with the others
    return new CalcConstObj(value);
  }
  if (kind == VARIABLE) {
    uint64_t length = 0;
    std::string name;
    GSimID gid;
    if (!ReadRaw(in, &length) || !ReadName(in, length, &name) || !ReadRaw(in, &gid)) {
      return nullptr;
    }
    if (gid.IsNegative() && gid != UNDEFINED_VAR_ID && gid != TIME_VAR_ID) return nullptr;
    return new CalcVarObj(gid, name);
  }
  if (kind >= TRANSPOSE_UNARY && kind <= INVERSE_UNARY) {
    std::cerr << "Implement me!" << std::endl;
    return nullptr;
  }
  if (!IsReadableOperator(kind)) {
    std::cerr << "Unknown CalcObj type in deserialization." << std::endl;
    return nullptr;
  }
  uint64_t count = 0;
  if (!ReadRaw(in, &count)) return nullptr;
  const int arity = CalcTypeArity(static_cast<int32_t>(kind));
  if (arity > 0 ? count != static_cast<uint64_t>(arity)
                : (count == 0 || count > std::numeric_limits<uint32_t>::max())) {
    return nullptr;
  }
  std::unique_ptr<CalcOperObj> node(new CalcOperObj(static_cast<CalcType>(kind)));
  for (uint64_t i = 0; i < count; ++i) {
    CalcObj* operand = ReadTree(in, values, depth + 1);
    if (!operand) return nullptr;
    node->AddOperand(operand);
  }
  return node.release();
}

}  // namespace

// -------------------------------------------------------- CompiledCalcObj

constexpr uint32_t CompiledCalcObj::kEndOfCode;

CompiledCalcObj::CompiledCalcObj() : length_(0), stack_(nullptr), single_(), single_ptr_(nullptr) {}

CompiledCalcObj::CompiledCalcObj(std::ostringstream& code, bool decode)
    : CompiledCalcObj(code.str(), decode) {}

CompiledCalcObj::CompiledCalcObj(std::string bytes, bool decode)
    : length_(0), stack_(nullptr), single_(), single_ptr_(nullptr) {
  Append(bytes, kEndOfCode);
  length_ = bytes.size();
  // Much room the compiler reserved and did not use is given back.
  if (bytes.capacity() > 2 * length_ + 64) bytes.shrink_to_fit();
  code_ = std::move(bytes);
  if (decode) decoded_ = DecodedCode::Decode(code(), length_);
  if (decoded_ && decoded_->single()) {
    single_ = decoded_->GetSingle();
    single_ptr_ = &single_;
  }
}

CompiledCalcObj::~CompiledCalcObj() = default;

std::ostream& CompiledCalcObj::Print(std::ostream& out) const {
  const std::ios::fmtflags flags = out.flags();
  const char fill = out.fill();
  out << std::dec << length_ << ":" << std::hex << std::setfill('0');
  for (size_t i = 0; i < length_; ++i) out << " " << std::setw(2) << static_cast<int>(code()[i]);
  out.flags(flags);
  out.fill(fill);
  return out << std::dec;
}

// --------------------------------------------------------- CalcObjFactory

CompiledCalcObj* CalcObjFactory::Compile(const CalcObj* tree, DataValSet& values,
                                         size_t& max_stack_depth, base::Message* message,
                                         bool decode) {
  TVSIM_ASSERT(tree);
  // A string, not a string stream: a stream's set-up costs more than
  // compiling a small tree.
  std::string out;
  out.reserve(64);
  int depth = 0;
  if (!CalcObjToByteStream(*tree, out, values, depth, message)) return nullptr;
  max_stack_depth = static_cast<size_t>(depth);
  return new CompiledCalcObj(std::move(out), decode);
}

void CalcObjFactory::WriteOpcode(CalcType type, unsigned num_ops, std::string& out) {
  TVSIM_ASSERT(num_ops > 0);
  const uint32_t opcode = (static_cast<uint32_t>(type) % 65536u) << 16;
  TVSIM_ASSERT(type == static_cast<CalcType>(opcode >> 16));
  if (num_ops <= 255) {
    Append(out, opcode | num_ops);
  } else {
    Append(out, opcode);
    Append(out, static_cast<uint32_t>(num_ops));
  }
}

void CalcObjFactory::WriteOpcode(CalcType type, unsigned num_ops, std::ostream& out) {
  std::string words;
  WriteOpcode(type, num_ops, words);
  out.write(words.data(), static_cast<std::streamsize>(words.size()));
}

bool CalcObjFactory::GetAssignLID(const CalcObj& target, DataValSet& values, int* lid,
                                  base::Message* message) {
  if (target.type() == DIFF_NARY) {
    const CalcOperObj* coo = OperatorNode(target, 2, 2, message);
    if (coo == nullptr) return false;
    return GetAssignLID(*coo->operand(1), values, lid, message);
  }
  if (target.type() == VARIABLE) {
    const GSimID& gid = static_cast<const CalcVarObj&>(target).GetVarGID();
    if (!values.GetLSimID(gid, lid)) {
      ReportError(message, __LINE__, OutOfBound(gid));
      return false;
    }
    return true;
  }
  ReportError(message, __LINE__,
              "unsupported assignment type: " + std::to_string(static_cast<int>(target.type())));
  return false;
}

bool CalcObjFactory::IfThenToByteStream(const CalcObj* obj, bool jump, unsigned extra,
                                        std::string& out, DataValSet& values, int& depth,
                                        base::Message* message) {
  depth = 0;
  TVSIM_ASSERT(obj && obj->type() == IF_THEN_BINARY);
  const CalcOperObj* coo = OperatorNode(*obj, 2, 2, message);
  if (coo == nullptr) return false;
  int condition_depth = 0;
  if (!CalcObjToByteStream(*coo->operand(0), out, values, condition_depth, message)) return false;
  std::string buf;
  int value_depth = 0;
  if (!CalcObjToByteStream(*coo->operand(1), buf, values, value_depth, message)) return false;
  TVSIM_ASSERT(buf.size() > 0);
  const unsigned length = static_cast<unsigned>(buf.size());
  if (jump) {
    WriteOpcode(IF_THEN_JUMP, extra + length, out);
  } else {
    WriteOpcode(IF_THEN_BINARY, length, out);
  }
  out += buf;
  // The condition is gone when the value runs.
  const int max_vals = std::max(condition_depth, value_depth);
  TVSIM_ASSERT(max_vals > 0);
  depth = max_vals;
  return true;
}

bool CalcObjFactory::CalcObjToByteStream(const CalcObj& obj, std::string& out, DataValSet& values,
                                         int& depth, base::Message* message) {
  depth = 0;
  const CalcType type = obj.type();
  switch (type) {
    case CONSTANT: {
      double number = 0;
      if (!ConstantDouble(obj, &number)) {
        ReportError(message, __LINE__, "Constant is not a double value.");
        return false;
      }
      WriteOpcode(CONSTANT, 1, out);
      Append(out, number);
      depth = 1;
      return true;
    }
    case VARIABLE: {
      const CalcVarObj* var = CastTo<CalcVarObj>(&obj);
      TVSIM_ASSERT(var);
      int lid = 0;
      if (!values.GetLSimID(var->GetVarGID(), &lid)) {
        ReportError(message, __LINE__, OutOfBound(var->GetVarGID()));
        return false;
      }
      WriteOpcode(VARIABLE, 1, out);
      const int32_t id = lid;
      Append(out, id);
      depth = 1;
      return true;
    }
    case MATRIX: {
      const CalcMatrixObj* matrix = dynamic_cast<const CalcMatrixObj*>(&obj);
      TVSIM_ASSERT(matrix);
      WriteOpcode(MATRIX, 1, out);
      const uint32_t rows = matrix->nrows();
      const uint32_t columns = matrix->ncols();
      Append(out, rows);
      Append(out, columns);
      int max_vals = 0;
      int position = 0;
      for (const auto& element : matrix->cmm()) {
        if (!element.second) {  // an element never set has no code
          ReportError(message, __LINE__, "Implement me!");
          return false;
        }
        int element_depth = 0;
        if (!CalcObjToByteStream(*element.second, out, values, element_depth, message)) {
          return false;
        }
        max_vals = std::max(max_vals, position + element_depth);
        ++position;
      }
      depth = max_vals;
      return true;
    }
    case ASSIGN_BINARY: {
      const CalcOperObj* coo = OperatorNode(obj, 2, 2, message);
      if (coo == nullptr) return false;
      int value_depth = 0;
      if (!CalcObjToByteStream(*coo->operand(1), out, values, value_depth, message)) return false;
      const CalcObj& target = *coo->operand(0);
      if (target.type() == VARIABLE || target.type() == DIFF_NARY) {
        int lid = 0;
        if (!GetAssignLID(target, values, &lid, message)) return false;
        WriteOpcode(ASSIGN_BINARY, 1, out);
        const int32_t id = lid;
        Append(out, id);
        depth = value_depth;
        return true;
      }
      // A computed target: the value stays on the stack below it.
      int target_depth = 0;
      if (!CalcObjToByteStream(target, out, values, target_depth, message)) return false;
      WriteOpcode(ASSIGN_BINARY, 2, out);
      depth = std::max(value_depth, 1 + target_depth);
      return true;
    }
    case DELAY_BINARY: {
      const CalcOperObj* coo = OperatorNode(obj, 2, 2, message);
      if (coo == nullptr) return false;
      if (coo->operand(0)->type() != VARIABLE) {
        ReportError(message, __LINE__, "Delay must have (VARIABLE, expression)");
        return false;
      }
      const CalcObj& delay = *coo->operand(1);
      if (IsNonScalarDelay(delay.type())) {
        ReportError(message, __LINE__, "The second parameter of Delay must be a scalar value.");
        return false;
      }
      const GSimID& gid = static_cast<const CalcVarObj*>(coo->operand(0))->GetVarGID();
      int lid = 0;
      if (!values.GetLSimID(gid, &lid)) {
        ReportError(message, __LINE__, OutOfBound(gid));
        return false;
      }
      const int32_t id = lid;
      if (delay.type() == CONSTANT) {
        double amount = 0;
        if (!ConstantDouble(delay, &amount)) {
          ReportError(message, __LINE__, "Constant is not a double value.");
          return false;
        }
        WriteOpcode(DELAY_BINARY, 2, out);
        Append(out, id);
        Append(out, amount);
        depth = 1;
        return true;
      }
      int delay_depth = 0;
      if (!CalcObjToByteStream(delay, out, values, delay_depth, message)) return false;
      WriteOpcode(DELAY_BINARY, 1, out);
      Append(out, id);
      depth = delay_depth;
      return true;
    }
    case IF_THEN_BINARY:
      return IfThenToByteStream(&obj, false, 0, out, values, depth, message);
    case COND_NARY: {
      const CalcOperObj* coo = OperatorNode(obj, 1, SIZE_MAX, message);
      if (coo == nullptr) return false;
      // Each piece jumps over the code after it, so its words depend on the
      // length of what follows: the pieces are written from the back, each
      // into its own code, and joined front to back in one pass (a front
      // insert per piece would move K^2/2 bytes for K pieces).
      std::string none;  // the value when no condition holds
      WriteOpcode(CONSTANT, 1, none);
      const uint64_t nan_bits = 0x7ff8000000000000ull;
      Append(none, nan_bits);
      int max_vals = 0;
      const size_t n = coo->operands().size();
      std::vector<std::string> pieces(n);
      size_t after = none.size();  // the bytes after the piece being written
      for (size_t k = n; k-- > 0;) {
        std::string& piece_code = pieces[k];
        const CalcObj* piece = coo->operand(k);
        int piece_depth = 0;
        if (piece->type() == IF_THEN_BINARY) {
          const unsigned extra = after > 255 ? 8 : 4;
          if (!IfThenToByteStream(piece, k < n - 1, extra, piece_code, values, piece_depth,
                                  message)) {
            return false;
          }
        } else if (!CalcObjToByteStream(*piece, piece_code, values, piece_depth, message)) {
          return false;
        }
        WriteOpcode(COND_NARY, static_cast<unsigned>(after), piece_code);
        after += piece_code.size();
        max_vals = std::max(max_vals, piece_depth);
      }
      out.reserve(out.size() + after);
      for (const std::string& piece_code : pieces) out += piece_code;
      out += none;
      depth = max_vals;
      return true;
    }
    case DIFF_NARY: {
      std::ostringstream text;
      text << "<diff/> appears in unexpected/unsupported manner: " << obj;
      ReportError(message, __LINE__, text.str());
      return false;
    }
    case TRANSPOSE_UNARY:
    case SELECTOR_NARY:
    case INVERSE_UNARY:
      ReportError(message, __LINE__, "Implement me!");
      return false;
    default:
      break;
  }
  const int arity = CalcTypeArity(type);
  if (arity == 0) {
    ReportError(message, __LINE__, "Unknown CalcObj type in packing.");
    return false;
  }
  const bool fixed = arity == 1 || arity == 2 || arity == 4;
  const CalcOperObj* coo = OperatorNode(obj, fixed ? arity : 1, fixed ? arity : SIZE_MAX, message);
  if (coo == nullptr) return false;
  // Operand i finds i values below it.
  int max_vals = 0;
  const size_t n = coo->operands().size();
  if (type == PLUS_NARY && SubtractsATerm(*coo)) {
    return SumToByteStream(*coo, out, values, depth, message);
  }
  for (size_t i = 0; i < n; ++i) {
    int operand_depth = 0;
    if (!CalcObjToByteStream(*coo->operand(i), out, values, operand_depth, message)) return false;
    max_vals = std::max(max_vals, static_cast<int>(i) + operand_depth);
  }
  WriteOpcode(type, static_cast<unsigned>(n), out);
  TVSIM_ASSERT(max_vals > 0);
  depth = max_vals;
  return true;
}

// A sum that subtracts some of its terms (as the rates of SBML species
// do) as a row of two-operand additions and subtractions, left to right:
// the same numbers as negating and adding, one operation fewer per
// subtracted term, each on the evaluator's fast path, and a sum of any
// length stays one level deep.
bool CalcObjFactory::SumToByteStream(const CalcOperObj& sum, std::string& out, DataValSet& values,
                                     int& depth, base::Message* message) {
  int max_vals = 0;
  const size_t n = sum.operands().size();
  for (size_t i = 0; i < n; ++i) {
    const CalcObj* negated = i > 0 ? NegatedTerm(sum.operand(i)) : nullptr;
    const CalcObj& term = negated != nullptr ? *negated : *sum.operand(i);
    int term_depth = 0;
    if (!CalcObjToByteStream(term, out, values, term_depth, message)) return false;
    max_vals = std::max(max_vals, (i > 0 ? 1 : 0) + term_depth);
    if (i > 0) WriteOpcode(negated != nullptr ? MINUS_BINARY : PLUS_NARY, 2, out);
  }
  depth = max_vals;
  return true;
}

bool CalcObjFactory::GetIfThenOpecode(const CalcOperObj* obj, bool jump,
                                      std::vector<CalcType>& ops) {
  TVSIM_ASSERT(obj && obj->operands().size() == 2);
  if (!GetOpecodes(*obj->operand(0), ops)) return false;
  ops.push_back(jump ? IF_THEN_JUMP : IF_THEN_BINARY);
  return GetOpecodes(*obj->operand(1), ops);
}

bool CalcObjFactory::GetOpecodes(const CalcObj& obj, std::vector<CalcType>& ops) {
  const CalcType type = obj.type();
  switch (type) {
    case CONSTANT:
    case MATRIX:
    case VARIABLE:
      ops.push_back(type);
      return true;
    case DIFF_NARY:
      return true;
    case TRANSPOSE_UNARY:
    case SELECTOR_NARY:
    case INVERSE_UNARY:
      std::cerr << "Implement me!" << std::endl;
      return false;
    default:
      break;
  }
  if (CalcTypeArity(type) == 0) {
    std::cerr << "Unknown CalcObj type in packing." << std::endl;
    return false;
  }
  const CalcOperObj* coo = dynamic_cast<const CalcOperObj*>(&obj);
  TVSIM_ASSERT(coo);
  switch (type) {
    case ASSIGN_BINARY:
    case DELAY_BINARY:
      TVSIM_ASSERT(coo->operands().size() == 2);
      if (!GetOpecodes(*coo->operand(1), ops)) return false;
      ops.push_back(type);
      return true;
    case IF_THEN_BINARY:
      return GetIfThenOpecode(coo, false, ops);
    case COND_NARY:
      for (const CalcObj* piece : coo->operands()) {
        if (piece->type() == IF_THEN_BINARY) {
          if (!GetIfThenOpecode(static_cast<const CalcOperObj*>(piece), true, ops)) return false;
        } else if (!GetOpecodes(*piece, ops)) {
          return false;
        }
        ops.push_back(COND_NARY);
      }
      ops.push_back(CONSTANT);
      return true;
    default:
      for (const CalcObj* operand : coo->operands()) {
        if (!GetOpecodes(*operand, ops)) return false;
      }
      ops.push_back(type);
      return true;
  }
}

bool CalcObjFactory::SerializeCalcObj(const CalcObj* obj, DataValSet& values, std::ostream& out) {
  TVSIM_ASSERT(obj);
  return obj->Serialize(values, out);
}

CalcObj* CalcObjFactory::DeserializeCalcObj(std::istream& in, DataValSet& values) {
  return ReadTree(in, values, 1);
}

}  // namespace tvsim
