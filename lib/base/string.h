#ifndef TVSIM_BASE_STRING_H_
#define TVSIM_BASE_STRING_H_

namespace base {

// Static text helpers.
class String {
 public:
  // Trims white space (C locale: blank, tab, newline, vertical tab, form
  // feed, carriage return) at both ends of the NUL-terminated text src in
  // place. Trailing white space is overwritten with NUL; leading white space
  // stays in the buffer and the returned pointer skips it. src must not be
  // null.
  static char* Trim(char* src);
};

}  // namespace base

#endif  // TVSIM_BASE_STRING_H_
