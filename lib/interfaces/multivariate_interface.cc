#include "interfaces/multivariate_interface.h"

#include <string>

#include "core/sim_cur_state.h"
#include "data_objs/data_obj.h"
#include "data_objs/data_obj_set.h"
#include "data_objs/data_obj_set_evaluator.h"
#include "data_vals/data_val_set.h"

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

void MultivariateInterface::AppendHeaderField(const std::string& name, std::string* header) {
  // A name that holds a separator, a quote or a line end would split its
  // column or its line: it goes in double quotes, a quote in it doubled.
  if (name.find_first_of(",\"\r\n") == std::string::npos) {
    header->append(name);
    return;
  }
  header->push_back('"');
  for (char c : name) {
    if (c == '"') header->push_back('"');
    header->push_back(c);
  }
  header->push_back('"');
}

MultivariateInterface::MultivariateInterface(const std::string& path, int granularity)
    : path_(path), result_(granularity, kFile) {}

bool MultivariateInterface::Initialize(InterfaceInitOptions& options,
                                       std::set<ObjSetRequest>& requests, base::Message* message) {
  std::string file_path = path_;
  if (options.world_size() > 1) {
    file_path += "." + RankSuffix(options.rank(), options.world_size());
  }
  if (!result_.Open(file_path, std::ios_base::openmode(), message)) return false;
  options.RequestTimer("Multivariate");
  RequestOutputObjects(request, requests);
  return true;
}

bool MultivariateInterface::ObjectsRebalanced(DataObjSet& objects, DataValSet& /*values*/,
                                              const SimCurState& state, base::Message* message) {
  if (!result_.StartCycle(state, message)) return false;

  // Columns are named as every output names the objects (see OutputNames).
  const OutputNames names(objects);
  std::string header = kTime;
  for (DataObjSetIter it = objects.begin(request); it != objects.end(request); ++it) {
    if (!Selects(objects, it)) continue;
    header += kSeparator;
    AppendHeaderField(names.Get(objects, *it.operator->()), &header);
  }
  header += kTerminator;
  result_.WriteHeader(header);

  // The columns are selected anew, so that the data lines match the header
  // just written even when this is not the first call.
  ids.clear();
  RemapKeys(objects);
  return true;
}

bool MultivariateInterface::AdvanceStep(DataObjSet& /*objects*/, DataValSet& values,
                                        const SimCurState& state, CalcObjEvaluator* /*evaluator*/,
                                        base::Message* message) {
  if (!result_.OutputDue(state)) return true;
  line_.clear();
  writers::AppendNumber(state.current_time(), &line_);
  for (int lid : ids) {
    line_ += kSeparator;
    writers::AppendNumber(values[lid], &line_);
  }
  line_ += kTerminator;
  return result_.WriteData(line_, message);
}

void MultivariateInterface::Finalize() {
  result_.Close();
  std::string().swap(line_);
}

}  // namespace tvsim
