// The settings of one simulator run, as its command line (or a start
// request) gives them.
#ifndef TVSIM_TOOLS_SIMULATOR_SETTINGS_H_
#define TVSIM_TOOLS_SIMULATOR_SETTINGS_H_

#include <string>

#include "base/time_span.h"
#include "pb/ipc.pb.h"

namespace tvsim {
namespace tools {

// The run as the command line asks for it. The integrator and the result
// files are held in the schema's own terms, as a start request carries them.
struct Settings {
  // Empty for the random test model.
  std::string model_file;
  base::TimeDuration length{10};
  base::TimeStep step{1, 100};
  // The --step text when its exact value has more digits than the clock
  // holds: the run takes the nearest step the clock can count over the
  // length, which is known only once the model file's settings are read.
  std::string step_text;
  int states = 20;
  int functions = 10;
  int seed = 1;
  int debug = 0;
  // Runge-Kutta where neither the command line nor the model names a method:
  // at the default step its error is far below Euler's.
  ipc::IntegrationMethod method = ipc::RUNGE_KUTTA;
  // The language a start request names; the model file must hold a model of
  // it. UNKNOWN on the command line, which takes the file's own.
  ipc::ModelLanguage required_language = ipc::UNKNOWN;
  // Which of the settings a model file may give were set on the command
  // line, which then wins over the file.
  bool length_given = false;
  bool step_given = false;
  bool seed_given = false;
  bool method_given = false;
  bool random_model_given = false;  // --states or --functions
  int granularity = 1;
  bool csv = false;
  ipc::MultivariateInterfaceParameter csv_parameter;
  bool text = false;
  ipc::OutputInterfaceParameter text_parameter;
  // "-" as the path of --csv or --text: the results go to standard output
  // (the path stays "-" for messages).
  bool csv_to_stdout = false;
  bool text_to_stdout = false;
  // Its format (default "%T %N %V") is the text file's line format.
  ipc::PrintInterfaceParameter format_parameter;
  bool format_given = false;
  bool tvdf = false;
  ipc::TvdfOutput tvdf_parameter;
  bool dot = false;
  // Console progress on standard error even when it is no terminal.
  bool progress = false;
};

}  // namespace tools
}  // namespace tvsim

#endif  // TVSIM_TOOLS_SIMULATOR_SETTINGS_H_
