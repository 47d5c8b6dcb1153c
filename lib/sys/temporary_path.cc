#include "sys/temporary_path.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include <boost/filesystem/operations.hpp>
#include <boost/system/error_code.hpp>

namespace {

// The directory as standard error shows it: in double quotes, with a double
// quote or an ampersand inside preceded by an ampersand.
std::string Quoted(const std::string& directory) {
  std::string text = "\"";
  for (char c : directory) {
    if (c == '"' || c == '&') text += '&';
    text += c;
  }
  return text + "\"";
}

bool IsDirectory(const std::string& directory) {
  // The error_code forms: a directory that cannot be examined (for example
  // one that cannot be searched) is reported like a missing one instead of
  // throwing into the service's request handling.
  boost::system::error_code error;
  return boost::filesystem::exists(directory, error) &&
         boost::filesystem::is_directory(directory, error) && !error;
}

// Creates the file; returns its malloc'ed path with the open descriptor in
// *fd, or null.
char* MakeTemporaryFile(std::string prefix, const std::string& dir, int* fd) {
  const std::string base = TemporaryFolder(dir);
  if (!IsDirectory(base)) {
    std::cerr << Quoted(base) << " is not a proper directory\n";
    return nullptr;
  }
  std::string pattern = base;
  if (pattern.back() != '/') pattern += '/';
  pattern += prefix + ".XXXXXX";

  char* path = static_cast<char*>(malloc(pattern.size() + 1));
  if (path == nullptr) {
    std::cerr << "could not allocate filepath\n";
    return nullptr;
  }
  memcpy(path, pattern.c_str(), pattern.size() + 1);
  *fd = mkostemp(path, O_CLOEXEC);
  if (*fd < 0) {
    std::cerr << "could not make temporary file: " << path << "\n";
    free(path);
    return nullptr;
  }
  return path;
}

// Writes all `size` bytes; false when the file could not take them all.
bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (written == 0) return false;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace

std::string TemporaryFolder(const std::string& dir) {
  const char* tmpdir = getenv("TMPDIR");
  if (tmpdir != nullptr && tmpdir[0] != '\0') return tmpdir;
  return dir.empty() ? "/tmp" : dir;
}

TemporaryPath::TemporaryPath() : prefix_("tmp") {}

TemporaryPath::TemporaryPath(const std::string& prefix, const std::string& dir)
    : prefix_(prefix), directory_(dir) {}

char* TemporaryPath::Touch() {
  int fd = -1;
  char* path = MakeTemporaryFile(prefix_, directory_, &fd);
  if (path != nullptr) close(fd);
  return path;
}

char* TemporaryPath::Create(const void* data, std::size_t size) {
  int fd = -1;
  char* path = MakeTemporaryFile(prefix_, directory_, &fd);
  if (path == nullptr) return nullptr;
  // A short write would hand out a truncated model or request as if it were
  // whole, so anything less than every byte is a failure.
  const bool written = WriteAll(fd, static_cast<const char*>(data), size);
  if (close(fd) != 0 || !written) {
    remove(path);
    free(path);
    return nullptr;
  }
  return path;
}
