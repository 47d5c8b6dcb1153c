#ifndef TVSIM_INTERFACES_WRITER_SUPPORT_H_
#define TVSIM_INTERFACES_WRITER_SUPPORT_H_

// Pieces shared by the result writers: the number format, the checks of the
// output interval, and the result file, written through a large buffer, with
// its output cycle as one part.

#include <ext/stdio_filebuf.h>

#include <ios>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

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

// Appends `value` to `out` in the number format of every text result: the
// shortest decimal text that reads back as the same double (std::to_chars,
// fixed or scientific notation, whichever is shorter): 0.07, 0.5, 1e-07,
// 1e+20, inf, -inf, nan. No locale changes it.
void AppendNumber(double value, std::string* out);

// "could not open file: <path>; <reason>" for the error number `error`.
std::string OpenErrorText(const std::string& path, int error);

// Counts one step on `cycle`: true on the steps the cycle fires on and on the
// run's last step (SimCurState::IsLastStep): every writer puts out that step
// whatever its granularity, so that the results always reach the end of the
// simulated length.
bool OutputDue(base::Cycle<long>& cycle, const SimCurState& state);

// "could not write data: <path>", the failure of a data write or of the final
// flush.
std::string WriteErrorText(const std::string& path);

// Where and when a writer with a stream file puts its results: the file,
// opened in the writer's Initialize and written through a buffer of
// kStreamBufferSize bytes with the C locale, and the output cycle, made anew
// in its ObjectsRebalanced (see MakeOutputCycle). Errors are recorded under
// the writer's `source`, which must outlive this object.
//
// A file replaces what its path held only once the run has results: Open
// creates a missing file but empties none, and the file is emptied, and its
// held header written, when the first data go out. A run that ends before
// that (a model refused, a failure in set-up, out of memory, a stop signal)
// leaves an existing file as it was.
class ResultFile {
 public:
  // Where a descriptor given to UseDescriptor is written.
  enum class Start {
    // Where its offset stands, keeping what is there (standard output in a
    // shell's redirection).
    kWhereItStands,
    // From its start, emptied when the first data go out, as a file opened
    // by its path (a file that its opener checked and holds).
    kFromItsStart,
  };

  // `buffer_size`: the bytes held before they go to the file.
  ResultFile(int granularity, const char* source,
             std::size_t buffer_size = static_cast<std::size_t>(kStreamBufferSize));
  ResultFile(const ResultFile&) = delete;
  ResultFile& operator=(const ResultFile&) = delete;
  // Closes the file (see Close) when the writer's Finalize did not run.
  ~ResultFile();

  // Makes the next Open write to the open descriptor `fd`, which this object
  // takes over, instead of opening its path, from where `start` says. The
  // path then only names the file in messages. A descriptor not used by an
  // Open is closed with this object.
  void UseDescriptor(int fd, Start start = Start::kWhereItStands);
  // Checks the granularity, then takes `path` as path() and opens it for
  // output (created when missing, emptied only by the first data), or takes
  // the descriptor given to UseDescriptor. `mode` is kept for the callers'
  // sake: every file is written byte for byte. False, with the error
  // recorded, when the granularity is not positive (path() is then
  // unchanged) or the file cannot be opened.
  bool Open(const std::string& path, std::ios_base::openmode mode, base::Message* message);
  // Starts a new output cycle for the clock of `state`. False, with the error
  // recorded, when the granularity or the cycle ratio is not positive.
  bool StartCycle(const SimCurState& state, base::Message* message);
  // Counts one step: true on the steps that write (see writers::OutputDue).
  // StartCycle must have succeeded.
  bool OutputDue(const SimCurState& state);
  // Holds `bytes` to go out, with one write, before the next data; a header
  // already held is replaced.
  void WriteHeader(std::string_view bytes);
  // Writes the held header, if any, then `bytes`, each with one write; the
  // first call empties the file first (unless it is written where it
  // stands). False, with "could not write header: <path>" or "could not
  // write data: <path>" recorded, when the file fails.
  bool WriteData(std::string_view bytes, base::Message* message);
  // Makes the next data start the file anew from its start, as a file
  // opened again by its path (what was written stays until then).
  void StartAnew();
  // Flushes and closes the file, frees its buffer and drops the cycle and a
  // held header. A flush or close that fails is kept as close_error(); the
  // writers' Finalize cannot return it, so the driving program asks for it
  // after the run.
  void Close();

  // The path the last Open took; empty before.
  const std::string& path() const { return path_; }
  // "could not write data: <path>" when the last Close lost results, else
  // empty (also before any Close; Open clears it).
  const std::string& close_error() const { return close_error_; }

 private:
  bool Write(std::string_view bytes, const char* failure, base::Message* message);
  // Empties the file before its first data, unless it is written where it
  // stands. False when that fails.
  bool Begin();

  int granularity_;
  const char* source_;
  std::size_t buffer_size_;
  std::string path_;
  std::string close_error_;
  // Null until StartCycle succeeds.
  std::unique_ptr<base::Cycle<long>> cycle_;
  // Given to UseDescriptor and not opened yet; -1 for none.
  int descriptor_ = -1;
  Start descriptor_start_ = Start::kWhereItStands;
  // How the open file is written, and whether data went out since it was
  // opened or started anew.
  Start start_ = Start::kFromItsStart;
  bool begun_ = false;
  // Held until the next data.
  std::string header_;
  // The open file's buffer, which owns its descriptor; null while closed.
  // Declared before the stream so that the stream goes before it.
  std::unique_ptr<__gnu_cxx::stdio_filebuf<char>> buffer_;
  std::ostream file_{nullptr};
};

}  // namespace writers
}  // namespace tvsim

#endif  // TVSIM_INTERFACES_WRITER_SUPPORT_H_
