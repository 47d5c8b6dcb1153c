#ifndef TVSIM_DATA_VALS_DATA_VAL_FACTORY_H_
#define TVSIM_DATA_VALS_DATA_VAL_FACTORY_H_

#include <istream>
#include <ostream>

#include "core/gsim_id.h"
#include "data_vals/data_val.h"
#include "data_vals/data_val_set.h"

namespace tvsim {

// Writes and reads value records (host byte order, no padding):
//   offset 0, 4 bytes: kind (1 or 2), signed 32-bit
//   offset 4, 8 bytes: kind 2 only, the double
// The readers take records from other processes: an unknown kind or a short
// record gives null, and nothing is created or replaced.
class DataValFactory {
 public:
  // The record of gid's value; false without a value.
  bool SerializeDataVal(const GSimID& gid, DataValSet& values, std::ostream& os);
  // Reads one record and makes a constant (or a value without payload).
  DataVal* DeserializeDataVal(std::istream& is, DataValSet& values);
  // Reads one record and makes the variable value of gid, replacing any value
  // gid had.
  DataVal* DeserializeDataVal(const GSimID& gid, std::istream& is, DataValSet& values);
};

}  // namespace tvsim

#endif  // TVSIM_DATA_VALS_DATA_VAL_FACTORY_H_
