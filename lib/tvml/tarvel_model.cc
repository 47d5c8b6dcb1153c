/*
 * Holds a parsed model: modules, edges, units, instances and templates keyed by id, plus the
 * numerical configuration, and derives time facts from them. The Add methods store an object under
 * its id; on a duplicate they report an error to the validator and keep the refused object, so
 * that the destructor still deletes it. Time queries follow unit chains down to the second,
 * scaling exactly with rationals whose multiplications and divisions are checked for overflow, and
 * compare the global time discretization with those of capsule modules. Streaming the model writes
 * counts and what the simulation ignores.
 */
#include "tvml/tarvel_model.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <string>

#include <boost/uuid/uuid_io.hpp>

#include "base/assert.h"
#include "tvml/edge.h"
#include "tvml/instance.h"
#include "tvml/module.h"
#include "tvml/numerical_configuration.h"
#include "tvml/physical_quantity.h"
#include "tvml/time_discretization.h"
#include "tvml/unit.h"
#include "tvml/validator.h"
#include "units/checked_rational.h"
#include "units/composed_unit.h"

namespace tvml {

namespace {

// Unit-id of the second, where each time unit chain followed by ConvertToSeconds and
// CollectTimeUnits ends.
constexpr int kSecondUnitId = 3;
constexpr int kFirstModelUnitId = Unit::kFirstModelUnitId;
// Returned by the prefix queries when no prefix can be found.
constexpr int kFallbackPrefix = -3;

// Remembers a refused object once, however often it was offered.
template <typename T>
void KeepRefused(std::vector<T*>* refused, T* object) {
  // The linear search means repeated offers of one object leave a single entry, which the
  // destructor deletes once.
  if (std::find(refused->begin(), refused->end(), object) == refused->end()) {
    refused->push_back(object);
  }
}

// Writes " (ignored <n> of type <text>, ...)" when the counts are not empty.
void WriteIgnored(std::ostream& out, const std::map<std::string, int>& counts) {
  if (counts.empty()) return;
  out << " (ignored ";
  bool first = true;
  for (const auto& entry : counts) {
    if (!first) out << ", ";
    first = false;
    out << entry.second << " of type " << entry.first;
  }
  out << ")";
}

}  // namespace

// Key extractors that let the edge and module tables index each object by the id it carries.
const boost::uuids::uuid& EdgeKey::operator()(const Edge* edge) const { return edge->edge_id(); }

const boost::uuids::uuid& ModuleKey::operator()(const Module* module) const {
  return module->module_id();
}

// Returned by GetTimeStep when no global time discretization is set.
const base::TimeStep TarvelModel::kDefaultTimeStep(1, 100);

TarvelModel::TarvelModel() : validator_(new Validator), numerical_configuration_(nullptr) {}

TarvelModel::~TarvelModel() {
  for (auto& entry : units_) delete entry.second;
  units_.clear();
  // Refused objects are in no table, so they are deleted from their own lists; a stored object is
  // never also listed as refused, so nothing is deleted twice.
  for (Unit* unit : refused_units_) delete unit;
  templates_.clear();
  for (const auto& entry : modules_.entries()) delete entry.second;
  modules_.clear();
  for (Module* module : refused_modules_) delete module;
  for (auto& entry : instances_) delete entry.second;
  instances_.clear();
  for (const auto& entry : edges_.entries()) delete entry.second;
  edges_.clear();
  for (Edge* edge : refused_edges_) delete edge;
  delete numerical_configuration_;
  delete validator_;
}

bool TarvelModel::AddModule(Module* module) {
  TVSIM_ASSERT(module);
  // A module registers itself once, from its constructor: what the table
  // holds under its id is either this module or an earlier one.
  const Module* stored = modules_.Insert(module);
  // Insert returns what the table holds under the id: this module when the id was new, the earlier
  // module otherwise.
  if (stored == module) return true;
  validator_->AddError("same module-id already exists: " +
                       boost::uuids::to_string(module->module_id()));
  KeepRefused(&refused_modules_, module);
  return false;
}

bool TarvelModel::AddEdge(Edge* edge) {
  TVSIM_ASSERT(edge);
  const Edge* stored = edges_.Insert(edge);
  if (stored == edge) return true;
  validator_->AddError("same edge-id already exists: " + boost::uuids::to_string(edge->edge_id()));
  KeepRefused(&refused_edges_, edge);
  return false;
}

bool TarvelModel::AddUnit(Unit* unit) {
  TVSIM_ASSERT(unit);
  const auto it = units_.find(unit->unit_id());
  if (it != units_.end()) {
    validator_->AddError("same unit-id already exists: " + std::to_string(unit->unit_id()));
    // A unit offered a second time is the stored one; listing it as refused as well would have the
    // destructor delete it twice.
    if (it->second != unit) KeepRefused(&refused_units_, unit);
    return false;
  }
  units_[unit->unit_id()] = unit;
  return true;
}

void TarvelModel::RefuseModule(Module* module) { KeepRefused(&refused_modules_, module); }

bool TarvelModel::AddInstance(Instance* instance) {
  TVSIM_ASSERT(instance);
  // operator[] makes a null slot for a new module-id; an earlier, different instance there is
  // deleted, so instances replace one another with no error, unlike modules.
  Instance*& slot = instances_[instance->module_id()];
  if (slot != instance) delete slot;
  slot = instance;
  return true;
}

bool TarvelModel::AddTemplate(const boost::uuids::uuid& template_id,
                              const boost::uuids::uuid& module_id) {
  // Nil ids are refused; a repeated template id replaces the module-id it maps to.
  if (template_id.is_nil() || module_id.is_nil()) return false;
  templates_[template_id] = module_id;
  return true;
}

Module* TarvelModel::GetModule(const boost::uuids::uuid& module_id) const {
  return modules_.Find(module_id);
}

Edge* TarvelModel::GetEdge(const boost::uuids::uuid& edge_id) const { return edges_.Find(edge_id); }

Instance* TarvelModel::GetInstance(const boost::uuids::uuid& module_id) const {
  const auto it = instances_.find(module_id);
  return it == instances_.end() ? nullptr : it->second;
}

std::string TarvelModel::Placed(int line, const std::string& text) const {
  if (file_.empty()) return text;
  return file_ + (line > 0 ? ":" + std::to_string(line) : std::string()) + ": " + text;
}

int TarvelModel::GetTemplateLine(const boost::uuids::uuid& template_id) const {
  const auto found = template_lines_.find(template_id);
  return found != template_lines_.end() ? found->second : 0;
}

Module* TarvelModel::GetTemplate(const boost::uuids::uuid& template_id) const {
  const auto it = templates_.find(template_id);
  return it == templates_.end() ? nullptr : GetModule(it->second);
}

Unit* TarvelModel::GetUnit(int unit_id) const {
  const auto it = units_.find(unit_id);
  return it == units_.end() ? nullptr : it->second;
}

void TarvelModel::set_numerical_configuration(NumericalConfiguration* numerical_configuration) {
  if (numerical_configuration == numerical_configuration_) return;
  delete numerical_configuration_;
  numerical_configuration_ = numerical_configuration;
}

bool TarvelModel::IsValid(base::Message* message) const {
  validator_->Validate(this);
  return validator_->IsValid(message);
}

const base::TimeStep& TarvelModel::GetTimeStep() const {
  if (numerical_configuration_ != nullptr &&
      numerical_configuration_->time_discretization() != nullptr) {
    return numerical_configuration_->time_discretization()->step();
  }
  return kDefaultTimeStep;
}

// The length prefers the time span's unit, and GetStepUnit prefers the discretization's; each
// falls back to the other, and -1 means neither part is set.
int TarvelModel::GetLengthUnit() const {
  if (numerical_configuration_ == nullptr) return -1;
  if (numerical_configuration_->simulation_time_span() != nullptr) {
    return numerical_configuration_->simulation_time_span()->unit_id();
  }
  if (numerical_configuration_->time_discretization() != nullptr) {
    return numerical_configuration_->time_discretization()->unit_id();
  }
  return -1;
}

int TarvelModel::GetStepUnit() const {
  if (numerical_configuration_ == nullptr) return -1;
  if (numerical_configuration_->time_discretization() != nullptr) {
    return numerical_configuration_->time_discretization()->unit_id();
  }
  if (numerical_configuration_->simulation_time_span() != nullptr) {
    return numerical_configuration_->simulation_time_span()->unit_id();
  }
  return -1;
}

TarvelModel::Conversion TarvelModel::ConvertToSeconds(int unit_id, const base::TimeSpan& span,
                                                      boost::rational<long>* seconds) const {
  boost::rational<long> value = span.ToRational();
  int id = unit_id;
  // A chain longer than the number of units must have met a unit twice.
  for (std::size_t hops = 0; hops <= units_.size(); ++hops) {
    if (id == kSecondUnitId) {
      *seconds = value;
      return Conversion::kConverted;
    }
    // A built-in unit other than the second is no time unit this chain can reach.
    if (id < kFirstModelUnitId) return Conversion::kNoTimeUnit;
    const Unit* unit = GetUnit(id);
    // Only a unit of exactly one element can be a step in the chain.
    if (unit == nullptr || unit->elements().size() != 1) return Conversion::kNoTimeUnit;
    const UnitElement& element = unit->elements().front();
    const quantity::DerivedUnit derived = element.ToDerivedUnit();
    if (!derived.HasExponent1()) return Conversion::kNoTimeUnit;
    boost::rational<long> scale;
    if (!derived.GetScale(&scale)) return Conversion::kOverflow;
    // A unit of length zero (or less) cannot scale time.
    if (scale <= 0) return Conversion::kNoTimeUnit;
    // Example: minute defined as 60 of unit 3 and hour as 60 minutes; one hour becomes 60, then
    // 3600, and reaching unit 3 returns 3600 seconds.
    if (!quantity::CheckedMultiply(value, scale, &value)) return Conversion::kOverflow;
    // Follow on to the unit this one is defined in.
    id = element.unit_id();
  }
  // Every hop found a further unit, so the chain has run round a loop.
  return Conversion::kCycle;
}

bool TarvelModel::GetTimeSpanInSecond(int unit_id, const base::TimeSpan& span,
                                      boost::rational<long>* seconds) const {
  return ConvertToSeconds(unit_id, span, seconds) == Conversion::kConverted;
}

bool TarvelModel::GetTimeScaleOfUnitId(int unit_id, base::TimeScale* scale) const {
  if (numerical_configuration_ == nullptr) return false;
  const TimeDiscretization* global = numerical_configuration_->time_discretization();
  if (global == nullptr) return false;
  const int base_unit_id = global->unit_id();
  // A base unit-id of 0 is refused before any conversion.
  if (base_unit_id == 0) return false;
  boost::rational<long> base_seconds;
  if (!GetTimeSpanInSecond(base_unit_id, base::TimeSpan(1), &base_seconds)) return false;
  boost::rational<long> unit_seconds;
  if (!GetTimeSpanInSecond(unit_id, base::TimeSpan(1), &unit_seconds)) return false;
  boost::rational<long> ratio;
  // Example: global unit minute (60 s) and unit_id hour (3600 s) give a scale of 60, so one of the
  // unit is 60 global units.
  if (!quantity::CheckedDivide(unit_seconds, base_seconds, &ratio)) return false;
  *scale = base::TimeScale(ratio);
  return true;
}

bool TarvelModel::GetTimeStepFromTimeDiscretization(const TimeDiscretization* time_discretization,
                                                    base::TimeStep* step) const {
  TVSIM_ASSERT(time_discretization);
  base::TimeScale scale;
  if (!GetTimeScaleOfUnitId(time_discretization->unit_id(), &scale)) return false;
  boost::rational<long> value;
  // The step in its own unit times that scale gives the step in global units: half an hour against
  // minutes gives 30.
  if (!quantity::CheckedMultiply(time_discretization->step().ToRational(), scale.ToRational(),
                                 &value)) {
    return false;
  }
  // A step of zero or less is rejected, so callers always get a positive step.
  if (value <= 0) return false;
  *step = base::TimeStep(value.numerator(), value.denominator());
  return true;
}

const TimeDiscretization* TarvelModel::GetMinimumTimeDiscretization(
    boost::rational<long>* seconds) const {
  if (numerical_configuration_ == nullptr) return nullptr;
  const TimeDiscretization* global = numerical_configuration_->time_discretization();
  if (global == nullptr) return nullptr;
  boost::rational<long> minimum_seconds;
  if (!GetTimeSpanInSecond(global->unit_id(), global->step().span(), &minimum_seconds)) {
    return nullptr;
  }
  // A step of no length has no place on the time axis.
  if (minimum_seconds <= 0) return nullptr;
  // The global discretization stays the answer unless a capsule's own step is strictly shorter in
  // seconds; on equal lengths the global one wins.
  const TimeDiscretization* minimum = global;
  for (const auto& entry : modules_.entries()) {
    const Module* module = entry.second;
    const TimeDiscretization* own = module->time_discretization();
    // Only capsule modules with their own discretization compete; a step that cannot be converted
    // is skipped, not treated as a failure.
    if (!module->IsCapsule() || own == nullptr) continue;
    boost::rational<long> own_seconds;
    if (!GetTimeSpanInSecond(own->unit_id(), own->step().span(), &own_seconds)) continue;
    if (own_seconds > 0 && own_seconds < minimum_seconds) {
      minimum = own;
      minimum_seconds = own_seconds;
    }
  }
  *seconds = minimum_seconds;
  return minimum;
}

int TarvelModel::GetCycleRatio() const {
  if (numerical_configuration_ == nullptr) return 1;
  boost::rational<long> minimum_seconds;
  const TimeDiscretization* minimum = GetMinimumTimeDiscretization(&minimum_seconds);
  const TimeDiscretization* global = numerical_configuration_->time_discretization();
  // When the global step is itself the shortest, or no minimum can be found, one global step holds
  // one cycle.
  if (minimum == nullptr || minimum == global) return 1;
  boost::rational<long> global_seconds;
  if (!GetTimeSpanInSecond(global->unit_id(), global->step().span(), &global_seconds)) return 1;
  boost::rational<long> ratio;
  if (!quantity::CheckedDivide(global_seconds, minimum_seconds, &ratio)) return 1;
  // Integer division truncates: a global step of 1 s and a minimum of 3/10 s give 10/3, so 3.
  const long whole = ratio.numerator() / ratio.denominator();
  // The quotient is a long, and one above INT_MAX could not be returned as an int, so 1 is
  // returned instead.
  if (whole > INT_MAX) return 1;
  return static_cast<int>(whole);
}

int TarvelModel::GetTimeDiscretizationPrefix() const {
  if (numerical_configuration_ == nullptr ||
      numerical_configuration_->time_discretization() == nullptr) {
    return kFallbackPrefix;
  }
  return GetPrefixFromTimeDiscretization(numerical_configuration_->time_discretization());
}

int TarvelModel::GetPrefixFromTimeDiscretization(
    const TimeDiscretization* time_discretization) const {
  TVSIM_ASSERT(time_discretization);
  const Unit* unit = GetUnit(time_discretization->unit_id());
  if (unit == nullptr) return kFallbackPrefix;
  const std::unique_ptr<quantity::ComposedUnit> composed(unit->ToComposedUnit());
  quantity::DerivedUnit time_unit(quantity::DerivedUnit::kTime);
  // The prefix comes from the time factor of the unit's composed form; a unit without one gets the
  // fallback.
  if (!composed->FindDerivedUnit(quantity::DerivedUnit::kTime, &time_unit)) {
    return kFallbackPrefix;
  }
  return time_unit.prefix();
}

void TarvelModel::CollectTimeUnits(
    quantity::DimensionOption<quantity::DerivedUnit::kTime>* option) const {
  TVSIM_ASSERT(option);
  // Value in seconds of every unit collected so far, by unit-id.
  std::map<int, boost::rational<long>> collected;
  // The second seeds the pass with a value of 1, so units defined directly in seconds can be
  // collected.
  collected[kSecondUnitId] = 1;
  option->Add(new quantity::DimensionScale("second", 1));
  for (const auto& entry : units_) {
    const Unit* unit = entry.second;
    if (entry.first < kFirstModelUnitId || unit->elements().size() != 1) continue;
    const UnitElement& element = unit->elements().front();
    const auto referenced = collected.find(element.unit_id());
    // A single pass: a unit whose base unit has not been collected earlier in the iteration is
    // skipped, not revisited.
    if (referenced == collected.end()) continue;
    const quantity::DerivedUnit derived = element.ToDerivedUnit();
    if (!derived.HasExponent1()) continue;
    boost::rational<long> scale;
    if (!derived.GetScale(&scale) || scale <= 0) continue;
    // Checked first so that the exact product below cannot overflow.
    boost::rational<long> product;
    if (!quantity::CheckedMultiply(scale, referenced->second, &product)) continue;
    auto* dimension_scale = new quantity::DimensionScale(unit->name(), scale);
    *dimension_scale *= quantity::DimensionScale(unit->name(), referenced->second);
    // Example: minute as 60 of second stores 60; hour as 60 of minute then stores 60 × 60 = 3600.
    collected[entry.first] = dimension_scale->value();
    option->Add(dimension_scale);
  }
}

std::ostream& operator<<(std::ostream& out, const TarvelModel& model) {
  int quantity_count = 0;
  int port_count = 0;
  std::map<std::string, int> ignored_quantities;
  for (const auto& entry : model.modules()) {
    const Module* module = entry.second;
    port_count += static_cast<int>(module->ports().size());
    for (const auto& pq_entry : module->physical_quantities()) {
      const PhysicalQuantity* physical_quantity = pq_entry.second;
      ++quantity_count;
      // Quantities that are not simulated are counted by their type text, to be listed as ignored.
      if (!physical_quantity->IsSimulated()) {
        ++ignored_quantities[physical_quantity->GetTypeName()];
      }
    }
  }
  std::map<std::string, int> ignored_edges;
  for (const auto& entry : model.edges()) {
    const Edge* edge = entry.second;
    // Only functional and forwarding edges are used; every other edge is counted as ignored under
    // its type text.
    if (edge->type() != Edge::kFunctional && edge->type() != Edge::kForwarding) {
      ++ignored_edges[edge->GetTypeName()];
    }
  }
  out << quantity_count << " physical quantities";
  WriteIgnored(out, ignored_quantities);
  // Example output: "12 physical quantities (ignored 2 of type nominal), 5 ports, 4 edges".
  out << ", " << port_count << " ports"
      << ", " << model.edges().size() << " edges";
  WriteIgnored(out, ignored_edges);
  return out;
}

}  // namespace tvml
