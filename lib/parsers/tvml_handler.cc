/*
 * Reads a TVML model as a table-driven state machine. The constructor creates one named parse
 * state per element context, and RegisterElementTable binds each state and tag to the state it
 * leads to and to the member handlers for its start, end and text. Content of math elements goes
 * to a MathReader and content of import elements to a CacheHandler, both registered as inner
 * handlers of their states. Statements the MathReader builds are fetched through a stack of marks
 * (MarkStatements, PopOwnStatement, DropMark), so an element only takes statements pushed since it
 * began. Objects under construction sit in pointer fields, and the destructor deletes the
 * condition, definition, implementation, initial value and owned connector that a stopped parse
 * leaves.
 */
#include "parsers/tvml_handler.h"

#include <exception>
#include <string>
#include <vector>

#include <boost/uuid/uuid_io.hpp>

#include "base/assert.h"
#include "base/message.h"
#include "cas/annotator.h"
#include "mathml/statement.h"
#include "parsers/cache_handler.h"
#include "parsers/tvml_handler_math_reader.h"
#include "sbml/ode_model_fill.h"
#include "tvml/definition.h"
#include "tvml/edge.h"
#include "tvml/implementation.h"
#include "tvml/initial_value.h"
#include "tvml/instance.h"
#include "tvml/module.h"
#include "tvml/physical_quantity.h"
#include "tvml/tarvel_model.h"
#include "xml/attribute.h"

