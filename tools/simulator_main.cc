// The simulator program: drives one run of the library from start to finish.
//
//   tvsim_simulator [--model FILE] [--length L] [--step H] [--states A]
//                   [--functions B] [--seed N] [--debug D] [--integrator NAME]
//                   [--csv PATH] [--text PATH] [--format F] [--tvdf PATH]
//                   [--granularity G] [--dot]
//
// Runs a model file, TVML or SBML, or without one the random test model (A
// states and B functions, generated with the C library's random() seeded
// with N), under the chosen integrator for simulated length L with step H,
// prints the final state to standard output and the timer report to
// standard error. A model file's own settings (integration method, length,
// step, seed), read before the model is loaded, apply where the command line
// gives none; otherwise Euler, 10 and 0.01. On request the run also writes
// its results as comma-separated values, formatted text and a TVDF table,
// each to the path given, every G steps, and the object graph as
// "export_sim_0.dot" in the working directory. Exit status 0 on success, 1
// when the run fails (the error on standard error), 2 on a bad command line.

#include <stdlib.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <memory>
#include <sstream>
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
#include "interfaces/sbml_interface.h"
#include "interfaces/sequential_output_interface.h"
#include "interfaces/sim_interface.h"
#include "interfaces/tvml2_interface.h"
#include "pb/ipc.pb.h"
#include "simulator_request.h"
#include "simulator_settings.h"
#include "xml/model_config.h"
#include "xml/model_reader.h"

