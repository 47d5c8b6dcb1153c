#include "data_objs/eval_plan.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "calc_objs/calc_obj.h"
#include "core/level_scheduler.h"
#include "data_objs/data_obj.h"

namespace tvsim {
namespace {

// Functions whose trees run chosen operation sequences: a variable, then the
// given unary operators around it, so the sequence is VARIABLE, ops...
class Objects {
 public:
  DataObj* Fn(int id, const std::vector<CalcType>& unary_ops) {
    CalcObj* tree = new CalcVarObj(GSimID(100), "x");
    for (CalcType op : unary_ops) tree = CalcOperObj::Create1(op, tree);
    objs_.emplace_back(new FunctionObj(GSimID(id), tree, base::TimeStep(1)));
    return objs_.back().get();
  }
  // Its sequence cannot be listed: the compiler refuses a transpose.
  DataObj* Unlistable(int id) { return Fn(id, {TRANSPOSE_UNARY}); }
  DataObj* Ghost(int id) {
    objs_.emplace_back(new GhostObj(GSimID(id)));
    return objs_.back().get();
  }

 private:
  std::vector<std::unique_ptr<DataObj>> objs_;
};

// A scheduler level built by hand: each element is its own object followed by
// the objects merged into it.
class Level {
 public:
  Level(std::initializer_list<std::vector<DataObj*>> elements) {
    for (const std::vector<DataObj*>& objs : elements) {
      ScheduleElement* element = new ScheduleElement(objs.front());
      for (size_t i = 1; i < objs.size(); ++i) element->AddChild(objs[i]);
      elements_.push_back(element);
    }
  }
  ~Level() {
    for (ScheduleElement* element : elements_) delete element;
  }
  std::vector<ScheduleElement*>& elements() { return elements_; }

