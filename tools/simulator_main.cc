// The simulator program: drives one run of the library from start to finish.
//
//   tvsim_simulator [--model] FILE [options]
//   tvsim_simulator [options]            (the random test model)
//   tvsim_simulator <request file> <uuid>  (the service's form)
//
// Runs a model file, TVML or SBML, or without one the random test model (A
// states and B functions, generated with the C library's random() seeded
// with N), under the chosen integrator for simulated length L with step H,
// prints the final state to standard output (to standard error when results
// go there) and the timer report to standard error. A TVML file's own
// settings (integration method, length, step, seed), read before the model
// is loaded, apply where the command line gives none; otherwise Runge-Kutta,
// 10 and 0.01 (SBML names none of them). On request the run also writes its
// results as comma-separated values, formatted text and a TVDF table, each
// to the path given ("-": standard output, for the first two), every G steps
// and at the last step, and the object graph as "export_sim_0.dot" in the
// working directory; each replaces what its path held only with the run's
// first row. Every option is taken once. Under an MPI launcher only rank 0
// runs the model. Progress goes to standard error when that is a terminal
// or --progress is given. Exit status 0 on success, 1 when the run fails, a
// result file could not be written completely or memory ran out (the error
// on standard error), 2 on a bad command line; SIGINT and SIGTERM end the
// run after the step being written, with every result file closed on a whole
// row, and the process then ends by the same signal (status 130 or 143 in a
// shell).

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/rational.hpp>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <memory>
#include <new>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/interrupt.h"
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
#include "interfaces/integrator_support.h"
#include "interfaces/multivariate_interface.h"
#include "interfaces/output_interface.h"
#include "interfaces/progress_interface.h"
#include "interfaces/random_model_interface.h"
#include "interfaces/runge_kutta_interface.h"
#include "interfaces/sbml_interface.h"
#include "interfaces/sequential_output_interface.h"
#include "interfaces/sim_interface.h"
#include "interfaces/tvml2_interface.h"
#include "model_files.h"
#include "pb/ipc.pb.h"
#include "simulator_request.h"
#include "simulator_settings.h"
#include "sys/result_path.h"
#include "xml/model_config.h"
#include "xml/model_reader.h"

