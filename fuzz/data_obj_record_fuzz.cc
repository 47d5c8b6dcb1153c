// A data-object record (as another process sends it) through the object
// reader; an object it accepts prints, and writes back to a record that
// reads as the same object.

#include <memory>
#include <sstream>
#include <string>

#include "data_objs/data_obj.h"
#include "data_vals/data_val_manager.h"
#include "data_vals/data_val_set.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tvsim::DataValManager manager;
  tvsim::DataValSet& values = manager.GetDefaultSet();
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  std::unique_ptr<tvsim::DataObj> object(tvsim::DataObjFactory::DeserializeDataObj(in, values));
  if (!object) return 0;
  std::ostringstream text;
  object->Print(text);
  std::ostringstream record;
  if (!tvsim::DataObjFactory::SerializeDataObj(object.get(), values, record)) return 0;
  std::istringstream again(record.str());
  std::unique_ptr<tvsim::DataObj> back(tvsim::DataObjFactory::DeserializeDataObj(again, values));
  TVSIM_FUZZ_CHECK(back != nullptr);
  std::ostringstream back_record;
  TVSIM_FUZZ_CHECK(tvsim::DataObjFactory::SerializeDataObj(back.get(), values, back_record));
  TVSIM_FUZZ_CHECK(back_record.str() == record.str());
  return 0;
}
