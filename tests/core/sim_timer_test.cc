/*
 * Tests SimTimer against a clock the test moves by hand, so every start and stop gives an exact
 * total and the printAllTimers report can be compared byte for byte. The fake clock is passed to
 * the timer's constructor as a closure. initTimer hands out ids from 0, and the tests start and
 * stop timers in the order their arithmetic checks, including nested runs, exclusive runs, and a
 * start or stop made at the wrong time. The last tests check that SyncOutstream flushes its lines
 * in write order, that NextID counts from 0 again after Clear, and that a copy carries its own
 * lines.
 */
#include "core/sim_timer.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "fixtures/stream_capture.h"

namespace tvsim {
namespace {

using fixtures::CerrCapture;

// A wall clock the test moves by hand; starts away from 0.0, which marks a
// stopped timer.
class FakeClock {
 public:
  // The closure captures this, so the FakeClock must outlive every timer it is given; each read
  // returns now_ as it stands, and only Advance moves it.
  SimTimer::Clock AsClock() {
    return [this] { return now_; };
  }
  void Advance(double seconds) { now_ += seconds; }

 private:
  double now_ = 1000.0;
};

// Right-aligns text in a column of the given width, as setw with right alignment would; text as
// long as or longer than the width comes back unpadded, e.g. Pad("Work", 9) is five spaces then
// "Work".
std::string Pad(const std::string& text, size_t width) {
  return std::string(width > text.size() ? width - text.size() : 0, ' ') + text;
}

TEST(SimTimerTest, AccumulatesRunsAndPrintsOneTimerReport) {
  FakeClock clock;
  SimTimer timer(clock.AsClock());
  const int id = timer.initTimer("Work", false, false);
  EXPECT_EQ(0, id);
  timer.startTimer(id);
  clock.Advance(2.0);
  timer.stopTimer(id);
  clock.Advance(5.0);  // not running: not counted
  timer.startTimer(id);
  clock.Advance(1.0);
  timer.stopTimer(id);
  // The first run gives 2.0 and the second 1.0; the 5 seconds between them fall outside any run.
  EXPECT_DOUBLE_EQ(3.0, timer.total(id));

  std::ostringstream out;
  timer.printAllTimers(out);
  // One timer: index column 1 wide, name column "Work" + 5 = 9 wide.
  const std::string expected = "#" + Pad("Timer Name ", 10) + Pad("Minimum", 15) +
                               Pad("Maximum", 15) + Pad("Average", 15) + Pad("Std Dev", 15) + "\n" +
                               "0" + Pad("Work", 9) + ":" + Pad("3.00000", 15) +
                               Pad("3.00000", 15) + Pad("3.00000", 15) + Pad("0.00000", 15) + "\n";
  // The timer has one run of 3 seconds, so minimum, maximum and average are all 3.00000 and the
  // standard deviation is 0.
  EXPECT_EQ(expected, out.str());
  // The flags are reset after each row; the precision of 5 stays.
  EXPECT_FALSE(out.flags() & std::ios::fixed);
  EXPECT_FALSE(out.flags() & std::ios::right);
  EXPECT_EQ(5, out.precision());
}

TEST(SimTimerTest, DriverReportMatchesByteForByte) {
  FakeClock clock;
  SimTimer timer(clock.AsClock());
  // The second argument true makes Total Time count the timers run inside it, as the non-exclusive
  // test below shows; Euler Method Calc gets the exclusive flag, but nothing runs inside it.
  const int total = timer.initTimer("Total Time", true, false);
  const int init = timer.initTimer("Init and Cleanup", false, false);
  timer.initTimer("Communication", false, false);
  const int part = timer.initTimer("Partitioning", false, false);
  const int euler = timer.initTimer("Euler Method Calc", false, true);
  // Total Time wraps the three timed runs, so it sums them: 0.25 + 0.5 + 1.125 = 1.875, printed as
  // 1.87500; Communication is never started and prints 0.00000.
  timer.startTimer(total);
  timer.startTimer(init);
  clock.Advance(0.25);
  timer.stopTimer(init);
  timer.startTimer(part);
  clock.Advance(0.5);
  timer.stopTimer(part);
  timer.startTimer(euler);
  clock.Advance(1.125);
  timer.stopTimer(euler);
  timer.stopTimer(total);

  std::ostringstream out;
  timer.printAllTimers(out);
  // W = 17 + 5 = 22, I = floor(ln 5) + 1 = 2, C = 15.
  auto row = [](const std::string& id, const std::string& name, const std::string& value) {
    // Each timer has at most one run, so minimum, maximum and average all print the same value and
    // the standard deviation is 0.00000.
    return Pad(id, 2) + Pad(name, 22) + ":" + Pad(value, 15) + Pad(value, 15) + Pad(value, 15) +
           Pad("0.00000", 15) + "\n";
  };
  const std::string expected =
      Pad("#", 2) + Pad("Timer Name ", 23) + Pad("Minimum", 15) + Pad("Maximum", 15) +
      Pad("Average", 15) + Pad("Std Dev", 15) + "\n" + row("0", "Total Time", "1.87500") +
      row("1", "Init and Cleanup", "0.25000") + row("2", "Communication", "0.00000") +
      row("3", "Partitioning", "0.50000") + row("4", "Euler Method Calc", "1.12500");
  EXPECT_EQ(expected, out.str());
}

TEST(SimTimerTest, ExclusiveTimerLeavesOutNestedTimer) {
  FakeClock clock;
  SimTimer timer(clock.AsClock());
  const int a = timer.initTimer("A", false, true);
  const int b = timer.initTimer("B", false, false);
  // A is exclusive, so the second that B runs inside it is left out: 3 seconds pass between A's
  // start and stop, minus 1 for B, which gives 2.
  timer.startTimer(a);
  clock.Advance(1.0);
  timer.startTimer(b);
  clock.Advance(1.0);
  timer.stopTimer(b);
  clock.Advance(1.0);
  timer.stopTimer(a);
  EXPECT_DOUBLE_EQ(2.0, timer.total(a));
  EXPECT_DOUBLE_EQ(1.0, timer.total(b));
}

TEST(SimTimerTest, NonExclusiveTimerCountsNestedTimer) {
  FakeClock clock;
  SimTimer timer(clock.AsClock());
  const int a = timer.initTimer("A", true, false);
  const int b = timer.initTimer("B", false, true);
  // A is not exclusive, so its 2 seconds include B's 1 second; B's exclusive flag changes nothing
  // because nothing runs inside it.
  timer.startTimer(a);
  timer.startTimer(b);
  clock.Advance(1.0);
  timer.stopTimer(b);
  clock.Advance(1.0);
  timer.stopTimer(a);
  EXPECT_DOUBLE_EQ(2.0, timer.total(a));
  EXPECT_DOUBLE_EQ(1.0, timer.total(b));
}

TEST(SimTimerTest, MisuseWarnsAndChangesNothing) {
  FakeClock clock;
  SimTimer timer(clock.AsClock());
  timer.initTimer("zero", false, false);
  const int id = timer.initTimer("one", false, false);
  {
    CerrCapture err;
    timer.startTimer(id);
    clock.Advance(2.0);
    timer.startTimer(id);  // keeps the first start
    EXPECT_EQ("WARNING: Timer #1 already started.\n", err.text());
  }
  clock.Advance(1.0);
  timer.stopTimer(id);
  // The second start did not reset the start time, so the run counts the full 2 + 1 = 3 seconds.
  EXPECT_DOUBLE_EQ(3.0, timer.total(id));
  {
    CerrCapture err;
    // Timer 0 was never started, so the stop only warns and its total stays 0.
    timer.stopTimer(0);
    EXPECT_EQ("WARNING: Timer #0 stopped without first being started.\n", err.text());
  }
  EXPECT_DOUBLE_EQ(0.0, timer.total(0));
}

TEST(SimTimerTest, ReportWithoutTimersIsHeaderOnly) {
  SimTimer timer;
  std::ostringstream out;
  timer.printAllTimers(out);
  // With no timers the index column has no width, so "#" and "Timer Name " come out unpadded; only
  // the four value headers are padded to 15.
  EXPECT_EQ("#Timer Name " + Pad("Minimum", 15) + Pad("Maximum", 15) + Pad("Average", 15) +
                Pad("Std Dev", 15) + "\n",
            out.str());
}

TEST(SimTimerTest, RealClockAdvances) {
  SimTimer timer;
  // A default-built timer reads the real clock; the test only checks that the value is positive
  // and never goes down.
  const double first = timer.curTime(false);
  EXPECT_GT(first, 0.0);
  EXPECT_GE(timer.curTime(true), first);
}

TEST(SyncOutstreamTest, FlushesInWriteOrderAndRestartsNumbering) {
  SyncOutstream stream;
  stream.Write("b");
  stream.Write("a");
  std::ostringstream out;
  // Each written line is followed by a newline, in write order; the flush empties the buffer, so
  // the second flush writes nothing.
  stream.Flush(out);
  EXPECT_EQ("b\na\n", out.str());
  std::ostringstream again;
  stream.Flush(again);
  EXPECT_EQ("", again.str());
  // NextID counts up from 0 on every call, and Clear sets the count back to 0.
  EXPECT_EQ(0, stream.NextID());
  EXPECT_EQ(1, stream.NextID());
  stream.Clear();
  EXPECT_EQ(0, stream.NextID());
}

TEST(SyncOutstreamTest, CopyKeepsLinesAndNumbering) {
  SyncOutstream stream;
  stream.Write("x");
  SyncOutstream copy;
  // Copy assignment takes the buffered line; "y" is then written only to the copy, so the original
  // still flushes just "x".
  copy = stream;
  copy.Write("y");
  std::ostringstream out;
  copy.Flush(out);
  EXPECT_EQ("x\ny\n", out.str());
  std::ostringstream original;
  stream.Flush(original);
  EXPECT_EQ("x\n", original.str());
}

}  // namespace
}  // namespace tvsim
