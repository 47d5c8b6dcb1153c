/*
 * Tests the two writers of TVDF files, BinaryOutputInterface and SequentialOutputInterface. Each
 * test runs a model with Euler and reads the file back with ParseTvdf, which checks the fixed
 * header and splits the bytes into names and rows. Values are compared with a RecordingOutput that
 * watches the same objects and with closed-form Euler results. The fixture's RunToEnd copies the
 * output request's plan order before Finalize, because Finalize drops the plans. Further tests
 * cover file names per rank, row thinning by granularity and cycle ratio, a file that cannot be
 * created, restarting on rebalance without leaking descriptors, and the header's constructor.
 */
#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/message.h"
#include "data_objs/data_obj.h"
#include "data_objs/eval_plan.h"
#include "fixtures/stream_capture.h"
#include "interfaces/binary_output_interface.h"
#include "interfaces/euler_interface.h"
#include "interfaces/sequential_output_interface.h"
#include "interfaces/writer_test_util.h"

namespace tvsim {
namespace {

using fixtures::FixtureModel;
using writer_testing::ReadFile;

// A TVDF file as an outside reader sees it.
struct Tvdf {
  std::string created;  // bytes 8 to 27
  // Read from offset 28; counts the time column too, so a file with three value columns has 4.
  uint32_t columns = 0;
  // Byte length of the names block that starts at offset 44, read from offset 36.
  uint32_t names_length = 0;
  std::vector<std::string> names;
  std::vector<std::vector<double>> rows;
};

// Copies sizeof(T) bytes with memcpy, so unaligned offsets are fine and the host's byte order
// applies; the caller must keep offset + sizeof(T) inside `bytes`.
template <typename T>
T Load(const std::string& bytes, size_t offset) {
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}

// "YYYY-MM-DDTHH:MM:SSZ".
bool IsUtcStamp(const std::string& text) {
  // Each 'd' accepts any digit; every other character must match exactly.
  const std::string shape = "dddd-dd-ddTdd:dd:ddZ";
  // The length test comes first, so text[i] below never reads past the end.
  if (text.size() != shape.size()) return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(text[i]))
                        : text[i] != shape[i]) {
      return false;
    }
  }
  return true;
}

// Reads `bytes` as a TVDF file and checks everything the format fixes: the
// 44-byte header, a names block that fills exactly its announced length with
// one name per column (the first "time"), and whole rows after it.
::testing::AssertionResult ParseTvdf(const std::string& bytes, Tvdf* out) {
  // 44 bytes = 4 magic + 4 version + 20 creation time + four 4-byte fields at offsets 28, 32, 36
  // and 40.
  if (bytes.size() < 44) return ::testing::AssertionFailure() << "short header: " << bytes.size();
  if (bytes.compare(0, 4, "TVDF") != 0) return ::testing::AssertionFailure() << "magic";
  if (bytes[4] != 1 || bytes[5] != 1 || bytes[6] != 0 || bytes[7] != 0) {
    return ::testing::AssertionFailure() << "version bytes";
  }
  out->created = bytes.substr(8, 20);
  if (!IsUtcStamp(out->created)) {
    return ::testing::AssertionFailure() << "creation time " << out->created;
  }
  out->columns = Load<uint32_t>(bytes, 28);
  out->names_length = Load<uint32_t>(bytes, 36);
  // Offsets 32 and 40 are reserved and must hold zero.
  if (Load<uint32_t>(bytes, 32) != 0 || Load<uint32_t>(bytes, 40) != 0) {
    return ::testing::AssertionFailure() << "reserved fields";
  }
  // size_t{} widens before the addition, so a names_length near the uint32 maximum cannot wrap.
  const size_t names_end = 44 + size_t{out->names_length};
  if (bytes.size() < names_end) return ::testing::AssertionFailure() << "short names block";
  size_t at = 44;
  out->names.clear();
  while (at < names_end) {
    // Each name is a 4-byte signed length followed by that many bytes; fewer than 4 bytes left
    // means the length itself is cut off.
    if (names_end - at < 4) return ::testing::AssertionFailure() << "torn name length";
    const int32_t n = Load<int32_t>(bytes, at);
    at += 4;
    // Comparing against the remaining space, not at + n, avoids overflow; a negative n is rejected
    // before the cast to size_t.
    if (n < 0 || names_end - at < static_cast<size_t>(n)) {
      return ::testing::AssertionFailure() << "name overruns the block";
    }
    out->names.push_back(bytes.substr(at, n));
    at += n;
  }
  if (out->names.size() != out->columns) {
    return ::testing::AssertionFailure()
           << out->names.size() << " names for " << out->columns << " columns";
  }
  // The empty check guards names[0], and it also rules out zero columns, which would make
  // row_bytes 0 and the modulo below a division by zero.
  if (out->names.empty() || out->names[0] != "time") {
    return ::testing::AssertionFailure() << "first column is not time";
  }
  // Each row holds one double per column; with 4 columns a row is 32 bytes, so 11 rows need 352
  // bytes after the names.
  const size_t row_bytes = 8 * size_t{out->columns};
  if ((bytes.size() - names_end) % row_bytes != 0) {
    return ::testing::AssertionFailure() << "torn row";
  }
  out->rows.clear();
  for (at = names_end; at < bytes.size(); at += row_bytes) {
    std::vector<double> row(out->columns);
    // Raw copy: the doubles are read in host byte order.
    std::memcpy(row.data(), bytes.data() + at, row_bytes);
    out->rows.push_back(row);
  }
  return ::testing::AssertionSuccess();
}

