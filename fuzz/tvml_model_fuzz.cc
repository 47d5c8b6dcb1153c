// A TVML model file through the settings pre-read, the TVML model plug-in,
// the driver's Initialize and a few Euler and Adams-Moulton steps.

#include <memory>

#include "fuzz_support.h"
#include "interfaces/tvml2_interface.h"
#include "model_run.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tvsim_fuzz::ScratchFile file("model.tvml", data, size);
  tvsim_fuzz::RunModelFile(file.path(), [&file]() -> std::unique_ptr<tvsim::ModelInterface> {
    return std::make_unique<tvsim::TVML2Interface>(file.path(), false);
  });
  return 0;
}
