#ifndef TVSIM_TVML_TVML_MODEL_HANDLER_H_
#define TVSIM_TVML_TVML_MODEL_HANDLER_H_

#include <memory>
#include <string>
#include <vector>

#include "base/time_span.h"
#include "pb/ipc.pb.h"

namespace base {
class Message;
}  // namespace base

namespace xml {
class ModelConfig;
}  // namespace xml

namespace tvml {

class Module;
class TarvelModel;
class TimeDiscretization;
class Unit;

// Light pre-scan of a TVML file for the settings pre-read. Reads into a
// partial model only what settles the run settings: the numerical
// configuration (integration, random generator, global time discretization,
// simulated length), the unit set, and the modules with their names and own
// time discretizations (a module exists from the end of its first
// "property"/"name" on). Collects every state or variable-parameter quantity
// whose implementation holds a typed definition (other than func-expression
// and graph) into a variable table with the columns "Physical Quantity Name"
// and "Module Name", keyed by the module's uuid, ":" and the quantity's name.
//
// The root handler (xml::ModelHandler) creates it at the "tarvel-model"
// element and passes it that element's start and every later event; the
// events after the model element has ended are ignored. Texts arrive one call
// per text node and are used untrimmed.
//
// Unknown keyword values and unusable ids are recorded as errors in the
// message and the element is skipped; the pass goes on. Elements outside the
// places the pre-scan reads are ignored.
class TVMLModelHandler {
 public:
  // The message must not be null; not owned.
  explicit TVMLModelHandler(base::Message* message);
  // Deletes the model, and the variable table unless it was handed over.
  ~TVMLModelHandler();
  TVMLModelHandler(const TVMLModelHandler&) = delete;
  TVMLModelHandler& operator=(const TVMLModelHandler&) = delete;

  // SAX2 callbacks; `ctx` is the handler and must not be null.
  static void startElementNs(void* ctx, const unsigned char* localname, const unsigned char* prefix,
                             const unsigned char* uri, int nb_namespaces,
                             const unsigned char** namespaces, int nb_attributes, int nb_defaulted,
                             const unsigned char** attributes);
  static void endElementNs(void* ctx, const unsigned char* localname, const unsigned char* prefix,
                           const unsigned char* uri);
  static void characters(void* ctx, const unsigned char* ch, int len);

  // RUNGE_KUTTA when the model's algorithm asks for "4th-rungekutta", else
  // EULER.
  ipc::IntegrationMethod integration() const;
  // The simulation time span's value, else xml::Model::kDefaultLength.
  const base::TimeDuration& Length() const;
  // The global time discretization's step, else xml::Model::kDefaultStep.
  const base::TimeStep& Step() const;
  // Set the configuration's unit names from the unit-ids of the length and
  // the step: 0 "dimensionless", 3 "second", a model unit (id above 8) its
  // name; any other id leaves the name as it was.
  void SetLengthUnit(xml::ModelConfig* config) const;
  void SetStepUnit(xml::ModelConfig* config) const;
  // When the random generator has a non-empty seed text: its number and
  // true; else false with *seed untouched. A seed text that is no integer
  // within the int range is refused at its element.
  bool GetSeed(int* seed) const;
  // Whether the model element's "header" child has ended: the run settings
  // (integration, seed, length, step) are then all read.
  bool header_read() const { return header_read_; }
  // Hands the variable table over to the configuration, which passes it to
  // its holder.
  void SetVariableTable(xml::ModelConfig* config);
  // Appends "second" and then the model's time units to the configuration's
  // time-unit options.
  void SetTimeUnitOption(xml::ModelConfig* config) const;

 private:
  void StartElement(const std::string& name, int nb_attributes, const unsigned char** attributes);
  void EndElement();
  void Text(const std::string& text);

  // Element-stack entry `i` (0 is the current element), empty when absent.
  const std::string& Entry(std::size_t i) const;
  // Whether the current element is a number element whose text is read
  // here: the simulation time span, or a step, step-min or step-max of the
  // model's or a module's time discretization. The one it sets, when it is
  // a step, into *time_discretization.
  bool IsReadNumber(TimeDiscretization** time_discretization) const;
  void SetUnitName(int unit_id, std::string* name) const;

  base::Message* message_;                                   // not owned
  std::unique_ptr<ipc::ModelVariableTable> variable_table_;  // until handed over
  std::unique_ptr<TarvelModel> model_;
  Module* current_module_;  // owned by the model
  Unit* current_unit_;      // owned by the model; set only inside its "unit"
  int module_type_;
  std::string module_id_text_;
  std::string module_name_text_;
  int physical_quantity_type_;  // -1 when the quantity names none
  std::string physical_quantity_name_text_;
  int definition_type_;
  bool definition_seen_;                    // a typed definition directly in the implementation
  std::vector<std::string> element_stack_;  // innermost last
  bool finished_;                           // the model element has ended
  bool header_read_ = false;
  std::vector<bool> text_read_;  // whether each open element received text
};

}  // namespace tvml

#endif  // TVSIM_TVML_TVML_MODEL_HANDLER_H_
