// The element handlers of the module level: modules, units, time
// discretizations, ports and physical quantities.

#include <string>
#include <vector>

#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "base/assert.h"
#include "base/message.h"
#include "base/time_span.h"
#include "cas/annotator.h"
#include "parsers/tvml_handler.h"
#include "tvml/capsulation.h"
#include "tvml/module.h"
#include "tvml/nearest_name.h"
#include "tvml/numerical_configuration.h"
#include "tvml/physical_quantity.h"
#include "tvml/port.h"
#include "tvml/tarvel_model.h"
#include "tvml/time_discretization.h"
#include "tvml/unit.h"
#include "xml/attribute.h"

namespace tvsim {

namespace {

// Passed with __LINE__ to every report in this file, so each report names this source and the line
// that raised it.
const char kFile[] = "../../../lib/parsers/tvml_handler";

// Gives only the text, so where an attribute must be present the callers first ask HasAttribute,
// and only then read its text.
std::string AttributeText(int nb_attributes, const unsigned char** attributes,
                          const char* localname) {
  return xml::GetAttributeStringOfLocalname(nb_attributes, attributes, localname);
}

// Value and length are thrown away: only whether the attribute is there at all counts.
bool HasAttribute(int nb_attributes, const unsigned char** attributes, const char* localname) {
  const unsigned char* value = nullptr;
  int length = 0;
  return xml::GetAttributeOfLocalname(nb_attributes, attributes, localname, &value, &length);
}

}  // namespace

// Modules.

bool TVMLHandler::ReadModuleAttributes(const std::string& tag, int nb_attributes,
                                       const unsigned char** attributes) {
  // The checks run in a fixed order: a readable uuid, a known type, a non-nil id, then an id no
  // module of the model has yet. The module is created only after all four pass.
  boost::uuids::uuid module_id;
  if (!ReadUuid(nb_attributes, attributes, "module-id", tag, &module_id)) return false;
  const std::string type = AttributeText(nb_attributes, attributes, "type");
  // The module is built from the type text further down, so ReadType serves here as the check of
  // that text.
  tvml::Module::Type known_type = tvml::Module::kFunctionalUnit;
  if (!tvml::Module::ReadType(type.c_str(), &known_type)) {
    ReportError(__LINE__, kFile,
                "unknown type of <module>: " + type + " (module-id " +
                    boost::uuids::to_string(module_id) +
                    "; a module is a functional-unit, a capsule or a container)");
    return false;
  }
  // Checked after the type, so a module with both an unknown type and a nil id is reported for its
  // type.
  if (module_id.is_nil()) {
    ReportError(__LINE__, kFile,
                "the module-id of <module> is the nil uuid, which names no module: give it a "
                "uuid of its own");
    return false;
  }
  // The report names the earlier module and its line where they are known; a line of 0 or less is
  // left out of the text.
  if (const tvml::Module* taken = model_->GetModule(module_id)) {
    ReportError(__LINE__, kFile,
                "module-id " + boost::uuids::to_string(module_id) + " is already the id of " +
                    (taken->name().empty() ? std::string("the module")
                                           : "module \"" + taken->name() + "\"") +
                    (taken->line() > 0 ? " at line " + std::to_string(taken->line()) : "") +
                    ": give each module a module-id of its own");
    return false;
  }
  // Registers itself with the model, which owns it from now on.
  module_ = new tvml::Module(model_.get(), type.c_str(), module_id);
  module_->set_line(GetPlace().line);
  // module_open_ steers ReadTimeDiscretization and ReadStep to this module rather than to the
  // model header.
  module_open_ = true;
  // Both name sets start empty for each module, so names of an earlier module neither satisfy nor
  // fail this module's checks.
  quantity_names_.Clear();
  pending_names_.clear();
  return true;
}

bool TVMLHandler::HandleEndModule(const std::string& /*tag*/) {
  // Cleared before the checks, so the module counts as closed even when a name check fails below.
  module_open_ = false;
  // Each entry pairs a name that an equation read with the place it was read. Checking them here,
  // at the end, lets a quantity declared after the equation that names it still count. Only the
  // first unknown name is reported.
  for (const auto& name : pending_names_) {
    if (!quantity_names_.Contains(name.first)) {
      // The module's quantity names are gathered only on failure, for the did-you-mean suggestion.
      std::vector<std::string> names;
      for (const auto& entry : module_->physical_quantities()) {
        names.push_back(entry.second->name());
      }
      ReportErrorAt(__LINE__, kFile, name.second,
                    "could not find physical quantity with name " + name.first +
                        tvml::DidYouMean(name.first, names) + ": an equation reads " +
                        "the physical quantities of its own module by their names, and time");
      return false;
    }
  }
  // Reached only when every name resolved; after a failure the next ReadModuleAttributes clears
  // the list instead.
  pending_names_.clear();
  return true;
}

// Always fails: the inner module's id text is quoted so that the report points at it.
bool TVMLHandler::RefuseNestedModule(const std::string& /*tag*/, int nb_attributes,
                                     const unsigned char** attributes) {
  ReportError(__LINE__, kFile,
              "<module> inside <module>: " + AttributeText(nb_attributes, attributes, "module-id") +
                  " (modules nest through <capsulation>)");
  return false;
}

// Later duplicate-id reports of other modules quote this name.
bool TVMLHandler::ParseModuleNameChars(const std::string& text) {
  TVSIM_ASSERT(module_);
  module_->set_name(text);
  return true;
}

bool TVMLHandler::ReadModuleTemplate(const std::string& /*tag*/, int nb_attributes,
                                     const unsigned char** attributes) {
  TVSIM_ASSERT(module_);
  // A missing state is refused apart from a present but wrong one, so each gets its own message.
  if (!HasAttribute(nb_attributes, attributes, "state")) {
    ReportError(__LINE__, kFile, "missing state of <module>'s <template>");
    return false;
  }
  const std::string state = AttributeText(nb_attributes, attributes, "state");
  // Only the exact texts "true" and "false" are accepted; "True" or "1" falls to the error below.
  if (state == "true") {
    module_->set_is_template(true);
  } else if (state == "false") {
    module_->set_is_template(false);
  } else {
    ReportError(__LINE__, kFile, "state of <module>'s <template> must be a boolean, but: " + state);
    return false;
  }
  return true;
}

// The capsulating module's uuid is stored as read. Whether it names a module, or is nil, is not
// checked here.
bool TVMLHandler::ReadCapsulatedByAttributes(const std::string& tag, int nb_attributes,
                                             const unsigned char** attributes) {
  TVSIM_ASSERT(module_);
  boost::uuids::uuid module_id;
  if (!ReadUuid(nb_attributes, attributes, "module-id", tag, &module_id)) return false;
  tvml::Capsulation* capsulation = new tvml::Capsulation(true);
  capsulation->set_capsulated_by(new tvml::CapsulatedBy(module_id));
  capsulation->capsulated_by()->set_line(GetPlace().line);
  module_->set_capsulation(capsulation);
  return true;
}

// Units.

bool TVMLHandler::ReadUnit(const std::string& /*tag*/, int nb_attributes,
                           const unsigned char** attributes) {
  // Checked first so that a missing unit-id is told apart from an unreadable one.
  if (!HasAttribute(nb_attributes, attributes, "unit-id")) {
    ReportError(__LINE__, kFile, "missing unit-id of <unit>");
    return false;
  }
  const std::string text = AttributeText(nb_attributes, attributes, "unit-id");
  unit_ = tvml::Unit::Create(text);
  if (unit_ == nullptr) {
    ReportError(__LINE__, kFile, "invalid unit-id of <unit>: " + text);
    return false;
  }
  unit_->set_line(GetPlace().line);
  // The line is set before this check, so a unit refused here already carries its own line.
  if (const tvml::Unit* taken = model_->GetUnit(unit_->unit_id())) {
    ReportError(
        __LINE__, kFile,
        "unit-id " + std::to_string(unit_->unit_id()) + " is already the id of " +
            (taken->name().empty() ? std::string("the unit") : "unit \"" + taken->name() + "\"") +
            (taken->line() > 0 ? " at line " + std::to_string(taken->line()) : "") +
            ": give each unit a unit-id of its own");
    // Not yet handed to the model, so the handler frees it itself. unit_ is reset so that the
    // asserts of later name and element handlers fire instead of touching freed memory.
    delete unit_;
    unit_ = nullptr;
    return false;
  }
  // The model owns the unit from now on.
  model_->AddUnit(unit_);
  return true;
}

bool TVMLHandler::ReadUnitName(const std::string& text) {
  TVSIM_ASSERT(unit_);
  unit_->set_name(text);
  return true;
}

bool TVMLHandler::ReadUnitElement(const std::string& /*tag*/, int nb_attributes,
                                  const unsigned char** attributes) {
  TVSIM_ASSERT(unit_);
  if (!HasAttribute(nb_attributes, attributes, "unit-id")) {
    ReportError(__LINE__, kFile, "missing unit-id of <element>");
    return false;
  }
  const std::string text = AttributeText(nb_attributes, attributes, "unit-id");
  int unit_id = -1;
  // Unlike port and quantity ids, a unit element's unit-id may be 0; only negative or unreadable
  // text is refused.
  if (!xml::ReadInteger(text, &unit_id) || unit_id < 0) {
    ReportError(__LINE__, kFile, "invalid unit-id of <element>: " + text);
    return false;
  }
  tvml::UnitElement element(unit_id);
  element.set_line(GetPlace().line);
  // Each text attribute is optional. The first one present whose text SetText refuses ends the
  // whole element with an error, and the element is not added.
  for (const char* attribute : tvml::UnitElement::kTextAttributes) {
    if (!HasAttribute(nb_attributes, attributes, attribute)) continue;
    const std::string value = AttributeText(nb_attributes, attributes, attribute);
    if (!element.SetText(attribute, value)) {
      ReportError(__LINE__, kFile, std::string("invalid ") + attribute + " of <element>: " + value);
      return false;
    }
  }
  // Reached only once every present attribute was accepted.
  unit_->AddElement(element);
  return true;
}

// Time discretization.

bool TVMLHandler::ReadTimeDiscretization(const std::string& /*tag*/, int nb_attributes,
                                         const unsigned char** attributes) {
  if (!HasAttribute(nb_attributes, attributes, "unit-id")) {
    ReportError(__LINE__, kFile, "missing unit-id of time-discretization");
    return false;
  }
  const std::string unit_id = AttributeText(nb_attributes, attributes, "unit-id");
  // A null result means the unit-id text was refused; nothing has been attached yet.
  tvml::TimeDiscretization* time_discretization = tvml::TimeDiscretization::Create(unit_id);
  if (time_discretization == nullptr) {
    ReportError(__LINE__, kFile, "invalid unit-id of <time-discretization>: " + unit_id);
    return false;
  }
  time_discretization->set_line(GetPlace().line);
  // Inside a module the discretization is the module's own; inside the
  // header it is the model's, whatever modules came before.
  if (module_open_) {
    TVSIM_ASSERT(module_);
    module_->set_time_discretization(time_discretization);
  } else {
    tvml::NumericalConfiguration* configuration = new tvml::NumericalConfiguration();
    configuration->set_time_discretization(time_discretization);
    model_->set_numerical_configuration(configuration);
  }
  return true;
}

bool TVMLHandler::ReadStep(const std::string& text) {
  // When TakeNumberText declines the text, the call succeeds without reading it.
  if (!TakeNumberText(text)) return true;
  boost::rational<long> value;
  std::string error;
  if (!tvml::TimeDiscretization::ReadStep(text, &value, &error)) {
    ReportError(__LINE__, kFile, error);
    return false;
  }
  // The step is kept as a fraction: a value of 1/10 becomes TimeStep(1, 10).
  const base::TimeStep step(value.numerator(), value.denominator());
  tvml::TimeDiscretization* time_discretization = nullptr;
  // The same choice as in ReadTimeDiscretization, so a step must come after its
  // <time-discretization> in the same scope; the asserts rest on that order.
  if (module_open_) {
    TVSIM_ASSERT(module_ && module_->time_discretization());
    time_discretization = module_->time_discretization();
  } else {
    TVSIM_ASSERT(model_->numerical_configuration() &&
                 model_->numerical_configuration()->time_discretization());
    time_discretization = model_->numerical_configuration()->time_discretization();
  }
  time_discretization->set_step(step);
  time_discretization->set_line(GetPlace().line);
  return true;
}

// Ports.

bool TVMLHandler::ReadPortAttributes(const std::string& /*tag*/, int nb_attributes,
                                     const unsigned char** attributes) {
  TVSIM_ASSERT(module_);
  const std::string direction = AttributeText(nb_attributes, attributes, "direction");
  const std::string port_id = AttributeText(nb_attributes, attributes, "port-id");
  const std::string multiple = AttributeText(nb_attributes, attributes, "multiple");
  // Exactly "in" or "out"; a missing direction gives empty text and is refused here too.
  if (direction != "in" && direction != "out") {
    ReportError(__LINE__, kFile,
                "direction of <port> must be \"in\" or \"out\", but: " + direction);
    return false;
  }
  int id = 0;
  // The integer is only checked here; Create below gets the port-id text itself.
  if (!xml::ReadInteger(port_id, &id) || id <= 0) {
    ReportError(__LINE__, kFile, "port-id must be a positive integer: " + port_id);
    return false;
  }
  // A later port of an id replaces an earlier one, as the format says.
  if (const tvml::Port* taken = module_->GetPort(id)) {
    WarnReplaced("port-id " + std::to_string(id) + " of " + tvml::ModuleText(*module_) +
                     " is already the id of the port",
                 taken->line());
  }
  // The two forms differ only in whether the quantity reference is passed. The multiple text is
  // handed to Create unchecked by this method.
  if (HasAttribute(nb_attributes, attributes, "ref-physical-quantity-id")) {
    const std::string ref = AttributeText(nb_attributes, attributes, "ref-physical-quantity-id");
    port_ = tvml::Port::Create(module_, direction, port_id, ref, multiple);
    if (port_ == nullptr) {
      ReportError(__LINE__, kFile, "invalid ref-physical-quantity-id of <port>: " + ref);
      return false;
    }
  } else {
    port_ = tvml::Port::Create(module_, direction, port_id, multiple);
    if (port_ == nullptr) {
      ReportError(__LINE__, kFile, "could not create port: " + port_id);
      return false;
    }
  }
  port_->set_line(GetPlace().line);
  return true;
}

// The text is dropped; the assert only requires that the port was created.
bool TVMLHandler::ParsePortNameChars(const std::string& /*text*/) {
  // The name only documents the port.
  TVSIM_ASSERT(port_);
  return true;
}

// Physical quantities.

bool TVMLHandler::ReadPQAttributes(const std::string& /*tag*/, int nb_attributes,
                                   const unsigned char** attributes) {
  TVSIM_ASSERT(module_);
  // The quantity before this one is finished: errors from here on are not
  // its.
  physical_quantity_ = nullptr;
  // type is checked for presence before the id is parsed, so a missing attribute is always
  // reported ahead of a bad value.
  if (!HasAttribute(nb_attributes, attributes, "physical-quantity-id")) {
    ReportError(__LINE__, kFile, "missing physical-quantity-id of <physical-quantity>");
    return false;
  }
  if (!HasAttribute(nb_attributes, attributes, "type")) {
    ReportError(__LINE__, kFile, "missing type of <physical-quantity>");
    return false;
  }
  const std::string id = AttributeText(nb_attributes, attributes, "physical-quantity-id");
  const std::string type = AttributeText(nb_attributes, attributes, "type");
  int number = 0;
  // "0", "-3" and non-numbers are refused alike.
  if (!xml::ReadInteger(id, &number) || number <= 0) {
    ReportError(__LINE__, kFile, "physical-quantity-id must be a positive integer");
    return false;
  }
  if (const tvml::PhysicalQuantity* taken = module_->GetPhysicalQuantity(number)) {
    ReportError(__LINE__, kFile,
                "same physical-quantity-id already exists: " + std::to_string(number) +
                    " is the id of " +
                    (taken->name().empty() ? std::string("the physical quantity")
                                           : "physical quantity \"" + taken->name() + "\"") +
                    (taken->line() > 0 ? " at line " + std::to_string(taken->line()) : "") +
                    ": give each physical quantity of a module a physical-quantity-id of its "
                    "own");
    return false;
  }
  // Registers itself with the module, which owns it from now on.
  physical_quantity_ = tvml::PhysicalQuantity::Create(module_, type, id);
  if (physical_quantity_ == nullptr) {
    const std::vector<std::string> types = tvml::PhysicalQuantity::TypeNames();
    ReportError(__LINE__, kFile,
                "unknown type of <physical-quantity>: " + type + tvml::DidYouMean(type, types) +
                    "; a physical quantity is a " + tvml::JoinNames(types, "or"));
    return false;
  }
  physical_quantity_->set_line(GetPlace().line);
  return true;
}

bool TVMLHandler::ParseNameChars(const std::string& text) {
  TVSIM_ASSERT(physical_quantity_);
  // The message tells "time", which stands for the simulated time, apart from other refused names.
  if (!cas::NamesQuantity(text)) {
    ReportError(
        __LINE__, kFile,
        "a physical quantity cannot be named " + text + ": in equations the name stands for " +
            (text == "time" ? "the simulated time" : "a variable of an imported SBML model"));
    return false;
  }
  // Set before the duplicate check, so a refused quantity still carries the name.
  physical_quantity_->set_name(text);
  // Equations find a quantity by its name and the outputs name their columns
  // by it, so a second one of the same name would be read by nobody.
  const int id = physical_quantity_->physical_quantity_id();
  const auto taken = quantity_names_.Emplace(text, id);
  // The same name given again to the same id is accepted. Quantity 3 named "x" followed by
  // quantity 5 named "x" fails: Emplace finds 3, 3 differs from 5, and the report reads "physical
  // quantities 3 and 5 have the same name: x".
  if (!taken.second && *taken.first != id) {
    ReportError(__LINE__, kFile,
                "physical quantities " + std::to_string(*taken.first) + " and " +
                    std::to_string(id) + " have the same name: " + text);
    return false;
  }
  return true;
}

bool TVMLHandler::ReadValueType(const std::string& /*tag*/, int nb_attributes,
                                const unsigned char** attributes) {
  TVSIM_ASSERT(physical_quantity_);
  int unit_id = 0;
  // A missing or unreadable unit-id and a negative one fall into the same error.
  if (!xml::GetAttributeIntOfLocalname(nb_attributes, attributes, "unit-id", &unit_id) ||
      unit_id < 0) {
    ReportError(
        __LINE__, kFile,
        "invalid unit-id of <value-type>: " + AttributeText(nb_attributes, attributes, "unit-id"));
    return false;
  }
  // Every value type is a double; each <value-type> adds one more instead of replacing the last.
  physical_quantity_->AddValueType(tvml::ValueType(tvml::ValueType::kDouble, unit_id));
  return true;
}

bool TVMLHandler::ReadDimensionAttributes(const std::string& /*tag*/, int nb_attributes,
                                          const unsigned char** attributes) {
  TVSIM_ASSERT(physical_quantity_);
  if (!HasAttribute(nb_attributes, attributes, "type")) {
    ReportError(__LINE__, kFile, "missing type of dimension");
    return false;
  }
  const std::string type = AttributeText(nb_attributes, attributes, "type");
  tvml::Dimension::Type dimension_type = tvml::Dimension::kScalar;
  if (!tvml::Dimension::ReadType(type, &dimension_type)) {
    // Listed here only for the suggestion and the message; ReadType does the check itself.
    const std::vector<std::string> types = {"scalar", "vector", "matrix"};
    ReportError(__LINE__, kFile,
                "could not create dimension: " + type + tvml::DidYouMean(type, types) +
                    "; a dimension is a " + tvml::JoinNames(types, "or"));
    return false;
  }
  // Replaces any dimension set before, together with its row and column.
  physical_quantity_->set_dimension(tvml::Dimension(dimension_type));
  return true;
}

bool TVMLHandler::ReadDimensionRowChars(const std::string& text) {
  if (!TakeNumberText(text)) return true;
  // Row and column need a <dimension> read first, as the assert requires.
  TVSIM_ASSERT(physical_quantity_ && physical_quantity_->dimension());
  int row = 0;
  // Only positive integers: a row of 0 is refused.
  if (!xml::ReadInteger(text, &row) || row <= 0) {
    ReportError(__LINE__, kFile, "could not read row: " + text);
    return false;
  }
  physical_quantity_->dimension()->set_row(row);
  return true;
}

bool TVMLHandler::ReadDimensionColChars(const std::string& text) {
  if (!TakeNumberText(text)) return true;
  TVSIM_ASSERT(physical_quantity_ && physical_quantity_->dimension());
  int col = 0;
  if (!xml::ReadInteger(text, &col) || col <= 0) {
    ReportError(__LINE__, kFile, "could not read col: " + text);
    return false;
  }
  physical_quantity_->dimension()->set_col(col);
  return true;
}

bool TVMLHandler::ReadMaxDelay(const std::string& text) {
  if (!TakeNumberText(text)) return true;
  TVSIM_ASSERT(physical_quantity_);
  double max_delay = 0;
  // A delay of 0 is accepted; negative or unreadable text is refused.
  if (!xml::ReadDecimal(text, &max_delay) || max_delay < 0) {
    ReportError(__LINE__, kFile, "could not read <max-delay>: " + text);
    return false;
  }
  physical_quantity_->set_max_delay(max_delay);
  return true;
}

}  // namespace tvsim
