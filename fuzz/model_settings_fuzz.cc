// A model file through the settings pre-read, then every question a program
// asks of the settings it found.

#include <memory>

#include "base/message.h"
#include "fuzz_support.h"
#include "pb/ipc.pb.h"
#include "units/dimension_scale.h"
#include "xml/model_config.h"
#include "xml/model_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tvsim_fuzz::ScratchFile file("settings.xml", data, size);
  base::Message message;
  xml::ModelConfig config;
  xml::ModelReader reader(file.path().c_str(), &message);
  const bool read = reader.Parse(&config);
  // Owned here before the result of Parse is checked, so the table is freed even when the pre-read
  // refuses the file.
  std::unique_ptr<ipc::ModelVariableTable> variables(config.variable_table());
  if (!read) return 0;
  TVSIM_FUZZ_CHECK(config.language() == ipc::TVML || config.language() == ipc::SBML ||
                   config.language() == ipc::UNKNOWN);
  config.IsUnspecifiedOnTimeUnit();
  config.GetTimeScaleForLengthUnit();
  config.GetTimeScaleForStepUnit();
  const int options = static_cast<int>(config.time_unit_option()->size());
  // The index runs from -1 to one past the last option, so both out-of-range indices are asked
  // along with each valid one; with 2 options, i takes -1, 0, 1 and 2.
  for (int i = -1; i <= options; ++i) {
    boost::rational<long> ratio;
    config.GetRelativeTimeScale(i, &ratio, &message);
    config.GetRelativeTimeScale(i);
  }
  // The step count is asked only when the step is valid.
  if (config.step().IsValid()) config.length().GetTotalStep(config.step());
  if (variables) variables->ByteSizeLong();
  return 0;
}
