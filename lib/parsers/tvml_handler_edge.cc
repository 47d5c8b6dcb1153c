// The element handlers of edges, templates, instances, bridges and
// connectors.

#include <algorithm>
#include <string>
#include <vector>

#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "base/assert.h"
#include "base/message.h"
#include "parsers/tvml_handler.h"
#include "tvml/definition.h"
#include "tvml/edge.h"
#include "tvml/implementation.h"
#include "tvml/instance.h"
#include "tvml/nearest_name.h"
#include "tvml/tarvel_model.h"
#include "xml/attribute.h"

namespace tvsim {

namespace {

const char kFile[] = "../../../lib/parsers/tvml_handler";

}  // namespace

void TVMLHandler::WarnReplaced(const std::string& what, int first_line) const {
  Warn(what + (first_line > 0 ? " at line " + std::to_string(first_line) : std::string()) +
       ", which the one here replaces");
}

// Edges.

bool TVMLHandler::ReadEdgeAttributes(const std::string& tag, int nb_attributes,
                                     const unsigned char** attributes) {
  // The edge before this one is finished: errors from here on are not its.
  edge_ = nullptr;
  const std::string type = xml::GetAttributeStringOfLocalname(nb_attributes, attributes, "type");
  const std::string multiple =
      xml::GetAttributeStringOfLocalname(nb_attributes, attributes, "multiple");
  boost::uuids::uuid edge_id;
  if (!ReadUuid(nb_attributes, attributes, "edge-id", tag, &edge_id)) return false;
  if (const tvml::Edge* taken = model_->GetEdge(edge_id)) {
    ReportError(__LINE__, kFile,
                "edge-id " + boost::uuids::to_string(edge_id) + " is already the id of the edge" +
                    (taken->line() > 0 ? " at line " + std::to_string(taken->line()) : "") +
                    ": give each edge an edge-id of its own");
    return false;
  }
  // Registers itself with the model, which owns it from now on.
  edge_ = tvml::Edge::Create(model_.get(), type, edge_id, multiple);
  if (edge_ == nullptr) {
    const std::vector<std::string> types = tvml::Edge::TypeNames();
    ReportError(__LINE__, kFile,
                "could not create edge: " + type + tvml::DidYouMean(type, types) + "; an edge is " +
                    tvml::JoinNames(types, "or"));
    return false;
  }
  edge_->set_line(GetPlace().line);
  return true;
}

bool TVMLHandler::ReadEdgeTailAttributes(const std::string& tag, int nb_attributes,
                                         const unsigned char** attributes) {
  return ReadEdgeEnd(tag, nb_attributes, attributes, false);
}

bool TVMLHandler::ReadEdgeHeadAttributes(const std::string& tag, int nb_attributes,
                                         const unsigned char** attributes) {
  return ReadEdgeEnd(tag, nb_attributes, attributes, true);
}

bool TVMLHandler::ReadEdgeEnd(const std::string& tag, int nb_attributes,
                              const unsigned char** attributes, bool head) {
  TVSIM_ASSERT(edge_);
  boost::uuids::uuid module_id;
  if (!ReadUuid(nb_attributes, attributes, "module-id", tag, &module_id)) return false;
  const std::string port_id =
      xml::GetAttributeStringOfLocalname(nb_attributes, attributes, "port-id");
  if (!CheckPortId(port_id, tag)) return false;
  // A later end of the kind replaces an earlier one, as the format says.
  const tvml::EdgeVertex* first =
      head ? static_cast<const tvml::EdgeVertex*>(edge_->head()) : edge_->tail();
  if (first != nullptr) {
    WarnReplaced(
        "edge " + boost::uuids::to_string(edge_->edge_id()) + " already has a <" + tag + ">",
        first->line());
  }
  if (head) {
    edge_->SetHead(module_id, port_id, GetPlace().line);
  } else {
    edge_->SetTail(module_id, port_id, GetPlace().line);
  }
  return true;
}

// Templates.

bool TVMLHandler::ReadTemplate(const std::string& tag, int nb_attributes,
                               const unsigned char** attributes) {
  boost::uuids::uuid template_id;
  boost::uuids::uuid module_id;
  if (!ReadUuid(nb_attributes, attributes, "template-id", tag, &template_id) ||
      !ReadUuid(nb_attributes, attributes, "ref-module-id", tag, &module_id)) {
    return false;
  }
  // A later template of an id replaces an earlier one, as the format says.
  if (model_->templates().count(template_id) != 0) {
    WarnReplaced("template-id " + boost::uuids::to_string(template_id) +
                     " is already the id of the template",
                 model_->GetTemplateLine(template_id));
  }
  if (!model_->AddTemplate(template_id, module_id)) {
    ReportError(__LINE__, kFile, "nil template-id or ref-module-id of <template>");
    return false;
  }
  model_->set_template_line(template_id, GetPlace().line);
  return true;
}

// Instances.

bool TVMLHandler::ReadInstance(const std::string& tag, int nb_attributes,
                               const unsigned char** attributes) {
  boost::uuids::uuid module_id;
  if (!ReadUuid(nb_attributes, attributes, "module-id", tag, &module_id)) return false;
  const std::string label = xml::GetAttributeStringOfLocalname(nb_attributes, attributes, "label");
  // The module-id names the instance's copy: a nil one names nothing. A
  // later instance of a module-id replaces an earlier one, as the format
  // says.
  if (module_id.is_nil()) {
    ReportError(__LINE__, kFile,
                "the module-id of instance \"" + label +
                    "\" is the nil uuid, which names no copy: give it a uuid of its own");
    return false;
  }
  if (const tvml::Instance* taken = model_->GetInstance(module_id)) {
    WarnReplaced("module-id " + boost::uuids::to_string(module_id) +
                     " is already the id of instance \"" + taken->label() + "\"",
                 taken->line());
  }
  // What belonged to the instance before is no longer read into.
  target_module_ = nullptr;
  target_physical_quantity_ = nullptr;
  instance_ = new tvml::Instance(module_id, label);
  instance_->set_line(GetPlace().line);
  model_->AddInstance(instance_);
  return true;
}

bool TVMLHandler::ReadInstanceOf(const std::string& tag, int nb_attributes,
                                 const unsigned char** attributes) {
  TVSIM_ASSERT(instance_);
  boost::uuids::uuid template_id;
  if (!ReadUuid(nb_attributes, attributes, "template-id", tag, &template_id)) return false;
  instance_->set_template_id(template_id);
  return true;
}

bool TVMLHandler::ReadTargetModule(const std::string& tag, int nb_attributes,
                                   const unsigned char** attributes) {
  TVSIM_ASSERT(instance_);
  boost::uuids::uuid module_id;
  if (!ReadUuid(nb_attributes, attributes, "module-id", tag, &module_id)) return false;
  // A later one of a module-id replaces an earlier one with its overrides,
  // as the format says.
  if (const tvml::TargetModule* taken = instance_->GetTargetModule(module_id)) {
    WarnReplaced("instance \"" + instance_->label() +
                     "\" already has a <target-module> of module-id " +
                     boost::uuids::to_string(module_id),
                 taken->line());
  }
  target_physical_quantity_ = nullptr;
  target_module_ = new tvml::TargetModule(module_id);
  target_module_->set_line(GetPlace().line);
  instance_->AddTargetModule(target_module_);
  return true;
}

bool TVMLHandler::ReadTargetPhysicalQuantity(const std::string& /*tag*/, int nb_attributes,
                                             const unsigned char** attributes) {
  TVSIM_ASSERT(target_module_);
  const unsigned char* value = nullptr;
  int length = 0;
  if (!xml::GetAttributeOfLocalname(nb_attributes, attributes, "physical-quantity-id", &value,
                                    &length)) {
    ReportError(__LINE__, kFile, "missing physical-quantity-id of <target-physical-quantity>");
    return false;
  }
  int id = 0;
  if (!xml::ReadInteger(std::string(reinterpret_cast<const char*>(value), length), &id) ||
      id <= 0) {
    ReportError(__LINE__, kFile, "physical-quantity-id must be a positive integer");
    return false;
  }
  // A later one of an id replaces an earlier one, as the format says.
  if (const tvml::TargetPhysicalQuantity* taken = target_module_->GetTargetPhysicalQuantity(id)) {
    WarnReplaced("the <target-module> of module-id " +
                     boost::uuids::to_string(target_module_->module_id()) + " in instance \"" +
                     instance_->label() +
                     "\" already has a <target-physical-quantity> of physical-quantity-id " +
                     std::to_string(id),
                 taken->line());
  }
  target_physical_quantity_ = new tvml::TargetPhysicalQuantity(id);
  target_physical_quantity_->set_line(GetPlace().line);
  target_module_->AddTargetPhysicalQuantity(target_physical_quantity_);
  return true;
}

// Bridges and connectors.

bool TVMLHandler::ReadBridgeAttributes(const std::string& /*tag*/, int nb_attributes,
                                       const unsigned char** attributes) {
  TVSIM_ASSERT(implementation_);
  const std::string type = xml::GetAttributeStringOfLocalname(nb_attributes, attributes, "type");
  const std::string sub_type =
      xml::GetAttributeStringOfLocalname(nb_attributes, attributes, "sub-type");
  const std::string direction =
      xml::GetAttributeStringOfLocalname(nb_attributes, attributes, "direction");
  tvml::Bridge* bridge = tvml::Bridge::Create(type, sub_type, direction);
  if (bridge == nullptr) {
    ReportError(
        __LINE__, kFile,
        "could not create bridge of type \"" + type + "\" and direction \"" + direction + "\"");
    return false;
  }
  implementation_->set_bridge(bridge);
  return true;
}

bool TVMLHandler::ReadConnectorAttributes(const std::string& /*tag*/, int nb_attributes,
                                          const unsigned char** attributes) {
  TVSIM_ASSERT(implementation_ && implementation_->bridge());
  // A connector that never received a text belongs to nobody else.
  if (connector_owned_) delete connector_;
  connector_ =
      new tvml::Connector(xml::GetAttributeStringOfLocalname(nb_attributes, attributes, "type"));
  connector_owned_ = true;
  return true;
}

bool TVMLHandler::ParseConnectorChars(const std::string& text) {
  TVSIM_ASSERT(implementation_ && implementation_->bridge() && connector_);
  connector_->set_name(text);
  std::vector<tvml::Connector*>& connectors = implementation_->bridge()->connectors();
  if (std::find(connectors.begin(), connectors.end(), connector_) == connectors.end()) {
    connectors.push_back(connector_);
    connector_owned_ = false;
  }
  return true;
}

}  // namespace tvsim
