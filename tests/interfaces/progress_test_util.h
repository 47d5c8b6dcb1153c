#ifndef TVSIM_TESTS_INTERFACES_PROGRESS_TEST_UTIL_H_
#define TVSIM_TESTS_INTERFACES_PROGRESS_TEST_UTIL_H_

// Helpers of the progress, heartbeat, progress-socket, track and dot-export
// tests: a loopback listener that reads envelope frames and clocks at a chosen
// step and rank.

#include <cstdint>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "core/sim_cur_state.h"
#include "fixtures/loopback_listener.h"

namespace tvsim {
namespace progress_test {

// The shared loopback listener, with the port as text: the progress
// plug-ins take their port as a string parameter.
class LoopbackListener : public fixtures::LoopbackListener {
 public:
  using fixtures::LoopbackListener::LoopbackListener;

  std::string port() const { return std::to_string(fixtures::LoopbackListener::port()); }
};

// A loopback port on which nothing listens: bound by the kernel, then
// released.
inline std::string UnusedPort() {
  LoopbackListener listener;
  return listener.port();
}

// A clock of `total` steps after `count` steps (fraction count / total),
// as process `rank` of `world` processes.
inline SimCurState ClockAt(long total, long count, int rank = 0, int world = 1) {
  SimCurState clock(base::TimeDuration(total), base::TimeStep(1));
  for (long i = 0; i < count; ++i) ++clock;
  if (rank == 0 && world == 1) return clock;
  // The record is the only way to another process layout: world size and
  // rank are the 4-byte fields at offsets 72 and 76.
  std::stringstream record;
  clock.Serialize(record);
  std::string bytes = record.str();
  const int32_t fields[2] = {world, rank};
  bytes.replace(72, sizeof(fields), reinterpret_cast<const char*>(fields), sizeof(fields));
  std::istringstream in(bytes);
  EXPECT_TRUE(SimCurState::Deserialize(in, clock));
  return clock;
}

}  // namespace progress_test
}  // namespace tvsim

#endif  // TVSIM_TESTS_INTERFACES_PROGRESS_TEST_UTIL_H_
