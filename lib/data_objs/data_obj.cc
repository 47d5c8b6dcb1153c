/*
 * Implements the data-object kinds of the simulation core. The base class answers naming questions
 * through a DataObjSet's symbol for its id and writes the record header; each kind supplies its
 * dependency queries, its evaluation and its record body. Equation kinds pass dependency,
 * remapping and folding queries to the trees they own. Initial values come from compiling a tree
 * into throwaway code and running it on the current buffer, while per-step evaluation needs code
 * installed beforehand through SetCompObj. DataObjFactory writes a record as the header plus
 * SerializeData, and reads it back by kind, rebuilding trees with CalcObjFactory and checking the
 * step and the delay.
 */
#include "data_objs/data_obj.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/assert.h"
#include "base/binary_io.h"
#include "base/message.h"
#include "calc_objs/calc_obj.h"
#include "calc_objs/calc_obj_evaluator.h"
#include "calc_objs/calc_obj_factory.h"
#include "data_objs/data_obj_set.h"
#include "data_vals/data_val.h"
#include "data_vals/data_val_set.h"
#include "data_vals/local_data_val.h"

namespace tvsim {

// Appended by GetLabeledFullName and GetLabeledName only when the label is not empty, so the name
// "x" with the label "a" becomes "x@a".
const char kLabelSeparator[] = "@";

// The record header is the kind (4 bytes) and the global id (8 bytes).
static_assert(sizeof(DataObjType) == 4, "the kind of a data-object record is 4 bytes");
// DeserializeDataObj reads the header back with fixed-width reads of an int32 kind and then a
// GSimID, so these widths must match the ones written here.
static_assert(sizeof(GSimID) == 8, "the id of a data-object record is 8 bytes");

namespace {

// The exact due test on the per-step path: a step of 0 is due at every time,
// otherwise t / step must be whole. The time type answers inline with
// integer tests that need no division on the usual grid.
inline bool IsDue(const base::TimeDuration& t, const base::TimeStep& step) {
  // For a step of 1/4, t = 3/4 is due and t = 1/3 is not.
  return t.IsMajorStep(step);
}

// Returns the tree serializer's own result; callers stop at the first false and leave what was
// already written in the stream.
bool WriteTree(const CalcObj& tree, DataValSet& values, std::ostream& out) {
  return CalcObjFactory::SerializeCalcObj(&tree, values, out);
}

// The delay goes out as a raw 8-byte double, and success is judged afterwards by the stream state.
bool WriteDelay(double delay, std::ostream& out) {
  base::AssignAndWrite<double>(out, &delay);
  return out.good();
}

}  // namespace

// ---------------------------------------------------------------------------
// DataObj

DataObj::DataObj(const GSimID& gid, const base::TimeStep& time_step)
    : gid_(gid), lid_(-1), time_step_(time_step), max_delay_(0.0) {}

DataObj::~DataObj() {}

// Kinds without a tree read and assign nothing, so these five leave their outputs untouched.
void DataObj::GetInitDependencies(GSimIDSet& /*deps*/) const {}
void DataObj::GetDependencies(GSimIDSet& /*deps*/) const {}
void DataObj::GetReferObjects(std::vector<GSimID>& /*ids*/) const {}
void DataObj::GetInitUpdatingObjects(std::vector<GSimID>& /*ids*/) const {}
void DataObj::GetUpdatingObjects(std::vector<GSimID>& /*ids*/) const {}

// With no step test of its own, the base kind counts as due at every time; EquationObj overrides
// this with the exact step test.
bool DataObj::IsMajorStep(const base::TimeDuration& /*t*/) const { return true; }

// There is nothing to rewrite without a tree, and returning true keeps a caller's chain of remaps
// going.
bool DataObj::RemapVarGID(const boost::uuids::uuid& /*scope*/, VarGIDTable& /*ids*/,
                          base::Message* /*message*/) {
  return true;
}

// The pointer is neither stored nor deleted here.
void DataObj::SetCompObj(CompiledCalcObj* /*code*/) {}

CalcObj* DataObj::calc_obj() const { return nullptr; }
CalcObj* DataObj::init_obj() const { return nullptr; }
double DataObj::flop_count() const { return 0.0; }

// The kind comes from type(), so a max delay above 0 turns ODE and function kinds into their
// delayed kinds. The header is written even when SerializeData then fails.
bool DataObj::Serialize(DataValSet& values, std::ostream& out) const {
  const DataObjType kind = type();
  base::AssignAndWrite<DataObjType>(out, &kind);
  base::AssignAndWrite<GSimID>(out, &gid_);
  return SerializeData(values, out);
}

// Each accessor below looks up the symbol for gid_ on every call; the object caches no names.
std::string DataObj::GetKey(const DataObjSet& set) const { return set.GetSymbol(gid_).GetKey(); }

const std::string& DataObj::object_name(const DataObjSet& set) const {
  return set.GetSymbol(gid_).GetName();
}

const boost::uuids::uuid& DataObj::module_id(const DataObjSet& set) const {
  return set.GetSymbol(gid_).GetScopeId();
}

std::string DataObj::GetFullName(const DataObjSet& set) const {
  return set.GetSymbol(gid_).GetFullName();
}

const std::string& DataObj::label(const DataObjSet& set) const {
  return set.GetSymbol(gid_).GetLabel();
}

const std::string& DataObj::GetScopeName(const DataObjSet& set) const {
  return set.GetSymbol(gid_).GetScopeName();
}

// A full name "m.x" with the label "run1" gives "m.x@run1"; an empty label leaves the full name
// unchanged.
std::string DataObj::GetLabeledFullName(const DataObjSet& set) const {
  std::string name = GetFullName(set);
  const std::string& scope_label = label(set);
  if (!scope_label.empty()) name += kLabelSeparator + scope_label;
  return name;
}

std::string DataObj::GetLabeledName(const DataObjSet& set) const {
  std::string name = object_name(set);
  const std::string& scope_label = label(set);
  if (!scope_label.empty()) name += kLabelSeparator + scope_label;
  return name;
}

// ---------------------------------------------------------------------------
// GhostObj

GhostObj::GhostObj(const GSimID& gid) : DataObj(gid, base::TimeStep(0)) {}

// A ghost's value is produced elsewhere, so initialising it is a successful no-op.
bool GhostObj::CalculateInitialValue(DataValSet& /*values*/, CalcObjEvaluator* /*evaluator*/,
                                     base::Message* /*message*/) {
  return true;
}

// Returns false, as for an object that is not due: a ghost computes and writes nothing at any
// time.
bool GhostObj::CalculateCompiledValue(const base::TimeDuration& /*t*/, double* /*stack*/,
                                      DataValSet& /*values*/, LocalDataVal& /*in*/,
                                      LocalDataVal& /*out*/, CalcObjEvaluator* /*evaluator*/,
                                      base::Message* /*message*/) {
  return false;
}

void GhostObj::ReplaceObjsWithVals(std::map<GSimID, DataVal*>& /*constants*/,
                                   DataValSet& /*values*/, LocalDataVal& /*buffer*/,
                                   CalcObjEvaluator* /*evaluator*/, base::Message* /*message*/) {}

void GhostObj::Print(std::ostream& out) const { out << "#" << gid(); }

// Success with no body makes a ghost's record just the 12-byte header; the reader has no case for
// ghost kinds and returns null.
bool GhostObj::SerializeData(DataValSet& /*values*/, std::ostream& /*out*/) const { return true; }

// ---------------------------------------------------------------------------
// TimeSeriesObj

TimeSeriesObj::TimeSeriesObj(const GSimID& gid, const double* values, int count)
    : DataObj(gid, base::TimeStep(0)) {
  TVSIM_ASSERT(count >= 0);
  // A count of 0 may come with a null pointer, because assign then copies an empty range.
  TVSIM_ASSERT(count == 0 || values != nullptr);
  values_.assign(values, values + count);
}

bool TimeSeriesObj::CalculateInitialValue(DataValSet& /*values*/, CalcObjEvaluator* /*evaluator*/,
                                          base::Message* /*message*/) {
  return true;
}

// The series is held, not evaluated, so nothing is computed at any time.
bool TimeSeriesObj::CalculateCompiledValue(const base::TimeDuration& /*t*/, double* /*stack*/,
                                           DataValSet& /*values*/, LocalDataVal& /*in*/,
                                           LocalDataVal& /*out*/, CalcObjEvaluator* /*evaluator*/,
                                           base::Message* /*message*/) {
  return false;
}

void TimeSeriesObj::ReplaceObjsWithVals(std::map<GSimID, DataVal*>& /*constants*/,
                                        DataValSet& /*values*/, LocalDataVal& /*buffer*/,
                                        CalcObjEvaluator* /*evaluator*/,
                                        base::Message* /*message*/) {}

void TimeSeriesObj::Print(std::ostream& out) const {
  out << "#" << gid() << "(";
  // Only the two ends are printed, so a one-element series with the value 2 shows "(2...2)".
  if (!values_.empty()) out << values_.front() << "..." << values_.back();
  out << ")";
}

// After this false, the 12-byte header that Serialize already wrote stays in the stream.
bool TimeSeriesObj::SerializeData(DataValSet& /*values*/, std::ostream& /*out*/) const {
  return false;
}

// ---------------------------------------------------------------------------
// EquationObj

EquationObj::EquationObj(const GSimID& gid, CalcObj* calc, const base::TimeStep& time_step)
    : DataObj(gid, time_step), calc_(calc) {
  // The tree-delegating methods below use calc_ without checking it, so this constructor is the
  // only guard.
  TVSIM_ASSERT(calc_);
}

EquationObj::~EquationObj() {}

// This kind initialises from the same tree it steps with, so both dependency queries report the
// tree's reads. OrdinaryDiffEqObj overrides the init side.
void EquationObj::GetInitDependencies(GSimIDSet& deps) const { calc_->GetDependencies(deps); }

void EquationObj::GetDependencies(GSimIDSet& deps) const { calc_->GetDependencies(deps); }

void EquationObj::GetReferObjects(std::vector<GSimID>& ids) const { calc_->GetReferObjects(ids); }

void EquationObj::GetInitUpdatingObjects(std::vector<GSimID>& ids) const {
  calc_->GetUpdatingObjects(ids);
}

void EquationObj::GetUpdatingObjects(std::vector<GSimID>& ids) const {
  calc_->GetUpdatingObjects(ids);
}

bool EquationObj::IsMajorStep(const base::TimeDuration& t) const { return IsDue(t, time_step()); }

bool EquationObj::CalculateTreeValue(const CalcObj& tree, DataValSet& values,
                                     CalcObjEvaluator* evaluator, base::Message* message) {
  TVSIM_ASSERT(evaluator);
  // Compile fills this with the deepest stack the code needs.
  size_t depth = 0;
  // Runs once: decoding would cost more than it saves.
  std::unique_ptr<CompiledCalcObj> code(
      CalcObjFactory::Compile(&tree, values, depth, message, /*decode=*/false));
  // A failed compile computes nothing; the error is reported through message.
  if (!code) return false;
  // Initial values are mostly small trees: their stack needs no allocation.
  double few[16];
  std::vector<double> many;
  double* stack = few;
  // One slot beyond the depth is needed: depth 15 fits the 16 locals, while depth 16 needs the
  // vector with 17 slots.
  if (depth + 1 > sizeof(few) / sizeof(few[0])) {
    many.resize(depth + 1);
    stack = many.data();
  }
  // Only the depth + 1 slots in use are zeroed.
  std::fill(stack, stack + depth + 1, 0.0);
  size_t pos = 0;
  // Input and output are the same current buffer, so the result lands beside the values the code
  // read.
  LocalDataVal& current = values.local();
  return evaluator->Calculate(code.get(), pos, stack, values, current, current, message);
}

bool EquationObj::CalculateInitialValue(DataValSet& values, CalcObjEvaluator* evaluator,
                                        base::Message* message) {
  // A read of its own past finds nothing before the start.
  const DataValSet::StartValueGuard guard(values, gid());
  // The guard lives until the evaluation returns, so it covers the whole calculation.
  return CalculateTreeValue(*calc_, values, evaluator, message);
}

bool EquationObj::CalculateCompiledValue(const base::TimeDuration& t, double* stack,
                                         DataValSet& values, LocalDataVal& in, LocalDataVal& out,
                                         CalcObjEvaluator* evaluator, base::Message* message) {
  // SetCompObj must have run before stepping; initial values never need this code.
  TVSIM_ASSERT(comp_obj_);
  // An object that is not due returns before touching the stack or out.
  if (!IsDue(t, time_step())) return false;
  // Each call starts at the beginning of the code, and the evaluator advances pos as it runs.
  size_t pos = 0;
  return evaluator->Calculate(comp_obj_.get(), pos, stack, values, in, out, message);
}

bool EquationObj::RemapVarGID(const boost::uuids::uuid& scope, VarGIDTable& ids,
                              base::Message* message) {
  return calc_->RemapVarGID(scope, ids, message);
}

void EquationObj::ReplaceObjsWithVals(std::map<GSimID, DataVal*>& constants, DataValSet& values,
                                      LocalDataVal& buffer, CalcObjEvaluator* evaluator,
                                      base::Message* message) {
  calc_->ReplaceObjsWithVals(constants, values, buffer, evaluator, message);
}

// reset deletes any earlier code, so a second call keeps only the latest code.
void EquationObj::SetCompObj(CompiledCalcObj* code) { comp_obj_.reset(code); }

void EquationObj::PrintStepAndCode(std::ostream& out) const {
  // delta() prints the step as a double, so a step of 1/4 shows as " [0.25]".
  out << " [" << delta() << "]";
  if (comp_obj_) {
    out << "\n  ";
    comp_obj_->Print(out);
  }
}

void EquationObj::Print(std::ostream& out) const {
  out << gid() << " " << *calc_;
  PrintStepAndCode(out);
}

double EquationObj::flop_count() const { return calc_->flop_count(); }

// DeserializeDataObj expects this order: tree, then step, then a delay only for a delayed kind.
// That matches type(), which also keys on max_delay() > 0.
bool EquationObj::SerializeTreeStepDelay(DataValSet& values, std::ostream& out) const {
  if (!WriteTree(*calc_, values, out)) return false;
  if (!time_step().Serialize(out)) return false;
  if (max_delay() > 0 && !WriteDelay(max_delay(), out)) return false;
  return out.good();
}

// ---------------------------------------------------------------------------
// OrdinaryDiffEqObj

OrdinaryDiffEqObj::OrdinaryDiffEqObj(const GSimID& gid, CalcObj* calc,
                                     const base::TimeStep& time_step, CalcObj* init)
    : EquationObj(gid, calc, time_step), init_obj_(init) {
  TVSIM_ASSERT(init_obj_);
}

OrdinaryDiffEqObj::~OrdinaryDiffEqObj() {}

// Only the init tree counts for initialisation; the derivative tree's reads are not needed before
// the start.
void OrdinaryDiffEqObj::GetInitDependencies(GSimIDSet& deps) const {
  init_obj_->GetDependencies(deps);
}

void OrdinaryDiffEqObj::GetInitUpdatingObjects(std::vector<GSimID>& ids) const {
  init_obj_->GetUpdatingObjects(ids);
}

bool OrdinaryDiffEqObj::CalculateInitialValue(DataValSet& values, CalcObjEvaluator* evaluator,
                                              base::Message* message) {
  // This uses the same guard as EquationObj, but evaluates the init tree instead of the derivative
  // tree.
  const DataValSet::StartValueGuard guard(values, gid());
  return CalculateTreeValue(*init_obj_, values, evaluator, message);
}

bool OrdinaryDiffEqObj::RemapVarGID(const boost::uuids::uuid& scope, VarGIDTable& ids,
                                    base::Message* message) {
  // When the derivative tree fails, the init tree is left unmapped.
  if (!calc_->RemapVarGID(scope, ids, message)) return false;
  return init_obj_->RemapVarGID(scope, ids, message);
}

void OrdinaryDiffEqObj::ReplaceObjsWithVals(std::map<GSimID, DataVal*>& constants,
                                            DataValSet& values, LocalDataVal& buffer,
                                            CalcObjEvaluator* evaluator, base::Message* message) {
  // The derivative tree is folded first, then the init tree with the same constants and buffer.
  EquationObj::ReplaceObjsWithVals(constants, values, buffer, evaluator, message);
  init_obj_->ReplaceObjsWithVals(constants, values, buffer, evaluator, message);
}

void OrdinaryDiffEqObj::Print(std::ostream& out) const {
  out << gid() << " INIT: " << *init_obj_ << " " << *calc_;
  PrintStepAndCode(out);
}

bool OrdinaryDiffEqObj::SerializeData(DataValSet& values, std::ostream& out) const {
  // The init tree goes ahead of the body that EquationObj writes, which is the order the reader
  // uses for ODE kinds.
  if (!WriteTree(*init_obj_, values, out)) return false;
  return SerializeTreeStepDelay(values, out);
}

// ---------------------------------------------------------------------------
// FunctionObj, StaticParamObj, PreprocessObj, PostprocessObj

FunctionObj::FunctionObj(const GSimID& gid, CalcObj* calc, const base::TimeStep& time_step)
    : EquationObj(gid, calc, time_step) {}

bool FunctionObj::SerializeData(DataValSet& values, std::ostream& out) const {
  // Same body as an ODE record without the init tree.
  return SerializeTreeStepDelay(values, out);
}

StaticParamObj::StaticParamObj(const GSimID& gid, CalcObj* calc)
    : EquationObj(gid, calc, base::TimeStep(0)) {}

bool StaticParamObj::SerializeData(DataValSet& values, std::ostream& out) const {
  // No step is written, and the reader rebuilds a static parameter with step 0.
  return WriteTree(*calc_, values, out);
}

namespace {

// Pre- and post-processing objects are not evaluated for their initial value;
// they only need a value (without payload when none exists yet) under their id.
bool EnsureValue(const GSimID& gid, DataValSet& values) {
  // An existing value is kept as it is, so repeated calls create only one value.
  if (values.HasGID(gid)) return true;
  // A placeholder of kind DATAVAL_NONE with size 0 and no payload.
  values.CreateDataVal(gid, DataValInfo(DATAVAL_NONE, 0));
  return true;
}

}  // namespace

PreprocessObj::PreprocessObj(const GSimID& gid, CalcObj* calc, const base::TimeStep& time_step)
    : EquationObj(gid, calc, time_step) {}

bool PreprocessObj::CalculateInitialValue(DataValSet& values, CalcObjEvaluator* /*evaluator*/,
                                          base::Message* /*message*/) {
  return EnsureValue(gid(), values);
}

bool PreprocessObj::SerializeData(DataValSet& values, std::ostream& out) const {
  // There is no delay field even when max_delay is above 0, and the reader sets none for these
  // kinds.
  if (!WriteTree(*calc_, values, out)) return false;
  return time_step().Serialize(out);
}

PostprocessObj::PostprocessObj(const GSimID& gid, CalcObj* calc, const base::TimeStep& time_step)
    : EquationObj(gid, calc, time_step) {}

bool PostprocessObj::CalculateInitialValue(DataValSet& values, CalcObjEvaluator* /*evaluator*/,
                                           base::Message* /*message*/) {
  return EnsureValue(gid(), values);
}

bool PostprocessObj::SerializeData(DataValSet& values, std::ostream& out) const {
  if (!WriteTree(*calc_, values, out)) return false;
  return time_step().Serialize(out);
}

// ---------------------------------------------------------------------------
// DataObjFactory

bool DataObjFactory::SerializeDataObj(const DataObj* val, DataValSet& values, std::ostream& out) {
  TVSIM_ASSERT(val);
  // The virtual Serialize sends the header and the kind's body together.
  return val->Serialize(values, out);
}

namespace {

// Reads a fixed-width field; false on a short or failed read.
template <typename T>
bool ReadField(std::istream& in, T* value) {
  // A stream that has already failed or is at its end gives false before any read.
  if (!in.good()) return false;
  base::ReadAndAssign<T>(in, value);
  // A short read sets fail(), so a truncated field returns false.
  return !in.fail();
}

std::unique_ptr<CalcObj> ReadTree(std::istream& in, DataValSet& values) {
  if (!in.good()) return nullptr;
  return std::unique_ptr<CalcObj>(CalcObjFactory::DeserializeCalcObj(in, values));
}

// Reads a step record. A stored 0 stays 0 (an object due at every time); a
// negative or corrupt step, or a short read, fails.
bool ReadStep(std::istream& in, base::TimeStep* step) {
  if (!in.good()) return false;
  base::TimeSpan span;
  if (!base::TimeSpan::Deserialize(in, span) || in.fail()) return false;
  const boost::rational<long>& value = span.ToRational();
  // Negative steps are refused, while 0 passes and means due at every time.
  if (value < 0) return false;
  *step = base::TimeStep(value.numerator(), value.denominator());
  return true;
}

// Reads the delay of a delayed kind; the writer only writes one above 0.
bool ReadDelay(std::istream& in, double* delay) {
  double value = 0.0;
  if (!ReadField<double>(in, &value)) return false;
  // !(value > 0) also rejects NaN; 0 is refused because the writer only writes a delay above 0.
  if (!std::isfinite(value) || !(value > 0)) return false;
  *delay = value;
  return true;
}

}  // namespace

DataObj* DataObjFactory::DeserializeDataObj(std::istream& in, DataValSet& values) {
  int32_t kind = 0;
  GSimID gid;
  // Both header fields must read fully, or null is returned before any body is touched.
  if (!ReadField<int32_t>(in, &kind) || !ReadField<GSimID>(in, &gid)) return nullptr;
  // Only model objects travel as records.
  if (gid.IsNegative()) return nullptr;

  switch (kind) {
    case ODE_OBJ:
    case ODE_DELAY_OBJ:
    case 3: {  // never written: an ODE without the delay field
      std::unique_ptr<CalcObj> init = ReadTree(in, values);
      if (!init) return nullptr;
      // The init tree was read first, matching the writer, but the constructor takes the
      // derivative tree first.
      std::unique_ptr<CalcObj> calc = ReadTree(in, values);
      if (!calc) return nullptr;
      base::TimeStep step(0);
      if (!ReadStep(in, &step)) return nullptr;
      double delay = 0.0;
      // Only the delayed kind carries the delay field. ODE_OBJ and kind 3 keep 0, so type()
      // reports the plain kind again.
      if (kind == ODE_DELAY_OBJ && !ReadDelay(in, &delay)) return nullptr;
      // release() runs only after every read has succeeded; each earlier return frees the trees
      // through unique_ptr.
      DataObj* obj = new OrdinaryDiffEqObj(gid, calc.release(), step, init.release());
      obj->set_max_delay(delay);
      return obj;
    }
    case FUNC_OBJ:
    case FUNC_DELAY_OBJ:
    case 12: {  // never written: a function without the delay field
      std::unique_ptr<CalcObj> calc = ReadTree(in, values);
      if (!calc) return nullptr;
      base::TimeStep step(0);
      if (!ReadStep(in, &step)) return nullptr;
      double delay = 0.0;
      // As for ODEs, only FUNC_DELAY_OBJ reads a delay, and kinds FUNC_OBJ and 12 keep 0.
      if (kind == FUNC_DELAY_OBJ && !ReadDelay(in, &delay)) return nullptr;
      DataObj* obj = new FunctionObj(gid, calc.release(), step);
      obj->set_max_delay(delay);
      return obj;
    }
    // The record has no step; the constructor fixes it at 0.
    case STATIC_PARAM_OBJ: {
      std::unique_ptr<CalcObj> calc = ReadTree(in, values);
      if (!calc) return nullptr;
      return new StaticParamObj(gid, calc.release());
    }
    case PREPROCESS_OBJ:
    case POSTPROCESS_OBJ: {
      std::unique_ptr<CalcObj> calc = ReadTree(in, values);
      if (!calc) return nullptr;
      base::TimeStep step(0);
      if (!ReadStep(in, &step)) return nullptr;
      // Both kinds share one body layout, and the kind alone chooses the class.
      if (kind == PREPROCESS_OBJ) return new PreprocessObj(gid, calc.release(), step);
      return new PostprocessObj(gid, calc.release(), step);
    }
    default:
      // Ghosts, time series and unknown kinds have no record form.
      return nullptr;
  }
}

}  // namespace tvsim
