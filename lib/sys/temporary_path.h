#ifndef TVSIM_SYS_TEMPORARY_PATH_H_
#define TVSIM_SYS_TEMPORARY_PATH_H_

#include <cstddef>
#include <string>

// Maker of uniquely named files that the service hands between processes
// (pooled models, probe results, simulator request files).
//
// Files go into the directory named by the environment variable TMPDIR when
// it is set and not empty (read at every call, and taking precedence over the
// directory given here), else into the given directory, else into "/tmp".
// A file is named prefix + "." + six characters chosen by mkstemp, created
// exclusively with mode 0600.
//
// The maker keeps no record of what it made and never deletes a file it
// handed out. Every failure is one line on standard error and a null result.
// The folder that a maker given `dir` puts its files into now (as above).
std::string TemporaryFolder(const std::string& dir);

class TemporaryPath {
 public:
  // Prefix "tmp", no directory of its own.
  TemporaryPath();
  TemporaryPath(const std::string& prefix, const std::string& dir);

  // Creates an empty new file. Returns its path in a malloc'ed buffer that the
  // caller releases with free(), or null.
  char* Touch();

  // Creates a new file holding exactly the `size` bytes at `data`. Returns
  // its path as Touch() does, or null; a file that could not be written
  // completely is removed.
  char* Create(const void* data, std::size_t size);

 private:
  std::string prefix_;     // start of every file name
  std::string directory_;  // empty: "/tmp"
};

#endif  // TVSIM_SYS_TEMPORARY_PATH_H_
