#ifndef TVSIM_INTERFACES_TVML2_INTERFACE_H_
#define TVSIM_INTERFACES_TVML2_INTERFACE_H_

#include <memory>
#include <string>
#include <vector>

#include "interfaces/sim_interface.h"

namespace tvpp {
class QuantityPlaces;
}  // namespace tvpp

namespace tvsim {

class BaseXMLParser;

// The model plug-in for a TVML model file. Reads the file with the TVML
// reader (SBML imports of its modules included), validates the model, adapts
// the simulation clock to the model's time discretization and has the TVML
// preprocessor create the data objects.
//
// The reader, the model and the preprocessor live only while
// CreateInitialObjects runs; the data objects and their values pass to the
// driver's object set and value set.
class TVML2Interface : public ModelInterface {
 public:
  // `debug` turns on memory reports, the reader's trace and the
  // preprocessor's memory reports; Initialize replaces it.
  TVML2Interface(const std::string& model_file, bool debug);
  ~TVML2Interface() override;
  TVML2Interface(const TVML2Interface&) = delete;
  TVML2Interface& operator=(const TVML2Interface&) = delete;

  // The debug flag becomes (debug_level > 5). False, with an error, when the
  // path is empty or names nothing that exists.
  bool Initialize(int debug_level, base::Message* message) override;

  // Reads and validates the model, sets the clock's cycle ratio to the
  // model's and divides the clock's step by it (so the clock runs that many
  // more steps), then creates and binds every data object. The time scale
  // handed to the preprocessor is the clock's step before that division
  // over the model's time step. False after one error has been recorded;
  // objects created until then stay in `objects`.
  bool CreateInitialObjects(DataObjSet& objects, DataValSet& values, SimCurState& state,
                            base::Message* message) override;

  // With the debug flag set, a memory-usage line with the label; otherwise
  // nothing.
  void DebugPrintMemoryUsage(const char* label) const;

  bool debug() const { return debug_; }
  std::string model_file() const override { return model_file_; }
  // "<file>:<line>: <text> (in module "m", physical quantity 2 "y")" for an
  // object made from a quantity, as the reader places its errors.
  std::string Placed(const DataObjSet& objects, const GSimID& id,
                     const std::string& text) const override;
  // The same for the model file and the places of its objects.
  static std::string PlacedInFile(const std::string& model_file, const tvpp::QuantityPlaces& places,
                                  const DataObjSet& objects, const GSimID& id,
                                  const std::string& text);

 private:
  std::string model_file_;
  bool debug_;
  std::unique_ptr<BaseXMLParser> parser_;
  // The place of the quantity each object was made from, by global id
  // number (see tvpp::Preprocessor::TakeQuantityPlaces); shared with the
  // object set's placer. Null before the objects are made.
  std::shared_ptr<const tvpp::QuantityPlaces> places_;
};

}  // namespace tvsim

#endif  // TVSIM_INTERFACES_TVML2_INTERFACE_H_
