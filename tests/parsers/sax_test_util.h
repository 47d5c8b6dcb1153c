#ifndef TVSIM_TESTS_PARSERS_SAX_TEST_UTIL_H_
#define TVSIM_TESTS_PARSERS_SAX_TEST_UTIL_H_

// Helpers for the XML reader tests: a scratch directory per test for the
// small XML files the readers parse, and a capture of standard error.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "fixtures/stream_capture.h"

namespace tvsim_test {

class ScratchDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "tvsim-sax-XXXXXX").string();
    ASSERT_NE(::mkdtemp(&pattern[0]), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  // Writes the text to a file of that name in the scratch directory and
  // returns its path.
  std::string WriteFile(const std::string& name, const std::string& text) const {
    const std::string path = (dir_ / name).string();
    std::ofstream out(path, std::ios::binary);
    out << text;
    return path;
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

 private:
  std::filesystem::path dir_;
};

// Routes std::cerr into a string while in scope.
using CerrCapture = tvsim::fixtures::CerrCapture;

}  // namespace tvsim_test

#endif  // TVSIM_TESTS_PARSERS_SAX_TEST_UTIL_H_
