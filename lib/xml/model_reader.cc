#include "xml/model_reader.h"

#include <cstring>
#include <fstream>
#include <string>

#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include "base/assert.h"
#include "base/message.h"
#include "parsers/sax_file.h"
#include "xml/model_config.h"
#include "xml/model_handler.h"

namespace xml {

namespace {

const char kFile[] = "../../../lib/xml/model_reader";

xmlSAXHandler MakeSaxHandler() {
  xmlSAXHandler sax;
  std::memset(&sax, 0, sizeof(sax));
  sax.initialized = XML_SAX2_MAGIC;
  sax.characters = ModelHandler::characters;
  sax.startElementNs = ModelHandler::startElementNs;
  sax.endElementNs = ModelHandler::endElementNs;
  return sax;
}

// Element starts, element ends and character data only: no document tree,
// no entity loading, no error output of libxml2's own.
const xmlSAXHandler sax_handler = MakeSaxHandler();

}  // namespace

ModelReader::ModelReader(const char* file_path, base::Message* message)
    : file_path_(file_path), message_(message) {
  TVSIM_ASSERT(file_path);
}

bool ModelReader::Parse(ModelConfig* config) { return Read(config, false); }

bool ModelReader::ParseRunSettings(ModelConfig* config) { return Read(config, true); }

bool ModelReader::Read(ModelConfig* config, bool run_settings_only) {
  ModelHandler handler(message_);
  const int errors_before = message_->GetNumOfErrors();

  const tvsim::SaxFileResult result = tvsim::RunSaxFile(
      file_path_, sax_handler, [this, &handler, run_settings_only](xmlParserCtxtPtr context) {
        handler.set_location(file_path_, [context] { return xmlSAX2GetLineNumber(context); });
        if (run_settings_only) handler.set_stop_after_header([context] { xmlStopParser(context); });
        return static_cast<void*>(&handler);
      });
  if (result.status == tvsim::SaxFileResult::kCannotOpen) {
    message_->Error(__LINE__, kFile,
                    "could not open model file: " + tvsim::CannotOpenText(file_path_, result));
    return false;
  }
  if (result.status == tvsim::SaxFileResult::kOutOfMemory) {
    message_->Error(__LINE__, kFile, "out of memory while reading the model file");
    return false;
  }
  // Everything up to a stop was well-formed: a fault would have ended the
  // pass before it.
  if (!result.well_formed && !handler.stopped()) {
    message_->Error(__LINE__, kFile,
                    std::string("could not parse model file ") + file_path_ + " at line " +
                        std::to_string(result.line) + ": " + result.reason);
    return false;
  }
  if (message_->GetNumOfErrors() != errors_before) return false;

  config->set_language(handler.language());
  config->set_integration(handler.GetIntegration());
  config->set_length(handler.GetLength());
  handler.SetLengthUnit(config);
  config->set_step(handler.GetStep());
  handler.SetStepUnit(config);
  int seed = 0;
  if (handler.GetSeed(&seed)) config->SetSeed(seed);
  handler.SetVariableTable(config);
  handler.SetTimeUnitOption(config);
  return true;
}

}  // namespace xml
