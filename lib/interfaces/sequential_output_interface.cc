#include "interfaces/sequential_output_interface.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/assert.h"
#include "base/message.h"
#include "core/sim_cur_state.h"
#include "data_vals/data_val_set.h"
#include "interfaces/binary_output_interface.h"
#include "interfaces/writer_support.h"

namespace tvsim {

namespace {

constexpr char kFile[] = "../../../lib/interfaces/sequential_output_interface";

}  // namespace

SequentialOutputInterface::SequentialOutputInterface(const std::string& path, int granularity)
    : path_(path), granularity_(granularity), file_(nullptr) {}

SequentialOutputInterface::~SequentialOutputInterface() {
  CloseFile();
  if (descriptor_ >= 0) ::close(descriptor_);
}

void SequentialOutputInterface::UseDescriptor(int fd) {
  if (descriptor_ >= 0) ::close(descriptor_);
  descriptor_ = fd;
}

std::FILE* SequentialOutputInterface::OpenFile() {
  if (descriptor_ < 0) return std::fopen(path_.c_str(), "wb");
  // The given file starts anew as a created one would; stdio gets a
  // descriptor of its own, so that closing it leaves the given one open.
  if (::ftruncate(descriptor_, 0) != 0 || ::lseek(descriptor_, 0, SEEK_SET) != 0) return nullptr;
  const int fd = ::fcntl(descriptor_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  std::FILE* file = ::fdopen(fd, "wb");
  if (file == nullptr) ::close(fd);
  return file;
}

bool SequentialOutputInterface::Initialize(InterfaceInitOptions& options,
                                           std::set<ObjSetRequest>& requests,
                                           base::Message* message) {
  if (!writers::CheckGranularity(granularity_, kFile, message)) return false;
  options.RequestTimer("SequentialOutput");
  RequestOutputObjects(request, requests);
  return true;
}

bool SequentialOutputInterface::ObjectsRebalanced(DataObjSet& objects, DataValSet& /*values*/,
                                                  const SimCurState& state,
                                                  base::Message* message) {
  cycle_ = writers::MakeOutputCycle(granularity_, state, kFile, message);
  if (cycle_ == nullptr) return false;

  // A file from an earlier call is finished before the new one starts.
  CloseFile();
  close_error_.clear();
  errno = 0;
  file_ = OpenFile();
  if (file_ == nullptr) {
    message->Error(__LINE__, kFile, writers::OpenErrorText(path_, errno));
    return false;
  }

  // Columns are selected anew: the objects may have changed since a previous
  // call, and appending would list every column twice.
  ids.clear();
  RemapKeys(objects);

  std::string block = tvdf::TimeNamesBlock();
  for (const auto& column : ids) tvdf::AppendName(column.second, &block);

  const std::string start = tvdf::HeaderWithNames(ids.size() + 1, block);
  if (std::fwrite(start.data(), start.size(), 1, file_) != 1) {
    message->Error(__LINE__, kFile, "could not write header: " + path_);
    return false;
  }
  row_.assign(ids.size() + 1, 0.0);
  return true;
}

bool SequentialOutputInterface::AdvanceStep(DataObjSet& /*objects*/, DataValSet& values,
                                            const SimCurState& state,
                                            CalcObjEvaluator* /*evaluator*/,
                                            base::Message* message) {
  // ObjectsRebalanced must have succeeded.
  TVSIM_ASSERT(cycle_ != nullptr && file_ != nullptr);
  if (!writers::OutputDue(*cycle_, state)) return true;
  // time, then the value of each column in filter order
  row_[0] = state.current_time();
  for (size_t i = 0; i < ids.size(); ++i) row_[i + 1] = values[ids[i].first];
  if (std::fwrite(row_.data(), row_.size() * sizeof(double), 1, file_) != 1) {
    message->Error(__LINE__, kFile, writers::WriteErrorText(path_));
    return false;
  }
  return true;
}

void SequentialOutputInterface::Finalize() {
  row_.clear();
  row_.shrink_to_fit();
  CloseFile();
  cycle_.reset();
}

void SequentialOutputInterface::CloseFile() {
  if (file_ == nullptr) return;
  // fclose writes what stdio still buffers; a failure there loses rows.
  if (std::fclose(file_) != 0) close_error_ = writers::WriteErrorText(path_);
  file_ = nullptr;
}

}  // namespace tvsim
