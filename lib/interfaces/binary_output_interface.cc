/*
 * Writes the run's output objects as a binary table of doubles. The tvdf helpers build the fixed
 * header and the length-prefixed names block. BinaryOutputInterface opens a per-rank file in
 * Initialize, rebuilds the sorted column list and header in ObjectsRebalanced, and appends one row
 * per due step in AdvanceStep. Header and rows go through writers::ResultFile. ObjectsRebalanced
 * must run before AdvanceStep, since columns_ and row_ are sized there.
 */
#include "interfaces/binary_output_interface.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <map>
#include <string_view>
#include <utility>

#include "core/sim_cur_state.h"
#include "data_objs/data_obj.h"
#include "data_objs/data_obj_set.h"
#include "data_objs/data_obj_set_evaluator.h"
#include "data_vals/data_val_set.h"
#include "interfaces/output_filter.h"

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
  // When gmtime_r fails or strftime writes anything but 19 characters (it returns 0 when the text
  // does not fit), the epoch text is copied instead.
  const std::time_t now = std::time(nullptr);
  std::tm utc;
  // strftime needs room for the terminator; 'Z' takes its place afterwards.
  if (gmtime_r(&now, &utc) == nullptr ||
      std::strftime(created, sizeof(created), "%Y-%m-%dT%H:%M:%S", &utc) != 19) {
    std::memcpy(created, kEpochText, 19);
  }
  // The 20-byte field gets 'Z' in place of the terminator, so it holds no NUL.
  created[19] = 'Z';
}

void AppendName(const std::string& name, std::string* block) {
  // The length goes out as raw int32 bytes in host order: "time" gives 4 bytes of length and then
  // 4 characters, 8 bytes in all.
  const int32_t length = static_cast<int32_t>(name.size());
  block->append(reinterpret_cast<const char*>(&length), sizeof(length));
  block->append(name);
}

std::string TimeNamesBlock() {
  std::string block;
  AppendName("time", &block);
  return block;
}

std::string HeaderWithNames(unsigned long columns, const std::string& names) {
  TVDFHeaderStruct header;
  header.columns = static_cast<uint32_t>(columns);
  header.names_length = static_cast<uint32_t>(names.size());
  // Copies the struct's raw bytes; the header's static_asserts pin them to 44 with no padding.
  std::string bytes(reinterpret_cast<const char*>(&header), sizeof(header));
  bytes += names;
  return bytes;
}

}  // namespace tvdf

namespace tvsim {

namespace {

constexpr char kFile[] = "../../../lib/interfaces/binary_output_interface";

}  // namespace

// A negative granularity means "every step"; 0 has no such meaning and is
// refused by Initialize.
BinaryOutputInterface::BinaryOutputInterface(int granularity)
    : world_size_(1), rank_(0), result_(granularity < 0 ? 1 : granularity, kFile) {}

BinaryOutputInterface::BinaryOutputInterface(int granularity, bool, std::string)
    : BinaryOutputInterface(granularity) {}

bool BinaryOutputInterface::Initialize(InterfaceInitOptions& options,
                                       std::set<ObjSetRequest>& requests, base::Message* message) {
  world_size_ = options.world_size();
  rank_ = options.rank();
  // A single-process run writes "binary_result.dat"; rank 3 of 4 writes "binary_result_3.dat".
  const std::string path = world_size_ <= 1 ? std::string("binary_result.dat")
                                            : "binary_result_" + std::to_string(rank_) + ".dat";
  if (!result_.Open(path, std::ios_base::binary, message)) return false;
  options.RequestTimer("Binary File Output");
  RequestOutputObjects(request_, requests);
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
  // When a new cycle cannot be started, the columns and header stay as they were.
  if (!result_.StartCycle(state, message)) return false;

  columns_.clear();
  std::map<int, std::string> names;
  for (DataObjSetIter it = objects.begin(request_); it != objects.end(request_); ++it) {
    // Internal objects get no column.
    if (it->internal()) continue;
    columns_.push_back(it->lid());
    names[it->lid()] = it->GetLabeledFullName(objects);
  }
  // Names are keyed by local id, so after sorting the names block follows the same ascending order
  // as the row values.
  std::sort(columns_.begin(), columns_.end());

  std::string block = tvdf::TimeNamesBlock();
  for (int lid : columns_) tvdf::AppendName(names[lid], &block);

  // The time column is counted too: 3 objects give 4 columns and 32-byte rows.
  result_.WriteHeader(tvdf::HeaderWithNames(columns_.size() + 1, block));
  row_.assign(columns_.size() + 1, 0.0);
  return true;
}

bool BinaryOutputInterface::OutputHeader(std::ostream& out, unsigned long columns,
                                         std::string names) {
  const std::string bytes = tvdf::HeaderWithNames(columns, names);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return out.good();
}

bool BinaryOutputInterface::AdvanceStep(DataObjSet& /*objects*/, DataValSet& values,
                                        const SimCurState& state, CalcObjEvaluator* /*evaluator*/,
                                        base::Message* message) {
  if (!result_.OutputDue(state)) return true;
  // time, then the value of each column
  row_[0] = state.current_time();
  // values is indexed by local id, so each column reads its object's slot.
  for (size_t i = 0; i < columns_.size(); ++i) row_[i + 1] = values[columns_[i]];
  // The row goes out as raw doubles in host order, with no separator or row count.
  return result_.WriteData(
      std::string_view(reinterpret_cast<const char*>(row_.data()), row_.size() * sizeof(double)),
      message);
}

void BinaryOutputInterface::Finalize() { result_.Close(); }

}  // namespace tvsim