namespace {

using tvsim::tools::Settings;

constexpr char kProgram[] = "tvsim_simulator";
// "-" as a result path: results reach standard output, written through a
// duplicate of its descriptor (never reopened, so that they go on where
// standard output stands, as any filter's output does); this path names it
// in the checks of result paths.
constexpr char kStandardOutput[] = "/dev/stdout";

void PrintUsage(std::ostream& out) {
  out << "usage: tvsim_simulator [--model] FILE [options]\n"
         "       tvsim_simulator [options]       (the random test model)\n"
         "options: [--length L] [--step H] [--states A] [--functions B] [--seed N]\n"
         "         [--debug D] [--integrator NAME] [--csv PATH] [--text PATH] [--format F]\n"
         "         [--tvdf PATH] [--granularity G] [--dot] [--progress] [--version]\n"
         "         [-h | --help]\n"
         "Runs a model file (TVML or SBML), or else the random test model, and prints\n"
         "the final state. A TVML file's integration method, length, step and seed\n"
         "apply where the command line gives none; an SBML file names none of them.\n"
         "A result file is replaced with the run's first row: a run that ends before\n"
         "it leaves an existing file as it was.\n"
         "Under mpiexec -n N only rank 0 runs the model and writes its files; the\n"
         "other ranks check the command line and end with status 0.\n"
         "Every option is taken once: one given twice is a bad command line.\n"
         "  --model FILE     the TVML or SBML model file to run (also the one argument\n"
         "                   that is no option)\n"
         "  --length L       simulated length, a decimal number >= 0; 0 runs the\n"
         "                   initial state alone (default: a TVML file's, 100 when it\n"
         "                   names none; else 10)\n"
         "  --step H         simulation step, a decimal number > 0, not larger than a\n"
         "                   length above 0 (default: a TVML file's, else 0.01); a\n"
         "                   length that is no whole multiple of it ends the run at\n"
         "                   the last whole step, with a warning. A TVML file's\n"
         "                   capsules keep their pace: --step scales each capsule's\n"
         "                   step in proportion (a capsule of 30 s in a model of\n"
         "                   1 min steps 60 s under --step 2)\n"
         "                   Times are exact fractions of two 64-bit integers: a\n"
         "                   length or step with more digits than they hold (past 18\n"
         "                   decimal places) runs at the nearest value they hold, with\n"
         "                   a warning naming it; a step so fine that the clock cannot\n"
         "                   count to the length is refused\n"
         "  --states A       random model: number of states asked for (default 20)\n"
         "  --functions B    random model: number of functions asked for (default 10)\n"
         "  --seed N         seed of the run's random numbers and of the random\n"
         "                   model's structure (default: a TVML file's, else 1);\n"
         "                   uniform_variate draws from a stream of its own that\n"
         "                   starts alike in every process and that no seed changes\n"
         "  --debug D        diagnostics on standard error, D >= 0 (default 0):\n"
         "                   above 4 the object set (\"GLOBAL OBJECT SET\"); above 5\n"
         "                   also the memory use after each start-up stage and the\n"
         "                   TVML reader's trace; above 6 also the evaluation plans\n"
         "                   (\"CALC-COMM STEPS\"). The timer report comes always.\n"
         "  --integrator I   runge-kutta, euler or adams-moulton (default: a TVML\n"
         "                   file's, euler for one that names no method; runge-kutta\n"
         "                   for every SBML file and the random test model).\n"
         "                   For a model that diverges or is stiff, Runge-Kutta with\n"
         "                   a smaller --step is the route this program offers\n"
         "  --csv PATH       write the results as comma-separated values to PATH\n"
         "  --text PATH      write the results as formatted text to PATH\n"
         "                   (for both, - is standard output; the final state then\n"
         "                   goes to standard error)\n"
         "  --format F       line format of --text (default \"%T %N %V\"): one line\n"
         "                   per object and written step, each code replaced by\n"
         "                     %T  the time\n"
         "                     %N  the object's name (as the CSV header names it)\n"
         "                     %V  its value\n"
         "                     %F  its full name\n"
         "                     %M  the uuid of its module\n"
         "                     %m  its slot in the run's table of values (a number\n"
         "                         the program hands out, for telling lines apart)\n"
         "                   any other %x writes nothing; other characters are\n"
         "                   copied\n"
         "  --tvdf PATH      write the results as a TVDF table to PATH\n"
         "  --granularity G  write the results every G steps and at the last step,\n"
         "                   G > 0 (default 1)\n"
         "  --dot            write the object graph to export_sim_0.dot\n"
         "  --progress       show progress on standard error (the default when it\n"
         "                   is a terminal)\n"
         "  --version        print the program's version\n"
         "  -h, --help       print this text\n"
         "Ctrl-C (SIGINT) or SIGTERM ends the run after the step being written: every\n"
         "result file is closed on a whole row, \"interrupted at t = T\" names the last\n"
         "step done, and the program ends by that signal (status 130 or 143).\n"
         "Exit status: 0 done, 1 the run or a result file failed or memory ran out,\n"
         "2 bad command line.\n";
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

// The decimal places the clock resolves: a time is a fraction of 64-bit
// integers, and 10^18 is the largest power of ten below 2^63.
constexpr int kClockPlaces = 18;

// The clock's range and resolution as a refused value's message names them.
std::string ClockRange() { return "the clock holds times up to " + std::to_string(LONG_MAX); }
std::string ClockResolution() {
  return "the clock resolves times to " +
         base::FormatDecimal(boost::rational<long>(1, 1000000000000000000));
}

// True when the text (after leading blanks) starts with a minus sign.
bool Negative(const char* text) {
  while (std::isspace(static_cast<unsigned char>(*text))) ++text;
  return *text == '-';
}

// Reads a --length or --step value: the exact decimal, or the nearest value
// of at most kClockPlaces places when the exact one has more digits than the
// clock holds (*rounded true). False with what the option takes in *expected
// for a text that is no number, has the wrong sign or lies outside the
// clock's range.
bool ParseTime(const char* text, bool positive, boost::rational<long>* out, bool* rounded,
               std::string* expected) {
  *expected = positive ? "a decimal number > 0" : "a decimal number >= 0";
  const base::DecimalFit fit = base::Rational<long>::ReadNearest(text, kClockPlaces, *out);
  if (fit == base::DecimalFit::kNoNumber) return false;
  if (fit == base::DecimalFit::kTooLarge) {
    if (!Negative(text)) *expected = ClockRange();
    return false;
  }
  *rounded = fit == base::DecimalFit::kRounded;
  // A negative value that rounds to 0 is still negative.
  if (*out < 0 || (*rounded && Negative(text))) return false;
  if (positive && *out == 0) {
    // A text of zero itself is no step; a positive one below the resolution
    // is refused for it.
    if (*rounded) *expected = ClockResolution();
    return false;
  }
  return true;
}

// The warning for a value the clock cannot hold as written.
std::string RoundedWarning(const std::string& what, const std::string& text,
                           const boost::rational<long>& used) {
  return "the " + what + " " + text + " has more digits than the clock resolves; the run uses " +
         base::FormatDecimal(used);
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

// What ParseArgs asks main to do besides running.
enum class Request { kRun, kHelp, kVersion, kError };

bool IsValueOption(const std::string& flag) {
  for (const char* known :
       {"--model", "--length", "--step", "--states", "--functions", "--seed", "--debug",
        "--integrator", "--granularity", "--csv", "--text", "--format", "--tvdf"}) {
    if (flag == known) return true;
  }
  return false;
}

bool IsResultOption(const std::string& flag) {
  return flag == "--csv" || flag == "--text" || flag == "--tvdf";
}

// The result path `value` of the option `flag`, as every road checks one
// (sys/result_path.h). "-" is standard output, but not for --tvdf: its
// writer writes a file from its start, and binary rows belong in a file.
// False with the reason in *error.
bool CheckResultOption(const std::string& flag, const char* value, std::string* error) {
  if (flag == "--tvdf" && std::string(value) == "-") {
    *error =
        "--tvdf -: a TVDF table is written to a file only, not to standard output (./- "
        "names a file called -)";
    return false;
  }
  const ResultPathFault fault = CheckResultPath(value);
  if (fault == ResultPathFault::kNone) return true;
  *error = ResultPathRefusal(flag, value, fault);
  return false;
}

// Reads the command line into *settings. kError with the reason in *error;
// the warnings of values the clock cannot hold as written go to *warnings.
Request ParseArgs(int argc, char** argv, Settings* settings, std::vector<std::string>* warnings,
                  std::string* error) {
  const std::string whole = "a whole number from ";
  // The model file as an option or as the one argument that is no option.
  bool model_given = false;
  // Every option is taken once: a second value would silently replace the
  // first (a second --csv, say, would leave the first file unwritten).
  std::set<std::string> options_given;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--help" || flag == "-h") return Request::kHelp;
    if (flag == "--version") return Request::kVersion;
    const bool positional = flag.size() < 2 || flag[0] != '-';
    const bool switch_option = flag == "--dot" || flag == "--progress";
    if (!positional && !switch_option && !IsValueOption(flag)) {
      *error = "unknown option " + flag;
      return Request::kError;
    }
    // A second model file has a message of its own.
    if (!positional && flag != "--model" && !options_given.insert(flag).second) {
      *error = flag + " is given twice (every option is taken once)";
      return Request::kError;
    }
    if (flag == "--dot") {
      settings->dot = true;
      continue;
    }
    if (flag == "--progress") {
      settings->progress = true;
      continue;
    }
    if (!positional && i + 1 >= argc) {
      *error = "missing value after " + flag;
      return Request::kError;
    }
    const char* value = positional ? argv[i] : argv[++i];
    if (IsResultOption(flag) && !CheckResultOption(flag, value, error)) return Request::kError;
    bool ok = true;
    // What the option takes, for the message when the value is refused.
    std::string expected = "a path that is not empty";
    boost::rational<long> number;
    bool rounded = false;
    if (positional || flag == "--model") {
      if (model_given) {
        *error = positional ? "unexpected argument " + flag + ": the model file is " +
                                  settings->model_file + "; results go to --csv, --text or --tvdf"
                            : "two model files: " + settings->model_file + " and " + value;
        return Request::kError;
      }
      model_given = true;
      ok = *value != '\0';
      settings->model_file = value;
    } else if (flag == "--length") {
      ok = ParseTime(value, false, &number, &rounded, &expected);
      if (ok) settings->length = base::TimeDuration(number.numerator(), number.denominator());
      if (ok && rounded) warnings->push_back(RoundedWarning("length", value, number));
      settings->length_given = true;
    } else if (flag == "--step") {
      ok = ParseTime(value, true, &number, &rounded, &expected);
      if (ok) settings->step = base::TimeStep(number.numerator(), number.denominator());
      settings->step_text = ok && rounded ? value : "";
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
      expected = "runge-kutta, euler or adams-moulton";
      ok = ParseMethod(value, &settings->method);
      settings->method_given = true;
    } else if (flag == "--granularity") {
      expected = whole + "1 to " + std::to_string(INT_MAX);
      ok = ParseInt(value, 1, INT_MAX, &settings->granularity);
    } else if (flag == "--csv") {
      ok = *value != '\0';
      settings->csv = true;
      settings->csv_parameter.set_url(value);
      settings->csv_to_stdout = std::string(value) == "-";
    } else if (flag == "--text") {
      ok = *value != '\0';
      settings->text = true;
      settings->text_parameter.set_path(value);
      settings->text_to_stdout = std::string(value) == "-";
    } else if (flag == "--format") {
      settings->format_given = true;
      settings->format_parameter.set_print_format(value);
    } else {  // --tvdf
      ok = *value != '\0';
      settings->tvdf = true;
      settings->tvdf_parameter.set_url(value);
    }
    if (!ok) {
      *error = "bad value for " + (positional ? std::string("the model file") : flag) + ": \"" +
               value + "\" (" + (expected.rfind("the clock", 0) == 0 ? "" : "expected ") +
               expected + ")";
      return Request::kError;
    }
  }
  if (settings->format_given && !settings->text) {
    *error = "--format needs --text";
    return Request::kError;
  }
  if (settings->random_model_given && !settings->model_file.empty()) {
    *error = "--states and --functions shape the random model, not a model file";
    return Request::kError;
  }
  return Request::kRun;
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

// A result file of the run: its option, its path as given, and the path
// the writer opens ("-" is standard output, not a file of that name).
struct ResultPath {
  const char* flag;
  std::string given;
  std::string opened;
};

std::vector<ResultPath> ResultPaths(const Settings& settings) {
  std::vector<ResultPath> paths;
  const auto add = [&paths](const char* flag, const std::string& given, bool to_stdout) {
    paths.push_back({flag, given, to_stdout ? kStandardOutput : given});
  };
  if (settings.csv) add("--csv", settings.csv_parameter.url(), settings.csv_to_stdout);
  if (settings.text) add("--text", settings.text_parameter.path(), settings.text_to_stdout);
  if (settings.tvdf) add("--tvdf", settings.tvdf_parameter.url(), false);
  if (settings.dot) add("--dot", "export_sim_0.dot", false);
  return paths;
}

// A file the run reads, and how a refusal names it.
struct InputFile {
  std::string path;
  std::string named;
};

// Every file the run reads: the model file, the files it imports, and the
// service form's request file (null on the command line).
std::vector<InputFile> FilesRead(const Settings& settings, const char* request_file) {
  std::vector<InputFile> files;
  if (!settings.model_file.empty()) {
    files.push_back({settings.model_file, "the model file " + settings.model_file});
    for (const std::string& imported : tvsim::tools::ImportedFiles(settings.model_file)) {
      files.push_back(
          {imported, imported + ", which the model file " + settings.model_file + " imports"});
    }
  }
  if (request_file != nullptr) {
    files.push_back({request_file, std::string("the request file ") + request_file});
  }
  return files;
}

// Refuses, before anything is written, result files that would overwrite a
// file the run reads (see FilesRead) or each other: the writers replace
// their files with the run's first row. False with the reason in *error.
bool CheckOutputPaths(const Settings& settings, const char* request_file, std::string* error) {
  const std::vector<ResultPath> paths = ResultPaths(settings);
  const std::vector<InputFile> read =
      paths.empty() ? std::vector<InputFile>() : FilesRead(settings, request_file);
  for (size_t i = 0; i < paths.size(); ++i) {
    for (const InputFile& file : read) {
      if (SameFile(paths[i].opened, file.path)) {
        *error = std::string(paths[i].flag) + " would overwrite " + file.named;
        return false;
      }
    }
    for (size_t j = 0; j < i; ++j) {
      if (SameFile(paths[i].opened, paths[j].opened)) {
        *error = std::string(paths[j].flag) + " and " + paths[i].flag + " name the same file " +
                 paths[i].given;
        return false;
      }
    }
  }
  return true;
}

// True when standard output is a pipe, socket or regular file that a result
// file also writes to: the final state then goes to standard error, so that
// it does not end up inside the results.
bool ResultsOnStandardOutput(const Settings& settings) {
  if (settings.csv_to_stdout || settings.text_to_stdout) return true;
  struct stat out;
  if (::fstat(STDOUT_FILENO, &out) != 0 ||
      !(S_ISREG(out.st_mode) || S_ISFIFO(out.st_mode) || S_ISSOCK(out.st_mode))) {
    return false;
  }
  for (const ResultPath& path : ResultPaths(settings)) {
    struct stat file;
    if (::stat(path.opened.c_str(), &file) == 0 && file.st_dev == out.st_dev &&
        file.st_ino == out.st_ino) {
      return true;
    }
  }
  return false;
}

// A duplicate of standard output for a writer of "-"; -1 (the writer then
// fails to open its path's file) when standard output is closed.
int StandardOutputForWriter() { return ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3); }

// Whether standard output was closed when the program started.
bool standard_output_closed = false;

// A standard descriptor (input, output, error) that is not open would be
// the number the next file opened gets: a result file would then take
// standard output's place, and the final state, or results of "-", would
// go into it. Each closed one gets "/dev/null" opened for reading, on which
// writes fail as they would on the closed descriptor.
void HoldClosedStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (fd == STDOUT_FILENO) standard_output_closed = true;
    const int held = ::open("/dev/null", O_RDONLY);
    if (held >= 0 && held != fd) {
      ::dup2(held, fd);
      ::close(held);
    }
  }
}

