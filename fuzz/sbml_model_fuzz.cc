// An SBML model file through the settings pre-read, the SBML model plug-in,
// the driver's Initialize and a few Euler and Adams-Moulton steps.

#include <memory>

#include "fuzz_support.h"
#include "interfaces/sbml_interface.h"
#include "model_run.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tvsim_fuzz::ScratchFile file("model.xml", data, size);
  tvsim_fuzz::RunModelFile(file.path(), [&file]() -> std::unique_ptr<tvsim::ModelInterface> {
    return std::make_unique<tvsim::SBMLInterface>(file.path());
  });
  return 0;
}
