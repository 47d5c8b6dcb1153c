// A model whose equations read each other in a ring cannot be ordered; the
// simulator program must say so naming the model file and the ring's
// quantities in the order they read each other.
#include <gtest/gtest.h>
#include <algorithm>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tools/simulator_test_support.h"

namespace {

using simulator_test::ProgramLines;
using simulator_test::SimulatorTest;

// A quantity and the MathML of its right-hand side.
typedef std::pair<std::string, std::string> Equation;

std::string Ci(const std::string& name) { return "<ci>" + name + "</ci>"; }
std::string Apply(const std::string& op, const std::string& a, const std::string& b) {
  return "<apply><" + op + "/>" + a + b + "</apply>";
}

// One module with a decaying state x from `x_initial` and the given
// functions, in order, each followed by `after` (such as a max-delay).
std::string TvmlModel(const std::vector<Equation>& functions,
                      const std::string& x_initial = "<cn>1</cn>", const std::string& after = "") {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<tarvel-model xmlns=\"http://www.tarvel.org/ns/tarvelml\">\n"
      "<header><numerical-configuration>\n"
      "<simulation-time-span unit-id=\"3\">1</simulation-time-span>\n"
      "<time-discretization unit-id=\"3\"><step>0.1</step></time-discretization>\n"
      "</numerical-configuration></header>\n"
      "<module-set><module module-id=\"00000000-0000-4000-8000-000000000001\" "
      "type=\"functional-unit\"><property><name>ring</name></property>\n"
      "<physical-quantity-set>\n"
      "<physical-quantity physical-quantity-id=\"1\" type=\"state\"><name>x</name>"
      "<dimension type=\"scalar\"/><implementation><definition type=\"ode\" format=\"mathml\">"
      "<math xmlns=\"http://www.w3.org/1998/Math/MathML\"><apply><eq/><apply><diff/><bvar>"
      "<ci>time</ci></bvar><ci>x</ci></apply><apply><minus/><ci>x</ci></apply></apply></math>"
      "</definition></implementation><initial-value><definition type=\"ae\" format=\"mathml\">"
      "<math xmlns=\"http://www.w3.org/1998/Math/MathML\"><apply><eq/><ci>x</ci>" +
      x_initial + "</apply></math></definition></initial-value></physical-quantity>\n";
  int id = 2;
  for (const Equation& f : functions) {
    text += "<physical-quantity physical-quantity-id=\"" + std::to_string(id++) +
            "\" type=\"variable-parameter\"><name>" + f.first +
            "</name><dimension type=\"scalar\"/><implementation>"
            "<definition type=\"ae\" format=\"mathml\">"
            "<math xmlns=\"http://www.w3.org/1998/Math/MathML\"><apply><eq/>" +
            Ci(f.first) + f.second + "</apply></math></definition></implementation>" + after +
            "</physical-quantity>\n";
  }
  return text + "</physical-quantity-set></module></module-set></tarvel-model>\n";
}

// The SBML form: one assignment rule per function.
std::string SbmlModel(const std::vector<Equation>& functions) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<sbml xmlns=\"http://www.sbml.org/sbml/level2/version4\" level=\"2\" version=\"4\">\n"
      "<model id=\"ring\"><listOfParameters>\n";
  for (const Equation& f : functions) {
    text += "<parameter id=\"" + f.first + "\" constant=\"false\"/>\n";
  }
  text += "</listOfParameters><listOfRules>\n";
  for (const Equation& f : functions) {
    text += "<assignmentRule variable=\"" + f.first +
            "\"><math xmlns=\"http://www.w3.org/1998/Math/MathML\">" + f.second +
            "</math></assignmentRule>\n";
  }
  return text + "</listOfRules></model></sbml>\n";
}

