// Models the simulator refuses, run through the program as a user runs
// them, under every integrator: a name two objects would define, a number
// with text after it, a delay that reads the future or a past nobody keeps,
// and a start value that reads itself. Each run ends with status 1, the
// error names the model file and what is wrong in the model's own words,
// and a run stopped on its way keeps the rows it wrote before.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/simulator_test_support.h"

namespace {

namespace fs = std::filesystem;

const char* const kIntegrators[] = {"euler", "runge-kutta", "adams-moulton"};

std::string CorpusModel(const std::string& name) {
  return (fs::path(TVSIM_SOURCE_DIR) / "tests/fixtures/corpus" / name).string();
}

std::string Example(const std::string& name) {
  return (fs::path(TVSIM_SOURCE_DIR) / "docs/examples" / name).string();
}

// The line of `text` on which `piece` first occurs, counted from 1; 0 when
// it does not.
int RefusalLineOf(const std::string& text, const std::string& piece) {
  const size_t at = text.find(piece);
  if (at == std::string::npos) return 0;
  return 1 + static_cast<int>(std::count(text.begin(), text.begin() + at, '\n'));
}

// "<line>" of `piece` in the corpus model `name`.
std::string LineIn(const std::string& name, const std::string& piece) {
  const int line = RefusalLineOf(simulator_test::ReadFile(CorpusModel(name)), piece);
  EXPECT_GT(line, 0) << piece << " in " << name;
  return std::to_string(line);
}

// The times of the rows of a CSV file.
std::vector<double> RowTimes(const std::string& csv) {
  std::vector<double> times;
  const std::vector<std::string> lines = simulator_test::Lines(csv);
  for (size_t i = 1; i < lines.size(); ++i) {
    if (!lines[i].empty()) times.push_back(std::stod(lines[i].substr(0, lines[i].find(','))));
  }
  return times;
}

struct Refusal {
  const char* what;
  std::string model;  // a corpus model
  // What the error says, in pieces that each must occur in it.
  std::vector<std::string> pieces;
  // Rows the run writes before it stops: those before this time.
  double stops_at = 0;
};

std::string PQ(int id, const std::string& name, const std::string& model) {
  return std::to_string(id) + " \"" + name + "\" (line " +
         LineIn(model, "physical-quantity-id=\"" + std::to_string(id) + "\"") + ")";
}

std::vector<Refusal> Refusals() {
  const std::string unit = "module \"unit\" (module-id 00000000-0000-4000-8000-000000000001)";
  const std::string other = "refused_equation_for_other_name.tvml";
  const std::string element = "refused_scalar_named_like_element.tvml";
  const std::string copy = "refused_override_for_other_name.tvml";
  const std::string negative = "refused_negative_delay.tvml";
  const std::string fixed = "refused_static_delay.tvml";
  return {
      {"EquationForAnotherQuantitysName",
       other,
       {CorpusModel(other) + ":" + LineIn(other, "physical-quantity-id=\"2\"") +
        ": physical quantity " + PQ(2, "f", other) + " of " + unit +
        " has an equation for g, the name of physical quantity " + PQ(1, "g", other) +
        ": a quantity's equations define its own name or its elements"}},
      {"ScalarNamedLikeAnElementOfAVector",
       element,
       {CorpusModel(element) + ":" + LineIn(element, "physical-quantity-id=\"2\"") +
        ": physical quantities " + PQ(1, "v", element) + " and " + PQ(2, "v[1]", element) + " of " +
        unit + " both define v[1]"}},
      // At the override's implementation, the line after its element's.
      {"OverrideWithAnEquationForAnotherQuantity",
       copy,
       {CorpusModel(copy) + ":" +
        std::to_string(
            std::stoi(LineIn(copy, "<target-physical-quantity physical-quantity-id=\"2\">")) + 1) +
        ": the override of physical quantity " + PQ(2, "k", copy) +
        " of module \"Body\" (module-id 00000000-0000-4000-8000-000000000002) copied for \"a\""
        " has an equation for x, the name of physical quantity " +
        PQ(1, "x", copy)}},
      {"NegativeDelay",
       negative,
       {CorpusModel(negative) + ":" + LineIn(negative, "physical-quantity-id=\"2\"") +
        ": module \"line\", quantity \"echo\": the delay -0.5 of \"x\" is negative: a delay "
        "reads the past, never the future"}},
      {"DelayByAStaticParameterBeyondTheMaxDelay",
       fixed,
       {CorpusModel(fixed) + ":" + LineIn(fixed, "physical-quantity-id=\"3\"") +
        ": module \"line\", quantity \"echo\": the delay 0.5 of \"x\" reaches further back than "
        "the 0.2 of its past that its max-delay keeps"}},
      // 0 - time is 0 at the start and below it at every later moment the
      // step computes: the rows before the first step stay.
      {"ComputedDelayTurnsNegative",
       "refused_computed_negative_delay.tvml",
       {"the delay -", " of \"x\" at time ",
        " is negative: a delay reads the past, never the future"},
       1e-9},
      {"ComputedDelayIsNotANumber",
       "refused_computed_nan_delay.tvml",
       {"the amount of the delay of \"x\" at time 0 is not a number"},
       1e-9},
      {"StartValueReadsItsOwnPast",
       "refused_start_reads_own_past.tvml",
       {CorpusModel("refused_start_reads_own_past.tvml") + ":" +
            LineIn("refused_start_reads_own_past.tvml", "physical-quantity-id=\"1\"") +
            ": the start value of \"g\" reads its own past",
        "(in module \"counter\", physical quantity 1 \"g\")"}},
  };
}

class ModelRefusalTest : public simulator_test::SimulatorTest {};

TEST_F(ModelRefusalTest, EachModelIsRefusedSayingWhereAndWhy) {
  for (const Refusal& r : Refusals()) {
    for (const char* integrator : kIntegrators) {
      SCOPED_TRACE(std::string(r.what) + " under " + integrator);
      const simulator_test::Outcome run =
          RunIn({"--model", CorpusModel(r.model), "--csv", "out.csv", "--integrator", integrator});
      EXPECT_EQ(run.status, 1) << run.err;
      for (const std::string& piece : r.pieces) {
        EXPECT_NE(run.err.find(piece), std::string::npos) << piece << "\n" << run.err;
      }
      // Only a run that began has rows, all of them from before it stopped.
      const std::string csv = simulator_test::ReadFile(dir_ / "out.csv");
      for (double time : RowTimes(csv)) EXPECT_LT(time, r.stops_at) << csv;
      std::error_code ignored;
      fs::remove(dir_ / "out.csv", ignored);
    }
  }
}

// What the refusals leave alone: a vector's equation defines its elements,
// v[1] = 5 and v[2] = 6, so r = 10 v[1] + v[2] = 56 at every row.
TEST_F(ModelRefusalTest, AVectorDefinesItsOwnElements) {
  for (const char* integrator : kIntegrators) {
    SCOPED_TRACE(integrator);
    const simulator_test::Outcome run = RunIn({"--model", CorpusModel("vector_elements.tvml"),
                                               "--csv", "out.csv", "--integrator", integrator});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> rows =
        simulator_test::Lines(simulator_test::ReadFile(dir_ / "out.csv"));
    ASSERT_EQ(rows.size(), 12u);
    EXPECT_EQ(rows[0], "time,v[1],v[2],r");
    for (size_t i = 1; i < rows.size(); ++i) {
      const std::vector<std::string> fields = simulator_test::Split(rows[i], ',');
      ASSERT_EQ(fields.size(), 4u);
      EXPECT_EQ(fields[1] + "," + fields[2] + "," + fields[3], "5,6,56") << rows[i];
    }
  }
}

// The guide's examples with one number or prefix mistyped: each is refused
// at its line, naming the attribute and the text, where it used to be read
// by its leading digits or dropped.
TEST_F(ModelRefusalTest, MistypedNumbersAreRefusedAtTheirLine) {
  const struct {
    const char* example;
    std::string from;
    std::string to;
    std::string error;
  } cases[] = {
      {"minutes.tvml", "multiplier=\"60\"", "multiplier=\"6O\"",
       "invalid multiplier of <element>: 6O"},
      {"minutes.tvml", "multiplier=\"60\"", "multiplier=\"60\" prefix=\"mili\"",
       "invalid prefix of <element>: mili"},
      {"minutes.tvml", "multiplier=\"60\"", "multiplier=\"60\" exponent=\"1x\"",
       "invalid exponent of <element>: 1x"},
      {"minutes.tvml", "<integration name=\"euler\"/>",
       "<integration name=\"euler\"/><random-generator type=\"built-in\" seed=\"4x2\"/>",
       "seed of <random-generator> must be an integer: 4x2"},
      {"minutes.tvml", "<simulation-time-span unit-id=\"10\">",
       "<simulation-time-span unit-id=\"3x\">", "invalid unit-id of <simulation-time-span>: 3x"},
      {"minutes.tvml", "<element unit-id=\"3\"", "<element unit-id=\"3x\"",
       "invalid unit-id of <element>: 3x"},
      {"minutes.tvml", "<time-discretization unit-id=\"3\">",
       "<time-discretization unit-id=\"3x\">", "invalid unit-id of <time-discretization>: 3x"},
      {"ports.tvml", "<tail module-id=\"00000000-0000-4000-8000-000000000001\" port-id=\"1\"/>",
       "<tail module-id=\"00000000-0000-4000-8000-000000000001\" port-id=\"1x\"/>",
       "port-id of <tail> must be an integer: 1x"},
      {"ports.tvml", "<head module-id=\"00000000-0000-4000-8000-000000000002\" port-id=\"1\"/>",
       "<head module-id=\"00000000-0000-4000-8000-000000000002\" port-id=\"1x\"/>",
       "port-id of <head> must be an integer: 1x"},
      {"ports.tvml", "ref-physical-quantity-id=\"1\"", "ref-physical-quantity-id=\"1O\"",
       "invalid ref-physical-quantity-id of <port>: 1O"},
      {"ports.tvml", "<reference port-id=\"1\"/>", "<reference port-id=\"1x\"/>",
       "port-id of <reference> must be an integer: 1x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to);
    std::string text = simulator_test::ReadFile(Example(c.example));
    const size_t at = text.find(c.from);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, c.from.size(), c.to);
    std::ofstream(dir_ / "m.tvml", std::ios::binary) << text;
    const simulator_test::Outcome run = RunIn({"--model", "m.tvml", "--csv", "out.csv"});
    EXPECT_EQ(run.status, 1) << run.err;
    const std::string where = "m.tvml:" + std::to_string(RefusalLineOf(text, c.to)) + ": ";
    EXPECT_NE(run.err.find(where + c.error), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(dir_ / "out.csv"));
  }
}

}  // namespace
