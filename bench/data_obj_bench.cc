// Per-object cost of the per-step path: the due test and the run of an
// object's compiled code, through the data object alone and through the
// object-set evaluator, each beside a hand-written baseline of the same math
// (y_i := x + 2) in this binary.

#include <benchmark/benchmark.h>

#include <boost/rational.hpp>
#include <limits>
#include <memory>
#include <vector>

#include "base/message.h"
#include "base/time_span.h"
#include "calc_objs/calc_obj.h"
#include "calc_objs/calc_obj_evaluator.h"
#include "calc_objs/calc_obj_factory.h"
#include "core/gsim_id.h"
#include "core/level_scheduler.h"
#include "data_objs/data_obj.h"
#include "data_objs/data_obj_set.h"
#include "data_objs/data_obj_set_evaluator.h"
#include "data_objs/eval_plan.h"
#include "data_vals/data_val_manager.h"

namespace tvsim {
namespace {

constexpr int kObjects = 1000;

// kObjects functions y_i := x + 2, each with its own value slot, compiled and
// planned as run initialisation leaves them. x is object 0.
class Model {
 public:
  explicit Model(const base::TimeStep& step) : values_(manager_.GetDefaultSet()), evaluator_(1) {
    values_.CreateDataValDouble(TIME_VAR_ID, 0.0);
    values_.CreateDataValDouble(GSimID(0), 3.0);
    std::vector<DataObj*> level;
    for (int i = 1; i <= kObjects; ++i) {
      values_.CreateDataValDouble(GSimID(i), 0.0);
      CalcObj* sum = CalcOperObj::Create2(PLUS_NARY, new CalcVarObj(GSimID(0), "x"),
                                          new CalcConstObj(values_.CreateDataValDouble(2.0)));
      DataObj* obj = new FunctionObj(
          GSimID(i), CalcOperObj::Create2(ASSIGN_BINARY, new CalcVarObj(GSimID(i), "y"), sum),
          step);
      set_[GSimID(i)] = obj;
      objects_.push_back(obj);
    }
    size_t count = 0;
    set_.CompileObjects(values_, &count, &message_);
    std::vector<std::unique_ptr<ScheduleElement>> elements;
    std::vector<ScheduleElement*> phase;
    for (DataObj* obj : objects_) {
      elements.emplace_back(new ScheduleElement(obj));
      phase.push_back(elements.back().get());
    }
    EvalPlan* plan = new EvalPlan;
    plan->AddCalcPhase(phase, false);
    set_.SetEvalPlan(ALL_OBJ_NO_COMM, plan);
    set_evaluator_.Init(set_.GetMaxStackSize(), &message_);
    stack_.assign(set_.GetMaxStackSize(), 0.0);
  }

  DataValSet& values() { return values_; }
  DataObjSet& set() { return set_; }
  const std::vector<DataObj*>& objects() const { return objects_; }
  CalcObjEvaluator* evaluator() { return &evaluator_; }
  DataObjSetEvaluator& set_evaluator() { return set_evaluator_; }
  base::Message* message() { return &message_; }
  double* stack() { return stack_.data(); }

 private:
  DataValManager manager_;
  DataValSet& values_;
  DataObjSet set_;
  std::vector<DataObj*> objects_;
  CalcObjEvaluator evaluator_;
  DataObjSetEvaluator set_evaluator_;
  base::Message message_;
  std::vector<double> stack_;
};

// The same math written by hand over the same buffer.
void BM_HandWrittenBaseline(benchmark::State& state) {
  Model model(base::TimeStep(1, 100));
  LocalDataVal& buffer = model.values().local();
  for (auto _ : state) {
    const double x = buffer[1];
    for (int i = 1; i <= kObjects; ++i) buffer[i + 1] = x + 2.0;
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kObjects);
}
BENCHMARK(BM_HandWrittenBaseline);

// The stack machine on each object's code, without the data object around it.
void BM_EvaluatorOnly(benchmark::State& state) {
  Model model(base::TimeStep(1, 100));
  LocalDataVal& buffer = model.values().local();
  std::vector<const CompiledCalcObj*> codes;
  for (DataObj* obj : model.objects()) codes.push_back(static_cast<EquationObj*>(obj)->comp_obj());
  for (auto _ : state) {
    for (const CompiledCalcObj* code : codes) {
      size_t pos = 0;
      model.evaluator()->Calculate(code, pos, model.stack(), model.values(), buffer, buffer,
                                   model.message());
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kObjects);
}
BENCHMARK(BM_EvaluatorOnly);

// CalculateCompiledValue: virtual call, due test, code run. Arg 0: step 1/100
// at 37/100 (due); 1: step 0 (due, no arithmetic); 2: step 1/10 at 37/100
// (not due: only the test runs).
void BM_CalculateCompiledValue(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0));
  Model model(mode == 0   ? base::TimeStep(1, 100)
              : mode == 1 ? base::TimeStep(0)
                          : base::TimeStep(1, 10));
  const base::TimeDuration t(37, 100);
  LocalDataVal& buffer = model.values().local();
  for (auto _ : state) {
    for (DataObj* obj : model.objects()) {
      obj->CalculateCompiledValue(t, model.stack(), model.values(), buffer, buffer,
                                  model.evaluator(), model.message());
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kObjects);
}
BENCHMARK(BM_CalculateCompiledValue)->Arg(0)->Arg(1)->Arg(2);

// The whole per-step walk: DataObjSetEvaluator::Evaluate over the plan.
void BM_EvaluateThroughSet(benchmark::State& state) {
  Model model(base::TimeStep(1, 100));
  const base::TimeDuration t(37, 100);
  LocalDataVal& buffer = model.values().local();
  for (auto _ : state) {
    model.set_evaluator().Evaluate(model.set(), ALL_OBJ_NO_COMM, t, model.values(), buffer, buffer,
                                   model.evaluator(), model.message());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kObjects);
}
BENCHMARK(BM_EvaluateThroughSet);

// The due test alone: the cross-product test against a normalising rational
// division, the obvious exact alternative.
void BM_DueTest(benchmark::State& state) {
  const base::TimeStep step(1, 100);
  std::vector<base::TimeDuration> times;
  for (long i = 0; i < kObjects; ++i) times.emplace_back(i, 100);
  for (auto _ : state) {
    int due = 0;
    for (const base::TimeDuration& t : times) due += t.IsMajorStep(step);
    benchmark::DoNotOptimize(due);
  }
  state.SetItemsProcessed(state.iterations() * kObjects);
}
BENCHMARK(BM_DueTest);

void BM_DueTestRationalDivision(benchmark::State& state) {
  const boost::rational<long> step(1, 100);
  std::vector<boost::rational<long>> times;
  for (long i = 0; i < kObjects; ++i) times.emplace_back(i, 100);
  for (auto _ : state) {
    int due = 0;
    for (const boost::rational<long>& t : times) due += (t / step).denominator() == 1;
    benchmark::DoNotOptimize(due);
  }
  state.SetItemsProcessed(state.iterations() * kObjects);
}
BENCHMARK(BM_DueTestRationalDivision);

}  // namespace
}  // namespace tvsim

BENCHMARK_MAIN();
