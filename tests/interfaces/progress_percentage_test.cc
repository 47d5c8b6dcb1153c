/*
 * Checks three things: how PercentDone truncates and clamps fractions, how PercentageInterface
 * writes the whole percent into a one-byte shared-memory segment, and what ProgressInterface
 * prints to std::cout under a clock the test controls. The segment fixture gives each test a
 * unique segment name and reads the byte back through a separate read-only boost::interprocess
 * mapping, as an outside reader would. In both fixtures, Initialize must succeed before any
 * AdvanceStep call. ClockAt builds a simulation clock a given number of steps into a run,
 * optionally for a process other than rank 0 of 1.
 */
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <ctime>
#include <iostream>
#include <limits>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <boost/interprocess/mapped_region.hpp>
#include <boost/interprocess/shared_memory_object.hpp>

#include "base/message.h"
#include "data_objs/data_obj_set.h"
#include "data_vals/data_val_manager.h"
#include "fixtures/stream_capture.h"
#include "interfaces/percentage_interface.h"
#include "interfaces/progress_interface.h"
#include "interfaces/progress_test_util.h"

namespace tvsim {
namespace {

namespace bi = boost::interprocess;
using fixtures::StreamCapture;
using progress_test::ClockAt;

TEST(PercentDoneTest, TruncatesAndClamps) {
  // The infinities and NaN test the clamp at both ends: +inf gives 100, while -inf and NaN give 0.
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double fraction;
    int percent;
  } cases[] = {
      {0.0, 0},    {0.4299, 42}, {0.29, 28},  // (int)(100 * 0.29) is 28
      {0.999, 99}, {1.0, 100},   {1.5, 100}, {-0.2, 0}, {inf, 100}, {-inf, 0}, {std::nan(""), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(PercentDone(c.fraction), c.percent) << c.fraction;
}

// A segment name of its own per test, removed when the test ends.
class PercentageSegmentTest : public ::testing::Test {
 protected:
  PercentageSegmentTest() {
    // The counter is static, so every fixture instance in the process shares it. Together with the
    // process id, it keeps names unique between tests and between test binaries running at the
    // same time.
    static std::atomic<int> counter{0};
    name_ = "tvsim_progress_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
  }
  // A shared-memory segment outlives the objects that opened it, so the destructor removes it
  // whatever the test's outcome. If no segment was ever created, removal simply finds nothing.
  ~PercentageSegmentTest() override { bi::shared_memory_object::remove(name_.c_str()); }

  bool Initialize(PercentageInterface& plugin, base::Message* message) {
    InterfaceInitOptions options(SimInitOptions(), 1, 0, 0);
    std::set<ObjSetRequest> requests;
    const bool ok = plugin.Initialize(options, requests, message);
    // The percentage plug-in names a timer "Percentage" and asks for no object sets.
    EXPECT_EQ(options.timer_name(), "Percentage");
    EXPECT_TRUE(requests.empty());
    return ok;
  }

  // The byte as the service reads it: through a read-only handle of its own.
  int ReadByte() {
    // With open_only, boost throws if the segment does not exist, so ReadByte needs a segment that
    // a successful Initialize has already created.
    bi::shared_memory_object segment(bi::open_only, name_.c_str(), bi::read_only);
    bi::mapped_region region(segment, bi::read_only);
    EXPECT_EQ(region.get_size(), 1u);
    // The byte is read as a signed char; every value the tests expect (0 to 100) fits in it.
    return *static_cast<const signed char*>(region.get_address());
  }

  void Step(PercentageInterface& plugin, const SimCurState& clock) {
    base::Message message;
    EXPECT_TRUE(plugin.AdvanceStep(objects_, values_.GetDefaultSet(), clock, nullptr, &message));
  }

  std::string name_;
  DataObjSet objects_;
  DataValManager values_;
};

TEST_F(PercentageSegmentTest, WritesWholePercentReadByAnotherHandle) {
  PercentageInterface plugin(name_.c_str());
  base::Message message;
  ASSERT_TRUE(Initialize(plugin, &message)) << message.GetError();
  // 4299 of 10000 steps is a fraction of 0.4299, which truncates to 42 exactly as in the
  // PercentDone table.
  Step(plugin, ClockAt(10000, 4299));
  EXPECT_EQ(ReadByte(), 42);
  Step(plugin, ClockAt(10000, 10000));
  EXPECT_EQ(ReadByte(), 100);
}

TEST_F(PercentageSegmentTest, KeepsItsOwnCopyOfTheName) {
  std::string caller_text = name_;
  PercentageInterface plugin(caller_text.c_str());
  // The caller's buffer is overwritten before Initialize runs. If the plug-in had kept only the
  // pointer, it would open a segment named by the x's, and ReadByte on the real name would fail.
  caller_text.assign(caller_text.size(), 'x');
  base::Message message;
  ASSERT_TRUE(Initialize(plugin, &message)) << message.GetError();
  // 1 of 4 steps gives 25.
  Step(plugin, ClockAt(4, 1));
  EXPECT_EQ(plugin.name(), name_);
  EXPECT_EQ(ReadByte(), 25);
}

TEST_F(PercentageSegmentTest, ALaterRunReopensTheSegmentAndOverwritesIt) {
  {
    PercentageInterface first(name_.c_str());
    base::Message message;
    ASSERT_TRUE(Initialize(first, &message)) << message.GetError();
    Step(first, ClockAt(4, 3));
  }
  // The segment outlives the plug-in.
  EXPECT_EQ(ReadByte(), 75);
  PercentageInterface second(name_.c_str());
  base::Message message;
  ASSERT_TRUE(Initialize(second, &message)) << message.GetError();
  // Reopening does not reset the byte; only the first step of the new run overwrites it, here with
  // 0.
  EXPECT_EQ(ReadByte(), 75);
  Step(second, ClockAt(4, 0));
  EXPECT_EQ(ReadByte(), 0);
}

TEST_F(PercentageSegmentTest, UnusableNameFailsInitialize) {
  PercentageInterface plugin("tvsim/no/such/segment");
  base::Message message;
  EXPECT_FALSE(Initialize(plugin, &message));
  // A failed Initialize reports exactly one error, and that error has text.
  EXPECT_EQ(message.GetNumOfErrors(), 1);
  EXPECT_FALSE(message.GetError().empty());
}

// Console progress with a time source the test sets.
class ConsoleProgressTest : public ::testing::Test {
 protected:
  // The time source reads now_ on every call, so StepAt changes the time the plug-in sees by
  // assigning now_ first. now_ is declared before plugin_ and is therefore initialized first.
  ConsoleProgressTest() : plugin_([this] { return now_; }) {}

  void Initialize() {
    InterfaceInitOptions options(SimInitOptions(), 1, 0, 0);
    std::set<ObjSetRequest> requests;
    base::Message message;
    ASSERT_TRUE(plugin_.Initialize(options, requests, &message));
    // Unlike the percentage plug-in, the console plug-in asks for no timer name.
    EXPECT_TRUE(options.timer_name().empty());
  }

  // What one step at `now` with `clock` prints.
  std::string StepAt(std::time_t now, const SimCurState& clock) {
    now_ = now;
    // The capture covers only this AdvanceStep, so the text returned is exactly what that one step
    // printed.
    StreamCapture out(std::cout);
    base::Message message;
    EXPECT_TRUE(plugin_.AdvanceStep(objects_, values_.GetDefaultSet(), clock, nullptr, &message));
    return out.text();
  }

  std::time_t now_ = 1000;
  ProgressInterface plugin_;
  DataObjSet objects_;
  DataValManager values_;
};

TEST_F(ConsoleProgressTest, PrintsEstimateAtMostOnceASecond) {
  now_ = 1000;
  Initialize();
  // The first step starts the estimate (5 s of set-up) and never prints.
  EXPECT_EQ(StepAt(1005, ClockAt(4, 0)), "");
  EXPECT_EQ(StepAt(1005, ClockAt(4, 1)), "");
  // 10 s for a quarter: 40 s in all, 30 s left, 45 s with the set-up.
  EXPECT_EQ(StepAt(1015, ClockAt(4, 1)), "25% done.\tETA: 30\tTotal: 45\n");
  // Not twice within the same second.
  EXPECT_EQ(StepAt(1015, ClockAt(4, 2)), "");
  // From 1005 to 1025 is 20 s for a half, which means 40 s in all and 20 s left; adding the 5 s of
  // set-up gives a total of 45.
  EXPECT_EQ(StepAt(1025, ClockAt(4, 2)), "50% done.\tETA: 20\tTotal: 45\n");
}

TEST_F(ConsoleProgressTest, SilentWhenASecondOrLessRemains) {
  Initialize();
  EXPECT_EQ(StepAt(1000, ClockAt(4, 0)), "");
  // The first step came at 1000, the start time, so there is no set-up. A quarter in 2 s means 8 s
  // in all, 6 s left and a total of 8.
  EXPECT_EQ(StepAt(1002, ClockAt(4, 1)), "25% done.\tETA: 6\tTotal: 8\n");
  // 3 s for three quarters: 4 s in all, exactly 1 s left.
  EXPECT_EQ(StepAt(1003, ClockAt(4, 3)), "");
  // At 4 of 4 nothing remains, so nothing is printed.
  EXPECT_EQ(StepAt(1004, ClockAt(4, 4)), "");
}

TEST_F(ConsoleProgressTest, SilentOnOtherProcesses) {
  Initialize();
  // Rank 1 of 2 prints nothing, even at 10 s intervals, which would be enough to print on rank 0.
  EXPECT_EQ(StepAt(1000, ClockAt(4, 0, 1, 2)), "");
  EXPECT_EQ(StepAt(1010, ClockAt(4, 1, 1, 2)), "");
  EXPECT_EQ(StepAt(1020, ClockAt(4, 2, 1, 2)), "");
}

}  // namespace
}  // namespace tvsim
