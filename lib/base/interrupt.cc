#include "base/interrupt.h"

#include <atomic>

#include "base/message.h"

namespace base {

namespace {

// Set inside a signal handler: lock-free, so that setting it is safe there.
std::atomic<bool> requested(false);
static_assert(std::atomic<bool>::is_always_lock_free, "the request is set in signal handlers");

// The UnpollableCalls under way, read in signal handlers.
std::atomic<int> unpollable_calls(0);
static_assert(std::atomic<int>::is_always_lock_free, "the count is read in signal handlers");

}  // namespace

const char kInterruptedText[] = "interrupted";

void RequestInterrupt() { requested.store(true, std::memory_order_relaxed); }

bool InterruptRequested() { return requested.load(std::memory_order_relaxed); }

void ClearInterrupt() { requested.store(false, std::memory_order_relaxed); }

UnpollableCall::UnpollableCall() { unpollable_calls.fetch_add(1); }

UnpollableCall::~UnpollableCall() { unpollable_calls.fetch_sub(1); }

bool InUnpollableCall() { return unpollable_calls.load() > 0; }

bool Interrupted(int line, const char* file, Message* message) {
  if (!InterruptRequested()) return false;
  if (message != nullptr) message->Error(line, file, kInterruptedText);
  return true;
}

}  // namespace base
