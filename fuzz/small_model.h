#ifndef TVSIM_FUZZ_SMALL_MODEL_H_
#define TVSIM_FUZZ_SMALL_MODEL_H_

// A model built in code for the harnesses that need a running driver:
//   k  static parameter  k := 0.5
//   p  preprocessing     p := x + 1
//   x  ODE               dx/dt = -k x, x(0) = 1
//   f  function          f := 2 x
//   q  postprocessing    q := 10 f
// Ids in that order, 0 to 4, all in one scope.

#include <memory>

#include <boost/uuid/string_generator.hpp>
#include <boost/uuid/uuid.hpp>

#include "base/message.h"
#include "calc_objs/calc_obj.h"
#include "core/gsim_id.h"
#include "core/sim_cur_state.h"
#include "core/tvide_sim.h"
#include "data_objs/data_obj.h"
#include "data_objs/data_obj_set.h"
#include "data_vals/data_val_set.h"
#include "interfaces/sim_interface.h"

namespace tvsim_fuzz {

class SmallModel : public tvsim::ModelInterface {
 public:
  bool Initialize(int, base::Message*) override { return true; }

  bool CreateInitialObjects(tvsim::DataObjSet& objects, tvsim::DataValSet& values,
                            tvsim::SimCurState& state, base::Message*) override {
    using namespace tvsim;  // NOLINT: the tree kinds read better unqualified
    const boost::uuids::uuid scope =
        boost::uuids::string_generator()("6a1f0c3e-2d4b-4c8e-9f7a-1b2c3d4e5f60");
    auto id = [&](const char* name) { return objects.GetNewID(name, scope, scope, "small", ""); };
    auto var = [](const GSimID& gid, const char* name) { return new CalcVarObj(gid, name); };
    auto num = [&values](double x) { return new CalcConstObj(values.CreateDataValDouble(x)); };
    auto assign = [&](const GSimID& gid, const char* name, CalcObj* value) {
      return CalcOperObj::Create2(ASSIGN_BINARY, var(gid, name), value);
    };
    const base::TimeStep& step = state.time_step();
    const GSimID k = id("k");
    const GSimID p = id("p");
    const GSimID x = id("x");
    const GSimID f = id("f");
    const GSimID q = id("q");
    objects[k] = new StaticParamObj(k, assign(k, "k", num(0.5)));
    objects[p] = new PreprocessObj(
        p, assign(p, "p", CalcOperObj::Create2(PLUS_NARY, var(x, "x"), num(1))), step);
    CalcObj* rate = CalcOperObj::Create2(TIMES_NARY, CalcOperObj::Create1(MINUS_UNARY, var(k, "k")),
                                         var(x, "x"));
    objects[x] = new OrdinaryDiffEqObj(
        x,
        CalcOperObj::Create2(
            ASSIGN_BINARY,
            CalcOperObj::Create2(DIFF_NARY, new CalcVarObj(TIME_VAR_ID, "t"), var(x, "x")), rate),
        step, assign(x, "x", num(1)));
    objects[f] = new FunctionObj(
        f, assign(f, "f", CalcOperObj::Create2(TIMES_NARY, num(2), var(x, "x"))), step);
    objects[q] = new PostprocessObj(
        q, assign(q, "q", CalcOperObj::Create2(TIMES_NARY, num(10), var(f, "f"))), step);
    return true;
  }
};

// A driver over 1 in steps of 1/10 with `model` and `integrator` (neither
// owned), initialised; null when Initialize fails.
inline std::unique_ptr<tvsim::TVIDE_Sim> StartRun(tvsim::ModelInterface* model,
                                                  tvsim::SimCalcInterface* integrator,
                                                  base::Message* message) {
  tvsim::SimInitOptions options;
  options.set_sim_length(base::TimeDuration(1));
  options.set_sim_step(base::TimeStep(1, 10));
  auto sim = std::make_unique<tvsim::TVIDE_Sim>(options);
  sim->set_model_interface(model);
  sim->RegisterCalcInterface(integrator);
  if (!sim->Initialize(message)) return nullptr;
  return sim;
}

}  // namespace tvsim_fuzz

#endif  // TVSIM_FUZZ_SMALL_MODEL_H_