 private:
  std::vector<ScheduleElement*> elements_;
};

std::string OrderOf(const EvalPlan& plan) {
  std::ostringstream out;
  for (DataObj* obj : plan.GetOrder()) out << obj->gid() << " ";
  return out.str();
}

std::string PhasesOf(EvalPlan& plan) {
  std::ostringstream out;
  for (Phase* phase : plan) out << *phase << "|";
  return out.str();
}

const CalcType A = MINUS_UNARY;  // 6
const CalcType B = EXP_UNARY;    // 12
const CalcType C = SIN_UNARY;    // 21

TEST(EvalPlanTest, LevelsBecomePhasesOverConsecutiveRangesOfTheOrder) {
  Objects o;
  DataObj* a = o.Fn(0, {A});
  DataObj* b = o.Fn(1, {A});
  DataObj* c = o.Fn(2, {A});
  DataObj* d = o.Fn(3, {A});
  Level first{{a}, {b, c}};
  Level second{{d}};
  EvalPlan plan;
  plan.AddCalcPhase(first.elements(), false);
  plan.AddCommPhase(new CommPhase());
  plan.AddCalcPhase(second.elements(), true);  // one element: nothing to reorder

  EXPECT_EQ("0 1 2 3 ", OrderOf(plan));
  EXPECT_EQ("C(0) C(1,2) ||C(3) |", PhasesOf(plan));
  ASSERT_EQ(3u, plan.size());

  Phase& p0 = **plan.begin();
  EXPECT_EQ(Phase::PHASE_CALC, p0.type());
  EXPECT_EQ(2u, p0.size());
  EXPECT_EQ(2u, p0[1].size());
  EXPECT_EQ(c, p0[1][1]);
  ASSERT_EQ(3u, p0.GetNumObjs());
  EXPECT_EQ(b, p0.GetObj(1));
  EXPECT_EQ(nullptr, p0.GetObj(p0.GetNumObjs()));
  std::vector<DataObj*> walked;
  for (Phase::obj_iterator it = p0.beginObj(); it != p0.endObj(); ++it) walked.push_back(*it);
  EXPECT_EQ((std::vector<DataObj*>{a, b, c}), walked);

  Phase& p2 = *plan.begin()[2];
  EXPECT_EQ(1u, p2.GetNumObjs());
  EXPECT_EQ(d, p2.GetObj(0));
  EXPECT_EQ(d, *p2.beginObj());
}

struct ReorderCase {
  const char* name;
  std::vector<std::vector<std::vector<CalcType>>> elements;  // per element, per object: ops
  bool reorder;
  const char* expected_phase;
};

TEST(EvalPlanTest, ReorderingTable) {
  const std::vector<ReorderCase> cases = {
      // Sequences (v a), (v a b), (v a): the longest first, the equal ones
      // after it in their level order.
      {"longest first, equal ones together", {{{A}}, {{A, B}}, {{A}}}, true, "C(1) C(0) C(2) "},
      {"no reordering without the flag", {{{A}}, {{A, B}}, {{A}}}, false, "C(0) C(1) C(2) "},
      // An element's sequence is that of all its objects: 2 + 2 beats 3.
      {"merged objects count together", {{{A, B}}, {{A}, {A}}}, true, "C(1,2) C(0) "},
      // Sorted (v a a), (v b b), (v c a): the third differs from the first at
      // one place, the second at two, so the third moves up.
      {"nearest next", {{{C, A}}, {{B, B}}, {{A, A}}}, true, "C(2) C(0) C(1) "},
      // (v a) is nearer to (v a a) than (v c c) is, but has another length.
      {"only equal lengths are swapped", {{{A, A}}, {{C, C}}, {{A}}}, true, "C(0) C(1) C(2) "},
  };
  for (const ReorderCase& c : cases) {
    SCOPED_TRACE(c.name);
    Objects o;
    std::vector<ScheduleElement*> level;
    int id = 0;
    for (const auto& element : c.elements) {
      ScheduleElement* e = nullptr;
      for (const auto& ops : element) {
        DataObj* obj = o.Fn(id++, ops);
        if (e == nullptr)
          e = new ScheduleElement(obj);
        else
          e->AddChild(obj);
      }
      level.push_back(e);
    }
    EvalPlan plan;
    plan.AddCalcPhase(level, c.reorder);
    std::ostringstream phase;
    phase << **plan.begin();
    EXPECT_EQ(c.expected_phase, phase.str());
    // The order follows the tasks.
    std::ostringstream tasks;
    for (Task& task : **plan.begin()) {
      for (size_t i = 0; i < task.size(); ++i) tasks << task[i]->gid() << " ";
    }
    EXPECT_EQ(tasks.str(), OrderOf(plan));
    for (ScheduleElement* e : level) delete e;
  }
}

// Objects with equal sequences keep their level order, however many there
// are (they decide, among other things, the order of random draws).
TEST(EvalPlanTest, EqualSequencesKeepTheirOrder) {
  Objects o;
  std::vector<ScheduleElement*> level;
  std::string expected_first, expected_second;
  for (int id = 0; id < 40; ++id) {
    // Even ids run (v a), odd ids (v b); (v a) sorts first.
    level.push_back(new ScheduleElement(o.Fn(id, {id % 2 == 0 ? A : B})));
    (id % 2 == 0 ? expected_first : expected_second) += std::to_string(id) + " ";
  }
  EvalPlan plan;
  plan.AddCalcPhase(level, true);
  EXPECT_EQ(expected_first + expected_second, OrderOf(plan));
  for (ScheduleElement* e : level) delete e;
}

// An object whose sequence cannot be listed, or that has no tree, keeps its
// place: a plan never loses an object.
TEST(EvalPlanTest, ObjectsWithoutAListingStayInThePlan) {
  Objects o;
  DataObj* good = o.Fn(0, {A, B});
  DataObj* bad = o.Unlistable(1);
  DataObj* ghost = o.Ghost(2);
  DataObj* head = o.Fn(3, {A});
  DataObj* bad_child = o.Unlistable(4);

  Opvec probe(good);
  EXPECT_FALSE(probe.AddDataObj(bad));
  EXPECT_FALSE(probe.AddDataObj(ghost));
  EXPECT_EQ(3u, probe.size());  // the failed listings added no operations
  EXPECT_TRUE(probe.HasDataObj(bad));
  EXPECT_TRUE(probe.HasDataObj(ghost));
  EXPECT_FALSE(probe.HasDataObj(head));

  Level level{{bad}, {good}, {ghost}, {head, bad_child}};
  EvalPlan plan;
  plan.AddCalcPhase(level.elements(), true);
  EXPECT_EQ("C(0) C(3,4) C(1) C(2) |", PhasesOf(plan));
  EXPECT_EQ("0 3 4 1 2 ", OrderOf(plan));
  EXPECT_EQ(5u, (*plan.begin())->GetNumObjs());
}

TEST(OpvecListTest, DistanceCountsLengthDifferenceAndMismatches) {
  Objects o;
  OpvecList list;
  Opvec* five = list.AddOpvec(o.Fn(0, {A, B, C, A}));
  Opvec* three = list.AddOpvec(o.Fn(1, {A, B}));
  Opvec* other = list.AddOpvec(o.Fn(2, {C, A}));
  EXPECT_EQ(2u, list.GetDistance(*five, *three));
  EXPECT_EQ(2u, list.GetDistance(*three, *five));
  EXPECT_EQ(2u, list.GetDistance(*three, *other));
  EXPECT_EQ(0u, list.GetDistance(*three, *three));

  *three += *other;  // sequences only: v a b v c a
  EXPECT_EQ(6u, three->size());
  EXPECT_EQ(C, (*three)[4]);
  EXPECT_EQ(1u, three->GetDataObjs().size());
}

TEST(OpvecListTest, SortPutsTheNearestNext) {
  Objects o;
  OpvecList list;
  // Added out of order; sorted they are (v a a), (v b b), (v c a).
  list.AddOpvec(o.Fn(2, {C, A}));
  list.AddOpvec(o.Fn(0, {A, A}));
  list.AddOpvec(o.Fn(1, {B, B}));
  list.AddOpvec(o.Fn(3, {A, A, A}));
  list.SortOpvecs();
  std::string ids;
  for (Opvec* opvec : list) ids += std::to_string(opvec->GetDataObjs()[0]->gid().gid()) + " ";
  EXPECT_EQ("3 0 2 1 ", ids);

  OpvecComparator longer_first;
  EXPECT_TRUE(longer_first(list[0], list[1]));
  EXPECT_FALSE(longer_first(list[1], list[0]));
  EXPECT_TRUE(*list[1] < *list[3]);
}

TEST(PhaseTest, IteratorsTasksAndCommunicationPhasesAtTheirEdges) {
  // An object iterator without an order is the empty iterator.
  EXPECT_TRUE(Phase::obj_iterator(nullptr, 3, 7) == Phase::obj_iterator());
  Objects o;
  std::vector<DataObj*> order = {o.Fn(4, {}), o.Fn(7, {})};
  Phase::obj_iterator it(&order, 1, 2);
  EXPECT_EQ(order[1], *it);
  EXPECT_TRUE(++it == Phase::obj_iterator(&order, 2, 2));
  EXPECT_TRUE(++it == Phase::obj_iterator(&order, 2, 2));  // stays at the end
  EXPECT_TRUE(Phase::obj_iterator(&order, 5, 1) == Phase::obj_iterator(&order, 1, 1));
  EXPECT_TRUE(Phase::obj_iterator(&order, 0, 9) == Phase::obj_iterator(&order, 0, 2));

  std::ostringstream printed;
  Task(order).Print(printed);
  Task(nullptr).Print(printed);
  EXPECT_EQ("C(4,7) ", printed.str());
  Task copy = Task(order);
  EXPECT_EQ(order[1], copy[1]);

  // A phase without a plan covers no range; a range is never inverted.
  CalcPhase orphan(nullptr, order, 0, 2);
  EXPECT_EQ(2u, orphan.size());
  EXPECT_EQ(0u, orphan.GetNumObjs());
  EXPECT_EQ(nullptr, orphan.GetObj(0));
  EXPECT_TRUE(orphan.beginObj() == orphan.endObj());
  EvalPlan plan;
  CalcPhase inverted(&plan, order, 5, 2);
  EXPECT_EQ(0u, inverted.GetNumObjs());

  CommPhase comm;
  CommPhase other_comm(nullptr, 3);
  EXPECT_EQ(Phase::PHASE_COMM, comm.type());
  EXPECT_EQ(0u, comm[0].size());
  EXPECT_EQ(&comm[0], &other_comm[41]);
  EXPECT_EQ(0u, comm.size());
  EXPECT_EQ(0u, comm.GetNumObjs());
  EXPECT_EQ(nullptr, comm.GetObj(0));
  EXPECT_TRUE(comm.begin() == comm.end());
  EXPECT_TRUE(comm.beginObj() == Phase::obj_iterator());
  std::ostringstream nothing;
  nothing << comm;
  EXPECT_EQ("", nothing.str());
}

TEST(EvalPlanDeathTest, BrokenInvariantsAbort) {
  Objects o;
  std::vector<DataObj*> order = {o.Fn(0, {})};
  Phase::obj_iterator at_end(&order, 1, 1);
  EXPECT_DEATH(*at_end, "index_ < end_ && order_ != NULL");
  EXPECT_DEATH(*Phase::obj_iterator(), "index_ < end_ && order_ != NULL");
  EvalPlan plan;
  std::vector<ScheduleElement*> empty;
  EXPECT_DEATH(plan.AddCalcPhase(empty, false), "phase.size\\(\\) > 0");
}

}  // namespace
}  // namespace tvsim
