#ifndef TVSIM_CORE_SIM_TIMER_H_
#define TVSIM_CORE_SIM_TIMER_H_

#include <functional>
#include <map>
#include <ostream>
#include <stack>
#include <string>
#include <vector>

namespace tvsim {

// Named wall-clock timers and the end-of-run timer report.
//
// A timer's id is its index, handed out by initTimer. A timer is running while
// its start time is not 0.0. An exclusive timer does not count the time of
// timers started while it runs: starting any timer parks every running
// exclusive timer on one shared stack, and the next stop (of whichever timer)
// moves each parked timer's start forward by the stopped timer's elapsed time.
// Misuse (starting a running timer, stopping a stopped one) changes nothing and
// writes one warning line to std::cerr.
//
// Not safe for use from two threads at once.
class SimTimer {
 public:
  // Wall-clock source in seconds. Tests inject a fake one; the default reads
  // gettimeofday.
  using Clock = std::function<double()>;

  SimTimer();
  explicit SimTimer(Clock clock);
  SimTimer(const SimTimer&) = delete;
  SimTimer& operator=(const SimTimer&) = delete;

  // Appends a timer (total 0.0, not running) and returns its id. clock_flag is
  // kept but not used for the measurement.
  int initTimer(const std::string& name, const bool& clock_flag, const bool& exclusive);
  void startTimer(const int& id);
  void stopTimer(const int& id);

  // The wall-clock time in seconds (seconds plus microseconds / 1e6). The flag
  // is not used.
  double curTime(const bool& clock_flag) const;

  // The report: a header ("#", "Timer Name ", "Minimum", "Maximum", "Average",
  // "Std Dev") and one row per timer in id order, values in seconds. Leaves the
  // stream's precision at 5.
  void printAllTimers(std::ostream& out) const;

  // Number of timers and the accumulated seconds of one; for callers that
  // inspect a timer without printing the report.
  int size() const { return static_cast<int>(names_.size()); }
  double total(int id) const { return totals_[id]; }

 private:
  bool IsValidId(int id) const { return id >= 0 && id < static_cast<int>(names_.size()); }

  std::vector<std::string> names_;
  std::vector<double> totals_;
  // Start of a running timer in seconds; 0.0 when the timer is not running.
  std::vector<double> starts_;
  std::vector<bool> clock_flags_;
  std::vector<bool> exclusive_flags_;
  // Ids of exclusive timers that were running when another timer started.
  std::stack<int> paused_;
  // The report is printed when this process's rank (always 0) equals it.
  int root_rank_;
  Clock clock_;
};

// Collects text lines under sequence numbers and writes them out in number
// order. Numbering starts at 0 and restarts after every Flush or Clear.
class SyncOutstream {
 public:
  SyncOutstream();
  SyncOutstream(const SyncOutstream&) = default;
  SyncOutstream& operator=(const SyncOutstream&) = default;

  // 0 when no line was numbered yet, else the last number + 1; the result
  // becomes the last number.
  int NextID();
  // Stores the line under NextID().
  void Write(const std::string& line);
  // Writes every stored line in ascending number, each followed by std::endl,
  // then Clear().
  void Flush(std::ostream& out);
  // Drops every line; numbering starts again at 0.
  void Clear();

 private:
  // -1 before the first line; else the number given to the last line.
  int last_id_;
  std::map<int, std::string> lines_;
};

}  // namespace tvsim

#endif  // TVSIM_CORE_SIM_TIMER_H_
