#include "sys/pool.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <boost/functional/hash.hpp>

#include "sys/fail.h"
#include "sys/temporary_path.h"

namespace {

const char kFilePrefix[] = "tvbus";

int Success(const std::string& uuid, ipc::ModelPutResponse* response) {
  response->set_status(ipc::ModelPutResponse::OK);
  response->set_url(kPoolUrlPrefix + uuid);
  return 1;
}

// Compares a model text with a pooled file's whole content, byte for byte
// (model texts may hold NUL bytes). False when the file cannot be read;
// otherwise true with *equal set.
bool CompareWithFile(const std::string& text, const char* path, bool* equal) {
  // The "e" asks glibc for close-on-exec, so a child started meanwhile does not inherit the
  // descriptor.
  FILE* file = fopen(path, "rbe");
  if (file == nullptr) return false;
  std::string content;
  char chunk[4096];
  std::size_t count;
  while ((count = fread(chunk, 1, sizeof chunk, file)) > 0) content.append(chunk, count);
  const bool failed = ferror(file) != 0;
  fclose(file);
  if (failed) return false;
  *equal = content == text;
  return true;
}

}  // namespace

Pool::Pool(const std::string& dir) : directory_(dir) {}

Pool::~Pool() {
  for (auto& entry : paths_) {
    remove(entry.second);
    free(entry.second);
  }
  paths_.clear();
  uuids_.clear();
}

int Pool::PutModel(const std::string& body, ipc::ModelPutResponse* response) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::size_t hash = boost::hash<std::string>()(body);
  auto known = uuids_.find(hash);
  if (known != uuids_.end()) {
    const std::string& uuid = known->second;
    auto path = paths_.find(uuid);
    if (path == paths_.end()) {
      return Fail(response, ipc::ModelPutResponse::FILESYSTEM_ERROR,
                  "could not find file in pool: " + uuid);
    }
    // Only ENOENT counts as removed. Any other access failure goes on to CompareWithFile, whose
    // read fails and gives FILESYSTEM_ERROR.
    if (access(path->second, F_OK) != 0 && errno == ENOENT) {
      // Removed behind the pool's back (a cleaner of the temporary
      // directory): store the text again, or it could never be used again.
      TemporaryPath maker(kFilePrefix, directory_);
      char* rewritten = maker.Create(body.data(), body.size());
      if (rewritten == nullptr) {
        return Fail(response, ipc::ModelPutResponse::FILESYSTEM_ERROR,
                    "could not create temporary file");
      }
      // The old path is freed here, so a char* handed out earlier for this uuid is no longer
      // valid. The url itself stays the same.
      free(path->second);
      path->second = rewritten;
      return Success(uuid, response);
    }
    bool equal = false;
    if (!CompareWithFile(body, path->second, &equal)) {
      return Fail(response, ipc::ModelPutResponse::FILESYSTEM_ERROR,
                  std::string("could not read file in pool: ") + path->second);
    }
    // Same hash, different text: nothing is stored, and the earlier text keeps its url.
    if (!equal) {
      return Fail(response, ipc::ModelPutResponse::FILESYSTEM_ERROR,
                  "hash collision detected: " + uuid);
    }
    return Success(uuid, response);
  }

  TemporaryPath maker(kFilePrefix, directory_);
  char* path = maker.Create(body.data(), body.size());
  if (path == nullptr) {
    return Fail(response, ipc::ModelPutResponse::FILESYSTEM_ERROR,
                "could not create temporary file");
  }
  // Draws again while the uuid is taken, so no two texts ever share one.
  std::string uuid = uuid_generator_();
  while (paths_.count(uuid) != 0) uuid = uuid_generator_();
  paths_[uuid] = path;
  uuids_[hash] = uuid;
  return Success(uuid, response);
}

int Pool::GetModelPath(const char* url, char** path) {
  std::lock_guard<std::mutex> lock(mutex_);
  return FindReadablePath(url, path);
}

int Pool::GetModelPath(const char* url, std::string* path) {
  std::lock_guard<std::mutex> lock(mutex_);
  char* pooled = nullptr;
  const int found = FindReadablePath(url, &pooled);
  // Copied while the lock is still held, so a concurrent PutModel cannot free the text during the
  // copy.
  if (found == 1) *path = pooled;
  return found;
}

char* Pool::GetModelPathFromUuid(const char* uuid) {
  std::lock_guard<std::mutex> lock(mutex_);
  return FindPath(uuid);
}

int Pool::FindReadablePath(const char* url, char** path) {
  if (url == nullptr || !IsPoolUrl(url)) return -1;
  char* pooled = FindPath(url + sizeof(kPoolUrlPrefix) - 1);
  if (pooled == nullptr) return -1;
  // Opened only to test that it can be read. A known uuid whose file cannot be opened gives 0, not
  // -1.
  FILE* file = fopen(pooled, "rbe");
  if (file == nullptr) return 0;
  fclose(file);
  *path = pooled;
  return 1;
}

char* Pool::FindPath(const char* uuid) {
  if (uuid == nullptr) return nullptr;
  auto found = paths_.find(uuid);
  return found == paths_.end() ? nullptr : found->second;
}
