#ifndef TVSIM_BASE_THREAD_BATCH_H_
#define TVSIM_BASE_THREAD_BATCH_H_

#include <cstdint>

namespace base {

class Message;

// Runs batches of jobs serially on the calling thread, in index order. The
// worker count is 1 after construction and Init, 0 after Finalize. The
// operations never fail; the collector arguments are for symmetry with the
// other fallible operations.
class ThreadBatch {
 public:
  ThreadBatch() : worker_count_(1) {}

  // Keeps one worker whatever count is asked for.
  bool Init(unsigned long thread_count, Message* message);
  // Calls fn(i, args[i]) for i = 0 .. n-1 in order. args must hold n entries.
  bool Run(unsigned long n, void (*fn)(int, void*), void** args, Message* message);
  // Every job has already run when Run returns.
  bool Barrier(Message* message);
  bool Finalize(Message* message);

  // Reports a failure of the batch: an error in message, or, when message is
  // null, one line "error: failed to <text> at line <line> in <file>" on
  // standard error.
  static void Error(int line, const char* file, const char* text, Message* message);

  int64_t worker_count() const { return worker_count_; }

 private:
  int64_t worker_count_;
};

}  // namespace base

#endif  // TVSIM_BASE_THREAD_BATCH_H_