namespace {

using tvsim::tools::Settings;

void PrintUsage(std::ostream& out) {
  out << "usage: tvsim_simulator [--model FILE] [--length L] [--step H] [--states A]\n"
         "                       [--functions B] [--seed N] [--debug D] [--integrator NAME]\n"
         "                       [--csv PATH] [--text PATH] [--format F] [--tvdf PATH]\n"
         "                       [--granularity G] [--dot]\n"
         "Runs a model file (TVML or SBML), or else the random test model, and prints\n"
         "the final state. A model file's integration method, length, step and seed\n"
         "apply where the command line gives none.\n"
         "  --model FILE     the TVML or SBML model file to run\n"
         "  --length L       simulated length, a decimal number >= 0 (default: the\n"
         "                   model file's, else 10)\n"
         "  --step H         simulation step, a decimal number > 0 (default: the model\n"
         "                   file's, else 0.01)\n"
         "  --states A       random model: number of states asked for (default 20)\n"
         "  --functions B    random model: number of functions asked for (default 10)\n"
         "  --seed N         seed of the run's random numbers and of the random\n"
         "                   model's structure (default: the model file's, else 1)\n"
         "  --debug D        diagnostics level of the driver (default 0)\n"
         "  --integrator I   euler, runge-kutta or adams-moulton (default: the model\n"
         "                   file's, else euler)\n"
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
    if (flag == "--model") {
      ok = *value != '\0';
      settings->model_file = value;
    } else if (flag == "--length") {
      base::TimeDuration length;
      ok = base::TimeDuration::FromString(value, &length) && length.IsValid();
      if (ok) settings->length = length;
      settings->length_given = true;
    } else if (flag == "--step") {
      ok = base::TimeStep::FromString(value, &settings->step);
      settings->step_given = true;
    } else if (flag == "--states") {
      ok = ParseInt(value, &settings->states) && settings->states >= 0;
      settings->random_model_given = true;
    } else if (flag == "--functions") {
      ok = ParseInt(value, &settings->functions) && settings->functions >= 0;
      settings->random_model_given = true;
    } else if (flag == "--seed") {
      ok = ParseInt(value, &settings->seed);
      settings->seed_given = true;
    } else if (flag == "--debug") {
      ok = ParseInt(value, &settings->debug);
    } else if (flag == "--integrator") {
      ok = ParseMethod(value, &settings->method);
      settings->method_given = true;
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
  if (settings->random_model_given && !settings->model_file.empty()) {
    *error = "--states and --functions shape the random model, not a model file";
    return false;
  }
  return true;
}

// The first error of `message`, or `fallback` when a failure left none.
std::string ErrorText(const base::Message& message, const std::string& fallback) {
  const std::string error = message.GetError();
  return error.empty() ? fallback : error;
}

// Reads the model file's own settings before the model itself is loaded and
// lets them stand in for those the command line left out. False, with the
// reason in *error, when the file cannot be read or holds no model of a
// language the program runs.
bool ApplyModelSettings(Settings* settings, base::Message* message, ipc::ModelLanguage* language,
                        std::string* error) {
  xml::ModelConfig config;
  xml::ModelReader reader(settings->model_file.c_str(), message);
  const bool read = reader.Parse(&config);
  // The pre-read hands its table of model variables to whoever holds the
  // configuration; this program has no use for it.
  std::unique_ptr<ipc::ModelVariableTable> variables(config.variable_table());
  if (!read) {
    *error = ErrorText(*message, "could not read model file " + settings->model_file);
    return false;
  }
  if (config.language() != ipc::TVML && config.language() != ipc::SBML) {
    *error = settings->model_file + " holds neither a TVML nor an SBML model";
    return false;
  }
  *language = config.language();
  if (!settings->method_given) settings->method = config.integration();
  if (!settings->length_given) {
    if (!config.length().IsValid()) {
      *error = settings->model_file + ": the simulated length must not be negative";
      return false;
    }
    settings->length = config.length();
  }
  if (!settings->step_given) {
    if (!config.step().IsValid()) {
      *error = settings->model_file + ": the simulation step must be positive";
      return false;
    }
    settings->step = config.step();
  }
  if (!settings->seed_given && config.has_seed()) settings->seed = config.seed();
  return true;
}

// The model plug-in for the run: the file's language decides, no file means
// the random test model.
std::unique_ptr<tvsim::ModelInterface> MakeModel(const Settings& settings,
                                                 ipc::ModelLanguage language) {
  if (settings.model_file.empty()) {
    return std::make_unique<tvsim::RandomModelInterface>(settings.states, settings.functions);
  }
  if (language == ipc::SBML) return std::make_unique<tvsim::SBMLInterface>(settings.model_file);
  return std::make_unique<tvsim::TVML2Interface>(settings.model_file, settings.debug > 5);
}

// The warnings the run collected, one line each, on standard error.
void PrintWarnings(const base::Message& message) {
  std::istringstream warnings(message.GetWarnings());
  for (std::string line; std::getline(warnings, line);) {
    if (!line.empty()) std::cerr << "tvsim_simulator: warning: " << line << "\n";
  }
  std::cerr.flush();
}

// The failure's error on standard error, then the warnings, which may
// explain it (such as why a model file could not be turned into equations).
void ReportFailure(const std::string& error, const base::Message& message) {
  std::cerr << "tvsim_simulator: " << error << "\n";
  PrintWarnings(message);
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
  // The service's form: "<request file> <uuid>" (see simulator_request.h).
  tvsim::tools::ServicePlugins service_plugins;
  if (tvsim::tools::IsRequestCommandLine(argc, argv)) {
    const int status =
        tvsim::tools::SetUpFromRequest(argv[1], argv[2], &settings, &service_plugins);
    if (status >= 0) return status;
  } else if (!ParseArgs(argc, argv, &settings, &error)) {
    if (!error.empty()) std::cerr << "tvsim_simulator: " << error << "\n";
    PrintUsage(error.empty() ? std::cout : std::cerr);
    return error.empty() ? 0 : 2;
  }
  base::Message message;
  ipc::ModelLanguage language = ipc::UNKNOWN;
  if (!settings.model_file.empty() && !ApplyModelSettings(&settings, &message, &language, &error)) {
    ReportFailure(error, message);
    return 1;
  }
  srandom(static_cast<unsigned>(settings.seed));

  tvsim::SimInitOptions options;
  options.set_debug_level(settings.debug);
  options.set_sim_length(settings.length);
  options.set_sim_step(settings.step);
  options.set_seed(settings.seed);

  // The program owns the plug-ins; they outlive the driver.
  std::unique_ptr<tvsim::ModelInterface> model = MakeModel(settings, language);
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

  bool ok = true;
  {
    tvsim::TVIDE_Sim sim(options);
    sim.set_model_interface(model.get());
    sim.RegisterCalcInterface(integrator.get());
    sim.RegisterOutputInterface(&final_state);
    if (csv) sim.RegisterInterface(csv.get());
    if (text) sim.RegisterInterface(text.get());
    if (tvdf) sim.RegisterInterface(tvdf.get());
    if (dot) sim.RegisterInterface(dot.get());
    for (const auto& plugin : service_plugins) sim.RegisterMiscInterface(plugin.get());
    ok = sim.Initialize(&message);
    while (ok && !sim.IsSimDone()) ok = sim.AdvanceStep(&message);
    if (ok) {
      std::cout << std::setprecision(10);
      final_state.Print(sim.obj_set(), std::cout);
    }
    sim.Finalize();
  }
  if (!ok) {
    ReportFailure(ErrorText(message, "the run failed without a reason"), message);
    return 1;
  }
  PrintWarnings(message);
  return 0;
}
