#ifndef TVSIM_TESTS_TVML_MODEL_BUILDER_H_
#define TVSIM_TESTS_TVML_MODEL_BUILDER_H_

// Small helpers that build TVML models in code for the model tests.

#include <string>

#include <boost/uuid/uuid.hpp>

#include "base/time_span.h"
#include "tvml/capsulation.h"
#include "tvml/module.h"
#include "tvml/numerical_configuration.h"
#include "tvml/tarvel_model.h"
#include "tvml/time_discretization.h"
#include "tvml/unit.h"

namespace tvml {
namespace testing {

constexpr int kSecond = 3;

// A uuid whose last byte is n and whose first byte is first (so that module-id
// order can be arranged).
inline boost::uuids::uuid Uuid(int n, int first = 0x10) {
  boost::uuids::uuid id{};
  id.data[0] = static_cast<unsigned char>(first);
  id.data[15] = static_cast<unsigned char>(n);
  return id;
}

// Adds unit unit_id defined as one element over base_id.
inline Unit* AddUnit(TarvelModel* model, int unit_id, const std::string& name, int base_id,
                     const std::string& prefix, const std::string& multiplier,
                     const std::string& exponent = "") {
  auto* unit = new Unit(unit_id);
  unit->set_name(name);
  UnitElement element(base_id);
  element.set_prefix(prefix);
  element.set_multiplier(multiplier);
  element.set_exponent(exponent);
  unit->AddElement(element);
  model->AddUnit(unit);
  return unit;
}

inline TimeDiscretization* NewTimeDiscretization(int unit_id, const base::TimeStep& step) {
  auto* time_discretization = new TimeDiscretization(unit_id);
  time_discretization->set_step(step);
  return time_discretization;
}

// Gives the model a numerical configuration with a global time discretization.
inline void SetGlobalStep(TarvelModel* model, int unit_id, const base::TimeStep& step) {
  auto* configuration = new NumericalConfiguration;
  configuration->set_time_discretization(NewTimeDiscretization(unit_id, step));
  model->set_numerical_configuration(configuration);
}

// A capsule with its own time discretization.
inline Module* AddCapsule(TarvelModel* model, int n, int unit_id, const base::TimeStep& step) {
  auto* capsule = new Module(model, Module::kCapsule, Uuid(n), "capsule");
  capsule->set_time_discretization(NewTimeDiscretization(unit_id, step));
  return capsule;
}

// Marks the module as enclosed by the module with the given uuid.
inline void Enclose(Module* module, const boost::uuids::uuid& capsule_id) {
  auto* capsulation = new Capsulation(true);
  capsulation->set_capsulated_by(new CapsulatedBy(capsule_id));
  module->set_capsulation(capsulation);
}

}  // namespace testing
}  // namespace tvml

#endif  // TVSIM_TESTS_TVML_MODEL_BUILDER_H_
