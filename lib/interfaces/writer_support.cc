#include "interfaces/writer_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <locale>

#include "base/assert.h"
#include "base/message.h"
#include "core/sim_cur_state.h"

namespace tvsim {
namespace writers {

bool CheckGranularity(int granularity, const char* source, base::Message* message) {
  if (granularity > 0) return true;
  message->Error(__LINE__, source,
                 "granularity must be greater than 0: " + std::to_string(granularity));
  return false;
}

std::unique_ptr<base::Cycle<long>> MakeOutputCycle(int granularity, const SimCurState& state,
                                                   const char* source, base::Message* message) {
  if (!CheckGranularity(granularity, source, message)) return nullptr;
  const int ratio = state.cycle_ratio();
  if (ratio <= 0) {
    message->Error(__LINE__, source,
                   "cycle ratio must be greater than 0: " + std::to_string(ratio));
    return nullptr;
  }
  // Both factors are positive ints, so the product fits a long.
  return std::make_unique<base::Cycle<long>>(static_cast<long>(granularity) * ratio);
}

bool OutputDue(base::Cycle<long>& cycle, const SimCurState& state) {
  // The cycle counts every step, the last one included.
  const bool on = cycle.On();
  return on || state.IsLastStep();
}

std::string WriteErrorText(const std::string& path) { return "could not write data: " + path; }

void AppendNumber(double value, std::string* out) {
  // A nan's sign bit (inf - inf sets it) means nothing, and "-nan" is not a
  // number most readers accept.
  if (std::isnan(value)) {
    out->append("nan");
    return;
  }
  // The longest shortest form of a double is 24 characters
  // ("-2.2250738585072014e-308").
  char text[32];
  const std::to_chars_result result = std::to_chars(text, text + sizeof text, value);
  TVSIM_ASSERT(result.ec == std::errc());
  out->append(text, result.ptr);
}

std::string OpenErrorText(const std::string& path, int error) {
  const char* reason = error != 0 ? std::strerror(error) : "unknown error";
  return "could not open file: " + path + "; " + reason;
}

ResultFile::ResultFile(int granularity, const char* source, std::size_t buffer_size)
    : granularity_(granularity), source_(source), buffer_size_(buffer_size) {}

ResultFile::~ResultFile() {
  Close();
  if (descriptor_ >= 0) ::close(descriptor_);
}

void ResultFile::UseDescriptor(int fd, Start start) {
  if (descriptor_ >= 0) ::close(descriptor_);
  descriptor_ = fd;
  descriptor_start_ = start;
}

bool ResultFile::Open(const std::string& path, std::ios_base::openmode /*mode*/,
                      base::Message* message) {
  if (!CheckGranularity(granularity_, source_, message)) return false;
  path_ = path;
  Close();
  close_error_.clear();
  int fd = descriptor_;
  descriptor_ = -1;
  start_ = descriptor_start_;
  if (fd < 0) {
    errno = 0;
    // Not emptied here: the file keeps what it holds until the run has
    // results to put in its place.
    fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
      message->Error(__LINE__, source_, OpenErrorText(path_, errno));
      return false;
    }
    start_ = Start::kFromItsStart;
  }
  begun_ = false;
  // The buffer owns the descriptor from here on and closes it with itself.
  buffer_ = std::make_unique<__gnu_cxx::stdio_filebuf<char>>(
      fd, std::ios_base::out | std::ios_base::binary, buffer_size_);
  file_.rdbuf(buffer_.get());
  file_.clear();
  // Results are read by other programs: no locale may change the numbers.
  file_.imbue(std::locale::classic());
  return true;
}

bool ResultFile::StartCycle(const SimCurState& state, base::Message* message) {
  cycle_ = MakeOutputCycle(granularity_, state, source_, message);
  return cycle_ != nullptr;
}

bool ResultFile::OutputDue(const SimCurState& state) {
  TVSIM_ASSERT(cycle_ != nullptr);  // the writer's ObjectsRebalanced must have run
  return writers::OutputDue(*cycle_, state);
}

void ResultFile::WriteHeader(std::string_view bytes) { header_.assign(bytes); }

void ResultFile::StartAnew() {
  if (!begun_ || start_ == Start::kWhereItStands) return;
  file_.flush();
  begun_ = false;
}

bool ResultFile::Begin() {
  begun_ = true;
  if (start_ == Start::kWhereItStands) return true;
  // What open(O_TRUNC) does: a regular file is emptied, anything else (a
  // terminal, a pipe, a device) is written as it is.
  const int fd = buffer_->fd();
  struct stat status;
  if (::fstat(fd, &status) != 0) return false;
  if (!S_ISREG(status.st_mode)) return true;
  if (!file_.flush()) return false;
  return ::ftruncate(fd, 0) == 0 && buffer_->pubseekpos(0, std::ios_base::out) == 0;
}

bool ResultFile::WriteData(std::string_view bytes, base::Message* message) {
  if (!begun_ && buffer_ != nullptr && !Begin()) {
    message->Error(__LINE__, source_, WriteErrorText(path_));
    return false;
  }
  if (!header_.empty()) {
    // A header that failed is not tried again before the next data.
    const std::string header = std::move(header_);
    header_.clear();
    if (!Write(header, "could not write header: ", message)) return false;
  }
  return Write(bytes, "could not write data: ", message);
}

bool ResultFile::Write(std::string_view bytes, const char* failure, base::Message* message) {
  file_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (file_.good()) return true;
  message->Error(__LINE__, source_, failure + path_);
  return false;
}

void ResultFile::Close() {
  // A second Close (the destructor after Finalize) has nothing open, so it
  // keeps the first one's error.
  if (buffer_ != nullptr) {
    file_.flush();
    const bool flushed = file_.good();
    const bool closed = buffer_->close() != nullptr;
    file_.rdbuf(nullptr);
    buffer_.reset();
    if (!flushed || !closed) close_error_ = WriteErrorText(path_);
  }
  std::string().swap(header_);
  begun_ = false;
  cycle_.reset();
}

}  // namespace writers
}  // namespace tvsim
