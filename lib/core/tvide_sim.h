#ifndef TVSIM_CORE_TVIDE_SIM_H_
#define TVSIM_CORE_TVIDE_SIM_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <streambuf>
#include <type_traits>
#include <vector>

#include "calc_objs/calc_obj_evaluator.h"
#include "core/gsim_id.h"
#include "core/sim_cur_state.h"
#include "core/sim_id_map.h"
#include "data_objs/data_obj_set.h"
#include "data_vals/data_val_manager.h"
#include "interfaces/sim_interface.h"

namespace base {
class Message;
class ThreadBatch;
}  // namespace base

namespace tvsim {

class CommPhase;
class EvalPlan;
class LevelScheduler;
class SimTimer;

// The plug-in classes that RegisterInterface accepts, by role.
class AdamsMoultonInterface;
class EulerInterface;
class RungeInterface;
class BinaryOutputInterface;
class SequentialOutputInterface;
class OutputInterface;
class PrintInterface;
class MultivariateInterface;
class DotExportInterface;
class PercentageInterface;
class ProgressInterface;
class HeartbeatInterface;
class ProgressSocketInterface;
class TrackInterface;

// How RegisterInterface registers a plug-in class.
enum class InterfaceRole { kNone, kCalc, kOutput, kMisc };

template <typename T>
struct InterfaceRoleOf : std::integral_constant<InterfaceRole, InterfaceRole::kNone> {};
template <>
struct InterfaceRoleOf<AdamsMoultonInterface>
    : std::integral_constant<InterfaceRole, InterfaceRole::kCalc> {};
template <>
struct InterfaceRoleOf<EulerInterface>
    : std::integral_constant<InterfaceRole, InterfaceRole::kCalc> {};
template <>
struct InterfaceRoleOf<RungeInterface>
    : std::integral_constant<InterfaceRole, InterfaceRole::kCalc> {};
template <>
struct InterfaceRoleOf<BinaryOutputInterface>
    : std::integral_constant<InterfaceRole, InterfaceRole::kOutput> {};
template <>
struct InterfaceRoleOf<SequentialOutputInterface>
    : std::integral_constant<InterfaceRole, InterfaceRole::kOutput> {};
template <>
struct InterfaceRoleOf<OutputInterface>
    : std::integral_constant<InterfaceRole, InterfaceRole::kOutput> {};
template <>
struct InterfaceRoleOf<PrintInterface>
    : std::integral_constant<InterfaceRole, InterfaceRole::kOutput> {};
template <>
struct InterfaceRoleOf<MultivariateInterface>
    : std::integral_constant<InterfaceRole, InterfaceRole::kOutput> {};
template <>
struct InterfaceRoleOf<DotExportInterface>
    : std::integral_constant<InterfaceRole, InterfaceRole::kMisc> {};
template <>
struct InterfaceRoleOf<PercentageInterface>
    : std::integral_constant<InterfaceRole, InterfaceRole::kMisc> {};
template <>
struct InterfaceRoleOf<ProgressInterface>
    : std::integral_constant<InterfaceRole, InterfaceRole::kMisc> {};
template <>
struct InterfaceRoleOf<HeartbeatInterface>
    : std::integral_constant<InterfaceRole, InterfaceRole::kMisc> {};
template <>
struct InterfaceRoleOf<ProgressSocketInterface>
    : std::integral_constant<InterfaceRole, InterfaceRole::kMisc> {};
template <>
struct InterfaceRoleOf<TrackInterface>
    : std::integral_constant<InterfaceRole, InterfaceRole::kMisc> {};

// The simulation driver: the one object through which a driving program runs
// a simulation.
//
//   TVIDE_Sim sim(options);
//   sim.set_model_interface(&model);
//   sim.RegisterInterface(&integrator);   // at most one integrator
//   sim.RegisterInterface(&writer);       // any number of output and
//                                         // miscellaneous plug-ins
//   if (!sim.Initialize(&message)) ...    // then destroy the driver
//   while (!sim.IsSimDone())
//     if (!sim.AdvanceStep(&message)) ...
//   sim.Finalize();                       // timer report to standard error
//
// One step stores the current time in the time slot, then runs every output
// plug-in, every miscellaneous plug-in and the integrator, in that order, and
// advances the clock; the run sees total + 1 states (the initial one and one
// per step).
//
// Ownership: the driver owns the object set, the values, the evaluator, the id
// map, the timers and the thread batch. It keeps plain pointers to the
// plug-ins and never deletes them; they must outlive Finalize.
//
// Misuse by the driving program (registration after Initialize, a second
// integrator, stepping before a successful Initialize, no model plug-in on the
// root process) is an assertion. Runs on the calling thread; not thread-safe.
class TVIDE_Sim {
 public:
  explicit TVIDE_Sim(const SimInitOptions& options);
  TVIDE_Sim(const TVIDE_Sim&) = delete;
  TVIDE_Sim& operator=(const TVIDE_Sim&) = delete;
  // Gives standard output and standard error their buffers back when a log
  // buffer was given. Never touches the plug-ins.
  ~TVIDE_Sim();

