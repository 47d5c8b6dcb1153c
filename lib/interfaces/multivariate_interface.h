#ifndef TVSIM_INTERFACES_MULTIVARIATE_INTERFACE_H_
#define TVSIM_INTERFACES_MULTIVARIATE_INTERFACE_H_

#include <set>
#include <string>
#include <vector>

#include "interfaces/output_filter.h"
#include "interfaces/sim_interface.h"
#include "interfaces/writer_support.h"

namespace tvsim {

// Writes the objects its filter selects as comma-separated text: the header
// line "time,<name>,...", then one line per output step with the time and one
// value per column. Columns are the selected ODEs and functions of the run in
// plan order, named by their labelled name (own name, "@" and the label when
// there is one); `ids` holds their local ids. A name that holds a comma, a
// double quote, a carriage return or a line feed is written in double quotes
// with each double quote in it doubled (RFC 4180), so that every line has one
// field per column. Numbers are written in the shortest form that reads back
// as the same double (see writers::AppendNumber).
//
// The file is the given path in a one-process run; with several processes the
// path, ".", and the rank padded with '0' to the digits of (world size - 1)
// (".0", ".1"; ".00" ... ".11"). It is opened in Initialize and replaces what
// the path held with the first data line (see writers::ResultFile); the
// header, made in ObjectsRebalanced, goes out with it. A data line is written
// with one write on the first step after ObjectsRebalanced, then every
// granularity × cycle-ratio steps, and on the run's last step.
//
// Failures, recorded under "../../../lib/interfaces/multivariate_interface":
// a granularity that is not positive or a file that cannot be opened fails
// Initialize; a failed header write fails ObjectsRebalanced and a failed data
// write the step; a failed final flush or close is kept as close_error().
class MultivariateInterface : public SimInterface, public SimOutputFilter<std::vector<int>> {
 public:
  static constexpr char kTime[] = "time";
  static constexpr char kSeparator[] = ",";
  static constexpr char kTerminator[] = "\n";

  MultivariateInterface(const std::string& path, int granularity);
  MultivariateInterface(const MultivariateInterface&) = delete;
  MultivariateInterface& operator=(const MultivariateInterface&) = delete;

  using SimInterface::Initialize;
  bool Initialize(InterfaceInitOptions& options, std::set<ObjSetRequest>& requests,
                  base::Message* message) override;
  // Makes a new output cycle, writes the header line and selects the columns
  // anew.
  bool ObjectsRebalanced(DataObjSet& objects, DataValSet& values, const SimCurState& state,
                         base::Message* message) override;
  bool AdvanceStep(DataObjSet& objects, DataValSet& values, const SimCurState& state,
                   CalcObjEvaluator* evaluator, base::Message* message) override;
  // Flushes and closes the file, frees the buffer, drops the cycle.
  void Finalize() override;

  // Appends `name` to `header` as one CSV field: as it is, or quoted (see
  // the class comment).
  static void AppendHeaderField(const std::string& name, std::string* header);

  // Writes to the open descriptor `fd` (taken over) instead of opening the
  // file, from where `start` says (see writers::ResultFile::UseDescriptor).
  void UseDescriptor(
      int fd, writers::ResultFile::Start start = writers::ResultFile::Start::kWhereItStands) {
    result_.UseDescriptor(fd, start);
  }

  // The path given to the constructor.
  const std::string& path() const { return path_; }
  // The file actually written (with the rank suffix); empty before Initialize.
  const std::string& file_path() const { return result_.path(); }
  // "could not write data: <path>" when Finalize's flush or close lost
  // results, else empty.
  const std::string& close_error() const { return result_.close_error(); }

 private:
  std::string path_;
  writers::ResultFile result_;
  // One data line; kept so that its memory serves every step.
  std::string line_;
};

}  // namespace tvsim

#endif  // TVSIM_INTERFACES_MULTIVARIATE_INTERFACE_H_
