#ifndef TVSIM_INTERFACES_PERCENTAGE_INTERFACE_H_
#define TVSIM_INTERFACES_PERCENTAGE_INTERFACE_H_

#include <memory>
#include <set>
#include <string>

#include "core/gsim_id.h"
#include "interfaces/sim_interface.h"

namespace boost {
namespace interprocess {
class mapped_region;
class shared_memory_object;
}  // namespace interprocess
}  // namespace boost

namespace tvsim {

// The whole percent done for a progress fraction, truncated toward zero:
// 0.4299 gives 42, 1 gives 100. A fraction outside [0, 1] is clamped first and
// not-a-number counts as 0, so a run without a whole step (where the clock's
// fraction may be infinite or not a number) still reports 0 to 100.
int PercentDone(double fraction);

// Keeps the percentage segment up to date: a named shared-memory object of one
// byte holding the whole percent done (0 to 100) of the run. The simulation
// service reads the byte under the same name (the simulation's uuid) when it
// lists the running simulations.
//
// The segment is created with permissions 0644 when it does not exist and is
// never removed: it outlives the run, and a later run under the same name
// reopens it and writes its own progress over the old value. Every process of
// a run writes the byte, without a lock; one byte is read and written whole.
class PercentageInterface : public SimInterface {
 public:
  // `name` names the segment; it is copied.
  explicit PercentageInterface(const char* name);
  // Unmaps the segment and closes the handle; the named object stays.
  ~PercentageInterface() override;
  PercentageInterface(const PercentageInterface&) = delete;
  PercentageInterface& operator=(const PercentageInterface&) = delete;

  using SimInterface::Initialize;
  // Asks for the timer "Percentage", then opens or creates the segment, sizes
  // it to one byte and maps it. False, with the shared-memory layer's own text
  // in message, when that fails (for example a name the platform refuses or
  // no permission on an existing object).
  bool Initialize(InterfaceInitOptions& options, std::set<ObjSetRequest>& requests,
                  base::Message* message) override;
  // Writes PercentDone of the clock's fraction into the byte. Requires a
  // successful Initialize. Always true.
  bool AdvanceStep(DataObjSet& objects, DataValSet& values, const SimCurState& state,
                   CalcObjEvaluator* evaluator, base::Message* message) override;

  const std::string& name() const { return name_; }

 private:
  std::string name_;
  std::unique_ptr<boost::interprocess::shared_memory_object> segment_;
  // Declared after segment_, so it is released before the handle.
  std::unique_ptr<boost::interprocess::mapped_region> region_;
};

}  // namespace tvsim

#endif  // TVSIM_INTERFACES_PERCENTAGE_INTERFACE_H_
