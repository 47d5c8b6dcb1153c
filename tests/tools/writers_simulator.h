/*
 * Builds small TVML model texts and runs the simulator program on them in a fresh scratch
 * directory for each test, collecting its exit status, standard output and standard error.
 * TvmlState produces one state quantity, and TvmlModel wraps such quantities in a single module
 * with a time span and a step. A test Writes the model into the directory and then calls Run.
 * Path, Write and Run all resolve names against dir_, so SetUp must have succeeded first, and
 * TearDown removes the directory with whatever the run left in it. ReadFile and Lines turn the
 * produced files and the captured output into line vectors for comparison.
 */
#ifndef TVSIM_TESTS_TOOLS_WRITERS_SIMULATOR_H_
#define TVSIM_TESTS_TOOLS_WRITERS_SIMULATOR_H_

// Runs the simulator program as a user would, in a scratch directory, on
// small TVML models written by the tests.

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/build_tools.h"

namespace tvsim {
namespace writers_tools {

// Outcome of one Run. status stays -1 when popen fails or the program does not exit normally; in
// the first case out and err stay empty.
struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

// Reads the whole file as bytes. A missing or unreadable file gives an empty string, because the
// stream fails and the iterator range is then empty.
inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// getline drops the '\n' separators and a final newline adds no empty line, so "a\nb\n" gives two
// lines. A '\r' stays part of its line.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// One module "m" holding the given physical quantities, run for `length`
// seconds at the step `step`.
inline std::string TvmlModel(const std::string& quantities, const std::string& length = "1",
                             const std::string& step = "0.5") {
  // The arguments are pasted in as they are, so quantities, length and step must already be valid
  // XML text. The module id is fixed, so each model holds exactly one module.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<tarvel-model xmlns=\"http://www.tarvel.org/ns/tarvelml\">\n"
         "<header><numerical-configuration>\n"
         "<simulation-time-span unit-id=\"3\">" +
         length +
         "</simulation-time-span>\n"
         "<time-discretization unit-id=\"3\"><step>" +
         step +
         "</step></time-discretization>\n"
         "</numerical-configuration></header>\n"
         "<module-set>\n"
         "<module module-id=\"00000000-0000-4000-8000-000000000001\" type=\"functional-unit\">\n"
         "<property><name>m</name></property>\n"
         "<physical-quantity-set>\n" +
         quantities +
         "</physical-quantity-set>\n"
         "</module>\n"
         "</module-set>\n"
         "</tarvel-model>\n";
}

// A state `name` of the id `id` with d name/dt = `rate` (MathML content of
// the right side) from `start`.
inline std::string TvmlState(int id, const std::string& name, const std::string& rate,
                             const std::string& start) {
  // name is pasted into both the <name> element and the MathML <ci>, so XML entities such as
  // &quot; appear in both. start is wrapped in <cn>, and a caller may later replace that whole
  // element with other MathML.
  return "<physical-quantity physical-quantity-id=\"" + std::to_string(id) +
         "\" type=\"state\">\n"
         "<name>" +
         name +
         "</name>\n"
         "<dimension type=\"scalar\"/>\n"
         "<implementation>\n"
         "<definition type=\"ode\" format=\"mathml\">\n"
         "<math xmlns=\"http://www.w3.org/1998/Math/MathML\"><apply><eq/><apply><diff/>"
         "<bvar><ci>time</ci></bvar><ci>" +
         name + "</ci></apply>" + rate +
         "</apply></math>\n"
         "</definition>\n"
         "</implementation>\n"
         "<initial-value>\n"
         "<definition type=\"ae\" format=\"mathml\">\n"
         "<math xmlns=\"http://www.w3.org/1998/Math/MathML\"><apply><eq/><ci>" +
         name + "</ci><cn>" + start +
         "</cn></apply></math>\n"
         "</definition>\n"
         "</initial-value>\n"
         "</physical-quantity>\n";
}

// A fresh working directory per test, removed afterwards.
class SimulatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the trailing XXXXXX in place and creates the directory, which is why the
    // pattern is kept in a writable string. A null result fails the test before dir_ is set.
    std::string pattern = (std::filesystem::temp_directory_path() / "tvsim-writers-XXXXXX");
    ASSERT_NE(::mkdtemp(&pattern[0]), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    // Owner permissions are added back first so that remove_all can still descend into a directory
    // whose permissions a test changed. Errors go into ignored instead of throwing.
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(dir_, ignored);
  }

  std::filesystem::path Path(const std::string& name) const { return dir_ / name; }

  void Write(const std::string& name, const std::string& text) const {
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before any later Run reads it.
    std::ofstream(Path(name), std::ios::binary) << text;
  }

  // Runs the simulator with `args` inside the directory.
  Result Run(const std::string& args) const {
    const std::string simulator = build_tools::SimulatorPath();
    const std::filesystem::path err = dir_ / "stderr.txt";
    // The shell first changes into dir_, so relative paths in args resolve there. args is not
    // quoted, so it can hold several options. stderr goes to a file because popen captures only
    // stdout.
    const std::string command =
        "cd '" + dir_.string() + "' && " + simulator + " " + args + " 2>'" + err.string() + "'";
    Result result;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return result;
    char buffer[4096];
    // All of stdout is read up to end of file before pclose, so a program that writes more than
    // the pipe holds does not block while waiting for the test.
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
      result.out.append(buffer, n);
    }
    const int status = ::pclose(pipe);
    // pclose returns a wait status. Only a normal exit yields an exit code; termination by a
    // signal is reported as -1.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.err = ReadFile(err);
    return result;
  }

  std::filesystem::path dir_;
};

}  // namespace writers_tools
}  // namespace tvsim

#endif  // TVSIM_TESTS_TOOLS_WRITERS_SIMULATOR_H_