// The i-th column of every row.
std::vector<double> Column(const Tvdf& file, size_t i) {
  // Does no bounds check; i must be less than file.columns.
  std::vector<double> column;
  for (const auto& row : file.rows) column.push_back(row[i]);
  return column;
}

// Counts the entries of /proc/self/fd, including "." and ".." and the descriptor opendir holds.
// Both counts in a comparison carry the same extras, so a difference still shows a leak. Returns 0
// where /proc cannot be opened.
size_t OpenFileCount() {
  size_t count = 0;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return 0;
  while (::readdir(dir) != nullptr) ++count;
  ::closedir(dir);
  return count;
}

// The model, integrator and recorder are members, so they outlive every driver MakeFixtureRun
// returns. The recorder watches f, x and d in that order, so recorder_.at(r, i) is row r of the
// i-th of them.
class TvdfOutputTest : public writer_testing::ScratchDirTest {
 protected:
  // The fixture model with Euler, h = 1/2, length 5: 11 states, steps 0..10.
  std::unique_ptr<TVIDE_Sim> MakeFixtureRun(SimInterface* writer) {
    auto sim = fixtures::MakeDriver(&fixture_, base::TimeDuration(5), base::TimeStep(1, 2));
    sim->RegisterOutputInterface(writer);
    sim->RegisterOutputInterface(&recorder_);
    sim->RegisterInterface(&euler_);
    return sim;
  }

  // The ASSERTs return only from this helper; the calling test keeps going and then fails on the
  // file it reads.
  void RunToEnd(TVIDE_Sim& sim) {
    base::Message message;
    ASSERT_TRUE(sim.Initialize(&message)) << message.GetError();
    ASSERT_TRUE(fixtures::RunToEnd(sim, &message)) << message.GetError();
    // Finalize drops the plans; the objects stay.
    plan_order_.clear();
    // A missing plan leaves plan_order_ empty, and the tests that require three objects then fail.
    if (const EvalPlan* plan = sim.obj_set().GetEvalPlan(kOutputRequest)) {
      plan_order_.assign(plan->GetOrder().begin(), plan->GetOrder().end());
    }
    // Holds standard error while Finalize writes its timer report, so the report stays out of the
    // test log.
    fixtures::CerrCapture timer_report;
    sim.Finalize();
  }

  // The objects of the writers' request in plan order, as the last run had
  // them.
  std::vector<const DataObj*> plan_order_;

  FixtureModel fixture_;
  EulerInterface euler_;
  fixtures::RecordingOutput recorder_{{FixtureModel::kF, FixtureModel::kX, FixtureModel::kD}};
};