  // Required before Initialize on the root process. Not owned.
  void set_model_interface(ModelInterface* plugin) { model_interface_ = plugin; }
  // Overlapped stepping with n steps per batch; 0 (the default) means
  // ordinary stepping. Initialize keeps n only for 1 <= n <= 10000 with an
  // overlap-capable integrator, and sets it to 0 otherwise.
  void set_overlap_steps(size_t n) { overlap_steps_ = n; }
  size_t overlap_steps() const { return overlap_steps_; }

  // Registers a plug-in of one of the system's plug-in classes in its role:
  // integrator, output or miscellaneous plug-in.
  template <typename T>
  void RegisterInterface(T* plugin) {
    constexpr InterfaceRole role = InterfaceRoleOf<T>::value;
    static_assert(role != InterfaceRole::kNone, "not a registrable plug-in class");
    if constexpr (role == InterfaceRole::kCalc) {
      RegisterCalcInterface(plugin);
    } else if constexpr (role == InterfaceRole::kOutput) {
      RegisterOutputInterface(plugin);
    } else {
      RegisterMiscInterface(plugin);
    }
  }
  // Registration by role. The plug-in must not be null; registering after a
  // successful Initialize, or a second integrator, is an assertion.
  void RegisterCalcInterface(SimCalcInterface* new_interface);
  void RegisterOutputInterface(SimInterface* new_interface);
  void RegisterMiscInterface(SimInterface* new_interface);

  // The start-up stages: model, plug-ins, plans, values, initial values,
  // renumbering, delay histories, byte code. message must not be null. False
  // (error in message) at the first stage that fails; nothing is undone, so
  // the driver is then to be destroyed without stepping. A stop asked for
  // (base::RequestInterrupt) ends the load and the set-up within a walk
  // over a part of the model, with base::kInterruptedText.
  bool Initialize(base::Message* message);
  // Whether Initialize has loaded the model (or, on a process that loads
  // none, has begun): what follows is the set-up of the run.
  bool model_loaded() const { return model_loaded_; }
  // True once the output-side clock is past the last step. Requires a
  // successful Initialize.
  bool IsSimDone() const;
  // One step (or, in overlapped mode, one batch). False when a plug-in
  // failed (its error is in message); the clock then stays in ordinary mode.
  // Requires a successful Initialize and no Finalize (assertions).
  bool AdvanceStep(base::Message* message);
  // Finalizes every plug-in in registration order, drops the plans and writes
  // the timer report to standard error. Also safe after a failed Initialize.
  void Finalize();

  // Writes the process's memory usage under the label when the debug level is
  // above 5.
  void DebugPrintMemoryUsage(const char* label);

  // Read access for driving programs and tests.
  bool initialized() const { return initialized_; }
  DataObjSet& obj_set() { return obj_set_; }
  const DataObjSet& obj_set() const { return obj_set_; }
  // Set 0 of the value manager.
  DataValSet& default_value_set() { return data_val_manager_.GetDefaultSet(); }
  DataValManager& data_val_manager() { return data_val_manager_; }
  const SimIDMap& id_map() const { return id_map_; }
  const SimCurState& sim_state() const { return sim_state_; }
  const SimCurState& calc_sim_state() const { return calc_sim_state_; }
  // Index of the value set holding the most recent batch (overlapped mode).
  int32_t current_buffer_set() const { return current_buffer_set_; }
  // The timers; null before Initialize.
  const SimTimer* sim_timer() const { return sim_timer_.get(); }
  CalcObjEvaluator* evaluator() { return &evaluator_; }

  // Queries and migration for an outside load-balancing partitioner; their
  // definitions belong with the partitioner callbacks.
  int32_t GetNumObjects() const;
  void GetObjectIDs(GSimID* ids) const;
  bool GetObjectWeights(const GSimID* ids, float* obj_wgts, const int& dimension);
  bool GetObjectSizes(const int& n, const GSimID* ids, int* sizes);
  void GetNumDependencies(const int& n, const GSimID* ids, int* counts);
  bool GetDependenciesList(const int& n, const GSimID* ids, int* edge_counts, GSimID* neighbours,
                           int* neighbour_procs);
  // After a successful Initialize, a migration drops the plans at once and
  // the next AdvanceStep builds plans, value slots, delay rings and byte code
  // anew and runs every plug-in's ObjectsRebalanced again; in overlapped mode
  // both refuse (false) once the run is initialised. Delay rings of objects
  // that stay keep their samples; the record of a moving object carries no
  // ring, so its ring starts again from the value it arrives with.
  bool PackObject(const GSimID& id, const int& size, char* buf);
  bool UnpackObject(const GSimID& id, const int& size, char* buf);

