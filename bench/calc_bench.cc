// Byte code against hand-written C++ of the same math, in one binary:
//   Chain:  1000 states, dy_i/dt = k (y_{i-1} - y_i) (chain_math.h);
//   Random: 1000 seeded random expressions (random_trees.h), whose C++ form
//           calc_bench_gen writes at build time.
// Reports nanoseconds per object evaluation for both and, at the end, their
// ratio. The byte code runs code by code (*_ByteCode) and as one program over
// all the codes (*_Program), as the evaluation of a plan runs it. The sides
// are checked to give the same bits before timing.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/message.h"
#include "calc_objs/calc_obj.h"
#include "calc_objs/calc_obj_evaluator.h"
#include "calc_objs/calc_obj_factory.h"
#include "calc_objs/code_program.h"
#include "chain_math.h"
#include "data_vals/data_val_manager.h"
#include "data_vals/data_val_set.h"
#include "random_trees.h"

namespace tvsim {
namespace bench {

// Helpers of the generated code: the byte code's rules for max, min, "<"
// and a two-piece piecewise (a not-a-number value hands on to the next piece).
inline double Max2(double a, double b) { return b > a ? b : a; }
inline double Min2(double a, double b) { return b < a ? b : a; }
inline double Less(double a, double b) { return a < b ? 1.0 : 0.0; }
template <typename Value, typename Otherwise>
inline double Piece(double condition, Value value, Otherwise otherwise) {
  if (condition != 0) {
    const double v = value();
    if (!std::isnan(v)) return v;
  }
  return otherwise();
}

#include "calc_random_trees.inc"

namespace {

constexpr int kStates = 1000;

// A value store with the time in slot 0 and the states in slots 1..n, and
// the compiled right-hand side of each state.
class Model {
 public:
  Model() : values_(manager_.GetDefaultSet()), evaluator_(1) {
    values_.CreateDataValDouble(TIME_VAR_ID, 0.0);
    for (int i = 0; i < kStates; ++i) {
      values_.CreateDataValDouble(GSimID(i), 0.5 + 0.5 * std::sin(0.1 * i));
    }
    out_ = values_.local();
  }

  // Takes the expression of state i (a derivative) and compiles it.
  void Add(int i, CalcObj* expression) {
    std::unique_ptr<CalcObj> tree(CalcOperObj::Create2(
        ASSIGN_BINARY, CalcOperObj::Create2(DIFF_NARY, new CalcVarObj(TIME_VAR_ID, "t"), Var(i)),
        expression));
    size_t depth = 0;
    codes_.emplace_back(CalcObjFactory::Compile(tree.get(), values_, depth, &message_));
    if (!codes_.back()) {
      std::cerr << "compile failed: " << message_.GetError() << std::endl;
      std::abort();
    }
    if (depth > stack_.size()) stack_.resize(depth);
  }

  static CalcVarObj* Var(int i) { return new CalcVarObj(GSimID(i), "y" + std::to_string(i)); }
  CalcConstObj* Const(double x) { return new CalcConstObj(values_.CreateDataValDouble(x)); }

  // One evaluation of every object through the byte code.
  bool EvaluateByteCode() {
    LocalDataVal& in = values_.local();
    for (const auto& code : codes_) {
      size_t pos = 0;
      if (!evaluator_.Calculate(code.get(), pos, stack_.data(), values_, in, out_, &message_)) {
        return false;
      }
    }
    return true;
  }

  // The same codes as one program: one loop over the chain's runs.
  bool EvaluateProgram() {
    if (program_.size() != codes_.size()) {
      program_ = CodeProgram();
      for (const auto& code : codes_) program_.Add(code.get());
    }
    return program_.Run(&evaluator_, stack_.data(), values_, values_.local(), out_, &message_);
  }

  const double* in() { return &values_.local()[0]; }
  double* out() { return &out_[0]; }
  LocalDataVal& out_buffer() { return out_; }