// Refuses "-" as a result path when standard output is closed. False with
// the reason in *error.
bool CheckStandardOutput(const Settings& settings, std::string* error) {
  if (!standard_output_closed) return true;
  const char* flag = settings.csv_to_stdout    ? "--csv"
                     : settings.text_to_stdout ? "--text"
                                               : nullptr;
  if (flag == nullptr) return true;
  *error = std::string(flag) + " -: standard output is closed";
  return false;
}

// True when the clock can count the run: every time k × step, from 0 to
// the first past the length's last whole step, has an exact 64-bit value.
bool ClockCounts(const base::TimeDuration& length, const base::TimeStep& step) {
  return length.GetTotalStep(step) < step.MaxCount();
}

// The error for a run the clock cannot count, naming the times it holds at
// that step.
std::string ClockRangeError(const base::TimeDuration& length, const base::TimeStep& step) {
  const boost::rational<long> last = step.ToRational() * (step.MaxCount() - 1);
  return "the clock cannot count the run: at the step " + base::FormatDecimal(step.ToRational()) +
         " it holds times up to " + base::FormatDecimal(last) + ", short of the length " +
         base::FormatDecimal(length.ToRational());
}

// Settles the step and checks it against the length, before anything is
// written. A --step text with more digits than the clock holds becomes the
// nearest step with which the clock can count the whole length, with a
// warning naming it. Refuses a run the clock cannot count and a step larger
// than a positive length, which would run no step at all. False with the
// reason in *error.
bool CheckClock(Settings* settings, std::string* error) {
  if (!settings->step_text.empty()) {
    bool fitted = false;
    for (int places = kClockPlaces; places >= 0 && !fitted; --places) {
      boost::rational<long> step;
      base::Rational<long>::ReadNearest(settings->step_text, places, step);
      if (step <= 0) break;
      fitted = ClockCounts(settings->length, base::TimeStep(step.numerator(), step.denominator()));
      if (fitted) {
        settings->step = base::TimeStep(step.numerator(), step.denominator());
        std::string warning = RoundedWarning("step", settings->step_text, step);
        if (places < kClockPlaces) {
          warning += " (the nearest step the clock can count over the length " +
                     base::FormatDecimal(settings->length.ToRational()) + ")";
        }
        std::cerr << kProgram << ": warning: " << warning << "\n";
      }
    }
    // Unfitted, the step of the finest places stays for the message.
  }
  if (!ClockCounts(settings->length, settings->step)) {
    *error = ClockRangeError(settings->length, settings->step);
    return false;
  }
  if (settings->length.GetTotalStep(settings->step) == 0 && settings->length.ToDouble() > 0) {
    *error = "the step " + base::FormatDecimal(settings->step.ToRational()) +
             " is larger than the length " + base::FormatDecimal(settings->length.ToRational());
    return false;
  }
  return true;
}

