#ifndef TVSIM_INTERFACES_WRITER_SUPPORT_H_
#define TVSIM_INTERFACES_WRITER_SUPPORT_H_

// Pieces shared by the result writers: number precision, the checks of the
// output interval, and opening and closing a result file behind a large
// stream buffer.

#include <fstream>
#include <ios>
#include <limits>
#include <memory>
#include <string>

#include "base/cycle.h"

namespace base {

class Message;

// Sets the stream's precision to the significant decimal digits of T that
// survive a round trip through text (16 for double).
template <typename T>
void MaximizePrecision(std::ios_base& stream) {
  stream.precision(std::numeric_limits<T>::digits10 + 1);
}

}  // namespace base

namespace tvsim {

class SimCurState;

namespace writers {

// Every text and binary result file is written through a buffer of this size.
constexpr std::streamsize kStreamBufferSize = 0x100000;

// True when the granularity is positive; else records "granularity must be
// greater than 0: <n>" under `source` and returns false. The granularity comes
// from the start request, so a bad one is refused instead of aborting.
bool CheckGranularity(int granularity, const char* source, base::Message* message);

// The output cycle of a writer: on the first call, then every granularity ×
// cycle-ratio calls. Null, with an error recorded under `source`, when the
// granularity (see CheckGranularity) or the clock's cycle ratio ("cycle ratio
// must be greater than 0: <n>") is not positive.
std::unique_ptr<base::Cycle<long>> MakeOutputCycle(int granularity, const SimCurState& state,
                                                   const char* source, base::Message* message);

// "could not open file: <path>; <reason>" for the error number `error`.
std::string OpenErrorText(const std::string& path, int error);

// Gives `file` a new buffer of kStreamBufferSize bytes (stored in `buffer`,
// which must outlive the open file), then opens `path` for output with the
// C locale, truncating it. False, with the open error recorded under
// `source`, when the file cannot be opened.
bool OpenResultFile(const std::string& path, std::ios_base::openmode mode, std::ofstream& file,
                    std::unique_ptr<char[]>& buffer, const char* source, base::Message* message);

// Flushes and closes `file` when it is open, then frees `buffer`. A failed
// flush or close, which loses the rest of the results, is written to standard
// error as "could not write data: <path>": the callers (Finalize) cannot
// report otherwise.
void CloseResultFile(std::ofstream& file, std::unique_ptr<char[]>& buffer, const std::string& path);

}  // namespace writers
}  // namespace tvsim

#endif  // TVSIM_INTERFACES_WRITER_SUPPORT_H_
