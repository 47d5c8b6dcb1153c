#ifndef TVSIM_CORE_SIM_CUR_STATE_H_
#define TVSIM_CORE_SIM_CUR_STATE_H_

#include <cstdint>
#include <istream>
#include <ostream>

#include "base/time_span.h"

namespace tvsim {

// The clock of a run: simulated length and step, the current time (exact and
// as a double), the step counter and the total number of steps, the progress
// fraction, the process layout and the model's cycle ratio.
//
// A run that steps while IsDone() is false sees the states for the counter
// 0, 1, ..., total: the initial state and every step.
class SimCurState {
 public:
  // Width of the binary record written by Serialize: length, step and current
  // time (16 bytes each), counter, total steps and percentage (8 bytes each),
  // world size, node rank and cycle ratio (4 bytes each), host byte order.
  static constexpr int kRecordSize = 84;

  // A single process of rank 0 at time 0. The step must not be 0.
  SimCurState(const base::TimeDuration& length, const base::TimeStep& step);

  // Replaces the step and recomputes the total steps from the length; the
  // counter, the current time and the percentage stay as they are.
  void SetTimeStep(const base::TimeStep& step);

  // Advances one step.
  SimCurState& operator++();

  bool IsDone() const { return step_count_ > total_step_; }
  bool IsRootNode() const { return node_rank_ == 0; }
  // True on the run's last step (the counter at the total steps), and so on
  // the initial state when the length holds no whole step. Exact where the
  // percentage, a double, can round a step short of the end up to 1.
  bool IsLastStep() const { return step_count_ >= total_step_; }

  double current_time() const { return current_time_; }
  const base::TimeDuration& time_duration() const { return time_; }
  const base::TimeStep& time_step() const { return step_; }
  int64_t total_step() const { return total_step_; }
  // Progress as a fraction: counter / total steps. With no whole step in the
  // length it is 0 before the first step and 1 after it.
  double percentage() const { return percentage_; }
  int32_t cycle_ratio() const { return cycle_ratio_; }
  void set_cycle_ratio(int cycle_ratio) { cycle_ratio_ = cycle_ratio; }
  int32_t GetWorldSize() const { return world_size_; }
  int32_t GetNodeRank() const { return node_rank_; }

  // Writes the kRecordSize-byte record (the double time is not written).
  void Serialize(std::ostream& out) const;
  // Reads a record into clock. The total steps, the double time and the
  // percentage are recomputed, not taken from the record. A step that is not
  // positive, or a corrupt length or current time, is not assigned and makes
  // the result false; the other fields are still read. A record that ends
  // early, or whose time and step the clock cannot add exactly in 64 bits
  // up to the end of the run (unrelated denominators, a time near the
  // limits), leaves the clock unchanged and gives false.
  static bool Deserialize(std::istream& in, SimCurState& clock);

 private:
  void UpdateTotalStep();
  // True when every step from the current time to the end of the run (at
  // least the next one) has an exact 64-bit result.
  bool CanStepToEnd() const;
  void UpdatePercentage();

  base::TimeDuration length_;
  base::TimeStep step_;
  base::TimeDuration time_;
  int64_t step_count_;
  int64_t total_step_;
  double current_time_;
  double percentage_;
  int32_t world_size_;
  int32_t node_rank_;
  int32_t cycle_ratio_;
};

}  // namespace tvsim

#endif  // TVSIM_CORE_SIM_CUR_STATE_H_
