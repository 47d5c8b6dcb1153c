#include "interfaces/writer_support.h"

#include <cerrno>
#include <cstring>
#include <iostream>
#include <locale>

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

std::string OpenErrorText(const std::string& path, int error) {
  const char* reason = error != 0 ? std::strerror(error) : "unknown error";
  return "could not open file: " + path + "; " + reason;
}

bool OpenResultFile(const std::string& path, std::ios_base::openmode mode, std::ofstream& file,
                    std::unique_ptr<char[]>& buffer, const char* source, base::Message* message) {
  if (file.is_open()) file.close();
  // The buffer must be installed before open: libstdc++ ignores it later.
  buffer.reset(new char[kStreamBufferSize]);
  file.rdbuf()->pubsetbuf(buffer.get(), kStreamBufferSize);
  // Results are read by other programs: no locale may change the numbers.
  file.imbue(std::locale::classic());
  file.clear();
  errno = 0;
  file.open(path, mode | std::ios_base::out | std::ios_base::trunc);
  if (!file.is_open()) {
    const int error = errno;
    message->Error(__LINE__, source, OpenErrorText(path, error));
    return false;
  }
  return true;
}

void CloseResultFile(std::ofstream& file, std::unique_ptr<char[]>& buffer,
                     const std::string& path) {
  if (file.is_open()) {
    file.flush();
    const bool flushed = file.good();
    file.close();
    if (!flushed || file.fail()) std::cerr << "could not write data: " << path << std::endl;
  }
  // Detach the buffer before freeing it, so that the stream never refers to
  // freed memory.
  file.rdbuf()->pubsetbuf(nullptr, 0);
  buffer.reset();
}

}  // namespace writers
}  // namespace tvsim
