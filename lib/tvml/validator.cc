#include "tvml/validator.h"

#include <climits>
#include <locale>
#include <sstream>

#include <boost/uuid/uuid_io.hpp>

#include "base/assert.h"
#include "base/message.h"
#include "tvml/capsulation.h"
#include "tvml/implementation.h"
#include "tvml/module.h"
#include "tvml/numerical_configuration.h"
#include "tvml/physical_quantity.h"
#include "tvml/tarvel_model.h"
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

// Whether following the capsulations up from the module leads back to it.
bool IsInCapsulationCycle(const TarvelModel* model, const Module* module) {
  const Module* current = module;
  for (std::size_t hops = 0; hops < model->modules().size(); ++hops) {
    const Capsulation* capsulation = current->capsulation();
    if (capsulation == nullptr || !capsulation->state() ||
        capsulation->capsulated_by() == nullptr) {
      return false;
    }
    current = model->GetModule(capsulation->capsulated_by()->module_id());
    if (current == nullptr) return false;
    if (current == module) return true;
  }
  return false;
}

}  // namespace

void Validator::Validate(const TarvelModel* model) {
  TVSIM_ASSERT(model);
  for (const auto& entry : model->modules()) Validate(entry.second);
  ValidateTimeStructure(model);
}

void Validator::Validate(const Module* module) {
  TVSIM_ASSERT(module);
  for (const auto& entry : module->physical_quantities()) Validate(entry.second);
}

void Validator::Validate(const PhysicalQuantity* physical_quantity) {
  TVSIM_ASSERT(physical_quantity);
  if (!physical_quantity->IsSimulated()) return;
  const Implementation* implementation = physical_quantity->implementation();
  if (implementation == nullptr) {
    AddError("missing implementation of physical quantity " + QuantityText(physical_quantity));
  } else if (implementation->definition() == nullptr) {
    AddError("missing definition of implementation of physical quantity " +
             QuantityText(physical_quantity));
  }
}

void Validator::ValidateTimeStructure(const TarvelModel* model) {
  // Unit chains that refer back to themselves, or time units too large or
  // too small for exact arithmetic.
  for (const auto& entry : model->units_) {
    boost::rational<long> seconds;
    switch (model->ConvertToSeconds(entry.first, base::TimeSpan(1), &seconds)) {
      case TarvelModel::Conversion::kCycle:
        AddError("cyclic definition of unit-id: " + std::to_string(entry.first));
        break;
      case TarvelModel::Conversion::kOverflow:
        AddError("time scale of unit-id out of range: " + std::to_string(entry.first));
        break;
      default:
        break;
    }
  }

  // Capsulations must name a module of the model and must not enclose each
  // other in a cycle.
  for (const auto& entry : model->modules()) {
    const Module* module = entry.second;
    const Capsulation* capsulation = module->capsulation();
    if (capsulation == nullptr || !capsulation->state()) continue;
    const std::string module_text = boost::uuids::to_string(module->module_id());
    if (capsulation->capsulated_by() == nullptr) {
      AddError("missing capsule of module " + module_text);
    } else if (model->GetModule(capsulation->capsulated_by()->module_id()) == nullptr) {
      AddError("missing capsule " +
               boost::uuids::to_string(capsulation->capsulated_by()->module_id()) + " of module " +
               module_text);
    } else if (IsInCapsulationCycle(model, module)) {
      AddError("cyclic capsulation of module " + module_text);
    }
  }

  // The global step divided by the finest capsule step must fit an int.
  const NumericalConfiguration* configuration = model->numerical_configuration();
  if (configuration == nullptr || configuration->time_discretization() == nullptr) return;
  const TimeDiscretization* global = configuration->time_discretization();
  boost::rational<long> minimum_seconds;
  const TimeDiscretization* minimum = model->GetMinimumTimeDiscretization(&minimum_seconds);
  if (minimum == nullptr) return;
  boost::rational<long> global_seconds;
  if (!model->GetTimeSpanInSecond(global->unit_id(), global->step().span(), &global_seconds)) {
    return;
  }
  // When the global step is the finest, the ratio is 1, but the capsule steps
  // below must still be whole multiples of it.
  boost::rational<long> ratio(1);
  if (minimum != global && (!quantity::CheckedDivide(global_seconds, minimum_seconds, &ratio) ||
                            ratio.numerator() / ratio.denominator() > INT_MAX)) {
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text << "cycle ratio out of range: " << global_seconds << " / " << minimum_seconds;
    AddError(text.str());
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
      text << "fraction of the global step (" << global_seconds << " s)";
    } else {
      text << "multiple of the finest step (" << minimum_seconds << " s)";
    }
    AddError(text.str());
  }
}

bool Validator::IsValid(base::Message* message) const {
  if (errors_.empty()) return true;
  if (message != nullptr) message->Error(__LINE__, kFile, errors_.front());
  return false;
}

}  // namespace tvml
