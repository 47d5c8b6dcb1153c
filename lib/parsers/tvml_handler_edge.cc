// The element handlers of edges, templates, instances, bridges and
// connectors.

#include <algorithm>
#include <string>

#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "base/assert.h"
#include "base/message.h"
#include "parsers/tvml_handler.h"
#include "tvml/definition.h"
#include "tvml/edge.h"
#include "tvml/implementation.h"
#include "tvml/instance.h"
#include "tvml/tarvel_model.h"
#include "xml/attribute.h"

namespace tvsim {

namespace {

const char kFile[] = "../../../lib/parsers/tvml_handler";

}  // namespace

// Edges.

bool TVMLHandler::ReadEdgeAttributes(const std::string& tag, int nb_attributes,
                                     const unsigned char** attributes) {
  // The edge before this one is finished: errors from here on are not its.
  edge_ = nullptr;
  // Neither attribute is required here: an absent one reads as an empty string, and Edge::Create
  // alone decides whether the type is acceptable, its null result being reported below.
  const std::string type = xml::GetAttributeStringOfLocalname(nb_attributes, attributes, "type");
  const std::string multiple =
      xml::GetAttributeStringOfLocalname(nb_attributes, attributes, "multiple");
  boost::uuids::uuid edge_id;
  // Any failure before Edge::Create returns leaves edge_ null, so a following tail or head trips
  // the assertion in ReadEdgeEnd instead of attaching to the previous edge.
  if (!ReadUuid(nb_attributes, attributes, "edge-id", tag, &edge_id)) return false;
  // Duplicate ids are refused before creation. A stored line of 0 leaves out the "at line" part,
  // so the message ends right after "the edge".
  if (const tvml::Edge* taken = model_->GetEdge(edge_id)) {
    ReportError(__LINE__, kFile,
                "edge-id " + boost::uuids::to_string(edge_id) + " is already the id of the edge" +
                    (taken->line() > 0 ? " at line " + std::to_string(taken->line()) : "") +
                    ": give each edge an edge-id of its own");
    return false;
  }
  // Registers itself with the model, which owns it from now on.
  edge_ = tvml::Edge::Create(model_.get(), type, edge_id, multiple);
  // Create returns null when it refuses the type or the multiple value; edge_ then stays null, as
  // after the failures above.
  if (edge_ == nullptr) {
    ReportError(__LINE__, kFile, "could not create edge: " + type);
    return false;
  }
  // The stored line is what a later duplicate edge-id report quotes.
  edge_->set_line(GetPlace().line);
  return true;
}

bool TVMLHandler::ReadEdgeTailAttributes(const std::string& tag, int nb_attributes,
                                         const unsigned char** attributes) {
  // A tail is the out-port end, so ReadEdgeEnd gets head set to false.
  return ReadEdgeEnd(tag, nb_attributes, attributes, false);
}

bool TVMLHandler::ReadEdgeHeadAttributes(const std::string& tag, int nb_attributes,
                                         const unsigned char** attributes) {
  // A head is the in-port end, so ReadEdgeEnd gets head set to true.
  return ReadEdgeEnd(tag, nb_attributes, attributes, true);
}

bool TVMLHandler::ReadEdgeEnd(const std::string& tag, int nb_attributes,
                              const unsigned char** attributes, bool head) {
  TVSIM_ASSERT(edge_);
  boost::uuids::uuid module_id;
  if (!ReadUuid(nb_attributes, attributes, "module-id", tag, &module_id)) return false;
  const std::string port_id =
      xml::GetAttributeStringOfLocalname(nb_attributes, attributes, "port-id");
  // The module-id is read first, so a missing or malformed module-id is reported before the
  // port-id is checked.
  if (!CheckPortId(port_id, tag)) return false;
  // A second end of the kind would replace the first without a word.
  const tvml::EdgeVertex* first =
      head ? static_cast<const tvml::EdgeVertex*>(edge_->head()) : edge_->tail();
  if (first != nullptr) {
    ReportError(__LINE__, kFile,
                "a second <" + tag + "> of the edge" +
                    (first->line() > 0 ? ", the first at line " + std::to_string(first->line())
                                       : std::string()) +
                    ": an edge leads from one out-port to one in-port");
    return false;
  }
  // The line passed here is what the second-end report quotes for the first end.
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
  // The || stops early, so ref-module-id is not read at all when template-id fails.
  if (!ReadUuid(nb_attributes, attributes, "template-id", tag, &template_id) ||
      !ReadUuid(nb_attributes, attributes, "ref-module-id", tag, &module_id)) {
    return false;
  }
  // Duplicates are caught here first, so a false from AddTemplate below is reported only as a nil
  // id.
  if (model_->templates().count(template_id) != 0) {
    const int line = model_->GetTemplateLine(template_id);
    ReportError(__LINE__, kFile,
                "template-id " + boost::uuids::to_string(template_id) +
                    " is already the id of the template" +
                    (line > 0 ? " at line " + std::to_string(line) : "") +
                    ": give each template a template-id of its own");
    return false;
  }
  if (!model_->AddTemplate(template_id, module_id)) {
    ReportError(__LINE__, kFile, "nil template-id or ref-module-id of <template>");
    return false;
  }
  // GetTemplateLine reads this back when a later template repeats the id; a template whose line
  // was never set gives no "at line" text.
  model_->set_template_line(template_id, GetPlace().line);
  return true;
}

// Instances.

bool TVMLHandler::ReadInstance(const std::string& tag, int nb_attributes,
                               const unsigned char** attributes) {
  boost::uuids::uuid module_id;
  if (!ReadUuid(nb_attributes, attributes, "module-id", tag, &module_id)) return false;
  // The label is not checked. It serves the instance and the messages here and in target-module
  // and target-physical-quantity reports.
  const std::string label = xml::GetAttributeStringOfLocalname(nb_attributes, attributes, "label");
  // The module-id names the instance's copy: a nil one names nothing, and a
  // second instance under one would replace the first without a word.
  if (module_id.is_nil()) {
    ReportError(__LINE__, kFile,
                "the module-id of instance \"" + label +
                    "\" is the nil uuid, which names no copy: give it a uuid of its own");
    return false;
  }
  if (const tvml::Instance* taken = model_->GetInstance(module_id)) {
    ReportError(__LINE__, kFile,
                "module-id " + boost::uuids::to_string(module_id) +
                    " is already the id of instance \"" + taken->label() + "\"" +
                    (taken->line() > 0 ? " at line " + std::to_string(taken->line()) : "") +
                    ": give each instance a module-id of its own");
    return false;
  }
  // instance_ stays current after this call, so later instance-of and target-module elements
  // attach to this instance.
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
  // A second one would replace the first and its overrides without a word.
  if (instance_->GetTargetModule(module_id) != nullptr) {
    ReportError(__LINE__, kFile,
                "a second <target-module> of module-id " + boost::uuids::to_string(module_id) +
                    " in instance \"" + instance_->label() +
                    "\": give the overrides of one module in one <target-module>");
    return false;
  }
  // target_module_ becomes the module that following target-physical-quantity elements attach to.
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
  // The raw value is fetched first so that a missing attribute and a malformed one get different
  // messages.
  if (!xml::GetAttributeOfLocalname(nb_attributes, attributes, "physical-quantity-id", &value,
                                    &length)) {
    ReportError(__LINE__, kFile, "missing physical-quantity-id of <target-physical-quantity>");
    return false;
  }
  int id = 0;
  // For example, "7" passes, while "0" and "-3" fail the sign test and "x" fails ReadInteger; each
  // gets the one message.
  if (!xml::ReadInteger(std::string(reinterpret_cast<const char*>(value), length), &id) ||
      id <= 0) {
    ReportError(__LINE__, kFile, "physical-quantity-id must be a positive integer");
    return false;
  }
  // The duplicate test is per target module, so one id may appear in two different target modules.
  if (target_module_->GetTargetPhysicalQuantity(id) != nullptr) {
    ReportError(__LINE__, kFile,
                "a second <target-physical-quantity> of physical-quantity-id " +
                    std::to_string(id) + " in instance \"" + instance_->label() +
                    "\": give the overrides of one quantity in one <target-physical-quantity>");
    return false;
  }
  // While its element is open, HolderText names this quantity's id and CommitImplementation and
  // CommitInitialValue attach their objects to it.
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
  // Create judges all three values; the failure message names only type and direction.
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
  // A connector needs the current implementation's bridge, which ReadBridgeAttributes sets.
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
  // Each call overwrites the name. The find keeps a connector that gets text more than once from
  // being listed twice.
  connector_->set_name(text);
  std::vector<tvml::Connector*>& connectors = implementation_->bridge()->connectors();
  if (std::find(connectors.begin(), connectors.end(), connector_) == connectors.end()) {
    connectors.push_back(connector_);
    // From here on ReadConnectorAttributes leaves this connector alone, since the bridge's list
    // holds it.
    connector_owned_ = false;
  }
  return true;
}

}  // namespace tvsim
