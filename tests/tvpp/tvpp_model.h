#ifndef TVSIM_TESTS_TVPP_TVPP_MODEL_H_
#define TVSIM_TESTS_TVPP_TVPP_MODEL_H_

// Builders of TVML models in code for the preprocessor tests, on top of the
// model tests' helpers. Every object is registered with (and owned by) the
// model or module it is added to.

#include <string>

#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "mathml/statement.h"
#include "tvml/definition.h"
#include "tvml/edge.h"
#include "tvml/implementation.h"
#include "tvml/instance.h"
#include "tvml/model_builder.h"
#include "tvml/module.h"
#include "tvml/physical_quantity.h"
#include "tvml/port.h"
#include "tvml/tarvel_model.h"

namespace tvpp {
namespace testing {

using tvml::testing::Enclose;
using tvml::testing::Uuid;

inline std::string Str(const boost::uuids::uuid& uuid) { return boost::uuids::to_string(uuid); }

// A module of the type with module-id Uuid(n), enclosed by Uuid(capsule)
// when capsule is not 0.
inline tvml::Module* AddModule(tvml::TarvelModel* model, tvml::Module::Type type, int n,
                               int capsule = 0, const std::string& name = "") {
  auto* module =
      new tvml::Module(model, type, Uuid(n), name.empty() ? "m" + std::to_string(n) : name);
  if (capsule != 0) Enclose(module, Uuid(capsule));
  return module;
}
inline tvml::Module* AddUnit(tvml::TarvelModel* model, int n, int capsule = 0) {
  return AddModule(model, tvml::Module::kFunctionalUnit, n, capsule);
}
inline tvml::Module* AddCapsule(tvml::TarvelModel* model, int n, int capsule = 0) {
  return AddModule(model, tvml::Module::kCapsule, n, capsule);
}

// A quantity whose implementation has a definition of the type and holds
// the statement (owned; may be null).
inline tvml::PhysicalQuantity* AddQuantity(
    tvml::Module* module, tvml::PhysicalQuantity::Type type, int id, const std::string& name,
    mathml::Statement* statement = nullptr,
    tvml::Definition::Type definition = tvml::Definition::kAe) {
  auto* pq = new tvml::PhysicalQuantity(module, type, id);
  pq->set_name(name);
  pq->set_dimension(new tvml::Dimension(tvml::Dimension::kScalar));
  auto* implementation = new tvml::Implementation;
  implementation->set_definition(new tvml::MathMLDefinition(definition));
  implementation->set_statement(statement);
  pq->set_implementation(implementation);
  return pq;
}

// A quantity that takes its value from the in-port port_id.
inline tvml::PhysicalQuantity* AddReader(tvml::Module* module, tvml::PhysicalQuantity::Type type,
                                         int id, const std::string& name, int port_id) {
  auto* pq = new tvml::PhysicalQuantity(module, type, id);
  pq->set_name(name);
  pq->set_dimension(new tvml::Dimension(tvml::Dimension::kScalar));
  auto* definition =
      new tvml::AssignDefinition(tvml::Definition::kPort, tvml::Definition::kReference);
  definition->set_reference(new tvml::Reference(port_id));
  auto* implementation = new tvml::Implementation;
  implementation->set_definition(definition);
  pq->set_implementation(implementation);
  return pq;
}

inline void AddInPort(tvml::Module* module, int port_id) {
  module->AddPort(new tvml::Port(tvml::Port::kIn, port_id, false));
}
inline void AddOutPort(tvml::Module* module, int port_id, int ref_physical_quantity_id) {
  module->AddPort(new tvml::Port(tvml::Port::kOut, port_id, ref_physical_quantity_id, false));
}

// An edge with edge-id Uuid(n, 0x70) from (tail, tail_port) to (head,
// head_port), module-ids given by their uuids.
inline tvml::Edge* AddEdge(tvml::TarvelModel* model, int n, const boost::uuids::uuid& tail,
                           int tail_port, const boost::uuids::uuid& head, int head_port,
                           tvml::Edge::Type type = tvml::Edge::kFunctional) {
  auto* edge = new tvml::Edge(type, Uuid(n, 0x70), false);
  model->AddEdge(edge);
  edge->SetTail(tail, std::to_string(tail_port));
  edge->SetHead(head, std::to_string(head_port));
  return edge;
}

// Template-id Uuid(n, 0x50) for the module; the module is marked as a
// template.
inline boost::uuids::uuid AddTemplate(tvml::TarvelModel* model, int n, tvml::Module* module) {
  module->set_is_template(true);
  model->AddTemplate(Uuid(n, 0x50), module->module_id());
  return Uuid(n, 0x50);
}

// An instance with module-id Uuid(n, 0x30) of the template.
inline tvml::Instance* AddInstance(tvml::TarvelModel* model, int n,
                                   const boost::uuids::uuid& template_id,
                                   const std::string& label) {
  auto* instance = new tvml::Instance(Uuid(n, 0x30), label);
  instance->set_template_id(template_id);
  model->AddInstance(instance);
  return instance;
}

}  // namespace testing
}  // namespace tvpp

#endif  // TVSIM_TESTS_TVPP_TVPP_MODEL_H_
