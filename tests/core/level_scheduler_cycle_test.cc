#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "core/level_scheduler.h"
#include "data_objs/data_obj.h"

namespace tvsim {
namespace {

// Nodes numbered in creation order; "to reads from" edges; pops until the
// scheduler stops and returns the cycle it then reports, as node numbers.
std::vector<int64_t> CycleAfterPops(int nodes, const std::vector<std::pair<int, int>>& reads,
                                    bool merge, bool* popped_all) {
  std::deque<GhostObj> objs;
  std::vector<DepGraphNode*> node;
  LevelScheduler scheduler(merge);
  for (int i = 0; i < nodes; ++i) {
    objs.emplace_back(GSimID(i));
    node.push_back(scheduler.AddCalcNode(&objs.back()));
  }
  for (const auto& edge : reads) scheduler.AddDependency(node[edge.first], node[edge.second]);
  std::vector<ScheduleElement*> level;
  bool comm_wait = false;
  *popped_all = true;
  do {
    if (!scheduler.PopLevel(level, comm_wait)) {
      *popped_all = false;
      break;
    }
  } while (!level.empty());
  scheduler.ClearLevel(level);
  std::vector<int64_t> cycle;
  for (const DepGraphNode* member : scheduler.FindCycle()) cycle.push_back(member->gid().gid());
  return cycle;
}

TEST(LevelSchedulerCycleTest, ReportsOneRingInReadingOrder) {
  struct Case {
    const char* what;
    int nodes;
    std::vector<std::pair<int, int>> reads;
    std::vector<int64_t> cycle;  // each reads the next, the last the first
  } cases[] = {
      {"reads itself", 2, {{1, 0}, {1, 1}}, {1}},
      {"two members", 2, {{0, 1}, {1, 0}}, {0, 1}},
      // 0 reads 2, 2 reads 1, 1 reads 0; scheduled forwards it would be 0 1 2.
      {"three members", 3, {{0, 2}, {1, 0}, {2, 1}}, {0, 2, 1}},
      // 0 is scheduled; 1 and 4 only read the ring 2 <-> 3; 5 reads 4.
      {"behind and ahead of scheduled nodes",
       6,
       {{2, 0}, {2, 3}, {3, 2}, {1, 3}, {4, 1}, {5, 4}},
       {2, 3}},
      // The first-made member comes first whatever node the search starts at.
      {"found from a reader", 4, {{0, 3}, {3, 2}, {2, 1}, {1, 3}}, {1, 3, 2}},
  };
  for (bool merge : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (merge ? ", merging" : ""));
      bool popped_all = true;
      EXPECT_EQ(CycleAfterPops(c.nodes, c.reads, merge, &popped_all), c.cycle);
      EXPECT_FALSE(popped_all);
    }
  }
}

TEST(LevelSchedulerCycleTest, NoCycleWhenEverythingWasScheduled) {
  bool popped_all = false;
  EXPECT_TRUE(CycleAfterPops(4, {{1, 0}, {2, 1}, {3, 0}, {3, 2}}, true, &popped_all).empty());
  EXPECT_TRUE(popped_all);
}

// A chain of readers far longer than a call stack holds one frame per node
// for, waiting on a ring made last.
TEST(LevelSchedulerCycleTest, LongChainWaitingOnARing) {
  const int kChain = 500000;
  std::vector<std::pair<int, int>> reads;
  reads.emplace_back(0, kChain + 1);
  for (int i = 1; i < kChain; ++i) reads.emplace_back(i, i - 1);
  reads.emplace_back(kChain, kChain + 1);
  reads.emplace_back(kChain + 1, kChain);
  bool popped_all = true;
  const std::vector<int64_t> expected{kChain, kChain + 1};
  EXPECT_EQ(CycleAfterPops(kChain + 2, reads, false, &popped_all), expected);
  EXPECT_FALSE(popped_all);
}

}  // namespace
}  // namespace tvsim
