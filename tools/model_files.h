// The files a run reads besides its model file.
#ifndef TVSIM_TOOLS_MODEL_FILES_H_
#define TVSIM_TOOLS_MODEL_FILES_H_

#include <string>
#include <vector>

namespace tvsim {
namespace tools {

// The files that the model file `model_file` names for the run to read: the
// SBML files its modules import ("import" elements with an "iref"), each
// resolved as the model reader resolves it (an absolute iref as it is, a
// relative one against the model file's folder), in document order. One
// pass of the model reader's own parse (parsers/sax_file.h), which reads
// nothing outside the file and writes no message: a file that cannot be
// read or parsed, or that is refused, gives what came before the fault
// (the load reports the fault itself).
std::vector<std::string> ImportedFiles(const std::string& model_file);

}  // namespace tools
}  // namespace tvsim

#endif  // TVSIM_TOOLS_MODEL_FILES_H_
