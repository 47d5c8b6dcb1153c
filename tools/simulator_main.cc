// The simulator program: drives one run of the library from start to finish.
//
//   tvsim_simulator [--model FILE] [--length L] [--step H] [--states A]
//                   [--functions B] [--seed N] [--debug D] [--integrator NAME]
//                   [--csv PATH] [--text PATH] [--format F] [--tvdf PATH]
//                   [--granularity G] [--dot] [--progress]
//
// Runs a model file, TVML or SBML, or without one the random test model (A
// states and B functions, generated with the C library's random() seeded
// with N), under the chosen integrator for simulated length L with step H,
// prints the final state to standard output and the timer report to
// standard error. A TVML file's own settings (integration method, length,
// step, seed), read before the model is loaded, apply where the command line
// gives none; otherwise Euler, 10 and 0.01 (SBML names none of them). On
// request the run also writes its results as comma-separated values,
// formatted text and a TVDF table, each to the path given, every G steps and
// at the last step, and the object graph as "export_sim_0.dot" in the
// working directory. Progress goes to standard error when that is a terminal
// or --progress is given. Exit status 0 on success, 1 when the run fails or
// a result file could not be written completely (the error on standard
// error), 2 on a bad command line.

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/rational.hpp>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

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
#include "interfaces/progress_interface.h"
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

constexpr char kProgram[] = "tvsim_simulator";

void PrintUsage(std::ostream& out) {
  out << "usage: tvsim_simulator [--model FILE] [--length L] [--step H] [--states A]\n"
         "                       [--functions B] [--seed N] [--debug D] [--integrator NAME]\n"
         "                       [--csv PATH] [--text PATH] [--format F] [--tvdf PATH]\n"
         "                       [--granularity G] [--dot] [--progress]\n"
         "Runs a model file (TVML or SBML), or else the random test model, and prints\n"
         "the final state. A TVML file's integration method, length, step and seed\n"
         "apply where the command line gives none; an SBML file names none of them.\n"
         "  --model FILE     the TVML or SBML model file to run\n"
         "  --length L       simulated length, a decimal number >= 0; 0 runs the\n"
         "                   initial state alone (default: a TVML file's, 100 when it\n"
         "                   names none; else 10)\n"
         "  --step H         simulation step, a decimal number > 0, not larger than a\n"
         "                   length above 0 (default: a TVML file's, else 0.01); a\n"
         "                   length that is no whole multiple of it ends the run at\n"
         "                   the last whole step, with a warning\n"
         "  --states A       random model: number of states asked for (default 20)\n"
         "  --functions B    random model: number of functions asked for (default 10)\n"
         "  --seed N         seed of the run's random numbers and of the random\n"
         "                   model's structure (default: a TVML file's, else 1)\n"
         "  --debug D        diagnostics on standard error, D >= 0 (default 0):\n"
         "                   above 4 the object set (\"GLOBAL OBJECT SET\"); above 5\n"
         "                   also the memory use after each start-up stage and the\n"
         "                   TVML reader's trace; above 6 also the evaluation plans\n"
         "                   (\"CALC-COMM STEPS\"). The timer report comes always.\n"
         "  --integrator I   euler, runge-kutta or adams-moulton (default: a TVML\n"
         "                   file's, else euler)\n"
         "  --csv PATH       write the results as comma-separated values to PATH\n"
         "  --text PATH      write the results as formatted text to PATH\n"
         "  --format F       line format of --text (default \"%T %N %V\")\n"
         "  --tvdf PATH      write the results as a TVDF table to PATH\n"
         "  --granularity G  write the results every G steps and at the last step,\n"
         "                   G > 0 (default 1)\n"
         "  --dot            write the object graph to export_sim_0.dot\n"
         "  --progress       show progress on standard error (the default when it\n"
         "                   is a terminal)\n"
         "Exit status: 0 done, 1 the run or a result file failed, 2 bad command line.\n";
}

// Reads `text` whole as a decimal integer within [low, high].
bool ParseInt(const char* text, long low, long high, int* out) {
  errno = 0;
  char* end = nullptr;
  const long value = strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < low || value > high) return false;
  *out = static_cast<int>(value);
  return true;
}

