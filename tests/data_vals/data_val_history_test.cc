/*
 * Checks DataValHistory, a fixed-capacity ring of time-stamped samples of one double used for
 * delayed reads, and the DataValSet calls that register, record and read such rings by global and
 * local id. RingTest records samples worth ten times their time, so a returned value tells which
 * sample was found. The tests cover how capacity follows from the maximum delay and time step,
 * overwriting at an equal time, nearest-sample lookups clamped to the kept range, resizing and
 * copying, printing, and the errors of RecordHistory and ReadHistory.
 */
#include "data_vals/data_val_history.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>

#include "base/message.h"
#include "data_vals/data_val_manager.h"

namespace {

using tvsim::DataValDouble;
using tvsim::DataValHistory;
using tvsim::DataValManager;
using tvsim::DataValSet;
using tvsim::GSimID;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// One delayed variable whose value before each record is its record time
// times 10, so every sample names the moment it was taken.
class RingTest : public ::testing::Test {
 protected:
  // manager_ is declared before values_, so it is built first and the reference into its default
  // set is valid.
  RingTest() : values_(manager_.GetDefaultSet()) {
    // At registration a ring holds one sample at time 0 with this starting value of -1.
    x_ = values_.CreateDataValDouble(GSimID(0), -1.0);
  }

  // The sample is passed by pointer, so the recorded value is t * 10 whatever x_ holds.
  void RecordAt(DataValHistory& ring, double t) {
    const double sample = t * 10;
    ring.UpdateHistory(t, &sample);
  }

  DataValManager manager_;
  DataValSet& values_;
  DataValDouble* x_;
};

TEST_F(RingTest, CapacityKeepsOneStepBeyondTheMaximumDelay) {
  const struct {
    double max_delay;
    double time_step;
    int capacity;
  } cases[] = {
      {1.0, 0.1, 11}, {0.75, 0.25, 4}, {0.25, 0.1, 4}, {0.0, 0.1, 1},
      {1.0, 0.0, 1},  {-1.0, 0.1, 1},  {1.0, kNaN, 1},
  };
  // 1.0 / 0.1 is 10 steps and gives 11 slots; 0.25 / 0.1 is 2.5 steps and gives 4; a zero,
  // negative or NaN delay or step leaves a single slot.
  for (const auto& c : cases) {
    DataValHistory ring(x_, c.max_delay, c.time_step);
    EXPECT_EQ(c.capacity, ring.capacity()) << c.max_delay << " / " << c.time_step;
    EXPECT_EQ(1, ring.size());
    EXPECT_EQ(0.0, ring.time_latest());
    EXPECT_EQ(-1.0, *ring.GetValue(0.0, 0.0));
  }
  DataValHistory plain(x_);
  EXPECT_EQ(1, plain.capacity());
}

TEST_F(RingTest, RecordingAtTheLatestTimeOverwrites) {
  DataValHistory ring(x_, 0.75, 0.25);
  RecordAt(ring, 0.0);  // replaces the value at registration
  EXPECT_EQ(1, ring.size());
  EXPECT_EQ(0.0, *ring.GetValue(0.0, 0.0));
  RecordAt(ring, 0.25);
  EXPECT_EQ(2, ring.size());
  const double again = 99.0;
  // 0.25 equals the latest time, so this replaces the sample rather than adding one.
  ring.UpdateHistory(0.25, &again);
  EXPECT_EQ(2, ring.size());
  EXPECT_EQ(99.0, *ring.GetValue(0.25, 0.0));
}

TEST_F(RingTest, LookupsTakeTheNearestSample) {
  DataValHistory ring(x_, 0.75, 0.25);
  // The four samples exactly fill the capacity of 4.
  for (double t : {0.0, 0.25, 0.5, 0.75}) RecordAt(ring, t);
  EXPECT_EQ(4, ring.size());
  const struct {
    double time;
    double delay;
    double sample;  // the time the returned sample was taken, times 10
  } cases[] = {
      {0.75, 0.25, 5.0},   // one step back
      {0.75, 0.75, 0.0},   // exactly the maximum delay names the sample at 0
      {0.75, 0.125, 5.0},  // quotient 0.5 rounds away from zero
      {0.875, 0.0, 7.5},   // after the newest sample
      {0.75, -3.0, 7.5},   // negative delay
      {0.75, 2.0, 0.0},    // before the oldest sample
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.sample, *ring.GetValue(c.time, c.delay)) << c.time << " - " << c.delay;
  }

