// A run of message frames as they arrive on a connection (a 4-byte
// big-endian length, then a serialized envelope): each envelope that parses
// is framed again with Pack, which must give the same length and bytes that
// parse as the same envelope.

#include <cstring>
#include <memory>
#include <string>

#include "fuzz_support.h"
#include "interfaces/pack.h"
#include "pb/ipc.pb.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t at = 0;
  while (size - at >= 4) {
    const uint32_t length = static_cast<uint32_t>(data[at]) << 24 |
                            static_cast<uint32_t>(data[at + 1]) << 16 |
                            static_cast<uint32_t>(data[at + 2]) << 8 | data[at + 3];
    at += 4;
    if (length > size - at) return 0;  // the connection ended inside a frame
    ipc::Envelope envelope;
    const bool parsed = envelope.ParseFromArray(data + at, static_cast<int>(length));
    at += length;
    if (!parsed) continue;
    unsigned long framed_size = 0;
    std::unique_ptr<char[]> frame(Pack(envelope, &framed_size));
    TVSIM_FUZZ_CHECK(frame != nullptr);
    TVSIM_FUZZ_CHECK(framed_size == envelope.ByteSizeLong() + 4);
    const unsigned char* head = reinterpret_cast<const unsigned char*>(frame.get());
    const unsigned long announced = static_cast<unsigned long>(head[0]) << 24 |
                                    static_cast<unsigned long>(head[1]) << 16 |
                                    static_cast<unsigned long>(head[2]) << 8 | head[3];
    TVSIM_FUZZ_CHECK(announced + 4 == framed_size);
    ipc::Envelope back;
    TVSIM_FUZZ_CHECK(back.ParseFromArray(frame.get() + 4, static_cast<int>(announced)));
    TVSIM_FUZZ_CHECK(back.SerializeAsString() == envelope.SerializeAsString());
  }
  return 0;
}
