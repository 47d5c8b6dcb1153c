#ifndef TVSIM_TVML_TARVEL_MODEL_H_
#define TVSIM_TVML_TARVEL_MODEL_H_

#include <map>
#include <ostream>
#include <utility>
#include <vector>

#include <boost/rational.hpp>
#include <boost/uuid/uuid.hpp>

#include "base/time_span.h"
#include "tvml/uuid_table.h"
#include "units/derived_unit.h"
#include "units/dimension_scale.h"

namespace base {
class Message;
}  // namespace base

namespace tvml {

class Edge;
class Instance;
class Module;
class NumericalConfiguration;
class TimeDiscretization;
class Unit;
class Validator;

// The keys the model's tables read from their objects.
struct EdgeKey {
  const boost::uuids::uuid& operator()(const Edge* edge) const;
};
struct ModuleKey {
  const boost::uuids::uuid& operator()(const Module* module) const;
};

// The in-memory model of one TVML file: owns its validator, its numerical
// configuration and every module, edge, instance and unit stored in it,
// records which module each template stands for, and answers the model's
// questions of time.
//
// Unit-ids 0 to 8 are the language's base units, 3 being the second; ids of
// 9 and more name the model's own units. A time unit is the second or a
// chain of one-element units of exponent 1, each a positive scaled form of
// the next, ending at the second.
class TarvelModel {
 public:
  // The model's step when it has no time discretization: 1/100.
  static const base::TimeStep kDefaultTimeStep;

  TarvelModel();
  ~TarvelModel();
  TarvelModel(const TarvelModel&) = delete;
  TarvelModel& operator=(const TarvelModel&) = delete;

  // Registration. Each requires a non-null object and takes ownership of it
  // whether it is stored or not. A module-id, edge uuid or unit-id already
  // stored is refused: the reason goes to the validator, the result is false
  // and the stored object stays; the refused object lives until the model is
  // destroyed.
  bool AddModule(Module* module);
  bool AddEdge(Edge* edge);
  bool AddUnit(Unit* unit);
  // Stores the instance under its module-id, releasing one stored there
  // before; always true.
  bool AddInstance(Instance* instance);
  // Records (or overwrites) the module the template stands for; false,
  // storing nothing, when either uuid is nil.
  bool AddTemplate(const boost::uuids::uuid& template_id, const boost::uuids::uuid& module_id);

  // Lookups return null when nothing is stored under the key.
  Module* GetModule(const boost::uuids::uuid& module_id) const;
  Edge* GetEdge(const boost::uuids::uuid& edge_id) const;
  Instance* GetInstance(const boost::uuids::uuid& module_id) const;
  // The module recorded for the template-id.
  Module* GetTemplate(const boost::uuids::uuid& template_id) const;
  Unit* GetUnit(int unit_id) const;

  // Ordered by key; uuids compare as unsigned bytes, first byte first. Each
  // entry is (uuid, object).
  UuidTable<Edge, EdgeKey>::View edges() const { return edges_.entries(); }
  const std::map<boost::uuids::uuid, Instance*>& instances() const { return instances_; }
  UuidTable<Module, ModuleKey>::View modules() const { return modules_.entries(); }
  const std::map<boost::uuids::uuid, boost::uuids::uuid>& templates() const { return templates_; }

  NumericalConfiguration* numerical_configuration() const { return numerical_configuration_; }
  // Takes ownership and releases the configuration it replaces.
  void set_numerical_configuration(NumericalConfiguration* numerical_configuration);
  Validator* validator() const { return validator_; }

  // Validates the whole model (appending to the errors recorded while it was
  // read); true when no error is recorded, otherwise the first error goes to
  // the message and the result is false.
  bool IsValid(base::Message* message) const;

  // The step of the global time discretization, or kDefaultTimeStep.
  const base::TimeStep& GetTimeStep() const;
  // The unit-id of the simulation time span, else of the global time
  // discretization; -1 when neither exists.
  int GetLengthUnit() const;
  // The unit-id of the global time discretization, else of the simulation
  // time span; -1 when neither exists.
  int GetStepUnit() const;

