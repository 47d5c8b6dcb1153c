// Value records (as another process sends them) through both value readers:
// as a constant, and as the variable value of an object; an accepted value
// writes back to the same record.

#include <memory>
#include <sstream>
#include <string>

#include "core/gsim_id.h"
#include "data_vals/data_val.h"
#include "data_vals/data_val_factory.h"
#include "data_vals/data_val_manager.h"
#include "data_vals/data_val_set.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tvsim::DataValManager manager;
  tvsim::DataValSet& values = manager.GetDefaultSet();
  tvsim::DataValFactory factory;
  const std::string input(reinterpret_cast<const char*>(data), size);
  {
    std::istringstream in(input);
    tvsim::DataVal* constant = factory.DeserializeDataVal(in, values);
    (void)constant;  // the value set owns what the reader made
  }
  // The same bytes as a run of variable values of objects 0, 1, 2, ...
  std::istringstream in(input);
  for (int id = 0; id < 16; ++id) {
    const tvsim::GSimID gid(id);
    tvsim::DataVal* value = factory.DeserializeDataVal(gid, in, values);
    if (value == nullptr) break;
    std::ostringstream record;
    TVSIM_FUZZ_CHECK(factory.SerializeDataVal(gid, values, record));
    std::istringstream again(record.str());
    TVSIM_FUZZ_CHECK(factory.DeserializeDataVal(gid, again, values) != nullptr);
    std::ostringstream second;
    TVSIM_FUZZ_CHECK(factory.SerializeDataVal(gid, values, second));
    TVSIM_FUZZ_CHECK(second.str() == record.str());
  }
  return 0;
}
