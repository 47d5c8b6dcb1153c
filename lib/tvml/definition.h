#ifndef TVSIM_TVML_DEFINITION_H_
#define TVSIM_TVML_DEFINITION_H_

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mathml/statement.h"
#include "tvml/implementation.h"

namespace base {
class Message;
}  // namespace base

namespace tvml {

class CaseSet;
class Iteration;
class Reference;
class While;

// How an implementation, extra implementation or initial value gives its
// value: the "type", "sub-type" and "format" attributes of a definition.
class Definition {
 public:
  enum Type {
    kOde = 0,
    kPde = 1,
    kDde = 2,
    kSde = 3,
    kDe = 4,
    kAe = 5,
    kAssign = 6,
    kFuncExpression = 7,
    kGraph = 8,
    kConditional = 9,
    kLoop = 10,
    kReduction = 11,
  };
  enum SubType {
    kNoSubType = 0,
    kPort = 1,
    kBridge = 2,
    kIteration = 3,
    kWhile = 4,
    kSum = 5,
    kMax = 6,
    kMean = 7,
    kMin = 8,
  };
  enum Format { kNoFormat = 0, kMathML = 1, kReference = 2 };

  Definition(const Definition&) = delete;
  Definition& operator=(const Definition&) = delete;
  virtual ~Definition() {}

  // A new definition from the model's texts; `sub_type` and `format` are null
  // when the attribute is absent. An unknown sub-type or format text counts as
  // none. Returns null after recording one error in `message` for an unknown
  // type, for the types not provided ("func-expression", "graph") and for a
  // loop that is neither "iteration" nor "while". The caller owns the result.
  static Definition* Create(const std::string& type, const char* sub_type, const char* format,
                            base::Message* message);

  Type type() const { return type_; }
  SubType sub_type() const { return sub_type_; }
  Format format() const { return format_; }

  // Whether the content is MathML that the holder's statement carries.
  virtual bool ContainsMathML() const = 0;

 protected:
  Definition(Type type, SubType sub_type) : Definition(type, sub_type, kNoFormat) {}
  Definition(Type type, SubType sub_type, Format format)
      : type_(type), sub_type_(sub_type), format_(format) {}
  Definition(Type type, Format format) : Definition(type, kNoSubType, format) {}

 private:
  static std::map<std::string, Type>* CreateTypeMap();
  static std::map<std::string, SubType>* CreateSubTypeMap();
  static std::map<std::string, Format>* CreateFormatMap();

  const Type type_;
  const SubType sub_type_;
  const Format format_;
};

// An equation (ode, pde, dde, sde, de or ae) written in MathML.
class MathMLDefinition : public Definition {
 public:
  explicit MathMLDefinition(Type type);
  bool ContainsMathML() const override { return true; }
};

// An assignment from a port (through its reference) or a bridge.
class AssignDefinition : public Definition {
 public:
  AssignDefinition(SubType sub_type, Format format);
  ~AssignDefinition() override;

  // Takes ownership; a reference already held is destroyed.
  void set_reference(Reference* reference);
  Reference* reference() const { return reference_.get(); }  // null when none

  bool ContainsMathML() const override { return false; }

 private:
  std::unique_ptr<Reference> reference_;
};

// A case-set; its clauses are held by the holder as a
// mathml::ConditionalStatement.
class ConditionalDefinition : public Definition {
 public:
  ConditionalDefinition();
  ~ConditionalDefinition() override;

  bool ContainsMathML() const override { return true; }

 private:
  std::unique_ptr<CaseSet> case_set_;  // stays empty
};

class IterationLoopDefinition : public Definition {
 public:
  IterationLoopDefinition();
  ~IterationLoopDefinition() override;

  // Takes ownership; an iteration already held is destroyed.
  void set_iteration(Iteration* iteration);
  Iteration* iteration() const { return iteration_.get(); }  // null when none

  bool ContainsMathML() const override { return false; }

 private:
  std::unique_ptr<Iteration> iteration_;
};

class WhileLoopDefinition : public Definition {
 public:
  WhileLoopDefinition();
  ~WhileLoopDefinition() override;

  // Takes ownership; a while already held is destroyed.
  void set_while(While* loop);
  While* while_loop() const { return while_.get(); }  // null when none

  bool ContainsMathML() const override { return false; }

 private:
  std::unique_ptr<While> while_;
};

// A reduction (sum, max, mean, min) over the quantity's sources; the model
// translation decides what each sub-type means.
class ReductionDefinition : public Definition {
 public:
  explicit ReductionDefinition(SubType sub_type);
  bool ContainsMathML() const override { return false; }
};

// The port of the same module that an assignment reads.
class Reference {
 public:
  explicit Reference(int port_id) : port_id_(port_id) {}

