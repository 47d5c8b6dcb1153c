/*
 * Collects the variables of an SBML model into a two-column table while the XML is parsed through
 * libxml2's SAX2 element callbacks, which get the handler back as ctx. startElementNs pushes each
 * element name on a stack and adds a row for each compartment, parameter, reaction or species
 * listed directly under "model"; endElementNs pops it. Once the root element closes, both
 * callbacks ignore everything that follows. SetVariableTable then hands the table to the config
 * and leaves the handler without one.
 */
#include "sbml/sbml_model_handler.h"

#include "base/assert.h"
#include "base/message.h"
#include "units/dimension_scale.h"
#include "xml/attribute.h"
#include "xml/model_config.h"

namespace sbml {

namespace {

// The key prefix of every row: the nil uuid (the only scope of a pure SBML
// model) and the SBML name space.
const char kKeyPrefix[] = "00000000-0000-0000-0000-000000000000:/sbml:";

// Local parameters of a kinetic law share the name "parameter"; startElementNs tells them apart by
// depth alone.
bool IsVariableElement(const std::string& name) {
  return name == "compartment" || name == "parameter" || name == "reaction" || name == "species";
}

}  // namespace

SBMLModelHandler::SBMLModelHandler(base::Message* message)
    : message_(message), variable_table_(new ipc::ModelVariableTable()), finished_(false) {
  TVSIM_ASSERT(message);
  // The two add_value calls per row fill these columns in this order: id, then name.
  variable_table_->add_column("Id");
  variable_table_->add_column("Name");
}

SBMLModelHandler::~SBMLModelHandler() {}

void SBMLModelHandler::startElementNs(void* ctx, const unsigned char* localname,
                                      const unsigned char* /*prefix*/, const unsigned char* /*uri*/,
                                      int /*nb_namespaces*/, const unsigned char** /*namespaces*/,
                                      int nb_attributes, int /*nb_defaulted*/,
                                      const unsigned char** attributes) {
  SBMLModelHandler* handler = static_cast<SBMLModelHandler*>(ctx);
  TVSIM_ASSERT(handler);
  if (handler->finished_) return;
  std::vector<std::string>& stack = handler->element_stack_;
  // For sbml/model/listOfSpecies/species the stack holds four names with "model" third from the
  // top, so the test below passes.
  stack.push_back(reinterpret_cast<const char*>(localname));
  // A child of any list directly inside "model"; a kinetic law's local
  // parameters lie deeper.
  if (IsVariableElement(stack.back()) && stack.size() >= 4 && stack[stack.size() - 3] == "model") {
    const std::string id = xml::GetAttributeStringOfLocalname(nb_attributes, attributes, "id");
    ipc::ModelVariable* variable = handler->variable_table_->add_variable();
    // For id "k1" the key is the nil uuid followed by ":/sbml:k1".
    variable->set_key(kKeyPrefix + id);
    variable->add_value(id);
    variable->add_value(xml::GetAttributeStringOfLocalname(nb_attributes, attributes, "name"));
  }
}

void SBMLModelHandler::endElementNs(void* ctx, const unsigned char* /*localname*/,
                                    const unsigned char* /*prefix*/, const unsigned char* /*uri*/) {
  SBMLModelHandler* handler = static_cast<SBMLModelHandler*>(ctx);
  TVSIM_ASSERT(handler);
  // An end with nothing pushed, as after the root closed, leaves the stack untouched.
  if (handler->finished_ || handler->element_stack_.empty()) return;
  handler->element_stack_.pop_back();
  if (handler->element_stack_.empty()) handler->finished_ = true;
}

void SBMLModelHandler::SetVariableTable(xml::ModelConfig* config) {
  // The config takes ownership, and variable_table_ is null afterwards.
  config->set_variable_table(variable_table_.release());
}

void SBMLModelHandler::SetTimeUnitOption(xml::ModelConfig* config) const {
  config->time_unit_option()->Add(new quantity::DimensionScale("dimensionless"));
}

}  // namespace sbml
