/*
 * Holds the run settings that the pre-read collects, and turns named time units into exact
 * rational scales. The constructor sets defaults and creates an owned time-unit option list. The
 * scale getters look names up in that list, and the relative scale divides one option's value by
 * the step unit's option value with an overflow-checked exact division.
 */
#include "xml/model_config.h"

#include <sstream>

#include "base/message.h"
#include "units/checked_rational.h"

namespace xml {

namespace {

const char kFile[] = "../../../lib/xml/model_config";

}  // namespace

const base::TimeDuration Model::kDefaultLength(100);
const base::TimeStep Model::kDefaultStep(1, 100);

ModelConfig::ModelConfig()
    : language_(ipc::UNKNOWN),
      integration_(ipc::EULER),
      length_(Model::kDefaultLength),
      step_(Model::kDefaultStep),
      seed_(0),
      has_seed_(false),
      variable_table_(nullptr),
      time_unit_option_(new quantity::TimeOption()) {}

ModelConfig::~ModelConfig() {}

void ModelConfig::SetSeed(int seed) {
  seed_ = seed;
  has_seed_ = true;
}

bool ModelConfig::IsUnspecifiedOnTimeUnit() const {
  return length_unit_.empty() && step_unit_.empty();
}

boost::rational<long> ModelConfig::GetTimeScaleForLengthUnit() const {
  const quantity::DimensionScale* scale = time_unit_option_->ChooseByName(length_unit_);
  return scale == nullptr ? boost::rational<long>(0) : scale->value();
}

boost::rational<long> ModelConfig::GetTimeScaleForStepUnit() const {
  const quantity::DimensionScale* scale = time_unit_option_->ChooseByName(step_unit_);
  return scale == nullptr ? boost::rational<long>(0) : scale->value();
}

boost::rational<long> ModelConfig::GetRelativeTimeScale(int index) const {
  boost::rational<long> ratio;
  // With no message, an overflow is recorded nowhere and shows only as the 0 result.
  return GetRelativeTimeScale(index, &ratio, nullptr) ? ratio : boost::rational<long>(0);
}

bool ModelConfig::GetRelativeTimeScale(int index, boost::rational<long>* out,
                                       base::Message* message) const {
  const quantity::DimensionScale* option = time_unit_option_->Choose(index);
  const quantity::DimensionScale* step = time_unit_option_->ChooseByName(step_unit_);
  // A step scale of 0 would make the division undefined, so it falls back to a ratio of 1, as the
  // missing-option cases do.
  if (option == nullptr || step == nullptr || step->value() == 0) {
    *out = 1;
    return true;
  }
  // Unit scales span SI prefixes from yocto to yotta; their quotient need
  // not fit 64 bits (mega over atto is 1e24).
  if (quantity::CheckedDivide(option->value(), step->value(), out)) return true;
  if (message != nullptr) {
    std::ostringstream text;
    text << "time unit " << option->name() << " (" << option->value() << ") over the step unit "
         << step_unit_ << " (" << step->value() << ") is no exact 64-bit ratio";
    message->Error(__LINE__, kFile, text.str());
  }
  return false;
}

}  // namespace xml
