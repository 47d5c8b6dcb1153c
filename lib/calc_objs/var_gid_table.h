#ifndef TVSIM_CALC_OBJS_VAR_GID_TABLE_H_
#define TVSIM_CALC_OBJS_VAR_GID_TABLE_H_

#include <cstddef>
#include <string_view>

#include <boost/uuid/uuid.hpp>

#include "base/name_table.h"
#include "base/uuid_key.h"
#include "core/gsim_id.h"

namespace tvsim {

// Table from (scope uuid, variable name) to the id registered for it. A load
// fills it with an entry per variable of a unit or a model and asks it once
// per variable an equation reads, so it is a flat name table keyed by the
// scope's bytes followed by the name.
class VarGIDTable {
 public:
  // Enters the id unless the name is there under the scope already; whether
  // it was entered now.
  bool Emplace(const boost::uuids::uuid& scope, std::string_view name, const GSimID& id) {
    return ids_.Emplace(base::UuidNameKey(scope, name).view(), id).second;
  }
  // Enters the id, replacing the one there.
  void Set(const boost::uuids::uuid& scope, std::string_view name, const GSimID& id) {
    ids_.Set(base::UuidNameKey(scope, name).view(), id);
  }
  // The id of the name under the scope, or null.
  const GSimID* Find(const boost::uuids::uuid& scope, std::string_view name) const {
    return ids_.Find(base::UuidNameKey(scope, name).view());
  }

  std::size_t size() const { return ids_.size(); }
  bool empty() const { return ids_.empty(); }
  // Drops every entry and gives back the memory.
  void Clear() { ids_.Clear(); }

 private:
  base::NameTable<GSimID> ids_;
};

}  // namespace tvsim

#endif  // TVSIM_CALC_OBJS_VAR_GID_TABLE_H_
