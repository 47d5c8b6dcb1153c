/*
 * Writes this process's peak resident set size from getrusage, after a label, to standard error.
 */
#include "base/memory_usage.h"

#include <sys/resource.h>

#include <iostream>

#include "base/assert.h"

void PrintMemoryUsage(const char* label) {
  TVSIM_ASSERT(label);
  struct rusage usage = {};
  getrusage(RUSAGE_SELF, &usage);
  std::cerr << "%," << label << ", " << usage.ru_maxrss << std::endl;
}
