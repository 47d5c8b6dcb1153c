#ifndef TVSIM_BASE_MEMORY_USAGE_H_
#define TVSIM_BASE_MEMORY_USAGE_H_

// Writes "%,<label>, <maximum resident set size>" and a newline to standard
// error, in the unit the platform reports (kilobytes on Linux).
void PrintMemoryUsage(const char* label);

#endif  // TVSIM_BASE_MEMORY_USAGE_H_
