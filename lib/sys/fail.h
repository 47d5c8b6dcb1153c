#ifndef TVSIM_SYS_FAIL_H_
#define TVSIM_SYS_FAIL_H_

#include <cstddef>
#include <string>

// Failure step shared by every service operation that answers with a
// protobuf response: clears the whole response, sets its status and its
// error_message, and returns -1 (the operations' failure result).
template <class T>
int Fail(T* response, typename T::Status status, const std::string& text) {
  response->Clear();
  response->set_status(status);
  response->set_error_message(text);
  return -1;
}

// What an error text repeats of a request field: the field itself when it
// is short, otherwise its first kExcerptBytes bytes and "…". A client's
// field of megabytes must not come back as a flood of log messages. A NUL
// byte in it is shown as "\0": as itself it would end the text wherever
// the text is read as a C string, and the field would seem shorter.
constexpr std::size_t kExcerptBytes = 256;
inline std::string Excerpt(const std::string& field) {
  const bool cut = field.size() > kExcerptBytes;
  std::string shown;
  for (std::size_t i = 0; i < field.size() && i < kExcerptBytes; ++i) {
    if (field[i] == '\0') {
      shown += "\\0";
    } else {
      shown += field[i];
    }
  }
  return cut ? shown + "\u2026" : shown;
}

#endif  // TVSIM_SYS_FAIL_H_
