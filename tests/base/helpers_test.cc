/*
 * Tests of small base helpers: Trim on writable C strings, the Cycle counter, the single-worker
 * ThreadBatch and its error reporting, the uuid generator, and the memory usage line. Several
 * tests capture standard error with CerrCapture so they can compare exact output. The ThreadBatch
 * test shares the global g_calls with Record, and clears it before each count.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/cycle.h"
#include "base/memory_usage.h"
#include "base/message.h"
#include "base/string.h"
#include "base/thread_batch.h"
#include "base/uuid_generator.h"
#include "fixtures/stream_capture.h"

namespace {

using tvsim::fixtures::CerrCapture;

// True when text is a version 4, RFC 4122 variant uuid in lower-case form.
bool IsUuidV4Text(const std::string& text) {
  // The text form of a uuid is 36 characters: 32 hex digits, plus hyphens at indexes 8, 13, 18 and
  // 23.
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  // Index 14 holds the version digit. Index 19 holds the variant digit, which for this variant can
  // only be 8, 9, a or b.
  return text[14] == '4' && std::string("89ab").find(text[19]) != std::string::npos;
}

TEST(TrimTest, Table) {
  struct Case {
    const char* text;
    const char* trimmed;
    size_t offset;  // of the returned pointer from src
  } cases[] = {
      {"", "", 0},
      {"   ", "", 3},
      {"\tab \n", "ab", 1},
      {"a b", "a b", 0},
      {"x", "x", 0},
      {" \r\v\fy\f", "y", 4},
      {"\xc2\xa0z\xa0", "\xc2\xa0z\xa0", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Trim writes into its argument, so each case gets a writable copy that includes its NUL.
    std::vector<char> buffer(c.text, c.text + std::strlen(c.text) + 1);
    char* result = base::String::Trim(buffer.data());
    EXPECT_STREQ(c.trimmed, result);
    // For a text of spaces only, the result points at the end of the buffer (offset 3 for three
    // spaces), not at its start. The high bytes of the last case are not counted as space.
    EXPECT_EQ(c.offset, static_cast<size_t>(result - buffer.data()));
  }
}

TEST(TrimTest, LeadingSpaceStaysAndTrailingBecomesNul) {
  char text[] = "\tab \n";
  char* result = base::String::Trim(text);
  // Leading space is skipped but left as it was. Each trailing space byte is overwritten with NUL,
  // here indexes 3 and 4.
  EXPECT_EQ('\t', text[0]);
  EXPECT_EQ('\0', text[3]);
  EXPECT_EQ('\0', text[4]);
  EXPECT_EQ(text + 1, result);
}

TEST(TrimDeathTest, NullAborts) { EXPECT_DEATH(base::String::Trim(nullptr), "src"); }

std::vector<bool> Fire(long span, int calls) {
  base::Cycle<long> cycle(span);
  std::vector<bool> on;
  // Element i of the result is what On() gave on call i + 1.
  for (int i = 0; i < calls; ++i) on.push_back(cycle.On());
  return on;
}

TEST(CycleTest, FiresOnFirstAndEverySpanthCall) {
  EXPECT_EQ(std::vector<bool>(4, true), Fire(1, 4));
  // The first call fires, and then every span-th call after it: with span 3 that is calls 1, 4 and
  // 7.
  EXPECT_EQ((std::vector<bool>{true, false, false, true, false, false, true}), Fire(3, 7));
  EXPECT_EQ((std::vector<bool>{true, false, false, false, true, false, false, false, true}),
            Fire(4, 9));
}

TEST(CycleDeathTest, SpanMustBePositive) {
  // A span of 0 or below fails the span_ > index_ assertion at construction.
  EXPECT_DEATH(base::Cycle<long>(0), "span_ > index_");
  EXPECT_DEATH(base::Cycle<long>(-1), "span_ > index_");
}

std::vector<std::pair<int, void*>> g_calls;

void Record(int index, void* arg) { g_calls.emplace_back(index, arg); }

TEST(ThreadBatchTest, RunsJobsInOrderOnOneWorker) {
  base::ThreadBatch batch;
  // Init asked for 8 still reports one worker. That is why the test can expect the jobs to arrive
  // in index order.
  EXPECT_EQ(1, batch.worker_count());
  EXPECT_TRUE(batch.Init(8, nullptr));
  EXPECT_EQ(1, batch.worker_count());

  g_calls.clear();
  int jobs[3] = {};
  void* args[3] = {&jobs[0], &jobs[1], &jobs[2]};
  // Running zero jobs succeeds without calling the function at all.
  EXPECT_TRUE(batch.Run(0, Record, args, nullptr));
  EXPECT_TRUE(g_calls.empty());
  EXPECT_TRUE(batch.Run(3, Record, args, nullptr));
  ASSERT_EQ(3u, g_calls.size());
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(i, g_calls[i].first);
    EXPECT_EQ(args[i], g_calls[i].second);
  }
  EXPECT_TRUE(batch.Barrier(nullptr));
  EXPECT_TRUE(batch.Finalize(nullptr));
  EXPECT_EQ(0, batch.worker_count());
}

TEST(ThreadBatchTest, ErrorGoesToCollectorOrStandardError) {
  base::Message message;
  {
    CerrCapture capture;
    // With a collector, only the action text is recorded there, and nothing reaches standard
    // error.
    base::ThreadBatch::Error(12, "../../../lib/base/thread_batch", "spawn worker", &message);
    EXPECT_EQ("", capture.text());
  }
  EXPECT_EQ(1, message.GetNumOfErrors());
  EXPECT_EQ("spawn worker", message.GetError());

  CerrCapture capture;
  base::ThreadBatch::Error(12, "../../../lib/base/thread_batch", "spawn worker", nullptr);
  // Without a collector, one line goes to standard error: the action after "failed to", then the
  // line number and the file.
  EXPECT_EQ("error: failed to spawn worker at line 12 in ../../../lib/base/thread_batch\n",
            capture.text());
}

TEST(UuidGeneratorTest, VersionFourText) {
  base::UuidGenerator generator;
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    std::string id = generator();
    ASSERT_EQ(36u, id.size());
    EXPECT_TRUE(IsUuidV4Text(id)) << id;
    seen.insert(id);
  }
  // All 100 ids must be well-formed and distinct.
  EXPECT_EQ(100u, seen.size());
}

TEST(UuidGeneratorTest, GeneratorsBuiltTogetherDiffer) {
  // Built within the same second; seeding from the clock made them equal.
  base::UuidGenerator a;
  base::UuidGenerator b;
  EXPECT_NE(a(), b());
}

TEST(MemoryUsageTest, WritesOneLineThroughCerr) {
  CerrCapture capture;
  PrintMemoryUsage("Initialize");
  const std::string line = capture.text();
  const std::string prefix = "%,Initialize, ";
  // The line must be the prefix, then digits only, then a newline. The size check of at least 2
  // makes at least one digit required.
  ASSERT_EQ(0u, line.find(prefix)) << line;
  const std::string number = line.substr(prefix.size());
  ASSERT_GE(number.size(), 2u) << line;
  EXPECT_EQ('\n', number.back());
  EXPECT_EQ(std::string::npos, number.substr(0, number.size() - 1).find_first_not_of("0123456789"))
      << line;
}

}  // namespace