// Binary columns come in local-id order. Sorting (lid, index) pairs makes by_lid[c].second the
// index, in watched and in the recorder, of the object in column c + 1.
TEST_F(TvdfOutputTest, BinaryWritesEveryOdeAndFunctionInLocalIdOrder) {
  BinaryOutputInterface writer(1);
  auto sim = MakeFixtureRun(&writer);
  RunToEnd(*sim);
  EXPECT_EQ(writer.file_path(), "binary_result.dat");

  Tvdf file;
  ASSERT_TRUE(ParseTvdf(ReadFile("binary_result.dat"), &file));
  // f, x and d: the ODE and the two functions; no parameter, pre- or
  // post-processing object.
  const GSimID watched[] = {FixtureModel::kF, FixtureModel::kX, FixtureModel::kD};
  std::vector<std::pair<int, size_t>> by_lid;  // (lid, index in watched)
  for (size_t i = 0; i < 3; ++i) by_lid.emplace_back(sim->obj_set().c_ptr(watched[i])->lid(), i);
  std::sort(by_lid.begin(), by_lid.end());
  // One time column plus the three watched objects.
  ASSERT_EQ(file.columns, 4u);
  ASSERT_EQ(file.rows.size(), 11u);
  for (size_t c = 0; c < 3; ++c) {
    const GSimID& id = watched[by_lid[c].second];
    EXPECT_EQ(file.names[c + 1], sim->obj_set().c_ptr(id)->GetLabeledFullName(sim->obj_set()));
    for (size_t r = 0; r < file.rows.size(); ++r) {
      EXPECT_EQ(file.rows[r][c + 1], recorder_.at(r, by_lid[c].second)) << "row " << r;
      // dx/dt = -0.5 x, h = 1/2: Euler gives 0.75^n.
      if (id == FixtureModel::kX) {
        // Each step multiplies x by 1 - 0.5 · 0.5 = 0.75, and 3^n/4^n is exact in a double for n
        // up to 10, so exact equality is used here.
        EXPECT_EQ(file.rows[r][c + 1], std::pow(0.75, r));
      }
    }
  }
  // The time column is step × h, so row 10 is 5.
  for (size_t r = 0; r < file.rows.size(); ++r) EXPECT_EQ(file.rows[r][0], 0.5 * r);
}

TEST_F(TvdfOutputTest, BinaryFileNameCarriesTheRankOnSeveralProcesses) {
  struct Case {
    int world_size;
    int rank;
    const char* file;
  };
  // One process gives the plain name; with several processes the rank is added, so each process
  // writes its own file.
  for (const Case& c : {Case{1, 0, "binary_result.dat"}, Case{2, 0, "binary_result_0.dat"},
                        Case{2, 1, "binary_result_1.dat"}}) {
    BinaryOutputInterface writer(1, false, "ignored");
    InterfaceInitOptions options(SimInitOptions(), c.world_size, 0, c.rank);
    std::set<ObjSetRequest> requests;
    base::Message message;
    // `requests` starts empty, and Initialize fills it with the object-set requests the writer
    // needs.
    ASSERT_TRUE(writer.Initialize(options, requests, &message)) << message.GetError();
    EXPECT_EQ(writer.file_path(), c.file);
    EXPECT_EQ(options.timer_name(), "Binary File Output");
    EXPECT_EQ(requests, std::set<ObjSetRequest>{kOutputRequest});
    writer.Finalize();
    // Nothing is written before the first step.
    EXPECT_EQ(ReadFile(c.file), "");
  }
}

// The sequential writer orders its columns by the request's plan, not by local id;
// writer.ids[c].first holds the local id of column c + 1.
TEST_F(TvdfOutputTest, SequentialColumnsFollowTheFilterOrder) {
  SequentialOutputInterface writer("seq.tvdf", 1);
  auto sim = MakeFixtureRun(&writer);
  RunToEnd(*sim);

  Tvdf file;
  ASSERT_TRUE(ParseTvdf(ReadFile("seq.tvdf"), &file));
  const std::vector<const DataObj*>& order = plan_order_;
  ASSERT_EQ(order.size(), 3u);
  ASSERT_EQ(file.columns, 4u);
  ASSERT_EQ(writer.ids.size(), 3u);
  for (size_t c = 0; c < 3; ++c) {
    EXPECT_EQ(file.names[c + 1], order[c]->GetLabeledFullName(sim->obj_set()));
    EXPECT_EQ(writer.ids[c].first, order[c]->lid());
  }
  ASSERT_EQ(file.rows.size(), 11u);
  // Each column holds its own object's values.
  const GSimID watched[] = {FixtureModel::kF, FixtureModel::kX, FixtureModel::kD};
  for (size_t c = 0; c < 3; ++c) {
    // std::find returns the end when the object is not watched, which gives 3 and fails the ASSERT
    // below.
    const size_t w =
        std::find(std::begin(watched), std::end(watched), order[c]->gid()) - std::begin(watched);
    ASSERT_LT(w, 3u);
    for (size_t r = 0; r < file.rows.size(); ++r) {
      EXPECT_EQ(file.rows[r][c + 1], recorder_.at(r, w)) << "row " << r;
    }
  }
}

