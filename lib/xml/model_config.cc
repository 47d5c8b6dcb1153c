#include "xml/model_config.h"

namespace xml {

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
  const quantity::DimensionScale* option = time_unit_option_->Choose(index);
  const quantity::DimensionScale* step = time_unit_option_->ChooseByName(step_unit_);
  if (option == nullptr || step == nullptr || step->value() == 0) return 1;
  return option->value() / step->value();
}

}  // namespace xml