// Warns on standard error when the length is not a whole number of the
// given steps, naming where the run ends. The clock's step decides: a model
// with finer time steps than the run's divides the clock's step, and the run
// then may end at the length itself. False with the reason in *error when
// the clock, so divided, can no longer count the run.
bool ReportRunEnd(const Settings& settings, const tvsim::SimCurState& clock, std::string* error) {
  const base::TimeStep& step = clock.time_step();
  if (!ClockCounts(settings.length, step)) {
    *error = ClockRangeError(settings.length, step);
    return false;
  }
  if (settings.length.IsMajorStep(settings.step)) return true;
  std::cerr << kProgram << ": warning: the length "
            << base::FormatDecimal(settings.length.ToRational())
            << " is not a whole multiple of the step "
            << base::FormatDecimal(settings.step.ToRational());
  if (step != settings.step) {
    std::cerr << "; the clock steps by " << base::FormatDecimal(step.ToRational())
              << " for the model's finer time steps";
  }
  // The last whole step; ClockCounts above makes the product exact.
  std::cerr << "; the run ends at t = "
            << base::FormatDecimal(step.ToRational() * clock.total_step()) << "\n";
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
  // Only the header of a TVML file: the load reads the rest.
  const bool read = reader.ParseRunSettings(&config);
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
  // The time of the last state written; 0 before the first.
  double time() const { return time_; }

  // The stream's own format, except that a nan is "nan" whatever its sign
  // bit, as in the result files.
  static void WriteValue(double value, std::ostream& out) {
    if (std::isnan(value)) {
      out << "nan";
    } else {
      out << value;
    }
  }

  // "t" and the time, then one line per state and function: its name as the
  // CSV file names its column (see tvsim::OutputNames) and its value.
  // Prints nothing before the first step.
  void Print(tvsim::DataObjSet& objects, std::ostream& out) const {
    if (!has_state_) return;
    out << "t ";
    WriteValue(time_, out);
    out << "\n";
    const tvsim::OutputNames names(objects);
    tvsim::GSimIDSet ids;
    objects.GetGIDs(static_cast<tvsim::DataObjType>(15), ids);
    for (const tvsim::GSimID& id : ids) {
      const tvsim::DataObj* obj = objects.c_ptr(id);
      if (obj == nullptr || obj->internal() || obj->lid() < 0 ||
          static_cast<size_t>(obj->lid()) >= buffer_.size()) {
        continue;
      }
      out << names.Get(objects, *obj) << " ";
      WriteValue(buffer_[obj->lid()], out);
      out << "\n";
    }
  }

 private:
  double time_ = 0.0;
  tvsim::LocalDataVal buffer_;
  bool has_state_ = false;
};