// The filter is set after the driver is built but before RunToEnd initializes it, and leaving f
// out must keep the plan order of x and d.
TEST_F(TvdfOutputTest, SequentialNameFilterNarrowsAndKeepsPlanOrder) {
  SequentialOutputInterface writer("seq.tvdf", 1);
  writer.enabled = true;
  auto sim = MakeFixtureRun(&writer);
  // Full names of the fixture: "<module uuid>:<name>".
  writer.names = {"0f8e4c2a-5b1d-4e6f-9a3c-7d2b1e0f4a58:d",
                  "0f8e4c2a-5b1d-4e6f-9a3c-7d2b1e0f4a58:x"};
  RunToEnd(*sim);
  Tvdf file;
  ASSERT_TRUE(ParseTvdf(ReadFile("seq.tvdf"), &file));
  std::vector<std::string> expected = {"time"};
  for (const DataObj* object : plan_order_) {
    if (object->gid() != FixtureModel::kF) {
      expected.push_back(object->GetLabeledFullName(sim->obj_set()));
    }
  }
  EXPECT_EQ(file.names, expected);
  EXPECT_EQ(file.rows.size(), 11u);
}

// With the filter enabled and no names listed, only the time column is written: names_length 8 is
// the 4-byte length plus "time", and row 10 holds 10 × 0.5 = 5.
TEST_F(TvdfOutputTest, SequentialWithNothingSelectedWritesTimeRows) {
  SequentialOutputInterface writer("seq.tvdf", 1);
  writer.enabled = true;
  auto sim = MakeFixtureRun(&writer);
  RunToEnd(*sim);
  Tvdf file;
  ASSERT_TRUE(ParseTvdf(ReadFile("seq.tvdf"), &file));
  EXPECT_EQ(file.columns, 1u);
  EXPECT_EQ(file.names_length, 8u);
  ASSERT_EQ(file.rows.size(), 11u);
  EXPECT_EQ(file.rows[10], std::vector<double>{5.0});
}

// Both TVDF writers, on the labelled model with h = 1/2 and length 5 (steps
// 0..10): rows fall on the first step, then every granularity × cycle ratio
// steps, and on the last step; names carry the label.
TEST_F(TvdfOutputTest, RowsFollowGranularityTimesCycleRatio) {
  struct Case {
    int granularity;
    int cycle_ratio;
    std::vector<double> times;
  };
  // Granularity 3 with ratio 1 writes every 3rd step (0, 3, 6, 9 → t 0, 1.5, 3, 4.5) and then step
  // 10. With ratio 2 it writes every 6th step (0, 6 → t 0, 3) and then step 10. Granularity 20
  // passes the last step, so only the first and last rows are written.
  const Case cases[] = {
      {1, 1, {0, 0.5, 1, 1.5, 2, 2.5, 3, 3.5, 4, 4.5, 5}},
      // The last step (t = 5) always gets its row.
      {3, 1, {0, 1.5, 3, 4.5, 5}},
      {3, 2, {0, 3, 5}},
      {20, 1, {0, 5}},
      // Only the binary writer is made with a negative granularity: every step.
      {-5, 1, {0, 0.5, 1, 1.5, 2, 2.5, 3, 3.5, 4, 4.5, 5}},
  };
  for (const Case& c : cases) {
    for (bool sequential : {false, true}) {
      // The sequential writer is left out for negative granularities.
      if (sequential && c.granularity < 0) continue;
      SCOPED_TRACE(::testing::Message() << "granularity " << c.granularity << ", ratio "
                                        << c.cycle_ratio << (sequential ? ", sequential" : ""));
      writer_testing::LabelledModel model(c.cycle_ratio);
      EulerInterface euler;
      // Both writers are built on every pass, but only the one registered writes.
      BinaryOutputInterface binary(c.granularity);
      SequentialOutputInterface seq("seq.tvdf", c.granularity);
      auto sim = fixtures::MakeDriver(&model, base::TimeDuration(5), base::TimeStep(1, 2));
      if (sequential) {
        sim->RegisterInterface(&seq);
      } else {
        sim->RegisterInterface(&binary);
      }
      sim->RegisterInterface(&euler);
      RunToEnd(*sim);

      Tvdf file;
      ASSERT_TRUE(ParseTvdf(ReadFile(sequential ? "seq.tvdf" : "binary_result.dat"), &file));
      // The names are sorted without "time", so the comparison does not depend on column order.
      std::vector<std::string> names(file.names.begin() + 1, file.names.end());
      std::sort(names.begin(), names.end());
      EXPECT_EQ(names, (std::vector<std::string>{"6a1b2c3d-0000-4000-8000-00000000000a:x@a",
                                                 "6a1b2c3d-0000-4000-8000-00000000000a:y"}));
      EXPECT_EQ(Column(file, 0), c.times);
      // Finds the x column by its label suffix, since the column order is not fixed.
      const size_t x = file.names[1].find(":x@a") != std::string::npos ? 1 : 2;
      std::vector<double> x_expected;
      for (double t : c.times) x_expected.push_back(1 + t);  // Euler is exact for x' = 1
      EXPECT_EQ(Column(file, x), x_expected);
    }
  }
}

