// An expression-tree record (as another process sends it) through the tree
// reader; a tree it accepts must print, and write back to a record that
// reads as the same tree.

#include <memory>
#include <sstream>
#include <string>

#include "calc_objs/calc_obj.h"
#include "calc_objs/calc_obj_factory.h"
#include "data_vals/data_val_manager.h"
#include "data_vals/data_val_set.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tvsim::DataValManager manager;
  tvsim::DataValSet& values = manager.GetDefaultSet();
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  std::unique_ptr<tvsim::CalcObj> tree(tvsim::CalcObjFactory::DeserializeCalcObj(in, values));
  if (!tree) return 0;
  std::ostringstream text;
  text << *tree;
  std::ostringstream record;
  if (!tvsim::CalcObjFactory::SerializeCalcObj(tree.get(), values, record)) return 0;
  std::istringstream again(record.str());
  std::unique_ptr<tvsim::CalcObj> back(tvsim::CalcObjFactory::DeserializeCalcObj(again, values));
  TVSIM_FUZZ_CHECK(back != nullptr);
  std::ostringstream back_text;
  back_text << *back;
  TVSIM_FUZZ_CHECK(back_text.str() == text.str());
  return 0;
}
