/*
 * Estimates and prints the run's progress from the root process, at most once a second. Initialize
 * stores the clock reading in setup_duration_, and the first AdvanceStep turns it into the set-up
 * length and records the start. Later steps extrapolate the total run time from the elapsed time
 * and the fraction done.
 */
#include "interfaces/progress_interface.h"

#include <utility>

#include "core/sim_cur_state.h"

namespace tvsim {

namespace {

std::time_t WallClock() { return std::time(nullptr); }

// The clock's fraction done, kept inside [0, 1]; not-a-number counts as 0.
double Fraction(const SimCurState& state) {
  const double p = state.percentage();
  // The negated test also sends not-a-number to 0, since every comparison with it is false.
  if (!(p > 0.0)) return 0.0;
  return p < 1.0 ? p : 1.0;
}

}  // namespace

ProgressInterface::ProgressInterface(std::ostream& out) : ProgressInterface(WallClock, out) {}

ProgressInterface::ProgressInterface(Clock clock, std::ostream& out)
    : clock_(std::move(clock)),
      out_(&out),
      start_time_(0),
      last_check_time_(0),
      setup_duration_(0),
      started_(false) {}

bool ProgressInterface::Initialize(InterfaceInitOptions& /*options*/,
                                   std::set<ObjSetRequest>& /*requests*/,
                                   base::Message* /*message*/) {
  setup_duration_ = clock_();
  last_check_time_ = 0;
  // Resetting here makes a repeated Initialize start a fresh estimate.
  started_ = false;
  return true;
}

bool ProgressInterface::AdvanceStep(DataObjSet& /*objects*/, DataValSet& /*values*/,
                                    const SimCurState& state, CalcObjEvaluator* /*evaluator*/,
                                    base::Message* /*message*/) {
  if (!state.IsRootNode()) return true;
  const std::time_t now = clock_();
  if (!started_) {
    // The first step starts the estimate; it never prints.
    started_ = true;
    start_time_ = now;
    last_check_time_ = now;
    // Turns the stored Initialize time into a length: Initialize at 100 and a first step at 104
    // give 4 seconds.
    setup_duration_ = now - setup_duration_;
    return true;
  }
  if (std::difftime(now, last_check_time_) < 1.0) return true;

  const double p = Fraction(state);
  if (p > 0.0) {
    // T = elapsed / p, R = T (1 - p)
    const double total = std::difftime(now, start_time_) / p;
    const double remaining = total * (1.0 - p);
    if (remaining > 1.0) {
      *out_ << 100.0 * p << "% done.\t"
            << "ETA: " << remaining << "\t"
            << "Total: " << total + static_cast<double>(setup_duration_) << std::endl;
    }
  }
  // Updated even when nothing was printed, so a zero fraction waits another second before the next
  // check.
  last_check_time_ = now;
  return true;
}

}  // namespace tvsim
