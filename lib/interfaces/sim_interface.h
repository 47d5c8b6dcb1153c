#ifndef TVSIM_INTERFACES_SIM_INTERFACE_H_
#define TVSIM_INTERFACES_SIM_INTERFACE_H_

// The plug-in contract of the simulation driver (tvsim::TVIDE_Sim) and the two
// option records that travel between the driving program, the driver and the
// plug-ins.
//
// Ownership: the driving program owns every plug-in. The driver keeps plain
// pointers and never deletes one; a plug-in must outlive the driver's
// Finalize.

#include <cstddef>
#include <cstdint>
#include <set>
#include <streambuf>
#include <string>
#include <vector>

#include "base/time_span.h"
#include "core/gsim_id.h"

namespace base {
class Message;
}  // namespace base

namespace tvsim {

class CalcObjEvaluator;
class DataObj;
class DataObjSet;
class DataValSet;
class SimCurState;

// The run options from which the driver is built. A plain value record: the
// driving program fills it through the setters, the library reads it through
// the const accessors, and the driver keeps a copy.
//
// Defaults: debug levels 0, length 100, step 1/100, no log buffer, object
// weights and redundant functions off, one thread, seed 0.
class SimInitOptions {
 public:
  SimInitOptions() {}

  // Verbosity of the driver's diagnostics; also handed to the model plug-in
  // and to every plug-in.
  int32_t debug_level() const { return debug_level_; }
  void set_debug_level(int32_t level) { debug_level_ = level; }
  // Verbosity meant for an outside load-balancing partitioner; kept, not read.
  int32_t zoltan_debug_level() const { return zoltan_debug_level_; }
  void set_zoltan_debug_level(int32_t level) { zoltan_debug_level_ = level; }
  // Simulated length of the run.
  const base::TimeDuration& sim_length() const { return sim_length_; }
  void set_sim_length(const base::TimeDuration& length) { sim_length_ = length; }
  // Simulation step; must be positive.
  const base::TimeStep& sim_step() const { return sim_step_; }
  void set_sim_step(const base::TimeStep& step) { sim_step_ = step; }
  // When not null, the driver sends standard output and standard error into
  // this buffer for its lifetime. Not owned; must outlive the driver.
  std::streambuf* log_buf() const { return log_buf_; }
  void set_log_buf(std::streambuf* buf) { log_buf_ = buf; }
  // The partitioner callbacks hand out object weights.
  bool use_obj_weights() const { return use_obj_weights_; }
  void set_use_obj_weights(bool on) { use_obj_weights_ = on; }
  // Functions may be computed redundantly on every process that needs them.
  bool use_redundant_funcs() const { return use_redundant_funcs_; }
  void set_use_redundant_funcs(bool on) { use_redundant_funcs_ = on; }
  // Thread count handed to every plug-in.
  int32_t num_threads() const { return num_threads_; }
  void set_num_threads(int32_t n) { num_threads_ = n; }
  // Seed of the driver's expression evaluator (random variates).
  int32_t seed() const { return seed_; }
  void set_seed(int32_t seed) { seed_ = seed; }

 private:
  int32_t debug_level_ = 0;
  int32_t zoltan_debug_level_ = 0;
  base::TimeDuration sim_length_{100};
  base::TimeStep sim_step_{1, 100};
  std::streambuf* log_buf_ = nullptr;
  bool use_obj_weights_ = false;
  bool use_redundant_funcs_ = false;
  int32_t num_threads_ = 1;
  int32_t seed_ = 0;
};

// What every stepping plug-in receives in Initialize, and in which it answers
// the driver: the number of object weights it sets and the name of the timer
// it wants. Built by the driver right before the plug-in's Initialize and
// dropped right after it.
class InterfaceInitOptions {
 public:
  InterfaceInitOptions(const SimInitOptions& options, int world_size, int root_rank, int rank);

  // Makes the plug-in a weight plug-in with n weights per object (0: none).
  void RequestSetObjWeights(const int& n) { num_obj_weights_ = n; }
  // Asks for a timer of this name around each of the plug-in's steps (empty:
  // none).
  void RequestTimer(const std::string& name) { timer_name_ = name; }

  int32_t debug_level() const { return debug_level_; }
  int32_t num_obj_weights() const { return num_obj_weights_; }
  int32_t num_threads() const { return num_threads_; }
  int32_t world_size() const { return world_size_; }
  int32_t root_rank() const { return root_rank_; }
  int32_t rank() const { return rank_; }
  const std::string& timer_name() const { return timer_name_; }

