#ifndef TVSIM_INTERFACES_PRINT_INTERFACE_H_
#define TVSIM_INTERFACES_PRINT_INTERFACE_H_

#include <set>
#include <string>
#include <vector>

#include "core/gsim_id.h"
#include "interfaces/output_filter.h"
#include "interfaces/sim_interface.h"
#include "interfaces/writer_support.h"

namespace tvsim {

// Writes formatted text lines (directives in output_interface.h; %m writes
// the global id) for the ODEs and functions of the run whose full name
// contains any of its patterns (plain, case-sensitive substrings; an empty
// pattern is in every name). When no object matches, or there are no
// patterns, it writes every object. Objects go in ascending global id.
//
// The file is "result_<rank>.dat" in the working directory (rank 0 in a
// one-process run), opened in Initialize and replacing what it held with
// the first output step (see writers::ResultFile); the lines of one output
// step go out with one write, on the first step after ObjectsRebalanced,
// then every granularity × cycle-ratio steps, and on the run's last step.
//
// Failures, recorded under "../../../lib/interfaces/print_interface": a
// granularity that is not positive or a file that cannot be opened fails
// Initialize; a failed write fails the step; a failed final flush or close
// is kept as close_error().
class PrintInterface : public SimInterface {
 public:
  PrintInterface(const std::string& format, std::vector<std::string> patterns, int granularity);
  PrintInterface(const PrintInterface&) = delete;
  PrintInterface& operator=(const PrintInterface&) = delete;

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

  // The result file's path; empty before Initialize.
  const std::string& file_path() const { return result_.path(); }
  // "could not write data: <path>" when Finalize's flush or close lost
  // results, else empty.
  const std::string& close_error() const { return result_.close_error(); }
  // The global ids selected by the last ObjectsRebalanced.
  const std::set<GSimID>& selected() const { return selected_; }

 private:
  writers::ResultFile result_;
  ObjSetRequest request_;
  std::string format_;
  std::vector<std::string> patterns_;
  std::set<GSimID> selected_;
  OutputNames names_;
  // The lines of one output step; kept so that its memory serves every step.
  std::string lines_;
};

}  // namespace tvsim

#endif  // TVSIM_INTERFACES_PRINT_INTERFACE_H_
