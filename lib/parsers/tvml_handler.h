#ifndef TVSIM_PARSERS_TVML_HANDLER_H_
#define TVSIM_PARSERS_TVML_HANDLER_H_

#include <cstddef>
#include <map>
#include <memory>
#include <stack>
#include <string>
#include <utility>
#include <vector>

#include <boost/uuid/string_generator.hpp>
#include <boost/uuid/uuid.hpp>

#include "base/name_table.h"
#include "parsers/base_xml_handler.h"
#include "sbml/ast.h"

namespace mathml {
class Statement;
}  // namespace mathml

namespace sbml {
class OdeModel;
}  // namespace sbml

namespace tvml {
class Connector;
class Definition;
class Edge;
class Implementation;
class InitialValue;
class Instance;
class Iteration;
class Module;
class PhysicalQuantity;
class Port;
class TargetModule;
class TargetPhysicalQuantity;
class TarvelModel;
class Unit;
class While;
}  // namespace tvml

namespace tvsim {

class CacheHandler;
class DataValSet;

// The full reader of a TVML model file. Builds a tvml::TarvelModel from the
// document: units, the numerical configuration, modules with their ports and
// physical quantities (implementations, initial values and extra
// implementations with their definitions and MathML statements), edges,
// templates and instances. The SBML documents that modules import are turned
// into SBML entries and event clauses filed under the importing module's id.
//
// The constructor declares the whole element table. Elements outside the
// table are skipped with a warning on standard error; a broken document part
// (a missing or unreadable attribute, an element that must hold MathML but
// does not, a MathML element the MathML reader does not know, an SBML import
// that cannot be read) records an error in the message and stops the parse.
// Nothing in a document aborts the process.
//
// One handler reads one file through BaseXMLParser::Parse; it cannot be
// reset for another.
class TVMLHandler : public BaseXMLHandler {
 public:
  // `values` receives the constants of the imported SBML math and must
  // outlive the handler. `model_path` is the path of the file being read
  // (external imports are found relative to its directory); the text is not
  // copied and must outlive the handler. The message is not owned.
  TVMLHandler(DataValSet& values, bool trace, const char* model_path, base::Message* message);
  // Frees the model, both SBML maps with the expression trees that never
  // reached a data object, and every object of a parse that stopped before
  // handing it over.
  ~TVMLHandler() override;

  // The model built by the parse; the handler keeps ownership.
  tvml::TarvelModel& GetModel() { return *model_; }
  // The SBML entries by (module id, "/sbml:" name); the handler keeps
  // ownership of the entries, the reader of the maps may take their trees.
  sbml::ASTMap* asts() { return &asts_; }
  // The SBML event clauses by module id; the handler keeps ownership.
  sbml::EventClauseMap* labeled_event_clauses() { return &event_clauses_; }

  // Modules, units, time discretization, ports and physical quantities.
  bool ReadModuleAttributes(const std::string& tag, int nb_attributes,
                            const unsigned char** attributes);
  bool HandleEndModule(const std::string& tag);
  // Refuses a <module> element inside another: modules nest through
  // <capsulation>, and the inner one's settings would land on the outer.
  bool RefuseNestedModule(const std::string& tag, int nb_attributes,
                          const unsigned char** attributes);
  bool ParseModuleNameChars(const std::string& text);
  bool ReadModuleTemplate(const std::string& tag, int nb_attributes,
                          const unsigned char** attributes);
  bool ReadCapsulatedByAttributes(const std::string& tag, int nb_attributes,
                                  const unsigned char** attributes);
  bool ReadUnit(const std::string& tag, int nb_attributes, const unsigned char** attributes);
  bool ReadUnitName(const std::string& text);
  bool ReadUnitElement(const std::string& tag, int nb_attributes, const unsigned char** attributes);
  bool ReadTimeDiscretization(const std::string& tag, int nb_attributes,
                              const unsigned char** attributes);
  bool ReadStep(const std::string& text);
  bool ReadPortAttributes(const std::string& tag, int nb_attributes,
                          const unsigned char** attributes);
  bool ParsePortNameChars(const std::string& text);
  bool ReadPQAttributes(const std::string& tag, int nb_attributes,
                        const unsigned char** attributes);
  bool ParseNameChars(const std::string& text);
  bool ReadValueType(const std::string& tag, int nb_attributes, const unsigned char** attributes);
  bool ReadDimensionAttributes(const std::string& tag, int nb_attributes,
                               const unsigned char** attributes);
  bool ReadDimensionRowChars(const std::string& text);
  bool ReadDimensionColChars(const std::string& text);
  bool ReadMaxDelay(const std::string& text);
  // The start and the end of an element whose text is a number (a step, a
  // row or column count, a max-delay): an element without text is refused
  // at its end, as an empty number attribute is.
  bool StartNumberText(const std::string& tag, int nb_attributes, const unsigned char** attributes);
  bool EndNumberText(const std::string& tag);
  // Whether the text of such an element holds more than blanks; notes that
  // the element has its text when it does.
  bool TakeNumberText(const std::string& text);