 private:
  // Everything one output job needs in overlapped mode.
  struct OutputRecord {
    size_t n;
    int32_t time_lid;
    bool result;
    DataObjSet* obj_set;
    DataValSet* values;
    SimCurState* state;
    base::Message* message;
    std::vector<SimInterface*>* output_interfaces;
    std::vector<SimInterface*>* misc_interfaces;
    std::map<SimInterface*, int32_t>* interface_timers;
    SimTimer* sim_timer;
    CalcObjEvaluator* evaluator;
  };

  // Start-up helpers.
  void InitTimers();
  bool SetupEvalPlans(std::set<ObjSetRequest>& requests, bool init, base::Message* message);
  bool InitializeLevelScheduler(const ObjSetRequest& request, LevelScheduler& scheduler,
                                base::Message* message);
  // False, with an error naming the variable and what it waits for, when
  // the plan of a plug-in's request leaves out an object of the request's
  // kinds in a one-process run.
  // `reads_computed` marks, by id number, the objects already found to
  // read only ids that objects compute; the plans of one set-up share it.
  bool CheckPlanComplete(const ObjSetRequest& request, const EvalPlan& plan,
                         std::vector<char>& reads_computed, base::Message* message);
  // False when a stop is asked for (base::kInterruptedText in message).
  bool CreateRemapOrder(std::vector<ObjSetRequest>& requests, std::vector<GSimID>& order,
                        base::Message* message);
  bool PartitionAndMigrate(base::Message* message);
  // Whether a migration may change the objects now.
  bool CanMigrate() const;
  // Called when a migration changed the objects after Initialize.
  void ObjectsMigrated();
  // Brings plans, values, ids and code in line with the migrated objects and
  // tells every plug-in.
  bool RebuildAfterMigration(base::Message* message);
  // Plans hold calculation phases only: always null.
  CommPhase* GenCommPhase(LevelScheduler& scheduler, GSimIDSet& ids, base::Message* message);

  // Stepping helpers.
  bool AdvanceOverlappedSteps(base::Message* message);
  // The output job of one overlapped batch; record is an OutputRecord.
  static void OutputThread(int job, void* record);
  // Runs one plug-in's step under its timer, when it has one.
  static bool TimedAdvanceStep(SimInterface* plugin, DataObjSet& objects, DataValSet& values,
                               const SimCurState& state, CalcObjEvaluator* evaluator,
                               std::map<SimInterface*, int32_t>& timers, SimTimer* sim_timer,
                               base::Message* message);

  // The dependencies a partitioner sees for one object.
  void GetDependencies(const GSimID& id, GSimIDSet& deps);

  // The clock the output and miscellaneous plug-ins see and IsSimDone reads.
  SimCurState sim_state_;
  // The integrator's clock in overlapped mode; a copy of sim_state_ at the
  // end of Initialize.
  SimCurState calc_sim_state_;
  int32_t debug_level_;
  int32_t zoltan_debug_level_;
  bool initialized_;
  bool model_loaded_;
  // Set by Finalize: the plug-ins and plans are gone, no step may follow.
  bool finalized_;
  SimInitOptions options_;
  // Declared before the value manager, so the destructor clears it
  // explicitly: objects must not outlive the values their trees point to.
  DataObjSet obj_set_;
  DataValManager data_val_manager_;
  CalcObjEvaluator evaluator_;
  SimIDMap id_map_;
  std::set<ObjSetRequest> obj_set_requests_;
  // The plug-ins' remap order, kept for a rebuild after migration.
  std::vector<ObjSetRequest> remap_order_;
  // Set when objects migrated after Initialize; the next step rebuilds.
  bool objects_migrated_;
  ModelInterface* model_interface_;
  SimCalcInterface* calc_interface_;
  std::vector<SimInterface*> output_interfaces_;
  std::vector<SimInterface*> misc_interfaces_;
  // Every registered plug-in, the integrator included, in registration order.
  std::vector<SimInterface*> all_interfaces_;
  size_t overlap_steps_;
  bool first_batch_;
  int32_t current_buffer_set_;
  std::unique_ptr<SimTimer> sim_timer_;
  // Sum of the plug-ins' requested object-weight counts.
  int32_t obj_weight_dim_;
  std::vector<SimInterface*> weight_interfaces_;
  // Timer id of every plug-in that asked for a timer.
  std::map<SimInterface*, int32_t> interface_timers_;
  int32_t total_timer_;
  int32_t init_timer_;
  int32_t comm_timer_;
  int32_t partition_timer_;
  // "Init and Cleanup" runs from InitTimers until Initialize reaches the
  // partitioning stage; a failed Initialize leaves it running.
  bool init_timer_running_;
  std::streambuf* log_buf_;
  std::streambuf* saved_cout_buf_;
  std::streambuf* saved_cerr_buf_;
  std::unique_ptr<base::ThreadBatch> thread_batch_;
};

}  // namespace tvsim

#endif  // TVSIM_CORE_TVIDE_SIM_H_