namespace tvsim {

namespace {

const char kFile[] = "../../../lib/parsers/tvml_handler";

}  // namespace

// Both inner handlers share this reader's message, so their errors land in the same record; the
// MathReader also receives this handler.
TVMLHandler::TVMLHandler(DataValSet& values, bool trace, const char* model_path,
                         base::Message* message)
    : BaseXMLHandler(trace, message),
      mathml_handler_(new MathReader(this, trace, message)),
      cache_handler_(new CacheHandler(message)),
      model_path_(model_path),
      internal_import_(false),
      connector_(nullptr),
      implementation_(nullptr),
      initial_value_(nullptr),
      iteration_(nullptr),
      while_(nullptr),
      definition_(nullptr),
      physical_quantity_(nullptr),
      instance_(nullptr),
      target_module_(nullptr),
      target_physical_quantity_(nullptr),
      port_(nullptr),
      module_(nullptr),
      edge_(nullptr),
      unit_(nullptr),
      model_(new tvml::TarvelModel()),
      condition_(nullptr),
      values_(values),
      module_open_(false),
      connector_owned_(false) {
  // Keeps each state's name for the reader's own messages.
  auto NewState = [this](const char* name) {
    const int id = NewParseState(name);
    state_names_[id] = name;
    return id;
  };
  // Every state must exist before RegisterElementTable runs, since the table refers to these ids.
  annotation_state_ = NewState("PARSING_ANNOTATION");
  header_state_ = NewState("PARSING_HEADER");
  numerical_conf_state_ = NewState("PARSING_NUMERICAL_CONF");
  time_discretization_state_ = NewState("PARSING_TIME_DISCRETIZATION");
  step_state_ = NewState("PARSING_STEP");
  unit_set_state_ = NewState("PARSING_UNIT_SET");
  unit_state_ = NewState("PARSING_UNIT");
  unit_name_state_ = NewState("PARSING_UNIT_NAME");
  unit_element_state_ = NewState("PARSING_UNIT_ELEMENT");
  module_set_state_ = NewState("PARSING_MODULE_SET");
  module_state_ = NewState("PARSING_MODULE");
  module_name_state_ = NewState("PARSING_MODULE_NAME");
  capsulation_state_ = NewState("PARSING_CAPSULATION");
  capsulated_by_state_ = NewState("PARSING_CAPSULATED_BY");
  frame_coord_state_ = NewState("PARSING_FRAME_COORD");
  frame_origin_state_ = NewState("PARSING_FRAME_ORIGIN");
  frame_rotation_state_ = NewState("PARSING_FRAME_ROTATION");
  port_set_state_ = NewState("PARSING_PORT_SET");
  port_state_ = NewState("PARSING_PORT");
  port_name_state_ = NewState("PARSING_PORT_NAME");
  pq_set_state_ = NewState("PARSING_PQ_SET");
  pq_state_ = NewState("PARSING_PQ");
  value_type_set_state_ = NewState("PARSING_VALUE_TYPE_SET");
  value_type_state_ = NewState("PARSING_VALUE_TYPE");
  pq_dimension_state_ = NewState("PARSING_PQ_DIMENSION");
  pq_dim_row_state_ = NewState("PARSING_PQ_DIM_ROW");
  pq_dim_col_state_ = NewState("PARSING_PQ_DIM_COL");
  pq_name_state_ = NewState("PARSING_PQ_NAME");
  implementation_state_ = NewState("PARSING_IMPLEMENTATION");
  extra_implementation_state_ = NewState("PARSING_EXTRA_IMPLEMENTATION");
  init_value_state_ = NewState("PARSING_INIT_VALUE");
  iterator_state_ = NewState("PARSING_ITERATOR");
  aggregate_state_ = NewState("PARSING_AGGREGATE");
  begin_state_ = NewState("PARSING_BEGIN");
  break_condition_state_ = NewState("PARSING_BREAK_CONDITION");
  iteration_state_ = NewState("PARSING_ITERATION");
  while_state_ = NewState("PARSING_WHILE");
  definition_state_ = NewState("PARSING_DEFINITION");
  case_set_state_ = NewState("PARSING_CASE_SET");
  case_state_ = NewState("PARSING_CASE");
  condition_state_ = NewState("PARSING_CONDITION");
  edge_set_state_ = NewState("PARSING_EDGE_SET");
  edge_state_ = NewState("PARSING_EDGE");
  reference_state_ = NewState("PARSING_REFERENCE");
  template_set_state_ = NewState("PARSING_TEMPLATE_SET");
  template_state_ = NewState("PARSING_TEMPLATE");
  instance_set_state_ = NewState("PARSING_INSTANCE_SET");
  instance_state_ = NewState("PARSING_INSTANCE");
  instance_of_state_ = NewState("PARSING_INSTANCE_OF");
  target_module_set_state_ = NewState("PARSING_TARGET_MODULE_SET");
  target_module_state_ = NewState("PARSING_TARGET_MODULE");
  target_pq_set_state_ = NewState("PARSING_TARGET_PQ_SET");
  target_pq_state_ = NewState("PARSING_TARGET_PQ");
  timeseries_set_state_ = NewState("PARSING_TIMESERIES_SET");
  mml_state_ = NewState("PARSING_MML");
  bridge_state_ = NewState("PARSING_BRIDGE");
  connector_state_ = NewState("PARSING_CONNECTOR");
  import_state_ = NewState("PARSING_IMPORT");
  max_delay_state_ = NewState("PARSING_MAX_DELAY");
  RegisterElementTable();
  // model_path_ may be null; the model then gets no file set.
  if (model_path_ != nullptr) model_->set_file(model_path_);
}

TVMLHandler::~TVMLHandler() {
  delete condition_;
  while (!condition_stack_.empty()) {
    delete condition_stack_.top();
    condition_stack_.pop();
  }
  // Objects of a parse that stopped before handing them over.
  delete definition_;
  delete implementation_;
  delete initial_value_;
  // The connector is deleted only while connector_owned_ says this reader still holds it.
  if (connector_owned_) delete connector_;
  // Trees that never reached a data object; the maps free only the entries.
  sbml::FreeUnusedTrees(&asts_, &event_clauses_);
}

void TVMLHandler::RegisterElementTable() {
  using H = TVMLHandler;
  // The state in force before any element is read serves as the document-level state.
  const int base = parsing_state();
  // Shorthands for the base class's registration calls, to keep the rows below short.
  auto start = [this](int state, const char* tag, int next, StartHandler handler) {
    RegisterStartTag(state, tag, next, handler);
  };
  auto end = [this](int state, const char* tag, EndHandler handler) {
    RegisterEndTag(state, tag, handler);
  };
  auto text = [this](int state, CharacterHandler handler) {
    RegisterCharacterParser(state, handler);
  };
  auto ignore = [this](int state, std::initializer_list<const char*> tags) {
    for (const char* tag : tags) IgnoreTag(state, tag);
  };
  // Converts a TVMLHandler member function to the base's handler type; valid for calls made on a
  // TVMLHandler, which this reader is.
  auto S = [](bool (H::*f)(const std::string&, int, const unsigned char**)) {
    return static_cast<StartHandler>(f);
  };
  auto E = [](bool (H::*f)(const std::string&)) { return static_cast<EndHandler>(f); };
  auto T = [](bool (H::*f)(const std::string&)) { return static_cast<CharacterHandler>(f); };

  // PARSING_BASE_DOC
  start(base, "module-set", module_set_state_, nullptr);
  // A null handler only changes state; no member function runs for that tag.
  start(base, "edge-set", edge_set_state_, nullptr);
  start(base, "template-set", template_set_state_, nullptr);
  start(base, "instance-set", instance_set_state_, nullptr);
  start(base, "timeseries-set", timeseries_set_state_, nullptr);
  start(base, "header", header_state_, nullptr);
  start(base, "unit-set", unit_set_state_, nullptr);
  ignore(base, {"controller-set", "definition", "element", "tarvel-model", "name"});

  // PARSING_ANNOTATION: any content.
  end(annotation_state_, "annotation", nullptr);
  // With catch-alls and no handlers, any start or end inside an annotation is accepted unread.
  RegisterStartCatchAll(annotation_state_, nullptr);
  RegisterEndCatchAll(annotation_state_, nullptr);

  // PARSING_HEADER
  start(header_state_, "numerical-configuration", numerical_conf_state_, nullptr);
  end(header_state_, "header", nullptr);
  ignore(header_state_, {"address",
                         "affiliation",
                         "affiliation-set",
                         "article",
                         "article-set",
                         "article-title",
                         "author",
                         "author-set",
                         "contact",
                         "created",
                         "creator",
                         "date",
                         "description",
                         "downloaded",
                         "email",
                         "first-name",
                         "first-page",
                         "generator",
                         "tvml-creator-set",
                         "issue",
                         "journal",
                         "journal-title",
                         "last-modified",
                         "last-name",
                         "last-page",
                         "meta-information",
                         "middle-name",
                         "model-name",
                         "month",
                         "name",
                         "organization",
                         "pages",
                         "person-name",
                         "publication-date",
                         "publisher-name",
                         "pubmed-id",
                         "registered",
                         "target-model",
                         "target-model-set",
                         "vernacular-article-title",
                         "volume",
                         "year"});

  // PARSING_NUMERICAL_CONF
  start(numerical_conf_state_, "time-discretization", time_discretization_state_,
        S(&H::ReadTimeDiscretization));
  end(numerical_conf_state_, "numerical-configuration", nullptr);
  ignore(numerical_conf_state_,
         {"algorithm", "integration", "random-generator", "simulation-time-span"});

  // PARSING_TIME_DISCRETIZATION, PARSING_STEP
  start(time_discretization_state_, "step", step_state_, S(&H::StartNumberText));
  end(time_discretization_state_, "time-discretization", nullptr);
  ignore(time_discretization_state_, {"step-min", "step-max"});
  end(step_state_, "step", E(&H::EndNumberText));
  text(step_state_, T(&H::ReadStep));

  // PARSING_UNIT_SET, PARSING_UNIT, PARSING_UNIT_NAME, PARSING_UNIT_ELEMENT
  start(unit_set_state_, "unit", unit_state_, S(&H::ReadUnit));
  end(unit_set_state_, "unit-set", nullptr);
  // A unit's name text is read in its own state by ReadUnitName; its element children are read
  // from their attributes by ReadUnitElement.
  start(unit_state_, "name", unit_name_state_, nullptr);
  start(unit_state_, "element", unit_element_state_, S(&H::ReadUnitElement));
  end(unit_state_, "unit", nullptr);
  end(unit_name_state_, "name", nullptr);
  text(unit_name_state_, T(&H::ReadUnitName));
  end(unit_element_state_, "element", nullptr);

  // PARSING_MODULE_SET, PARSING_MODULE
  start(module_set_state_, "module", module_state_, S(&H::ReadModuleAttributes));
  end(module_set_state_, "module-set", nullptr);
  start(module_state_, "capsulation", capsulation_state_, nullptr);
  start(module_state_, "name", module_name_state_, nullptr);
  start(module_state_, "physical-quantity-set", pq_set_state_, nullptr);
  start(module_state_, "port-set", port_set_state_, nullptr);
  start(module_state_, "frame-coordinate", frame_coord_state_, nullptr);
  // time-discretization is read by the same handler at model level, under numerical-configuration,
  // and inside a module.
  start(module_state_, "time-discretization", time_discretization_state_,
        S(&H::ReadTimeDiscretization));
  // The next state equals the current one: the template's start handler reads its attributes and
  // no state of its own is entered.
  start(module_state_, "template", module_state_, S(&H::ReadModuleTemplate));
  start(module_state_, "import", import_state_, S(&H::ReadImportAttributes));
  start(module_state_, "annotation", annotation_state_, nullptr);
  start(module_state_, "module", module_state_, S(&H::RefuseNestedModule));
  end(module_state_, "module", E(&H::HandleEndModule));
  ignore(module_state_, {"description", "event-set", "geometry-set", "instance", "involved",
                         "keyword-set", "morphology", "morphology-set", "property", "segment-set",
                         "spatial-discretization", "template", "track", "type"});
  end(module_name_state_, "name", nullptr);
  text(module_name_state_, T(&H::ParseModuleNameChars));

  // PARSING_CAPSULATION, PARSING_CAPSULATED_BY
  start(capsulation_state_, "capsulated-by", capsulated_by_state_,
        S(&H::ReadCapsulatedByAttributes));
  end(capsulation_state_, "capsulation", nullptr);
  end(capsulated_by_state_, "capsulated-by", nullptr);

  // PARSING_FRAME_COORD, PARSING_FRAME_ORIGIN, PARSING_FRAME_ROTATION
  start(frame_coord_state_, "origin", frame_origin_state_, nullptr);
  start(frame_coord_state_, "rotation", frame_rotation_state_, nullptr);
  end(frame_coord_state_, "frame-coordinate", nullptr);
  // Frame-coordinate math goes through the same MathML reader, but the end handlers of origin,
  // rotation and frame-coordinate are null, so nothing here takes its statements; the marks keep
  // them from other elements.
  start(frame_origin_state_, "math", mml_state_, S(&H::ReadMathAttributes));
  end(frame_origin_state_, "origin", nullptr);
  start(frame_rotation_state_, "math", mml_state_, S(&H::ReadMathAttributes));
  end(frame_rotation_state_, "rotation", nullptr);
  ignore(frame_rotation_state_, {"first", "second", "third", "unit"});

  // PARSING_PORT_SET, PARSING_PORT, PARSING_PORT_NAME
  start(port_set_state_, "port", port_state_, S(&H::ReadPortAttributes));
  end(port_set_state_, "port-set", nullptr);
  start(port_state_, "name", port_name_state_, nullptr);
  end(port_state_, "port", nullptr);
  ignore(port_state_, {"description", "name"});
  end(port_name_state_, "name", nullptr);
  text(port_name_state_, T(&H::ParsePortNameChars));

  // PARSING_PQ_SET, PARSING_PQ and the quantity's parts
  start(pq_set_state_, "physical-quantity", pq_state_, S(&H::ReadPQAttributes));
  end(pq_set_state_, "physical-quantity-set", nullptr);
  start(pq_state_, "name", pq_name_state_, nullptr);
  start(pq_state_, "value-type-set", value_type_set_state_, nullptr);
  // A dimension's row and col are number elements read in states of their own.
  start(pq_state_, "dimension", pq_dimension_state_, S(&H::ReadDimensionAttributes));
  start(pq_state_, "implementation", implementation_state_, S(&H::ReadImplementationAttributes));
  start(pq_state_, "initial-value", init_value_state_, S(&H::ReadInitialValueAttributes));
  // max-delay follows the number-element pattern, with ReadMaxDelay as its text handler.
  start(pq_state_, "max-delay", max_delay_state_, S(&H::StartNumberText));
  end(pq_state_, "physical-quantity", nullptr);
  ignore(pq_state_,
         {"argument-set", "description", "precision", "precision-set", "problem-condition-set"});
  start(value_type_set_state_, "value-type", value_type_state_, S(&H::ReadValueType));
  end(value_type_set_state_, "value-type-set", nullptr);
  end(value_type_state_, "value-type", nullptr);
  start(pq_dimension_state_, "row", pq_dim_row_state_, S(&H::StartNumberText));
  start(pq_dimension_state_, "col", pq_dim_col_state_, S(&H::StartNumberText));
  end(pq_dimension_state_, "dimension", nullptr);
  end(pq_dim_row_state_, "row", E(&H::EndNumberText));
  text(pq_dim_row_state_, T(&H::ReadDimensionRowChars));
  end(pq_dim_col_state_, "col", E(&H::EndNumberText));
  text(pq_dim_col_state_, T(&H::ReadDimensionColChars));
  end(pq_name_state_, "name", nullptr);
  text(pq_name_state_, T(&H::ParseNameChars));

  // PARSING_IMPLEMENTATION, PARSING_EXTRA_IMPLEMENTATION, PARSING_INIT_VALUE
  start(implementation_state_, "definition", definition_state_, S(&H::ReadTopDefinitionAttributes));
  start(implementation_state_, "extra-implementation", extra_implementation_state_,
        S(&H::ReadExtraImplAttributes));
  start(implementation_state_, "bridge", bridge_state_, S(&H::ReadBridgeAttributes));
  // The implementation and the initial value are committed at their end tags, after their
  // definitions have ended.
  end(implementation_state_, "implementation", E(&H::CommitImplementation));
  ignore(implementation_state_, {"reference"});
  start(extra_implementation_state_, "definition", definition_state_,
        S(&H::ReadTopDefinitionAttributes));
  end(extra_implementation_state_, "extra-implementation", nullptr);
  start(init_value_state_, "definition", definition_state_, S(&H::ReadTopDefinitionAttributes));
  end(init_value_state_, "initial-value", E(&H::CommitInitialValue));

  // PARSING_ITERATOR, PARSING_AGGREGATE, PARSING_BEGIN, PARSING_BREAK_CONDITION
  end(iterator_state_, "iterator", nullptr);
  // The iterator is read from its text only; the aggregate from its attributes in ReadAggregate.
  text(iterator_state_, T(&H::ParseIterator));
  end(aggregate_state_, "aggregate", nullptr);
  start(begin_state_, "math", mml_state_, S(&H::ReadMathAttributes));
  // begin and break-condition each read one math block and commit it at their end tag.
  end(begin_state_, "begin", E(&H::CommitBegin));
  start(break_condition_state_, "math", mml_state_, S(&H::ReadMathAttributes));
  end(break_condition_state_, "break-condition", E(&H::CommitBreakCondition));

  // PARSING_ITERATION, PARSING_WHILE
  start(iteration_state_, "begin", begin_state_, S(&H::StartBegin));
  start(iteration_state_, "iterator", iterator_state_, nullptr);
  start(iteration_state_, "aggregate", aggregate_state_, S(&H::ReadAggregate));
  start(iteration_state_, "definition", definition_state_, nullptr);
  end(iteration_state_, "iteration", E(&H::CommitIteration));
  start(while_state_, "begin", begin_state_, S(&H::StartBegin));
  start(while_state_, "break-condition", break_condition_state_, S(&H::StartBreakCondition));
  start(while_state_, "definition", definition_state_, nullptr);
  end(while_state_, "while", E(&H::CommitWhile));

  // PARSING_DEFINITION
  start(definition_state_, "iteration", iteration_state_, S(&H::ReadIteration));
  start(definition_state_, "while", while_state_, S(&H::ReadWhile));
  // A definition's content is a math block, a reference, a case-set or a loop (iteration or
  // while).
  start(definition_state_, "math", mml_state_, S(&H::ReadMathAttributes));
  start(definition_state_, "reference", reference_state_, S(&H::ReadReferenceAttributes));
  start(definition_state_, "case-set", case_set_state_, S(&H::StartCaseSet));
  // ReadParsedMMLObj runs at the end of every definition at any depth, so inner definitions are
  // handled before the ones holding them.
  end(definition_state_, "definition", E(&H::ReadParsedMMLObj));

  // PARSING_CASE_SET, PARSING_CASE, PARSING_CONDITION
  start(case_set_state_, "case", case_state_, S(&H::StartCase));
  end(case_set_state_, "case-set", E(&H::HandleEndCaseSet));
  start(case_state_, "definition", definition_state_, nullptr);
  start(case_state_, "condition", condition_state_, S(&H::StartCondition));
  end(case_state_, "case", E(&H::HandleEndCase));
  start(condition_state_, "math", mml_state_, S(&H::ReadMathAttributes));
  end(condition_state_, "condition", E(&H::HandleEndCondition));

  // PARSING_EDGE_SET, PARSING_EDGE, PARSING_REFERENCE
  start(edge_set_state_, "edge", edge_state_, S(&H::ReadEdgeAttributes));
  end(edge_set_state_, "edge-set", nullptr);
  // tail and head keep the edge state: their start handlers read the attributes and no state of
  // their own is entered.
  start(edge_state_, "tail", edge_state_, S(&H::ReadEdgeTailAttributes));
  start(edge_state_, "head", edge_state_, S(&H::ReadEdgeHeadAttributes));
  start(edge_state_, "annotation", annotation_state_, nullptr);
  end(edge_state_, "edge", nullptr);
  ignore(edge_state_, {"description", "operation", "tail", "head"});
  end(reference_state_, "reference", nullptr);

  // PARSING_TEMPLATE_SET, PARSING_TEMPLATE
  start(template_set_state_, "template", template_state_, S(&H::ReadTemplate));
  end(template_set_state_, "template-set", nullptr);
  end(template_state_, "template", nullptr);

  // PARSING_INSTANCE_SET and the instance's parts
  start(instance_set_state_, "instance", instance_state_, S(&H::ReadInstance));
  end(instance_set_state_, "instance-set", nullptr);
  start(instance_state_, "instance-of", instance_of_state_, S(&H::ReadInstanceOf));
  start(instance_state_, "target-module-set", target_module_set_state_, nullptr);
  end(instance_state_, "instance", nullptr);
  end(instance_of_state_, "instance-of", nullptr);
  start(target_module_set_state_, "target-module", target_module_state_, S(&H::ReadTargetModule));
  end(target_module_set_state_, "target-module-set", nullptr);
  start(target_module_state_, "target-physical-quantity-set", target_pq_set_state_, nullptr);
  end(target_module_state_, "target-module", nullptr);
  start(target_pq_set_state_, "target-physical-quantity", target_pq_state_,
        S(&H::ReadTargetPhysicalQuantity));
  end(target_pq_set_state_, "target-physical-quantity-set", nullptr);
  // A target quantity reuses the implementation and initial-value states of an ordinary quantity;
  // NoteName tells the two apart by target_pq_state_.
  start(target_pq_state_, "implementation", implementation_state_,
        S(&H::ReadImplementationAttributes));
  start(target_pq_state_, "initial-value", init_value_state_, S(&H::ReadInitialValueAttributes));
  end(target_pq_state_, "target-physical-quantity", nullptr);

  // PARSING_TIMESERIES_SET: no content.
  end(timeseries_set_state_, "timeseries-set", nullptr);

  // PARSING_MML: the MathML reader takes the content.
  end(mml_state_, "math", nullptr);
  // From here every event inside the math element goes to the MathReader, which never sees the
  // math element itself.
  RegisterInternalXMLHandler(mml_state_, mathml_handler_.get());

  // PARSING_BRIDGE, PARSING_CONNECTOR
  start(bridge_state_, "connector", connector_state_, S(&H::ReadConnectorAttributes));
  end(bridge_state_, "bridge", nullptr);
  end(connector_state_, "connector", nullptr);
  text(connector_state_, T(&H::ParseConnectorChars));

  // PARSING_IMPORT: the re-serialiser takes the content.
  end(import_state_, "import", E(&H::HandleEndImportTag));
  // The CacheHandler re-serialises the import's content; HandleEndImportTag runs at the import end
  // tag.
  RegisterInternalXMLHandler(import_state_, cache_handler_.get());

  // PARSING_MAX_DELAY
  end(max_delay_state_, "max-delay", E(&H::EndNumberText));
  text(max_delay_state_, T(&H::ReadMaxDelay));
}

// Each part appears only while its state is in force. Example: in a definition of type ode within
// the implementation of quantity 3 named x inside module m, with all those states in force, the
// result is: module "m", physical quantity 3 "x", implementation, definition of type ode.
std::string TVMLHandler::ReadingContext() const {
  std::vector<std::string> parts;
  if (module_open_ && module_ != nullptr && InState(module_state_)) {
    // A module without a name is named by its UUID.
    parts.push_back(module_->name().empty()
                        ? "module " + boost::uuids::to_string(module_->module_id())
                        : "module \"" + module_->name() + "\"");
  }
  // A quantity is named by its number, with its name added when it has one.
  if (physical_quantity_ != nullptr && InState(pq_state_)) {
    std::string part =
        "physical quantity " + std::to_string(physical_quantity_->physical_quantity_id());
    if (!physical_quantity_->name().empty()) part += " \"" + physical_quantity_->name() + "\"";
    parts.push_back(part);
  }
  if (edge_ != nullptr && InState(edge_state_)) {
    // An edge is named by its UUID only.
    parts.push_back("edge " + boost::uuids::to_string(edge_->edge_id()));
  }
  if (InState(implementation_state_)) parts.push_back("implementation");
  if (InState(init_value_state_)) parts.push_back("initial value");
  if (InState(extra_implementation_state_)) parts.push_back("extra implementation");
  if (InState(definition_state_)) parts.push_back("definition of type " + definition_type_);
  std::string context;
  // Parts are joined with commas; with no part the context is empty.
  for (const std::string& part : parts) {
    if (!context.empty()) context += ", ";
    context += part;
  }
  return context;
}

bool TVMLHandler::ReadUuid(int nb_attributes, const unsigned char** attributes,
                           const char* localname, const std::string& element,
                           boost::uuids::uuid* uuid) {
  const unsigned char* value = nullptr;
  int length = 0;
  // Missing and malformed values get separate messages naming the attribute and element.
  if (!xml::GetAttributeOfLocalname(nb_attributes, attributes, localname, &value, &length)) {
    ReportError(__LINE__, kFile, std::string("missing ") + localname + " of <" + element + ">");
    return false;
  }
  // The value is a begin/length range, not NUL-terminated.
  const std::string text(reinterpret_cast<const char*>(value), length);
  // boost's string_generator throws on text that is no UUID; the exception becomes a reported
  // error instead of escaping the parse.
  try {
    *uuid = string_generator_(text);
  } catch (const std::exception&) {
    ReportError(__LINE__, kFile,
                std::string("invalid ") + localname + " of <" + element + ">: " + text);
    return false;
  }
  return true;
}

bool TVMLHandler::CheckPortId(const std::string& port_id, const std::string& element) {
  int number = 0;
  // Only whether the id is an integer is checked; the number read is discarded.
  if (xml::ReadInteger(port_id, &number)) return true;
  ReportError(__LINE__, kFile, "port-id of <" + element + "> must be an integer: " + port_id);
  return false;
}

void TVMLHandler::NoteName(const std::string& name) {
  // A copy's replacements name quantities of a module that the instance
  // names; they are checked against it once the whole model is read.
  if (InState(target_pq_state_) && target_physical_quantity_ != nullptr &&
      InState(definition_state_)) {
    if (cas::NamesQuantity(name)) target_physical_quantity_->NoteName(name, GetPlace().line);
    return;
  }
  // Only the equations that are translated read quantities: not those of a
  // loop, a reduction or a frame coordinate, nor a copy's replacements.
  if (!module_open_ || physical_quantity_ == nullptr || !InState(definition_state_) ||
      InState(iteration_state_) || InState(while_state_) || definition_type_ == "loop" ||
      definition_type_ == "reduction") {
    return;
  }
  // Names already in quantity_names_ are skipped; any other is kept with its place in
  // pending_names_, once per use, so a name used twice is recorded twice.
  if (!cas::NamesQuantity(name) || quantity_names_.Contains(name)) return;
  pending_names_.emplace_back(name, GetPlace());
}

bool TVMLHandler::StartNumberText(const std::string& /*tag*/, int /*nb_attributes*/,
                                  const unsigned char** /*attributes*/) {
  // Cleared at every start so a number read for an earlier element does not count for this one.
  number_text_read_ = false;
  return true;
}

// Only decides whether any non-blank text came and does not check the number: text of only spaces
// and newlines returns false and leaves the flag as it was, while "0.01" sets it.
bool TVMLHandler::TakeNumberText(const std::string& text) {
  // Blanks alone are no number: the element stays empty.
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) return false;
  number_text_read_ = true;
  return true;
}

