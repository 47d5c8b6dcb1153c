#ifndef TVSIM_BASE_UUID_KEY_H_
#define TVSIM_BASE_UUID_KEY_H_

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include <boost/uuid/uuid.hpp>

namespace base {

// The uuid's bytes as the key of a name table.
inline std::string_view UuidKey(const boost::uuids::uuid& uuid) {
  return std::string_view(reinterpret_cast<const char*>(uuid.data), uuid.size());
}

// A uuid's bytes followed by a name, as the key of a name table: on the
// stack for the names models use, on the heap for longer ones.
class UuidNameKey {
 public:
  UuidNameKey(const boost::uuids::uuid& uuid, std::string_view name)
      : size_(uuid.size() + name.size()) {
    if (size_ > sizeof(inline_)) long_.resize(size_);
    data_ = size_ > sizeof(inline_) ? &long_[0] : inline_;
    std::memcpy(data_, uuid.data, uuid.size());
    if (!name.empty()) std::memcpy(data_ + uuid.size(), name.data(), name.size());
  }
  UuidNameKey(const UuidNameKey&) = delete;
  UuidNameKey& operator=(const UuidNameKey&) = delete;

  std::string_view view() const { return std::string_view(data_, size_); }

 private:
  std::size_t size_;
  char* data_;
  char inline_[80];
  std::string long_;
};

}  // namespace base

#endif  // TVSIM_BASE_UUID_KEY_H_
