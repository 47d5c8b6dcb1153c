// Time values in their text and binary forms, and clock records, through
// their readers. An accepted clock steps on with its time growing.

#include <sstream>
#include <string>

#include "base/time_span.h"
#include "core/sim_cur_state.h"
#include "fuzz_support.h"

namespace {

void Texts(const std::string& text) {
  base::TimeSpan span;
  base::TimeSpan::FromString(text, &span);
  base::TimeDuration duration;
  base::TimeDuration::FromString(text, &duration);
  base::TimeStep step;
  if (base::TimeStep::FromString(text, &step)) {
    TVSIM_FUZZ_CHECK(step.IsValid());
    duration.GetTotalStep(step);
    duration.IsMajorStep(step);
  }
  base::TimeExpression expression;
  int count = 0;
  base::TimeExpression::FromString(text, &expression, &count);
  std::istringstream in(text);
  base::TimeSpan streamed;
  in >> streamed;
  std::ostringstream out;
  out << span << step << duration.ToDouble() << expression.value();
}

void Records(const std::string& record) {
  std::istringstream in(record);
  base::TimeSpan span;
  base::TimeScale scale;
  base::TimeStep step;
  base::TimeDuration duration;
  base::TimeSpan::Deserialize(in, span);
  base::TimeScale::Deserialize(in, scale);
  if (base::TimeStep::Deserialize(in, step)) TVSIM_FUZZ_CHECK(step.IsValid());
  base::TimeDuration::Deserialize(in, duration);
  if (step.IsValid()) {
    duration.GetTotalStep(step);
    duration.IsMajorStep(step);
  }
  std::ostringstream out;
  span.Serialize(out);
  scale.Serialize(out);
  step.Serialize(out);
  duration.Serialize(out);
}

void Clock(const std::string& record) {
  tvsim::SimCurState clock(base::TimeDuration(1), base::TimeStep(1, 10));
  std::istringstream in(record);
  if (!tvsim::SimCurState::Deserialize(in, clock)) return;
  std::ostringstream out;
  clock.Serialize(out);
  TVSIM_FUZZ_CHECK(out.str().size() == static_cast<size_t>(tvsim::SimCurState::kRecordSize));
  // A run goes on from the record: each step adds the (positive) step to the
  // exact time (durations compare exactly).
  for (int n = 0; n < 64 && !clock.IsDone(); ++n) {
    const base::TimeDuration before = clock.time_duration();
    ++clock;
    TVSIM_FUZZ_CHECK(before < clock.time_duration());
  }
  clock.percentage();
}

}  // namespace

// The first byte chooses the reader; the rest is its input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      Texts(rest);
      break;
    case 1:
      Records(rest);
      break;
    default:
      Clock(rest);
      break;
  }
  return 0;
}
