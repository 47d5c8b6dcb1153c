#include "interfaces/tvml2_interface.h"

#include <memory>
#include <sstream>

#include <boost/filesystem.hpp>
#include <boost/rational.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "base/interrupt.h"
#include "base/memory_usage.h"
#include "base/message.h"
#include "base/naming.h"
#include "base/time_span.h"
#include "core/sim_cur_state.h"
#include "data_objs/data_obj_set.h"
#include "parsers/base_xml_parser.h"
#include "parsers/tvml_handler.h"
#include "tvml/module.h"
#include "tvml/physical_quantity.h"
#include "tvml/tarvel_model.h"
#include "tvpp/preprocessor.h"
#include "units/checked_rational.h"

namespace tvsim {

namespace {

const char kFile[] = "../../../lib/interfaces/tvml2_interface";

// Runs one stage of turning the read model into objects with a collector of
// its own, and passes its entries on; its error comes first, with the model
// file's name before it where the stage did not name the file (and the line)
// itself.
template <typename Stage>
bool InModelFile(const std::string& model_file, base::Message* message, Stage stage) {
  base::Message own;
  const bool ok = stage(&own);
  if (!ok) {
    const std::string error = own.GetError();
    const bool placed = error.compare(0, model_file.size() + 1, model_file + ":") == 0;
    message->Error(
        __LINE__, kFile,
        placed ? error : model_file + ": " + (error.empty() ? "the model was refused" : error));
  }
  message->Append(own);
  return ok;
}

}  // namespace

TVML2Interface::TVML2Interface(const std::string& model_file, bool debug)
    : model_file_(model_file), debug_(debug), parser_(new BaseXMLParser()) {}

TVML2Interface::~TVML2Interface() {}

bool TVML2Interface::Initialize(int debug_level, base::Message* message) {
  debug_ = debug_level > 5;
  if (model_file_.empty()) {
    message->Error(__LINE__, kFile, "model file missing for TVML2 interface");
    return false;
  }
  boost::system::error_code error;
  if (!boost::filesystem::exists(model_file_, error)) {
    message->Error(__LINE__, kFile, model_file_ + " is not a file");
    return false;
  }
  return true;
}

bool TVML2Interface::CreateInitialObjects(DataObjSet& objects, DataValSet& values,
                                          SimCurState& state, base::Message* message) {
  // The reader owns the model and the SBML maps; both go when the call
  // returns, after the data objects have taken what they need.
  TVMLHandler handler(values, debug_, model_file_.c_str(), message);
  const int errors_before = message->GetNumOfErrors();
  if (!parser_->Parse(&handler, model_file_.c_str())) {
    if (message->GetNumOfErrors() == errors_before) {
      message->Error(__LINE__, kFile, "could not read TVML model " + model_file_);
    }
    return false;
  }
  DebugPrintMemoryUsage("TVML2: end Parse");
  // A stop asked for during the load ends it between its phases.
  if (base::Interrupted(__LINE__, kFile, message)) return false;

  tvml::TarvelModel& model = handler.GetModel();
  if (!InModelFile(model_file_, message, [&](base::Message* m) { return model.IsValid(m); })) {
    return false;
  }

  const int cycle_ratio = model.GetCycleRatio();
  if (cycle_ratio < 1) {
    message->Error(
        __LINE__, kFile,
        model_file_ + ": invalid cycle ratio of the model: " + std::to_string(cycle_ratio));
    return false;
  }
  const base::TimeStep& model_step = model.GetTimeStep();
  if (!model_step.IsValid()) {
    message->Error(__LINE__, kFile, model_file_ + ": invalid time step of the model");
    return false;
  }
  // The scale from the model's time step to the clock's, taken before the
  // clock's step is divided by the cycle ratio. Both steps come from outside
  // (the model file, the command line), so the exact quotients may not fit
  // 64 bits: refuse them rather than run a wrapped clock.
  const base::TimeStep& clock_step = state.time_step();
  boost::rational<long> scale;
  boost::rational<long> step;
  if (!quantity::CheckedDivide(clock_step.ToRational(), model_step.ToRational(), &scale)) {
    std::ostringstream text;
    text << "the clock step " << clock_step << " over the model's time step " << model_step
         << " is no exact 64-bit ratio";
    message->Error(__LINE__, kFile, text.str());
    return false;
  }
  if (!quantity::CheckedDivide(clock_step.ToRational(), boost::rational<long>(cycle_ratio),
                               &step)) {
    std::ostringstream text;
    text << "the clock step " << clock_step << " divided by the cycle ratio " << cycle_ratio
         << " is no exact 64-bit ratio";
    message->Error(__LINE__, kFile, text.str());
    return false;
  }
  state.set_cycle_ratio(cycle_ratio);
  state.SetTimeStep(base::TimeStep(step.numerator(), step.denominator()));

  tvpp::Preprocessor preprocessor(model, handler.asts(), handler.labeled_event_clauses(), debug_);
  // The model goes with the reader when this call returns, and nothing reads
  // its MathML after the translation.
  preprocessor.FreeStatementsWhenTranslated();
  preprocessor.set_model_file(model_file_);
  if (!InModelFile(model_file_, message,
                   [&](base::Message* m) { return preprocessor.Preprocess(m); })) {
    return false;
  }
  DebugPrintMemoryUsage("TVML2: end Preprocess");
  if (base::Interrupted(__LINE__, kFile, message)) return false;
  if (!InModelFile(model_file_, message, [&](base::Message* m) {
        return preprocessor.CreateDataObjs(base::TimeScale(scale), objects, values, m);
      })) {
    return false;
  }
  DebugPrintMemoryUsage("TVML2: end CreateDataObjs");
  places_ = std::make_shared<const tvpp::QuantityPlaces>(preprocessor.TakeQuantityPlaces());
  if (base::Interrupted(__LINE__, kFile, message)) return false;
  // Errors found in the objects from here on, also while the run steps, are
  // named where the model writes their quantities: the placer keeps what it
  // needs, and may outlive this plug-in.
  const std::string model_file = model_file_;
  const auto places = places_;
  objects.set_placer(
      [model_file, places](const DataObjSet& set, const GSimID& id, const std::string& text) {
        return PlacedInFile(model_file, *places, set, id, text);
      });
  // A delay by a fixed amount longer than its variable keeps would read a
  // wrong value at every step: refuse it before the run, at the line where
  // the reading quantity begins.
  const auto place = [&](const GSimID& id) {
    const long n = id.gid();
    const int line = places->Find(n).line;
    return model_file_ + (line > 0 ? ":" + std::to_string(line) : std::string()) + ": ";
  };
  if (!objects.CheckDelayedReads(message, place)) return false;
  objects.RefuseOwnPastAtStart(values);
  return true;
}

std::string TVML2Interface::Placed(const DataObjSet& objects, const GSimID& id,
                                   const std::string& text) const {
  if (places_ == nullptr) return ModelInterface::Placed(objects, id, text);
  return PlacedInFile(model_file_, *places_, objects, id, text);
}

std::string TVML2Interface::PlacedInFile(const std::string& model_file,
                                         const tvpp::QuantityPlaces& places,
                                         const DataObjSet& objects, const GSimID& id,
                                         const std::string& text) {
  const long n = id.gid();
  const tvpp::QuantityPlace place = places.Find(n);
  const base::Symbol* symbol = objects.FindSymbol(id);
  if (symbol == nullptr || place.quantity_id == 0) {
    return model_file.empty() ? text : model_file + ": " + text;
  }
  std::string context = symbol->GetScopeName().empty()
                            ? "module " + boost::uuids::to_string(symbol->GetScopeId())
                            : "module \"" + symbol->GetScopeName() + "\"";
  context +=
      ", physical quantity " + std::to_string(place.quantity_id) + " \"" + symbol->GetName() + "\"";
  if (!symbol->GetLabel().empty()) {
    context += ", in the copy labelled \"" + symbol->GetLabel() + "\"";
  }
  return model_file + (place.line > 0 ? ":" + std::to_string(place.line) : std::string()) + ": " +
         text + " (in " + context + ")";
}

void TVML2Interface::DebugPrintMemoryUsage(const char* label) const {
  if (debug_) PrintMemoryUsage(label);
}

}  // namespace tvsim
