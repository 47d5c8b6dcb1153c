#include "interfaces/print_interface.h"

#include <locale>
#include <sstream>
#include <utility>

#include "base/assert.h"
#include "base/message.h"
#include "core/sim_cur_state.h"
#include "data_objs/data_obj.h"
#include "data_objs/data_obj_set.h"
#include "data_objs/data_obj_set_evaluator.h"
#include "data_vals/data_val_set.h"
#include "interfaces/output_filter.h"
#include "interfaces/output_interface.h"
#include "interfaces/writer_support.h"

namespace tvsim {

namespace {

constexpr char kFile[] = "../../../lib/interfaces/print_interface";

}  // namespace

PrintInterface::PrintInterface(const std::string& format, std::vector<std::string> patterns,
                               int granularity)
    : granularity_(granularity), format_(format), patterns_(std::move(patterns)) {}

PrintInterface::~PrintInterface() { writers::CloseResultFile(file_, stream_buffer_, file_path_); }

bool PrintInterface::Initialize(InterfaceInitOptions& options, std::set<ObjSetRequest>& requests,
                                base::Message* message) {
  if (!writers::CheckGranularity(granularity_, kFile, message)) return false;
  file_path_ = "result_" + std::to_string(options.rank()) + ".dat";
  if (!writers::OpenResultFile(file_path_, std::ios_base::openmode(), file_, stream_buffer_, kFile,
                               message)) {
    return false;
  }
  options.RequestTimer("File Output");
  request_ = kOutputRequest;
  requests.insert(request_);
  return true;
}

bool PrintInterface::ObjectsRebalanced(DataObjSet& objects, DataValSet& /*values*/,
                                       const SimCurState& state, base::Message* message) {
  cycle_ = writers::MakeOutputCycle(granularity_, state, kFile, message);
  if (cycle_ == nullptr) return false;
  selected_.clear();
  for (DataObjSetIter it = objects.begin(request_); it != objects.end(request_); ++it) {
    const std::string full_name = it->GetFullName(objects);
    for (const std::string& pattern : patterns_) {
      if (full_name.find(pattern) != std::string::npos) {
        selected_.insert(it->gid());
        break;
      }
    }
  }
  // No pattern matched (or there are none): every object is written.
  if (selected_.empty()) {
    for (DataObjSetIter it = objects.begin(request_); it != objects.end(request_); ++it) {
      selected_.insert(it->gid());
    }
  }
  return true;
}

bool PrintInterface::AdvanceStep(DataObjSet& objects, DataValSet& values, const SimCurState& state,
                                 CalcObjEvaluator* /*evaluator*/, base::Message* message) {
  TVSIM_ASSERT(cycle_ != nullptr);  // ObjectsRebalanced must have run
  if (!cycle_->On()) return true;
  const std::string time_text = FormatTime(state.current_time());
  std::ostringstream lines;
  lines.imbue(std::locale::classic());
  base::MaximizePrecision<double>(lines);
  for (const GSimID& id : selected_) {
    // Look up without inserting: an id whose object has gone is passed over.
    const DataObj* object = objects.c_ptr(id);
    if (object == nullptr) continue;
    WriteFormattedLine(format_, objects, *object, time_text, values, FormatIdKind::kGlobalId,
                       lines);
  }
  const std::string text = lines.str();
  file_.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!file_.good()) {
    message->Error(__LINE__, kFile, "could not write data: " + file_path_);
    return false;
  }
  return true;
}

void PrintInterface::Finalize() {
  writers::CloseResultFile(file_, stream_buffer_, file_path_);
  cycle_.reset();
}

}  // namespace tvsim
