// The simulator program: drives one run of the library from start to finish.
//
//   tvsim_simulator [--length L] [--step H] [--states A] [--functions B]
//                   [--seed N] [--debug D]
//
// For now it runs the random test model (A states and B functions, generated
// with the C library's random() seeded with N) under the Euler integrator for
// simulated length L with step H, prints the final state to standard output
// and the timer report to standard error. Exit status 0 on success, 1 when
// the run fails (the error on standard error), 2 on a bad command line.

#include <stdlib.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <string>

#include "base/message.h"
#include "base/time_span.h"
#include "core/gsim_id.h"
#include "core/sim_cur_state.h"
#include "core/tvide_sim.h"
#include "data_objs/data_obj.h"
#include "data_objs/data_obj_set.h"
#include "data_vals/data_val_set.h"
#include "data_vals/local_data_val.h"
#include "interfaces/euler_interface.h"
#include "interfaces/random_model_interface.h"
#include "interfaces/sim_interface.h"

namespace {

struct Settings {
  base::TimeDuration length{10};
  base::TimeStep step{1, 100};
  int states = 20;
  int functions = 10;
  int seed = 1;
  int debug = 0;
};

void PrintUsage(std::ostream& out) {
  out << "usage: tvsim_simulator [--length L] [--step H] [--states A] [--functions B]\n"
         "                       [--seed N] [--debug D]\n"
         "Runs the random test model under the Euler integrator and prints the final state.\n"
         "  --length L     simulated length, a decimal number >= 0 (default 10)\n"
         "  --step H       simulation step, a decimal number > 0 (default 0.01)\n"
         "  --states A     number of states asked for (default 20)\n"
         "  --functions B  number of functions asked for (default 10)\n"
         "  --seed N       seed of the model's random structure (default 1)\n"
         "  --debug D      diagnostics level of the driver (default 0)\n";
}

bool ParseInt(const char* text, int* out) {
  errno = 0;
  char* end = nullptr;
  const long value = strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < INT_MIN || value > INT_MAX) {
    return false;
  }
  *out = static_cast<int>(value);
  return true;
}

// False with a reason in *error for a bad command line.
bool ParseArgs(int argc, char** argv, Settings* settings, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--help" || flag == "-h") {
      *error = "";
      return false;
    }
    if (i + 1 >= argc) {
      *error = "missing value after " + flag;
      return false;
    }
    const char* value = argv[++i];
    bool ok = true;
    if (flag == "--length") {
      base::TimeDuration length;
      ok = base::TimeDuration::FromString(value, &length) && length.IsValid();
      if (ok) settings->length = length;
    } else if (flag == "--step") {
      ok = base::TimeStep::FromString(value, &settings->step);
    } else if (flag == "--states") {
      ok = ParseInt(value, &settings->states) && settings->states >= 0;
    } else if (flag == "--functions") {
      ok = ParseInt(value, &settings->functions) && settings->functions >= 0;
    } else if (flag == "--seed") {
      ok = ParseInt(value, &settings->seed);
    } else if (flag == "--debug") {
      ok = ParseInt(value, &settings->debug);
    } else {
      *error = "unknown option " + flag;
      return false;
    }
    if (!ok) {
      *error = "bad value for " + flag + ": " + value;
      return false;
    }
  }
  return true;
}

// Keeps the last state the run wrote: the state at the end of the simulated
// length.
class FinalState : public tvsim::SimInterface {
 public:
  bool AdvanceStep(tvsim::DataObjSet& /*objects*/, tvsim::DataValSet& values,
                   const tvsim::SimCurState& state, tvsim::CalcObjEvaluator* /*evaluator*/,
                   base::Message* /*message*/) override {
    time_ = state.current_time();
    buffer_ = values.local();
    return true;
  }

  // "t" and the time, then one line per state and function: name and value.
  void Print(tvsim::DataObjSet& objects, std::ostream& out) const {
    out << "t " << time_ << "\n";
    tvsim::GSimIDSet ids;
    objects.GetGIDs(static_cast<tvsim::DataObjType>(15), ids);
    for (const tvsim::GSimID& id : ids) {
      const tvsim::DataObj* obj = objects.c_ptr(id);
      out << obj->object_name(objects) << " " << buffer_[obj->lid()] << "\n";
    }
  }

 private:
  double time_ = 0.0;
  tvsim::LocalDataVal buffer_;
};

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  std::string error;
  if (!ParseArgs(argc, argv, &settings, &error)) {
    if (!error.empty()) std::cerr << "tvsim_simulator: " << error << "\n";
    PrintUsage(error.empty() ? std::cout : std::cerr);
    return error.empty() ? 0 : 2;
  }
  srandom(static_cast<unsigned>(settings.seed));

  tvsim::SimInitOptions options;
  options.set_debug_level(settings.debug);
  options.set_sim_length(settings.length);
  options.set_sim_step(settings.step);
  options.set_seed(settings.seed);

  // The program owns the plug-ins; they outlive the driver.
  tvsim::RandomModelInterface model(settings.states, settings.functions);
  tvsim::EulerInterface euler;
  FinalState final_state;
  base::Message message;
  bool ok = true;
  {
    tvsim::TVIDE_Sim sim(options);
    sim.set_model_interface(&model);
    sim.RegisterInterface(&euler);
    sim.RegisterOutputInterface(&final_state);
    ok = sim.Initialize(&message);
    while (ok && !sim.IsSimDone()) ok = sim.AdvanceStep(&message);
    if (ok) {
      std::cout << std::setprecision(10);
      final_state.Print(sim.obj_set(), std::cout);
    }
    sim.Finalize();
  }
  if (!ok) {
    std::cerr << "tvsim_simulator: " << message.GetError() << std::endl;
    return 1;
  }
  return 0;
}