  // MathML blocks, implementations, initial values, definitions, loops and
  // case-sets.
  bool ReadMathAttributes(const std::string& tag, int nb_attributes,
                          const unsigned char** attributes);
  bool ReadImplementationAttributes(const std::string& tag, int nb_attributes,
                                    const unsigned char** attributes);
  bool ReadInitialValueAttributes(const std::string& tag, int nb_attributes,
                                  const unsigned char** attributes);
  bool CommitImplementation(const std::string& tag);
  bool CommitInitialValue(const std::string& tag);
  bool ReadExtraImplAttributes(const std::string& tag, int nb_attributes,
                               const unsigned char** attributes);
  bool ReadTopDefinitionAttributes(const std::string& tag, int nb_attributes,
                                   const unsigned char** attributes);
  bool ReadParsedMMLObj(const std::string& tag);
  bool ReadReferenceAttributes(const std::string& tag, int nb_attributes,
                               const unsigned char** attributes);
  bool ReadIteration(const std::string& tag, int nb_attributes, const unsigned char** attributes);
  bool ParseIterator(const std::string& text);
  bool ReadAggregate(const std::string& tag, int nb_attributes, const unsigned char** attributes);
  bool StartBegin(const std::string& tag, int nb_attributes, const unsigned char** attributes);
  bool CommitBegin(const std::string& tag);
  bool CommitIteration(const std::string& tag);
  bool ReadWhile(const std::string& tag, int nb_attributes, const unsigned char** attributes);
  bool StartBreakCondition(const std::string& tag, int nb_attributes,
                           const unsigned char** attributes);
  bool CommitBreakCondition(const std::string& tag);
  bool CommitWhile(const std::string& tag);
  bool StartCaseSet(const std::string& tag, int nb_attributes, const unsigned char** attributes);
  bool StartCase(const std::string& tag, int nb_attributes, const unsigned char** attributes);
  bool StartCondition(const std::string& tag, int nb_attributes, const unsigned char** attributes);
  bool HandleEndCondition(const std::string& tag);
  bool HandleEndCase(const std::string& tag);
  bool HandleEndCaseSet(const std::string& tag);

  // Edges, templates, instances, bridges and connectors.
  bool ReadEdgeAttributes(const std::string& tag, int nb_attributes,
                          const unsigned char** attributes);
  bool ReadEdgeTailAttributes(const std::string& tag, int nb_attributes,
                              const unsigned char** attributes);
  bool ReadEdgeHeadAttributes(const std::string& tag, int nb_attributes,
                              const unsigned char** attributes);
  // Either end of the edge being read: its module, port-id and line.
  bool ReadEdgeEnd(const std::string& tag, int nb_attributes, const unsigned char** attributes,
                   bool head);
  bool ReadTemplate(const std::string& tag, int nb_attributes, const unsigned char** attributes);
  bool ReadInstance(const std::string& tag, int nb_attributes, const unsigned char** attributes);
  bool ReadInstanceOf(const std::string& tag, int nb_attributes, const unsigned char** attributes);
  bool ReadTargetModule(const std::string& tag, int nb_attributes,
                        const unsigned char** attributes);
  bool ReadTargetPhysicalQuantity(const std::string& tag, int nb_attributes,
                                  const unsigned char** attributes);
  bool ReadBridgeAttributes(const std::string& tag, int nb_attributes,
                            const unsigned char** attributes);
  bool ReadConnectorAttributes(const std::string& tag, int nb_attributes,
                               const unsigned char** attributes);
  bool ParseConnectorChars(const std::string& text);

  // SBML imports.
  bool ReadImportAttributes(const std::string& tag, int nb_attributes,
                            const unsigned char** attributes);
  bool HandleEndImportTag(const std::string& tag);
  // Copy an ODE model into the handler's maps under the current module's id.
  // False, with the conversion's error recorded, at the first expression
  // that does not convert.
  bool FetchASTs(const sbml::OdeModel* model);
  bool FetchEventClauses(const sbml::OdeModel* model);

 protected:
  // The module, physical quantity, edge, implementation or initial value and
  // definition being read, outermost first, such as
  //   module "prey", physical quantity 2 "x", implementation, definition of type ode
  std::string ReadingContext() const override;

 private:
  // The MathML reader, counting the entries of its statement stack so that
  // an element that must yield a statement can tell whether it did.
  class MathReader;

  void RegisterElementTable();