  // A new reference whose port-id is the whole text read as a decimal
  // integer. Never null: a text that is no integer, or whose number does not
  // fit an int, gives port-id 0, which names no port (the reader refuses
  // such a text before).
  static Reference* Create(const std::string& text);

  int port_id() const { return port_id_; }

 private:
  int port_id_;
};

// What an iteration runs over. Ports are the only kind.
class Aggregate {
 public:
  enum Type { kPort = 0 };

  explicit Aggregate(Type type) : type_(type) {}
  Aggregate(const Aggregate&) = delete;
  Aggregate& operator=(const Aggregate&) = delete;
  virtual ~Aggregate() {}

  Type type() const { return type_; }

 private:
  const Type type_;
};

class PortAggregate : public Aggregate {
 public:
  explicit PortAggregate(int number) : Aggregate(kPort), number_(number) {}

  int number() const { return number_; }

 private:
  int number_;
};

// The body of an iteration loop (the base's statement), with its begin
// statement, its aggregate and its iterator name.
class Iteration : public StatementHolder {
 public:
  explicit Iteration(int substructure_id);
  ~Iteration();

  int substructure_id() const { return substructure_id_; }
  // Take ownership; what was held before is destroyed.
  void set_aggregate(Aggregate* aggregate);
  void set_begin(mathml::Statement* begin);
  void set_iterator(const std::string& iterator) { iterator_ = iterator; }
  Aggregate* aggregate() const { return aggregate_.get(); }  // null when none
  mathml::Statement* begin() const { return begin_.get(); }  // null when none
  const std::string& iterator() const { return iterator_; }

 private:
  const int substructure_id_;
  std::unique_ptr<Aggregate> aggregate_;
  std::unique_ptr<mathml::Statement> begin_;
  std::string iterator_;
};

// The body of a while loop (the base's statement), with its begin statement
// and its break condition.
class While : public StatementHolder {
 public:
  explicit While(int substructure_id);
  ~While();

  int substructure_id() const { return substructure_id_; }
  // Take ownership; what was held before is destroyed.
  void set_begin(mathml::Statement* begin);
  void set_break_condition(mathml::Statement* break_condition);
  mathml::Statement* begin() const { return begin_.get(); }  // null when none
  mathml::Statement* break_condition() const { return break_condition_.get(); }

 private:
  const int substructure_id_;
  // Declared so that the begin statement is destroyed first.
  std::unique_ptr<mathml::Statement> break_condition_;
  std::unique_ptr<mathml::Statement> begin_;
};

// One named variable of an imported model that a bridge can name.
class Connector {
 public:
  explicit Connector(const std::string& type) : type_(type) {}

  void set_name(const std::string& name) { name_ = name; }
  const std::string& type() const { return type_; }
  const std::string& name() const { return name_; }

 private:
  std::string type_;
  std::string name_;
};

// The link of an implementation to an imported SBML model: the bridged
// variable is the connector whose type is the bridge's sub-type.
class Bridge {
 public:
  enum Type { kSbml = 0 };
  enum Direction { kGet = 0, kSet = 1 };

  Bridge(Type type, const std::string& sub_type, Direction direction);
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;
  ~Bridge();

  // A new bridge from the model's texts: type exactly "sbml", direction
  // exactly "get" or "set"; null otherwise (nothing is reported). The
  // sub-type text is kept as it is. The caller owns the result.
  static Bridge* Create(const std::string& type, const std::string& sub_type,
                        const std::string& direction);

  Type type() const { return type_; }
  const std::string& sub_type() const { return sub_type_; }
  Direction direction() const { return direction_; }
  // The modifiable list; a connector appended here is owned by the bridge.
  std::vector<Connector*>& connectors() { return connectors_; }
  const std::vector<Connector*>& connectors() const { return connectors_; }

  // The name of the first connector whose type equals the sub-type exactly;
  // empty when none does.
  std::string GetValue() const;

 private:
  Type type_;
  std::string sub_type_;
  Direction direction_;
  std::vector<Connector*> connectors_;  // owned, in document order
};

// Record classes offered for the model language's conditions and cases; no
// operation of the library creates or reads them, and they free nothing.
class Condition {
 public:
  // The same values as the definition formats.
  enum Format { kNoFormat = 0, kMathML = 1, kReference = 2 };

  explicit Condition(Format format) : format_(format) {}

  Format format() const { return format_; }

 private:
  Format format_;
  [[maybe_unused]] void* content_ = nullptr;
};

class Case {
 public:
  explicit Case(int id) : id_(id) {}

  int id() const { return id_; }

 private:
  int id_;
  [[maybe_unused]] void* condition_ = nullptr;
  [[maybe_unused]] void* content_ = nullptr;
};

class CaseSet {
 public:
  explicit CaseSet(int id) : id_(id) {}

  int id() const { return id_; }

 private:
  int id_;
};

}  // namespace tvml

#endif  // TVSIM_TVML_DEFINITION_H_