// Counts the steps that reached it. Registered as the last miscellaneous
// plug-in, it is called after every output and miscellaneous plug-in of a
// step and before the integrator (the driver's order): a step that failed
// after it reached it failed in the integrator.
class StepMark : public tvsim::SimInterface {
 public:
  bool AdvanceStep(tvsim::DataObjSet& /*objects*/, tvsim::DataValSet& /*values*/,
                   const tvsim::SimCurState& /*state*/, tvsim::CalcObjEvaluator* /*evaluator*/,
                   base::Message* /*message*/) override {
    ++steps_;
    return true;
  }

  long steps() const { return steps_; }

 private:
  long steps_ = 0;
};

// The way out of a run that diverged or that the solver gave up on, added
// to the integrator's own error.
std::string StiffHint(bool from_request) {
  return from_request ? "; the model may be stiff: Runge-Kutta with a smaller step is the route "
                        "this program offers"
                      : "; the model may be stiff: Runge-Kutta (--integrator runge-kutta) with a "
                        "smaller --step is the route this program offers";
}

// Whether a run's error is one of integration: a state that a step drove out
// of the finite numbers, or the solver giving up. Events that never settle,
// assignments and bad values fail in the integrator's step too, but a
// smaller step or another method does nothing for them.
bool FailedToIntegrate(const std::string& error) {
  if (error.find(tvsim::kDivergedByStep) != std::string::npos) return true;
  std::string lower = error;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower.find("cvode") != std::string::npos;
}

// The stop signal (SIGINT or SIGTERM) that arrived during the run, 0 while
// none has. The run stops between steps, so that every result file ends on
// a whole row. The handler may run on any thread (the service's watch, the
// SBML file's cutting): a lock-free atomic, unlike a volatile flag, is seen
// by the main thread in order with the load's stop request made after it.
std::atomic<int> stop_signal(0);
static_assert(std::atomic<int>::is_always_lock_free, "the stop signal is set in its handler");

