// Failures that every result writer reports instead of losing results
// silently or aborting: a granularity that is not positive, a file that
// cannot be opened, a write that fails.

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "base/message.h"
#include "fixtures/stream_capture.h"
#include "interfaces/binary_output_interface.h"
#include "interfaces/euler_interface.h"
#include "interfaces/multivariate_interface.h"
#include "interfaces/output_interface.h"
#include "interfaces/print_interface.h"
#include "interfaces/sequential_output_interface.h"
#include "interfaces/writer_test_util.h"

namespace tvsim {
namespace {

using fixtures::FixtureModel;

// One writer kind: how to make it with a path (ignored by the writers with a
// fixed file name) and a granularity, and the file it then writes.
struct WriterKind {
  const char* name;
  std::function<std::unique_ptr<SimInterface>(const std::string& path, int granularity)> make;
  // The file the writer uses for `path`.
  std::function<std::string(const std::string& path)> file;
  // What the writer kept of a failed final flush or close.
  std::function<std::string(const SimInterface& writer)> close_error;
};

template <typename Writer>
std::string CloseError(const SimInterface& writer) {
  return static_cast<const Writer&>(writer).close_error();
}

std::string SamePath(const std::string& path) { return path; }

const WriterKind kWriters[] = {
    {"binary", [](const std::string&, int g) { return std::make_unique<BinaryOutputInterface>(g); },
     [](const std::string&) { return std::string("binary_result.dat"); },
     CloseError<BinaryOutputInterface>},
    {"sequential",
     [](const std::string& p, int g) { return std::make_unique<SequentialOutputInterface>(p, g); },
     SamePath, CloseError<SequentialOutputInterface>},
    {"output",
     [](const std::string& p, int g) { return std::make_unique<OutputInterface>("%N %V", p, g); },
     SamePath, CloseError<OutputInterface>},
    {"print",
     [](const std::string&, int g) {
       return std::make_unique<PrintInterface>("%N %V", std::vector<std::string>{}, g);
     },
     [](const std::string&) { return std::string("result_0.dat"); }, CloseError<PrintInterface>},
    {"multivariate",
     [](const std::string& p, int g) { return std::make_unique<MultivariateInterface>(p, g); },
     SamePath, CloseError<MultivariateInterface>},
};

class WriterFailureTest : public writer_testing::ScratchDirTest {
 protected:
  // A driver over the fixture with `writer` and Euler, h = 1/2, length 1000.
  std::unique_ptr<TVIDE_Sim> Driver(SimInterface* writer) {
    auto sim = fixtures::MakeDriver(&fixture_, base::TimeDuration(1000), base::TimeStep(1, 2));
    sim->RegisterOutputInterface(writer);
    sim->RegisterInterface(&euler_);
    return sim;
  }
  // The file `kind` writes when given the path "/dev/full", made to be
  // /dev/full: it takes the open but fails every write once the writer's
  // buffer goes out. The fixed names are linked to it.
  static std::string FullDeviceFile(const WriterKind& kind) {
    const std::string file = kind.file("/dev/full");
    if (file != "/dev/full") {
      std::filesystem::remove(file);
      std::filesystem::create_symlink("/dev/full", file);
    }
    return file;
  }
  static void QuietFinalize(TVIDE_Sim& sim) {
    fixtures::CerrCapture timer_report;
    sim.Finalize();
  }

