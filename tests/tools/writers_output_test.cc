// The numbers and the header of the CSV and text results, as a user reads
// them after a run of the simulator program.

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tools/writers_simulator.h"

namespace tvsim {
namespace {

using writers_tools::Lines;
using writers_tools::ReadFile;
using writers_tools::TvmlModel;
using writers_tools::TvmlState;

// k hundredths as a person types them: 0, 0.01, ..., 0.07, ..., 1, 1.5.
std::string Hundredths(int k) {
  std::string text = std::to_string(k / 100);
  const int fraction = k % 100;
  if (fraction != 0) {
    text += fraction < 10 ? ".0" : ".";
    text += std::to_string(fraction % 10 == 0 ? fraction / 10 : fraction);
  }
  return text;
}

// The fields of one CSV line (RFC 4180: a quoted field may hold commas and
// doubled quotes).
std::vector<std::string> CsvFields(const std::string& line) {
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
      fields.back() += '"';
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

using WritersOutputTest = writers_tools::SimulatorTest;

// A run at the step 0.01: every time in the CSV and the text reads as typed
// (0.07, not 0.07000000000000001).
TEST_F(WritersOutputTest, TimesReadAsTheDecimalsOfTheSteps) {
  Write("m.tvml", TvmlModel(TvmlState(1, "x", "<cn>1</cn>", "0"), "1.5", "0.01"));
  const writers_tools::Result run = Run("--model m.tvml --csv out.csv --text out.txt");
  ASSERT_EQ(run.status, 0) << run.err;

  const std::vector<std::string> csv = Lines(ReadFile(Path("out.csv")));
  ASSERT_EQ(csv.size(), 152u);  // the header and the times 0 to 1.5
  const std::vector<std::string> text = Lines(ReadFile(Path("out.txt")));
  ASSERT_EQ(text.size(), 151u);
  for (int k = 0; k <= 150; ++k) {
    EXPECT_EQ(CsvFields(csv[k + 1])[0], Hundredths(k)) << csv[k + 1];
    EXPECT_EQ(text[k].substr(0, text[k].find(' ')), Hundredths(k)) << text[k];
  }
}

// Names holding a comma or a quote stay one header field each, so the header
// has as many fields as every row.
TEST_F(WritersOutputTest, CsvHeaderQuotesTheNamesThatNeedIt) {
  Write("m.tvml", TvmlModel(TvmlState(1, "total, all", "<cn>1</cn>", "0") +
                            TvmlState(2, "say &quot;hi&quot;", "<cn>2</cn>", "0") +
                            TvmlState(3, "x", "<cn>3</cn>", "0")));
  const writers_tools::Result run = Run("--model m.tvml --csv out.csv");
  ASSERT_EQ(run.status, 0) << run.err;

  const std::vector<std::string> lines = Lines(ReadFile(Path("out.csv")));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "time,\"total, all\",\"say \"\"hi\"\"\",x");
  EXPECT_EQ(CsvFields(lines[0]),
            (std::vector<std::string>{"time", "total, all", "say \"hi\"", "x"}));
  EXPECT_EQ(lines[3], "1,1,2,3");
}

// TvmlState with the initial value given as MathML content instead of a number.
std::string StartingAt(const std::string& state, const std::string& initial) {
  const std::string marker = "<cn>START</cn>";
  std::string text = state;
  text.replace(text.find(marker), marker.size(), initial);
  return text;
}

// inf - inf is a nan with its sign bit set: it is written "nan" all the same,
// and the infinities "inf" and "-inf", in the CSV, in the text and in the
// final state on standard output. The states keep their start (rate 0).
TEST_F(WritersOutputTest, NonFiniteValuesReadTheSameInEveryTextResult) {
  const std::string inf = "<apply><divide/><cn>1</cn><cn>0</cn></apply>";
  Write("m.tvml", TvmlModel(StartingAt(TvmlState(1, "n", "<cn>0</cn>", "START"),
                                       "<apply><minus/>" + inf + inf + "</apply>") +
                            StartingAt(TvmlState(2, "p", "<cn>0</cn>", "START"), inf) +
                            StartingAt(TvmlState(3, "q", "<cn>0</cn>", "START"),
                                       "<apply><divide/><cn>-1</cn><cn>0</cn></apply>")));
  const writers_tools::Result run = Run("--model m.tvml --csv out.csv --text out.txt");
  ASSERT_EQ(run.status, 0) << run.err;

  EXPECT_EQ(Lines(ReadFile(Path("out.csv"))),
            (std::vector<std::string>{"time,n,p,q", "0,nan,inf,-inf", "0.5,nan,inf,-inf",
                                      "1,nan,inf,-inf"}));
  const std::vector<std::string> text = Lines(ReadFile(Path("out.txt")));
  EXPECT_EQ(text.size(), 9u);
  for (const std::string time : {"0", "0.5", "1"}) {
    for (const std::string line : {" n nan", " p inf", " q -inf"}) {
      EXPECT_THAT(text, ::testing::Contains(time + line));
    }
  }
  const std::vector<std::string> out = Lines(run.out);
  for (const std::string line : {"t 1", "n nan", "p inf", "q -inf"}) {
    EXPECT_THAT(out, ::testing::Contains(line));
  }
}

}  // namespace
}  // namespace tvsim
