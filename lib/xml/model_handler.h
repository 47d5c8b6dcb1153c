#ifndef TVSIM_XML_MODEL_HANDLER_H_
#define TVSIM_XML_MODEL_HANDLER_H_

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "base/message.h"
#include "base/time_span.h"
#include "pb/ipc.pb.h"

namespace sbml {
class SBMLModelHandler;
}  // namespace sbml

namespace tvml {
class TVMLModelHandler;
}  // namespace tvml

namespace xml {

class ModelConfig;

// The namespace of TVML documents. A "tarvel-model" element is TVML when its
// namespace URI begins with this text, or when it has no namespace.
extern const char kTVMLNamespace[];
// The part that all SBML core namespaces (every level and version) begin
// with. An "sbml" element is SBML when its namespace URI begins with this
// text, or when it has no namespace.
extern const char kSBMLNamespacePrefix[];

// Root handler of the settings pre-read: finds the model language at the
// first "tarvel-model" or "sbml" element (at any depth) and hands that and
// every later SAX event to the language's pre-scan handler, which it creates
// then and owns.
//
// The static callbacks take the handler as their context (the SAX user
// data). They join the pieces libxml2 splits one text node into before
// handing the text on, and they never let an exception escape into libxml2:
// it is recorded as an error and the rest of the document is skipped.
class ModelHandler {
 public:
  // The message must not be null; not owned.
  explicit ModelHandler(base::Message* message);
  ~ModelHandler();
  ModelHandler(const ModelHandler&) = delete;
  ModelHandler& operator=(const ModelHandler&) = delete;

  ipc::ModelLanguage language() const { return language_; }

  // Asks the handler to call `stop` once a TVML model's header has ended,
  // which holds every run setting: what follows is not read.
  void set_stop_after_header(std::function<void()> stop) { stop_ = std::move(stop); }
  // Whether the pass was stopped so.
  bool stopped() const { return stopped_; }

  // Where the parse is, for the TVML pre-scan's errors, which become
  // "<file>:<line>: <text>": the file read and the line of the current event
  // (`line` is asked at each event that records an error).
  void set_location(const std::string& file, std::function<int()> line) {
    file_ = file;
    line_ = std::move(line);
  }

  // The settings the detected language's pre-scan found; the defaults for
  // SBML and for a file of unknown language (EULER, the default length and
  // step, no unit names, no seed).
  ipc::IntegrationMethod GetIntegration() const;
  const base::TimeDuration& GetLength() const;
  void SetLengthUnit(ModelConfig* config) const;
  const base::TimeStep& GetStep() const;
  void SetStepUnit(ModelConfig* config) const;
  bool GetSeed(int* seed) const;
  // Hands the pre-scan's variable table over to the configuration; nothing
  // for an unknown language.
  void SetVariableTable(ModelConfig* config);
  // Appends the pre-scan's time-unit options to the configuration's list.
  void SetTimeUnitOption(ModelConfig* config);

  // SAX2 callbacks; `ctx` is the ModelHandler.
  static void startElementNs(void* ctx, const unsigned char* localname, const unsigned char* prefix,
                             const unsigned char* uri, int nb_namespaces,
                             const unsigned char** namespaces, int nb_attributes, int nb_defaulted,
                             const unsigned char** attributes);
  static void endElementNs(void* ctx, const unsigned char* localname, const unsigned char* prefix,
                           const unsigned char* uri);
  static void characters(void* ctx, const unsigned char* ch, int len);

 private:
  // Hands the text gathered since the last element event to the pre-scan.
  void FlushText();
  // Records an exception that a pre-scan let out and stops dispatching.
  void Abandon(const char* what);
  // Passes the TVML pre-scan's first error on to the message with the place
  // of the current event before it.
  void ForwardTvmlErrors();

  base::Message* message_;  // not owned
  ipc::ModelLanguage language_;
  std::unique_ptr<tvml::TVMLModelHandler> tvml_handler_;
  // The TVML pre-scan's own collector: it knows no place in the file.
  base::Message tvml_message_;
  int tvml_errors_forwarded_ = 0;
  std::string file_;
  std::function<int()> line_;
  std::unique_ptr<sbml::SBMLModelHandler> sbml_handler_;
  std::string pending_text_;  // text of the current text node so far
  bool abandoned_;            // an exception ended the dispatch
  std::function<void()> stop_;
  bool stopped_ = false;
};

}  // namespace xml

#endif  // TVSIM_XML_MODEL_HANDLER_H_