// Raises `signal` with its default action, unblocked (it is blocked inside
// its own handler); safe in a signal handler.
void RaiseWithDefaultAction(int signal) {
  ::signal(signal, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(signal);
}

// The line of a stop signal that came before the run's first row: while
// the model was loading, or while the run was being set up after it. Either
// names no time: no row was written.
const char kInterruptedLoadLine[] = "tvsim_simulator: interrupted while loading the model\n";
const char kInterruptedSetUpLine[] = "tvsim_simulator: interrupted while setting up the run\n";

extern "C" void OnStopSignal(int signal) {
  stop_signal = signal;
  // A model still loading stops at the loader's next poll.
  base::RequestInterrupt();
  // A load inside a call that cannot poll (libSBML reading a large
  // document) would go on for seconds; it has written nothing the run
  // keeps, so the program ends here, as EndInterruptedLoad does, with only
  // what is safe in a handler.
  if (base::InUnpollableCall()) {
    const ssize_t ignored =
        ::write(STDERR_FILENO, kInterruptedLoadLine, sizeof(kInterruptedLoadLine) - 1);
    (void)ignored;
    RaiseWithDefaultAction(signal);
  }
}

void CatchStopSignals() {
  struct sigaction action;
  std::memset(&action, 0, sizeof(action));
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  // Writes and reads in progress go on.
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

// Ends the process by `signal` with its default action, as if it had not
// been caught: a shell then shows 128 + signal and stops a script or a loop
// as it does for any program that Ctrl-C ends, and the service counts a
// SIGTERM as a cancel. Returns the shell's status only if the signal did not
// end the process.
int EndBySignal(int signal) {
  std::cout.flush();
  std::cerr.flush();
  RaiseWithDefaultAction(signal);
  return 128 + signal;
}

// The run's result writers while their files are open, for the exit on out
// of memory; null where there is none.
tvsim::SimInterface* open_writers[3] = {nullptr, nullptr, nullptr};

// Clears open_writers when the writers' files are closed (or the run ends).
class OpenWriters {
 public:
  OpenWriters(tvsim::SimInterface* csv, tvsim::SimInterface* text, tvsim::SimInterface* tvdf) {
    open_writers[0] = csv;
    open_writers[1] = text;
    open_writers[2] = tvdf;
  }
  ~OpenWriters() {
    for (tvsim::SimInterface*& writer : open_writers) writer = nullptr;
  }
  OpenWriters(const OpenWriters&) = delete;
  OpenWriters& operator=(const OpenWriters&) = delete;
};

// The one line of an out-of-memory end and its exit status; safe inside a
// signal handler.
[[noreturn]] void TellOutOfMemoryAndExit() {
  static const char kLine[] = "tvsim_simulator: out of memory\n";
  const ssize_t ignored = ::write(STDERR_FILENO, kLine, sizeof(kLine) - 1);
  (void)ignored;
  ::_exit(1);
}

// Out of memory ends the program here, wherever the allocation failed (in
// the driver, inside a C library's callback, on another thread): the result
// files are closed with the rows they hold, which are whole (a writer puts
// out a row with one write, and writing allocates nothing), then one error
// line, exit status 1. Unwinding instead would free the model's expression
// trees recursively on a stack that may have no room left to grow.
[[noreturn]] void ExitOutOfMemory() {
  static bool exiting = false;
  if (!exiting) {
    exiting = true;
    for (tvsim::SimInterface*& writer : open_writers) {
      tvsim::SimInterface* open = writer;
      writer = nullptr;
      if (open != nullptr) open->Finalize();
    }
  }
  TellOutOfMemoryAndExit();
}

void OnOutOfMemory() { ExitOutOfMemory(); }

// An address-space limit counts the stack's pages once they are mapped, and
// a stack that cannot grow ends the program by SIGSEGV inside whatever deep
// recursion needed it (compiling a large model's expression trees, say),
// where no allocation fails and no handler can say why. Mapping the stack
// the run may use at the start moves that failure here, where nothing is
// open yet and it is told as out of memory. The pages are read to grow the
// stack, then given back: the reservation costs address space, not memory.
constexpr size_t kStackReserve = size_t{8} << 20;
constexpr size_t kStackMargin = size_t{256} << 10;  // env, arguments, main's own frames
constexpr size_t kPage = 4096;

// The address sanitizer needs more address space than any limit leaves and
// checks every read against its shadow, so a sanitized build reserves nothing.
#if !defined(__SANITIZE_ADDRESS__)
void OnStackReserveFault(int /*signal*/) { TellOutOfMemoryAndExit(); }

__attribute__((noinline)) void ReserveStack() {
  size_t bytes = kStackReserve;
  rlimit stack{};
  if (::getrlimit(RLIMIT_STACK, &stack) == 0 && stack.rlim_cur != RLIM_INFINITY) {
    bytes = std::min<size_t>(bytes, stack.rlim_cur);
  }
  if (bytes <= kStackMargin) return;
  bytes -= kStackMargin;
  // The fault handler runs on a stack of its own: the faulting one has no room.
  static char handler_stack[64 << 10];
  stack_t alternate{};
  alternate.ss_sp = handler_stack;
  alternate.ss_size = sizeof(handler_stack);
  stack_t previous_stack{};
  if (::sigaltstack(&alternate, &previous_stack) != 0) return;
  struct sigaction action {};
  action.sa_handler = OnStackReserveFault;
  action.sa_flags = SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  struct sigaction previous {};
  if (::sigaction(SIGSEGV, &action, &previous) == 0) {
    char here = 0;
    const uintptr_t top = reinterpret_cast<uintptr_t>(&here);
    // Read fault by fault, and the pages go back a stretch at a time, so
    // that they never add up; the stack keeps its reach once grown. The
    // pages next to the frames in use stay.
    const uintptr_t keep_from = (top & ~(uintptr_t{kPage} - 1)) - kStackMargin;
    constexpr size_t kStretch = size_t{64} * kPage;
    uintptr_t stretch_high = keep_from;
    for (size_t offset = kPage; offset < bytes; offset += kPage) {
      const uintptr_t page = (top - offset) & ~(uintptr_t{kPage} - 1);
      (void)*reinterpret_cast<const volatile char*>(page);
      if (page < keep_from && stretch_high - page >= kStretch) {
        ::madvise(reinterpret_cast<void*>(page), stretch_high - page, MADV_DONTNEED);
        stretch_high = page;
      }
    }
    const uintptr_t lowest = (top - bytes + kPage) & ~(uintptr_t{kPage} - 1);
    if (stretch_high > lowest) {
      ::madvise(reinterpret_cast<void*>(lowest), stretch_high - lowest, MADV_DONTNEED);
    }
    ::sigaction(SIGSEGV, &previous, nullptr);
  }
  ::sigaltstack(&previous_stack, nullptr);
}
#else
void ReserveStack() {}
#endif

// A std::bad_alloc that did not come from a failed allocation (an array
// size beyond every limit) ends the program as out of memory does, once no
// handler takes it; anything else aborts as before.
[[noreturn]] void OnTerminate() {
  if (std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::bad_alloc&) {
      ExitOutOfMemory();
    } catch (...) {
    }
  }
  std::abort();
}

// True for the 36-character form of a uuid (8-4-4-4-12 hexadecimal digits),
// the second argument of the service's form.
bool IsUuid(const char* text) {
  static const char kShape[] = "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx";
  if (std::strlen(text) != sizeof(kShape) - 1) return false;
  for (size_t i = 0; i < sizeof(kShape) - 1; ++i) {
    const bool hex = std::isxdigit(static_cast<unsigned char>(text[i])) != 0;
    if (kShape[i] == '-' ? text[i] != '-' : !hex) return false;
  }
  return true;
}

// A bad command line: the reason and where to look, exit status 2.
int UsageError(const std::string& error) {
  std::cerr << kProgram << ": " << error << "\n"
            << "try '" << kProgram << " --help'\n";
  return 2;
}

// The end of a load, or of the set-up after it (`set_up`), that a stop
// signal cut short.
int EndInterruptedLoad(bool set_up = false) {
  std::cerr << (set_up ? kInterruptedSetUpLine : kInterruptedLoadLine);
  return EndBySignal(stop_signal);
}

// The whole program but for out of memory (see ExitOutOfMemory).
int Run(int argc, char** argv) {
  Settings settings;
  std::string error;
  // The service's form: "<request file> <uuid>" (see simulator_request.h).
  tvsim::tools::ServicePlugins service_plugins;
  tvsim::tools::ResultDescriptors request_files;
  const bool from_request = tvsim::tools::IsRequestCommandLine(argc, argv) && IsUuid(argv[2]);
  // Under an MPI launcher every rank starts this program, in either form;
  // rank 0 alone runs the simulation and writes its files (no partitioner
  // is linked that could share the work). The other ranks check what they
  // are given as rank 0 does, so that a bad request or command line fails
  // on every rank alike, and end with 0 otherwise, having written nothing.
  const bool runs_simulation = tvsim::tools::LauncherRank() == 0;
  if (from_request) {
    const int status = tvsim::tools::SetUpFromRequest(argv[1], argv[2], runs_simulation, &settings,
                                                      &service_plugins, &request_files);
    if (status >= 0) return status;
  } else {
    std::vector<std::string> warnings;
    const Request request = ParseArgs(argc, argv, &settings, &warnings, &error);
    if (request == Request::kError) return UsageError(error);
    if (!runs_simulation) return 0;
    switch (request) {
      case Request::kHelp:
        PrintUsage(std::cout);
        return 0;
      case Request::kVersion:
        std::cout << kProgram << " " << TVSIM_VERSION << "\n";
        return 0;
      case Request::kError:
      case Request::kRun:
        break;
    }
    for (const std::string& warning : warnings) {
      std::cerr << kProgram << ": warning: " << warning << "\n";
    }
  }
  base::Message message;
  // A request's faults are failures of the run (one line, exit status 1):
  // the service that wrote it has no command line to correct.
  if (!CheckOutputPaths(settings, from_request ? argv[1] : nullptr, &error)) {
    if (!from_request) return UsageError(error);
    ReportFailure(error, message);
    return 1;
  }
  if (!CheckStandardOutput(settings, &error)) {
    ReportFailure(error, message);
    return 1;
  }
  // From here on a stop signal ends the load or the run through their own
  // paths instead of the process: between elements of the model file, then
  // between steps, so that every result file ends on a whole row.
  CatchStopSignals();
  ipc::ModelLanguage language = ipc::UNKNOWN;
  if (!settings.model_file.empty() && !ApplyModelSettings(&settings, &message, &language, &error)) {
    if (stop_signal != 0) return EndInterruptedLoad();
    ReportFailure(error, message);
    return 1;
  }
  if (!CheckClock(&settings, &error)) {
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
  StepMark step_mark;
  // The service form's files are written from their start; each keeps what
  // it holds until the run's first row (see writers::ResultFile).
  constexpr auto kFromItsStart = tvsim::writers::ResultFile::Start::kFromItsStart;
  std::unique_ptr<tvsim::MultivariateInterface> csv;
  if (settings.csv) {
    csv = std::make_unique<tvsim::MultivariateInterface>(
        settings.csv_to_stdout ? kStandardOutput : settings.csv_parameter.url(),
        settings.granularity);
    if (settings.csv_to_stdout) csv->UseDescriptor(StandardOutputForWriter());
    if (request_files.csv >= 0) csv->UseDescriptor(request_files.csv, kFromItsStart);
  }
  std::unique_ptr<tvsim::OutputInterface> text;
  if (settings.text) {
    text = std::make_unique<tvsim::OutputInterface>(
        settings.format_parameter.print_format(),
        settings.text_to_stdout ? kStandardOutput : settings.text_parameter.path(),
        settings.granularity);
    if (settings.text_to_stdout) text->UseDescriptor(StandardOutputForWriter());
    if (request_files.text >= 0) text->UseDescriptor(request_files.text, kFromItsStart);
  }
  std::unique_ptr<tvsim::SequentialOutputInterface> tvdf;
  if (settings.tvdf) {
    tvdf = std::make_unique<tvsim::SequentialOutputInterface>(settings.tvdf_parameter.url(),
                                                              settings.granularity);
    if (request_files.tvdf >= 0) tvdf->UseDescriptor(request_files.tvdf);
  }
  std::unique_ptr<tvsim::DotExportInterface> dot;
  if (settings.dot) dot = std::make_unique<tvsim::DotExportInterface>();
  // Progress goes to standard error, never into results on standard output.
  std::unique_ptr<tvsim::ProgressInterface> progress;
  if (settings.progress || ::isatty(STDERR_FILENO) == 1) {
    progress = std::make_unique<tvsim::ProgressInterface>(std::cerr);
  }
  // The final state stays out of results that go to standard output.
  std::ostream& final_out = ResultsOnStandardOutput(settings) ? std::cerr : std::cout;

  bool ok = true;
  bool integrator_failed = false;
  bool set_up_begun = false;
  {
    const OpenWriters writers(csv.get(), text.get(), tvdf.get());
    // On the heap, so that a run that a stop signal ends need not be freed.
    auto owned_sim = std::make_unique<tvsim::TVIDE_Sim>(options);
    tvsim::TVIDE_Sim& sim = *owned_sim;
    sim.set_model_interface(model.get());
    sim.RegisterCalcInterface(integrator.get());
    sim.RegisterOutputInterface(&final_state);
    if (csv) sim.RegisterInterface(csv.get());
    if (text) sim.RegisterInterface(text.get());
    if (tvdf) sim.RegisterInterface(tvdf.get());
    if (dot) sim.RegisterInterface(dot.get());
    if (progress) sim.RegisterInterface(progress.get());
    for (const auto& plugin : service_plugins) sim.RegisterMiscInterface(plugin.get());
    sim.RegisterMiscInterface(&step_mark);
    ok = sim.Initialize(&message);
    if (ok && !ReportRunEnd(settings, sim.sim_state(), &error)) {
      message.Error(__LINE__, "tools/simulator_main", error);
      ok = false;
    }
    long steps = 0;
    while (ok && !sim.IsSimDone() && stop_signal == 0) {
      ok = sim.AdvanceStep(&message);
      if (ok) ++steps;
    }
    integrator_failed = !ok && step_mark.steps() == steps + 1;
    if (ok && stop_signal == 0 && !final_state.has_state()) {
      message.Error(__LINE__, "tools/simulator_main", "the run ended before its first step");
      ok = false;
    }
    if (ok && stop_signal == 0) {
      final_out << std::setprecision(10);
      final_state.Print(sim.obj_set(), final_out);
    }
    sim.Finalize();
    set_up_begun = sim.model_loaded();
    // Such a run ends by its signal below, once the files are closed: the
    // driver's objects hold nothing more to keep, and freeing those of a
    // large model would take as long as a stage of its set-up.
    if (stop_signal != 0 && (ok || step_mark.steps() == 0)) static_cast<void>(owned_sim.release());
  }
  std::string run_error = ok ? "" : ErrorText(message, "the run failed without a reason");
  if (integrator_failed && FailedToIntegrate(run_error)) run_error += StiffHint(from_request);
  // Results still in a writer's buffer at the end are lost only now, when
  // the files are closed.
  std::vector<std::string> lost;
  for (const std::string& close_error :
       {csv ? csv->close_error() : std::string(), text ? text->close_error() : std::string(),
        tvdf ? tvdf->close_error() : std::string()}) {
    if (!close_error.empty() && close_error != run_error) lost.push_back(close_error);
  }
  final_out.flush();
  if (!final_out) {
    lost.push_back(std::string("could not write the final state to standard ") +
                   (&final_out == &std::cout ? "output" : "error"));
  }
  // A load or a set-up that a stop signal ended is no failure of the model:
  // the program ends by the signal, as an interrupted run does, with no row
  // in any result file. So does a stop that came between the set-up and the
  // first step.
  const bool load_interrupted = stop_signal != 0 && step_mark.steps() == 0;
  if (!ok && !load_interrupted) ReportFailure(run_error, message);
  for (const std::string& line : lost) std::cerr << kProgram << ": " << line << "\n";
  if (ok) PrintWarnings(message);
  // Nobody else is left to clear up after a run whose service is gone.
  if (from_request && tvsim::tools::ServiceEnded()) {
    tvsim::tools::RemoveServiceLeftovers(argv[1], argv[2]);
  }
  if (load_interrupted) return EndInterruptedLoad(set_up_begun);
  // A failure of the run itself outweighs the signal that came during it.
  if (ok && stop_signal != 0) {
    std::cerr << kProgram << ": interrupted at t = " << tvsim::FormatTime(final_state.time())
              << "\n";
    return EndBySignal(stop_signal);
  }
  return ok && lost.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  HoldClosedStandardDescriptors();
  ReserveStack();
  std::set_new_handler(OnOutOfMemory);
  std::set_terminate(OnTerminate);
  return Run(argc, argv);
}
