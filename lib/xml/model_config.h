#ifndef TVSIM_XML_MODEL_CONFIG_H_
#define TVSIM_XML_MODEL_CONFIG_H_

#include <memory>
#include <string>

#include <boost/rational.hpp>

#include "base/time_span.h"
#include "pb/ipc.pb.h"
#include "units/dimension_scale.h"

namespace base {
class Message;
}  // namespace base

namespace xml {

// Settings a model gets when its file names none.
class Model {
 public:
  static const base::TimeDuration kDefaultLength;  // 100
  static const base::TimeStep kDefaultStep;        // 1/100
};

// The run settings of a model file as the settings pre-read found them
// (ModelReader::Parse).
class ModelConfig {
 public:
  // Language UNKNOWN, EULER, the default length and step, empty unit names,
  // no seed, no variable table, an empty time-unit option list.
  ModelConfig();
  // Deletes the time-unit options; never the variable table.
  ~ModelConfig();
  ModelConfig(const ModelConfig&) = delete;
  ModelConfig& operator=(const ModelConfig&) = delete;

  ipc::ModelLanguage language() const { return language_; }
  ipc::IntegrationMethod integration() const { return integration_; }
  const base::TimeDuration& length() const { return length_; }
  const std::string& length_unit() const { return length_unit_; }
  const base::TimeStep& step() const { return step_; }
  const std::string& step_unit() const { return step_unit_; }
  int seed() const { return seed_; }
  bool has_seed() const { return has_seed_; }
  // The table of model variables found by the last successful Parse, or
  // null. The configuration never deletes it: whoever holds the
  // configuration owns the table.
  ipc::ModelVariableTable* variable_table() const { return variable_table_; }
  // The owned list of named time scales ("second" and the model's own time
  // units); the pre-read appends to it.
  quantity::TimeOption* time_unit_option() const { return time_unit_option_.get(); }

  void set_language(ipc::ModelLanguage language) { language_ = language; }
  void set_integration(ipc::IntegrationMethod integration) { integration_ = integration; }
  void set_length(const base::TimeDuration& length) { length_ = length; }
  void set_length_unit(const std::string& length_unit) { length_unit_ = length_unit; }
  void set_step(const base::TimeStep& step) { step_ = step; }
  void set_step_unit(const std::string& step_unit) { step_unit_ = step_unit; }
  // Stores the seed and marks it present.
  void SetSeed(int seed);
  // Stores the pointer; a table stored before is not deleted (its owner is
  // whoever took it from the configuration).
  void set_variable_table(ipc::ModelVariableTable* table) { variable_table_ = table; }

  // True when neither the length nor the step names a unit.
  bool IsUnspecifiedOnTimeUnit() const;
  // The value of the first time-unit option named like the length unit (or
  // the step unit); 0 when no option has that name.
  boost::rational<long> GetTimeScaleForLengthUnit() const;
  boost::rational<long> GetTimeScaleForStepUnit() const;
  // The value of the option at `index` divided exactly by that of the option
  // named like the step unit; 1 when `index` names no option, when no option
  // is named like the step unit, or when that option's value is 0; 0 when
  // the exact quotient does not fit 64-bit numerator and denominator.
  boost::rational<long> GetRelativeTimeScale(int index) const;
  // As above into *out; false (*out unchanged), with an error in `message`
  // when it is not null, where the quotient does not fit.
  bool GetRelativeTimeScale(int index, boost::rational<long>* out, base::Message* message) const;

 private:
  ipc::ModelLanguage language_;
  ipc::IntegrationMethod integration_;
  base::TimeDuration length_;
  std::string length_unit_;
  base::TimeStep step_;
  std::string step_unit_;
  int seed_;
  bool has_seed_;
  ipc::ModelVariableTable* variable_table_;  // not owned
  std::unique_ptr<quantity::TimeOption> time_unit_option_;
};

}  // namespace xml

#endif  // TVSIM_XML_MODEL_CONFIG_H_
