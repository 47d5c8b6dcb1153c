// Calls of function definitions that make math deep or large, functions
// that call themselves, calls with the wrong number of arguments and
// operators with the wrong number of operands, run through the simulator
// program, the loader and an import into TVML, with values worked out by
// hand.

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sbml/ode_model.h"
#include "sbml/sbml_run_fixture.h"
#include "sbml/sbml_test_models.h"
#include "tools/simulator_test_support.h"

namespace tvsim {
namespace {

using sbml_test::L3;
using sbml_test::Math;

constexpr int kManyCalls = sbml_test::kSanitized ? 3000 : 20000;
// A load that expanded without bound would take all memory; so it stops. The
// sanitizers reserve more address space than any limit would leave them.
constexpr rlim_t kAddressSpace = sbml_test::kSanitized ? 0 : rlim_t{4} << 30;

std::string Variable(const std::string& id, const std::string& value) {
  return "<parameter id=\"" + id + "\" " + (value.empty() ? "" : "value=\"" + value + "\" ") +
         "constant=\"false\"/>";
}

std::string Rule(const char* kind, const std::string& id, const std::string& math) {
  return std::string("<") + kind + " variable=\"" + id + "\">" + Math(math) + "</" + kind + ">";
}

const char kOneCompartment[] =
    "<listOfCompartments><compartment id=\"c\" size=\"1\" constant=\"true\"/>"
    "</listOfCompartments><listOfSpecies><species id=\"T\" compartment=\"c\" "
    "initialAmount=\"0\" hasOnlySubstanceUnits=\"true\" boundaryCondition=\"false\" "
    "constant=\"false\"/></listOfSpecies>";

// A reaction that makes T at the rate of `math`.
std::string Making(const std::string& id, const std::string& math) {
  return "<listOfReactions><reaction id=\"" + id +
         "\" reversible=\"false\"><listOfProducts><speciesReference species=\"T\" "
         "stoichiometry=\"1\" constant=\"true\"/></listOfProducts><kineticLaw>" +
         Math(math) + "</kineticLaw></reaction></listOfReactions>";
}

// Where math stands in a model, and how a refusal names that place.
struct MathPlace {
  const char* name;
  const char* where;
};

const std::vector<MathPlace>& MathPlaces() {
  static const std::vector<MathPlace> places = {
      {"kinetic law", "the kinetic law of 'move'"},
      {"assignment rule", "the assignment rule for 'z'"},
      {"rate rule", "the rate rule for 'r'"},
      {"initial assignment", "the initial assignment to 'p'"},
      {"trigger", "the trigger of the event 'E'"},
      {"event assignment", "the assignment to 'e' of the event 'E'"},
  };
  return places;
}

// A model with `functions` (a list of definitions) whose math in `place`
// is `math`; everything else reads plain numbers.
std::string ModelWith(const std::string& functions, const MathPlace& place,
                      const std::string& math) {
  const std::string name = place.name;
  auto at = [&](const char* p, const std::string& plain) { return name == p ? math : plain; };
  const std::string trigger = name == "trigger"
                                  ? sbml_test::Apply("<gt/>", math + sbml_test::Cn("0"))
                                  : sbml_test::TimeAtLeast("0.5");
  return L3(
      (functions.empty()
           ? ""
           : "<listOfFunctionDefinitions>" + functions + "</listOfFunctionDefinitions>") +
          kOneCompartment + "<listOfParameters>" + Variable("S", "1") + Variable("z", "") +
          Variable("r", "0") + Variable("p", "") + Variable("e", "0") +
          "</listOfParameters><listOfInitialAssignments><initialAssignment symbol=\"p\">" +
          Math(at("initial assignment", sbml_test::Cn("1"))) +
          "</initialAssignment></listOfInitialAssignments><listOfRules>" +
          Rule("assignmentRule", "z", at("assignment rule", sbml_test::Cn("1"))) +
          Rule("rateRule", "r", at("rate rule", sbml_test::Cn("1"))) +
          Rule("rateRule", "p", sbml_test::Cn("0")) + "</listOfRules>" +
          Making("move", at("kinetic law", sbml_test::Cn("1"))) + "<listOfEvents>" +
          sbml_test::EventWithId(
              "E", trigger, sbml_test::Assign("e", at("event assignment", sbml_test::Cn("1")))) +
          "</listOfEvents>",
      2);
}

// f0(a) = a and fi(a) = f(i-1)(a) + f(i-1)(a): fi(1) is 2^i, written out as
// a sum of 2^(i+1) - 1 nodes.
std::string Doubling(int n) {
  std::string functions = sbml_test::Function("f0", {"a"}, sbml_test::Ci("a"));
  for (int i = 1; i <= n; ++i) {
    const std::string inner = "f" + std::to_string(i - 1);
    functions += sbml_test::Function(
        "f" + std::to_string(i), {"a"},
        sbml_test::Apply("<plus/>", sbml_test::Call(inner, sbml_test::Ci("a")) +
                                        sbml_test::Call(inner, sbml_test::Ci("a"))));
  }
  return functions;
}

// Assignment rules zi = math[i], with the functions.
std::string ModelOfRules(const std::string& functions, const std::vector<std::string>& math) {
  std::string parameters;
  std::string rules;
  for (size_t i = 0; i < math.size(); ++i) {
    const std::string z = "z" + std::to_string(i + 1);
    parameters += Variable(z, "");
    rules += Rule("assignmentRule", z, math[i]);
  }
  return L3("<listOfFunctionDefinitions>" + functions +
                "</listOfFunctionDefinitions><listOfParameters>" + parameters +
                "</listOfParameters><listOfRules>" + rules + "</listOfRules>",
            2);
}

class SbmlCallsRunTest : public sbml_test::SbmlRunFixture {
 protected:
  SbmlCallsRunTest() { address_space_ = kAddressSpace; }

