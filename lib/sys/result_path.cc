/*
 * Checks a result path given by a client and collapses its runs of slashes. It refuses an empty
 * path, a NUL byte, an overlong path and a last component that names no file. ResultPathRefusal
 * turns each fault into the line that reports it.
 */
#include "sys/result_path.h"

#include <climits>

#include "sys/fail.h"

ResultPathFault CheckResultPath(const std::string& given, std::string* path) {
  if (given.empty()) return ResultPathFault::kEmpty;
  if (given.find('\0') != std::string::npos) return ResultPathFault::kNul;
  // PATH_MAX counts the terminating NUL, so at most PATH_MAX - 1 bytes pass, the number the
  // refusal names.
  if (given.size() >= PATH_MAX) return ResultPathFault::kTooLong;
  const std::string::size_type last = given.rfind('/');
  // A trailing slash leaves the last component empty: "out/" and "out/.." both give kFolder.
  const std::string name = last == std::string::npos ? given : given.substr(last + 1);
  if (name.empty() || name == "." || name == "..") return ResultPathFault::kFolder;
  if (path != nullptr) {
    path->clear();
    // A slash is kept only when the text so far does not end in one: "a//b///c" becomes "a/b/c",
    // and "//x" becomes "/x".
    for (const char c : given) {
      if (c != '/' || path->empty() || path->back() != '/') path->push_back(c);
    }
  }
  return ResultPathFault::kNone;
}

std::string ResultPathRefusal(const std::string& subject, const std::string& given,
                              ResultPathFault fault) {
  switch (fault) {
    case ResultPathFault::kNone:
      break;
    case ResultPathFault::kEmpty:
      return subject + " names no file";
    case ResultPathFault::kNul:
      return subject + " holds a NUL byte: " + Excerpt(given);
    case ResultPathFault::kTooLong:
      // Too long to repeat in a line.
      return subject + " is longer than " + std::to_string(PATH_MAX - 1) + " bytes";
    case ResultPathFault::kFolder:
      return subject + " names a folder, not a file: " + Excerpt(given);
    case ResultPathFault::kParent:
      return subject + " holds a \"..\" component: " + Excerpt(given);
    case ResultPathFault::kOutside:
      return subject + " lies outside the results folder: " + Excerpt(given);
    case ResultPathFault::kResultsFolder:
      return subject + " names the results folder itself, not a file: " + Excerpt(given);
  }
  // Reached for kNone and any value outside the enumeration: the subject alone.
  return subject;
}
