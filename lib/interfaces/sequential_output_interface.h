#ifndef TVSIM_INTERFACES_SEQUENTIAL_OUTPUT_INTERFACE_H_
#define TVSIM_INTERFACES_SEQUENTIAL_OUTPUT_INTERFACE_H_

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "interfaces/output_filter.h"
#include "interfaces/sim_interface.h"
#include "interfaces/writer_support.h"

namespace tvsim {

// Writes the objects its filter selects to a TVDF file (layout in
// binary_output_interface.h) at the path it is given, columns in filter
// order: the time, then each selected ODE and function of the run in plan
// order. `ids` holds the columns as (local id, labelled full name).
//
// The file is opened in Initialize and written through a buffer of BUFSIZ
// bytes (a reader of a running table sees its rows soon); it
// replaces what the path held with the first row, which the header and names
// block go out with (see writers::ResultFile): a run that ends before its
// first row leaves an existing file as it was. A row is written with one
// write on the first step after ObjectsRebalanced, then every granularity ×
// cycle-ratio steps, and on the run's last step.
//
// Failures, recorded under "../../../lib/interfaces/sequential_output_interface"
// and returned as false: a granularity that is not positive or a file that
// cannot be opened ("could not open file: <path>; <reason>", both
// Initialize), a failed header or names write ("could not write header:
// <path>") and a failed row write ("could not write data: <path>"). The file
// keeps what was written before. A close that fails (the buffer's last rows
// lost) is kept as close_error().
class SequentialOutputInterface : public SimInterface,
                                  public SimOutputFilter<std::vector<std::pair<int, std::string>>> {
 public:
  SequentialOutputInterface(const std::string& path, int granularity);
  SequentialOutputInterface(const SequentialOutputInterface&) = delete;
  SequentialOutputInterface& operator=(const SequentialOutputInterface&) = delete;
  ~SequentialOutputInterface() override;

  using SimInterface::Initialize;
  bool Initialize(InterfaceInitOptions& options, std::set<ObjSetRequest>& requests,
                  base::Message* message) override;
  // Another call starts the file anew, from the next row on, with the
  // columns selected now.
  bool ObjectsRebalanced(DataObjSet& objects, DataValSet& values, const SimCurState& state,
                         base::Message* message) override;
  bool AdvanceStep(DataObjSet& objects, DataValSet& values, const SimCurState& state,
                   CalcObjEvaluator* evaluator, base::Message* message) override;
  // Frees the row buffer, closes the file, drops the cycle.
  void Finalize() override;

  // Writes to the open descriptor `fd`, which it takes over, instead of
  // opening the path: from the file's start, emptied with the first row as
  // a file opened by its path would be (see writers::ResultFile). The path
  // then only names the file in messages. Call before Initialize.
  void UseDescriptor(int fd);

  const std::string& path() const { return path_; }
  // "could not write data: <path>" when closing the file lost rows, else
  // empty.
  const std::string& close_error() const { return result_.close_error(); }

 private:
  std::string path_;
  writers::ResultFile result_;
  // Time, then one value per column.
  std::vector<double> row_;
};

}  // namespace tvsim

#endif  // TVSIM_INTERFACES_SEQUENTIAL_OUTPUT_INTERFACE_H_
