#ifndef TVSIM_SYS_POOL_H_
#define TVSIM_SYS_POOL_H_

#include <cstddef>
#include <map>
#include <mutex>
#include <string>

#include "base/uuid_generator.h"
#include "pb/ipc.pb.h"
#include "sys/temporary_path.h"

// The scheme of pool addresses.
constexpr char kPoolUrlPrefix[] = "morix:///";

// True when `url` is a pool address (begins with kPoolUrlPrefix).
inline bool IsPoolUrl(const std::string& url) {
  return url.compare(0, sizeof(kPoolUrlPrefix) - 1, kPoolUrlPrefix) == 0;
}

// The service's model pool: every distinct model text is stored once, as a
// file named "tvbus." + six characters in the pool directory (or in TMPDIR
// when it is set and not empty), and addressed as "morix:///" followed by a
// uuid of the pool's own. The same text put again gets the same address.
// Addresses are only keys: nothing in them ever becomes part of a path.
//
// Pooled files live exactly as long as the pool. Every operation may be
// called from any thread, also at the same time (the daemon puts models
// while simulation starts look them up).
class Pool {
 public:
  explicit Pool(const std::string& dir);
  // Removes every pooled file.
  ~Pool();

  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Stores `body` (or finds it stored). Returns 1 with status OK and the url
  // set; -1 with status FILESYSTEM_ERROR and the error text when the file
  // cannot be made, a pooled file cannot be read back, or a different text
  // with the same hash is already stored. The pool is unchanged by a failure.
  // A pooled file that was deleted from disk is written again (under the
  // same url) when its text is put again.
  int PutModel(const std::string& body, ipc::ModelPutResponse* response);

  // Turns a pool url into the pooled file's path: -1 when `url` is not
  // "morix:///" followed by a stored uuid, 0 when the file cannot be opened
  // for reading, 1 with the path stored through `path`. The path is the
  // pool's own text: valid while the pool lives and no PutModel stores its
  // text again after its file was removed; the caller does not free it.
  int GetModelPath(const char* url, char** path);
  // As above, with a copy of the path: what a caller on another thread than
  // PutModel's uses.
  int GetModelPath(const char* url, std::string* path);

  // The pooled path of that uuid text, or null; the pool's own text as above.
  char* GetModelPathFromUuid(const char* uuid);

  // The folder that models put now are stored in.
  std::string folder() const { return TemporaryFolder(directory_); }

 private:
  // GetModelPath and GetModelPathFromUuid with the mutex held.
  int FindReadablePath(const char* url, char** path);
  char* FindPath(const char* uuid);

  // Guards everything below.
  std::mutex mutex_;
  std::string directory_;
  std::map<std::string, char*> paths_;        // uuid -> malloc'ed path, owned
  std::map<std::size_t, std::string> uuids_;  // hash of a model text -> uuid
  base::UuidGenerator uuid_generator_;
};

#endif  // TVSIM_SYS_POOL_H_