 private:
  int32_t debug_level_;
  int32_t num_obj_weights_;
  int32_t num_threads_;
  int32_t world_size_;
  int32_t root_rank_;
  int32_t rank_;
  std::string timer_name_;
};

// A plug-in that takes part in stepping: integrators, result writers,
// progress reporters, exporters. Only AdvanceStep must be written; the other
// operations default to doing nothing and succeeding.
//
// Calling order (by the driver): Initialize (the four-argument form, once),
// ObjectsRebalanced (once, after the objects are final, renumbered and
// compiled), AdvanceStep (once per step), Finalize (once, registration order).
// Every bool operation reports a failure by recording an error in the message
// and returning false; the driver stops at the first false.
//
// A class that overrides one Initialize form hides the other: write
// `using SimInterface::Initialize;` in it.
class SimInterface {
 public:
  SimInterface() {}
  virtual ~SimInterface() {}

  // Adds to `requests` every object-set request the plug-in will iterate (the
  // driver builds one evaluation plan per request), and may call
  // RequestSetObjWeights and RequestTimer. Default: true.
  virtual bool Initialize(InterfaceInitOptions& options, std::set<ObjSetRequest>& requests,
                          base::Message* message);
  // The form the driver calls. A plug-in may also append requests to
  // `remap_order`: the driver then numbers local ids so that, after time, the
  // ids read by those plans come first. Every request appended there must
  // also be in `requests`. Default: calls the three-argument form (virtually)
  // and leaves `remap_order` untouched.
  virtual bool Initialize(InterfaceInitOptions& options, std::set<ObjSetRequest>& requests,
                          std::vector<ObjSetRequest>& remap_order, base::Message* message);
  // The plug-in's weight of an object for a partitioner. Default: 0.0.
  virtual double GetObjectWeight(DataObj* object);
  // Called once with the final objects. Do not keep buffer addresses from
  // here: the driver may still resize the value buffers afterwards. Default:
  // true.
  virtual bool ObjectsRebalanced(DataObjSet& objects, DataValSet& values, const SimCurState& state,
                                 base::Message* message);
  // One simulation step: `values`' current buffer holds the state at the
  // clock's current time. False ends the step; the clock does not advance.
  virtual bool AdvanceStep(DataObjSet& objects, DataValSet& values, const SimCurState& state,
                           CalcObjEvaluator* evaluator, base::Message* message) = 0;
  // The end of the run. Default: nothing.
  virtual void Finalize();
};

// The contract of an integrator ("calc" plug-in): adds overlapped stepping,
// in which the integrator computes a batch of steps into the buffers of a
// value set while the output side writes the previous batch.
class SimCalcInterface : public SimInterface {
 public:
  SimCalcInterface() {}
  ~SimCalcInterface() override {}

  // Whether the driver may use overlapped stepping with this integrator.
  // Default: true.
  virtual bool IsOverlapCapable();
  // Fills buffers 0 .. n-1 of `values`, one step each, advancing `state` one
  // step per buffer and stopping early once `state` is done: buffer i starts
  // as a copy of buffer i-1, gets the clock's time in the time slot, and is
  // advanced by AdvanceStep (virtually). False at the first failing step,
  // with the buffers before it complete. True also when nothing was to do
  // (n = 0, or the clock already done).
  virtual bool AdvanceOverlappedSteps(size_t n, DataObjSet& objects, DataValSet& values,
                                      SimCurState& state, CalcObjEvaluator* evaluator,
                                      base::Message* message);
};

// The contract of the one plug-in that creates the model's data objects. The
// driver calls it on the root process only: Initialize first, then
// CreateInitialObjects. A false result from either ends the driver's
// Initialize with false.
class ModelInterface {
 public:
  ModelInterface() {}
  virtual ~ModelInterface() {}

  virtual bool Initialize(int debug_level, base::Message* message) = 0;
  // Creates the data objects under fresh ids of `objects` (which then owns
  // them) and their constants in `values`. May change the clock's step
  // (SetTimeStep) and cycle ratio (set_cycle_ratio).
  virtual bool CreateInitialObjects(DataObjSet& objects, DataValSet& values, SimCurState& state,
                                    base::Message* message) = 0;
  // The file the objects were read from, for the driver to name in errors it
  // finds in the model after the load; empty when there is no file.
  virtual std::string model_file() const { return std::string(); }
  // `text` at the place in the model file of what the object `id` was made
  // from, for an error the driver finds in it after the load; by default
  // the file's name before the text.
  virtual std::string Placed(const DataObjSet& /*objects*/, const GSimID& /*id*/,
                             const std::string& text) const {
    const std::string file = model_file();
    return file.empty() ? text : file + ": " + text;
  }
};

}  // namespace tvsim

#endif  // TVSIM_INTERFACES_SIM_INTERFACE_H_
