/*
 * Keeps diagnostics in a multimap keyed by kind, so each kind's entries stay in insertion order
 * and every query reads one kind's key range.
 */
#include "base/message.h"

#include <sstream>

namespace base {

void Message::Error(int line, const std::string& file, const std::string& text) {
  items_.emplace(kError, MessageItem(line, file, text));
}

void Message::Warn(int line, const std::string& file, const std::string& text) {
  items_.emplace(kWarning, MessageItem(line, file, text));
}

void Message::Inform(int line, const std::string& file, const std::string& text) {
  items_.emplace(kInformation, MessageItem(line, file, text));
}

void Message::Append(const Message& other) {
  // Appending to itself would insert into the map it is walking, so a copy is walked instead,
  // doubling each entry.
  if (&other == this) {
    const Message copy = other;
    Append(copy);
    return;
  }
  // A hint of end() puts each entry after the existing entries of the same kind.
  for (const auto& item : other.items_) items_.insert(items_.end(), item);
}

std::string Message::GetError() const {
  auto it = items_.lower_bound(kError);
  if (it == items_.end() || it->first != kError) return std::string();
  return it->second.body();
}

std::string Message::GetWarnings() const {
  std::ostringstream os;
  auto range = items_.equal_range(kWarning);
  for (auto it = range.first; it != range.second; ++it) os << it->second.body() << "\n";
  return os.str();
}

int Message::GetNumOfErrors() const { return static_cast<int>(items_.count(kError)); }

int Message::GetNumOfWarnings() const { return static_cast<int>(items_.count(kWarning)); }

}  // namespace base
