// Naming tables (space, name, scope and symbol tables, as another process
// sends them) through the object set's LoadTables. What it accepts stores
// back into tables that load into the same naming again.

#include <stdexcept>
#include <string>

#include "core/gsim_id.h"
#include "data_objs/data_obj_set.h"
#include "fuzz_support.h"
#include "pb/ipc.pb.h"

namespace {

struct Tables {
  ipc::SpaceTable spaces;
  ipc::NameTable names;
  ipc::ScopeTable scopes;
  ipc::SymbolTable symbols;

  std::string Bytes() const {
    return spaces.SerializePartialAsString() + "|" + names.SerializePartialAsString() + "|" +
           scopes.SerializePartialAsString() + "|" + symbols.SerializePartialAsString();
  }
};

Tables Store(const tvsim::DataObjSet& set) {
  Tables t;
  set.StoreTables(&t.spaces, &t.names, &t.scopes, &t.symbols);
  return t;
}

}  // namespace

// Four parts, each preceded by its two-byte big-endian length: the space,
// name, scope and symbol tables in the protobuf binary encoding.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tvsim_fuzz::Bytes bytes(data, size);
  Tables in;
  // Tables that lack a required field do not parse; the partial form gives
  // the loader entries with fields missing as well.
  const bool partial = bytes.Byte() & 1;
  const std::string parts[4] = {bytes.LongPart(), bytes.LongPart(), bytes.LongPart(),
                                bytes.LongPart()};
  google::protobuf::MessageLite* messages[4] = {&in.spaces, &in.names, &in.scopes, &in.symbols};
  for (int i = 0; i < 4; ++i) {
    const bool parsed = partial ? messages[i]->ParsePartialFromString(parts[i])
                                : messages[i]->ParseFromString(parts[i]);
    if (!parsed) return 0;
  }
  tvsim::DataObjSet set;
  set.LoadTables(in.spaces, in.names, in.scopes, in.symbols);
  for (const ipc::SymbolEntry& entry : in.symbols.entry()) {
    try {
      set.GetSymbol(tvsim::GSimID(entry.gid()));
    } catch (const std::out_of_range&) {
    }
  }
  const Tables stored = Store(set);
  tvsim::DataObjSet again;
  again.LoadTables(stored.spaces, stored.names, stored.scopes, stored.symbols);
  TVSIM_FUZZ_CHECK(Store(again).Bytes() == stored.Bytes());
  return 0;
}