  // Expects the simulator to refuse model in one line that ends with
  // `reason`, writing no results.
  void ExpectRefused(const std::string& model, const std::string& reason,
                     const std::string& label) {
    const simulator_test::Outcome outcome = Run(model);
    EXPECT_EQ(outcome.status, 1) << label << ": " << outcome.err;
    const std::vector<std::string> lines = simulator_test::ProgramLines(outcome.err);
    ASSERT_EQ(lines.size(), 1u) << label << ": " << outcome.err;
    EXPECT_EQ(lines[0], "tvsim_simulator: could not create ODE model of " + dir_.path() +
                            "/model.xml: " + reason)
        << label;
    EXPECT_FALSE(std::filesystem::exists(Csv())) << label << ": partial results";
  }

  // The reason the loader gives for the file of model; empty when it loads.
  std::string LoaderReason(const std::string& model) {
    const std::string path = dir_.Write("loaded.xml", model);
    std::string reason;
    std::unique_ptr<sbml::OdeModel> loaded = sbml::OdeModel::CreateFromFile(path, &reason);
    return loaded == nullptr ? reason : "";
  }
};

TEST_F(SbmlCallsRunTest, CallsNestedDeepAreRefusedBeforeTheyAreExpanded) {
  // f(x) is 200 minus signs around x, g(x) the same in power(., 1); 240
  // nested calls around S are 241 levels deep as written and 240 * 200 + 1
  // = 48001 once expanded, far beyond the 1000 taken.
  std::string minus = sbml_test::Ci("x");
  std::string power = sbml_test::Ci("x");
  for (int i = 0; i < 200; ++i) {
    minus = sbml_test::Apply("<minus/>", minus);
    power = sbml_test::Apply("<power/>", power + sbml_test::Cn("1"));
  }
  const std::string functions =
      sbml_test::Function("f", {"x"}, minus) + sbml_test::Function("g", {"x"}, power);
  for (const char* function : {"f", "g"}) {
    std::string math = sbml_test::Ci("S");
    for (int i = 0; i < 240; ++i) math = sbml_test::Call(function, math);
    for (const MathPlace& place : MathPlaces()) {
      const std::string label = std::string(function) + " in the " + place.name;
      // A trigger compares the calls with 0, a level more.
      const std::string depth = std::string(place.name) == "trigger" ? "48002" : "48001";
      ExpectRefused(ModelWith(functions, place, math),
                    std::string("the math of ") + place.where + " is nested " + depth +
                        " levels deep, more than the 1000 this program takes",
                    label);
    }
  }
  // The loader and both imports into TVML refuse it too.
  std::string math = sbml_test::Ci("S");
  for (int i = 0; i < 240; ++i) math = sbml_test::Call("f", math);
  const std::string model = ModelWith(functions, MathPlaces()[0], math);
  EXPECT_EQ(LoaderReason(model),
            "the math of the kinetic law of 'move' is nested 48001 levels deep, more than the "
            "1000 this program takes");
  for (bool internal : {false, true}) {
    const simulator_test::Outcome outcome = RunImported(model, internal);
    EXPECT_EQ(outcome.status, 1) << internal << ": " << outcome.err;
    EXPECT_FALSE(outcome.signaled) << internal;
    EXPECT_NE(outcome.err.find("is nested 48001 levels deep"), std::string::npos)
        << internal << ": " << outcome.err;
    EXPECT_FALSE(std::filesystem::exists(Csv())) << internal << ": partial results";
  }
}

TEST_F(SbmlCallsRunTest, AFunctionThatReachesItselfIsRefusedAtOnce) {
  // rec(a) = rec(a) + rec(a) among 39 plain definitions; and two functions
  // that call each other, after the functions that call them.
  std::string functions;
  for (int i = 0; i < 39; ++i) {
    functions += sbml_test::Function(
        "d" + std::to_string(i), {"a"},
        sbml_test::Apply("<plus/>", sbml_test::Ci("a") + sbml_test::Cn(std::to_string(i))));
    if (i == 20) {
      functions += sbml_test::Function(
          "rec", {"a"},
          sbml_test::Apply("<plus/>", sbml_test::Call("rec", sbml_test::Ci("a")) +
                                          sbml_test::Call("rec", sbml_test::Ci("a"))));
    }
  }
  const std::string uses = sbml_test::Call("d3", sbml_test::Call("rec", sbml_test::Ci("S")));
  ExpectRefused(ModelWith(functions, MathPlaces()[1], uses), "the function 'rec' calls itself",
                "rec");
  const std::string each_other =
      sbml_test::Function("top", {"a"}, sbml_test::Call("ping", sbml_test::Ci("a"))) +
      sbml_test::Function(
          "ping", {"a"},
          sbml_test::Apply("<times/>",
                           sbml_test::Cn("2") + sbml_test::Call("pong", sbml_test::Ci("a")))) +
      sbml_test::Function(
          "pong", {"a"}, sbml_test::Apply("<minus/>", sbml_test::Call("ping", sbml_test::Ci("a"))));
  ExpectRefused(ModelWith(each_other, MathPlaces()[0], sbml_test::Call("top", sbml_test::Cn("1"))),
                "the function 'ping' calls itself", "ping and pong");
  EXPECT_EQ(LoaderReason(ModelWith(each_other, MathPlaces()[0], sbml_test::Cn("1"))),
            "the function 'ping' calls itself");
}

TEST_F(SbmlCallsRunTest, AnExpansionLargerThanTheBoundIsRefusedBeforeItIsMade) {
  ExpectRefused(
      ModelWith(Doubling(40), MathPlaces()[1], sbml_test::Call("f40", sbml_test::Cn("1"))),
      "the math of the assignment rule for 'z' expands to 2199023255551 nodes, more "
      "than the 1000000 this program takes",
      "f40");
  // 2^11 - 1 nodes are taken, and the sum is 2^10.
  const simulator_test::Outcome outcome =
      Run(ModelWith(Doubling(10), MathPlaces()[1], sbml_test::Call("f10", sbml_test::Cn("1"))));
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  std::map<std::string, std::vector<double>> columns = Columns();
  ASSERT_EQ(columns["z"].size(), 101u);
  EXPECT_EQ(columns["z"][0], 1024);
  EXPECT_EQ(columns["z"][100], 1024);
}

TEST_F(SbmlCallsRunTest, AnExpansionIsAsDeepAsItIsBuilt) {
  // s0(x) = x + 1 and si(x) = s(i-1)(s(i-1)(x)): s10(0) = 1024, one sum of
  // 1025 terms, each sum that a call puts first in a sum merging into it.
  // t0(x) = 1 + x puts its argument second, where nothing merges: t10(0)
  // nests 1024 sums around the 0, 1025 levels deep.
  auto chain = [](const std::string& f, bool first) {
    const std::string one = sbml_test::Cn("1");
    const std::string x = sbml_test::Ci("x");
    std::string functions =
        sbml_test::Function(f + "0", {"x"}, sbml_test::Apply("<plus/>", first ? x + one : one + x));
    for (int i = 1; i <= 10; ++i) {
      const std::string inner = f + std::to_string(i - 1);
      functions += sbml_test::Function(f + std::to_string(i), {"x"},
                                       sbml_test::Call(inner, sbml_test::Call(inner, x)));
    }
    return functions;
  };
  const std::string flat = sbml_test::Call("s10", sbml_test::Cn("0"));
  for (const MathPlace& place : MathPlaces()) {
    const simulator_test::Outcome outcome = Run(ModelWith(chain("s", true), place, flat));
    ASSERT_EQ(outcome.status, 0) << place.name << ": " << outcome.err;
  }
  const simulator_test::Outcome outcome = Run(ModelWith(chain("s", true), MathPlaces()[1], flat));
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  std::map<std::string, std::vector<double>> columns = Columns();
  ASSERT_EQ(columns["z"].size(), 101u);
  EXPECT_EQ(columns["z"][0], 1024);
  EXPECT_EQ(columns["z"][100], 1024);
  ExpectRefused(
      ModelWith(chain("t", false), MathPlaces()[1], sbml_test::Call("t10", sbml_test::Cn("0"))),
      "the math of the assignment rule for 'z' is nested 1025 levels deep, more than the "
      "1000 this program takes",
      "t10");
}

TEST_F(SbmlCallsRunTest, TheExpansionsOfAModelAreBoundedTogether) {
  // z1 = f14(1) expands to 2^15 - 1 = 32767 nodes; z2, the sum of f18(1)
  // to f15(1), to 1 + 524287 + 262143 + 131071 + 65535 = 983037, within
  // the bound alone, 1015804 with z1's: refused before it is made.
  auto calls = [](std::vector<int> functions) {
    std::string sum;
    for (int i : functions) sum += sbml_test::Call("f" + std::to_string(i), sbml_test::Cn("1"));
    return sbml_test::Apply("<plus/>", sum);
  };
  const std::string model = ModelOfRules(
      Doubling(18), {sbml_test::Call("f14", sbml_test::Cn("1")), calls({18, 17, 16, 15})});
  const std::string reason =
      "the math of the assignment rule for 'z2' expands to 983037 nodes, 1015804 with the "
      "model's expansions before it, more than the 1000000 this program takes";
  ExpectRefused(model, reason, "program");
  EXPECT_EQ(LoaderReason(model), reason);
  for (bool internal : {false, true}) {
    const simulator_test::Outcome outcome = RunImported(model, internal);
    EXPECT_EQ(outcome.status, 1) << internal << ": " << outcome.err;
    EXPECT_NE(outcome.err.find(reason), std::string::npos) << internal << ": " << outcome.err;
  }

  // The bound is the load's to set. Four rules of f4(1), 31 nodes each,
  // fill a bound of 93 with three; the fourth is one too many. Calls that
  // no count holds say no number.
  const std::string four = ModelOfRules(
      Doubling(4), std::vector<std::string>(4, sbml_test::Call("f4", sbml_test::Cn("1"))));
  const std::string path = dir_.Write("four.xml", four);
  std::string refusal;
  sbml::LoadLimits limits;
  limits.expanded_nodes = 124;
  std::unique_ptr<sbml::OdeModel> loaded = sbml::OdeModel::CreateFromFile(path, &refusal, limits);
  ASSERT_NE(loaded, nullptr) << refusal;
  EXPECT_EQ(loaded->GetNumAssignments(), 4);
  limits.expanded_nodes = 93;
  EXPECT_EQ(sbml::OdeModel::CreateFromFile(path, &refusal, limits), nullptr);
  EXPECT_EQ(refusal,
            "the math of the assignment rule for 'z4' expands to 31 nodes, 124 with the model's "
            "expansions before it, more than the 93 this program takes");
  limits.expanded_nodes = 30;
  EXPECT_EQ(sbml::OdeModel::CreateFromFile(path, &refusal, limits), nullptr);
  EXPECT_EQ(refusal,
            "the math of the assignment rule for 'z1' expands to 31 nodes, more than the 30 this "
            "program takes");
  ExpectRefused(ModelOfRules(Doubling(70), {sbml_test::Call("f70", sbml_test::Cn("1"))}),
                "the math of the assignment rule for 'z1' expands to more than the 1000000 nodes "
                "this program takes",
                "f70");
}

// A(x) sums `copies` copies of x; z = A(A(1)) by a rule (when `rule`), and
// e = A(A(1)) when time passes 0.5 (e starts at 0, its rate 0): each
// expands to 1 + copies (copies + 1) nodes, and both are copies^2.
std::string RuleAndEventOfSums(int copies, bool rule) {
  std::string sum;
  for (int i = 0; i < copies; ++i) sum += sbml_test::Ci("x");
  const std::string twice = sbml_test::Call("A", sbml_test::Call("A", sbml_test::Cn("1")));
  return L3("<listOfFunctionDefinitions>" +
                sbml_test::Function("A", {"x"}, sbml_test::Apply("<plus/>", sum)) +
                "</listOfFunctionDefinitions><listOfParameters>" + (rule ? Variable("z", "") : "") +
                Variable("e", "0") + "</listOfParameters><listOfRules>" +
                (rule ? Rule("assignmentRule", "z", twice) : "") +
                Rule("rateRule", "e", sbml_test::Cn("0")) +
                "</listOfRules><listOfEvents><event id=\"later\" useValuesFromTriggerTime=\"true\">"
                "<trigger initialValue=\"false\" persistent=\"true\">" +
                Math(sbml_test::Apply("<gt/>",
                                      "<csymbol encoding=\"text\" definitionURL=\"http://"
                                      "www.sbml.org/sbml/symbols/time\">t</csymbol>" +
                                          sbml_test::Cn("0.5"))) +
                "</trigger><listOfEventAssignments><eventAssignment variable=\"e\">" + Math(twice) +
                "</eventAssignment></listOfEventAssignments></event></listOfEvents>",
            2);
}

TEST_F(SbmlCallsRunTest, AnEventAssignmentCountsOnceAgainstTheBound) {
  // 7 copies: 57 nodes each, 114 together; the bound holds both at 114.
  const std::string path = dir_.Write("event.xml", RuleAndEventOfSums(7, true));
  std::string refusal;
  sbml::LoadLimits limits;
  limits.expanded_nodes = 114;
  EXPECT_NE(sbml::OdeModel::CreateFromFile(path, &refusal, limits), nullptr) << refusal;
  limits.expanded_nodes = 113;
  EXPECT_EQ(sbml::OdeModel::CreateFromFile(path, &refusal, limits), nullptr);
  EXPECT_EQ(refusal,
            "the math of the assignment to 'e' of the event 'later' expands to 57 nodes, 114 with "
            "the model's expansions before it, more than the 113 this program takes");

  // At the program's own bound: 707 copies make 500557 nodes each, 1001114
  // together, one too many; an event alone with them runs, and e becomes
  // 707^2 = 499849 once time passes 0.5.
  ExpectRefused(RuleAndEventOfSums(707, true),
                "the math of the assignment to 'e' of the event 'later' expands to 500557 nodes, "
                "1001114 with the model's expansions before it, more than the 1000000 this "
                "program takes",
                "707 copies");
  const simulator_test::Outcome outcome = Run(RuleAndEventOfSums(707, false), "1", "0.25");
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const std::map<std::string, std::vector<double>> columns = Columns();
  ASSERT_EQ(columns.at("e").size(), 5u);
  EXPECT_EQ(columns.at("e")[2], 0);
  EXPECT_EQ(columns.at("e")[4], 499849);
}

TEST_F(SbmlCallsRunTest, ACallOfAFunctionTheModelDoesNotDefineNamesIt) {
  const std::string call = sbml_test::Call("nowhere", sbml_test::Cn("1"));
  for (const MathPlace& place : MathPlaces()) {
    EXPECT_EQ(
        LoaderReason(ModelWith(sbml_test::Function("f", {"a"}, sbml_test::Ci("a")), place, call)),
        std::string("the math of ") + place.where +
            " calls 'nowhere', which the model "
            "does not define")
        << place.name;
  }
  ExpectRefused(ModelWith("", MathPlaces()[3], call),
                "the math of the initial assignment to 'p' calls 'nowhere', which the model does "
                "not define",
                "no functions");
}

TEST_F(SbmlCallsRunTest, ALawOfVeryManyCallsLoadsAndRuns) {
  // T' = the sum of kManyCalls calls f(k) of f(x) = x * 1, with k = 1e-4:
  // T(1) = kManyCalls * 1e-4 (2 for 20000 calls).
  std::string calls;
  for (int i = 0; i < kManyCalls; ++i) calls += sbml_test::Call("f", sbml_test::Ci("k"));
  const std::string model = L3(
      "<listOfFunctionDefinitions>" +
          sbml_test::Function(
              "f", {"x"}, sbml_test::Apply("<times/>", sbml_test::Ci("x") + sbml_test::Cn("1"))) +
          "</listOfFunctionDefinitions>" + kOneCompartment + "<listOfParameters>" +
          "<parameter id=\"k\" value=\"0.0001\" constant=\"true\"/></listOfParameters>" +
          Making("move", sbml_test::Apply("<plus/>", calls)),
      2);
  const simulator_test::Outcome outcome = Run(model, "1", "0.5");
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  std::map<std::string, std::vector<double>> columns = Columns();
  ASSERT_EQ(columns["T"].size(), 3u);
  EXPECT_NEAR(columns["T"][2], kManyCalls * 1e-4, 1e-9);
}

TEST_F(SbmlCallsRunTest, ACallWithTheWrongNumberOfArgumentsSaysSo) {
  const std::string functions = sbml_test::Function(
      "flux", {"a", "b", "c"},
      sbml_test::Apply("<times/>", sbml_test::Ci("a") + sbml_test::Ci("b") + sbml_test::Ci("c")));
  ExpectRefused(ModelWith(functions, MathPlaces()[0],
                          sbml_test::Call("flux", sbml_test::Ci("S") + sbml_test::Cn("2"))),
                "'flux' takes 3 arguments, the kinetic law of 'move' gives 2", "law");
  ExpectRefused(ModelWith(functions, MathPlaces()[3],
                          sbml_test::Call("flux", sbml_test::Ci("S") + sbml_test::Cn("2") +
                                                      sbml_test::Cn("3") + sbml_test::Cn("4"))),
                "'flux' takes 3 arguments, the initial assignment to 'p' gives 4",
                "initial assignment");
  // A function's body is judged whether or not a call brings it.
  EXPECT_EQ(LoaderReason(ModelWith(
                functions + sbml_test::Function(
                                "one", {"a"},
                                sbml_test::Call("flux", sbml_test::Ci("a") + sbml_test::Cn("1"))),
                MathPlaces()[0], sbml_test::Cn("1"))),
            "'flux' takes 3 arguments, the function 'one' gives 2");
}

TEST_F(SbmlCallsRunTest, OperatorsWithMoreOrFewerOperandsThanTheyTakeAreRefused) {
  struct Case {
    std::string math;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {sbml_test::Apply("<minus/>", sbml_test::Cn("10") + sbml_test::Cn("4") + sbml_test::Cn("3")),
       "<minus/> needs 1 or 2 arguments, has 3"},
      {sbml_test::Apply("<divide/>", sbml_test::Cn("10") + sbml_test::Cn("4") + sbml_test::Cn("3")),
       "<divide/> needs 2 arguments, has 3"},
      {sbml_test::Apply("<power/>", sbml_test::Cn("10") + sbml_test::Cn("2") + sbml_test::Cn("3")),
       "<power/> needs 2 arguments, has 3"},
      {sbml_test::Apply("<exp/>", sbml_test::Cn("0") + sbml_test::Cn("5")),
       "<exp/> needs 1 argument, has 2"},
      {sbml_test::Apply("<neq/>", sbml_test::Cn("1") + sbml_test::Cn("2") + sbml_test::Cn("3")),
       "<neq/> needs 2 arguments, has 3"},
      {sbml_test::Apply("<root/>", "<degree>" + sbml_test::Cn("2") + "</degree>" +
                                       sbml_test::Cn("4") + sbml_test::Cn("9")),
       "<root/> needs 1 argument besides its degree, has 2"},
      {sbml_test::Apply("<rem/>", sbml_test::Cn("7") + sbml_test::Cn("4") + sbml_test::Cn("3")),
       "<rem/> needs 2 arguments, has 3"},
      {sbml_test::Apply("<implies/>", "<true/><false/><true/>"),
       "<implies/> needs 2 arguments, has 3"},
      {sbml_test::Apply("<not/>", "<true/><true/>"), "<not/> needs 1 argument, has 2"},
      {sbml_test::Apply("<divide/>", sbml_test::Cn("10")), "<divide/> needs 2 arguments, has 1"},
      {sbml_test::Apply("<minus/>", ""), "<minus/> needs 1 argument, has 0"},
      {sbml_test::Apply("<max/>", ""), "MAX needs at least one argument"},
  };
  // In every place math stands, and in a function's body, where a call
  // brings it.
  for (const Case& c : cases) {
    const std::string& math = c.math;
    for (const MathPlace& place : MathPlaces()) {
      EXPECT_EQ(LoaderReason(ModelWith("", place, math)),
                std::string(place.where) + ": " + c.refusal)
          << c.math;
    }
    EXPECT_EQ(LoaderReason(ModelWith(sbml_test::Function("bad", {}, math), MathPlaces()[1],
                                     sbml_test::Call("bad", ""))),
              "the function 'bad': " + c.refusal)
        << c.math;
  }
  // The program and both imports into TVML refuse it in one line.
  const std::string model = ModelWith("", MathPlaces()[0], cases[0].math);
  ExpectRefused(model, "the kinetic law of 'move': <minus/> needs 1 or 2 arguments, has 3",
                "program");
  for (bool internal : {false, true}) {
    const simulator_test::Outcome outcome = RunImported(model, internal);
    EXPECT_EQ(outcome.status, 1) << internal << ": " << outcome.err;
    EXPECT_NE(outcome.err.find("the kinetic law of 'move': <minus/> needs 1 or 2 arguments, has 3"),
              std::string::npos)
        << internal << ": " << outcome.err;
  }
}

}  // namespace
}  // namespace tvsim
