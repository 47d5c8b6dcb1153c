#ifndef TVSIM_INTERFACES_SBML_INTERFACE_H_
#define TVSIM_INTERFACES_SBML_INTERFACE_H_

#include <string>

#include "interfaces/sim_interface.h"

namespace tvsim {

// The model plug-in for an SBML model file. CreateInitialObjects reads the
// file into an ODE system, converts its equations and events, makes one
// data object per SBML variable and per event assignment (see
// cas::SBMLDirector), plus per event one for its trigger's last value and
// one that updates it, and binds every name in their trees: SBML ids to the
// objects that define them, the time symbol to the simulated time. Every
// object steps with the clock's step; the clock is not changed.
class SBMLInterface : public ModelInterface {
 public:
  explicit SBMLInterface(const std::string& sbml_file);
  ~SBMLInterface() override;

  // Checks that a path was given and that something exists there. The debug
  // level is not used.
  bool Initialize(int debug_level, base::Message* message) override;
  // False, with the error in message, when the file cannot be turned into
  // an ODE system (with the reason), when a construct of the
  // model cannot be converted, or when a name cannot be bound. Objects
  // made before a failure stay in `objects`.
  bool CreateInitialObjects(DataObjSet& objects, DataValSet& values, SimCurState& state,
                            base::Message* message) override;

  const std::string& sbml_file() const { return sbml_file_; }
  std::string model_file() const override { return sbml_file_; }

 private:
  std::string sbml_file_;
};

}  // namespace tvsim

#endif  // TVSIM_INTERFACES_SBML_INTERFACE_H_