class CycleReportTest : public SimulatorTest {
 protected:
  void Write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name) << text;
  }
  // Runs the model as ring.tvml with `options` and expects the refusal of
  // the ring, written as in the message.
  void ExpectRing(const std::string& model, const std::vector<std::string>& options,
                  const std::string& ring) {
    Write("ring.tvml", model);
    std::vector<std::string> args = {"ring.tvml", "--csv", "out.csv"};
    args.insert(args.end(), options.begin(), options.end());
    const simulator_test::Outcome outcome = RunIn(args);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_FALSE(outcome.signaled);
    const std::vector<std::string> lines = ProgramLines(outcome.err);
    ASSERT_FALSE(lines.empty()) << outcome.err;
    // Placed where the ring's first member is written: the line, the
    // module and the quantity.
    const std::string first = ring.substr(1, ring.find('"', 1) - 1);
    const size_t named = model.find("<name>" + first + "</name>");
    ASSERT_NE(named, std::string::npos) << first;
    const size_t id_at = model.rfind("physical-quantity-id=\"", named) + 22;
    const std::string id = model.substr(id_at, model.find('"', id_at) - id_at);
    const int line = 1 + static_cast<int>(std::count(model.begin(), model.begin() + named, '\n'));
    EXPECT_EQ(lines.front(), "tvsim_simulator: ring.tvml:" + std::to_string(line) +
                                 ": A cycle found in dependency graph: " + ring +
                                 " (in module \"ring\", physical quantity " + id + " \"" + first +
                                 "\")");
  }
};

