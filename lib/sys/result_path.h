#ifndef TVSIM_SYS_RESULT_PATH_H_
#define TVSIM_SYS_RESULT_PATH_H_

#include <string>

// The one check of a result path, on every road that takes one: the
// simulator program's --csv, --text and --tvdf, the CSV, text and TVDF
// fields of a start request as the supervisor confines them, and as the
// simulator opens them. A path is refused when it
// - is empty,
// - holds a NUL byte (no file has such a name, and the part before it
//   names another file),
// - is PATH_MAX bytes or longer (no file can be opened by it), or
// - names a folder: it ends in "/", or its last component is "." or ".."
//   (a folder's name with a slash after it must not write a file of that
//   name).
// Repeated slashes mean one: "a//b.csv" is "a/b.csv", "//r/x.csv" is
// "/r/x.csv".
//
// Where a path must stay beneath a results folder (the service's roads),
// these are refused as well, each in words of its own (the check above
// finds none of them; the confinement does):
// - kParent: a ".." component, even one that comes back into the folder
//   ("a/../z.csv"), as the folders on its way are not followed,
// - kOutside: an absolute path that does not begin with the folder's path,
// - kResultsFolder: the path of the results folder itself.
enum class ResultPathFault {
  kNone,
  kEmpty,
  kNul,
  kTooLong,
  kFolder,
  kParent,
  kOutside,
  kResultsFolder
};

// The fault of `given`, kNone when it is sound; then *path, when not null,
// is `given` with every run of slashes made one.
ResultPathFault CheckResultPath(const std::string& given, std::string* path = nullptr);

// The refusal of `given` for `fault` (not kNone), naming it by `subject`
// (a request field, an option, "the CSV file's path"): the subject, then
// "names no file", "holds a NUL byte", "is longer than 4095 bytes", "names
// a folder, not a file", "holds a \"..\" component", "lies outside the
// results folder" or "names the results folder itself, not a file", and for
// all but the first and the third ": " and the path as given (see Excerpt:
// a NUL byte shows as "\0").
std::string ResultPathRefusal(const std::string& subject, const std::string& given,
                              ResultPathFault fault);

#endif  // TVSIM_SYS_RESULT_PATH_H_