  FixtureModel fixture_;
  EulerInterface euler_;
};

TEST_F(WriterFailureTest, GranularityNotPositiveIsRefused) {
  for (const WriterKind& kind : kWriters) {
    for (int granularity : {0, -5}) {
      // The binary writer takes a negative granularity as "every step".
      if (granularity < 0 && std::string(kind.name) == "binary") continue;
      SCOPED_TRACE(std::string(kind.name) + " " + std::to_string(granularity));
      std::unique_ptr<SimInterface> writer = kind.make("out", granularity);
      auto sim = Driver(writer.get());
      base::Message message;
      EXPECT_FALSE(sim->Initialize(&message));
      EXPECT_EQ(message.GetError(),
                "granularity must be greater than 0: " + std::to_string(granularity));
      QuietFinalize(*sim);
    }
  }
}

TEST_F(WriterFailureTest, CycleRatioNotPositiveIsRefused) {
  writer_testing::LabelledModel model(/*cycle_ratio=*/0);
  MultivariateInterface writer("out.csv", 1);
  auto sim = fixtures::MakeDriver(&model, base::TimeDuration(1), base::TimeStep(1, 2));
  sim->RegisterInterface(&writer);
  sim->RegisterInterface(&euler_);
  base::Message message;
  EXPECT_FALSE(sim->Initialize(&message));
  EXPECT_EQ(message.GetError(), "cycle ratio must be greater than 0: 0");
  QuietFinalize(*sim);
}

TEST_F(WriterFailureTest, FileThatCannotBeOpenedFailsTheStart) {
  const std::string missing = Path("missing/out");
  for (const WriterKind& kind : kWriters) {
    SCOPED_TRACE(kind.name);
    // The fixed names are blocked by a directory of that name; the others
    // lie in a directory that does not exist.
    const std::string file = kind.file(missing);
    std::string reason = "No such file or directory";
    if (file != missing) {
      std::filesystem::create_directory(file);
      reason = "Is a directory";
    }
    std::unique_ptr<SimInterface> writer = kind.make(missing, 1);
    auto sim = Driver(writer.get());
    base::Message message;
    EXPECT_FALSE(sim->Initialize(&message));
    EXPECT_EQ(message.GetError(), "could not open file: " + file + "; " + reason);
    QuietFinalize(*sim);
  }
}

TEST_F(WriterFailureTest, WriteThatFailsFailsTheStep) {
  for (const WriterKind& kind : kWriters) {
    SCOPED_TRACE(kind.name);
    const std::string file = FullDeviceFile(kind);
    std::unique_ptr<SimInterface> writer = kind.make("/dev/full", 1);
    auto sim = Driver(writer.get());
    base::Message message;
    ASSERT_TRUE(sim->Initialize(&message)) << message.GetError();
    // Every call writes a row; 1 MiB of rows is far below the bound.
    bool failed = false;
    for (int i = 0; i < 200000 && !failed; ++i) {
      failed = !writer->AdvanceStep(sim->obj_set(), sim->default_value_set(), sim->sim_state(),
                                    nullptr, &message);
    }
    EXPECT_TRUE(failed);
    EXPECT_EQ(message.GetError(), "could not write data: " + file);
    QuietFinalize(*sim);
  }
}

// The driving program learns of results lost when the file is closed from
// the writer, as Finalize cannot return it.
TEST_F(WriterFailureTest, ResultsLostAtTheFinalFlushAreKept) {
  for (const WriterKind& kind : kWriters) {
    SCOPED_TRACE(kind.name);
    const std::string file = FullDeviceFile(kind);
    std::unique_ptr<SimInterface> writer = kind.make("/dev/full", 1);
    auto sim = Driver(writer.get());
    base::Message message;
    ASSERT_TRUE(sim->Initialize(&message)) << message.GetError();
    // A few rows fit the buffer, so the steps succeed ...
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(sim->AdvanceStep(&message)) << message.GetError();
    EXPECT_EQ(kind.close_error(*writer), "");
    // ... and the loss shows when the file is closed.
    QuietFinalize(*sim);
    EXPECT_EQ(kind.close_error(*writer), "could not write data: " + file);
  }
  // A file that takes every row closes clean.
  for (const WriterKind& kind : kWriters) {
    SCOPED_TRACE(kind.name);
    std::filesystem::remove(kind.file(Path("out")));  // the link to /dev/full
    std::unique_ptr<SimInterface> writer = kind.make(Path("out"), 1);
    auto sim = Driver(writer.get());
    base::Message message;
    ASSERT_TRUE(sim->Initialize(&message)) << message.GetError();
    ASSERT_TRUE(sim->AdvanceStep(&message)) << message.GetError();
    QuietFinalize(*sim);
    EXPECT_EQ(kind.close_error(*writer), "");
  }
}

// A writer made with `args` and given the descriptor `fd`.
template <typename Writer, typename... Args>
std::unique_ptr<SimInterface> WithDescriptor(int fd, Args... args) {
  auto writer = std::make_unique<Writer>(args...);
  writer->UseDescriptor(fd);
  return writer;
}

// A writer given an open descriptor writes through it and never opens its
// path: the stream writers where the descriptor stands (what was there
// before stays, as on a shell's standard output), the TVDF writer from the
// file's start, as a file it created. Its path only names the file.
TEST_F(WriterFailureTest, GivenDescriptorIsWrittenInsteadOfThePath) {
  const struct {
    const char* name;
    std::function<std::unique_ptr<SimInterface>(int fd)> make;
    bool keeps_earlier;
  } cases[] = {
      {"multivariate",
       [](int fd) { return WithDescriptor<MultivariateInterface>(fd, "path-only", 1); }, true},
      {"output",
       [](int fd) { return WithDescriptor<OutputInterface>(fd, "%N %V", "path-only", 1); }, true},
      {"sequential",
       [](int fd) { return WithDescriptor<SequentialOutputInterface>(fd, "path-only", 1); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = Path(std::string(c.name) + ".out");
    { std::ofstream(file) << "earlier\n"; }
    const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::lseek(fd, 0, SEEK_END), 8);
    std::unique_ptr<SimInterface> writer = c.make(fd);
    auto sim = Driver(writer.get());
    base::Message message;
    ASSERT_TRUE(sim->Initialize(&message)) << message.GetError();
    for (int step = 0; step < 3; ++step) ASSERT_TRUE(sim->AdvanceStep(&message));
    QuietFinalize(*sim);
    const std::string written = writer_testing::ReadFile(file);
    EXPECT_EQ(written.compare(0, 8, "earlier\n") == 0, c.keeps_earlier) << written.substr(0, 20);
    EXPECT_GT(written.size(), c.keeps_earlier ? 8u : 0u);
    EXPECT_FALSE(std::filesystem::exists("path-only"));
  }
}

}  // namespace
}  // namespace tvsim
