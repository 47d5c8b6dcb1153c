#ifndef TVSIM_FUZZ_FUZZ_SUPPORT_H_
#define TVSIM_FUZZ_FUZZ_SUPPORT_H_

// Helpers shared by the fuzz harnesses. Each harness defines
// LLVMFuzzerTestOneInput; it is linked either with libFuzzer or with the
// replay driver of the test suite, which feeds it every kept input.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace tvsim_fuzz {

// The directory for files a harness writes: TMPDIR when set, else /tmp.
inline std::string ScratchDir() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

// The input as a file, for readers that take a path. One file per process
// and name, overwritten by each input; removed when the harness's object goes.
class ScratchFile {
 public:
  ScratchFile(const char* name, const uint8_t* data, size_t size)
      : path_(ScratchDir() + "/tvsim-fuzz-" + std::to_string(getpid()) + "-" + name) {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  ~ScratchFile() { std::remove(path_.c_str()); }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Takes the input apart front to back; reading past the end gives zeros and
// empty parts.
class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  uint8_t Byte() { return size_ > 0 ? (--size_, *data_++) : 0; }
  // A part of at most `limit` bytes whose length is the next byte.
  std::string Part(size_t limit = 255) {
    size_t n = Byte();
    if (n > limit) n = limit;
    return Take(n);
  }
  // A part whose length is the next two bytes, big-endian.
  std::string LongPart() {
    const size_t n = static_cast<size_t>(Byte()) << 8 | Byte();
    return Take(n);
  }
  std::string Rest() { return Take(size_); }
  size_t size() const { return size_; }

 private:
  std::string Take(size_t n) {
    if (n > size_) n = size_;
    std::string part(reinterpret_cast<const char*>(data_), n);
    data_ += n;
    size_ -= n;
    return part;
  }

  const uint8_t* data_;
  size_t size_;
};

// A broken invariant of the code under test: reported and aborted, so that
// the fuzzer keeps the input.
#define TVSIM_FUZZ_CHECK(condition)                                                      \
  do {                                                                                   \
    if (!(condition)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                      \
    }                                                                                    \
  } while (0)

}  // namespace tvsim_fuzz

#endif  // TVSIM_FUZZ_FUZZ_SUPPORT_H_
