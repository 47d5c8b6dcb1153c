#ifndef TVSIM_BASE_NAME_TABLE_H_
#define TVSIM_BASE_NAME_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/assert.h"

namespace base {

// A table from names to values, for the tables a load fills with an entry
// per quantity of a unit or per variable of a model and then asks once per
// name an equation reads. A node-based hash table follows three or four
// pointers to unrelated blocks per question, and in a unit of a hundred
// thousand quantities each of them is a cache miss; here an entry is a slot
// of one array (open addressing, linear probing) and the names' characters
// lie one after another in one buffer, so that a question reads one slot and,
// when a hash matches, one name. Freeing the table frees two blocks.
//
// Names are copied in. An entry stays until Clear; there is no erasing.
template <typename Value>
class NameTable {
 public:
  NameTable() = default;

  // Enters the value under the name unless the name is there already; the
  // value stored under the name, and whether it was entered now.
  std::pair<Value*, bool> Emplace(std::string_view name, const Value& value) {
    if ((size_ + 1) * 2 > slots_.size()) Grow();
    const std::uint32_t hash = Hash(name);
    Slot* slot = &slots_[Probe(name, hash)];
    if (slot->length != kEmpty) return {&slot->value, false};
    TVSIM_ASSERT(name.size() < kEmpty);
    slot->hash = hash;
    slot->length = static_cast<std::uint32_t>(name.size());
    slot->offset = chars_.size();
    slot->value = value;
    chars_.append(name.data(), name.size());
    ++size_;
    return {&slot->value, true};
  }

  // Enters the value under the name, replacing the one there.
  void Set(std::string_view name, const Value& value) { *Emplace(name, value).first = value; }

  // The value under the name, or null.
  const Value* Find(std::string_view name) const {
    if (size_ == 0) return nullptr;
    const Slot& slot = slots_[Probe(name, Hash(name))];
    return slot.length != kEmpty ? &slot.value : nullptr;
  }
  Value* Find(std::string_view name) {
    return const_cast<Value*>(static_cast<const NameTable*>(this)->Find(name));
  }
  bool Contains(std::string_view name) const { return Find(name) != nullptr; }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // Makes room for count entries in all, so that filling it rehashes nothing.
  void Reserve(std::size_t count) {
    std::size_t capacity = kMinSlots;
    while (capacity < count * 2) capacity *= 2;
    if (capacity > slots_.size()) Rehash(capacity);
  }

  // Drops every entry and gives back the memory.
  void Clear() {
    std::vector<Slot>().swap(slots_);
    std::string().swap(chars_);
    size_ = 0;
  }

 private:
  static constexpr std::uint32_t kEmpty = 0xffffffffu;
  static constexpr std::size_t kMinSlots = 8;

  struct Slot {
    std::uint32_t hash = 0;
    std::uint32_t length = kEmpty;  // of the name; kEmpty marks a free slot
    std::size_t offset = 0;         // of the name in chars_
    Value value{};
  };

  static std::uint32_t Hash(std::string_view name) {
    return static_cast<std::uint32_t>(std::hash<std::string_view>()(name));
  }

  // The index of the name's slot, or of the free slot where it would go. The
  // table is never more than half full, so a free slot ends every probe.
  std::size_t Probe(std::string_view name, std::uint32_t hash) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots_[i];
      if (slot.length == kEmpty) return i;
      if (slot.hash == hash && slot.length == name.size() &&
          name.compare(0, name.size(), chars_.data() + slot.offset, slot.length) == 0) {
        return i;
      }
    }
  }

  void Grow() { Rehash(slots_.empty() ? kMinSlots : slots_.size() * 2); }

  // Moves the entries into capacity slots (a power of two) by their stored
  // hashes: no name is read again.
  void Rehash(std::size_t capacity) {
    std::vector<Slot> old(capacity);
    old.swap(slots_);
    const std::size_t mask = capacity - 1;
    for (Slot& entry : old) {
      if (entry.length == kEmpty) continue;
      std::size_t i = entry.hash & mask;
      while (slots_[i].length != kEmpty) i = (i + 1) & mask;
      slots_[i] = std::move(entry);
    }
  }

  std::vector<Slot> slots_;
  std::string chars_;
  std::size_t size_ = 0;
};

}  // namespace base

#endif  // TVSIM_BASE_NAME_TABLE_H_
