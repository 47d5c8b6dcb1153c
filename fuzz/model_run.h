#ifndef TVSIM_FUZZ_MODEL_RUN_H_
#define TVSIM_FUZZ_MODEL_RUN_H_

// Runs a model file as a user's program does: the settings pre-read, then
// the model plug-in under the driver's Initialize and a few steps, with
// Euler and with Adams-Moulton.

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "base/message.h"
#include "base/time_span.h"
#include "core/tvide_sim.h"
#include "interfaces/adams_moulton_interface.h"
#include "interfaces/euler_interface.h"
#include "interfaces/sim_interface.h"
#include "pb/ipc.pb.h"
#include "xml/model_config.h"
#include "xml/model_reader.h"

namespace tvsim_fuzz {

// At most this many steps per run: the faults are in reading and setting up,
// not in long runs.
constexpr long kMaxSteps = 3;

template <typename Integrator>
void RunModel(const base::TimeDuration& length, const base::TimeStep& step,
              const std::function<std::unique_ptr<tvsim::ModelInterface>()>& make_model) {
  std::unique_ptr<tvsim::ModelInterface> model = make_model();
  Integrator integrator;
  tvsim::SimInitOptions options;
  options.set_sim_length(length);
  options.set_sim_step(step);
  base::Message message;
  tvsim::TVIDE_Sim sim(options);
  sim.set_model_interface(model.get());
  sim.RegisterCalcInterface(&integrator);
  bool ok = sim.Initialize(&message);
  for (long n = 0; ok && n < kMaxSteps && !sim.IsSimDone(); ++n) ok = sim.AdvanceStep(&message);
  if (ok) sim.Finalize();
  // TVSIM_FUZZ_VERBOSE set: how far each run got, for seeing what a seed reaches.
  if (std::getenv("TVSIM_FUZZ_VERBOSE") != nullptr) {
    std::fprintf(stderr, "run %s: %s\n", ok ? "ran" : "failed", message.GetError().c_str());
  }
}

const base::TimeStep kCommandLineStep(1, 100);

// The length, cut to one step when it holds more than a few.
inline base::TimeDuration ShortLength(const base::TimeDuration& length,
                                      const base::TimeStep& step) {
  if (length.IsValid() && length.GetTotalStep(step) <= kMaxSteps) return length;
  return base::TimeDuration(step.ToRational().numerator(), step.ToRational().denominator());
}

// The pre-read's length and step, as the simulator program takes them,
// with the length cut to a few steps.
template <typename MakeModel>
void RunModelFile(const std::string& path, MakeModel make_model) {
  base::Message message;
  xml::ModelConfig config;
  xml::ModelReader reader(path.c_str(), &message);
  const bool read = reader.Parse(&config);
  std::unique_ptr<ipc::ModelVariableTable> variables(config.variable_table());
  if (!read) {
    if (std::getenv("TVSIM_FUZZ_VERBOSE") != nullptr) {
      std::fprintf(stderr, "settings refused: %s\n", message.GetError().c_str());
    }
    return;
  }
  // Euler with the model's own step, as the simulator program runs it without
  // --step; Adams-Moulton with a step of 0.01 given on the command line.
  const base::TimeStep model_step = config.step().IsValid() ? config.step() : kCommandLineStep;
  RunModel<tvsim::EulerInterface>(ShortLength(config.length(), model_step), model_step, make_model);
  RunModel<tvsim::AdamsMoultonInterface>(ShortLength(config.length(), kCommandLineStep),
                                         kCommandLineStep, make_model);
}

}  // namespace tvsim_fuzz

#endif  // TVSIM_FUZZ_MODEL_RUN_H_