  RecordAt(ring, 1.0);  // the oldest sample drops out
  EXPECT_EQ(4, ring.size());
  // The oldest kept sample is now the one at 0.25, so reaching further back clamps to 2.5.
  EXPECT_EQ(2.5, *ring.GetValue(1.0, 0.75));
  EXPECT_EQ(2.5, *ring.GetValue(1.0, 5.0));
}

TEST_F(RingTest, EarlyLookupsGiveTheFirstSample) {
  DataValHistory ring(x_, 0.75, 0.25);
  RecordAt(ring, 0.0);
  RecordAt(ring, 0.25);
  // Only two of four slots are filled; a delay reaching before them gives the sample at 0.
  EXPECT_EQ(0.0, *ring.GetValue(0.25, 0.75));
}

TEST_F(RingTest, OutOfRangeLookupsGiveTheOldestSample) {
  DataValHistory ring(x_, 0.75, 0.25);
  for (double t : {0.0, 0.25, 0.5, 0.75, 1.0}) RecordAt(ring, t);
  // With samples at 0.25 through 1.0 kept, huge, infinite and NaN delays clamp to the oldest,
  // while huge negative ones clamp to the newest.
  for (double delay : {1e300, kInf, kNaN, 4e9}) {
    EXPECT_EQ(2.5, *ring.GetValue(1.0, delay)) << delay;
  }
  EXPECT_EQ(2.5, *ring.GetValue(kNaN, 0.0));
  EXPECT_EQ(10.0, *ring.GetValue(1.0, -1e300));
  EXPECT_EQ(10.0, *ring.GetValue(1.0, -kInf));

  // A zero step leaves one slot, so recording at 0.5 replaces the registration sample and every
  // lookup, even with a NaN delay, returns it.
  DataValHistory no_step(x_, 1.0, 0.0);
  RecordAt(no_step, 0.5);
  EXPECT_EQ(1, no_step.size());
  EXPECT_EQ(5.0, *no_step.GetValue(0.5, 0.25));
  EXPECT_EQ(5.0, *no_step.GetValue(0.5, kNaN));
}

TEST_F(RingTest, ResizeKeepsTheNewestSamples) {
  DataValHistory ring(x_, 1.0, 0.25);  // capacity 5
  for (double t : {0.0, 0.25, 0.5, 0.75, 1.0, 1.25, 1.5}) RecordAt(ring, t);
  // Three slots keep the newest samples, at 1.0, 1.25 and 1.5.
  ASSERT_TRUE(ring.set_max_delay(0.5));  // capacity 3
  EXPECT_EQ(3, ring.capacity());
  EXPECT_EQ(3, ring.size());
  EXPECT_EQ(15.0, *ring.GetValue(1.5, 0.0));
  EXPECT_EQ(10.0, *ring.GetValue(1.5, 0.5));

  // 1e300 / 0.25 steps, like 0.5 / 1e-300 below, gives too many slots, so the call returns false
  // and keeps the old delay and capacity.
  EXPECT_FALSE(ring.set_max_delay(1e300));  // refused, ring unchanged
  EXPECT_EQ(3, ring.capacity());
  EXPECT_EQ(0.5, ring.max_delay());
  EXPECT_FALSE(ring.set_time_step(1e-300));

  // 0.5 / 0.125 is 4 steps, hence 5 slots.
  ASSERT_TRUE(ring.set_time_step(0.125));  // capacity 5, the three samples stay
  EXPECT_EQ(5, ring.capacity());
  EXPECT_EQ(3, ring.size());
  RecordAt(ring, 1.625);
  // The ring holds 1.0, 1.25, 1.5 and 1.625; the lookup finds the sample of 1.25.
  EXPECT_EQ(12.5, *ring.GetValue(1.625, 0.25));

  DataValHistory copy(x_);
  // The copy prints the same and answers the same lookup as its source.
  copy.CopyHistory(ring);
  std::ostringstream a, b;
  ring.Print(a);
  copy.Print(b);
  EXPECT_EQ(a.str(), b.str());
  EXPECT_EQ(12.5, *copy.GetValue(1.625, 0.25));
}