TEST_F(TvdfOutputTest, SequentialFailsOnAFileItCannotCreate) {
  // The "missing" subdirectory does not exist, so the file cannot be created and Initialize must
  // fail with the system's error text.
  SequentialOutputInterface writer(Path("missing/seq.tvdf"), 1);
  auto sim = MakeFixtureRun(&writer);
  base::Message message;
  EXPECT_FALSE(sim->Initialize(&message));
  EXPECT_EQ(message.GetError(),
            "could not open file: " + Path("missing/seq.tvdf") + "; No such file or directory");
  fixtures::CerrCapture timer_report;
  // Finalize still runs after the failed Initialize.
  sim->Finalize();
}

// After one step, a rebalance reopens the file from scratch. The descriptor count must not change,
// and the rows restart at step 1, giving 10 rows starting at t = 0.5.
TEST_F(TvdfOutputTest, SecondObjectsRebalancedStartsTheFileAnewWithoutLeaking) {
  SequentialOutputInterface writer("seq.tvdf", 1);
  auto sim = MakeFixtureRun(&writer);
  base::Message message;
  ASSERT_TRUE(sim->Initialize(&message)) << message.GetError();
  ASSERT_TRUE(sim->AdvanceStep(&message)) << message.GetError();

  // The count is taken right before the rebalance and compared right after it.
  const size_t open_files = OpenFileCount();
  ASSERT_TRUE(writer.ObjectsRebalanced(sim->obj_set(), sim->default_value_set(), sim->sim_state(),
                                       &message))
      << message.GetError();
  EXPECT_EQ(OpenFileCount(), open_files);
  ASSERT_TRUE(fixtures::RunToEnd(*sim, &message)) << message.GetError();
  fixtures::CerrCapture timer_report;
  sim->Finalize();

  Tvdf file;
  ASSERT_TRUE(ParseTvdf(ReadFile("seq.tvdf"), &file));
  // Every column once, rows from the new start: steps 1 to 10.
  EXPECT_EQ(file.columns, 4u);
  EXPECT_EQ(writer.ids.size(), 3u);
  ASSERT_EQ(file.rows.size(), 10u);
  EXPECT_EQ(file.rows[0][0], 0.5);
}

TEST(TvdfHeaderTest, ConstructorFillsMagicVersionAndUtcTime) {
  // Reading the clock before and after construction brackets the stamp; either reading is accepted
  // in case the second rolls over in between.
  const std::time_t before = std::time(nullptr);
  tvdf::TVDFHeaderStruct header;
  const std::time_t after = std::time(nullptr);
  EXPECT_EQ(std::string(header.magic, 4), "TVDF");
  EXPECT_EQ(header.version[0], 1);
  EXPECT_EQ(header.version[1], 1);
  EXPECT_EQ(header.version[2], 0);
  EXPECT_EQ(header.version[3], 0);
  const std::string created(header.created, 20);
  std::tm utc_before;
  std::tm utc_after;
  gmtime_r(&before, &utc_before);
  gmtime_r(&after, &utc_after);
  // 19 characters plus the terminator from strftime; with "Z" appended the string is 20
  // characters, the full width of header.created, which has no terminator.
  char text_before[20];
  char text_after[20];
  std::strftime(text_before, sizeof(text_before), "%Y-%m-%dT%H:%M:%S", &utc_before);
  std::strftime(text_after, sizeof(text_after), "%Y-%m-%dT%H:%M:%S", &utc_after);
  EXPECT_TRUE(created == std::string(text_before) + "Z" || created == std::string(text_after) + "Z")
      << created;
  EXPECT_EQ(header.columns, 0u);
  EXPECT_EQ(header.names_length, 0u);
}

}  // namespace
}  // namespace tvsim