  // Reads a uuid attribute with string_generator_; false, with an error
  // naming the attribute and the element, when it is absent or no uuid.
  bool ReadUuid(int nb_attributes, const unsigned char** attributes, const char* localname,
                const std::string& element, boost::uuids::uuid* uuid);
  // Whether the port-id text of the element is wholly an integer; false,
  // with an error naming the element and the text, otherwise. Which port
  // the number names is checked when the model is translated.
  bool CheckPortId(const std::string& port_id, const std::string& element);
  // The substructure-id of a loop element into *id; false, with an error
  // naming the element, when it is missing or no integer.
  bool ReadSubstructureId(const std::string& tag, int nb_attributes,
                          const unsigned char** attributes, int* id);
  // Records the statement-stack size at the start of an element that must
  // yield a statement; its end takes the mark with PopOwnStatement, or drops
  // it with DropMark when the element takes nothing.
  void MarkStatements();
  void DropMark();
  // Takes the mark and pops the top statement into *statement (the caller
  // owns it) when the element yielded one; otherwise records `missing` and
  // returns false.
  bool PopOwnStatement(const std::string& missing, mathml::Statement** statement);
  // Hands definition_ and, for MathML, the element's statement to a holder.
  template <typename Holder>
  bool CommitDefinition(Holder* holder);
  // Notes a name read in the math of the open module's quantity, so that a
  // name no quantity of the module has is refused at the module's end, at
  // the place it is written.
  void NoteName(const std::string& name);
  // The quantity or the override being read, for the reader's errors.
  std::string HolderText() const;
  // Warns that the element being read replaces the one `what` says the key
  // already names, which begins at `first_line` (0: unknown). The format
  // keys ports, templates, instances, overrides and edge ends so that a
  // later one replaces an earlier one.
  void WarnReplaced(const std::string& what, int first_line) const;
  // Loads an SBML model into the maps under the current module's id.
  bool FetchModel(const sbml::OdeModel* model);

  sbml::ASTMap asts_;
  std::unique_ptr<MathReader> mathml_handler_;
  std::unique_ptr<CacheHandler> cache_handler_;
  const char* model_path_;  // not owned
  bool internal_import_;    // the import being read is written inline

  // The objects being read. None is owned, except where noted.
  tvml::Connector* connector_;            // owned until appended to its bridge
  tvml::Implementation* implementation_;  // owned until handed over
  tvml::InitialValue* initial_value_;     // owned until handed over
  tvml::Iteration* iteration_;
  tvml::While* while_;
  tvml::Definition* definition_;  // owned until handed over
  tvml::PhysicalQuantity* physical_quantity_;
  tvml::Instance* instance_;
  tvml::TargetModule* target_module_;
  tvml::TargetPhysicalQuantity* target_physical_quantity_;
  tvml::Port* port_;
  tvml::Module* module_;  // the module started last
  tvml::Edge* edge_;
  tvml::Unit* unit_;

  std::unique_ptr<tvml::TarvelModel> model_;
  sbml::EventClauseMap event_clauses_;

  int annotation_state_;
  int header_state_;
  int numerical_conf_state_;
  int time_discretization_state_;
  int step_state_;
  int unit_set_state_;
  int unit_state_;
  int unit_name_state_;
  int unit_element_state_;
  int module_set_state_;
  int module_state_;
  int module_name_state_;
  int capsulation_state_;
  int capsulated_by_state_;
  int frame_coord_state_;
  int frame_origin_state_;
  int frame_rotation_state_;
  int port_set_state_;
  int port_state_;
  int port_name_state_;
  int pq_set_state_;
  int pq_state_;
  int pq_name_state_;
  int value_type_set_state_;
  int value_type_state_;
  int pq_dimension_state_;
  int pq_dim_row_state_;
  int pq_dim_col_state_;
  int implementation_state_;
  int extra_implementation_state_;
  int init_value_state_;
  int iterator_state_;
  int aggregate_state_;
  int begin_state_;
  int break_condition_state_;
  int iteration_state_;
  int while_state_;
  int definition_state_;
  int case_set_state_;
  int case_state_;
  int condition_state_;
  int edge_set_state_;
  int edge_state_;
  int reference_state_;
  int mml_state_;
  int template_set_state_;
  int template_state_;
  int instance_set_state_;
  int instance_state_;
  int instance_of_state_;
  int target_module_set_state_;
  int target_module_state_;
  int target_pq_set_state_;
  int target_pq_state_;
  int timeseries_set_state_;
  int bridge_state_;
  int connector_state_;
  int import_state_;
  int max_delay_state_;

  mathml::Statement* condition_;  // owned while set
  // The conditions of the enclosing cases; non-null entries owned.
  std::stack<mathml::Statement*> condition_stack_;
  DataValSet& values_;
  boost::uuids::string_generator string_generator_;

  // True between the start and the end of a "module": a time discretization
  // then belongs to the module, otherwise to the model.
  bool module_open_;
  // Whether connector_ still belongs to the handler.
  bool connector_owned_;
  // Whether the number element open last received its text.
  bool number_text_read_ = false;
  // The type attribute of the definition read last.
  std::string definition_type_;
  // Statement-stack sizes at the starts of the open elements that must each
  // yield a statement.
  std::vector<size_t> statement_marks_;
  std::map<int, std::string> state_names_;  // of the states made here
  // The ids of the open module's physical quantities by name, looked up
  // once for every name its equations read.
  base::NameTable<int> quantity_names_;
  // Names read in the open module's equations before a quantity of that
  // name, with where they were read.
  std::vector<std::pair<std::string, Place>> pending_names_;
};

}  // namespace tvsim

#endif  // TVSIM_PARSERS_TVML_HANDLER_H_