bool TVMLHandler::EndNumberText(const std::string& tag) {
  // An empty element delivers no text, and its text handler never runs: it
  // would stand for the default, as if it were not written at all.
  if (number_text_read_) return true;
  // The message names the tag, for example empty <step>, and tells how to write it.
  ReportError(__LINE__, kFile, "empty <" + tag + ">: write its number, or leave the element out");
  return false;
}

// Records the current size of the statement stack; marks nest like the elements that set them.
void TVMLHandler::MarkStatements() { statement_marks_.push_back(mathml_handler_->size()); }

// Removes the latest mark without touching the statement stack.
void TVMLHandler::DropMark() {
  TVSIM_ASSERT(!statement_marks_.empty());
  statement_marks_.pop_back();
}

// Example: with the mark at 2, a stack of size 3 gives its top statement to the caller, who then
// owns it; at size 2 nothing is popped and missing is reported. The mark is removed in every case.
bool TVMLHandler::PopOwnStatement(const std::string& missing, mathml::Statement** statement) {
  TVSIM_ASSERT(!statement_marks_.empty());
  const size_t mark = statement_marks_.back();
  statement_marks_.pop_back();
  // Statements below the mark belong to enclosing elements (or to nobody,
  // like those of a frame coordinate), never to this one.
  if (mathml_handler_->size() <= mark) {
    // The stack is left as it was: statements at or below the mark stay for their owners.
    ReportError(__LINE__, kFile, missing);
    return false;
  }
  *statement = mathml_handler_->Pop();
  // A null top is a marker: it has been popped, and missing is reported as if no statement came.
  if (*statement == nullptr) {
    ReportError(__LINE__, kFile, missing);
    return false;
  }
  return true;
}

}  // namespace tvsim
