#include "core/tvide_sim.h"

#include <iostream>

#include "base/assert.h"
#include "base/memory_usage.h"
#include "base/message.h"
#include "base/thread_batch.h"
#include "core/sim_timer.h"

namespace tvsim {

namespace {

// A clock cannot count steps of length 0: the driving program must give a
// positive step.
const base::TimeStep& CheckedStep(const SimInitOptions& options) {
  TVSIM_ASSERT(options.sim_step().IsValid());
  return options.sim_step();
}

}  // namespace

TVIDE_Sim::TVIDE_Sim(const SimInitOptions& options)
    : sim_state_(options.sim_length(), CheckedStep(options)),
      calc_sim_state_(options.sim_length(), options.sim_step()),
      debug_level_(options.debug_level()),
      zoltan_debug_level_(options.zoltan_debug_level()),
      initialized_(false),
      model_loaded_(false),
      finalized_(false),
      options_(options),
      evaluator_(options.seed()),
      objects_migrated_(false),
      model_interface_(nullptr),
      calc_interface_(nullptr),
      overlap_steps_(0),
      first_batch_(true),
      current_buffer_set_(0),
      obj_weight_dim_(0),
      total_timer_(-1),
      init_timer_(-1),
      comm_timer_(-1),
      partition_timer_(-1),
      init_timer_running_(false),
      log_buf_(options.log_buf()),
      saved_cout_buf_(nullptr),
      saved_cerr_buf_(nullptr) {
  if (log_buf_ != nullptr) {
    // From here on everything the library and the plug-ins write to standard
    // output or standard error lands in the one log buffer.
    saved_cout_buf_ = std::cout.rdbuf(log_buf_);
    saved_cerr_buf_ = std::cerr.rdbuf(log_buf_);
  }
}

TVIDE_Sim::~TVIDE_Sim() {
  if (log_buf_ != nullptr) {
    std::cout.rdbuf(saved_cout_buf_);
    std::cerr.rdbuf(saved_cerr_buf_);
  }
  sim_timer_.reset();
  // The value manager is destroyed before the object set; the objects' trees
  // point into it, so they go first.
  obj_set_.clear();
}

void TVIDE_Sim::RegisterCalcInterface(SimCalcInterface* new_interface) {
  TVSIM_ASSERT(new_interface);
  TVSIM_ASSERT(!initialized_);
  TVSIM_ASSERT(calc_interface_ == NULL);
  calc_interface_ = new_interface;
  all_interfaces_.push_back(new_interface);
}

void TVIDE_Sim::RegisterOutputInterface(SimInterface* new_interface) {
  TVSIM_ASSERT(new_interface);
  TVSIM_ASSERT(!initialized_);
  output_interfaces_.push_back(new_interface);
  all_interfaces_.push_back(new_interface);
}

void TVIDE_Sim::RegisterMiscInterface(SimInterface* new_interface) {
  TVSIM_ASSERT(new_interface);
  TVSIM_ASSERT(!initialized_);
  misc_interfaces_.push_back(new_interface);
  all_interfaces_.push_back(new_interface);
}

bool TVIDE_Sim::IsSimDone() const { return sim_state_.IsDone(); }

bool TVIDE_Sim::TimedAdvanceStep(SimInterface* plugin, DataObjSet& objects, DataValSet& values,
                                 const SimCurState& state, CalcObjEvaluator* evaluator,
                                 std::map<SimInterface*, int32_t>& timers, SimTimer* sim_timer,
                                 base::Message* message) {
  const auto timer = timers.find(plugin);
  const bool timed = timer != timers.end() && sim_timer != nullptr;
  if (timed) sim_timer->startTimer(timer->second);
  const bool ok = plugin->AdvanceStep(objects, values, state, evaluator, message);
  if (timed) sim_timer->stopTimer(timer->second);
  return ok;
}

bool TVIDE_Sim::AdvanceStep(base::Message* message) {
  // The id map, the timers and the value buffers exist only after a
  // successful Initialize.
  TVSIM_ASSERT(initialized_);
  TVSIM_ASSERT(!finalized_);
  if (objects_migrated_ && !RebuildAfterMigration(message)) return false;
  if (overlap_steps_ != 0) return AdvanceOverlappedSteps(message);

  DataValSet& values = data_val_manager_.GetDefaultSet();
  values[id_map_[TIME_VAR_ID]] = sim_state_.current_time();
  // Outputs and miscellaneous plug-ins see the state at t; the integrator
  // then turns the buffer into the state at t + step.
  for (SimInterface* plugin : output_interfaces_) {
    if (!TimedAdvanceStep(plugin, obj_set_, values, sim_state_, &evaluator_, interface_timers_,
                          sim_timer_.get(), message)) {
      return false;
    }
  }
  for (SimInterface* plugin : misc_interfaces_) {
    if (!TimedAdvanceStep(plugin, obj_set_, values, sim_state_, &evaluator_, interface_timers_,
                          sim_timer_.get(), message)) {
      return false;
    }
  }
  if (calc_interface_ != nullptr &&
      !TimedAdvanceStep(calc_interface_, obj_set_, values, sim_state_, &evaluator_,
                        interface_timers_, sim_timer_.get(), message)) {
    return false;
  }
  ++sim_state_;
  return true;
}

bool TVIDE_Sim::AdvanceOverlappedSteps(base::Message* message) {
  TVSIM_ASSERT(calc_interface_ != nullptr);
  TVSIM_ASSERT(data_val_manager_.num_sets() == 2);
  const int32_t cur = current_buffer_set_;
  const int32_t other = cur == 0 ? 1 : 0;
  size_t n = overlap_steps_;
  if (first_batch_) {
    // The first batch writes the initial state alone.
    n = 1;
    first_batch_ = false;
  }
  const auto calc_timer = interface_timers_.find(calc_interface_);

  DataValSet& cur_set = data_val_manager_[cur];
  DataValSet& other_set = data_val_manager_[other];
  // The integrator goes on from the last state of the previous batch.
  other_set.CopyLocalVals(cur_set, n - 1, 0);

  // The output job and the integrator may run at the same time: each has a
  // collector of its own, merged (output first) after the join.
  base::Message output_message;
  base::Message calc_message;
  OutputRecord record;
  record.n = n;
  record.time_lid = id_map_[TIME_VAR_ID];
  record.result = true;
  record.obj_set = &obj_set_;
  record.values = &cur_set;
  record.state = &sim_state_;
  record.message = &output_message;
  record.output_interfaces = &output_interfaces_;
  record.misc_interfaces = &misc_interfaces_;
  record.interface_timers = &interface_timers_;
  record.sim_timer = sim_timer_.get();
  record.evaluator = &evaluator_;
  void* args[1] = {&record};
  thread_batch_->Run(1, &TVIDE_Sim::OutputThread, args, &calc_message);

  other_set.SetCurrentBuffer(0);
  if (calc_timer != interface_timers_.end()) sim_timer_->startTimer(calc_timer->second);
  const bool calc_ok = calc_interface_->AdvanceOverlappedSteps(
      overlap_steps_, obj_set_, other_set, calc_sim_state_, &evaluator_, &calc_message);
  if (calc_timer != interface_timers_.end()) sim_timer_->stopTimer(calc_timer->second);

  const bool barrier_ok = thread_batch_->Barrier(&calc_message);
  message->Append(output_message);
  message->Append(calc_message);
  const bool result = calc_ok && barrier_ok && record.result;
  if (result) current_buffer_set_ = other;
  return result;
}

void TVIDE_Sim::OutputThread(int /*job*/, void* record) {
  OutputRecord* rec = static_cast<OutputRecord*>(record);
  rec->result = true;
  for (size_t i = 0; i < rec->n && !rec->state->IsDone(); ++i) {
    rec->values->SetCurrentBuffer(static_cast<int>(i));
    (*rec->values)[rec->time_lid] = rec->state->current_time();
    for (std::vector<SimInterface*>* list : {rec->output_interfaces, rec->misc_interfaces}) {
      for (SimInterface* plugin : *list) {
        rec->result =
            TimedAdvanceStep(plugin, *rec->obj_set, *rec->values, *rec->state, rec->evaluator,
                             *rec->interface_timers, rec->sim_timer, rec->message);
        if (!rec->result) return;
      }
    }
    ++*rec->state;
  }
}

void TVIDE_Sim::Finalize() {
  // Driving programs call Finalize on every way out, also after a failed
  // Initialize that never made the timers.
  finalized_ = true;
  SimTimer* timer = sim_timer_.get();
  if (timer != nullptr && !init_timer_running_) timer->startTimer(init_timer_);
  for (SimInterface* plugin : all_interfaces_) plugin->Finalize();
  if (thread_batch_ != nullptr) {
    thread_batch_->Finalize(nullptr);
    thread_batch_.reset();
  }
  obj_set_.ClearEvalPlans();
  if (timer != nullptr) {
    timer->stopTimer(init_timer_);
    init_timer_running_ = false;
    timer->stopTimer(total_timer_);
    timer->printAllTimers(std::cerr);
  }
}

void TVIDE_Sim::DebugPrintMemoryUsage(const char* label) {
  if (debug_level_ > 5) PrintMemoryUsage(label);
}

}  // namespace tvsim
