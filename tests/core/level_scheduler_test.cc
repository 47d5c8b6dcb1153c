#include "core/level_scheduler.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "data_objs/data_obj.h"

namespace tvsim {
namespace {

// The scheduler needs nothing of an object but its id.
class IdObj : public DataObj {
 public:
  explicit IdObj(int id) : DataObj(GSimID(id), base::TimeStep(1)) {}

  bool CalculateInitialValue(DataValSet&, CalcObjEvaluator*, base::Message*) override {
    return true;
  }
  bool CalculateCompiledValue(const base::TimeDuration&, double*, DataValSet&, LocalDataVal&,
                              LocalDataVal&, CalcObjEvaluator*, base::Message*) override {
    return false;
  }
  void ReplaceObjsWithVals(std::map<GSimID, DataVal*>&, DataValSet&, LocalDataVal&,
                           CalcObjEvaluator*, base::Message*) override {}
  void Print(std::ostream& out) const override { out << gid(); }
  DataObjType type() const override { return FUNC_OBJ; }
  bool SerializeData(DataValSet&, std::ostream&) const override { return false; }
};

// Objects are the letters a, b, c ... (ids 0, 1, 2 ...); x and y are
// communication nodes (ids 90 and 91).
bool IsComm(char name) { return name == 'x' || name == 'y'; }
GSimID IdOf(char name) { return IsComm(name) ? GSimID(90 + (name - 'x')) : GSimID(name - 'a'); }
char NameOf(const GSimID& id) {
  return id.gid() >= 90 ? static_cast<char>('x' + id.gid() - 90)
                        : static_cast<char>('a' + id.gid());
}

// Builds a scheduler from a script and pops it empty, writing every pop as
// its elements ("a+b" is an element of a with b merged into it) followed by
// " | ", a wait for communication as "wait(x) " (the waited-for nodes are then
// made available), the final empty level as "-" and a cycle as "cycle".
class ScheduleRun {
 public:
  ScheduleRun(bool merge, const std::string& creation_order, const std::vector<std::string>& deps)
      : scheduler_(merge) {
    for (char name : creation_order) objs_[name].reset(new IdObj(IdOf(name).gid()));
    for (char name : creation_order) scheduler_.AddCalcNode(objs_[name].get());
    for (const std::string& dep : deps) scheduler_.AddDependency(Node(dep[0]), Node(dep[1]));
  }

  DepGraphNode* Node(char name) {
    if (IsComm(name)) return scheduler_.AddCommNode(IdOf(name));
    return scheduler_.AddCalcNode(objs_.at(name).get());
  }

  std::string PopAll(bool toggle_merge_after_first_pop = false) {
    std::string out;
    std::vector<ScheduleElement*> level;
    for (int pop = 0; pop < 50; ++pop) {
      bool comm_wait = true;
      if (!scheduler_.PopLevel(level, comm_wait)) {
        out += "cycle";
        break;
      }
      if (comm_wait) {
        GSimIDSet waiting;
        scheduler_.GetCommNodes(waiting);
        out += "wait(";
        for (const GSimID& id : waiting) out += NameOf(id);
        out += ") ";
        for (const GSimID& id : waiting) scheduler_.SetAvailableCommNode(id);
        continue;
      }
      if (level.empty()) {
        out += "-";
        break;
      }
      for (size_t e = 0; e < level.size(); ++e) {
        if (e > 0) out += " ";
        bool first = true;
        for (DataObj* obj : level[e]->self_and_children()) {
          if (!first) out += "+";
          out += NameOf(obj->gid());
          first = false;
        }
      }
      out += " | ";
      if (pop == 0 && toggle_merge_after_first_pop) {
        const bool before = scheduler_.phase_merge();
        EXPECT_EQ(before, scheduler_.EnablePhaseMerge(!before));
      }
    }
    scheduler_.ClearLevel(level);
    return out;
  }

  LevelScheduler& scheduler() { return scheduler_; }