// Reads `text` whole as an exact decimal number (digits, an optional fraction
// and exponent); trailing characters are refused, unlike the model files'
// lenient reader.
bool ParseDecimal(const char* text, boost::rational<long>* out) {
  std::istringstream in(text);
  int count = 0;
  return base::Rational<long>::FromStream(in, *out, &count) &&
         static_cast<size_t>(count) == std::strlen(text);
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

// False with a reason in *error for a bad command line; false with an empty
// *error for --help.
bool ParseArgs(int argc, char** argv, Settings* settings, std::string* error) {
  const std::string whole = "a whole number from ";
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
    if (flag == "--progress") {
      settings->progress = true;
      continue;
    }
    if (i + 1 >= argc) {
      *error = "missing value after " + flag;
      return false;
    }
    const char* value = argv[++i];
    bool ok = true;
    // What the option takes, for the message when the value is refused.
    std::string expected = "a path that is not empty";
    boost::rational<long> number;
    if (flag == "--model") {
      ok = *value != '\0';
      settings->model_file = value;
    } else if (flag == "--length") {
      expected = "a decimal number >= 0";
      ok = ParseDecimal(value, &number) && number >= 0;
      if (ok) settings->length = base::TimeDuration(number.numerator(), number.denominator());
      settings->length_given = true;
    } else if (flag == "--step") {
      expected = "a decimal number > 0";
      ok = ParseDecimal(value, &number) && number > 0;
      if (ok) settings->step = base::TimeStep(number.numerator(), number.denominator());
      settings->step_given = true;
    } else if (flag == "--states" || flag == "--functions") {
      expected = whole + "0 to " + std::to_string(INT_MAX);
      ok = ParseInt(value, 0, INT_MAX,
                    flag == "--states" ? &settings->states : &settings->functions);
      settings->random_model_given = true;
    } else if (flag == "--seed") {
      expected = whole + std::to_string(INT_MIN) + " to " + std::to_string(INT_MAX);
      ok = ParseInt(value, INT_MIN, INT_MAX, &settings->seed);
      settings->seed_given = true;
    } else if (flag == "--debug") {
      expected = whole + "0 to " + std::to_string(INT_MAX);
      ok = ParseInt(value, 0, INT_MAX, &settings->debug);
    } else if (flag == "--integrator") {
      expected = "euler, runge-kutta or adams-moulton";
      ok = ParseMethod(value, &settings->method);
      settings->method_given = true;
    } else if (flag == "--granularity") {
      expected = whole + "1 to " + std::to_string(INT_MAX);
      ok = ParseInt(value, 1, INT_MAX, &settings->granularity);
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
      *error = "bad value for " + flag + ": \"" + value + "\" (expected " + expected + ")";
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

// True when `a` and `b` name the same file: the same inode when both exist,
// else the same path once both are made absolute and symbolic links and "."
// and ".." are resolved.
bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa;
  struct stat sb;
  if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0) {
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  }
  const auto resolved = [](const std::string& path) {
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error) absolute = path;
    std::filesystem::path canonical = std::filesystem::weakly_canonical(absolute, error);
    return error ? absolute.lexically_normal() : canonical;
  };
  return resolved(a) == resolved(b);
}

// Refuses, before anything is written, result files that would overwrite the
// model file or each other: the writers truncate their files when the run
// starts. False with the reason in *error.
bool CheckOutputPaths(const Settings& settings, std::string* error) {
  struct Output {
    const char* flag;
    std::string path;
  };
  std::vector<Output> outputs;
  if (settings.csv) outputs.push_back({"--csv", settings.csv_parameter.url()});
  if (settings.text) outputs.push_back({"--text", settings.text_parameter.path()});
  if (settings.tvdf) outputs.push_back({"--tvdf", settings.tvdf_parameter.url()});
  if (settings.dot) outputs.push_back({"--dot", "export_sim_0.dot"});
  for (size_t i = 0; i < outputs.size(); ++i) {
    if (!settings.model_file.empty() && SameFile(outputs[i].path, settings.model_file)) {
      *error =
          std::string(outputs[i].flag) + " would overwrite the model file " + settings.model_file;
      return false;
    }
    for (size_t j = 0; j < i; ++j) {
      if (SameFile(outputs[i].path, outputs[j].path)) {
        *error = std::string(outputs[j].flag) + " and " + outputs[i].flag + " name the same file " +
                 outputs[i].path;
        return false;
      }
    }
  }
  return true;
}

// Refuses a step larger than a positive length, which would run no step at
// all, and warns on standard error when the length is not a whole number of
// steps: the run then ends at the last whole step before it.
bool CheckClock(const Settings& settings, std::string* error) {
  const std::string length = tvsim::FormatTime(settings.length.ToDouble());
  const std::string step = tvsim::FormatTime(settings.step.ToDouble());
  const long steps = settings.length.GetTotalStep(settings.step);
  if (steps == 0 && settings.length.ToDouble() > 0) {
    *error = "the step " + step + " is larger than the length " + length;
    return false;
  }
  if (!settings.length.IsMajorStep(settings.step)) {
    std::cerr << kProgram << ": warning: the length " << length
              << " is not a whole multiple of the step " << step
              << "; the run ends at t = " << tvsim::FormatTime(settings.step.GetTime(steps))
              << "\n";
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
// reason in *error, when the file cannot be read, holds no model of a
// language the program runs or not one of the language a request requires.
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
  if (settings->required_language != ipc::UNKNOWN && *language != settings->required_language) {
    *error = settings->model_file + " holds a " + tvsim::tools::LanguageName(*language) +
             " model, not the " + tvsim::tools::LanguageName(settings->required_language) +
             " model the request names";
    return false;
  }
  // SBML carries no run settings: what the pre-read reports for it are its
  // own defaults, not the file's, so the program's defaults stand.
  if (config.language() == ipc::SBML) return true;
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
    if (!line.empty()) std::cerr << kProgram << ": warning: " << line << "\n";
  }
  std::cerr.flush();
}

