// The element handlers of implementations, initial values, extra
// implementations, definitions, loops and case-sets, and the hand-over of
// the MathML reader's statements to the objects that own them.
//
// Each outermost element inside a "math" element becomes one statement on
// the MathML reader's statement stack. An element that must yield a
// statement ("definition" of a MathML kind, "condition", "case",
// "iteration", "while", "begin", "break-condition") marks the stack's size
// at its start and takes the top statement at its end only when the stack
// grew: a statement below the mark belongs to somebody else.

#include <memory>
#include <string>
#include <vector>

#include "base/assert.h"
#include "base/message.h"
#include "mathml/statement.h"
#include "parsers/tvml_handler.h"
#include "parsers/tvml_handler_math_reader.h"
#include "tvml/definition.h"
#include "tvml/implementation.h"
#include "tvml/initial_value.h"
#include "tvml/instance.h"
#include "tvml/physical_quantity.h"
#include "xml/attribute.h"

namespace tvsim {

namespace {

const char kFile[] = "../../../lib/parsers/tvml_handler";

bool HasAttribute(int nb_attributes, const unsigned char** attributes, const char* localname) {
  const unsigned char* value = nullptr;
  int length = 0;
  return xml::GetAttributeOfLocalname(nb_attributes, attributes, localname, &value, &length);
}

}  // namespace

bool TVMLHandler::ReadMathAttributes(const std::string& /*tag*/, int /*nb_attributes*/,
                                     const unsigned char** /*attributes*/) {
  // Elements left open by an earlier block never join the new one.
  mathml_handler_->Clear();
  return true;
}

// Implementations and initial values.

bool TVMLHandler::ReadImplementationAttributes(const std::string& /*tag*/, int /*nb_attributes*/,
                                               const unsigned char** /*attributes*/) {
  delete implementation_;
  implementation_ = new tvml::Implementation();
  implementation_->set_line(GetPlace().line);
  return true;
}

bool TVMLHandler::ReadInitialValueAttributes(const std::string& /*tag*/, int /*nb_attributes*/,
                                             const unsigned char** /*attributes*/) {
  delete initial_value_;
  initial_value_ = new tvml::InitialValue();
  initial_value_->set_line(GetPlace().line);
  return true;
}

namespace {

// The refusal of a second element of one kind in a quantity or an override:
// the second would replace the first without a word.
std::string SecondText(const std::string& element, const std::string& holder, int first_line) {
  return "a second <" + element + "> of " + holder +
         (first_line > 0 ? ", the first at line " + std::to_string(first_line) : std::string()) +
         ": give it one";
}

}  // namespace

std::string TVMLHandler::HolderText() const {
  if (InState(target_pq_state_) && target_physical_quantity_ != nullptr) {
    return "the <target-physical-quantity> of physical-quantity-id " +
           std::to_string(target_physical_quantity_->physical_quantity_id());
  }
  return "the physical quantity";
}

bool TVMLHandler::CommitImplementation(const std::string& tag) {
  if (parsing_state() == pq_state_) {
    TVSIM_ASSERT(physical_quantity_);
    TVSIM_ASSERT(implementation_);
    if (const tvml::Implementation* first = physical_quantity_->implementation()) {
      ReportErrorAt(__LINE__, kFile, Place{implementation_->line(), ReadingContext()},
                    SecondText("implementation", HolderText(), first->line()));
      return false;
    }
    physical_quantity_->set_implementation(implementation_);
  } else if (parsing_state() == target_pq_state_) {
    TVSIM_ASSERT(target_physical_quantity_);
    TVSIM_ASSERT(implementation_);
    if (const tvml::Implementation* first = target_physical_quantity_->implementation()) {
      ReportErrorAt(__LINE__, kFile, Place{implementation_->line(), ReadingContext()},
                    SecondText("implementation", HolderText(), first->line()));
      return false;
    }
    target_physical_quantity_->set_implementation(implementation_);
  } else {
    ReportError(__LINE__, kFile, "<" + tag + "> includes <implementation>");
    return false;
  }
  implementation_ = nullptr;
  return true;
}

bool TVMLHandler::CommitInitialValue(const std::string& tag) {
  if (parsing_state() == pq_state_) {
    TVSIM_ASSERT(physical_quantity_);
    TVSIM_ASSERT(initial_value_);
    if (const tvml::InitialValue* first = physical_quantity_->initial_value()) {
      ReportErrorAt(__LINE__, kFile, Place{initial_value_->line(), ReadingContext()},
                    SecondText("initial-value", HolderText(), first->line()));
      return false;
    }
    physical_quantity_->set_initial_value(initial_value_);
  } else if (parsing_state() == target_pq_state_) {
    TVSIM_ASSERT(target_physical_quantity_);
    TVSIM_ASSERT(initial_value_);
    if (const tvml::InitialValue* first = target_physical_quantity_->initial_value()) {
      ReportErrorAt(__LINE__, kFile, Place{initial_value_->line(), ReadingContext()},
                    SecondText("initial-value", HolderText(), first->line()));
      return false;
    }
    target_physical_quantity_->set_initial_value(initial_value_);
  } else {
    ReportError(__LINE__, kFile, " <" + tag + "> includes <initial-value>");
    return false;
  }
  initial_value_ = nullptr;
  return true;
}

bool TVMLHandler::ReadExtraImplAttributes(const std::string& /*tag*/, int nb_attributes,
                                          const unsigned char** attributes) {
  // The extra implementation belongs to the module's quantity read last,
  // also inside the implementation of a target physical quantity.
  if (physical_quantity_ == nullptr) {
    ReportError(__LINE__, kFile, "<extra-implementation> without a <physical-quantity> to hold it");
    return false;
  }
  // An override replaces the implementation and the initial value of a
  // copy's quantity; the copy keeps the template quantity's extra
  // implementation, and one written here would land on whatever quantity
  // the reader met last.
  if (InState(target_pq_state_)) {
    ReportError(__LINE__, kFile,
                "<extra-implementation> in a <target-physical-quantity>: an override gives a "
                "copy's quantity an implementation or an initial value of its own, and the copy "
                "keeps the template quantity's extra-implementation");
    return false;
  }
  if (const tvml::ExtraImplementation* first = physical_quantity_->extra_implementation()) {
    ReportError(__LINE__, kFile, SecondText("extra-implementation", HolderText(), first->line()));
    return false;
  }
  const std::string type = xml::GetAttributeStringOfLocalname(nb_attributes, attributes, "type");
  const std::string order = xml::GetAttributeStringOfLocalname(nb_attributes, attributes, "order");
  tvml::ExtraImplementation* extra = tvml::ExtraImplementation::Create(type, order);
  if (extra == nullptr) {
    ReportError(__LINE__, kFile,
                "could not create extra-implementation of type \"" + type + "\" and order \"" +
                    order + "\"");
    return false;
  }
  // A state's assignment runs before or after each step as its order says;
  // without one it has no place in a step and is never used.
  if (extra->order() == tvml::ExtraImplementation::kNoOrder &&
      physical_quantity_->type() == tvml::PhysicalQuantity::kState) {
    Warn("<extra-implementation> of state \"" + physical_quantity_->name() +
         "\" has no order, so it is not used (give order=\"after\" or order=\"before\")");
  }
  extra->set_line(GetPlace().line);
  physical_quantity_->set_extra_implementation(extra);
  return true;
}

// Definitions.

bool TVMLHandler::ReadTopDefinitionAttributes(const std::string& /*tag*/, int nb_attributes,
                                              const unsigned char** attributes) {
  if (!HasAttribute(nb_attributes, attributes, "type")) {
    ReportError(__LINE__, kFile, "missing type of <definition>");
    return false;
  }
  const std::string type = xml::GetAttributeStringOfLocalname(nb_attributes, attributes, "type");
  definition_type_ = type;
  const bool has_sub_type = HasAttribute(nb_attributes, attributes, "sub-type");
  const bool has_format = HasAttribute(nb_attributes, attributes, "format");
  const std::string sub_type =
      xml::GetAttributeStringOfLocalname(nb_attributes, attributes, "sub-type");
  const std::string format =
      xml::GetAttributeStringOfLocalname(nb_attributes, attributes, "format");
  if (definition_ != nullptr) {
    ReportError(__LINE__, kFile, "dangling <definition>");
    return false;
  }
  // Without a way to combine its sources a reduction would combine none.
  if (type == "reduction" && sub_type != "sum" && sub_type != "max" && sub_type != "mean" &&
      sub_type != "min") {
    ReportError(__LINE__, kFile,
                "unknown sub-type of <definition> of type \"reduction\": " + sub_type +
                    " (the sub-types are sum, max, mean and min)");
    return false;
  }
  base::Message refusal;
  definition_ = tvml::Definition::Create(type, has_sub_type ? sub_type.c_str() : nullptr,
                                         has_format ? format.c_str() : nullptr, &refusal);
  if (definition_ == nullptr) {
    ReportError(__LINE__, kFile, refusal.GetError());
    return false;
  }
  MarkStatements();
  return true;
}

template <typename Holder>
bool TVMLHandler::CommitDefinition(Holder* holder) {
  std::unique_ptr<tvml::Definition> definition(definition_);
  definition_ = nullptr;
  if (!definition->ContainsMathML()) {
    DropMark();
    holder->set_definition(definition.release());
    return true;
  }
  mathml::Statement* statement = nullptr;
  if (!PopOwnStatement("<definition> must contain <math> or <case-set>", &statement)) {
    return false;
  }
  holder->set_definition(definition.release());
  holder->set_statement(statement);
  return true;
}

bool TVMLHandler::ReadParsedMMLObj(const std::string& /*tag*/) {
  const int state = parsing_state();
  if (state == implementation_state_) {
    TVSIM_ASSERT(definition_);
    TVSIM_ASSERT(implementation_);
    return CommitDefinition(implementation_);
  }
  if (state == extra_implementation_state_) {
    TVSIM_ASSERT(definition_);
    TVSIM_ASSERT(physical_quantity_ && physical_quantity_->extra_implementation());
    return CommitDefinition(physical_quantity_->extra_implementation());
  }
  if (state == init_value_state_) {
    TVSIM_ASSERT(definition_);
    TVSIM_ASSERT(initial_value_);
    return CommitDefinition(initial_value_);
  }
  if (state == case_state_ || state == iteration_state_ || state == while_state_) {
    // A nested definition: the enclosing case or loop takes its statement.
    return true;
  }
  const auto name = state_names_.find(state);
  ReportError(__LINE__, kFile,
              "Parsed MathML object but don't know what to do with it in state " +
                  (name == state_names_.end() ? std::string("PARSING_BASE_DOC") : name->second) +
                  ".");
  return false;
}

bool TVMLHandler::ReadReferenceAttributes(const std::string& tag, int nb_attributes,
                                          const unsigned char** attributes) {
  TVSIM_ASSERT(definition_);
  if (!HasAttribute(nb_attributes, attributes, "port-id")) {
    ReportError(__LINE__, kFile, "missing port-id of <reference>");
    return false;
  }
  auto* assign = dynamic_cast<tvml::AssignDefinition*>(definition_);
  if (assign == nullptr) {
    ReportError(__LINE__, kFile, "could not resolve definition of <reference>");
    return false;
  }
  const std::string port_id =
      xml::GetAttributeStringOfLocalname(nb_attributes, attributes, "port-id");
  if (!CheckPortId(port_id, tag)) return false;
  // A port-id no port has is reported by the model translation.
  assign->set_reference(tvml::Reference::Create(port_id));
  return true;
}

// Loops.

bool TVMLHandler::ReadSubstructureId(const std::string& tag, int nb_attributes,
                                     const unsigned char** attributes, int* id) {
  if (!HasAttribute(nb_attributes, attributes, "substructure-id")) {
    ReportError(__LINE__, kFile, "missing substructure-id of <" + tag + ">");
    return false;
  }
  if (!xml::GetAttributeIntOfLocalname(nb_attributes, attributes, "substructure-id", id)) {
    ReportError(
        __LINE__, kFile,
        "substructure-id of <" + tag + "> must be an integer: " +
            xml::GetAttributeStringOfLocalname(nb_attributes, attributes, "substructure-id"));
    return false;
  }
  return true;
}

// Iteration loops.

bool TVMLHandler::ReadIteration(const std::string& tag, int nb_attributes,
                                const unsigned char** attributes) {
  auto* ild = dynamic_cast<tvml::IterationLoopDefinition*>(definition_);
  if (ild == nullptr) {
    ReportError(__LINE__, kFile, "<iteration> inside a <definition> that is no iteration loop");
    return false;
  }
  if (iteration_ != nullptr) {
    ReportError(__LINE__, kFile, "<iteration> inside the body of an <iteration>");
    return false;
  }
  int substructure_id = 0;
  if (!ReadSubstructureId(tag, nb_attributes, attributes, &substructure_id)) return false;
  iteration_ = new tvml::Iteration(substructure_id);
  ild->set_iteration(iteration_);
  MarkStatements();
  return true;
}

bool TVMLHandler::ParseIterator(const std::string& text) {
  TVSIM_ASSERT(iteration_);
  iteration_->set_iterator(text);
  return true;
}

bool TVMLHandler::ReadAggregate(const std::string& /*tag*/, int nb_attributes,
                                const unsigned char** attributes) {
  if (!HasAttribute(nb_attributes, attributes, "type")) {
    ReportError(__LINE__, kFile, "missing type of <aggregate>");
    return false;
  }
  const std::string type = xml::GetAttributeStringOfLocalname(nb_attributes, attributes, "type");
  if (type != "port") {
    ReportError(__LINE__, kFile,
                "<aggregate> except of type \"port\" is not yet implemented: " + type);
    return false;
  }
  TVSIM_ASSERT(iteration_);
  iteration_->set_aggregate(new tvml::PortAggregate(0));
  return true;
}

bool TVMLHandler::StartBegin(const std::string& /*tag*/, int /*nb_attributes*/,
                             const unsigned char** /*attributes*/) {
  MarkStatements();
  return true;
}

bool TVMLHandler::CommitBegin(const std::string& /*tag*/) {
  if (parsing_state() != iteration_state_ && parsing_state() != while_state_) {
    DropMark();
    return true;
  }
  mathml::Statement* begin = nullptr;
  if (!PopOwnStatement("<begin> must contain <math>", &begin)) return false;
  if (parsing_state() == iteration_state_) {
    TVSIM_ASSERT(iteration_);
    iteration_->set_begin(begin);
  } else {
    TVSIM_ASSERT(while_);
    while_->set_begin(begin);
  }
  return true;
}

bool TVMLHandler::CommitIteration(const std::string& /*tag*/) {
  TVSIM_ASSERT(iteration_);
  mathml::Statement* body = nullptr;
  if (!PopOwnStatement("<iteration> must contain a <definition> with <math>", &body)) {
    return false;
  }
  iteration_->set_statement(body);
  iteration_ = nullptr;
  return true;
}

// While loops.

bool TVMLHandler::ReadWhile(const std::string& tag, int nb_attributes,
                            const unsigned char** attributes) {
  auto* wld = dynamic_cast<tvml::WhileLoopDefinition*>(definition_);
  if (wld == nullptr) {
    ReportError(__LINE__, kFile, "<while> inside a <definition> that is no while loop");
    return false;
  }
  if (while_ != nullptr) {
    ReportError(__LINE__, kFile, "<while> inside the body of a <while>");
    return false;
  }
  int substructure_id = 0;
  if (!ReadSubstructureId(tag, nb_attributes, attributes, &substructure_id)) return false;
  while_ = new tvml::While(substructure_id);
  wld->set_while(while_);
  MarkStatements();
  return true;
}

bool TVMLHandler::StartBreakCondition(const std::string& /*tag*/, int /*nb_attributes*/,
                                      const unsigned char** /*attributes*/) {
  MarkStatements();
  return true;
}

bool TVMLHandler::CommitBreakCondition(const std::string& /*tag*/) {
  TVSIM_ASSERT(while_);
  mathml::Statement* condition = nullptr;
  if (!PopOwnStatement("<break-condition> must contain <math>", &condition)) return false;
  while_->set_break_condition(condition);
  return true;
}

bool TVMLHandler::CommitWhile(const std::string& /*tag*/) {
  TVSIM_ASSERT(while_);
  mathml::Statement* body = nullptr;
  if (!PopOwnStatement("<while> must contain a <definition> with <math>", &body)) return false;
  while_->set_statement(body);
  while_ = nullptr;
  return true;
}

// Case-sets.

bool TVMLHandler::StartCaseSet(const std::string& /*tag*/, int /*nb_attributes*/,
                               const unsigned char** /*attributes*/) {
  // The null entry marks where the case-set's clauses begin.
  mathml_handler_->Push(nullptr);
  return true;
}

bool TVMLHandler::StartCase(const std::string& /*tag*/, int /*nb_attributes*/,
                            const unsigned char** /*attributes*/) {
  condition_stack_.push(condition_);
  condition_ = nullptr;
  MarkStatements();
  return true;
}

bool TVMLHandler::StartCondition(const std::string& /*tag*/, int /*nb_attributes*/,
                                 const unsigned char** /*attributes*/) {
  MarkStatements();
  return true;
}

bool TVMLHandler::HandleEndCondition(const std::string& /*tag*/) {
  if (condition_ != nullptr) {
    DropMark();
    ReportError(__LINE__, kFile, "<case> with more than one <condition>");
    return false;
  }
  // A second outermost element would stay behind for the case to take as
  // its definition, in place of the one it has or lacks.
  if (!statement_marks_.empty() && mathml_handler_->size() > statement_marks_.back() + 1) {
    DropMark();
    ReportError(__LINE__, kFile, "<condition> must contain exactly one expression");
    return false;
  }
  return PopOwnStatement("<condition> must contain <math>", &condition_);
}

bool TVMLHandler::HandleEndCase(const std::string& /*tag*/) {
  mathml::Statement* statement = nullptr;
  if (!PopOwnStatement("<case> must contain a <definition> with <math> or <case-set>",
                       &statement)) {
    return false;
  }
  // Without a condition the clause is the else branch.
  mathml_handler_->Push(condition_ != nullptr ? new mathml::ClauseStatement(condition_, statement)
                                              : new mathml::ClauseStatement(statement));
  TVSIM_ASSERT(!condition_stack_.empty());
  condition_ = condition_stack_.top();
  condition_stack_.pop();
  return true;
}

bool TVMLHandler::HandleEndCaseSet(const std::string& /*tag*/) {
  // The clauses above the marker, in document order.
  std::vector<std::unique_ptr<mathml::ClauseStatement>> clauses;
  for (;;) {
    if (mathml_handler_->size() == 0) {
      ReportError(__LINE__, kFile, "Ran out of arguments before hitting case-set start.");
      return false;
    }
    std::unique_ptr<mathml::Statement> entry(mathml_handler_->Pop());
    if (entry == nullptr) break;
    auto* clause = dynamic_cast<mathml::ClauseStatement*>(entry.get());
    if (clause == nullptr) {
      // A statement that no case took, such as the first of two outermost
      // elements in a case's "math".
      ReportError(__LINE__, kFile, "unexpected statement in <case-set>");
      return false;
    }
    entry.release();
    clauses.emplace(clauses.begin(), clause);
  }
  auto* conditional = new mathml::ConditionalStatement();
  for (auto& clause : clauses) conditional->AddBranch(clause.release());
  mathml_handler_->Push(conditional);
  return true;
}

}  // namespace tvsim
