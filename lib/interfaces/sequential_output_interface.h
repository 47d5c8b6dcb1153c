#ifndef TVSIM_INTERFACES_SEQUENTIAL_OUTPUT_INTERFACE_H_
#define TVSIM_INTERFACES_SEQUENTIAL_OUTPUT_INTERFACE_H_

#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/cycle.h"
#include "interfaces/output_filter.h"
#include "interfaces/sim_interface.h"

namespace tvsim {

// Writes the objects its filter selects to a TVDF file (layout in
// binary_output_interface.h) at the path it is given, columns in filter
// order: the time, then each selected ODE and function of the run in plan
// order. `ids` holds the columns as (local id, labelled full name).
//
// The file is created in ObjectsRebalanced, together with its header and
// names block; a row is written with one fwrite on the first step after it,
// then every granularity × cycle-ratio steps, and on the run's last step.
//
// Failures, recorded under "../../../lib/interfaces/sequential_output_interface"
// and returned as false: a granularity that is not positive (Initialize), a
// file that cannot be created ("could not open file: <path>; <reason>"), a
// failed header or names write ("could not write header: <path>") and a
// failed row write ("could not write data: <path>"). The file keeps what was
// written before. A close that fails (fclose writes what stdio still holds)
// is kept as close_error().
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
  // Another call closes the earlier file and starts the file anew with the
  // columns selected now.
  bool ObjectsRebalanced(DataObjSet& objects, DataValSet& values, const SimCurState& state,
                         base::Message* message) override;
  bool AdvanceStep(DataObjSet& objects, DataValSet& values, const SimCurState& state,
                   CalcObjEvaluator* evaluator, base::Message* message) override;
  // Frees the row buffer, closes the file, drops the cycle.
  void Finalize() override;

  // Writes to the open descriptor `fd`, which it takes over, instead of
  // creating the file: at its start, truncated at each ObjectsRebalanced as
  // a created file would be. The path then only names the file in
  // messages. Call before Initialize.
  void UseDescriptor(int fd);

  const std::string& path() const { return path_; }
  // "could not write data: <path>" when closing the file lost rows, else
  // empty.
  const std::string& close_error() const { return close_error_; }

 private:
  // The file opened for a new table: the given descriptor's file emptied,
  // or the path created; null with errno set when that fails.
  std::FILE* OpenFile();
  // Closes the file when one is open; a failed close sets close_error_.
  void CloseFile();

  std::string path_;
  std::string close_error_;
  int granularity_;
  std::unique_ptr<base::Cycle<long>> cycle_;
  // Owned; null until ObjectsRebalanced opens it.
  std::FILE* file_;
  // Given to UseDescriptor, owned; -1 for none.
  int descriptor_ = -1;
  // Time, then one value per column.
  std::vector<double> row_;
};

}  // namespace tvsim

#endif  // TVSIM_INTERFACES_SEQUENTIAL_OUTPUT_INTERFACE_H_
