#ifndef TVSIM_INTERFACES_BINARY_OUTPUT_INTERFACE_H_
#define TVSIM_INTERFACES_BINARY_OUTPUT_INTERFACE_H_

// TVDF result files: a binary table of doubles.
//
// Layout (host byte order, no padding, no terminator anywhere):
//   header       44 bytes, tvdf::TVDFHeaderStruct
//   names block  int32 4, "time", then per object column an int32 byte
//                length n and the n bytes of its labelled full name
//   rows         one per output step: the time as a double, then one double
//                per object column
// The file holds no row count: it follows from the file's length.

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/gsim_id.h"
#include "interfaces/sim_interface.h"
#include "interfaces/writer_support.h"

namespace tvdf {

// The fixed 44-byte header of a TVDF file. The constructor fills the magic,
// the version bytes and the creation time; the writer fills the rest.
struct TVDFHeaderStruct {
  // "TVDF", bytes 1 1 0 0, and the current time in UTC as
  // "YYYY-MM-DDTHH:MM:SSZ" ("1970-01-01T00:00:00Z" when the time cannot be
  // formatted in 19 characters). The four counts are 0.
  TVDFHeaderStruct();

  char magic[4];
  uint8_t version[4];
  // 19 characters of the time, then 'Z' in place of a terminator.
  char created[20];
  // Columns including the time column.
  uint32_t columns;
  uint32_t reserved1;
  // Byte length of the names block that follows the header.
  uint32_t names_length;
  uint32_t reserved2;
};

static_assert(sizeof(TVDFHeaderStruct) == 44, "the TVDF header is 44 bytes");
static_assert(offsetof(TVDFHeaderStruct, version) == 4, "TVDF header layout");
static_assert(offsetof(TVDFHeaderStruct, created) == 8, "TVDF header layout");
static_assert(offsetof(TVDFHeaderStruct, columns) == 28, "TVDF header layout");
static_assert(offsetof(TVDFHeaderStruct, reserved1) == 32, "TVDF header layout");
static_assert(offsetof(TVDFHeaderStruct, names_length) == 36, "TVDF header layout");
static_assert(offsetof(TVDFHeaderStruct, reserved2) == 40, "TVDF header layout");

// Appends one entry of a names block: the int32 byte length, then the bytes.
void AppendName(const std::string& name, std::string* block);
// A names block that holds the time column alone.
std::string TimeNamesBlock();
// The bytes that start a TVDF file: the header for `columns` columns (the
// time column included) and a names block `names`, then `names`.
std::string HeaderWithNames(unsigned long columns, const std::string& names);

}  // namespace tvdf

namespace tvsim {

// Writes every ODE and function of the run (request of mask 15, no
// communication) to "binary_result.dat" in the working directory, or to
// "binary_result_<rank>.dat" when the run has several processes. Columns are
// the time and then the objects in ascending local id.
//
// The file is opened in Initialize and written through a 1 MiB buffer; it
// replaces what the path held with the first row, which the header and names
// block go out with (see writers::ResultFile), so a run that never steps
// leaves an existing file as it was. Rows are written on the first
// step after ObjectsRebalanced, then every granularity × cycle-ratio steps,
// and on the run's last step.
//
// A negative granularity writes every step, like 1.
//
// Failures: a granularity of 0 or a file that cannot be opened fails
// Initialize; a failed write fails the step; a failed final flush or close is
// kept as close_error(). Errors are recorded under
// "../../../lib/interfaces/binary_output_interface".
class BinaryOutputInterface : public SimInterface {
 public:
  explicit BinaryOutputInterface(int granularity);
  // The bool and the string have no effect.
  BinaryOutputInterface(int granularity, bool, std::string);
  BinaryOutputInterface(const BinaryOutputInterface&) = delete;
  BinaryOutputInterface& operator=(const BinaryOutputInterface&) = delete;

  using SimInterface::Initialize;
  bool Initialize(InterfaceInitOptions& options, std::set<ObjSetRequest>& requests,
                  base::Message* message) override;
  // Makes a new output cycle and rebuilds the columns and the header held for
  // the next row. Another call puts a new header before the next row, in the
  // same file.
  bool ObjectsRebalanced(DataObjSet& objects, DataValSet& values, const SimCurState& state,
                         base::Message* message) override;
  bool AdvanceStep(DataObjSet& objects, DataValSet& values, const SimCurState& state,
                   CalcObjEvaluator* evaluator, base::Message* message) override;
  // Flushes and closes the file, frees the buffer, drops the cycle.
  void Finalize() override;

  // Gives `buffer` a new array of `size` bytes as its buffer and returns it
  // (the caller owns it); null when `buffer` is null. Call before opening.
  char* SetRdbuf(std::basic_filebuf<char>* buffer, unsigned long size);
  // Writes the header for `columns` columns and a names block `names`, then
  // `names`, to `out`. True while `out` is still good.
  bool OutputHeader(std::ostream& out, unsigned long columns, std::string names);

  // The result file's path; empty before Initialize.
  const std::string& file_path() const { return result_.path(); }
  // "could not write data: <path>" when Finalize's flush or close lost
  // results, else empty.
  const std::string& close_error() const { return result_.close_error(); }

 private:
  int world_size_;
  int rank_;
  writers::ResultFile result_;
  ObjSetRequest request_;
  // Local ids of the object columns, ascending.
  std::vector<int> columns_;
  // One row, reused at every output step.
  std::vector<double> row_;
};

}  // namespace tvsim

#endif  // TVSIM_INTERFACES_BINARY_OUTPUT_INTERFACE_H_
