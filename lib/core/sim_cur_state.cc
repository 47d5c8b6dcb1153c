#include "core/sim_cur_state.h"

#include <climits>
#include <numeric>

#include "base/binary_io.h"

namespace tvsim {

static_assert(sizeof(int64_t) == 8 && sizeof(double) == 8 && sizeof(int32_t) == 4,
              "clock record field widths");
static_assert(SimCurState::kRecordSize == 3 * 16 + 3 * 8 + 3 * 4, "clock record width");

SimCurState::SimCurState(const base::TimeDuration& length, const base::TimeStep& step)
    : length_(length),
      step_(step),
      time_(0),
      step_count_(0),
      total_step_(0),
      current_time_(0.0),
      percentage_(0.0),
      world_size_(1),
      node_rank_(0),
      cycle_ratio_(1) {
  UpdateTotalStep();
}

void SimCurState::SetTimeStep(const base::TimeStep& step) {
  step_ = step;
  UpdateTotalStep();
}

SimCurState& SimCurState::operator++() {
  ++step_count_;
  time_ += step_;
  current_time_ = time_.ToDouble();
  UpdatePercentage();
  return *this;
}

void SimCurState::UpdateTotalStep() { total_step_ = length_.GetTotalStep(step_); }

// Every time the clock passes through is time + k * step on the common
// denominator of the two; the times grow with k, so when that denominator
// and the last time's numerator fit 64 bits, every sum on the way does too
// (boost::rational adds over that denominator).
bool SimCurState::CanStepToEnd() const {
  // The counter must be able to count the next step, and the last one past
  // the total that ends the run.
  if (step_count_ == INT64_MAX) return false;
  if (step_count_ <= total_step_ && total_step_ == INT64_MAX) return false;
  const boost::rational<long>& t = time_.ToRational();
  const boost::rational<long>& s = step_.ToRational();
  const long gcd = std::gcd(t.denominator(), s.denominator());
  long common = 0;
  if (__builtin_mul_overflow(t.denominator() / gcd, s.denominator(), &common)) return false;
  // The steps still to come while the clock is not done; at least the next.
  __int128 remaining = static_cast<__int128>(total_step_) - step_count_ + 1;
  if (remaining < 1) remaining = 1;
  const __int128 start = static_cast<__int128>(t.numerator()) * (common / t.denominator());
  const __int128 stride = static_cast<__int128>(s.numerator()) * (common / s.denominator());
  if (start < LONG_MIN || start > LONG_MAX || stride <= 0 || stride > LONG_MAX) return false;
  return remaining <= (static_cast<__int128>(LONG_MAX) - start) / stride;
}

void SimCurState::UpdatePercentage() {
  if (total_step_ > 0) {
    percentage_ = static_cast<double>(step_count_) / static_cast<double>(total_step_);
  } else {
    // A length shorter than one step still runs the initial state and one
    // step; counter / 0 would be infinite or not a number.
    percentage_ = step_count_ > 0 ? 1.0 : 0.0;
  }
}

void SimCurState::Serialize(std::ostream& out) const {
  length_.Serialize(out);
  step_.Serialize(out);
  time_.Serialize(out);
  base::AssignAndWrite<int64_t>(out, &step_count_);
  base::AssignAndWrite<int64_t>(out, &total_step_);
  base::AssignAndWrite<double>(out, &percentage_);
  base::AssignAndWrite<int32_t>(out, &world_size_);
  base::AssignAndWrite<int32_t>(out, &node_rank_);
  base::AssignAndWrite<int32_t>(out, &cycle_ratio_);
}

bool SimCurState::Deserialize(std::istream& in, SimCurState& clock) {
  // Fill a copy, so that a record that ends early changes nothing.
  SimCurState read(clock);
  bool ok = base::TimeDuration::Deserialize(in, read.length_);
  ok = base::TimeStep::Deserialize(in, read.step_) && ok;
  ok = base::TimeDuration::Deserialize(in, read.time_) && ok;
  base::ReadAndAssign<int64_t>(in, &read.step_count_);
  base::ReadAndAssign<int64_t>(in, &read.total_step_);
  base::ReadAndAssign<double>(in, &read.percentage_);
  base::ReadAndAssign<int32_t>(in, &read.world_size_);
  base::ReadAndAssign<int32_t>(in, &read.node_rank_);
  base::ReadAndAssign<int32_t>(in, &read.cycle_ratio_);
  if (!in) return false;
  read.UpdateTotalStep();
  if (!read.CanStepToEnd()) return false;
  read.current_time_ = read.time_.ToDouble();
  read.UpdatePercentage();
  clock = read;
  return ok;
}

}  // namespace tvsim
