#include "interfaces/multivariate_interface.h"

#include <locale>
#include <sstream>

#include "base/assert.h"
#include "base/message.h"
#include "core/sim_cur_state.h"
#include "data_objs/data_obj.h"
#include "data_objs/data_obj_set.h"
#include "data_objs/data_obj_set_evaluator.h"
#include "data_vals/data_val_set.h"
#include "interfaces/writer_support.h"

namespace tvsim {

namespace {

constexpr char kFile[] = "../../../lib/interfaces/multivariate_interface";

// The rank padded with '0' to the number of digits of (world size - 1).
std::string RankSuffix(int rank, int world_size) {
  const std::string width_text = std::to_string(world_size - 1);
  std::string rank_text = std::to_string(rank);
  if (rank_text.size() < width_text.size()) {
    rank_text.insert(0, width_text.size() - rank_text.size(), '0');
  }
  return rank_text;
}

}  // namespace

MultivariateInterface::MultivariateInterface(const std::string& path, int granularity)
    : path_(path), granularity_(granularity) {}

MultivariateInterface::~MultivariateInterface() {
  writers::CloseResultFile(file_, stream_buffer_, file_path_);
}

bool MultivariateInterface::Initialize(InterfaceInitOptions& options,
                                       std::set<ObjSetRequest>& requests, base::Message* message) {
  if (!writers::CheckGranularity(granularity_, kFile, message)) return false;
  file_path_ = path_;
  if (options.world_size() > 1) {
    file_path_ += "." + RankSuffix(options.rank(), options.world_size());
  }
  if (!writers::OpenResultFile(file_path_, std::ios_base::openmode(), file_, stream_buffer_, kFile,
                               message)) {
    return false;
  }
  options.RequestTimer("Multivariate");
  request = kOutputRequest;
  requests.insert(request);
  return true;
}

bool MultivariateInterface::ObjectsRebalanced(DataObjSet& objects, DataValSet& /*values*/,
                                              const SimCurState& state, base::Message* message) {
  cycle_ = writers::MakeOutputCycle(granularity_, state, kFile, message);
  if (cycle_ == nullptr) return false;

  file_ << kTime;
  for (DataObjSetIter it = objects.begin(request); it != objects.end(request); ++it) {
    if (enabled && names.count(it->GetFullName(objects)) == 0) continue;
    file_ << kSeparator << it->GetLabeledName(objects);
  }
  file_ << kTerminator;
  if (!file_.good()) {
    message->Error(__LINE__, kFile, "could not write header: " + file_path_);
    return false;
  }

  // The columns are selected anew, so that the data lines match the header
  // just written even when this is not the first call.
  ids.clear();
  RemapKeys(objects);
  return true;
}

bool MultivariateInterface::AdvanceStep(DataObjSet& /*objects*/, DataValSet& values,
                                        const SimCurState& state, CalcObjEvaluator* /*evaluator*/,
                                        base::Message* message) {
  TVSIM_ASSERT(cycle_ != nullptr);  // ObjectsRebalanced must have run
  if (!cycle_->On()) return true;
  std::ostringstream line;
  line.imbue(std::locale::classic());
  base::MaximizePrecision<double>(line);
  line << state.current_time();
  for (int lid : ids) line << kSeparator << values[lid];
  line << kTerminator;
  const std::string text = line.str();
  file_.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!file_.good()) {
    message->Error(__LINE__, kFile, "could not write data: " + file_path_);
    return false;
  }
  return true;
}

void MultivariateInterface::Finalize() {
  writers::CloseResultFile(file_, stream_buffer_, file_path_);
  cycle_.reset();
}

}  // namespace tvsim
