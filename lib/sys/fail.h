#ifndef TVSIM_SYS_FAIL_H_
#define TVSIM_SYS_FAIL_H_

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

#endif  // TVSIM_SYS_FAIL_H_
