// The programs of the build a test belongs to, for tests that run them.
#ifndef TVSIM_TESTS_TOOLS_BUILD_TOOLS_H_
#define TVSIM_TESTS_TOOLS_BUILD_TOOLS_H_

#include <cstdlib>
#include <filesystem>
#include <string>

namespace build_tools {

// The absolute path of the program `name` of this build: in TVSIM_TOOLS_DIR
// when it is set (ctest sets it), else in the tools folder of the build the
// test was compiled in, so that a test run by hand from any folder still
// runs this build's program.
inline std::string ToolPath(const std::string& name) {
  const char* dir = std::getenv("TVSIM_TOOLS_DIR");
  const std::filesystem::path folder(dir != nullptr && *dir != '\0' ? dir : TVSIM_BUILD_TOOLS_DIR);
  return std::filesystem::absolute(folder / name).string();
}

// The simulator program of this build.
inline std::string SimulatorPath() { return ToolPath("tvsim_simulator"); }

}  // namespace build_tools

#endif  // TVSIM_TESTS_TOOLS_BUILD_TOOLS_H_
