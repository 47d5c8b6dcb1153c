#ifndef TVSIM_INTERFACES_OUTPUT_INTERFACE_H_
#define TVSIM_INTERFACES_OUTPUT_INTERFACE_H_

// Formatted text results: one line per object and output step, built from a
// format string with %-directives:
//   %F  the object's full name        %N  the object's own name
//   (both with "@" and the instance's label for a template copy, as the
//   CSV and TVDF names)
//   %M  its module's uuid (36 chars)  %T  the current time
//   %V  its current value             %m  its id (see FormatIdKind)
// Any other character after '%' writes nothing (so "%%" writes nothing), a
// '%' at the end ends the format, other characters are copied, and every
// line ends with "\n". Numbers are written in the shortest form that reads
// back as the same double (see writers::AppendNumber: 0.07, 1e-07).

#include <set>
#include <string>

#include "interfaces/output_filter.h"
#include "interfaces/sim_interface.h"
#include "interfaces/writer_support.h"

namespace tvsim {

// What %m writes.
enum class FormatIdKind {
  kLocalId,   // the local id, in decimal
  kGlobalId,  // the global id as GSimID prints it ("12", "12.0")
};

// Appends the line of `object` for `format` to `out`, "\n" included.
// `time_text` is what %T writes; %N writes the object's name in every output
// as `names` gives it; %V reads the current buffer of `values`.
void WriteFormattedLine(const std::string& format, const DataObjSet& set, const DataObj& object,
                        const OutputNames& names, const std::string& time_text,
                        const DataValSet& values, FormatIdKind id_kind, std::string* out);

// The time as %T writes it (see writers::AppendNumber).
std::string FormatTime(double time);

// Writes the ODEs and functions of the run (request of mask 15, no
// communication), in plan order and narrowed by the filter when it is
// enabled, to the file at the path it is given; every process writes to that
// same path. The file is opened in Initialize and replaces what the path
// held with the first output step (see writers::ResultFile); the lines of one
// output step go out with one write, on the first step after
// ObjectsRebalanced, then every granularity × cycle-ratio steps, and on the
// run's last step.
//
// Failures, recorded under "../../../lib/interfaces/output_interface": a
// granularity that is not positive or a file that cannot be opened fails
// Initialize; a failed write fails the step; a failed final flush or close
// is kept as close_error().
class OutputInterface : public SimInterface, public SimOutputFilter<std::set<int>> {
 public:
  OutputInterface(const std::string& format, const std::string& path, int granularity);
  OutputInterface(const OutputInterface&) = delete;
  OutputInterface& operator=(const OutputInterface&) = delete;

  using SimInterface::Initialize;
  bool Initialize(InterfaceInitOptions& options, std::set<ObjSetRequest>& requests,
                  base::Message* message) override;
  // Makes a new output cycle and selects the objects anew.
  bool ObjectsRebalanced(DataObjSet& objects, DataValSet& values, const SimCurState& state,
                         base::Message* message) override;
  bool AdvanceStep(DataObjSet& objects, DataValSet& values, const SimCurState& state,
                   CalcObjEvaluator* evaluator, base::Message* message) override;
  // Flushes and closes the file, frees the buffer, drops the cycle.
  void Finalize() override;

  // Writes to the open descriptor `fd` (taken over) instead of opening the
  // file, from where `start` says (see writers::ResultFile::UseDescriptor).
  void UseDescriptor(
      int fd, writers::ResultFile::Start start = writers::ResultFile::Start::kWhereItStands) {
    result_.UseDescriptor(fd, start);
  }

  const std::string& format() const { return format_; }
  const std::string& path() const { return path_; }
  // "could not write data: <path>" when Finalize's flush or close lost
  // results, else empty.
  const std::string& close_error() const { return result_.close_error(); }

 private:
  std::string format_;
  std::string path_;
  writers::ResultFile result_;
  // The lines of one output step; kept so that its memory serves every step.
  std::string lines_;
  OutputNames names_;
};

}  // namespace tvsim

#endif  // TVSIM_INTERFACES_OUTPUT_INTERFACE_H_
