// Conversion of the object set's naming tables to and from the ipc table
// messages, for outside programs. Entries refer to each other by their 0-based
// position in the sibling table; a uuid travels as its 16 bytes in order.

#include <algorithm>
#include <cstring>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "base/assert.h"
#include "data_objs/data_obj_set.h"
#include "pb/ipc.pb.h"

namespace tvsim {

namespace {

void CopyUuidToString(const boost::uuids::uuid& uuid, std::string* out) {
  out->assign(reinterpret_cast<const char*>(uuid.data), sizeof(uuid.data));
}

// False, leaving *uuid alone, unless `bytes` holds exactly 16 bytes.
bool CopyStringToUuid(const std::string& bytes, boost::uuids::uuid* uuid) {
  if (bytes.size() != sizeof(uuid->data)) return false;
  std::memcpy(uuid->data, bytes.data(), sizeof(uuid->data));
  return true;
}

bool InRange(int32_t index, int size) { return index >= 0 && index < size; }

// The tables come from other programs: an entry that does not fit is passed
// over with one line on standard error, never trusted.
void SkipEntry(const char* table, int position, const char* reason) {
  std::cerr << "naming tables: " << table << " entry " << position << " skipped: " << reason
            << std::endl;
}

}  // namespace

void DataObjSet::StoreTables(ipc::SpaceTable* spaces, ipc::NameTable* names,
                             ipc::ScopeTable* scopes, ipc::SymbolTable* symbols) const {
  TVSIM_ASSERT(spaces != nullptr && names != nullptr && scopes != nullptr && symbols != nullptr);

  std::map<const base::Space*, int32_t> space_positions;
  int32_t position = 0;
  for (const base::Space& space : spaces_) {
    ipc::SpaceEntry* entry = spaces->add_entry();
    CopyUuidToString(space.id(), entry->mutable_id());
    entry->set_name(space.name());
    space_positions[&space] = position++;
  }

  std::map<const std::string*, int32_t> name_positions;
  position = 0;
  for (const std::string& name : names_) {
    names->add_entry()->set_name(name);
    name_positions[&name] = position++;
  }

  // In uuid order, whatever order the table keeps them in.
  std::vector<const base::Scope*> by_uuid;
  by_uuid.reserve(scope_map_.size());
  for (const auto& uuid_scope : scope_map_) by_uuid.push_back(&uuid_scope.second);
  std::sort(by_uuid.begin(), by_uuid.end(),
            [](const base::Scope* a, const base::Scope* b) { return a->uuid() < b->uuid(); });
  std::map<boost::uuids::uuid, int32_t> sm;
  position = 0;
  for (const base::Scope* in_order : by_uuid) {
    const base::Scope& scope = *in_order;
    ipc::ScopeEntry* entry = scopes->add_entry();
    CopyUuidToString(scope.uuid(), entry->mutable_uuid());
    entry->set_index_at_space(space_positions.at(&*scope.it()));
    entry->set_label(scope.label());
    sm[scope.uuid()] = position++;
  }

  for (const auto& id_symbol : symbols_) {
    const base::Symbol& symbol = id_symbol.second;
    const auto sm_it = sm.find(symbol.GetScopeUuid());
    // Every scope a symbol refers to has been listed above.
    TVSIM_ASSERT(sm_it != sm.end());
    ipc::SymbolEntry* entry = symbols->add_entry();
    // The sub-id does not travel; it reads back as -1.
    entry->set_gid(id_symbol.first.gid());
    entry->set_index_at_name(name_positions.at(&*symbol.it()));
    entry->set_index_at_scope(sm_it->second);
  }
}

bool DataObjSet::LoadTables(const ipc::SpaceTable& spaces, const ipc::NameTable& names,
                            const ipc::ScopeTable& scopes, const ipc::SymbolTable& symbols) {
  // Ids are handed out from 0 upwards, each after the largest one loaded: a
  // negative id cannot come from a set, and from kMaxId - 1 on no id would
  // be left for the set to hand out next (GetNewID would stop the program).
  for (int i = 0; i < symbols.entry_size(); ++i) {
    const int32_t gid = symbols.entry(i).gid();
    if (gid < 0 || gid >= kMaxId - 1) {
      std::cerr << "naming tables refused: symbol entry " << i << " has the id " << gid
                << ", outside 0 to " << kMaxId - 2 << std::endl;
      return false;
    }
  }

  for (int i = 0; i < scopes.entry_size(); ++i) {
    const ipc::ScopeEntry& entry = scopes.entry(i);
    boost::uuids::uuid uuid;
    if (!CopyStringToUuid(entry.uuid(), &uuid)) {
      SkipEntry("scope", i, "uuid is not 16 bytes");
      continue;
    }
    if (!InRange(entry.index_at_space(), spaces.entry_size())) {
      SkipEntry("scope", i, "space index out of range");
      continue;
    }
    const ipc::SpaceEntry& space_entry = spaces.entry(entry.index_at_space());
    boost::uuids::uuid space_id;
    if (!CopyStringToUuid(space_entry.id(), &space_id)) {
      SkipEntry("scope", i, "space id is not 16 bytes");
      continue;
    }
    const std::set<base::Space>::const_iterator space = InternSpace(space_id, space_entry.name());
    // A scope already present stays.
    scope_map_.emplace(uuid, base::Scope(uuid, space, entry.label()));
  }

  std::vector<SymbolEntry> loaded;
  for (int i = 0; i < symbols.entry_size(); ++i) {
    const ipc::SymbolEntry& entry = symbols.entry(i);
    if (!InRange(entry.index_at_name(), names.entry_size())) {
      SkipEntry("symbol", i, "name index out of range");
      continue;
    }
    if (!InRange(entry.index_at_scope(), scopes.entry_size())) {
      SkipEntry("symbol", i, "scope index out of range");
      continue;
    }
    boost::uuids::uuid uuid;
    const auto it = CopyStringToUuid(scopes.entry(entry.index_at_scope()).uuid(), &uuid)
                        ? scope_map_.find(uuid)
                        : scope_map_.end();
    if (it == scope_map_.end()) {
      // Only a scope entry skipped above leaves a symbol without its scope.
      SkipEntry("symbol", i, "its scope was not loaded");
      continue;
    }
    const std::set<std::string>::const_iterator name =
        names_.insert(names.entry(entry.index_at_name()).name()).first;
    loaded.emplace_back(GSimID(entry.gid(), -1), base::Symbol(name, it->second));
    // Ids handed out later must not collide with loaded ones: GetNewID would
    // otherwise return a taken id whose new symbol is silently dropped.
    if (entry.gid() >= next_id_) next_id_ = entry.gid() + 1;
  }
  // A symbol already present stays.
  MergeSymbols(loaded);
  return true;
}

}  // namespace tvsim