TEST_F(RingTest, PrintListsNewestFirst) {
  x_->SetValue(2.5);
  DataValHistory single(x_);
  std::ostringstream one;
  single.Print(one);
  // x_ is set to 2.5 before registration, so that is the first sample.
  EXPECT_EQ("t=0 h=0 cap=1 | 2.5\n", one.str());

  DataValHistory ring(x_, 0.5, 0.25);  // capacity 3
  RecordAt(ring, 0.25);
  std::ostringstream two;
  ring.Print(two);
  // The registration sample and the one recorded at 0.25 are both 2.5.
  EXPECT_EQ("t=0 h=2 cap=3 2.5 2.5\n", two.str());
  RecordAt(ring, 0.5);
  RecordAt(ring, 0.75);
  std::ostringstream wrapped;
  ring.Print(wrapped);
  // After two more records the registration sample has dropped out, and the three kept samples are
  // listed newest first.
  EXPECT_EQ("t=1 h=1 cap=3 7.5 | 5 2.5\n", wrapped.str());
}

TEST_F(RingTest, RecordingBackwardsAborts) {
  DataValHistory ring(x_, 0.5, 0.25);
  RecordAt(ring, 0.5);
  // Times must never go backwards; the process aborts with this assertion text.
  EXPECT_DEATH(RecordAt(ring, 0.25), "time_latest >= time_latest_");
}

TEST(DataValSetHistoryTest, RegisterRecordAndLookUpThroughTheValueSet) {
  DataValManager manager;
  DataValSet& values = manager.GetDefaultSet();
  // The time variable is created first and takes local id 0, so gid 4 is lid 1 and gid 5 is lid 2.
  values.CreateDataValDouble(tvsim::TIME_VAR_ID, 0.0);
  DataValDouble* x = values.CreateDataValDouble(GSimID(4), 1.0);
  values.CreateDataValDouble(GSimID(5), 2.0);

  // Max delay 0.2 at step 0.1 gives a ring of three slots.
  ASSERT_TRUE(values.RecordHistory(GSimID(4), 0.2, 0.1));
  EXPECT_EQ(nullptr, values.GetHistoryValue(2, 0.0, 0.1));  // no ring for gid 5
  for (int step = 1; step <= 4; ++step) {
    x->SetValue(1.0 + step);
    // UpdateHistory records every ringed variable's current value at the given time: 2 through 5
    // at 0.1 through 0.4.
    values.UpdateHistory(0.1 * step);
  }
  // Samples 4 (0.3), 5 (0.4) and 3 (0.2) are kept.
  EXPECT_EQ(5.0, *values.GetHistoryValue(1, 0.4, 0.0));
  EXPECT_EQ(3.0, *values.GetHistoryValue(1, 0.4, 0.2));
  EXPECT_EQ(3.0, *values.GetHistoryValue(1, 0.4, 1.0));

  // Registering again replaces the ring.
  ASSERT_TRUE(values.RecordHistory(GSimID(4), 0.1, 0.1));
  EXPECT_EQ(5.0, *values.GetHistoryValue(1, 0.4, 1.0));
}

