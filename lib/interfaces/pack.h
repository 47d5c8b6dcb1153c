#ifndef TVSIM_INTERFACES_PACK_H_
#define TVSIM_INTERFACES_PACK_H_

#include "pb/ipc.pb.h"

// Envelope frame, the unit on the wire between processes:
//   offset 0, 4 bytes: N, the serialized message's length, unsigned 32-bit big-endian
//   offset 4, N bytes: the message in the standard protobuf binary encoding
// Frames follow each other on a connection with nothing between them.
//
// Returns a new frame holding `message` and sets *size to N + 4; the caller
// frees the buffer with delete[]. On failure (a message that lacks a required
// field, does not fit a 32-bit length, or does not serialize) writes
// "could not serialize to array: N" to standard error, leaves *size untouched
// and returns null. Instantiated for ipc::Envelope.
template <class T>
char* Pack(const T& message, unsigned long* size);

extern template char* Pack<ipc::Envelope>(const ipc::Envelope& message, unsigned long* size);

#endif  // TVSIM_INTERFACES_PACK_H_
