/*
 * Implements the handle methods that need a value set: a record is the kind in four bytes, then
 * the payload, and a double handle resolves its id through its set on each access.
 */
#include "data_vals/data_val.h"

#include "base/binary_io.h"
#include "data_vals/data_val_set.h"

namespace tvsim {

void DataVal::Print(std::ostream& os) const { os << "(unknown DataVal:" << id_ << ")"; }

bool DataVal::Serialize(const DataValSet& values, std::ostream& os) const {
  const int32_t kind = type_;
  base::AssignAndWrite(os, &kind);
  return SerializeData(values, os);
}

std::ostream& operator<<(std::ostream& os, const DataVal& val) {
  val.Print(os);
  return os;
}

void* DataValDouble::adr() const { return values_->at(id()); }

bool DataValDouble::SerializeData(const DataValSet& values, std::ostream& os) const {
  base::AssignAndWrite(os, values.at(id()));
  return os.good();
}

void DataValDouble::Print(std::ostream& os) const { os << value(); }

// A variable id writes the set's current buffer, so the target moves with SetCurrentBuffer.
void DataValDouble::SetValue(double x) { *values_->at(id()) = x; }

double DataValDouble::value() const { return *values_->at(id()); }

}  // namespace tvsim