// x keeps 0.2 of its past at step 0.1 (three samples), y only its newest
// sample; both take the value 1 + 10 t at each record time t.
TEST(DataValSetHistoryTest, DelayedReadsFailOnceTheyReachPastTheKeptSamples) {
  DataValManager manager;
  DataValSet& values = manager.GetDefaultSet();
  values.CreateDataValDouble(tvsim::TIME_VAR_ID, 0.0);
  DataValDouble* x = values.CreateDataValDouble(GSimID(4), 1.0);
  DataValDouble* y = values.CreateDataValDouble(GSimID(5), 1.0);
  values.CreateDataValDouble(GSimID(6), 7.0);
  ASSERT_TRUE(values.RecordHistory(GSimID(4), 0.2, 0.1, nullptr, "x"));
  // A max delay of 0 keeps y's newest sample alone.
  ASSERT_TRUE(values.RecordHistory(GSimID(5), 0.0, 0.1, nullptr, "y"));
  auto record = [&](double t) {
    x->SetValue(1 + 10 * t);
    y->SetValue(1 + 10 * t);
    values.UpdateHistory(t);
  };
  record(0.1);
  record(0.2);
  // x still holds its start: a moment before it reads the start value.
  double value = -1;
  // x's ring is not yet full, so a read before its first sample returns the start value instead of
  // failing.
  EXPECT_TRUE(values.ReadHistory(1, 0.3, 0.5, &value, nullptr));
  EXPECT_EQ(1.0, value);
  record(0.3);  // x holds 0.1, 0.2 and 0.3 from here on

  struct Row {
    int lid;
    double delay;  // read at time 0.4
    bool reaches;
    double value;  // when it does
    const char* error;
  } rows[] = {
      {1, 0.3, true, 2, ""},   // the oldest sample, 0.1
      {1, 0.34, true, 2, ""},  // within half a step of it
      {1, 0.36, false, 0,
       "the delay 0.36 of \"x\" at time 0.4 reaches further back than the "
       "0.2 of its past that its max-delay keeps"},
      {1, 0.5, false, 0,
       "the delay 0.5 of \"x\" at time 0.4 reaches further back than the 0.2 "
       "of its past that its max-delay keeps"},
      {1, kNaN, false, 0, "the amount of the delay of \"x\" at time 0.4 is not a number"},
      // A delay never reads the future, not even the newest sample.
      {1, -0.1, false, 0,
       "the delay -0.1 of \"x\" at time 0.4 is negative: a delay reads the past, never the "
       "future"},
      {2, -1e-9, false, 0,
       "the delay -1e-09 of \"y\" at time 0.4 is negative: a delay reads the past, never the "
       "future"},
      {1, 0, true, 4, ""},     // the newest sample, 0.3
      {2, 0.04, true, 4, ""},  // the newest sample, 0.3
      {2, 0.2, false, 0,
       "the delay 0.2 of \"y\" at time 0.4 reaches further back than the past "
       "it keeps: it has no max-delay"},
      {3, 0.5, true, -1, ""},  // no ring: the value stays as it was
  };
  for (const Row& row : rows) {
    base::Message message;
    // A fresh message and a reset value for each row keep one row's result from leaking into the
    // next.
    value = -1;
    EXPECT_EQ(row.reaches, values.ReadHistory(row.lid, 0.4, row.delay, &value, &message))
        << row.lid << " " << row.delay;
    if (row.reaches) {
      EXPECT_NEAR(row.value, value, 1e-12) << row.lid << " " << row.delay;
    }
    EXPECT_EQ(row.error, message.GetError()) << row.lid << " " << row.delay;
  }
}

TEST(DataValSetHistoryTest, UnrecordableDelaysAreRefusedWithAnError) {
  DataValManager manager;
  DataValSet& values = manager.GetDefaultSet();
  values.CreateDataValDouble(GSimID(4), 1.0);
  values.CreateDataVal(GSimID(6), tvsim::DataValInfo(tvsim::DATAVAL_NONE, 0));

  base::Message message;
  // 1e300 / 0.01 steps cannot be held, so registration fails and reports both numbers.
  EXPECT_FALSE(values.RecordHistory(GSimID(4), 1e300, 0.01, &message));
  EXPECT_EQ("Maximum delay 1e+300 of variable 4 is too large for its time step 0.01",
            message.GetError());
  EXPECT_FALSE(values.RecordHistory(GSimID(4), kInf, 0.01));
  // Without the time variable gid 4 is lid 0, and the refused registrations left it without a
  // ring.
  EXPECT_EQ(nullptr, values.GetHistoryValue(0, 0.0, 0.0));

  base::Message none;
  // A none value has no number to sample.
  EXPECT_FALSE(values.RecordHistory(GSimID(6), 1.0, 0.1, &none));
  EXPECT_EQ("Cannot keep a delay history for variable 6: it has no numeric value", none.GetError());
}

}  // namespace
