// Replays kept fuzz inputs through a harness's entry point, without
// libFuzzer: every file under each argument (a file or a directory, read in
// name order) is fed once. A fault aborts the program under the sanitizers
// or the harness's own checks, so the test fails.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) __attribute__((weak));

int main(int argc, char** argv) {
  if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const boost::filesystem::path path(argv[i]);
    boost::system::error_code error;
    if (boost::filesystem::is_directory(path, error)) {
      for (const auto& entry : boost::filesystem::recursive_directory_iterator(path)) {
        if (boost::filesystem::is_regular_file(entry.path()))
          files.push_back(entry.path().string());
      }
    } else if (boost::filesystem::is_regular_file(path, error)) {
      files.push_back(path.string());
    } else {
      std::cerr << argv[i] << ": no such file or directory\n";
      return 2;
    }
  }
  std::sort(files.begin(), files.end());
  for (const std::string& file : files) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
    std::cerr << "replaying " << file << "\n";
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
  std::cerr << files.size() << " inputs replayed\n";
  return 0;
}
