#include "core/sim_cur_state.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <sstream>
#include <string>

namespace {

using base::TimeDuration;
using base::TimeStep;
using tvsim::SimCurState;

// Byte offsets of the clock record's fields.
constexpr int kStepOffset = 16;
constexpr int kTimeOffset = 32;
constexpr int kTotalOffset = 56;
constexpr int kWorldOffset = 72;

std::string Serialized(const SimCurState& clock) {
  std::ostringstream os;
  clock.Serialize(os);
  return os.str();
}

template <typename T>
void Patch(std::string* record, int offset, T value) {
  std::memcpy(&(*record)[offset], &value, sizeof(T));
}

TEST(SimCurStateTest, RunsTotalPlusOneStates) {
  SimCurState clock(TimeDuration(1), TimeStep(1, 100));
  EXPECT_EQ(100, clock.total_step());
  EXPECT_EQ(1, clock.GetWorldSize());
  EXPECT_EQ(0, clock.GetNodeRank());
  EXPECT_TRUE(clock.IsRootNode());
  EXPECT_EQ(1, clock.cycle_ratio());
  int states = 0;
  int last_steps = 0;
  while (!clock.IsDone()) {
    ++states;
    if (clock.IsLastStep()) ++last_steps;
    ++clock;
  }
  EXPECT_EQ(101, states);
  EXPECT_EQ(1, last_steps);
  EXPECT_EQ(TimeDuration(101, 100), clock.time_duration());
  EXPECT_DOUBLE_EQ(1.01, clock.current_time());
  EXPECT_DOUBLE_EQ(1.01, clock.percentage());
}

TEST(SimCurStateTest, StepUpdatesTimeAndProgress) {
  SimCurState clock(TimeDuration(1), TimeStep(3, 10));
  EXPECT_EQ(3, clock.total_step());
  EXPECT_EQ(0.0, clock.percentage());
  ++clock;
  EXPECT_EQ(TimeDuration(3, 10), clock.time_duration());
  EXPECT_EQ(0.3, clock.current_time());
  EXPECT_DOUBLE_EQ(1.0 / 3.0, clock.percentage());
}

TEST(SimCurStateTest, SetTimeStepRecomputesOnlyTheTotal) {
  SimCurState clock(TimeDuration(1), TimeStep(1, 10));
  ++clock;
  ++clock;
  const double percentage = clock.percentage();
  clock.SetTimeStep(TimeStep(1, 20));
  EXPECT_EQ(20, clock.total_step());
  EXPECT_EQ(TimeStep(1, 20), clock.time_step());
  EXPECT_EQ(TimeDuration(2, 10), clock.time_duration());
  EXPECT_EQ(percentage, clock.percentage());
}

TEST(SimCurStateTest, ZeroTotalStepsGiveFiniteProgress) {
  SimCurState clock(TimeDuration(1, 200), TimeStep(1, 100));
  EXPECT_EQ(0, clock.total_step());
  EXPECT_EQ(0.0, clock.percentage());
  EXPECT_FALSE(clock.IsDone());
  // The initial state is the only one, so the last.
  EXPECT_TRUE(clock.IsLastStep());
  ++clock;
  EXPECT_EQ(1.0, clock.percentage());
  EXPECT_TRUE(clock.IsDone());

  SimCurState copy(TimeDuration(5), TimeStep(1));
  std::istringstream in(Serialized(clock));
  ASSERT_TRUE(SimCurState::Deserialize(in, copy));
  EXPECT_EQ(1.0, copy.percentage());
}

// With 2^60 steps the percentage one step short of the end rounds to 1; the
// last step is still told by the counter alone.
TEST(SimCurStateTest, LastStepIsExactWhereTheProgressRoundsToOne) {
  constexpr long kTotal = 1L << 60;
  std::string record = Serialized(SimCurState(TimeDuration(kTotal), TimeStep(1)));
  Patch<long>(&record, kTimeOffset, kTotal - 1);
  Patch<int64_t>(&record, kTimeOffset + 16, kTotal - 1);
  SimCurState clock(TimeDuration(1), TimeStep(1));
  std::istringstream in(record);
  ASSERT_TRUE(SimCurState::Deserialize(in, clock));
  EXPECT_EQ(1.0, clock.percentage());
  EXPECT_FALSE(clock.IsLastStep());
  ++clock;
  EXPECT_TRUE(clock.IsLastStep());
  EXPECT_FALSE(clock.IsDone());
}

TEST(SimCurStateTest, RecordRoundTrips) {
  SimCurState clock(TimeDuration(7, 2), TimeStep(1, 4));
  clock.set_cycle_ratio(3);
  ++clock;
  ++clock;
  ++clock;
  std::string record = Serialized(clock);
  ASSERT_EQ(static_cast<size_t>(SimCurState::kRecordSize), record.size());
  Patch<int32_t>(&record, kWorldOffset, 4);
  Patch<int32_t>(&record, kWorldOffset + 4, 2);

  SimCurState copy(TimeDuration(1), TimeStep(1));
  std::istringstream in(record);
  ASSERT_TRUE(SimCurState::Deserialize(in, copy));
  EXPECT_EQ(clock.time_step(), copy.time_step());
  EXPECT_EQ(clock.time_duration(), copy.time_duration());
  EXPECT_EQ(14, copy.total_step());
  EXPECT_EQ(clock.current_time(), copy.current_time());
  EXPECT_EQ(clock.percentage(), copy.percentage());
  EXPECT_EQ(3, copy.cycle_ratio());
  EXPECT_EQ(4, copy.GetWorldSize());
  EXPECT_EQ(2, copy.GetNodeRank());
  EXPECT_FALSE(copy.IsRootNode());
  // Writing the copy back gives the same bytes.
  EXPECT_EQ(record, Serialized(copy));
  // The copy goes on counting from the restored step counter.
  for (int i = 0; i < 11; ++i) ++copy;
  EXPECT_FALSE(copy.IsDone());
  ++copy;
  EXPECT_TRUE(copy.IsDone());
}

TEST(SimCurStateTest, TotalAndProgressAreRecomputedOnRead) {
  SimCurState clock(TimeDuration(1), TimeStep(1, 10));
  ++clock;
  std::string record = Serialized(clock);
  Patch<int64_t>(&record, kTotalOffset, 999);
  Patch<double>(&record, kTotalOffset + 8, NAN);
  SimCurState copy(TimeDuration(1), TimeStep(1));
  std::istringstream in(record);
  ASSERT_TRUE(SimCurState::Deserialize(in, copy));
  EXPECT_EQ(10, copy.total_step());
  EXPECT_DOUBLE_EQ(0.1, copy.percentage());
}

TEST(SimCurStateTest, BadStepKeepsOldStepAndFails) {
  SimCurState source(TimeDuration(-2), TimeStep(1, 10));
  std::string record = Serialized(source);
  Patch<long>(&record, kStepOffset, 0);  // step 0/1

  SimCurState clock(TimeDuration(1), TimeStep(1, 4));
  std::istringstream in(record);
  EXPECT_FALSE(SimCurState::Deserialize(in, clock));
  EXPECT_EQ(TimeStep(1, 4), clock.time_step());
  // The negative length is read without complaint.
  EXPECT_EQ(-8, clock.total_step());
}

TEST(SimCurStateTest, CorruptOrShortRecordIsRefused) {
  SimCurState source(TimeDuration(1), TimeStep(1, 10));
  ++source;
  const std::string good = Serialized(source);

  std::string zero_denominator = good;
  Patch<long>(&zero_denominator, kStepOffset + 8, 0);
  SimCurState clock(TimeDuration(2), TimeStep(1, 2));
  std::istringstream in(zero_denominator);
  EXPECT_FALSE(SimCurState::Deserialize(in, clock));
  EXPECT_EQ(TimeStep(1, 2), clock.time_step());

  for (size_t size : {size_t{0}, size_t{20}, size_t{60}, good.size() - 1}) {
    SCOPED_TRACE(size);
    SimCurState target(TimeDuration(2), TimeStep(1, 2));
    ++target;
    std::istringstream short_in(good.substr(0, size));
    EXPECT_FALSE(SimCurState::Deserialize(short_in, target));
    EXPECT_EQ(TimeStep(1, 2), target.time_step());
    EXPECT_EQ(TimeDuration(1, 2), target.time_duration());
    EXPECT_EQ(4, target.total_step());
    EXPECT_DOUBLE_EQ(0.25, target.percentage());
  }
}

// The clock adds its step to its time on their common denominator: a record
// whose two denominators are unrelated primes near 2^32 has a common
// denominator beyond 64 bits, and one whose time sits near the limit cannot
// take its remaining steps. Such records are refused and the clock left as
// it was.
TEST(SimCurStateTest, RecordsTheClockCannotStepAreRefused) {
  SimCurState source(TimeDuration(1), TimeStep(1, 4294967291L));
  const std::string good = Serialized(source);
  std::string unrelated = good;
  Patch<long>(&unrelated, kTimeOffset, 1);
  Patch<long>(&unrelated, kTimeOffset + 8, 4294967279L);
  std::string near_limit = good;
  Patch<long>(&near_limit, kStepOffset + 8, 1);
  Patch<long>(&near_limit, kTimeOffset, LONG_MAX);

  // Counters that cannot count to the end of the run: at the limit, and a few
  // steps below a total that is itself at the limit.
  std::string counter_at_limit = good;
  Patch<int64_t>(&counter_at_limit, kTimeOffset + 16, INT64_MAX);
  std::string total_at_limit = good;
  Patch<long>(&total_at_limit, 0, LONG_MAX);
  Patch<int64_t>(&total_at_limit, kTimeOffset + 16, INT64_MAX - 2);

  for (const std::string* record : {&unrelated, &near_limit, &counter_at_limit, &total_at_limit}) {
    SimCurState clock(TimeDuration(2), TimeStep(1, 2));
    std::istringstream in(*record);
    EXPECT_FALSE(SimCurState::Deserialize(in, clock));
    EXPECT_EQ(TimeStep(1, 2), clock.time_step());
    EXPECT_EQ(4, clock.total_step());
    ++clock;
    EXPECT_EQ(0.5, clock.current_time());
  }
  // The same time on the step's grid is accepted and steps on exactly.
  std::string related = good;
  Patch<long>(&related, kTimeOffset, 3);
  Patch<long>(&related, kTimeOffset + 8, 4294967291L);
  SimCurState clock(TimeDuration(2), TimeStep(1, 2));
  std::istringstream in(related);
  ASSERT_TRUE(SimCurState::Deserialize(in, clock));
  ++clock;
  EXPECT_EQ(TimeDuration(4, 4294967291L), clock.time_duration());
}

}  // namespace
