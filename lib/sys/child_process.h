#ifndef TVSIM_SYS_CHILD_PROCESS_H_
#define TVSIM_SYS_CHILD_PROCESS_H_

// How the service starts another program (the simulator, directly or under
// the MPI launcher, and the probe program): what the child does between
// fork and exec. The daemon may run other threads, so these make
// async-signal-safe calls only.

// Gives the child what every program the service starts begins with: a
// process group of its own (so that a signal to the group reaches whatever
// the program starts, and nothing of the daemon's), the file-creation mask
// 022 (the daemon runs with 0, and result files must not be
// world-writable), and clean signals: an empty signal mask and every
// signal's default disposition. A child inherits the mask of the thread
// that forked it and every signal the daemon ignores, and exec keeps both:
// started from a thread that blocks SIGTERM (the sigwait pattern, or a
// daemon started under a tool that blocks it), a run would hold a cancel,
// its wall time's SIGTERM and its own end when the service is gone pending
// until SIGKILL. The program sets its own handlers.
void PrepareChild();

// Closes every descriptor above standard error, so that nothing of the
// daemon's (its listening socket, client connections, files) outlives it
// in the child: with close_range, or one by one below `descriptor_bound`
// (from DescriptorBound, taken before the fork) where the kernel has none.
void CloseDescriptorsAboveStandardError(int descriptor_bound);

// The bound for CloseDescriptorsAboveStandardError; not async-signal-safe,
// so taken before the fork.
int DescriptorBound();

#endif  // TVSIM_SYS_CHILD_PROCESS_H_
