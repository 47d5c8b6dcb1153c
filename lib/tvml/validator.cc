#include "tvml/validator.h"

#include <algorithm>
#include <climits>
#include <locale>
#include <sstream>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <boost/uuid/uuid_io.hpp>

#include "base/assert.h"
#include "base/message.h"
#include "tvml/capsulation.h"
#include "tvml/implementation.h"
#include "tvml/module.h"
#include "tvml/numerical_configuration.h"
#include "tvml/physical_quantity.h"
#include "tvml/tarvel_model.h"
#include "tvml/time_discretization.h"
#include "tvml/unit.h"
#include "units/checked_rational.h"

namespace tvml {

namespace {

const char kFile[] = "../../../lib/tvml/validator";

std::string QuantityText(const PhysicalQuantity* physical_quantity) {
  std::ostringstream text;
  text << *physical_quantity;
  return text.str();
}

// The capsule a module's capsulation names, or null.
const Module* CapsuleOf(const TarvelModel* model, const Module* module) {
  const Capsulation* capsulation = module->capsulation();
  if (capsulation == nullptr || !capsulation->state() || capsulation->capsulated_by() == nullptr) {
    return nullptr;
  }
  return model->GetModule(capsulation->capsulated_by()->module_id());
}

// The modules from which following the capsulations up leads back to
// themselves. Each module names at most one capsule, so one walk up from
// every module not yet seen finds each cycle once: the time stays linear
// in the modules however deep capsules nest.
std::unordered_set<const Module*> CapsulationCycleMembers(const TarvelModel* model) {
  enum class Seen { kOnPath, kDone };
  std::unordered_map<const Module*, Seen> seen;
  std::unordered_set<const Module*> members;
  std::vector<const Module*> path;
  for (const auto& entry : model->modules()) {
    path.clear();
    const Module* current = entry.second;
    while (current != nullptr && seen.count(current) == 0) {
      seen.emplace(current, Seen::kOnPath);
      path.push_back(current);
      current = CapsuleOf(model, current);
    }
    // A walk that meets its own path closes a cycle from that module on.
    if (current != nullptr && seen[current] == Seen::kOnPath) {
      auto start = std::find(path.begin(), path.end(), current);
      members.insert(start, path.end());
    }
    for (const Module* module : path) seen[module] = Seen::kDone;
  }
  return members;
}

// A quantity as the messages name it: its id, its name and its module.
std::string QuantityIn(const PhysicalQuantity& physical_quantity, const Module& module) {
  std::string text =
      "physical quantity " + std::to_string(physical_quantity.physical_quantity_id());
  if (!physical_quantity.name().empty()) text += " \"" + physical_quantity.name() + "\"";
  return text + " of " + ModuleText(module);
}

std::string Seconds(const boost::rational<long>& seconds) {
  std::ostringstream text;
  text.imbue(std::locale::classic());
  text << seconds << " s";
  return text.str();
}

// A capsule as the messages name it: "name", or its module-id.
std::string CapsuleName(const Module& module) {
  return module.name().empty() ? boost::uuids::to_string(module.module_id())
                               : "\"" + module.name() + "\"";
}

// The capsule's time discretization line, else the module's.
int StepLine(const Module& module) {
  const TimeDiscretization* own = module.time_discretization();
  return own != nullptr && own->line() > 0 ? own->line() : module.line();
}

}  // namespace

void Validator::Validate(const TarvelModel* model) {
  TVSIM_ASSERT(model);
  model_ = model;
  for (const auto& entry : model->modules()) Validate(entry.second);
  ValidateTimeStructure(model);
  model_ = nullptr;
}

void Validator::Validate(const Module* module) {
  TVSIM_ASSERT(module);
  module_ = module;
  for (const auto& entry : module->physical_quantities()) Validate(entry.second);
  module_ = nullptr;
}

void Validator::Validate(const PhysicalQuantity* physical_quantity) {
  TVSIM_ASSERT(physical_quantity);
  if (!physical_quantity->IsSimulated()) return;
  const Implementation* implementation = physical_quantity->implementation();
  if (module_ == nullptr) {
    // Named as a quantity of a module-id, outside a walk of its model.
    if (implementation == nullptr) {
      AddError("missing implementation of physical quantity " + QuantityText(physical_quantity));
    } else if (implementation->definition() == nullptr) {
      AddError("missing definition of implementation of physical quantity " +
               QuantityText(physical_quantity));
    }
    return;
  }
  const std::string quantity = QuantityIn(*physical_quantity, *module_);
  if (implementation == nullptr) {
    AddError(Placed(physical_quantity->line(),
                    quantity + " has no <implementation>: a state, a variable-parameter and a "
                               "static-parameter each have one that computes their value"));
  } else if (implementation->definition() == nullptr) {
    AddError(Placed(implementation->line() > 0 ? implementation->line() : physical_quantity->line(),
                    "the <implementation> of " + quantity +
                        " holds no <definition>: give it the definition of the quantity's value"));
  }
}

std::string Validator::Placed(int line, const std::string& text) const {
  return model_ != nullptr ? model_->Placed(line, text) : text;
}

void Validator::ValidateTimeStructure(const TarvelModel* model) {
  // Unit chains that refer back to themselves, or time units too large or
  // too small for exact arithmetic.
  for (const auto& entry : model->units_) {
    const Unit& unit = *entry.second;
    const std::string named = "unit-id " + std::to_string(entry.first) +
                              (unit.name().empty() ? std::string() : " (\"" + unit.name() + "\")");
    // A unit built on a unit-id that no unit defines means nothing: refused
    // where the element names it, not where the unit is used.
    bool undefined = false;
    for (const UnitElement& element : unit.elements()) {
      if (element.unit_id() < Unit::kFirstModelUnitId ||
          model->GetUnit(element.unit_id()) != nullptr) {
        continue;
      }
      AddError(Placed(element.line() > 0 ? element.line() : unit.line(),
                      "the <element> of " + named + " is built on unit-id " +
                          std::to_string(element.unit_id()) +
                          ", which no <unit> defines: build it on a base unit, unit-id 0 to " +
                          std::to_string(Unit::kFirstModelUnitId - 1) +
                          ", or on the unit-id of a <unit> of the <unit-set>"));
      undefined = true;
      break;
    }
    if (undefined) continue;
    boost::rational<long> seconds;
    switch (model->ConvertToSeconds(entry.first, base::TimeSpan(1), &seconds)) {
      case TarvelModel::Conversion::kCycle:
        AddError(Placed(unit.line(),
                        named + " is defined through itself: the unit-ids of its <element> lead "
                                "back to it; define it over the second, unit-id 3, or over units "
                                "that lead to it"));
        break;
      case TarvelModel::Conversion::kOverflow:
        AddError(Placed(unit.line(),
                        named + " is a time unit too large or too small to count in exact "
                                "fractions of a second: give it a multiplier or prefix nearer "
                                "to 1"));
        break;
      default:
        break;
    }
  }

  // Capsulations must name a module of the model and must not enclose each
  // other in a cycle.
  const std::unordered_set<const Module*> in_cycle = CapsulationCycleMembers(model);
  for (const auto& entry : model->modules()) {
    const Module* module = entry.second;
    const Capsulation* capsulation = module->capsulation();
    if (capsulation == nullptr || !capsulation->state()) continue;
    const CapsulatedBy* by = capsulation->capsulated_by();
    if (by == nullptr) {
      AddError(Placed(module->line(), ModuleText(*module) +
                                          " is capsulated, but its <capsulation> names no "
                                          "capsule: give it a <capsulated-by module-id=\"...\"/>"));
      continue;
    }
    const int line = by->line() > 0 ? by->line() : module->line();
    if (model->GetModule(by->module_id()) == nullptr) {
      AddError(Placed(line, ModuleText(*module) + " is capsulated by module-id " +
                                boost::uuids::to_string(by->module_id()) +
                                ", which no <module> has: name a capsule of the model, or leave "
                                "the <capsulation> out"));
    } else if (in_cycle.count(module) != 0) {
      std::string cycle = ModuleText(*module);
      for (const Module* m = model->GetModule(by->module_id());;
           m = model->GetModule(m->capsulation()->capsulated_by()->module_id())) {
        cycle += " is capsulated by " + ModuleText(*m);
        if (m == module) break;
        cycle += ", which";
      }
      AddError(Placed(line, cycle + ": a capsule cannot lie inside a module it encloses; leave out "
                                    "the <capsulation> of the module meant to be outermost"));
    }
  }

  // Every capsule's own step must be given in a time unit, and so must the
  // model's when a capsule has one: steps without a time scale cannot be set
  // against each other.
  const NumericalConfiguration* configuration = model->numerical_configuration();
  if (configuration == nullptr || configuration->time_discretization() == nullptr) return;
  const TimeDiscretization* global = configuration->time_discretization();
  boost::rational<long> global_seconds;
  const bool global_converts =
      model->GetTimeSpanInSecond(global->unit_id(), global->step().span(), &global_seconds);
  for (const auto& entry : model->modules()) {
    const Module* module = entry.second;
    const TimeDiscretization* own = module->time_discretization();
    if (!module->IsCapsule() || own == nullptr) continue;
    boost::rational<long> own_seconds;
    if (!model->GetTimeSpanInSecond(own->unit_id(), own->step().span(), &own_seconds)) {
      AddError(Placed(StepLine(*module),
                      "the step of capsule " + CapsuleName(*module) + " is given in unit-id " +
                          std::to_string(own->unit_id()) +
                          ", which is no time unit: give unit-id 3, the second, or the unit-id "
                          "of a time unit of the <unit-set>"));
      return;
    }
    if (!global_converts) {
      AddError(Placed(global->line(),
                      "the model's step is given in unit-id " + std::to_string(global->unit_id()) +
                          ", which is no time unit, and capsule " + CapsuleName(*module) +
                          " steps at a pace of its own that is set against it: give unit-id 3, "
                          "the second, or the unit-id of a time unit of the <unit-set>"));
      return;
    }
  }
  if (!global_converts) return;

  // The global step divided by the finest capsule step must fit an int.
  boost::rational<long> minimum_seconds;
  const TimeDiscretization* minimum = model->GetMinimumTimeDiscretization(&minimum_seconds);
  if (minimum == nullptr) return;
  // When the global step is the finest, the ratio is 1, but the capsule steps
  // below must still be whole multiples of it.
  boost::rational<long> ratio(1);
  if (minimum != global && (!quantity::CheckedDivide(global_seconds, minimum_seconds, &ratio) ||
                            ratio.numerator() / ratio.denominator() > INT_MAX)) {
    std::string capsule;
    for (const auto& entry : model->modules()) {
      if (entry.second->time_discretization() == minimum) capsule = CapsuleName(*entry.second);
    }
    AddError(Placed(minimum->line(),
                    "the step " + Seconds(minimum_seconds) + " of capsule " + capsule +
                        " is too fine against the model's step " + Seconds(global_seconds) +
                        ": the run's clock counts whole steps of the finest capsule in a step of "
                        "the model, and cannot count this many; give the capsule a coarser step"));
    return;
  }

  // The clock runs at the finest capsule step, which must divide the global
  // step and every other capsule's step: the cycle ratio is whole, and a
  // step that it does not divide would be cut to a multiple of it.
  for (const auto& entry : model->modules()) {
    const Module* module = entry.second;
    const TimeDiscretization* own = module->time_discretization();
    if (!module->IsCapsule() || own == nullptr) continue;
    boost::rational<long> own_seconds;
    if (!model->GetTimeSpanInSecond(own->unit_id(), own->step().span(), &own_seconds) ||
        own_seconds <= 0) {
      continue;
    }
    const bool finest = own_seconds == minimum_seconds;
    boost::rational<long> quotient;
    if (finest ? ratio.denominator() == 1
               : quantity::CheckedDivide(own_seconds, minimum_seconds, &quotient) &&
                     quotient.denominator() == 1) {
      continue;
    }
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text << "time step of capsule ";
    if (!module->name().empty()) text << "\"" << module->name() << "\" ";
    text << "(module-id " << boost::uuids::to_string(module->module_id()) << ", " << own_seconds
         << " s) is not a whole ";
    if (finest) {
      text << "fraction of the global step (" << global_seconds
           << " s): give the capsule a step that divides the global step";
    } else {
      text << "multiple of the finest step (" << minimum_seconds
           << " s): give the capsule a step that the finest step divides";
    }
    AddError(Placed(StepLine(*module), text.str()));
  }
}

bool Validator::IsValid(base::Message* message) const {
  if (errors_.empty()) return true;
  if (message != nullptr) message->Error(__LINE__, kFile, errors_.front());
  return false;
}

}  // namespace tvml
