#include "base/interrupt.h"

#include <atomic>

#include "base/message.h"

namespace base {

namespace {

// Set inside a signal handler: lock-free, so that setting it is safe there.
//
// The request and the count of marked calls are written and read in
// sequentially consistent order. A stop handler stores the request, then
// reads the count; a marked call adds to the count, then reads the request.
// With weaker orders both reads may miss the other side's write (x86 too
// lets a store wait in its buffer past a later load), and the stop would
// wait for the whole call. In one total order at least one side sees the
// other. The loaders' polls may read the request relaxed: one that misses
// it sees it at the next poll.
std::atomic<bool> requested(false);
static_assert(std::atomic<bool>::is_always_lock_free, "the request is set in signal handlers");

// The UnpollableCalls under way, read in signal handlers.
std::atomic<int> unpollable_calls(0);
static_assert(std::atomic<int>::is_always_lock_free, "the count is read in signal handlers");

std::atomic<UnpollableCallWatch> watch(nullptr);

}  // namespace

const char kInterruptedText[] = "interrupted";

void RequestInterrupt() { requested.store(true, std::memory_order_seq_cst); }

bool InterruptRequested() { return requested.load(std::memory_order_relaxed); }

void ClearInterrupt() { requested.store(false, std::memory_order_seq_cst); }

UnpollableCall::UnpollableCall(Kind kind) {
  unpollable_calls.fetch_add(1, std::memory_order_seq_cst);
  const UnpollableCallWatch watching = watch.load(std::memory_order_acquire);
  if (watching != nullptr) watching(kind);
}

UnpollableCall::~UnpollableCall() { unpollable_calls.fetch_sub(1, std::memory_order_seq_cst); }

bool UnpollableCall::StopRequested() const { return requested.load(std::memory_order_seq_cst); }

void WatchUnpollableCalls(UnpollableCallWatch watching) {
  watch.store(watching, std::memory_order_release);
}

bool InUnpollableCall() { return unpollable_calls.load(std::memory_order_seq_cst) > 0; }

bool Interrupted(int line, const char* file, Message* message) {
  if (!InterruptRequested()) return false;
  if (message != nullptr) message->Error(line, file, kInterruptedText);
  return true;
}

}  // namespace base
