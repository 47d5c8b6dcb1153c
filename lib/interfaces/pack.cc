#include "interfaces/pack.h"

#include <climits>
#include <cstddef>
#include <iostream>
#include <new>

template <class T>
char* Pack(const T& message, unsigned long* size) {
  const std::size_t length = message.ByteSizeLong();
  // Serializing an incomplete message aborts inside protobuf, and a length
  // beyond INT_MAX cannot be handed to SerializeToArray nor kept in the
  // 32-bit header: both take the failure path instead.
  char* frame = nullptr;
  if (length <= static_cast<std::size_t>(INT_MAX) && message.IsInitialized()) {
    frame = new (std::nothrow) char[length + 4];
  }
  if (frame != nullptr) {
    frame[0] = static_cast<char>((length >> 24) & 0xff);
    frame[1] = static_cast<char>((length >> 16) & 0xff);
    frame[2] = static_cast<char>((length >> 8) & 0xff);
    frame[3] = static_cast<char>(length & 0xff);
    if (message.SerializeToArray(frame + 4, static_cast<int>(length))) {
      *size = static_cast<unsigned long>(length) + 4;
      return frame;
    }
  }
  std::cerr << "could not serialize to array: " << static_cast<unsigned long>(length) << "\n";
  delete[] frame;
  return nullptr;
}

template char* Pack<ipc::Envelope>(const ipc::Envelope& message, unsigned long* size);
