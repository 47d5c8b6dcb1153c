#ifndef TVSIM_SBML_SBML_MODEL_HANDLER_H_
#define TVSIM_SBML_SBML_MODEL_HANDLER_H_

#include <memory>
#include <string>
#include <vector>

#include "pb/ipc.pb.h"

namespace base {
class Message;
}  // namespace base

namespace xml {
class ModelConfig;
}  // namespace xml

namespace sbml {

// Light pre-scan of an SBML file for the settings pre-read: collects the
// compartments, parameters, reactions and species of the model's lists into
// a variable table with the columns "Id" and "Name", keyed by the nil uuid,
// ":/sbml:" and the id. Reads no text. The events after the "sbml" element
// has ended are ignored.
class SBMLModelHandler {
 public:
  // The message must not be null; not owned.
  explicit SBMLModelHandler(base::Message* message);
  // Deletes the variable table unless it was handed over.
  ~SBMLModelHandler();
  SBMLModelHandler(const SBMLModelHandler&) = delete;
  SBMLModelHandler& operator=(const SBMLModelHandler&) = delete;

  // SAX2 callbacks; `ctx` is the handler and must not be null.
  static void startElementNs(void* ctx, const unsigned char* localname, const unsigned char* prefix,
                             const unsigned char* uri, int nb_namespaces,
                             const unsigned char** namespaces, int nb_attributes, int nb_defaulted,
                             const unsigned char** attributes);
  static void endElementNs(void* ctx, const unsigned char* localname, const unsigned char* prefix,
                           const unsigned char* uri);

  // Hands the variable table over to the configuration.
  void SetVariableTable(xml::ModelConfig* config);
  // Appends one option "dimensionless" of value 1.
  void SetTimeUnitOption(xml::ModelConfig* config) const;

 private:
  base::Message* message_;                                   // not owned
  std::unique_ptr<ipc::ModelVariableTable> variable_table_;  // until handed over
  std::vector<std::string> element_stack_;                   // innermost last
  bool finished_;                                            // the "sbml" element has ended
};

}  // namespace sbml

#endif  // TVSIM_SBML_SBML_MODEL_HANDLER_H_
