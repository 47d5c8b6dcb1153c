#include "data_vals/data_val_factory.h"

#include <cstdint>
#include <cstring>

#include "base/binary_io.h"

namespace tvsim {

namespace {

// Reads one value record and creates its value: a constant when gid is null,
// else the value of *gid. The whole record is read before anything is
// created, so a malformed record leaves the store as it was.
DataVal* ReadRecord(const GSimID* gid, std::istream& is, DataValSet& values) {
  int32_t kind = 0;
  base::ReadAndAssign(is, &kind);
  if (!is) return nullptr;
  switch (kind) {
    case DATAVAL_NONE: {
      const DataValInfo info(DATAVAL_NONE, 0);
      return gid != nullptr ? values.CreateDataVal(*gid, info) : values.CreateDataVal(info);
    }
    case DATAVAL_DOUBLE: {
      char payload[sizeof(double)];
      is.read(payload, sizeof(payload));
      if (!is || is.gcount() != static_cast<std::streamsize>(sizeof(payload))) return nullptr;
      DataValDouble* val =
          gid != nullptr ? values.CreateDataValDouble(*gid, 0.0) : values.CreateDataValDouble(0.0);
      std::memcpy(val->adr(), payload, sizeof(payload));
      return val;
    }
    default:
      return nullptr;
  }
}

}  // namespace

bool DataValFactory::SerializeDataVal(const GSimID& gid, DataValSet& values, std::ostream& os) {
  return values.Serialize(gid, os);
}

DataVal* DataValFactory::DeserializeDataVal(std::istream& is, DataValSet& values) {
  return ReadRecord(nullptr, is, values);
}

DataVal* DataValFactory::DeserializeDataVal(const GSimID& gid, std::istream& is,
                                            DataValSet& values) {
  return ReadRecord(&gid, is, values);
}

}  // namespace tvsim
