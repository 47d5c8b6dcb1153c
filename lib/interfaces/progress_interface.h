#ifndef TVSIM_INTERFACES_PROGRESS_INTERFACE_H_
#define TVSIM_INTERFACES_PROGRESS_INTERFACE_H_

#include <ctime>
#include <functional>
#include <iostream>
#include <ostream>
#include <set>

#include "core/gsim_id.h"
#include "interfaces/sim_interface.h"

namespace tvsim {

// Prints how far the run has got, to standard output unless another stream is
// given, on the root process, at most once a second:
//
//   42.5% done.<TAB>ETA: 13.5<TAB>Total: 25.5
//
// ETA is the estimated number of seconds left, Total the estimated seconds of
// the whole run including the set-up from Initialize to the first step. The
// first step never prints (it starts the estimate), and nothing is printed
// once a second or less remains.
class ProgressInterface : public SimInterface {
 public:
  // Wall-clock seconds; the default is C time().
  using Clock = std::function<std::time_t()>;

  // To `out` (such as standard error, when standard output carries results);
  // the stream must outlive the plug-in.
  explicit ProgressInterface(std::ostream& out = std::cout);
  // With another time source (tests), to `out`.
  explicit ProgressInterface(Clock clock, std::ostream& out = std::cout);

  using SimInterface::Initialize;
  // Remembers the start of the set-up. Asks for no timer. Always true.
  bool Initialize(InterfaceInitOptions& options, std::set<ObjSetRequest>& requests,
                  base::Message* message) override;
  // See the class comment. Always true.
  bool AdvanceStep(DataObjSet& objects, DataValSet& values, const SimCurState& state,
                   CalcObjEvaluator* evaluator, base::Message* message) override;

 private:
  Clock clock_;
  std::ostream* out_;
  // When the first step was reported.
  std::time_t start_time_;
  // When the estimate was last checked; only meaningful once started_.
  std::time_t last_check_time_;
  // Until the first step: the time of Initialize. Then the seconds from
  // Initialize to the first step.
  std::time_t setup_duration_;
  bool started_;
};

}  // namespace tvsim

#endif  // TVSIM_INTERFACES_PROGRESS_INTERFACE_H_