// The failure's error on standard error, then the warnings, which may
// explain it (such as why a model file could not be turned into equations).
void ReportFailure(const std::string& error, const base::Message& message) {
  std::cerr << kProgram << ": " << error << "\n";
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
    has_state_ = true;
    return true;
  }

  // False when no step reached the plug-in (a clock with no step to take).
  bool has_state() const { return has_state_; }

  // "t" and the time, then one line per state and function: name and value.
  // Prints nothing before the first step.
  void Print(tvsim::DataObjSet& objects, std::ostream& out) const {
    if (!has_state_) return;
    out << "t " << time_ << "\n";
    tvsim::GSimIDSet ids;
    objects.GetGIDs(static_cast<tvsim::DataObjType>(15), ids);
    for (const tvsim::GSimID& id : ids) {
      const tvsim::DataObj* obj = objects.c_ptr(id);
      if (obj == nullptr || obj->internal() || obj->lid() < 0 ||
          static_cast<size_t>(obj->lid()) >= buffer_.size()) {
        continue;
      }
      out << obj->object_name(objects) << " " << buffer_[obj->lid()] << "\n";
    }
  }

 private:
  double time_ = 0.0;
  tvsim::LocalDataVal buffer_;
  bool has_state_ = false;
};

// A bad command line: the reason and where to look, exit status 2.
int UsageError(const std::string& error) {
  std::cerr << kProgram << ": " << error << "\n"
            << "try '" << kProgram << " --help'\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  std::string error;
  // The service's form: "<request file> <uuid>" (see simulator_request.h).
  tvsim::tools::ServicePlugins service_plugins;
  const bool from_request = tvsim::tools::IsRequestCommandLine(argc, argv);
  if (from_request) {
    const int status =
        tvsim::tools::SetUpFromRequest(argv[1], argv[2], &settings, &service_plugins);
    if (status >= 0) return status;
  } else if (!ParseArgs(argc, argv, &settings, &error)) {
    if (!error.empty()) return UsageError(error);
    PrintUsage(std::cout);
    return 0;
  }
  base::Message message;
  // A request's faults are failures of the run (one line, exit status 1):
  // the service that wrote it has no command line to correct.
  if (!CheckOutputPaths(settings, &error)) {
    if (!from_request) return UsageError(error);
    ReportFailure(error, message);
    return 1;
  }
  ipc::ModelLanguage language = ipc::UNKNOWN;
  if (!settings.model_file.empty() && !ApplyModelSettings(&settings, &message, &language, &error)) {
    ReportFailure(error, message);
    return 1;
  }
  if (!CheckClock(settings, &error)) {
    // The command line's own values are a usage error; the model file's a
    // failure of the run.
    if (from_request) {
      ReportFailure(error, message);
      return 1;
    }
    if (settings.length_given || settings.step_given) return UsageError(error);
    ReportFailure(settings.model_file + ": " + error, message);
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
  // Progress goes to standard error, never into results on standard output.
  std::unique_ptr<tvsim::ProgressInterface> progress;
  if (settings.progress || ::isatty(STDERR_FILENO) == 1) {
    progress = std::make_unique<tvsim::ProgressInterface>(std::cerr);
  }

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
    if (progress) sim.RegisterInterface(progress.get());
    for (const auto& plugin : service_plugins) sim.RegisterMiscInterface(plugin.get());
    ok = sim.Initialize(&message);
    while (ok && !sim.IsSimDone()) ok = sim.AdvanceStep(&message);
    if (ok && !final_state.has_state()) {
      message.Error(__LINE__, "tools/simulator_main", "the run ended before its first step");
      ok = false;
    }
    if (ok) {
      std::cout << std::setprecision(10);
      final_state.Print(sim.obj_set(), std::cout);
    }
    sim.Finalize();
  }
  const std::string run_error = ok ? "" : ErrorText(message, "the run failed without a reason");
  // Results still in a writer's buffer at the end are lost only now, when
  // the files are closed.
  std::vector<std::string> lost;
  for (const std::string& close_error :
       {csv ? csv->close_error() : std::string(), text ? text->close_error() : std::string(),
        tvdf ? tvdf->close_error() : std::string()}) {
    if (!close_error.empty() && close_error != run_error) lost.push_back(close_error);
  }
  std::cout.flush();
  if (!std::cout) lost.push_back("could not write the final state to standard output");
  if (!ok) ReportFailure(run_error, message);
  for (const std::string& line : lost) std::cerr << kProgram << ": " << line << "\n";
  if (ok) PrintWarnings(message);
  return ok && lost.empty() ? 0 : 1;
}