 private:
  DataValManager manager_;
  DataValSet& values_;
  CalcObjEvaluator evaluator_;
  base::Message message_;
  std::vector<std::unique_ptr<CompiledCalcObj>> codes_;
  std::vector<double> stack_;
  LocalDataVal out_;
  CodeProgram program_;
};

CalcObj* ToTree(const RandomNode& node, Model& model) {
  switch (node.op) {
    case CONSTANT:
      return model.Const(node.value);
    case VARIABLE:
      return Model::Var(node.var);
    default: {
      CalcOperObj* op = new CalcOperObj(node.op);
      for (const RandomNode& kid : node.kids) op->AddOperand(ToTree(kid, model));
      return op;
    }
  }
}

Model& ChainModel() {
  static Model* model = [] {
    Model* m = new Model;
    for (int i = 0; i < kStates; ++i) {
      CalcObj* previous =
          i == 0 ? static_cast<CalcObj*>(m->Const(kChainSource)) : Model::Var(i - 1);
      m->Add(i, CalcOperObj::Create2(TIMES_NARY, m->Const(kChainRate),
                                     CalcOperObj::Create2(MINUS_BINARY, previous, Model::Var(i))));
    }
    return m;
  }();
  return *model;
}

Model& RandomModel() {
  static Model* model = [] {
    Model* m = new Model;
    const std::vector<RandomNode> trees = MakeRandomTrees(kStates);
    for (int i = 0; i < kStates; ++i) m->Add(i, ToTree(trees[i], *m));
    return m;
  }();
  return *model;
}

void SetCounters(benchmark::State& state) {
  state.counters["per_object"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kStates,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Chain_ByteCode(benchmark::State& state) {
  Model& model = ChainModel();
  for (auto _ : state) {
    if (!model.EvaluateByteCode()) state.SkipWithError("evaluation failed");
    benchmark::ClobberMemory();
  }
  SetCounters(state);
}

void BM_Chain_Program(benchmark::State& state) {
  Model& model = ChainModel();
  for (auto _ : state) {
    if (!model.EvaluateProgram()) state.SkipWithError("evaluation failed");
    benchmark::ClobberMemory();
  }
  SetCounters(state);
}

void BM_Random_Program(benchmark::State& state) {
  Model& model = RandomModel();
  for (auto _ : state) {
    if (!model.EvaluateProgram()) state.SkipWithError("evaluation failed");
    benchmark::ClobberMemory();
  }
  SetCounters(state);
}

void BM_Chain_Native(benchmark::State& state) {
  Model& model = ChainModel();
  for (auto _ : state) {
    ChainRhs(model.in() + 1, model.out() + 1, kStates);
    benchmark::ClobberMemory();
  }
  SetCounters(state);
}

// The same loop kept scalar: separates what vectorising the native loop
// gains from what interpreting costs.
__attribute__((noinline, optimize("no-tree-vectorize"))) void ChainRhsScalar(const double* y,
                                                                             double* dydt) {
  ChainRhs(y, dydt, kStates);
}

void BM_Chain_NativeScalar(benchmark::State& state) {
  Model& model = ChainModel();
  for (auto _ : state) {
    ChainRhsScalar(model.in() + 1, model.out() + 1);
    benchmark::ClobberMemory();
  }
  SetCounters(state);
}

void BM_Random_ByteCode(benchmark::State& state) {
  Model& model = RandomModel();
  for (auto _ : state) {
    if (!model.EvaluateByteCode()) state.SkipWithError("evaluation failed");
    benchmark::ClobberMemory();
  }
  SetCounters(state);
}

void BM_Random_Native(benchmark::State& state) {
  Model& model = RandomModel();
  for (auto _ : state) {
    RandomTreesRhs(model.in(), model.out());
    benchmark::ClobberMemory();
  }
  SetCounters(state);
}

BENCHMARK(BM_Chain_ByteCode);
BENCHMARK(BM_Chain_Program);
BENCHMARK(BM_Chain_Native);
BENCHMARK(BM_Chain_NativeScalar);
BENCHMARK(BM_Random_ByteCode);
BENCHMARK(BM_Random_Program);
BENCHMARK(BM_Random_Native);

// Both sides must write the same bits before their speed means anything.
bool SameResults(Model& model, void (*native)(Model&), const char* name) {
  if (!model.EvaluateByteCode()) {
    std::cerr << name << ": byte code failed" << std::endl;
    return false;
  }
  const std::vector<double> byte_code(model.out() + 1, model.out() + 1 + kStates);
  if (!model.EvaluateProgram() ||
      std::memcmp(byte_code.data(), model.out() + 1, kStates * sizeof(double)) != 0) {
    std::cerr << name << ": the program and the codes one by one differ" << std::endl;
    return false;
  }
  native(model);
  if (std::memcmp(byte_code.data(), model.out() + 1, kStates * sizeof(double)) != 0) {
    std::cerr << name << ": byte code and native code differ" << std::endl;
    return false;
  }
  return true;
}

// Console output plus the byte-code/native ratio of each pair at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }

  void PrintRatios() const {
    const char* const pairs[][2] = {{"BM_Chain_ByteCode", "BM_Chain_Native"},
                                    {"BM_Chain_Program", "BM_Chain_Native"},
                                    {"BM_Chain_ByteCode", "BM_Chain_NativeScalar"},
                                    {"BM_Random_ByteCode", "BM_Random_Native"},
                                    {"BM_Random_Program", "BM_Random_Native"}};
    for (const auto& pair : pairs) {
      auto byte_code = times_.find(pair[0]);
      auto native = times_.find(pair[1]);
      if (byte_code == times_.end() || native == times_.end()) continue;
      std::cout << pair[0] + 3 << " / " << pair[1] + 3 << " = "
                << byte_code->second / native->second << "x" << std::endl;
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace
}  // namespace bench
}  // namespace tvsim

int main(int argc, char** argv) {
  using namespace tvsim::bench;
  if (!SameResults(
          ChainModel(), [](Model& m) { ChainRhs(m.in() + 1, m.out() + 1, kStates); }, "chain") ||
      !SameResults(
          RandomModel(), [](Model& m) { RandomTreesRhs(m.in(), m.out()); }, "random")) {
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
