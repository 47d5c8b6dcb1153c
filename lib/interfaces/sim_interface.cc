/*
 * Supplies the default behaviour of the plug-in contracts. The option record copies the debug
 * level and thread count from the run options and starts with no object weights. The base stepping
 * operations succeed without acting, and the four-argument Initialize forwards to the
 * three-argument form, so a plug-in that overrides only that form still gets its requests in. The
 * integrator's overlapped stepping is built from single AdvanceStep calls, one value buffer per
 * step.
 */
#include "interfaces/sim_interface.h"

#include "base/assert.h"
#include "core/sim_cur_state.h"
#include "data_objs/data_obj.h"
#include "data_objs/data_obj_set.h"
#include "data_vals/data_val_set.h"

namespace tvsim {

InterfaceInitOptions::InterfaceInitOptions(const SimInitOptions& options, int world_size,
                                           int root_rank, int rank)
    : debug_level_(options.debug_level()),
      num_obj_weights_(0),
      num_threads_(options.num_threads()),
      world_size_(world_size),
      root_rank_(root_rank),
      rank_(rank) {}

bool SimInterface::Initialize(InterfaceInitOptions& /*options*/,
                              std::set<ObjSetRequest>& /*requests*/, base::Message* /*message*/) {
  return true;
}

bool SimInterface::Initialize(InterfaceInitOptions& options, std::set<ObjSetRequest>& requests,
                              std::vector<ObjSetRequest>& /*remap_order*/, base::Message* message) {
  return Initialize(options, requests, message);
}

double SimInterface::GetObjectWeight(DataObj* /*object*/) { return 0.0; }

bool SimInterface::ObjectsRebalanced(DataObjSet& /*objects*/, DataValSet& /*values*/,
                                     const SimCurState& /*state*/, base::Message* /*message*/) {
  return true;
}

void SimInterface::Finalize() {}

bool SimCalcInterface::IsOverlapCapable() { return true; }

bool SimCalcInterface::AdvanceOverlappedSteps(size_t n, DataObjSet& objects, DataValSet& values,
                                              SimCurState& state, CalcObjEvaluator* evaluator,
                                              base::Message* message) {
  // The clock's done check runs before each step. With n = 3 and a clock that is done after one
  // step, only buffer 0 is filled and the result is true.
  for (size_t i = 0; i < n && !state.IsDone(); ++i) {
    // Each step of the batch starts from the state the previous one left.
    if (i > 0) values.CopyLocalVals(values, i - 1, i);
    // Selecting buffer i first makes the time write below and AdvanceStep both act on that buffer.
    values.SetCurrentBuffer(static_cast<int>(i));
    const DataObj* time_obj = objects.c_ptr(TIME_VAR_ID);
    TVSIM_ASSERT(time_obj != nullptr);
    values[time_obj->lid()] = state.current_time();
    if (!AdvanceStep(objects, values, state, evaluator, message)) return false;
    // The clock advances only after a successful step, so a failing step leaves it at that step's
    // time.
    ++state;
  }
  return true;
}

}  // namespace tvsim
