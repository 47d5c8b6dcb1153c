/*
 * Runs each batch job to completion on the calling thread, one after another, so Barrier and
 * Finalize have nothing to wait for; Error sends failure reports to a message collector or to
 * standard error.
 */
#include "base/thread_batch.h"

#include <iostream>

#include "base/message.h"

namespace base {

bool ThreadBatch::Init(unsigned long /*thread_count*/, Message* /*message*/) {
  worker_count_ = 1;
  return true;
}

bool ThreadBatch::Run(unsigned long n, void (*fn)(int, void*), void** args, Message* /*message*/) {
  // Each job returns before the next one starts, so a job may rely on the results of lower
  // indices.
  for (unsigned long i = 0; i < n; ++i) fn(static_cast<int>(i), args[i]);
  return true;
}

bool ThreadBatch::Barrier(Message* /*message*/) { return true; }

bool ThreadBatch::Finalize(Message* /*message*/) {
  worker_count_ = 0;
  return true;
}

void ThreadBatch::Error(int line, const char* file, const char* text, Message* message) {
  if (message != nullptr) {
    message->Error(line, file, text);
    return;
  }
  std::cerr << "error: failed to " << text << " at line " << line << " in " << file << std::endl;
}

}  // namespace base
