#ifndef TVSIM_SYS_PROBE_H_
#define TVSIM_SYS_PROBE_H_

#include "pb/ipc.pb.h"

// Asks the outside probe program about a model file. The program is started
// (in a process group of its own, with an empty signal mask and every signal
// at its default disposition, umask 022, standard input from "/dev/null", no
// descriptor above standard error) with the command line
//   <program> -f "<model_path>" -o "<output path>"
// where the output path is a fresh temporary file (prefix "tmp", in TMPDIR or
// "/tmp"). `program` is the daemon's own setting and is read by the shell as
// written; the two paths reach the program as single arguments exactly as
// given and are never read by the shell. The program must exit with status 0
// after writing one serialized ipc::ModelProbeResponse to the output path.
//
// Returns 1 when the program's answer was read into `response` (which then
// holds exactly what the program wrote); -1 after Fail with
//   FILESYSTEM_ERROR "failed to touch temporary file" or "could not open file: <path>",
//   PROCESS_ERROR    "failed to call system: <command>" (the program could not be started or
//                    waited for),
//   PARSE_ERROR      "could not parse model" (a non-zero exit status or signal, or an output
//                    that is no complete response),
//   MEMORY_ERROR     "could not re-allocate buf: <bytes read>".
// The output file is removed on every path. Blocks until the program ends,
// at most `timeout_seconds`: a program still running then is killed with
// whatever it started, giving PROCESS_ERROR "probe program did not finish
// within <n> seconds".
constexpr int kProbeTimeoutSeconds = 30;
int Probe(const char* program, const char* model_path, ipc::ModelProbeResponse* response,
          int timeout_seconds = kProbeTimeoutSeconds);

// Lowers the process's own soft limits of CPU time (seconds), file size and
// address space (bytes) to the given values; a value of 0 leaves its limit
// as it is (all three fields are required, so 0 stands for "no limit"), a
// soft limit already at or below a value is kept, hard limits are never changed, and values are
// compared as unsigned 64-bit numbers (a negative value therefore means "no lower limit"). Returns
// true when all three were dealt with; stops at the first failure, with one line on standard error,
// leaving earlier limits set.
bool SetResourceLimit(const ipc::ResourceLimit& limit);

#endif  // TVSIM_SYS_PROBE_H_
