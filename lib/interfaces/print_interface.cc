/*
 * Writes formatted lines, one per chosen object per output step, to a file for each process named
 * after its rank. ObjectsRebalanced chooses objects by matching the patterns as substrings of
 * their full names, falling back to every non-internal object when nothing matches, and recounts
 * the shared names. AdvanceStep formats the chosen objects by global id on due steps and hands
 * them to one write.
 */
#include "interfaces/print_interface.h"

#include <utility>

#include "core/sim_cur_state.h"
#include "data_objs/data_obj.h"
#include "data_objs/data_obj_set.h"
#include "data_objs/data_obj_set_evaluator.h"
#include "data_vals/data_val_set.h"
#include "interfaces/output_filter.h"
#include "interfaces/output_interface.h"

namespace tvsim {

namespace {

constexpr char kFile[] = "../../../lib/interfaces/print_interface";

}  // namespace

PrintInterface::PrintInterface(const std::string& format, std::vector<std::string> patterns,
                               int granularity)
    : result_(granularity, kFile), format_(format), patterns_(std::move(patterns)) {}

bool PrintInterface::Initialize(InterfaceInitOptions& options, std::set<ObjSetRequest>& requests,
                                base::Message* message) {
  // Example: rank 3 writes result_3.dat; the rank is not padded, and the path is relative to the
  // working directory.
  const std::string path = "result_" + std::to_string(options.rank()) + ".dat";
  if (!result_.Open(path, std::ios_base::openmode(), message)) return false;
  options.RequestTimer("File Output");
  RequestOutputObjects(request_, requests);
  return true;
}

bool PrintInterface::ObjectsRebalanced(DataObjSet& objects, DataValSet& /*values*/,
                                       const SimCurState& state, base::Message* message) {
  if (!result_.StartCycle(state, message)) return false;
  // Cleared so a rebalance keeps no ids from the earlier selection.
  selected_.clear();
  for (DataObjSetIter it = objects.begin(request_); it != objects.end(request_); ++it) {
    if (it->internal()) continue;
    const std::string full_name = it->GetFullName(objects);
    for (const std::string& pattern : patterns_) {
      // A plain substring test: pattern "ab" selects "x.ab.y". The first matching pattern is
      // enough, and the break keeps later patterns from being tried.
      if (full_name.find(pattern) != std::string::npos) {
        selected_.insert(it->gid());
        break;
      }
    }
  }
  // Counted over the whole set, not just the selection, so %N matches the names the other outputs
  // give.
  names_.Count(objects);
  // No pattern matched (or there are none): every object is written.
  if (selected_.empty()) {
    for (DataObjSetIter it = objects.begin(request_); it != objects.end(request_); ++it) {
      if (!it->internal()) selected_.insert(it->gid());
    }
  }
  return true;
}

bool PrintInterface::AdvanceStep(DataObjSet& objects, DataValSet& values, const SimCurState& state,
                                 CalcObjEvaluator* /*evaluator*/, base::Message* message) {
  if (!result_.OutputDue(state)) return true;
  const std::string time_text = FormatTime(state.current_time());
  lines_.clear();
  // Lines follow the iteration order of selected_, not the plan order walked in ObjectsRebalanced.
  for (const GSimID& id : selected_) {
    // Look up without inserting: an id whose object has gone is passed over.
    const DataObj* object = objects.c_ptr(id);
    if (object == nullptr) continue;
    WriteFormattedLine(format_, objects, *object, names_, time_text, values,
                       FormatIdKind::kGlobalId, &lines_);
  }
  return result_.WriteData(lines_, message);
}

void PrintInterface::Finalize() {
  result_.Close();
  // Swapping releases the buffer's memory, not just its contents.
  std::string().swap(lines_);
}

}  // namespace tvsim
