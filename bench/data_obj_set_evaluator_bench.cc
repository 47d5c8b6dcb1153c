// Cost per object of one evaluation through DataObjSetEvaluator::Evaluate,
// against a hand-written loop doing the same math on the same buffer.
//
// Model: n functions f_i := 2 x + c_i with step 1/10, all in one calculation
// phase. The flat walk (no communication), the phase walk (communication
// request 2) and a time at which no object is due (only the due test runs)
// are measured; items processed are objects.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "base/message.h"
#include "calc_objs/calc_obj.h"
#include "calc_objs/calc_obj_evaluator.h"
#include "core/level_scheduler.h"
#include "data_objs/data_obj.h"
#include "data_objs/data_obj_set.h"
#include "data_objs/data_obj_set_evaluator.h"
#include "data_objs/eval_plan.h"
#include "data_vals/data_val_manager.h"
#include "data_vals/data_val_set.h"

namespace {

using namespace tvsim;

const ObjSetRequest kNoComm(FUNC_OBJ, NO_COMM);
const ObjSetRequest kComm2(FUNC_OBJ, static_cast<CommRequest>(2));
const GSimID kX(1000000);

class Model {
 public:
  explicit Model(int n) {
    DataValSet& values = manager_.GetDefaultSet();
    values.CreateDataValDouble(TIME_VAR_ID, 0.0);
    values.CreateDataValDouble(kX, 1.5);
    std::vector<ScheduleElement*> level;
    for (int i = 0; i < n; ++i) {
      values.CreateDataValDouble(GSimID(i), 0.0);
      CalcObj* value = CalcOperObj::Create2(
          PLUS_NARY,
          CalcOperObj::Create2(TIMES_NARY, new CalcVarObj(kX, "x"),
                               new CalcConstObj(values.CreateDataValDouble(2.0))),
          new CalcConstObj(values.CreateDataValDouble(i)));
      CalcObj* tree = CalcOperObj::Create2(ASSIGN_BINARY, new CalcVarObj(GSimID(i), "f"), value);
      DataObj* obj = new FunctionObj(GSimID(i), tree, base::TimeStep(1, 10));
      set_[obj->gid()] = obj;
      level.push_back(new ScheduleElement(obj));
    }
    for (const ObjSetRequest& request : {kNoComm, kComm2}) {
      EvalPlan* plan = new EvalPlan();
      plan->AddCalcPhase(level, false);
      set_.SetEvalPlan(request, plan);
    }
    for (ScheduleElement* element : level) delete element;
    size_t count = 0;
    set_.CompileObjects(values, &count, &message_);
    evaluator_.Init(set_.GetMaxStackSize(), &message_);
  }

  bool Evaluate(const ObjSetRequest& request, const base::TimeDuration& t) {
    DataValSet& values = manager_.GetDefaultSet();
    return evaluator_.Evaluate(set_, request, t, values, values.local(), values.local(), &calc_,
                               &message_);
  }

  LocalDataVal& buffer() { return manager_.GetDefaultSet().local(); }

 private:
  DataValManager manager_;
  DataObjSet set_;
  CalcObjEvaluator calc_{1};
  DataObjSetEvaluator evaluator_;
  base::Message message_;
};

void RunEvaluate(benchmark::State& state, const ObjSetRequest& request,
                 const base::TimeDuration& t) {
  const int n = static_cast<int>(state.range(0));
  Model model(n);
  for (auto _ : state) {
    bool ok = model.Evaluate(request, t);
    benchmark::DoNotOptimize(ok);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_EvaluateNoComm(benchmark::State& state) {
  RunEvaluate(state, kNoComm, base::TimeDuration(7, 10));
}
void BM_EvaluatePhases(benchmark::State& state) {
  RunEvaluate(state, kComm2, base::TimeDuration(7, 10));
}
void BM_EvaluateNotDue(benchmark::State& state) {
  RunEvaluate(state, kNoComm, base::TimeDuration(7, 20));
}

// The same math written out: slots 2.. hold f_i, slot 1 holds x.
void BM_HandWritten(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<double> buffer(n + 2, 0.0);
  std::vector<double> constants(n);
  for (int i = 0; i < n; ++i) constants[i] = i;
  buffer[1] = 1.5;
  for (auto _ : state) {
    const double x = buffer[1];
    for (int i = 0; i < n; ++i) buffer[i + 2] = x * 2.0 + constants[i];
    benchmark::DoNotOptimize(buffer.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * n);
}

BENCHMARK(BM_EvaluateNoComm)->Arg(1000);
BENCHMARK(BM_EvaluatePhases)->Arg(1000);
BENCHMARK(BM_EvaluateNotDue)->Arg(1000);
BENCHMARK(BM_HandWritten)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
