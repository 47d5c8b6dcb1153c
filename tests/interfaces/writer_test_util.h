#ifndef TVSIM_TESTS_INTERFACES_WRITER_TEST_UTIL_H_
#define TVSIM_TESTS_INTERFACES_WRITER_TEST_UTIL_H_

// Helpers for the result-writer tests: a scratch working directory per test,
// file reading, numbers as the text writers write them, and a small model
// whose objects carry scope labels.

#include <unistd.h>

#include <boost/uuid/string_generator.hpp>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/tvide_sim.h"
#include "data_objs/data_obj.h"
#include "data_objs/data_obj_set.h"
#include "fixtures/test_model.h"

namespace tvsim {
namespace writer_testing {

// Runs each test in a fresh temporary directory, which becomes the working
// directory (the writers put fixed file names there) and is removed
// afterwards with everything in it.
class ScratchDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_dir_ = std::filesystem::current_path();
    std::string pattern = (std::filesystem::temp_directory_path() / "tvsim-writers-XXXXXX");
    ASSERT_NE(::mkdtemp(&pattern[0]), nullptr);
    dir_ = pattern;
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    std::filesystem::current_path(old_dir_);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  // A path inside the scratch directory.
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

 private:
  std::filesystem::path old_dir_;
  std::filesystem::path dir_;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// `value` as the text writers write numbers: the shortest text that reads
// back as the same double.
inline std::string NumberText(double value) {
  char text[32];
  return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Two objects in two scopes of the space "lab":
//   x  ODE       dx/dt = 1, x(0) = 1   scope label "a"
//   y  function  y := 2 x + 0.5        no label
// so that x is named "x@a" and y "y" in labelled names. The clock's cycle
// ratio is set to `cycle_ratio`.
class LabelledModel : public fixtures::LambdaModel {
 public:
  explicit LabelledModel(int cycle_ratio = 1)
      : LambdaModel([this, cycle_ratio](DataObjSet& objects, DataValSet& values, SimCurState& state,
                                        base::Message*) {
          return Build(objects, values, state, cycle_ratio);
        }) {}

  const GSimID& x() const { return x_; }
  const GSimID& y() const { return y_; }

 private:
  bool Build(DataObjSet& objects, DataValSet& values, SimCurState& state, int cycle_ratio) {
    boost::uuids::string_generator uuid;
    const auto space = uuid("6a1b2c3d-0000-4000-8000-00000000000a");
    const auto scope_a = uuid("6a1b2c3d-0000-4000-8000-0000000000a1");
    const auto scope_b = uuid("6a1b2c3d-0000-4000-8000-0000000000b2");
    fixtures::Trees t(values);
    const base::TimeStep& step = state.time_step();
    x_ = objects.GetNewID("x", scope_a, space, "lab", "a");
    y_ = objects.GetNewID("y", scope_b, space, "lab", "");
    objects[x_] = new OrdinaryDiffEqObj(x_, t.Derivative(x_, "x", t.Const(1)), step,
                                        t.Assign(x_, "x", t.Const(1)));
    objects[y_] = new FunctionObj(
        y_, t.Assign(y_, "y", t.Plus(t.Times(t.Const(2), t.Var(x_, "x")), t.Const(0.5))), step);
    state.set_cycle_ratio(cycle_ratio);
    return true;
  }

  GSimID x_;
  GSimID y_;
};

}  // namespace writer_testing
}  // namespace tvsim

#endif  // TVSIM_TESTS_INTERFACES_WRITER_TEST_UTIL_H_
