/*
 * Turns a model's definition attribute texts into one of the Definition subclasses, and builds the
 * owned records that definitions and implementations carry: references, loop bodies and bridges.
 * The three lookup tables are built on the first call to Create and kept until the program ends.
 * Setters take ownership through unique_ptr and destroy what they held before, and a bridge
 * deletes its own connectors. Create reports each refusal to the given message with this file's
 * name and the current line.
 */
#include "tvml/definition.h"

#include "base/assert.h"
#include "base/message.h"
#include "xml/attribute.h"

namespace tvml {

namespace {

// Name reported with the line number of each error raised here.
const char kFile[] = "../../../lib/tvml/definition";

}  // namespace

// ---------------------------------------------------------------------------
// Definition

std::map<std::string, Definition::Type>* Definition::CreateTypeMap() {
  // Keys are the exact attribute texts; std::map compares bytes, so matching is case-sensitive and
  // "ODE" is an unknown type.
  auto* map = new std::map<std::string, Type>();
  map->emplace("ode", kOde);
  map->emplace("pde", kPde);
  map->emplace("dde", kDde);
  map->emplace("sde", kSde);
  map->emplace("de", kDe);
  map->emplace("ae", kAe);
  map->emplace("assign", kAssign);
  map->emplace("func-expression", kFuncExpression);
  map->emplace("graph", kGraph);
  map->emplace("conditional", kConditional);
  map->emplace("loop", kLoop);
  map->emplace("reduction", kReduction);
  return map;
}

// kNoSubType has no text, so it arises only from an absent or unrecognised sub-type.
std::map<std::string, Definition::SubType>* Definition::CreateSubTypeMap() {
  auto* map = new std::map<std::string, SubType>();
  map->emplace("port", kPort);
  map->emplace("bridge", kBridge);
  map->emplace("iteration", kIteration);
  map->emplace("while", kWhile);
  map->emplace("sum", kSum);
  map->emplace("max", kMax);
  map->emplace("mean", kMean);
  map->emplace("min", kMin);
  return map;
}

std::map<std::string, Definition::Format>* Definition::CreateFormatMap() {
  auto* map = new std::map<std::string, Format>();
  map->emplace("mathml", kMathML);
  map->emplace("reference", kReference);
  return map;
}

Definition* Definition::Create(const std::string& type, const char* sub_type, const char* format,
                               base::Message* message) {
  TVSIM_ASSERT(message);
  // Function-local statics are built once, on the first call, with initialisation the language
  // makes thread-safe, and are freed at program exit.
  static const std::unique_ptr<std::map<std::string, Type>> type_map(CreateTypeMap());
  static const std::unique_ptr<std::map<std::string, SubType>> sub_type_map(CreateSubTypeMap());
  static const std::unique_ptr<std::map<std::string, Format>> format_map(CreateFormatMap());

  auto found_type = type_map->find(type);
  if (found_type == type_map->end()) {
    message->Error(__LINE__, kFile, "unknown type of <definition>: " + type);
    return nullptr;
  }

  // Unlike the type, an unknown sub-type or format is not an error: "Sum" (capital S) silently
  // becomes kNoSubType.
  SubType sub = kNoSubType;
  if (sub_type) {
    auto found = sub_type_map->find(sub_type);
    if (found != sub_type_map->end()) sub = found->second;
  }
  Format form = kNoFormat;
  if (format) {
    auto found = format_map->find(format);
    if (found != format_map->end()) form = found->second;
  }

  // The equation kinds ignore the read sub-type and format; "ode" with format "reference" still
  // yields format kMathML and no sub-type.
  switch (found_type->second) {
    case kOde:
    case kPde:
    case kDde:
    case kSde:
    case kDe:
    case kAe:
      return new MathMLDefinition(found_type->second);
    // Only assignments keep both the sub-type and the format as read.
    case kAssign:
      return new AssignDefinition(sub, form);
    case kFuncExpression:
      message->Error(__LINE__, kFile,
                     "<definition> of type \"func-expression\" is not implemented yet");
      return nullptr;
    case kGraph:
      message->Error(__LINE__, kFile, "<definition> of type \"graph\" is not implemented yet");
      return nullptr;
    // The sub-type and format read are dropped here.
    case kConditional:
      return new ConditionalDefinition();
    case kLoop:
      // A sub-type valid elsewhere, such as "sum", is refused here; an absent sub-type gives the
      // error text with an empty name.
      if (sub == kWhile) return new WhileLoopDefinition();
      if (sub == kIteration) return new IterationLoopDefinition();
      message->Error(__LINE__, kFile,
                     std::string("unknown sub-type of <definition> of type \"loop\": ") +
                         (sub_type ? sub_type : ""));
      return nullptr;
    // The sub-type is not checked, so a reduction can carry kPort or kNoSubType.
    case kReduction:
      return new ReductionDefinition(sub);
  }
  // Every value in the type table has a returning case above, so this is not reached with the
  // tables as built.
  return nullptr;
}

MathMLDefinition::MathMLDefinition(Type type) : Definition(type, kMathML) {}

AssignDefinition::AssignDefinition(SubType sub_type, Format format)
    : Definition(kAssign, sub_type, format) {}

AssignDefinition::~AssignDefinition() {}

void AssignDefinition::set_reference(Reference* reference) { reference_.reset(reference); }

ConditionalDefinition::ConditionalDefinition() : Definition(kConditional, kNoSubType) {}

ConditionalDefinition::~ConditionalDefinition() {}

IterationLoopDefinition::IterationLoopDefinition() : Definition(kLoop, kIteration) {}

IterationLoopDefinition::~IterationLoopDefinition() {}

void IterationLoopDefinition::set_iteration(Iteration* iteration) { iteration_.reset(iteration); }

WhileLoopDefinition::WhileLoopDefinition() : Definition(kLoop, kWhile) {}

WhileLoopDefinition::~WhileLoopDefinition() {}

void WhileLoopDefinition::set_while(While* loop) { while_.reset(loop); }

ReductionDefinition::ReductionDefinition(SubType sub_type) : Definition(kReduction, sub_type) {}

// ---------------------------------------------------------------------------
// Reference

Reference* Reference::Create(const std::string& text) {
  // Resetting to 0 makes the result 0 whatever a failed read left in port_id.
  int port_id = 0;
  if (!xml::ReadInteger(text, &port_id)) port_id = 0;  // no integer: no port
  return new Reference(port_id);
}

// ---------------------------------------------------------------------------
// Iteration and While

Iteration::Iteration(int substructure_id) : substructure_id_(substructure_id) {}

// Destroys the begin statement, then the aggregate, which is also the order the members would be
// destroyed in; the iterator name and the holder's statement go afterwards.
Iteration::~Iteration() {
  begin_.reset();
  aggregate_.reset();
}

void Iteration::set_aggregate(Aggregate* aggregate) { aggregate_.reset(aggregate); }

void Iteration::set_begin(mathml::Statement* begin) { begin_.reset(begin); }

While::While(int substructure_id) : substructure_id_(substructure_id) {}

While::~While() {}

void While::set_begin(mathml::Statement* begin) { begin_.reset(begin); }

void While::set_break_condition(mathml::Statement* break_condition) {
  break_condition_.reset(break_condition);
}

// ---------------------------------------------------------------------------
// Bridge

Bridge::Bridge(Type type, const std::string& sub_type, Direction direction)
    : type_(type), sub_type_(sub_type), direction_(direction) {}

// Null entries in the list are harmless, since deleting null does nothing.
Bridge::~Bridge() {
  for (Connector* connector : connectors_) delete connector;
}

Bridge* Bridge::Create(const std::string& type, const std::string& sub_type,
                       const std::string& direction) {
  // Exact, case-sensitive comparisons; unlike Definition::Create, a refusal is not reported, so
  // the caller must handle null.
  if (type != "sbml") return nullptr;
  Direction dir;
  if (direction == "get") {
    dir = kGet;
  } else if (direction == "set") {
    dir = kSet;
  } else {
    return nullptr;
  }
  return new Bridge(kSbml, sub_type, dir);
}

// The first match wins and null entries are skipped. With connectors typed "species" and
// "parameter" and sub-type "parameter", the second one's name is returned; a matching connector
// whose name was never set also gives an empty string.
std::string Bridge::GetValue() const {
  for (const Connector* connector : connectors_) {
    if (connector && connector->type() == sub_type_) return connector->name();
  }
  return std::string();
}

}  // namespace tvml