 private:
  std::map<char, std::unique_ptr<IdObj>> objs_;  // outlive the scheduler's nodes
  LevelScheduler scheduler_;
};

struct ScheduleCase {
  const char* name;
  bool merge;
  const char* creation_order;
  std::vector<std::string> deps;  // "ba": b depends on a
  const char* expected;
  int early_releases;                 // SetAvailableCommNode of every comm node before popping
  bool toggle_merge_after_first_pop;  // EnablePhaseMerge after the first pop
};

TEST(LevelSchedulerTest, ScheduleTable) {
  const std::vector<ScheduleCase> cases = {
      {"chain of three, no merging", false, "abc", {"ba", "cb"}, "a | b | c | -", 0, false},
      {"chain of three, merged", true, "abc", {"ba", "cb"}, "a+b+c | -", 0, false},
      {"chain of four merges two", true, "abcd", {"ba", "cb", "dc"}, "a+b+c | d | -", 0, false},
      {"fan-out merged", true, "abc", {"ba", "ca"}, "a+b+c | -", 0, false},
      {"fan-out beyond two merges", true, "abcd", {"ba", "ca", "da"}, "a+b+c | d | -", 0, false},
      {"two roots: joint dependent not merged", true, "abd", {"da", "db"}, "a b | d | -", 0, false},
      {"longest-path layers",
       false,
       "abcd",
       {"ba", "cb", "da", "dc"},
       "a | b | c | d | -",
       0,
       false},
      {"cycle", false, "ab", {"ab", "ba"}, "cycle", 0, false},
      {"cycle behind a ready node", true, "abc", {"bc", "cb"}, "a | cycle", 0, false},
      {"communication node", false, "ab", {"bx"}, "a | wait(x) b | -", 0, false},
      {"merging into a node that waited",
       true,
       "abc",
       {"bx", "cb"},
       "a | wait(x) b+c | -",
       0,
       false},
      {"dependency added twice counts once", false, "ab", {"ba", "ba"}, "a | b | -", 0, false},
      {"merging switched on after the first pop",
       false,
       "abc",
       {"ba", "cb"},
       "a | b | c | -",
       0,
       true},
      {"merging switched off after the first pop",
       true,
       "abcd",
       {"ba", "cb", "dc"},
       "a+b+c | d | -",
       0,
       true},
      {"creation order, not id order", false, "cab", {}, "c a b | -", 0, false},
      {"a comm node released twice counts once", false, "ab", {"bx", "ba"}, "a | b | -", 2, false},
      {"empty scheduler", false, "", {}, "-", 0, false},
  };
  for (const ScheduleCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScheduleRun run(c.merge, c.creation_order, c.deps);
    for (int i = 0; i < c.early_releases; ++i) {
      for (const std::string& dep : c.deps) {
        if (IsComm(dep[1])) run.scheduler().SetAvailableCommNode(IdOf(dep[1]));
      }
    }
    EXPECT_EQ(c.expected, run.PopAll(c.toggle_merge_after_first_pop));
  }
}

TEST(LevelSchedulerTest, PrintListsDependencyCountsAndSuccessorsInIdOrder) {
  ScheduleRun run(false, "cab", {"ba", "ba", "ca", "cx"});
  std::ostringstream out;
  run.scheduler().Print(out);
  // Ids ascending: a (0), b (1), c (2), x (90); b's repeated dependency counts once.
  EXPECT_EQ("0 - 0 | 2\n1 - 1 | 0\n2 - 2 | 0\n90 - 0 | 1\n", out.str());
}

TEST(LevelSchedulerTest, NodesAreSharedByIdAndClearStartsOver) {
  IdObj a(0);
  IdObj a_again(0);
  LevelScheduler scheduler(true);
  DepGraphNode* node = scheduler.AddCalcNode(&a);
  EXPECT_EQ(node, scheduler.AddCalcNode(&a_again));
  EXPECT_EQ(&a, node->obj());
  EXPECT_EQ(node, scheduler.AddCommNode(GSimID(0)));
  DepGraphNode* comm = scheduler.AddCommNode(GSimID(5));
  EXPECT_EQ(nullptr, comm->obj());
  EXPECT_EQ(GSimID(5), comm->gid());

  std::vector<ScheduleElement*> level;
  bool comm_wait = false;
  ASSERT_TRUE(scheduler.PopLevel(level, comm_wait));
  EXPECT_EQ(1u, level.size());
  EXPECT_FALSE(scheduler.EnablePhaseMerge(false) == false);  // too late: merging stays on

  scheduler.clear();
  EXPECT_FALSE(scheduler.EnablePhaseMerge(false));  // level 0 again
  GSimIDSet waiting;
  waiting.insert(GSimID(7));
  scheduler.GetCommNodes(waiting);
  EXPECT_TRUE(waiting.empty());
  ASSERT_TRUE(scheduler.PopLevel(level, comm_wait));
  EXPECT_TRUE(level.empty());
  EXPECT_FALSE(comm_wait);
  // Unknown ids and calculation nodes are not communication nodes to release.
  scheduler.SetAvailableCommNode(GSimID(3));
}

// The same objects give the same levels on every run, whatever the addresses
// the nodes land at: the order is the order in which the nodes were made.
TEST(LevelSchedulerTest, RepeatedRunsGiveTheSameOrder) {
  const int kObjects = 60;
  std::vector<std::unique_ptr<IdObj>> objs;
  for (int i = 0; i < kObjects; ++i) objs.emplace_back(new IdObj(kObjects - 1 - i));
  auto run_once = [&](bool merge) {
    LevelScheduler scheduler(merge);
    std::vector<DepGraphNode*> nodes;
    for (auto& obj : objs) nodes.push_back(scheduler.AddCalcNode(obj.get()));
    unsigned seed = 12345;
    for (int i = 1; i < kObjects; ++i) {
      for (int k = 0; k < 3; ++k) {
        seed = seed * 1103515245u + 12345u;
        const int from = static_cast<int>((seed >> 8) % i);
        if (from % 4 != 0) scheduler.AddDependency(nodes[i], nodes[from]);
      }
    }
    std::ostringstream out;
    std::vector<ScheduleElement*> level;
    bool comm_wait = false;
    while (scheduler.PopLevel(level, comm_wait) && !level.empty()) {
      for (ScheduleElement* element : level) {
        for (DataObj* obj : *element) out << obj->gid() << ",";
        out << ";";
      }
      out << "\n";
    }
    scheduler.ClearLevel(level);
    return out.str();
  };
  for (bool merge : {false, true}) {
    SCOPED_TRACE(merge);
    const std::string first = run_once(merge);
    // Nodes of the first level come in creation order, which here is
    // descending id order.
    EXPECT_EQ(0u, first.find("59,"));
    std::vector<std::unique_ptr<char[]>> padding;  // shift the later allocations
    for (int run = 0; run < 5; ++run) {
      padding.emplace_back(new char[64 * (run + 1)]);
      EXPECT_EQ(first, run_once(merge));
    }
  }
}

TEST(LevelSchedulerDeathTest, NullArgumentsAreProgrammingErrors) {
  IdObj a(0);
  LevelScheduler scheduler(false);
  DepGraphNode* node = scheduler.AddCalcNode(&a);
  EXPECT_DEATH(scheduler.AddDependency(nullptr, node), "to != NULL");
  EXPECT_DEATH(scheduler.AddDependency(node, nullptr), "from != NULL");
  EXPECT_DEATH(ScheduleElement element(nullptr), "\\(o\\)");
}

}  // namespace
}  // namespace tvsim
