// The simulator program: drives one run of the library from start to finish.
//
//   tvsim_simulator [--length L] [--step H] [--states A] [--functions B]
//                   [--seed N] [--debug D] [--integrator NAME]
//                   [--csv PATH] [--text PATH] [--format F] [--tvdf PATH]
//                   [--granularity G] [--dot]
//
// Runs the random test model (A states and B functions, generated with the C
// library's random() seeded with N) under the chosen integrator (Euler by
// default) for simulated length L with step H, prints the final state to
// standard output and the timer report to standard error. On request the run
// also writes its results as comma-separated values, formatted text and a
// TVDF table, each to the path given, every G steps, and the object graph as
// "export_sim_0.dot" in the working directory. Exit status 0 on success, 1
// when the run fails (the error on standard error), 2 on a bad command line.

#include <stdlib.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <memory>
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
#include "interfaces/adams_moulton_interface.h"
#include "interfaces/dot_export_interface.h"
#include "interfaces/euler_interface.h"
#include "interfaces/multivariate_interface.h"
#include "interfaces/output_interface.h"
#include "interfaces/random_model_interface.h"
#include "interfaces/runge_kutta_interface.h"
#include "interfaces/sequential_output_interface.h"
#include "interfaces/sim_interface.h"
#include "pb/ipc.pb.h"

namespace {

// The run as the command line asks for it. The integrator and the result
// files are held in the schema's own terms, as a start request carries them.
struct Settings {
  base::TimeDuration length{10};
  base::TimeStep step{1, 100};
  int states = 20;
  int functions = 10;
  int seed = 1;
  int debug = 0;
  ipc::IntegrationMethod method = ipc::EULER;
  int granularity = 1;
  bool csv = false;
  ipc::MultivariateInterfaceParameter csv_parameter;
  bool text = false;
  ipc::OutputInterfaceParameter text_parameter;
  // Its format (default "%T %N %V") is the text file's line format.
  ipc::PrintInterfaceParameter format_parameter;
  bool format_given = false;
  bool tvdf = false;
  ipc::TvdfOutput tvdf_parameter;
  bool dot = false;
};

void PrintUsage(std::ostream& out) {
  out << "usage: tvsim_simulator [--length L] [--step H] [--states A] [--functions B]\n"
         "                       [--seed N] [--debug D] [--integrator NAME]\n"
         "                       [--csv PATH] [--text PATH] [--format F] [--tvdf PATH]\n"
         "                       [--granularity G] [--dot]\n"
         "Runs the random test model and prints the final state.\n"
         "  --length L       simulated length, a decimal number >= 0 (default 10)\n"
         "  --step H         simulation step, a decimal number > 0 (default 0.01)\n"
         "  --states A       number of states asked for (default 20)\n"
         "  --functions B    number of functions asked for (default 10)\n"
         "  --seed N         seed of the model's random structure (default 1)\n"
         "  --debug D        diagnostics level of the driver (default 0)\n"
         "  --integrator I   euler, runge-kutta or adams-moulton (default euler)\n"
         "  --csv PATH       write the results as comma-separated values to PATH\n"
         "  --text PATH      write the results as formatted text to PATH\n"
         "  --format F       line format of --text (default \"%T %N %V\")\n"
         "  --tvdf PATH      write the results as a TVDF table to PATH\n"
         "  --granularity G  write the results every G steps, G > 0 (default 1)\n"
         "  --dot            write the object graph to export_sim_0.dot\n";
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

bool ParseMethod(const std::string& text, ipc::IntegrationMethod* method) {
  if (text == "euler") {
    *method = ipc::EULER;
  } else if (text == "runge-kutta") {
    *method = ipc::RUNGE_KUTTA;
  } else if (text == "adams-moulton") {
    *method = ipc::ADAMS_MOULTON;
  } else {
    return false;
  }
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
    if (flag == "--dot") {
      settings->dot = true;
      continue;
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
    } else if (flag == "--integrator") {
      ok = ParseMethod(value, &settings->method);
    } else if (flag == "--granularity") {
      ok = ParseInt(value, &settings->granularity) && settings->granularity > 0;
    } else if (flag == "--csv") {
      ok = *value != '\0';
      settings->csv = true;
      settings->csv_parameter.set_url(value);
    } else if (flag == "--text") {
      ok = *value != '\0';
      settings->text = true;
      settings->text_parameter.set_path(value);
    } else if (flag == "--format") {
      settings->format_given = true;
      settings->format_parameter.set_print_format(value);
    } else if (flag == "--tvdf") {
      ok = *value != '\0';
      settings->tvdf = true;
      settings->tvdf_parameter.set_url(value);
    } else {
      *error = "unknown option " + flag;
      return false;
    }
    if (!ok) {
      *error = "bad value for " + flag + ": " + value;
      return false;
    }
  }
  if (settings->format_given && !settings->text) {
    *error = "--format needs --text";
    return false;
  }
  return true;
}

std::unique_ptr<tvsim::SimCalcInterface> MakeIntegrator(ipc::IntegrationMethod method) {
  switch (method) {
    case ipc::RUNGE_KUTTA:
      return std::make_unique<tvsim::RungeInterface>();
    case ipc::ADAMS_MOULTON:
      return std::make_unique<tvsim::AdamsMoultonInterface>();
    case ipc::EULER:
      break;
  }
  return std::make_unique<tvsim::EulerInterface>();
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
  std::unique_ptr<tvsim::SimCalcInterface> integrator = MakeIntegrator(settings.method);
  FinalState final_state;
  std::unique_ptr<tvsim::MultivariateInterface> csv;
  if (settings.csv) {
    csv = std::make_unique<tvsim::MultivariateInterface>(settings.csv_parameter.url(),
                                                         settings.granularity);
  }
  std::unique_ptr<tvsim::OutputInterface> text;
  if (settings.text) {
    text = std::make_unique<tvsim::OutputInterface>(settings.format_parameter.print_format(),
                                                    settings.text_parameter.path(),
                                                    settings.granularity);
  }
  std::unique_ptr<tvsim::SequentialOutputInterface> tvdf;
  if (settings.tvdf) {
    tvdf = std::make_unique<tvsim::SequentialOutputInterface>(settings.tvdf_parameter.url(),
                                                              settings.granularity);
  }
  std::unique_ptr<tvsim::DotExportInterface> dot;
  if (settings.dot) dot = std::make_unique<tvsim::DotExportInterface>();

  base::Message message;
  bool ok = true;
  {
    tvsim::TVIDE_Sim sim(options);
    sim.set_model_interface(&model);
    sim.RegisterCalcInterface(integrator.get());
    sim.RegisterOutputInterface(&final_state);
    if (csv) sim.RegisterInterface(csv.get());
    if (text) sim.RegisterInterface(text.get());
    if (tvdf) sim.RegisterInterface(tvdf.get());
    if (dot) sim.RegisterInterface(dot.get());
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
