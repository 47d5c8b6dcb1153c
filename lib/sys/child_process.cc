#include "sys/child_process.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

void PrepareChild() {
  setpgid(0, 0);
  umask(022);
  // Dispositions first: a signal that arrives once the mask is empty finds
  // its default action, never a handler of the daemon's.
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  // SIGKILL and SIGSTOP cannot be changed, and the C library keeps a few
  // signals of its own: those calls fail and change nothing.
  for (int signal = 1; signal < NSIG; ++signal) sigaction(signal, &action, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

void CloseDescriptorsAboveStandardError(int descriptor_bound) {
  if (close_range(STDERR_FILENO + 1, ~0U, 0) == 0) return;
  for (int fd = STDERR_FILENO + 1; fd < descriptor_bound; ++fd) close(fd);
}

int DescriptorBound() {
  const long open_max = sysconf(_SC_OPEN_MAX);
  return open_max > 0 && open_max < (1 << 16) ? static_cast<int>(open_max) : 1 << 16;
}
