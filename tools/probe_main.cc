// The probe program: tells the service what a model file asks for before it
// is run.
//
//   tvsim_probe -f MODEL -o OUT
//
// Reads MODEL's settings (language, integration method, length and step with
// their units, seed, variable table and time units) without loading the
// whole model, and writes them to OUT as one serialized
// ipc::ModelProbeResponse with status OK. A model it cannot read still gives
// a response: status PARSE_ERROR with the reason as its error message. Exit
// status 0 when OUT was written, 1 when it could not be, 2 on a bad command
// line.

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "base/message.h"
#include "base/time_span.h"
#include "pb/ipc.pb.h"
#include "units/dimension_scale.h"
#include "xml/model_config.h"
#include "xml/model_reader.h"

namespace {

void PrintUsage(std::ostream& out) {
  out << "usage: tvsim_probe -f MODEL -o OUT\n"
         "Writes the settings of the TVML or SBML model file MODEL to OUT as a\n"
         "serialized model probe response.\n";
}

// The shortest decimal text that reads back as the same double; the
// simulator reads such a text exactly ("0.01" is 1/100).
std::string DecimalText(double value) {
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

void SetUnit(const quantity::DimensionScale& scale, int id, ipc::TimeUnit* unit) {
  unit->set_name(scale.name());
  unit->set_d(scale.value().denominator());
  unit->set_n(scale.value().numerator());
  unit->set_id(id);
}

// The response for a model whose pre-read succeeded.
void Describe(xml::ModelConfig& config, ipc::ModelProbeResponse* response) {
  response->set_status(ipc::ModelProbeResponse::OK);
  response->set_language(config.language());
  response->set_integration_method(config.integration());
  std::unique_ptr<ipc::ModelVariableTable> variables(config.variable_table());
  config.set_variable_table(nullptr);
  if (variables) response->mutable_variable_table()->Swap(variables.get());
  response->set_length(DecimalText(config.length().ToDouble()));
  response->set_step(DecimalText(config.step().ToDouble()));
  const quantity::TimeOption* units = config.time_unit_option();
  for (std::size_t i = 0; units != nullptr && i < units->size(); ++i) {
    const quantity::DimensionScale* scale = units->Choose(static_cast<int>(i));
    if (scale == nullptr) continue;
    SetUnit(*scale, static_cast<int>(i), response->add_time_unit());
    if (!response->has_length_unit() && !config.length_unit().empty() &&
        scale->name() == config.length_unit()) {
      SetUnit(*scale, static_cast<int>(i), response->mutable_length_unit());
    }
    if (!response->has_step_unit() && !config.step_unit().empty() &&
        scale->name() == config.step_unit()) {
      SetUnit(*scale, static_cast<int>(i), response->mutable_step_unit());
    }
  }
  if (config.has_seed()) response->set_seed(config.seed());
}

}  // namespace

int main(int argc, char** argv) {
  std::string model;
  std::string output;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "-h" || flag == "--help") {
      PrintUsage(std::cout);
      return 0;
    }
    if ((flag == "-f" || flag == "-o") && i + 1 < argc && *argv[i + 1] != '\0') {
      (flag == "-f" ? model : output) = argv[++i];
      continue;
    }
    std::cerr << "tvsim_probe: bad argument " << flag << "\n";
    PrintUsage(std::cerr);
    return 2;
  }
  if (model.empty() || output.empty()) {
    std::cerr << "tvsim_probe: both -f MODEL and -o OUT are needed\n";
    PrintUsage(std::cerr);
    return 2;
  }

  ipc::ModelProbeResponse response;
  base::Message message;
  xml::ModelConfig config;
  xml::ModelReader reader(model.c_str(), &message);
  if (reader.Parse(&config)) {
    Describe(config, &response);
  } else {
    std::unique_ptr<ipc::ModelVariableTable> variables(config.variable_table());
    const std::string error = message.GetError();
    response.set_status(ipc::ModelProbeResponse::PARSE_ERROR);
    response.set_error_message(error.empty() ? "could not read model file " + model : error);
  }

  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  if (!out || !response.SerializeToOstream(&out) || !out.flush()) {
    std::cerr << "tvsim_probe: could not write " << output << ": " << strerror(errno) << "\n";
    return 1;
  }
  return 0;
}
