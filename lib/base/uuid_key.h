#ifndef TVSIM_BASE_UUID_KEY_H_
#define TVSIM_BASE_UUID_KEY_H_

#include <string_view>

#include <boost/uuid/uuid.hpp>

namespace base {

// The uuid's bytes as the key of a name table.
inline std::string_view UuidKey(const boost::uuids::uuid& uuid) {
  return std::string_view(reinterpret_cast<const char*>(uuid.data), uuid.size());
}

}  // namespace base

#endif  // TVSIM_BASE_UUID_KEY_H_
