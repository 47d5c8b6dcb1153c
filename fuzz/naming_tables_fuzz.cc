// Naming tables (space, name, scope and symbol tables, as another process
// sends them) through the object set's LoadTables. What it accepts stores
// back into tables that load into the same naming again.

#include <cstdio>
#include <cstdlib>
#include <map>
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

  std::string Text() const {
    return spaces.DebugString() + names.DebugString() + scopes.DebugString() +
           symbols.DebugString();
  }
};

// Each symbol's id with its name, scope uuid and label, space id and name,
// as stored tables tell them.
std::map<int32_t, std::string> Naming(const Tables& t) {
  std::map<int32_t, std::string> naming;
  for (const ipc::SymbolEntry& symbol : t.symbols.entry()) {
    const ipc::ScopeEntry& scope = t.scopes.entry(symbol.index_at_scope());
    const ipc::SpaceEntry& space = t.spaces.entry(scope.index_at_space());
    naming[symbol.gid()] = t.names.entry(symbol.index_at_name()).name() + "|" + scope.uuid() + "|" +
                           scope.label() + "|" + space.id() + "|" + space.name();
  }
  return naming;
}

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
  // Names and spaces that no symbol uses (the name of a symbol whose id was
  // taken already, say) need not travel; the naming itself must.
  const Tables restored = Store(again);
  if (std::getenv("TVSIM_FUZZ_VERBOSE") != nullptr && Naming(restored) != Naming(stored)) {
    std::fprintf(stderr, "loaded:\n%s\nstored:\n%s\nstored again:\n%s\n", in.Text().c_str(),
                 stored.Text().c_str(), restored.Text().c_str());
  }
  TVSIM_FUZZ_CHECK(Naming(restored) == Naming(stored));
  return 0;
}
