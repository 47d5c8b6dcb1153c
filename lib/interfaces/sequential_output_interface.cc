#include "interfaces/sequential_output_interface.h"

#include <cstdio>
#include <string_view>

#include "base/message.h"
#include "core/sim_cur_state.h"
#include "data_vals/data_val_set.h"
#include "interfaces/binary_output_interface.h"
#include "interfaces/writer_support.h"

namespace tvsim {

namespace {

constexpr char kFile[] = "../../../lib/interfaces/sequential_output_interface";

// Rows reach the file a few kilobytes at a time, as C standard I/O would
// put them there, so that a reader of a running table sees its rows soon.
constexpr std::size_t kRowBufferSize = BUFSIZ;

}  // namespace

SequentialOutputInterface::SequentialOutputInterface(const std::string& path, int granularity)
    : path_(path), result_(granularity, kFile, kRowBufferSize) {}

SequentialOutputInterface::~SequentialOutputInterface() = default;

void SequentialOutputInterface::UseDescriptor(int fd) {
  result_.UseDescriptor(fd, writers::ResultFile::Start::kFromItsStart);
}

bool SequentialOutputInterface::Initialize(InterfaceInitOptions& options,
                                           std::set<ObjSetRequest>& requests,
                                           base::Message* message) {
  if (!result_.Open(path_, std::ios_base::binary, message)) return false;
  options.RequestTimer("SequentialOutput");
  RequestOutputObjects(request, requests);
  return true;
}

bool SequentialOutputInterface::ObjectsRebalanced(DataObjSet& objects, DataValSet& /*values*/,
                                                  const SimCurState& state,
                                                  base::Message* message) {
  if (!result_.StartCycle(state, message)) return false;

  // Columns are selected anew: the objects may have changed since a previous
  // call, and appending would list every column twice.
  ids.clear();
  RemapKeys(objects);

  std::string block = tvdf::TimeNamesBlock();
  for (const auto& column : ids) tvdf::AppendName(column.second, &block);

  // A table from an earlier call gives way to this one, which starts the
  // file from its start with the next row.
  result_.StartAnew();
  result_.WriteHeader(tvdf::HeaderWithNames(ids.size() + 1, block));
  row_.assign(ids.size() + 1, 0.0);
  return true;
}

bool SequentialOutputInterface::AdvanceStep(DataObjSet& /*objects*/, DataValSet& values,
                                            const SimCurState& state,
                                            CalcObjEvaluator* /*evaluator*/,
                                            base::Message* message) {
  if (!result_.OutputDue(state)) return true;
  // time, then the value of each column in filter order
  row_[0] = state.current_time();
  for (size_t i = 0; i < ids.size(); ++i) row_[i + 1] = values[ids[i].first];
  return result_.WriteData(
      std::string_view(reinterpret_cast<const char*>(row_.data()), row_.size() * sizeof(double)),
      message);
}

void SequentialOutputInterface::Finalize() {
  row_.clear();
  row_.shrink_to_fit();
  result_.Close();
}

}  // namespace tvsim
