/*
 * Turns the callbacks of a namespace-aware SAX parse of a TVML file into a partial TarvelModel and
 * a table of the quantities computed by equations. The static callbacks forward to StartElement,
 * Text and EndElement, which share an element stack, with a parallel flag per open element telling
 * whether it received non-blank text. Module, unit and physical-quantity state is held between the
 * start and end of those elements, and a module comes to exist only at the end of its first
 * property name. Once the root element closes, nothing more is read, and the accessors from
 * integration() to SetTimeUnitOption hand the results to an xml::ModelConfig.
 */
#include "tvml/tvml_model_handler.h"

#include <exception>

#include <boost/uuid/string_generator.hpp>
#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "base/assert.h"
#include "base/message.h"
#include "base/string.h"
#include "tvml/definition.h"
#include "tvml/module.h"
#include "tvml/numerical_configuration.h"
#include "tvml/physical_quantity.h"
#include "tvml/tarvel_model.h"
#include "tvml/time_discretization.h"
#include "tvml/unit.h"
#include "xml/attribute.h"
#include "xml/model_config.h"

namespace tvml {

namespace {

// Passed with __LINE__ to every message_->Error call as the place of the reporting code.
const char kFile[] = "../../../lib/tvml/tvml_model_handler";

// Unit-ids of the language's base units that the pre-read names.
constexpr int kDimensionlessUnitId = 0;
// SetUnitName names only ids 0 and 3 itself and looks up ids above kLastBaseUnitId in the model;
// ids 1, 2 and 4 to 8 leave the name as given.
constexpr int kSecondUnitId = 3;
constexpr int kLastBaseUnitId = 8;

// A physical quantity without a (known) type.
constexpr int kNoPhysicalQuantityType = -1;

// Looks a keyword attribute up; false when it is absent.
bool GetKeyword(int nb_attributes, const unsigned char** attributes, const char* localname,
                std::string* value) {
  // The attribute text is taken by its pointer and length.
  const unsigned char* text = nullptr;
  int length = 0;
  if (!xml::GetAttributeOfLocalname(nb_attributes, attributes, localname, &text, &length)) {
    return false;
  }
  value->assign(reinterpret_cast<const char*>(text), length);
  return true;
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// A text as the user wrote it, for an error.
std::string Trimmed(std::string text) { return base::String::Trim(&text[0]); }

// On an unknown text *type is left as it was, so the caller keeps the kFunctionalUnit it set just
// before.
bool ReadModuleType(const std::string& text, int* type) {
  if (text == "functional-unit") {
    *type = Module::kFunctionalUnit;
  } else if (text == "container") {
    *type = Module::kContainer;
  } else if (text == "capsule") {
    *type = Module::kCapsule;
  } else {
    return false;
  }
  return true;
}

// The index in kNames is stored as the type, so the table's order must match the PhysicalQuantity
// codes that EndElement compares against, and the loop bound must follow the table's length.
bool ReadPhysicalQuantityType(const std::string& text, int* type) {
  static const char* const kNames[] = {
      "state",   "variable-parameter", "static-parameter", "func-expression",
      "nominal", "morphology"};
  for (int i = 0; i < 6; ++i) {
    if (text == kNames[i]) {
      *type = i;
      return true;
    }
  }
  return false;
}

// As above: "func-expression" gives 7 and "graph" gives 8, the two definition types that
// EndElement excludes through Definition::kFuncExpression and kGraph.
bool ReadDefinitionType(const std::string& text, int* type) {
  static const char* const kNames[] = {"ode",   "pde",         "dde",    "sde",
                                       "de",    "ae",          "assign", "func-expression",
                                       "graph", "conditional", "loop",   "reduction"};
  for (int i = 0; i < 12; ++i) {
    if (text == kNames[i]) {
      *type = i;
      return true;
    }
  }
  return false;
}

// The unit-id attribute, 0 when absent; a text that is no integer is
// refused with the attribute text, and so is a negative id unless
// `negative_is_second`, where it stands for the second.
bool ReadUnitId(int nb_attributes, const unsigned char** attributes, const std::string& element,
                base::Message* message, int* unit_id, bool negative_is_second = false) {
  *unit_id = 0;
  // An attribute that reads as an integer and is not negative is kept; with negative_is_second,
  // "-2" becomes 3. Otherwise, "-2" without the flag or a text that does not read, the call falls
  // through to the error, e.g. "invalid unit-id of <unit>: -2".
  if (xml::GetAttributeIntOfLocalname(nb_attributes, attributes, "unit-id", unit_id)) {
    if (*unit_id < 0 && negative_is_second) *unit_id = kSecondUnitId;
    if (*unit_id >= 0) return true;
  }
  message->Error(__LINE__, kFile,
                 "invalid unit-id of <" + element + ">: " +
                     xml::GetAttributeStringOfLocalname(nb_attributes, attributes, "unit-id"));
  return false;
}

}  // namespace

// The two columns match the order in which EndElement adds values to a row: the quantity's name,
// then the module's.
TVMLModelHandler::TVMLModelHandler(base::Message* message)
    : message_(message),
      variable_table_(new ipc::ModelVariableTable()),
      current_module_(nullptr),
      current_unit_(nullptr),
      module_type_(Module::kFunctionalUnit),
      physical_quantity_type_(kNoPhysicalQuantityType),
      definition_type_(Definition::kOde),
      definition_seen_(false),
      finished_(false) {
  // Every error path dereferences message_.
  TVSIM_ASSERT(message);
  variable_table_->add_column("Physical Quantity Name");
  variable_table_->add_column("Module Name");
}

TVMLModelHandler::~TVMLModelHandler() {}

// Counts from the innermost open element: with the stack [tarvel-model, module, property, name],
// Entry(0) is "name" and Entry(2) is "module". Past the bottom it gives an empty string, so
// comparisons simply fail.
const std::string& TVMLModelHandler::Entry(std::size_t i) const {
  static const std::string kNone;
  return i < element_stack_.size() ? element_stack_[element_stack_.size() - 1 - i] : kNone;
}

// ctx must be the handler given to the parser as its user data; the same holds for the other two
// callbacks.
void TVMLModelHandler::startElementNs(void* ctx, const unsigned char* localname,
                                      const unsigned char* /*prefix*/, const unsigned char* /*uri*/,
                                      int /*nb_namespaces*/, const unsigned char** /*namespaces*/,
                                      int nb_attributes, int /*nb_defaulted*/,
                                      const unsigned char** attributes) {
  TVMLModelHandler* handler = static_cast<TVMLModelHandler*>(ctx);
  TVSIM_ASSERT(handler);
  handler->StartElement(reinterpret_cast<const char*>(localname), nb_attributes, attributes);
}

void TVMLModelHandler::endElementNs(void* ctx, const unsigned char* /*localname*/,
                                    const unsigned char* /*prefix*/, const unsigned char* /*uri*/) {
  TVMLModelHandler* handler = static_cast<TVMLModelHandler*>(ctx);
  TVSIM_ASSERT(handler);
  handler->EndElement();
}

void TVMLModelHandler::characters(void* ctx, const unsigned char* ch, int len) {
  TVMLModelHandler* handler = static_cast<TVMLModelHandler*>(ctx);
  TVSIM_ASSERT(handler);
  handler->Text(std::string(reinterpret_cast<const char*>(ch), len));
}

void TVMLModelHandler::StartElement(const std::string& name, int nb_attributes,
                                    const unsigned char** attributes) {
  // Once the root element has closed, no element is pushed, so the stacks stay empty.
  if (finished_) return;
  // Both stacks are pushed here and popped together in EndElement, so text_read_.back() always
  // belongs to Entry(0).
  element_stack_.push_back(name);
  text_read_.push_back(false);
  // Fetched before this element is handled, so the branches below add to whatever configuration
  // and algorithm are current.
  NumericalConfiguration* configuration = model_ ? model_->numerical_configuration() : nullptr;
  Algorithm* algorithm = configuration ? configuration->algorithm() : nullptr;
  std::string keyword;

  // Elements met outside the places read here (an algorithm before any
  // numerical configuration, a unit outside the unit set ...) are skipped.
  if (name == "algorithm") {
    // Each <algorithm> inside a configuration installs a fresh Algorithm, which the following
    // random-generator and integration elements fill.
    if (configuration) configuration->set_algorithm(new Algorithm());
  } else if (name == "numerical-configuration") {
    if (model_) model_->set_numerical_configuration(new NumericalConfiguration());
  } else if (name == "random-generator") {
    // Without a type attribute the element is skipped silently. An unknown type, or a seed that is
    // not an integer, is reported and stores no generator. The seed is kept as its text, and an
    // empty one is allowed.
    if (!GetKeyword(nb_attributes, attributes, "type", &keyword)) return;
    RandomGenerator::Type type;
    if (keyword == "built-in") {
      type = RandomGenerator::kBuiltIn;
    } else if (keyword == "external") {
      type = RandomGenerator::kExternal;
    } else {
      message_->Error(__LINE__, kFile, "unknown type for random-generator: " + Quoted(keyword));
      return;
    }
    const std::string seed = xml::GetAttributeStringOfLocalname(nb_attributes, attributes, "seed");
    int number = 0;
    if (!seed.empty() && !xml::ReadInteger(seed, &number)) {
      message_->Error(__LINE__, kFile, "seed of <random-generator> must be an integer: " + seed);
      return;
    }
    if (algorithm) {
      algorithm->set_random_generator(new RandomGenerator(
          type, xml::GetAttributeStringOfLocalname(nb_attributes, attributes, "name"), seed));
    }
  } else if (name == "integration") {
    // Without a name the element is skipped, and an unknown name is reported. Either way the
    // algorithm keeps its previous integration.
    if (!GetKeyword(nb_attributes, attributes, "name", &keyword)) return;
    Algorithm::Integration integration;
    if (keyword == "euler") {
      integration = Algorithm::kEuler;
    } else if (keyword == "4th-rungekutta") {
      integration = Algorithm::kRungeKutta4;
    } else {
      message_->Error(__LINE__, kFile,
                      "unknown name for integration: " + Quoted(keyword) +
                          " (the names are \"euler\" and \"4th-rungekutta\")");
      return;
    }
    if (algorithm) algorithm->set_integration(integration);
  } else if (name == "tarvel-model") {
    // A model element inside the model is not a second model.
    if (!model_) model_.reset(new TarvelModel());
  } else if (name == "simulation-time-span") {
    // Unlike time-discretization, a negative unit-id is refused here.
    int unit_id = 0;
    if (!ReadUnitId(nb_attributes, attributes, name, message_, &unit_id)) return;
    if (configuration) configuration->set_simulation_time_span(new SimulationTimeSpan(unit_id));
  } else if (name == "time-discretization") {
    // A discretization must have a parent, which decides its owner: directly under
    // numerical-configuration it is the global one, under property it belongs to the current
    // module, and anywhere else it is deleted at once.
    if (element_stack_.size() < 2) return;
    int unit_id = 0;
    // As the full reader does, a negative unit-id stands for the second.
    if (!ReadUnitId(nb_attributes, attributes, name, message_, &unit_id, true)) return;
    TimeDiscretization* time_discretization = new TimeDiscretization(unit_id);
    // A discretization whose <step> is missing keeps this default step.
    time_discretization->set_step(xml::Model::kDefaultStep);
    if (Entry(1) == "numerical-configuration" && configuration) {
      configuration->set_time_discretization(time_discretization);
    } else if (Entry(1) == "property" && current_module_) {
      current_module_->set_time_discretization(time_discretization);
    } else {
      delete time_discretization;
    }
  } else if (name == "unit") {
    // Units are read only directly inside unit-set. Since AddUnit keeps even a refused duplicate,
    // current_unit_ stays valid, and the duplicate's name and elements go to that refused object.
    if (Entry(1) != "unit-set" || !model_) return;
    int unit_id = 0;
    if (!ReadUnitId(nb_attributes, attributes, name, message_, &unit_id)) return;
    current_unit_ = new Unit(unit_id);
    model_->AddUnit(current_unit_);  // a refused duplicate still lives in the model
  } else if (name == "element") {
    // Absent text attributes are skipped; the first one that SetText refuses drops the whole
    // element, with an error.
    if (Entry(1) != "unit" || !current_unit_) return;
    int unit_id = 0;
    if (!ReadUnitId(nb_attributes, attributes, name, message_, &unit_id)) return;
    UnitElement element(unit_id);
    for (const char* attribute : UnitElement::kTextAttributes) {
      if (!GetKeyword(nb_attributes, attributes, attribute, &keyword)) continue;
      if (!element.SetText(attribute, keyword)) {
        message_->Error(__LINE__, kFile,
                        std::string("invalid ") + attribute + " of <element>: " + keyword);
        return;
      }
    }
    current_unit_->AddElement(element);
  } else if (name == "module") {
    // Nothing of an earlier module carries over.
    current_module_ = nullptr;
    // The module's state is reset. An unknown type is reported, but the module is still created,
    // as a functional unit.
    module_type_ = Module::kFunctionalUnit;
    module_name_text_.clear();
    // Kept as raw text and parsed only when the module is created, at the end of its first
    // property name.
    module_id_text_ = xml::GetAttributeStringOfLocalname(nb_attributes, attributes, "module-id");
    if (GetKeyword(nb_attributes, attributes, "type", &keyword) &&
        !ReadModuleType(keyword, &module_type_)) {
      message_->Error(__LINE__, kFile, "unknown type for module: " + Quoted(keyword));
    }
  } else if (name == "physical-quantity") {
    // Nothing of an earlier quantity carries over: a quantity without a type
    // or without a name text gives no row.
    physical_quantity_type_ = kNoPhysicalQuantityType;
    // definition_seen_ is cleared too, so a definition from an earlier quantity cannot make this
    // one a row.
    physical_quantity_name_text_.clear();
    definition_seen_ = false;
    if (GetKeyword(nb_attributes, attributes, "type", &keyword) &&
        !ReadPhysicalQuantityType(keyword, &physical_quantity_type_)) {
      message_->Error(__LINE__, kFile, "unknown type for physical-quantity: " + Quoted(keyword));
    }
  } else if (name == "definition") {
    // Only a definition directly in implementation with a known type counts; a missing type is
    // ignored, and an unknown one is reported and leaves definition_seen_ false.
    if (Entry(1) != "implementation") return;
    if (!GetKeyword(nb_attributes, attributes, "type", &keyword)) return;
    if (ReadDefinitionType(keyword, &definition_type_)) {
      definition_seen_ = true;
    } else {
      message_->Error(__LINE__, kFile, "unknown type for definition: " + Quoted(keyword));
    }
  }
}

void TVMLModelHandler::EndElement() {
  if (finished_ || element_stack_.empty()) return;
  // An empty number element delivers no text: it would stand for the
  // default, as if it were not written at all.
  TimeDiscretization* unused = nullptr;
  // IsReadNumber is true only for a number element that has a target, so <step></step> or <step>
  // </step> under a live discretization is reported, while an ignored element is not.
  if (!text_read_.back() && IsReadNumber(&unused)) {
    message_->Error(__LINE__, kFile,
                    "empty <" + Entry(0) + ">: write its number, or leave the element out");
  }
  // A copy, because the back element is popped on the next line.
  const std::string name = element_stack_.back();
  element_stack_.pop_back();
  text_read_.pop_back();
  // Whatever follows the model element is no part of the model.
  if (element_stack_.empty()) finished_ = true;

  if (name == "module") {
    current_module_ = nullptr;
  } else if (name == "header") {
    // After the pop, size 1 means this header sat directly under the root element.
    if (element_stack_.size() == 1) header_read_ = true;
  } else if (name == "unit") {
    current_unit_ = nullptr;
  } else if (name == "physical-quantity") {
    // A row is added only for a state or variable parameter with a known definition other than
    // func-expression or graph, inside a created module; its key is "<module uuid>:<quantity
    // name>".
    const bool read_by_equation = physical_quantity_type_ == PhysicalQuantity::kState ||
                                  physical_quantity_type_ == PhysicalQuantity::kVariableParameter;
    if (read_by_equation && definition_seen_ && definition_type_ != Definition::kFuncExpression &&
        definition_type_ != Definition::kGraph && current_module_) {
      ipc::ModelVariable* variable = variable_table_->add_variable();
      variable->set_key(boost::uuids::to_string(current_module_->module_id()) + ":" +
                        physical_quantity_name_text_);
      variable->add_value(physical_quantity_name_text_);
      variable->add_value(current_module_->name());
    }
    definition_seen_ = false;
  } else if (name == "name") {
    // The module exists from the end of its first property name on.
    if (element_stack_.size() >= 2 && Entry(0) == "property" && Entry(1) == "module" && model_ &&
        !current_module_) {
      boost::uuids::uuid module_id;
      try {
        // boost's string_generator throws on malformed text. The module then stays uncreated, so
        // its discretization and quantity rows are dropped, and each later property name retries
        // and reports again.
        module_id = boost::uuids::string_generator()(module_id_text_);
      } catch (const std::exception&) {
        message_->Error(__LINE__, kFile, "invalid module-id of <module>: " + module_id_text_);
        return;
      }
      current_module_ = new Module(model_.get(), static_cast<Module::Type>(module_type_), module_id,
                                   module_name_text_);
    }
  }
}

// simulation-time-span counts once its span object exists. step, step-min and step-max count only
// directly under a time-discretization that is itself under numerical-configuration or property,
// and only when that configuration or current module actually holds a discretization.
bool TVMLModelHandler::IsReadNumber(TimeDiscretization** time_discretization) const {
  const std::string& name = Entry(0);
  NumericalConfiguration* configuration = model_ ? model_->numerical_configuration() : nullptr;
  *time_discretization = nullptr;
  if (name == "simulation-time-span") {
    return configuration != nullptr && configuration->simulation_time_span() != nullptr;
  }
  if (name != "step" && name != "step-min" && name != "step-max") return false;
  if (element_stack_.size() < 3 || Entry(1) != "time-discretization") return false;
  if (Entry(2) == "numerical-configuration" && configuration) {
    *time_discretization = configuration->time_discretization();
  } else if (Entry(2) == "property" && current_module_) {
    *time_discretization = current_module_->time_discretization();
  }
  return *time_discretization != nullptr;
}

void TVMLModelHandler::Text(const std::string& text) {
  if (finished_) return;
  const std::size_t size = element_stack_.size();
  TVSIM_ASSERT(size > 0);
  // Blanks alone are no text: a number element of blanks is empty.
  if (!Trimmed(text).empty()) text_read_.back() = true;
  const std::string& name = Entry(0);
  NumericalConfiguration* configuration = model_ ? model_->numerical_configuration() : nullptr;

  // Names are taken untrimmed. A module name is stored for the creation at the end of this
  // element, and a unit name goes straight to the current unit.
  if (name == "name") {
    if (size < 2) return;
    if (Entry(1) == "property" && size >= 3 && Entry(2) == "module") {
      module_name_text_ = text;
    } else if (Entry(1) == "physical-quantity") {
      physical_quantity_name_text_ = text;
    } else if (Entry(1) == "unit") {
      if (current_unit_) current_unit_->set_name(text);
    }
    return;
  }
  TimeDiscretization* time_discretization = nullptr;
  // Blanks alone leave the element empty, and its end says so.
  if (!IsReadNumber(&time_discretization) || Trimmed(text).empty()) return;
  if (name == "simulation-time-span") {
    boost::rational<long> length;
    // A negative length is read: the run refuses it with its own reason.
    if (!xml::ReadExactDecimal(text, &length)) {
      message_->Error(__LINE__, kFile, "could not read <simulation-time-span>: " + Trimmed(text));
      return;
    }
    configuration->simulation_time_span()->set_value(
        base::TimeDuration(length.numerator(), length.denominator()));
  } else if (name == "step") {
    boost::rational<long> step;
    std::string error;
    // "0.01" gives 1/100; zero or a negative step is refused with ReadStep's message.
    if (!TimeDiscretization::ReadStep(Trimmed(text), &step, &error)) {
      message_->Error(__LINE__, kFile, error);
      return;
    }
    time_discretization->set_step(base::TimeStep(step.numerator(), step.denominator()));
  } else {
    // The bounds are read as doubles, not exactly.
    double bound = 0;
    if (!xml::ReadDecimal(text, &bound)) {
      message_->Error(__LINE__, kFile, "could not read <" + name + ">: " + Trimmed(text));
      return;
    }
    if (name == "step-min") {
      time_discretization->set_step_min(bound);
    } else {
      time_discretization->set_step_max(bound);
    }
  }
}

// Gives RUNGE_KUTTA only for "4th-rungekutta" and EULER in every other case, including when there
// is no configuration or algorithm.
ipc::IntegrationMethod TVMLModelHandler::integration() const {
  const NumericalConfiguration* configuration =
      model_ ? model_->numerical_configuration() : nullptr;
  if (configuration && configuration->algorithm() &&
      configuration->algorithm()->integration() == Algorithm::kRungeKutta4) {
    return ipc::RUNGE_KUTTA;
  }
  return ipc::EULER;
}

// The reference points into the model, or at the default, and so holds as long as the handler
// keeps its model.
const base::TimeDuration& TVMLModelHandler::Length() const {
  const NumericalConfiguration* configuration =
      model_ ? model_->numerical_configuration() : nullptr;
  if (configuration && configuration->simulation_time_span()) {
    return configuration->simulation_time_span()->value();
  }
  return xml::Model::kDefaultLength;
}

// Only the global discretization is considered here; module steps are not.
const base::TimeStep& TVMLModelHandler::Step() const {
  const NumericalConfiguration* configuration =
      model_ ? model_->numerical_configuration() : nullptr;
  if (configuration && configuration->time_discretization()) {
    return configuration->time_discretization()->step();
  }
  return xml::Model::kDefaultStep;
}

// Requires a model for ids above kLastBaseUnitId. The name is left unchanged for -1, for ids 1, 2
// and 4 to 8, and for model ids that have no unit.
void TVMLModelHandler::SetUnitName(int unit_id, std::string* name) const {
  if (unit_id == kDimensionlessUnitId) {
    *name = "dimensionless";
  } else if (unit_id == kSecondUnitId) {
    *name = "second";
  } else if (unit_id > kLastBaseUnitId) {
    const Unit* unit = model_->GetUnit(unit_id);
    if (unit) *name = unit->name();
  }
}

// The config's current name stays the default; the model prefers the simulation time span's unit
// to the discretization's.
void TVMLModelHandler::SetLengthUnit(xml::ModelConfig* config) const {
  if (!model_) return;
  std::string name = config->length_unit();
  SetUnitName(model_->GetLengthUnit(), &name);
  config->set_length_unit(name);
}

void TVMLModelHandler::SetStepUnit(xml::ModelConfig* config) const {
  if (!model_) return;
  std::string name = config->step_unit();
  SetUnitName(model_->GetStepUnit(), &name);
  config->set_step_unit(name);
}

// False without a generator or with an empty seed; a seed that did not read was already refused at
// its element.
bool TVMLModelHandler::GetSeed(int* seed) const {
  const NumericalConfiguration* configuration =
      model_ ? model_->numerical_configuration() : nullptr;
  if (!configuration || !configuration->algorithm() ||
      !configuration->algorithm()->random_generator()) {
    return false;
  }
  const std::string& text = configuration->algorithm()->random_generator()->seed();
  if (text.empty()) return false;
  // The text was refused at its element unless it reads.
  return xml::ReadInteger(text, seed);
}

// Hands ownership of the table over, leaving variable_table_ null, so this must come after the
// parse ends, since EndElement adds rows to the table.
void TVMLModelHandler::SetVariableTable(xml::ModelConfig* config) {
  config->set_variable_table(variable_table_.release());
}

// Fills the option with the second and the model's time units derived from it; without a model the
// option is left untouched.
void TVMLModelHandler::SetTimeUnitOption(xml::ModelConfig* config) const {
  if (model_) model_->CollectTimeUnits(config->time_unit_option());
}

}  // namespace tvml