  // The span, given in the unit, as an exact number of seconds. False,
  // *seconds unchanged, when the unit is no time unit (see above), when its
  // chain refers back to itself, or when the result does not fit the 64-bit
  // rational.
  bool GetTimeSpanInSecond(int unit_id, const base::TimeSpan& span,
                           boost::rational<long>* seconds) const;
  // The length of one unit of unit_id in units of the global time
  // discretization. False, *scale unchanged, without a global time
  // discretization, when its unit-id is 0, or when either unit has no time
  // scale.
  bool GetTimeScaleOfUnitId(int unit_id, base::TimeScale* scale) const;
  // The discretization's step expressed in the unit of the global time
  // discretization. Requires a discretization. False, *step unchanged, when
  // its unit has no time scale or the result is not a positive step.
  bool GetTimeStepFromTimeDiscretization(const TimeDiscretization* time_discretization,
                                         base::TimeStep* step) const;
  // The discretization with the smallest positive step in seconds among the
  // global one and those of the capsules (ties go to the global one, then to
  // the first capsule in module-id order), with that step in *seconds. Null
  // without a global discretization or when its step has no length in
  // seconds.
  const TimeDiscretization* GetMinimumTimeDiscretization(boost::rational<long>* seconds) const;
  // How many steps of the finest capsule fit into one global step, truncated;
  // 1 when no capsule steps finer, when a step has no length in seconds, or
  // when the ratio does not fit an int (the validator reports that case).
  int GetCycleRatio() const;

  // The SI prefix power of the global time discretization's unit; -3 without
  // one, or when that unit is not a model unit with a time element.
  int GetTimeDiscretizationPrefix() const;
  // The SI prefix power of the first time element of the discretization's
  // unit; -3 when there is none. Requires a discretization.
  int GetPrefixFromTimeDiscretization(const TimeDiscretization* time_discretization) const;

  // The file the model was read from (empty when it was built otherwise),
  // for the messages about its structure.
  const std::string& file() const { return file_; }
  void set_file(const std::string& file) { file_ = file; }
  // "<file>:<line>: <text>", naming the place of the model file where the
  // element at fault is written; without a file only the text, without a
  // line (0) the file and the text.
  std::string Placed(int line, const std::string& text) const;
  // The line of the model file where the template of the template-id is
  // written; 0 when unknown.
  int GetTemplateLine(const boost::uuids::uuid& template_id) const;
  void set_template_line(const boost::uuids::uuid& template_id, int line) {
    template_lines_[template_id] = line;
  }

  // Appends "second" (1), then every model unit, in unit-id order, that is a
  // one-element, exponent-1, positive scaling of the second or of a unit
  // appended before it, named like the unit and valued in seconds. The option
  // owns the scales.
  void CollectTimeUnits(quantity::DimensionOption<quantity::DerivedUnit::kTime>* option) const;

 private:
  friend class Module;
  friend class Validator;

  enum class Conversion { kConverted, kNoTimeUnit, kCycle, kOverflow };

  // Keeps a module that could not be registered (its type text is unknown)
  // until the model is destroyed.
  void RefuseModule(Module* module);

  // GetTimeSpanInSecond with the reason of a failure.
  Conversion ConvertToSeconds(int unit_id, const base::TimeSpan& span,
                              boost::rational<long>* seconds) const;

  Validator* validator_;                               // owned
  NumericalConfiguration* numerical_configuration_;    // owned
  UuidTable<Edge, EdgeKey> edges_;                     // owned
  std::map<boost::uuids::uuid, Instance*> instances_;  // values owned
  UuidTable<Module, ModuleKey> modules_;               // owned
  std::map<boost::uuids::uuid, boost::uuids::uuid> templates_;
  std::map<boost::uuids::uuid, int> template_lines_;
  std::string file_;
  std::map<int, Unit*> units_;  // values owned
  // Objects refused at registration; the readers keep using them until the
  // parse ends, so the model frees them with everything else.
  std::vector<Module*> refused_modules_;
  std::vector<Edge*> refused_edges_;
  std::vector<Unit*> refused_units_;
};

// A one-line summary: the number of physical quantities, ports and edges,
// with the quantity and edge types that the simulation ignores.
std::ostream& operator<<(std::ostream& out, const TarvelModel& model);

}  // namespace tvml

#endif  // TVSIM_TVML_TARVEL_MODEL_H_
