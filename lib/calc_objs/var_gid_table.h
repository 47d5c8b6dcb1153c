#ifndef TVSIM_CALC_OBJS_VAR_GID_TABLE_H_
#define TVSIM_CALC_OBJS_VAR_GID_TABLE_H_

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include <boost/uuid/uuid.hpp>

#include "base/name_table.h"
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
    return ids_.Emplace(Key(scope, name).view(), id).second;
  }
  // Enters the id, replacing the one there.
  void Set(const boost::uuids::uuid& scope, std::string_view name, const GSimID& id) {
    ids_.Set(Key(scope, name).view(), id);
  }
  // The id of the name under the scope, or null.
  const GSimID* Find(const boost::uuids::uuid& scope, std::string_view name) const {
    return ids_.Find(Key(scope, name).view());
  }

  std::size_t size() const { return ids_.size(); }
  bool empty() const { return ids_.empty(); }
  // Drops every entry and gives back the memory.
  void Clear() { ids_.Clear(); }

 private:
  // The scope's bytes and the name, one after the other: on the stack for
  // the names models use, on the heap for longer ones.
  class Key {
   public:
    Key(const boost::uuids::uuid& scope, std::string_view name)
        : size_(scope.size() + name.size()) {
      if (size_ > sizeof(inline_)) long_.resize(size_);
      data_ = size_ > sizeof(inline_) ? &long_[0] : inline_;
      std::memcpy(data_, scope.data, scope.size());
      if (!name.empty()) std::memcpy(data_ + scope.size(), name.data(), name.size());
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;

    std::string_view view() const { return std::string_view(data_, size_); }

   private:
    std::size_t size_;
    char* data_;
    char inline_[80];
    std::string long_;
  };

  base::NameTable<GSimID> ids_;
};

}  // namespace tvsim

#endif  // TVSIM_CALC_OBJS_VAR_GID_TABLE_H_
