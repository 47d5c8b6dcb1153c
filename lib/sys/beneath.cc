#include "sys/beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <vector>

namespace {

std::atomic<bool> openat2_disabled{false};

bool HasParentComponent(const std::string& path) {
  for (std::string::size_type at = path.find(".."); at != std::string::npos;
       at = path.find("..", at + 1)) {
    const bool starts = at == 0 || path[at - 1] == '/';
    const bool ends = at + 2 == path.size() || path[at + 2] == '/';
    if (starts && ends) return true;
  }
  return false;
}

// Closes a descriptor of the walk unless it is the caller's folder.
void CloseWalked(int fd, int dir) {
  if (fd != dir) close(fd);
}

// The component walk: every folder on the way is opened with O_NOFOLLOW, so
// that a link there fails instead of being followed.
int OpenByComponents(int dir, const std::string& path, int flags, mode_t mode) {
  std::vector<std::string> parts;
  std::string::size_type start = 0;
  while (start <= path.size()) {
    const std::string::size_type slash = path.find('/', start);
    const std::string::size_type end = slash == std::string::npos ? path.size() : slash;
    if (end > start) parts.push_back(path.substr(start, end - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  int current = dir;
  if (!path.empty() && path[0] == '/') {
    current = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (current < 0) return -1;
  }
  // A path of folders alone ("a/", ".") names the last of them.
  if (parts.empty()) parts.push_back(".");
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    int next =
        last ? openat(current, parts[i].c_str(), flags | O_NOFOLLOW, mode)
             : openat(current, parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int error = errno;
    if (next < 0 && error == ENOTDIR) {
      // O_NOFOLLOW | O_DIRECTORY on a link fails as if it named no folder
      // (and O_PATH | O_NOFOLLOW alone would open the link itself).
      struct stat status;
      if (fstatat(current, parts[i].c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(status.st_mode)) {
        error = ELOOP;
      }
    }
    struct stat opened;
    if (next >= 0 && last && fstat(next, &opened) == 0 && S_ISLNK(opened.st_mode)) {
      close(next);
      next = -1;
      error = ELOOP;
    }
    CloseWalked(current, dir);
    if (next < 0) {
      errno = error;
      return -1;
    }
    current = next;
  }
  return current;
}

// Filesystems whose "regular files" are the kernel's own controls.
bool IsKernelFilesystem(int fd) {
  struct statfs filesystem;
  if (fstatfs(fd, &filesystem) != 0) return true;
  constexpr long kProcMagic = 0x9fa0;
  constexpr long kSysfsMagic = 0x62656572;
  return filesystem.f_type == kProcMagic || filesystem.f_type == kSysfsMagic;
}

}  // namespace

int OpenWithoutLinks(int dir, const std::string& path, int flags, mode_t mode, bool beneath) {
  // openat2 would let a ".." pass that stays beneath; the walk cannot tell.
  // Neither way takes one, so that both refuse the same paths.
  if (beneath && (HasParentComponent(path) || (!path.empty() && path[0] == '/'))) {
    errno = EXDEV;
    return -1;
  }
  if (!openat2_disabled.load()) {
    open_how how{};
    // Without O_NOFOLLOW, so that a link as the last component fails too
    // (with it, O_PATH would open the link itself).
    how.flags = static_cast<unsigned long long>(flags & ~O_NOFOLLOW);
    how.mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? mode : 0;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | (beneath ? RESOLVE_BENEATH : 0);
    const long fd = syscall(SYS_openat2, dir, path.c_str(), &how, sizeof how);
    if (fd >= 0 || errno != ENOSYS) return static_cast<int>(fd);
  }
  return OpenByComponents(dir, path, flags, mode);
}

int OpenResultFileWithoutLinks(int dir, const std::string& path, bool beneath) {
  const int fd = OpenWithoutLinks(dir, path, O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                                  0666, beneath);
  if (fd < 0) return -1;
  struct stat status;
  int error = 0;
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || IsKernelFilesystem(fd)) {
    error = ENXIO;
  } else if (status.st_nlink > 1) {
    error = EMLINK;
  } else if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    error = errno;
  }
  if (error != 0) {
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

void SetOpenat2DisabledForTesting(bool disabled) { openat2_disabled.store(disabled); }
