#include "interfaces/binary_output_interface.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <map>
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
#include "interfaces/writer_support.h"

namespace tvdf {

namespace {

constexpr char kEpochText[] = "1970-01-01T00:00:00";

}  // namespace

TVDFHeaderStruct::TVDFHeaderStruct()
    : magic{'T', 'V', 'D', 'F'},
      version{1, 1, 0, 0},
      created{},
      columns(0),
      reserved1(0),
      names_length(0),
      reserved2(0) {
  const std::time_t now = std::time(nullptr);
  std::tm utc;
  // strftime needs room for the terminator; 'Z' takes its place afterwards.
  if (gmtime_r(&now, &utc) == nullptr ||
      std::strftime(created, sizeof(created), "%Y-%m-%dT%H:%M:%S", &utc) != 19) {
    std::memcpy(created, kEpochText, 19);
  }
  created[19] = 'Z';
}

void AppendName(const std::string& name, std::string* block) {
  const int32_t length = static_cast<int32_t>(name.size());
  block->append(reinterpret_cast<const char*>(&length), sizeof(length));
  block->append(name);
}

std::string TimeNamesBlock() {
  std::string block;
  AppendName("time", &block);
  return block;
}

}  // namespace tvdf

namespace tvsim {

namespace {

constexpr char kFile[] = "../../../lib/interfaces/binary_output_interface";

}  // namespace

BinaryOutputInterface::BinaryOutputInterface(int granularity)
    : world_size_(1), rank_(0), granularity_(granularity) {}

BinaryOutputInterface::BinaryOutputInterface(int granularity, bool, std::string)
    : BinaryOutputInterface(granularity) {}

BinaryOutputInterface::~BinaryOutputInterface() {
  writers::CloseResultFile(file_, stream_buffer_, file_path_);
}

bool BinaryOutputInterface::Initialize(InterfaceInitOptions& options,
                                       std::set<ObjSetRequest>& requests, base::Message* message) {
  if (!writers::CheckGranularity(granularity_, kFile, message)) return false;
  world_size_ = options.world_size();
  rank_ = options.rank();
  file_path_ = world_size_ <= 1 ? std::string("binary_result.dat")
                                : "binary_result_" + std::to_string(rank_) + ".dat";
  if (!writers::OpenResultFile(file_path_, std::ios_base::binary, file_, stream_buffer_, kFile,
                               message)) {
    return false;
  }
  options.RequestTimer("Binary File Output");
  request_ = kOutputRequest;
  requests.insert(request_);
  return true;
}

char* BinaryOutputInterface::SetRdbuf(std::basic_filebuf<char>* buffer, unsigned long size) {
  if (buffer == nullptr) return nullptr;
  char* bytes = new char[size];
  buffer->pubsetbuf(bytes, static_cast<std::streamsize>(size));
  return bytes;
}

bool BinaryOutputInterface::ObjectsRebalanced(DataObjSet& objects, DataValSet& /*values*/,
                                              const SimCurState& state, base::Message* message) {
  cycle_ = writers::MakeOutputCycle(granularity_, state, kFile, message);
  if (cycle_ == nullptr) return false;

  columns_.clear();
  std::map<int, std::string> names;
  for (DataObjSetIter it = objects.begin(request_); it != objects.end(request_); ++it) {
    columns_.push_back(it->lid());
    names[it->lid()] = it->GetLabeledFullName(objects);
  }
  std::sort(columns_.begin(), columns_.end());

  std::string block = tvdf::TimeNamesBlock();
  for (int lid : columns_) tvdf::AppendName(names[lid], &block);

  std::ostringstream header;
  OutputHeader(header, columns_.size() + 1, block);
  pending_header_ = header.str();
  row_.assign(columns_.size() + 1, 0.0);
  return true;
}

bool BinaryOutputInterface::OutputHeader(std::ostream& out, unsigned long columns,
                                         std::string names) {
  tvdf::TVDFHeaderStruct header;
  header.columns = static_cast<uint32_t>(columns);
  header.reserved1 = 0;
  header.names_length = static_cast<uint32_t>(names.size());
  header.reserved2 = 0;
  out.write(reinterpret_cast<const char*>(&header), sizeof(header));
  out.write(names.data(), static_cast<std::streamsize>(names.size()));
  return out.good();
}

bool BinaryOutputInterface::AdvanceStep(DataObjSet& /*objects*/, DataValSet& values,
                                        const SimCurState& state, CalcObjEvaluator* /*evaluator*/,
                                        base::Message* message) {
  TVSIM_ASSERT(cycle_ != nullptr);  // ObjectsRebalanced must have run
  if (!cycle_->On()) return true;
  if (!pending_header_.empty()) {
    file_.write(pending_header_.data(), static_cast<std::streamsize>(pending_header_.size()));
    pending_header_.clear();
    if (!file_.good()) {
      message->Error(__LINE__, kFile, "could not write header: " + file_path_);
      return false;
    }
  }
  // time, then the value of each column
  row_[0] = state.current_time();
  for (size_t i = 0; i < columns_.size(); ++i) row_[i + 1] = values[columns_[i]];
  file_.write(reinterpret_cast<const char*>(row_.data()),
              static_cast<std::streamsize>(row_.size() * sizeof(double)));
  if (!file_.good()) {
    message->Error(__LINE__, kFile, "could not write data: " + file_path_);
    return false;
  }
  return true;
}

void BinaryOutputInterface::Finalize() {
  writers::CloseResultFile(file_, stream_buffer_, file_path_);
  cycle_.reset();
}

}  // namespace tvsim