TEST_F(CycleReportTest, TvmlRingNamesFileAndMembersInReadingOrder) {
  const std::string one = "<cn>1</cn>";
  const std::string two = "<cn>2</cn>";
  struct Case {
    const char* what;
    std::vector<Equation> functions;
    // Each member reads the next, the last the first, from the first made.
    const char* ring;
  } cases[] = {
      {"two members",
       {{"a", Apply("plus", Ci("b"), one)}, {"b", Apply("times", Ci("a"), two)}},
       "\"a\" -> \"b\" -> \"a\""},
      // Read forwards instead of backwards, the ring would be a -> b -> c.
      {"three members",
       {{"a", Apply("plus", Ci("c"), one)},
        {"b", Apply("times", Ci("a"), two)},
        {"c", Apply("minus", Ci("b"), one)}},
       "\"a\" -> \"c\" -> \"b\" -> \"a\""},
      // u and w wait on the ring without being in it; v only feeds it.
      {"ring among readers and a source",
       {{"u", Apply("plus", Ci("p"), Ci("x"))},
        {"v", Apply("times", Ci("x"), two)},
        {"p", Apply("plus", Ci("q"), Ci("v"))},
        {"w", Apply("minus", Ci("u"), one)},
        {"q", Apply("times", Ci("p"), two)}},
       "\"p\" -> \"q\" -> \"p\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectRing(TvmlModel(c.functions), {}, c.ring);
  }
}

// A quantity that reads the value it is computing is a ring of one: a
// function reading its own current value, also as a delay amount, and a
// state's initial value reading itself. A state's rate, the passes around
// the step and a function's delayed read of its own past read an earlier
// value and run (the corpus).
TEST_F(CycleReportTest, QuantityReadingTheValueItComputesIsARingOfOne) {
  const std::string delay = "<max-delay>0.1</max-delay>";
  auto delayed = [](const std::string& variable, const std::string& amount) {
    return "<apply><csymbol>Delay</csymbol>" + Ci(variable) + amount + "</apply>";
  };
  struct Case {
    const char* what;
    std::string model;
    const char* ring;
  } cases[] = {
      {"function",
       TvmlModel({{"g", Apply("plus", Apply("times", "<cn>2</cn>", Ci("g")), Ci("time"))}}),
       "\"g\" -> \"g\""},
      {"function among others",
       TvmlModel({{"f", Apply("plus", Ci("g"), Ci("x"))}, {"g", Apply("times", Ci("g"), Ci("x"))}}),
       "\"g\" -> \"g\""},
      {"delay amount",
       TvmlModel({{"g", delayed("x", Apply("times", "<cn>0</cn>", Ci("g")))}}, "<cn>1</cn>", delay),
       "\"g\" -> \"g\""},
      {"initial value of a state", TvmlModel({}, Apply("plus", Ci("x"), "<cn>1</cn>")),
       "\"x\" -> \"x\""},
  };
  for (const Case& c : cases) {
    for (const char* integrator : {"euler", "runge-kutta", "adams-moulton"}) {
      SCOPED_TRACE(std::string(c.what) + " " + integrator);
      ExpectRing(c.model, {"--integrator", integrator}, c.ring);
    }
  }

  // SBML's own rules refuse an assignment rule that reads itself.
  Write("ring.xml",
        SbmlModel({{"g", Apply("plus", Apply("times", "<cn>2</cn>", Ci("g")), "<cn>1</cn>")}}));
  const simulator_test::Outcome outcome = RunIn({"ring.xml"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_FALSE(outcome.signaled);
  const std::vector<std::string> lines = ProgramLines(outcome.err);
  ASSERT_FALSE(lines.empty()) << outcome.err;
  EXPECT_EQ(lines.front(),
            "tvsim_simulator: could not create ODE model of ring.xml: the assignment rules of 'g' "
            "read each other");
}

// The start value of a quantity that reads its own past through a delay no
// case keeps from the start would read itself: before the start its past is
// that same start value. Refused under every integrator; the same delay in
// a piece that the start does not take runs, g(n h) = n.
TEST_F(CycleReportTest, StartValueThatReadsItsOwnPastIsRefused) {
  const std::string keeps = "<max-delay>0.2</max-delay>";
  const std::string past = "<apply><csymbol>Delay</csymbol><ci>g</ci><cn>0.1</cn></apply>";
  const std::string refusal =
      ": the start value of \"X\" reads its own past, which before the start is that same "
      "start value";
  struct Case {
    const char* what;
    std::string model;
    std::string quantity;
  } cases[] = {
      {"function", TvmlModel({{"g", Apply("plus", past, "<cn>1</cn>")}}, "<cn>1</cn>", keeps), "g"},
      {"deep in a function",
       TvmlModel({{"g", Apply("times", "<cn>2</cn>", Apply("plus", past, Ci("time")))}},
                 "<cn>1</cn>", keeps),
       "g"},
  };
  for (const Case& c : cases) {
    for (const char* integrator : {"euler", "runge-kutta", "adams-moulton"}) {
      SCOPED_TRACE(std::string(c.what) + " " + integrator);
      Write("self.tvml", c.model);
      const simulator_test::Outcome outcome =
          RunIn({"self.tvml", "--csv", "out.csv", "--integrator", integrator});
      EXPECT_EQ(outcome.status, 1);
      const std::vector<std::string> lines = ProgramLines(outcome.err);
      ASSERT_FALSE(lines.empty()) << outcome.err;
      std::string expected = refusal;
      expected.replace(expected.find('X'), 1, c.quantity);
      // Placed where the quantity is written: the line, the module and the
      // quantity.
      const size_t named = c.model.find("<name>" + c.quantity + "</name>");
      ASSERT_NE(named, std::string::npos);
      const int line =
          1 + static_cast<int>(std::count(c.model.begin(), c.model.begin() + named, '\n'));
      EXPECT_EQ(
          lines.front().rfind("tvsim_simulator: self.tvml:" + std::to_string(line) + expected, 0),
          0u)
          << lines.front();
      EXPECT_NE(lines.front().find("(in module \"ring\", physical quantity "), std::string::npos)
          << lines.front();
    }
  }

  const std::string guarded =
      "<piecewise><piece><cn>0</cn><apply><lt/><ci>time</ci><cn>0.1</cn></apply></piece>"
      "<otherwise>" +
      Apply("plus", past, "<cn>1</cn>") + "</otherwise></piecewise>";
  Write("guarded.tvml", TvmlModel({{"g", guarded}}, "<cn>1</cn>", keeps));
  const simulator_test::Outcome outcome = RunIn({"guarded.tvml", "--csv", "out.csv"});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const std::vector<std::string> rows =
      simulator_test::Lines(simulator_test::ReadFile(dir_ / "out.csv"));
  ASSERT_EQ(rows.size(), 12u);
  EXPECT_EQ(rows[0], "time,x,g");
  for (size_t n = 0; n <= 10; ++n) {
    const std::vector<std::string> fields = simulator_test::Split(rows[n + 1], ',');
    ASSERT_EQ(fields.size(), 3u);
    EXPECT_DOUBLE_EQ(std::stod(fields[2]), static_cast<double>(n)) << rows[n + 1];
  }
}

// SBML forbids assignment rules that read each other in a ring; whoever
// refuses it, the run fails with one clear error naming the file.
TEST_F(CycleReportTest, SbmlRingOfAssignmentRulesIsRefusedWithTheFile) {
  Write("ring.xml", SbmlModel({{"a", Apply("plus", Ci("b"), "<cn>1</cn>")},
                               {"b", Apply("times", Ci("a"), "<cn>2</cn>")}}));
  const simulator_test::Outcome outcome = RunIn({"ring.xml"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_FALSE(outcome.signaled);
  const std::vector<std::string> lines = ProgramLines(outcome.err);
  ASSERT_FALSE(lines.empty()) << outcome.err;
  EXPECT_NE(lines.front().find("ring.xml"), std::string::npos) << outcome.err;
}

}  // namespace
