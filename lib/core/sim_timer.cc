/*
 * Implements named wall-clock timers and a numbered line collector. Each timer's name, total,
 * start time and flags sit at its id in parallel vectors. startTimer parks running exclusive
 * timers on one stack, and stopTimer adds the stopped timer's elapsed time to each parked timer's
 * start before adding it to the stopped timer's total. printAllTimers builds per-timer statistics
 * and prints them only on the root rank. SyncOutstream keeps lines in an ordered map keyed by
 * sequence number and writes them out on Flush.
 */
#include "core/sim_timer.h"

#include <sys/time.h>

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <iostream>
#include <utility>

#include "base/assert.h"

namespace tvsim {

namespace {

double WallClockSeconds() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  // Example: 12 seconds and 500000 microseconds give 12.5.
  return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
}

struct TimerStats {
  double minimum;
  double maximum;
  double average;
  double std_dev;
};

// Statistics of one timer's totals over the processes of a run (one value in a
// single-process run).
TimerStats ComputeStats(const std::vector<double>& totals) {
  TimerStats stats{0.0, 0.0, 0.0, 0.0};
  // With no totals, every statistic stays 0.0.
  if (totals.empty()) return stats;
  stats.minimum = *std::min_element(totals.begin(), totals.end());
  stats.maximum = *std::max_element(totals.begin(), totals.end());
  double sum = 0.0;
  for (double t : totals) sum += t;
  const double n = static_cast<double>(totals.size());
  stats.average = sum / n;
  double squares = 0.0;
  for (double t : totals) squares += (t - stats.average) * (t - stats.average);
  // This is the population deviation (divided by n), so a single total gives 0 and equal minimum,
  // maximum and average.
  stats.std_dev = std::sqrt(squares / n);
  return stats;
}

}  // namespace

SimTimer::SimTimer() : root_rank_(0), clock_(&WallClockSeconds) {}

SimTimer::SimTimer(Clock clock) : root_rank_(0), clock_(std::move(clock)) { TVSIM_ASSERT(clock_); }

int SimTimer::initTimer(const std::string& name, const bool& clock_flag, const bool& exclusive) {
  const int id = static_cast<int>(names_.size());
  names_.push_back(name);
  totals_.push_back(0.0);
  starts_.push_back(0.0);
  clock_flags_.push_back(clock_flag);
  exclusive_flags_.push_back(exclusive);
  return id;
}

void SimTimer::startTimer(const int& id) {
  TVSIM_ASSERT(IsValidId(id));
  if (starts_[id] != 0.0) {
    std::cerr << "WARNING: Timer #" << id << " already started." << std::endl;
    return;
  }
  // The timer being started is not running yet, so it is never parked by its own start.
  for (size_t i = 0; i < names_.size(); ++i) {
    if (exclusive_flags_[i] && starts_[i] != 0.0) paused_.push(static_cast<int>(i));
  }
  starts_[id] = curTime(clock_flags_[id]);
}

void SimTimer::stopTimer(const int& id) {
  TVSIM_ASSERT(IsValidId(id));
  if (starts_[id] == 0.0) {
    std::cerr << "WARNING: Timer #" << id << " stopped without first being started." << std::endl;
    return;
  }
  const double elapsed = curTime(clock_flags_[id]) - starts_[id];
  // Each parked entry takes the stopped timer's time out of that timer once.
  while (!paused_.empty()) {
    // Example: exclusive A starts at 10, B starts at 12 and stops at 15, so A's start moves to 13
    // and A stopped at 20 totals 7 rather than 10.
    starts_[paused_.top()] += elapsed;
    paused_.pop();
  }
  totals_[id] += elapsed;
  starts_[id] = 0.0;
}

double SimTimer::curTime(const bool& /*clock_flag*/) const { return clock_(); }

void SimTimer::printAllTimers(std::ostream& out) const {
  const int count = static_cast<int>(names_.size());
  size_t name_width = 0;
  // Each name column is 5 wider than the longest name.
  for (const std::string& name : names_) name_width = std::max(name_width, name.size() + 5);
  // The logarithm of 0 has no meaning: without timers the index column is 1 wide.
  const int index_width =
      count > 0 ? static_cast<int>(std::log(static_cast<double>(count))) + 1 : 1;
  const int column_width = 15;
  const int precision = 5;
  // The rank is fixed at 0, so rows print only while root_rank_ stays 0, as both constructors set
  // it.
  const int rank = 0;
  const bool is_root = rank == root_rank_;

  if (is_root) {
    out << std::right << std::setw(index_width) << "#" << std::right
        << std::setw(static_cast<int>(name_width) + 1) << "Timer Name " << std::right
        << std::setw(column_width) << "Minimum" << std::right << std::setw(column_width)
        << "Maximum" << std::right << std::setw(column_width) << "Average" << std::right
        << std::setw(column_width) << "Std Dev" << std::endl;
  }
  for (int id = 0; id < count; ++id) {
    // A single-process run contributes one total per timer.
    const std::vector<double> totals(1, totals_[id]);
    const TimerStats stats = ComputeStats(totals);
    if (!is_root) continue;
    out << std::right << std::setw(index_width) << id << std::setw(static_cast<int>(name_width))
        << names_[id];
    out.unsetf(std::ios::right);
    out << ":" << std::fixed << std::setprecision(precision) << std::setw(column_width)
        << stats.minimum << std::setw(column_width) << stats.maximum << std::setw(column_width)
        << stats.average << std::setw(column_width) << stats.std_dev << std::endl;
    // Clearing fixed returns later floating output to the default notation, but the precision
    // stays 5.
    out.unsetf(std::ios::right | std::ios::fixed);
  }
}

SyncOutstream::SyncOutstream() : last_id_(-1) {}

int SyncOutstream::NextID() {
  // The first call gives 0, and each later call gives the previous number plus 1.
  last_id_ = last_id_ < 0 ? 0 : last_id_ + 1;
  return last_id_;
}

void SyncOutstream::Write(const std::string& line) { lines_[NextID()] = line; }

void SyncOutstream::Flush(std::ostream& out) {
  // The map iterates in ascending key order, so lines come out in the order they were written.
  for (const auto& entry : lines_) out << entry.second << std::endl;
  Clear();
}

void SyncOutstream::Clear() {
  lines_.clear();
  // Resetting to -1 makes the next NextID return 0.
  last_id_ = -1;
}

}  // namespace tvsim
