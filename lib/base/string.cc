#include "base/string.h"

#include <cstring>

#include "base/assert.h"

namespace base {

namespace {

// Bytes outside ASCII never count as white space, whatever the locale.
bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

char* String::Trim(char* src) {
  TVSIM_ASSERT(src);
  size_t len = std::strlen(src);
  if (len == 0) return src;
  char* start = src;
  while (len > 0 && IsSpace(*start)) {
    ++start;
    --len;
  }
  if (len == 0) return start;
  char* last = start + len - 1;
  while (last > start && IsSpace(*last)) *last-- = '\0';
  return start;
}

}  // namespace base
