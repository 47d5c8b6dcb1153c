#ifndef TVSIM_SYS_BENEATH_H_
#define TVSIM_SYS_BENEATH_H_

#include <sys/types.h>

#include <string>

// Opening a path without following any symbolic link on its way, so that a
// link placed there (before or during the call) cannot lead it elsewhere.

// Opens `path` relative to the folder descriptor `dir` with the open(2)
// `flags` and `mode`, refusing a symbolic link in any component (errno
// ELOOP). When `beneath` is set, the path must also stay beneath `dir`: an
// absolute path or any ".." component is refused (errno EXDEV). Uses
// openat2 where the kernel has it and otherwise opens one component after
// the other (O_NOFOLLOW | O_DIRECTORY), so that no component is resolved
// through a link. Returns the descriptor, or -1 with errno set.
int OpenWithoutLinks(int dir, const std::string& path, int flags, mode_t mode, bool beneath);

// Opens the file `path` (relative to `dir`, beneath it when `beneath` is
// set) to write results into, as OpenWithoutLinks does with write access,
// creating it when missing (mode 0666 less the umask), without blocking on
// a FIFO and without truncating it. Refuses, after the open and before any
// byte is written, anything but a regular file of a filesystem of files
// (errno ENXIO: FIFOs, devices, sockets, folders, the kernel's /proc and
// /sys entries) and a file that has a name besides `path` (errno EMLINK): a
// hard link would carry the results into a file elsewhere, which no check of
// the path can see. The descriptor is blocking, close-on-exec, and no
// controlling terminal. Returns it, or -1 with errno set.
int OpenResultFileWithoutLinks(int dir, const std::string& path, bool beneath);

// Whether the kernel's openat2 is bypassed, so that tests can take the
// component walk on a kernel that has openat2. For tests only.
void SetOpenat2DisabledForTesting(bool disabled);

#endif  // TVSIM_SYS_BENEATH_H_
