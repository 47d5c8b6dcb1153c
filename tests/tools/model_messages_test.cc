// What the simulator program says about a TVML model that the translation
// refuses or that does something other than it seems to: each message names
// the file, the line, the module and the quantity as the file writes them;
// every output names a quantity alike; the help and the guide say what the
// program does.

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/writers_simulator.h"

namespace tvsim {
namespace {

using writers_tools::Lines;
using writers_tools::ReadFile;
using writers_tools::TvmlModel;
using writers_tools::TvmlState;

// Opening tag of a MathML math element. Every MathML fragment in this file begins with it and
// closes it with </math>, so a fragment is a whole math element only when both are present.
const char kMessagesMath[] = "<math xmlns=\"http://www.w3.org/1998/Math/MathML\">";

// The line of `text` on which `piece` first occurs, counted from 1.
int MessageLineOf(const std::string& text, const std::string& piece) {
  const size_t at = text.find(piece);
  // A piece that is missing from the text records a failure that names it, so a case whose mark
  // was never put into its model is reported as that, not as a wrong line.
  EXPECT_NE(at, std::string::npos) << piece;
  return 1 + static_cast<int>(std::count(text.begin(), text.begin() + at, '\n'));
}

// Only the first occurrence of `from` is replaced. If `from` is missing, a failure naming it is
// recorded and the text comes back unchanged, so an edit whose anchor has drifted shows up as a
// failed expectation.
std::string MessageReplaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// A quantity `name` of the id `id` and the type `type`, `name` = `value`
// (MathML content), with `inside` before its implementation.
std::string MessageQuantity(int id, const std::string& name, const std::string& value,
                            const std::string& type = "variable-parameter",
                            const std::string& inside = "") {
  // The opening tag of the quantity sits on a line of its own, and the MathML equation `name =
  // value` starts two lines further on. So a mark on the attribute names the quantity's line, and
  // a mark inside the math names the equation's line. `inside` goes after the dimension, where
  // callers put a max-delay.
  return "<physical-quantity physical-quantity-id=\"" + std::to_string(id) + "\" type=\"" + type +
         "\">\n<name>" + name + "</name>\n<dimension type=\"scalar\"/>\n" + inside +
         "<implementation>\n<definition type=\"ae\" format=\"mathml\">\n" + kMessagesMath +
         "<apply><eq/><ci>" + name + "</ci>" + value +
         "</apply></math>\n</definition>\n</implementation>\n</physical-quantity>\n";
}

// A quantity that reads in-port 1.
std::string MessagePortReader(int id, const std::string& name) {
  // The quantity takes its value from in-port 1 through an assignment of sub-type port with a
  // reference, not through MathML. A model must give its module in-port 1, and an edge into it,
  // for the quantity to have a value.
  return "<physical-quantity physical-quantity-id=\"" + std::to_string(id) +
         "\" type=\"variable-parameter\">\n<name>" + name +
         "</name>\n<dimension type=\"scalar\"/>\n<implementation>\n"
         "<definition type=\"assign\" sub-type=\"port\" format=\"reference\">"
         "<reference port-id=\"1\"/></definition>\n</implementation>\n</physical-quantity>\n";
}

// A module of the id ending in `n` (one hexadecimal digit) named `name`.
std::string MessageModule(char n, const std::string& name, const std::string& quantities,
                          const std::string& type = "functional-unit",
                          const std::string& inside = "") {
  // `n` becomes the last digit of a fixed uuid: '1' gives one ending in 1, and '9' gives
  // kCapsuleId. `inside` goes between the name and the quantity set, where callers put ports,
  // capsulations, template marks, imports and time discretizations.
  return std::string("<module module-id=\"00000000-0000-4000-8000-00000000000") + n + "\" type=\"" +
         type + "\">\n<property><name>" + name + "</name></property>\n" + inside +
         "<physical-quantity-set>\n" + quantities + "</physical-quantity-set>\n</module>\n";
}

// A model of the given modules and what follows the module set, run for
// `length` seconds at the step `step` by the method `method` (none: the
// model names none).
std::string MessageModel(const std::string& modules, const std::string& rest = "",
                         const std::string& length = "1", const std::string& step = "0.5",
                         const std::string& method = "") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<tarvel-model xmlns=\"http://www.tarvel.org/ns/tarvelml\">\n"
         "<header><numerical-configuration>\n" +
         (method.empty() ? std::string()
                         : "<algorithm><integration name=\"" + method + "\"/></algorithm>\n") +
         "<simulation-time-span unit-id=\"3\">" + length +
         "</simulation-time-span>\n<time-discretization unit-id=\"3\"><step>" + step +
         "</step></time-discretization>\n</numerical-configuration></header>\n<module-set>\n" +
         modules + "</module-set>\n" + rest + "</tarvel-model>\n";
}

// The module-id that MessageModule gives to the digit '9'. A module capsulated through
// MessageCapsulated therefore lies inside whichever module the test builds with '9'.
const char kCapsuleId[] = "00000000-0000-4000-8000-000000000009";

// Capsulation of the enclosing module under kCapsuleId. The caller must also build that module, as
// a capsule, for the model to hold together.
std::string MessageCapsulated() {
  return std::string("<capsulation><capsulated-by module-id=\"") + kCapsuleId +
         "\"/></capsulation>\n";
}

// A template capsule "cell" with one instance labelled "first".
std::string MessageTemplateRest() {
  // Template a1 refers to the module of kCapsuleId, and instance b1, labelled "first", copies a1.
  // The caller must build module '9' as a capsule marked with template state="true", or the reader
  // refuses the template.
  return std::string(
             "<template-set><template template-id=\"00000000-0000-4000-8000-0000000000a1\" "
             "ref-module-id=\"") +
         kCapsuleId +
         "\"/></template-set>\n<instance-set><instance "
         "module-id=\"00000000-0000-4000-8000-0000000000b1\" label=\"first\"><instance-of "
         "template-id=\"00000000-0000-4000-8000-0000000000a1\"/></instance></instance-set>\n";
}

// Quantity 2, named "amount", gets its value from the imported SBML model through a bridge of
// direction get and of sub-type id. So the connector that matters is one of type "id"; callers
// vary the connector to provoke each bridge message.
std::string MessageBridge(const std::string& connector) {
  return "<physical-quantity physical-quantity-id=\"2\" type=\"variable-parameter\">\n"
         "<name>amount</name>\n<dimension type=\"scalar\"/>\n<implementation>\n"
         "<definition type=\"assign\" sub-type=\"bridge\"/>\n"
         "<bridge type=\"sbml\" sub-type=\"id\" direction=\"get\">\n" +
         connector + "\n</bridge>\n</implementation>\n</physical-quantity>\n";
}

// An SBML import of one compartment c and one species S, with no parameters. A connector naming S
// finds a variable; one naming T finds none.
const char kMessagesSbml[] =
    "<import format=\"sbml\" type=\"internal\">\n"
    "<sbml xmlns=\"http://www.sbml.org/sbml/level2/version4\" level=\"2\" version=\"4\">"
    "<model id=\"d\"><listOfCompartments><compartment id=\"c\" size=\"1\"/></listOfCompartments>"
    "<listOfSpecies><species id=\"S\" compartment=\"c\" initialConcentration=\"1\"/>"
    "</listOfSpecies></model></sbml>\n</import>\n";

using ModelMessagesTest = writers_tools::SimulatorTest;
// The two tables of many models are suites of their own, so that each test
// of the program takes a fraction of the time on a busy machine.
class ModelRefusalMessagesTest : public writers_tools::SimulatorTest {};
// Both suites derive from writers_tools::SimulatorTest and add nothing to it. Write, Run and Path,
// which the tests call unqualified, come from that fixture.
class ModelStructureMessagesTest : public writers_tools::SimulatorTest {};

// One model per message of the translation and the reader that used to
// name no place: each is refused with the file, the line where it is
// written (the element, or the quantity where the fault lies in what the
// quantity means), the module and the quantity.
TEST_F(ModelRefusalMessagesTest, EveryRefusalNamesFileLineModuleAndQuantity) {
  // State x of physical-quantity-id 1, with x' = 1 from 0, used as the module's simulated quantity
  // that every case shares.
  const std::string x = TvmlState(1, "x", "<cn>1</cn>", "0");
  // y = value, beside the state x that keeps 1 s of its past.
  const auto with_y = [&x](const std::string& value, const std::string& more = "") {
    // Gives x a max-delay of 1 before its implementation, so a Delay of x within 1 s is allowed
    // and a refusal comes from y's own equation. y is quantity 2, and `more` appends extra
    // quantities such as the nominal k.
    return MessageModel(MessageModule(
        '1', "m",
        MessageReplaced(x, "<implementation>", "<max-delay>1</max-delay>\n<implementation>") +
            MessageQuantity(2, "y", value) + more));
  };
  // Trailer of a message found inside y's MathML. It names the implementation and the definition
  // type on top of the module and the quantity; of_y is the shorter trailer for faults in the
  // quantity as a whole.
  const std::string in_y =
      " (in module \"m\", physical quantity 2 \"y\", implementation, definition of type ae)";
  const std::string of_y = " (in module \"m\", physical quantity 2 \"y\")";
  // Found only on y's opening line, so a message about what y means names that line, while a
  // message about a MathML element names the math line below it.
  const std::string y_begins = "physical-quantity-id=\"2\"";
  // A case pairs a model with the exact message text and the text that locates the line the
  // message must name.
  struct Case {
    std::string what;
    std::string model;
    std::string mark;  // the text whose line the message names; empty: no line
    std::string error;
  };
  std::vector<Case> cases = {
      {"delay of a number", with_y("<apply><csymbol>Delay</csymbol><cn>1</cn><cn>1</cn></apply>"),
       "<csymbol>",
       "<csymbol>Delay</csymbol> reads the past of a physical quantity: its first argument must "
       "be a <ci>, but got <cn>" +
           in_y},
      {"delay by a piecewise amount",
       with_y("<apply><csymbol>Delay</csymbol><ci>x</ci><piecewise><piece><cn>0.5</cn><apply><lt/>"
              "<ci>time</ci><cn>1</cn></apply></piece><otherwise><cn>0</cn></otherwise>"
              "</piecewise></apply>"),
       "<csymbol>",
       "does not support <piecewise> as the amount of <csymbol>Delay</csymbol> yet" + in_y},
      {"empty apply", with_y("<apply/>"), "<apply/>", "<apply> without an operator" + in_y},
      {"relation as a value", with_y("<apply><lt/><ci>x</ci><cn>1</cn></apply>"), y_begins,
       "assignment for scalar, but got boolean: a relation (<lt>, <eq>, <and>, ...) may stand only "
       "in the condition of a <piece> or of a <case>" +
           of_y},
      {"nominal quantity read",
       with_y("<ci>k</ci>", MessageQuantity(3, "k", "<cn>2</cn>", "nominal")), y_begins,
       "physical quantity k is of type nominal, and nominal quantities are not simulated: no "
       "equation can read them" +
           of_y},
      {"function reading its own value", with_y("<apply><plus/><ci>y</ci><cn>1</cn></apply>"),
       y_begins, "A cycle found in dependency graph: \"y\" -> \"y\"" + of_y},
      {"state without initial value",
       MessageModel(MessageModule('1', "m",
                                  MessageReplaced(MessageReplaced(x, "<initial-value>", "<!--"),
                                                  "</initial-value>", "-->"))),
       "physical-quantity-id=\"1\"",
       "physical quantity 1 \"x\", a state, has no <initial-value>: give it one that defines its "
       "value at the start (in module \"m\", physical quantity 1 \"x\")"},
      {"unknown module type", MessageModel(MessageModule('1', "m", x, "functionl-unit")),
       "functionl-unit",
       "unknown type of <module>: functionl-unit (module-id 00000000-0000-4000-8000-000000000001; "
       "a module is a functional-unit, a capsule or a container)"},
      {"bridge without a connector of its sub-type",
       MessageModel(MessageModule('1', "m",
                                  x + MessageBridge("<connector type=\"name\">S</connector>"),
                                  "functional-unit", kMessagesSbml)),
       y_begins,
       "the bridge has no connector of type \"id\", which its sub-type names (in module \"m\", "
       "physical quantity 2 \"amount\")"},
      {"bridge naming no SBML variable",
       MessageModel(MessageModule('1', "m",
                                  x + MessageBridge("<connector type=\"id\">T</connector>"),
                                  "functional-unit", kMessagesSbml)),
       y_begins,
       "the bridge's connector names T, but the module defines no /sbml:T before it: its imported "
       "SBML model holds no variable of that id (in module \"m\", physical quantity 2 "
       "\"amount\")"},
      {"in-port reached by no edge",
       MessageModel(MessageModule(
           '1', "m", x + MessagePortReader(2, "seen") + MessageQuantity(3, "u", "<ci>seen</ci>"),
           "functional-unit", "<port-set><port port-id=\"1\" direction=\"in\"/></port-set>\n")),
       y_begins,
       "in-port 1 is reached by no edge, but physical quantity \"seen\" reads it (in module "
       "\"m\", physical quantity 2 \"seen\")"},
      {"in-port of a template copy reached by no edge",
       MessageModel(
           MessageModule('9', "cell", "", "capsule", "<template state=\"true\"/>\n") +
               MessageModule(
                   '1', "m",
                   x + MessagePortReader(2, "seen") + MessageQuantity(3, "u", "<ci>seen</ci>"),
                   "functional-unit",
                   MessageCapsulated() + "<port-set><port port-id=\"1\" direction=\"in\"/>"
                                         "</port-set>\n"),
           MessageTemplateRest()),
       y_begins,
       "in-port 1 is reached by no edge, but physical quantity \"seen\" reads it (in module "
       "\"m\", physical quantity 2 \"seen\", in the copy for instance \"first\" of template "
       "\"cell\")"},
  };
  // Operators the translation does not take, refused where they are
  // written, as <log> is.
  for (const char* op :
       {"arcsinh", "arccosh", "arctanh", "sec", "csc", "cot", "sech", "arcsec", "factorial"}) {
    // Each operator stands as an empty element applied to the single argument 2. The mark is the
    // operator's own element, so the message must name the math line where it is written.
    cases.push_back({op, with_y(std::string("<apply><") + op + "/><cn>2</cn></apply>"),
                     std::string("<") + op + "/>",
                     std::string("does not support <") + op + "> yet" + in_y});
  }
  // gcd takes two arguments, so it is built apart from the one-argument operators above.
  cases.push_back({"gcd", with_y("<apply><gcd/><cn>2</cn><cn>4</cn></apply>"), "<gcd/>",
                   "does not support <gcd> yet" + in_y});

  // Each case overwrites m.tvml, so a case depends only on its own model.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Write("m.tvml", c.model);
    const std::string where =
        c.mark.empty() ? "m.tvml: "
                       : "m.tvml:" + std::to_string(MessageLineOf(c.model, c.mark)) + ": ";
    // The run is given a CSV path, so a refusal must come before any output is written.
    const writers_tools::Result run = Run("--model m.tvml --csv out.csv");
    // Exit status 1 marks a refusal; a model that runs exits 0.
    EXPECT_EQ(run.status, 1);
    // The program's prefix and the trailing newline pin the whole message: extra text after the
    // location trailer would fail the match.
    EXPECT_NE(run.err.find("tvsim_simulator: " + where + c.error + "\n"), std::string::npos)
        << run.err;
    // A copy's message names no generated uuid: it is the same in every run.
    EXPECT_NE(Run("--model m.tvml --csv out.csv").err.find(where + c.error), std::string::npos);
  }
}

// The three values of --integrator. Every loop below runs each model under all of them, since a
// refusal or a result must not depend on the method.
const char* const kMessagesIntegrators[] = {"euler", "runge-kutta", "adams-moulton"};

// g = Delay(g, 0.1) + 1 written as the otherwise of a piecewise, behind a
// condition `guard` that holds (the start then has its own value) or not.
std::string SelfDelayingPiecewise(const std::string& guard) {
  // The piece gives 0 while `guard` holds, and the otherwise gives Delay(g, 0.1) + 1. Which branch
  // the start takes thus depends on `guard` at time 0.
  return "<piecewise><piece><cn>0</cn>" + guard +
         "</piece><otherwise><apply><plus/><apply><csymbol>Delay</csymbol><ci>g</ci><cn>0.1</cn>"
         "</apply><cn>1</cn></apply></otherwise></piecewise>";
}

// A start value that reads its own past, which before the start is the value
// being computed, through whichever branch the start takes: the piece the
// start takes, the condition that picks it, a case of a case-set, a state's
// initial value. Refused at the quantity's line under every integrator, where
// it used to write not-a-number on every row; a branch the start does not
// take runs.
TEST_F(ModelMessagesTest, AStartValueThatReadsItsOwnPastIsRefusedThroughEveryBranch) {
  // A max-delay of 0.2 covers the delay of 0.1, so every refusal below comes from the start
  // reading its own past, not from the size of the delay.
  const std::string g_max = "<max-delay>0.2</max-delay>\n";
  // time < 0 is false at the start, time 0, so a piecewise guarded by it sends the start into the
  // otherwise branch that reads g's past.
  const std::string before_start = "<apply><lt/><ci>time</ci><cn>0</cn></apply>";
  // Here the condition itself reads g 0.1 s ago, so merely picking a piece at the start needs the
  // value being computed.
  const std::string past_positive =
      "<apply><gt/><apply><csymbol>Delay</csymbol><ci>g</ci><cn>0.1</cn></apply><cn>0</cn>"
      "</apply>";
  // The first case, time < 0, is not taken at the start. The second case has no condition and
  // defines g as its own past plus 1, so a case-set reaches the same refusal as a piecewise does.
  const std::string case_set =
      "<definition type=\"conditional\"><case-set><case><condition>" + std::string(kMessagesMath) +
      before_start + "</math></condition><definition type=\"ae\" format=\"mathml\">" +
      kMessagesMath + "<apply><eq/><ci>g</ci><cn>0</cn></apply></math></definition></case>" +
      "<case><definition type=\"ae\" format=\"mathml\">" + kMessagesMath +
      "<apply><eq/><ci>g</ci><apply><plus/><apply><csymbol>Delay</csymbol><ci>g</ci><cn>0.1</cn>"
      "</apply><cn>1</cn></apply></apply></math></definition></case></case-set></definition>";
  // g of the type `type` with the definition `definition`, keeping 0.2 of
  // its past.
  const auto g_defined = [&g_max](const std::string& type, const std::string& definition,
                                  const std::string& more = "") {
    // Quantity 1, named g. Its max-delay comes before the implementation and `more` comes after
    // it, which is where a state's initial value goes.
    return "<physical-quantity physical-quantity-id=\"1\" type=\"" + type +
           "\">\n<name>g</name>\n<dimension type=\"scalar\"/>\n" + g_max + "<implementation>\n" +
           definition + "\n</implementation>\n" + more + "</physical-quantity>\n";
  };
  // Wraps a value into the algebraic definition g = value, so the same piecewise serves as an
  // implementation and as an initial value.
  const auto ae = [](const std::string& value) {
    return "<definition type=\"ae\" format=\"mathml\">" + std::string(kMessagesMath) +
           "<apply><eq/><ci>g</ci>" + value + "</apply></math></definition>";
  };
  // Each pair gives the branch under test and the quantity that takes it. The state keeps g' = 1
  // as its rate, so the fault lies in its initial value alone.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"the piece the start takes",
       g_defined("variable-parameter", ae(SelfDelayingPiecewise(before_start)))},
      {"the condition that picks the piece",
       g_defined("variable-parameter", ae(SelfDelayingPiecewise(past_positive)))},
      {"a case of a case-set", g_defined("variable-parameter", case_set)},
      {"a state's initial value",
       g_defined(
           "state",
           "<definition type=\"ode\" format=\"mathml\">" + std::string(kMessagesMath) +
               "<apply><eq/><apply><diff/><bvar><ci>time</ci></bvar><ci>g</ci></apply>"
               "<cn>1</cn></apply></math></definition>",
           "<initial-value>" + ae(SelfDelayingPiecewise(before_start)) + "</initial-value>\n")},
  };
  for (const auto& c : refused) {
    // A step of 0.1 makes the delay exactly one step, and the run lasts 1 s.
    const std::string model = MessageModel(MessageModule('1', "m", c.second), "", "1", "0.1");
    Write("m.tvml", model);
    for (const char* integrator : kMessagesIntegrators) {
      SCOPED_TRACE(c.first + " under " + integrator);
      // A CSV path is given so that the check below can see that no row was written.
      const writers_tools::Result run =
          Run(std::string("--model m.tvml --csv out.csv --integrator ") + integrator);
      // Refusal comes at load, under every integrator alike.
      EXPECT_EQ(run.status, 1);
      // The message names g's opening line, not the line of the Delay. The fault lies in the start
      // value the whole definition yields, not in any one element.
      EXPECT_NE(run.err.find(
                    "m.tvml:" + std::to_string(MessageLineOf(model, "physical-quantity-id=\"1\"")) +
                    ": the start value of \"g\" reads its own past, which before the "
                    "start is that same start value: give the start a value of its own, "
                    "in a case of the time before the delay reaches the start (in module "
                    "\"m\", physical quantity 1 \"g\")"),
                std::string::npos)
          << run.err;
      // The refusal comes before the first row, so the CSV holds no line.
      EXPECT_TRUE(Lines(ReadFile(Path("out.csv"))).empty());
    }
  }

  // The start takes g = 0 (time < 0.1), and g counts up from there in steps
  // of 0.1: g(0.1 k) = k.
  Write(
      "m.tvml",
      MessageModel(MessageModule('1', "m",
                                 g_defined("variable-parameter",
                                           ae(SelfDelayingPiecewise(
                                               "<apply><lt/><ci>time</ci><cn>0.1</cn></apply>")))),
                   "", "1", "0.1"));
  // Under the guard time < 0.1 the start takes g = 0. From 0.1 on, g(t) = g(t - 0.1) + 1, so
  // g(0.1) = 1, g(0.2) = 2 and g(1) = 10 under every method, since no state is integrated.
  for (const char* integrator : kMessagesIntegrators) {
    SCOPED_TRACE(integrator);
    const writers_tools::Result run =
        Run(std::string("--model m.tvml --csv out.csv --integrator ") + integrator);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> rows = Lines(ReadFile(Path("out.csv")));
    // A header and the rows for t = 0, 0.1, ..., 1 make 12 lines.
    ASSERT_EQ(rows.size(), 12u);
    for (int k = 0; k <= 10; ++k) {
      // k / 10.0 printed by the stream's default format gives 0.3 for k = 3, the form the CSV is
      // expected to use. So row k is expected to read "0.3,3".
      const double t = k / 10.0;
      std::ostringstream row;
      row << t << "," << k;
      // Index k + 1 skips the header line.
      EXPECT_EQ(rows[k + 1], row.str());
    }
  }
}

// x' = 1 from 0 keeping 0.2 of its past, echo = Delay(x, amount), and the
// static parameter d = `d`.
std::string DelayedEcho(const std::string& amount, const std::string& d) {
  // x' = 1 from 0 with a max-delay of 0.2 is read by echo, quantity 2, through Delay(x, amount). d
  // is quantity 3, a static parameter the amount may read. The run lasts 1 s at a step of 0.1.
  return MessageModel(
      MessageModule(
          '1', "line",
          MessageReplaced(TvmlState(1, "x", "<cn>1</cn>", "0"), "<implementation>",
                          "<max-delay>0.2</max-delay>\n<implementation>") +
              MessageQuantity(2, "echo",
                              "<apply><csymbol>Delay</csymbol><ci>x</ci>" + amount + "</apply>") +
              MessageQuantity(3, "d", d, "static-parameter")),
      "", "1", "0.1");
}

// A delay by an amount fixed before the run, written as an expression of
// numbers and static parameters, is checked at load as a written number is:
// refused before any row, at the reader's line. Such an amount within the
// max-delay runs; one that only the run computes fails the step that finds
// it wrong, naming the quantity that reads it, its module and line.
TEST_F(ModelMessagesTest, DelayAmountsAreCheckedAtLoadAndNamedAtRunTime) {
  // 2 * 0.25 = 0.5, more than the max-delay of 0.2, whether it is written in the delay or reached
  // through d.
  const std::string times = "<apply><times/><cn>2</cn><cn>0.25</cn></apply>";
  // The message for an amount beyond the max-delay; its numbers are those of the refused cases,
  // 0.5 against 0.2.
  const std::string beyond =
      "the delay 0.5 of \"x\" reaches further back than the 0.2 of its "
      "past that its max-delay keeps";
  // d = 0 - 0.5 yields -0.5, which is refused for pointing into the future rather than for its
  // size.
  const std::string negative =
      "the delay -0.5 of \"x\" is negative: a delay reads the past, never the future";
  // Every amount below is fixed before the run: numbers, static parameters or both. d / 2 with d =
  // 1 gives 0.5, so all four are judged at load.
  const struct {
    const char* what;
    std::string amount;
    std::string d;
    std::string error;
  } refused[] = {
      {"a parameter d = 2 * 0.25", "<ci>d</ci>", times, beyond},
      {"a parameter d = 0 - 0.5", "<ci>d</ci>", "<apply><minus/><cn>0</cn><cn>0.5</cn></apply>",
       negative},
      {"2 * 0.25 written in the delay", times, "<cn>1</cn>", beyond},
      {"d / 2 with d = 1", "<apply><divide/><ci>d</ci><cn>2</cn></apply>", "<cn>1</cn>", beyond},
  };
  // Each amount is checked under all three integrators, with m.tvml written once per amount.
  for (const auto& c : refused) {
    const std::string model = DelayedEcho(c.amount, c.d);
    Write("m.tvml", model);
    for (const char* integrator : kMessagesIntegrators) {
      SCOPED_TRACE(std::string(c.what) + " under " + integrator);
      const writers_tools::Result run =
          Run(std::string("--model m.tvml --csv out.csv --integrator ") + integrator);
      EXPECT_EQ(run.status, 1);
      // Load-time delay messages open with the module and the quantity and name echo's opening
      // line, unlike the trailer form of the refusals above.
      EXPECT_NE(run.err.find(
                    "m.tvml:" + std::to_string(MessageLineOf(model, "physical-quantity-id=\"2\"")) +
                    ": module \"line\", quantity \"echo\": " + c.error),
                std::string::npos)
          << run.err;
      // No row precedes a load-time refusal.
      EXPECT_TRUE(Lines(ReadFile(Path("out.csv"))).empty());
    }
  }

  // d = 2 * 0.05: echo(t) = x(t - 0.1) = t - 0.1 from t = 0.1 on.
  Write("m.tvml", DelayedEcho("<ci>d</ci>", "<apply><times/><cn>2</cn><cn>0.05</cn></apply>"));
  // d = 2 * 0.05 = 0.1, within the 0.2 kept. The final state then holds echo(1) = x(0.9) = 0.9,
  // which the program prints on its standard output as "echo 0.9".
  for (const char* integrator : kMessagesIntegrators) {
    SCOPED_TRACE(integrator);
    const writers_tools::Result run = Run(std::string("--model m.tvml --integrator ") + integrator);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("echo 0.9\n"), std::string::npos) << run.out;
  }

  // 0 - time: 0 at the start, negative at the first moment a step computes.
  const std::string model =
      DelayedEcho("<apply><minus/><cn>0</cn><ci>time</ci></apply>", "<cn>1</cn>");
  // Here the amount is 0 - time: 0 at the start, which passes, and negative at any later time a
  // step computes. So only the run can find it.
  Write("m.tvml", model);
  for (const char* integrator : kMessagesIntegrators) {
    SCOPED_TRACE(integrator);
    const writers_tools::Result run =
        Run(std::string("--model m.tvml --csv out.csv --integrator ") + integrator);
    EXPECT_EQ(run.status, 1);
    // A run-time failure names the same line as the load check, echo's opening line.
    const std::string line =
        "m.tvml:" + std::to_string(MessageLineOf(model, "physical-quantity-id=\"2\"")) + ": ";
    // The amount and the time depend on where the integrator first evaluates, so only the text
    // around them is matched, in three pieces.
    EXPECT_NE(run.err.find(line + "the delay -"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(" of \"x\" at time "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(" is negative: a delay reads the past, never the future (in module "
                           "\"line\", physical quantity 2 \"echo\")"),
              std::string::npos)
        << run.err;
    // The row of the start was written before the step failed.
    EXPECT_EQ(Lines(ReadFile(Path("out.csv"))).size(), 2u);
  }

  // Under Adams-Moulton a state's rate fails at a time the solver tries,
  // which may lie past the run's end: the step of the results is named too.
  const std::string rate = MessageModel(
      MessageModule(
          '1', "m",
          MessageReplaced(TvmlState(1, "x",
                                    "<apply><csymbol>Delay</csymbol><ci>x</ci><apply><times/>"
                                    "<cn>0.3</cn><ci>time</ci></apply></apply>",
                                    "1"),
                          "<implementation>", "<max-delay>0.2</max-delay>\n<implementation>")),
      "", "1", "0.1");
  // x' = Delay(x, 0.3 t) from 1 keeps 0.2 of its past. The amount 0.3 t passes 0.2 only for t
  // above 2/3, so the fault shows only while the run goes on.
  Write("m.tvml", rate);
  // Without --csv only the final state and the message are written.
  const writers_tools::Result run = Run("--model m.tvml --integrator adams-moulton");
  EXPECT_EQ(run.status, 1);
  // The suffix names the step of the results, from 0.9 to 1, in which the solver tried the failing
  // time.
  EXPECT_NE(run.err.find("; the solver tried that time in the step from 0.9 to 1\n"),
            std::string::npos)
      << run.err;
}

// The messages about a model's structure, gathered from the code of the
// reader's id checks, the validator, the preprocessor, the port graph and
// the translation (lib/parsers/tvml_handler*.cc, lib/tvml/validator.cc,
// lib/tvpp/*.cc): one model per message, each refused at the line of the
// element at fault, in the model's own words (module names, port ids,
// labels, the ids the file writes, never a copy's generated uuid), saying
// what to change. The messages of a name defined twice are tested in
// AQuantityIsDefinedOnce, those of bridges and of an in-port no edge reaches
// in EveryRefusalNamesFileLineModuleAndQuantity. Messages no model file
// reaches, because an earlier check refuses the file first, are tested where
// they are made (tests/tvml, tests/tvpp): the registrations' "same ...
// already exists" (the reader refuses a taken id at its line), the
// preprocessor's own checks of nil module-ids, capsulations naming no module
// or enclosing each other and a quantity without implementation (the reader
// and the validator come first), a reduction of no sub-type (the reader
// refuses it), a module without a time scale (the validator), a source of a
// combination without a value of its own (every source has one once the
// aliases resolve), MathML that defines no value (the annotator refuses a
// statement that is no equation), imported SBML entries of no known kind and
// events that set none of them (the SBML reader makes neither), and the
// plug-in's cycle ratio and step checks (the validator and the reader).
TEST_F(ModelStructureMessagesTest, EveryMessageAboutTheModelsStructureNamesItsLine) {
  // State x' = 1 from 0 of id 1, the simulated quantity that most modules below hold.
  const std::string x = TvmlState(1, "x", "<cn>1</cn>", "0");
  // Ten zeros short of a full uuid: adding two hex digits completes it. id + "01" equals the id
  // MessageModule gives to '1', and id + "09" equals kCapsuleId.
  const std::string id = "00000000-0000-4000-8000-0000000000";
  // An XML comment leaves the model as it was; placed before the element at fault, it pins the
  // line that the message must name.
  const std::string mark = "<!-- here -->";
  // Reads a guide example from the source tree. The messages of those cases speak of that file's
  // own modules, units and labels.
  const auto example = [](const std::string& name) {
    return ReadFile(std::string(TVSIM_SOURCE_DIR) + "/docs/examples/" + name);
  };
  const auto line_of = [](const std::string& model, const std::string& piece) {
    return std::to_string(MessageLineOf(model, piece));
  };
  // Capsulation by the module whose id ends in `by`, as in "09" for the capsule built with '9'.
  const auto capsulated_by = [&id](const std::string& by) {
    return "<capsulation><capsulated-by module-id=\"" + id + by + "\"/></capsulation>\n";
  };
  // A time discretization in unit `unit` with the text `step` as its step. Put inside a capsule,
  // it gives the capsule a pace of its own.
  const auto step_of = [](const std::string& unit, const std::string& step) {
    return "<time-discretization unit-id=\"" + unit + "\"><step>" + step +
           "</step></time-discretization>\n";
  };
  // Wraps ports into the port set that MessageModule places before the quantities.
  const auto ports = [](const std::string& inside) {
    return "<port-set>" + inside + "</port-set>\n";
  };
  // Out-port 1, showing quantity 1, which is x in the modules built here.
  const std::string out_1 =
      "<port port-id=\"1\" direction=\"out\" ref-physical-quantity-id=\"1\"/>";
  const std::string in_1 = "<port port-id=\"1\" direction=\"in\"/>";
  // Edge id + "e" + n, from port tail_port of module id + tail to port head_port of module id +
  // head. Callers break one attribute at a time to reach each edge message.
  const auto edge = [&id](const std::string& n, const std::string& tail,
                          const std::string& tail_port, const std::string& head,
                          const std::string& head_port, const std::string& type = "functional") {
    return "<edge edge-id=\"" + id + "e" + n + "\" type=\"" + type + "\">\n<tail module-id=\"" +
           id + tail + "\" port-id=\"" + tail_port + "\"/>\n<head module-id=\"" + id + head +
           "\" port-id=\"" + head_port + "\"/>\n</edge>\n";
  };
  const auto edges = [](const std::string& inside) {
    return "<edge-set>\n" + inside + "</edge-set>\n";
  };
  // A template a1 of the capsule "cell" (09), marked as one or not, with an
  // instance "first" (b1) of the template `of`.
  const auto templated = [&id](const std::string& refers_to, const std::string& of = "a1",
                               const std::string& instance = "b1") {
    // Template a1 refers to id + refers_to, and instance `instance`, labelled "first", copies
    // template `of`. The defaults, a1 and b1, give a consistent pair once refers_to names a marked
    // capsule.
    return "<template-set>\n<template template-id=\"" + id + "a1\" ref-module-id=\"" + id +
           refers_to + "\"/>\n</template-set>\n<instance-set>\n<instance module-id=\"" + id +
           instance + "\" label=\"first\">\n<instance-of template-id=\"" + id + of +
           "\"/>\n</instance>\n</instance-set>\n";
  };
  // Capsule '9', named "cell", marked as a template and holding no quantity of its own.
  const std::string cell =
      MessageModule('9', "cell", "", "capsule", "<template state=\"true\"/>\n");
  // The same capsule without the template mark, so that references to it as a template are
  // refused.
  const std::string cell_unmarked = MessageModule('9', "cell", "", "capsule");
  // Unit m, holding x inside capsule 09.
  const std::string inside_cell =
      MessageModule('1', "m", x, "functional-unit", capsulated_by("09"));
  // Unit 1, "tank", shows x at out-port 1.
  const std::string tank = MessageModule('1', "tank", x, "functional-unit", ports(out_1));
  // Unit 2, "gauge", reads in-port 1 as "seen".
  const std::string gauge =
      MessageModule('2', "gauge", MessagePortReader(1, "seen"), "functional-unit", ports(in_1));
  // Edge e1 from tank's port 1 to gauge's port 1. tank, gauge and link make a model that runs, and
  // the cases below break it one piece at a time.
  const std::string link = edges(edge("1", "01", "1", "02", "1"));
  // The guide's template example, which holds capsule "cell" (01), unit "decay" (02) and instances
  // "first" (b1) and "second" (b2), the names its messages use.
  const std::string templates = example("templates.tvml");
  const std::string minutes = example("minutes.tvml");
  const std::string reads_port_1 =
      "<definition type=\"assign\" sub-type=\"port\" format=\"reference\">"
      "<reference port-id=\"1\"/></definition>\n";
  // Places `extra` inside seen's implementation, after the port reference, so a case can give the
  // port reader an extra implementation.
  const auto reader_with = [&](const std::string& extra) {
    return MessageModule('2', "gauge",
                         MessageReplaced(MessagePortReader(1, "seen"), "</implementation>",
                                         extra + "</implementation>"),
                         "functional-unit", ports(in_1));
  };
  // Trailer of messages about gauge's port reader "seen".
  const std::string in_seen = " (in module \"gauge\", physical quantity 1 \"seen\")";

  struct Case {
    std::string what;
    std::string model;
    std::string mark;  // the text whose line the message names
    std::string error;
  };
  // Collected cases all run through the loop at the end of this test.
  std::vector<Case> cases;
  const auto add = [&cases](const std::string& what, const std::string& model,
                            const std::string& at, const std::string& error) {
    cases.push_back({what, model, at, error});
  };
  {
    // Both modules take the digit '1'. The mark stands before the second, "b", and the message
    // names the first's line through its "<module " text, which comes first.
    const std::string model =
        MessageModel(MessageModule('1', "a", x) + mark + MessageModule('1', "b", ""));
    add("one module-id twice", model, mark,
        "module-id " + id + "01 is already the id of module \"a\" at line " +
            line_of(model, "<module ") + ": give each module a module-id of its own");
  }
  {
    // The anchor's two-space indent must match ports.tvml exactly, or MessageReplaced records a
    // failure. The added edge takes the id e1 that the example already gives.
    const std::string model =
        MessageReplaced(example("ports.tvml"), "  </edge-set>",
                        mark + edge("1", "01", "1", "02", "1") + "</edge-set>");
    add("one edge-id twice", model, mark,
        "edge-id " + id + "e1 is already the id of the edge at line " + line_of(model, "<edge ") +
            ": give each edge an edge-id of its own");
  }
  {
    // A second unit of id 10 beside the minute of minutes.tvml. The message names the first unit's
    // line through its "<unit " text.
    const std::string model =
        MessageReplaced(minutes, "  </unit-set>",
                        mark + "<unit unit-id=\"10\"><name>again</name></unit>\n</unit-set>");
    add("one unit-id twice", model, mark,
        "unit-id 10 is already the id of unit \"minute\" at line " + line_of(model, "<unit ") +
            ": give each unit a unit-id of its own");
  }
  {
    // Only the module's uuid changes to the nil uuid; the mark before it pins the line.
    const std::string model = MessageReplaced(
        MessageModel(MessageModule('1', "m", x)), "<module module-id=\"" + id + "01\"",
        mark + "<module module-id=\"00000000-0000-0000-0000-000000000000\"");
    add("a module of the nil uuid", model, mark,
        "the module-id of <module> is the nil uuid, which names no module: give it a uuid of its "
        "own");
  }
  {
    // The instance "first" of the template example takes the nil uuid as its module-id.
    const std::string model =
        MessageReplaced(templates, "<instance module-id=\"" + id + "b1\"",
                        mark + "<instance module-id=\"00000000-0000-0000-0000-000000000000\"");
    add("an instance of the nil uuid", model, mark,
        "the module-id of instance \"first\" is the nil uuid, which names no copy: give it a uuid "
        "of its own");
  }
  {
    // avg is no reduction sub-type. The message names the line of the definition, which follows
    // the marked extra-implementation line.
    const std::string model = MessageModel(
        tank +
            reader_with(mark + "<extra-implementation type=\"reduction\">\n<definition "
                               "type=\"reduction\" sub-type=\"avg\"/>\n</extra-implementation>\n"),
        link);
    add("a reduction of no known sub-type", model, "<definition type=\"reduction\"",
        "unknown sub-type of <definition> of type \"reduction\": avg (the sub-types are sum, max, "
        "mean and min) (in module \"gauge\", physical quantity 1 \"seen\", implementation, extra "
        "implementation, definition of type reduction)");
  }
  {
    // A state with a name and no implementation at all.
    const std::string model = MessageModel(MessageModule(
        '1', "m",
        "<physical-quantity physical-quantity-id=\"1\" type=\"state\">\n<name>x</name>\n"
        "</physical-quantity>\n"));
    add("a quantity without implementation", model, "physical-quantity-id=\"1\"",
        "physical quantity 1 \"x\" of module \"m\" has no <implementation>: a state, a "
        "variable-parameter and a static-parameter each have one that computes their value");
  }
  {
    // An implementation element with nothing inside it.
    const std::string model = MessageModel(MessageModule(
        '1', "m",
        "<physical-quantity physical-quantity-id=\"1\" type=\"static-parameter\">\n<name>k</name>"
        "\n<implementation>\n</implementation>\n</physical-quantity>\n"));
    add("an implementation without definition", model, "<implementation>",
        "the <implementation> of physical quantity 1 \"k\" of module \"m\" holds no <definition>: "
        "give it the definition of the quantity's value");
  }
  {
    // The minute defined over another unit-id than the second's.
    const auto minute_over = [&minutes](const std::string& unit_id) {
      // Changes only the unit-id that the minute's element is built on. "11" names no unit, and
      // "10" is the minute's own id, which closes a loop.
      return MessageReplaced(minutes, "<element unit-id=\"3\" multiplier=\"60\"/>",
                             "<element unit-id=\"" + unit_id + "\" multiplier=\"60\"/>");
    };
    add("a unit built on a unit-id no unit defines", minute_over("11"), "<element unit-id=\"11\"",
        "the <element> of unit-id 10 (\"minute\") is built on unit-id 11, which no <unit> "
        "defines: build it on a base unit, unit-id 0 to 8, or on the unit-id of a <unit> of the "
        "<unit-set>");
    add("a unit defined through itself", minute_over("10"), "<unit ",
        "unit-id 10 (\"minute\") is defined through itself: the unit-ids of its <element> lead "
        "back to it; define it over the second, unit-id 3, or over units that lead to it");
  }
  {
    // The SI prefix yotta is 10^24, so the minute would count 10^24 seconds: too large for the
    // exact fractions the clock counts in.
    const std::string model = MessageReplaced(minutes, "<element unit-id=\"3\" multiplier=\"60\"/>",
                                              "<element unit-id=\"3\" prefix=\"yotta\"/>");
    add("a unit too large for exact time", model, "<unit ",
        "unit-id 10 (\"minute\") is a time unit too large or too small to count in exact fractions "
        "of a second: give it a multiplier or prefix nearer to 1");
  }
  {
    // The capsulation names 09, but the model holds no module built with '9'.
    const std::string model = MessageModel(
        MessageReplaced(MessageModule('1', "m", x, "functional-unit", capsulated_by("09")),
                        "<capsulated-by", mark + "<capsulated-by"));
    add("a missing capsule", model, mark,
        "module \"m\" is capsulated by module-id " + id +
            "09, which no <module> has: name a capsule of the model, or leave the <capsulation> "
            "out");
  }
  {
    // a (08) is capsulated by b (09), and b by a, so neither can lie outside the other. The mark
    // stands in a's capsulation.
    const std::string model =
        MessageModel(MessageModule('8', "a", "", "capsule", mark + capsulated_by("09")) +
                     MessageModule('9', "b", "", "capsule", capsulated_by("08")) +
                     MessageModule('1', "m", x, "functional-unit", capsulated_by("08")));
    add("capsules that enclose each other", model, mark,
        "module \"a\" is capsulated by module \"b\", which is capsulated by module \"a\": a "
        "capsule "
        "cannot lie inside a module it encloses; leave out the <capsulation> of the module meant "
        "to be outermost");
  }
  {
    // The capsule's step is given in unit-id 12, which no unit defines. The mark "<step>0.25"
    // tells its line from the model's step of 0.5.
    const std::string model = MessageModel(
        MessageModule('9', "fast", "", "capsule", step_of("12", "0.25")) + inside_cell);
    add("a capsule step in a unit-id no unit defines", model, "<step>0.25",
        "the step of capsule \"fast\" is given in unit-id 12, which is no time unit: give unit-id "
        "3, the second, or the unit-id of a time unit of the <unit-set>");
  }
  {
    // The model's own step moves to unit-id 0, a base unit other than the second, beside a capsule
    // of its own pace.
    const std::string model = MessageReplaced(
        MessageModel(MessageModule('9', "fast", "", "capsule", step_of("3", "0.25")) + inside_cell),
        "<time-discretization unit-id=\"3\"><step>0.5",
        "<time-discretization unit-id=\"0\"><step>0.5");
    add("the model's step in no time unit, beside a capsule's", model, "<step>0.5",
        "the model's step is given in unit-id 0, which is no time unit, and capsule \"fast\" steps "
        "at a pace of its own that is set against it: give unit-id 3, the second, or the unit-id "
        "of a time unit of the <unit-set>");
  }
  {
    // A model step of 10^10 s against a capsule step of 1 s is 10^10 capsule steps per model step,
    // more than the clock counts. The mark "<step>1<" tells the capsule's step from the model's
    // step, which also begins with 1.
    const std::string model =
        MessageModel(MessageModule('9', "fast", "", "capsule", step_of("3", "1")) + inside_cell, "",
                     "10000000000", "10000000000");
    add("a capsule step too fine for the clock", model, "<step>1<",
        "the step 1/1 s of capsule \"fast\" is too fine against the model's step 10000000000/1 s: "
        "the run's clock counts whole steps of the finest capsule in a step of the model, and "
        "cannot count this many; give the capsule a coarser step");
  }
  {
    // 0.5 / 0.3 = 5/3, not a whole number, so the capsule's step does not divide the model's step.
    const std::string model =
        MessageModel(MessageModule('9', "fast", "", "capsule", step_of("3", "0.3")) + inside_cell);
    add("a capsule step no whole fraction of the model's", model, "<step>0.3",
        "time step of capsule \"fast\" (module-id " + id +
            "09, 3/10 s) is not a whole fraction of the global step (1/2 s): give the capsule a "
            "step that divides the global step");
  }
  {
    // 0.25 divides 0.5 twice, so the check against the model's step passes. But 0.25 / 0.1 = 2.5,
    // so slow is no whole multiple of the finest step.
    const std::string model =
        MessageModel(MessageModule('8', "fine", "", "capsule", step_of("3", "0.1")) +
                     MessageModule('9', "slow", "", "capsule", step_of("3", "0.25")) + inside_cell);
    add("a capsule step no whole multiple of the finest", model, "<step>0.25",
        "time step of capsule \"slow\" (module-id " + id +
            "09, 1/4 s) is not a whole multiple of the finest step (1/10 s): give the capsule a "
            "step that the finest step divides");
  }
  {
    // A template refers to the unmarked capsule, with no instance set, so the template's own check
    // is the one reached.
    const std::string model =
        MessageModel(cell_unmarked + inside_cell, "<template-set>\n<template template-id=\"" + id +
                                                      "a1\" ref-module-id=\"" + id +
                                                      "09\"/>\n</template-set>\n");
    add("a template of a capsule not marked as one", model, "<template template-id",
        "template-id " + id +
            "a1 refers to capsule \"cell\", which is not marked as a template: give the capsule "
            "<template state=\"true\"/>");
  }
  {
    // b is capsulated by a, which is a functional unit.
    const std::string model =
        MessageModel(MessageModule('1', "a", x) +
                     MessageModule('2', "b", "", "functional-unit", mark + capsulated_by("01")));
    add("a module capsulated by a functional unit", model, mark,
        "module \"b\" is capsulated by module \"a\", a functional-unit: only a capsule holds "
        "modules; name a capsule");
  }
  {
    // The instance copies a9, while the only template is a1.
    const std::string model = MessageModel(cell + inside_cell, templated("09", "a9"));
    add("an instance of a template no template defines", model, "<instance ",
        "instance \"first\" is an instance of template-id " + id +
            "a9, which no <template> of the <template-set> has: name a template of the model");
  }
  {
    // Template a1 refers to 07, which no module has.
    const std::string model = MessageModel(cell + inside_cell, templated("07"));
    add("a template of a module no module defines", model, "<template template-id",
        "template-id " + id + "a1 refers to module-id " + id +
            "07, which no <module> has: refer to the capsule that holds the modules to copy");
  }
  {
    // Template a1 refers to unit m, a functional unit.
    const std::string model = MessageModel(MessageModule('1', "m", x), templated("01"));
    add("a top module that is no capsule", model, "<template template-id",
        "template-id " + id +
            "a1 refers to module \"m\", a functional-unit: a template refers to a capsule marked "
            "as a template, which holds the modules to copy");
  }
  {
    // The mark opens the unmarked capsule's line, and the message names that line, since the
    // instance copies a template whose capsule is not marked.
    const std::string model = MessageModel(mark + cell_unmarked + inside_cell, templated("09"));
    add("an instance of a capsule not marked as a template", model, mark,
        "instance \"first\" copies template-id " + id +
            "a1, whose capsule \"cell\" is not marked as a template: give the capsule <template "
            "state=\"true\"/>");
  }
  {
    // Instance b1's module-id is moved to 02, which module n already has.
    const std::string model =
        MessageModel(cell + inside_cell + MessageModule('2', "n", ""), templated("09", "a1", "02"));
    add("an instance under a module's module-id", model, "<instance ",
        "the module-id of instance \"first\" is the module-id of module \"n\" (line " +
            line_of(model, "<module module-id=\"" + id + "02\"") +
            "): an instance's module-id names its copy; give it one of its own");
  }
  {
    // Both instances of the template example are labelled "first". The message names the second
    // instance's line and gives the first's line inside the text.
    const std::string model = MessageReplaced(templates, "label=\"second\"", "label=\"first\"");
    add("two copies with one label", model, "<instance module-id=\"" + id + "b2\"",
        "instances \"first\" (line " + line_of(model, "label=\"first\"") +
            ") and \"first\" (line " + line_of(model, "<instance module-id=\"" + id + "b2\"") +
            ") give their copies of module \"cell\" one label, \"first\": the outputs would name "
            "two quantities alike; give each instance a label of its own");
  }
  {
    // The reference names port-id 0. The message names the reader's opening line, found by its id
    // and the start of its type.
    const std::string model = MessageModel(
        tank + MessageReplaced(gauge, "<reference port-id=\"1\"/>", "<reference port-id=\"0\"/>"),
        link);
    add("a reference to port-id 0", model, "physical-quantity-id=\"1\" type=\"variable",
        "the quantity's <reference> names port-id 0: an in-port has a positive port-id" + in_seen);
  }
  {
    // The reference element is removed, so the port reader names no port.
    const std::string model =
        MessageModel(tank + MessageReplaced(gauge, "<reference port-id=\"1\"/>", ""), link);
    add("a port reader without a reference", model, "physical-quantity-id=\"1\" type=\"variable",
        "the quantity's definition of sub-type port has no <reference port-id=\"...\"/> naming "
        "the in-port it reads" +
            in_seen);
  }
  {
    // Edge e1 keeps its tail but loses its head.
    const std::string model = MessageModel(
        tank + gauge,
        MessageReplaced(link, "<head module-id=\"" + id + "02\" port-id=\"1\"/>\n", ""));
    add("an edge without a head", model, "<edge ",
        "edge " + id +
            "e1 has no <head>: an edge leads from the out-port of its <tail> to the in-port of its "
            "<head>");
  }
  {
    // The edge's tail names port 0.
    const std::string model = MessageModel(tank + gauge, edges(edge("1", "01", "0", "02", "1")));
    add("an edge end at port-id 0", model, "<tail ",
        "the <tail> of edge " + id + "e1 names port-id 0: ports are numbered from 1");
  }
  {
    // The edge's tail names module 07, which the model does not hold.
    const std::string model = MessageModel(tank + gauge, edges(edge("1", "07", "1", "02", "1")));
    add("an edge whose tail names no module", model, "<tail ",
        "the <tail> of edge " + id + "e1 names module-id " + id +
            "07, which no <module> or <instance> has: name a module of the model");
  }
  {
    // m, inside the template capsule, is joined by edge e1 to gauge outside it, which no copy
    // holds.
    const std::string model = MessageModel(
        cell + MessageModule('1', "m", x, "functional-unit", capsulated_by("09") + ports(out_1)) +
            gauge,
        edges(edge("1", "01", "1", "02", "1")) + templated("09"));
    add("an edge from inside a template to a module outside it", model, "<edge ",
        "edge " + id +
            "e1 joins a module inside a template to one that no copy of the template holds: an "
            "edge into or out of a copy goes through a port of the template's capsule");
  }
  {
    // The head names port 2 of gauge, which has only in-port 1.
    const std::string model = MessageModel(tank + gauge, edges(edge("1", "01", "1", "02", "2")));
    add("a port missing at an edge's head", model, "<head ",
        "the <head> of edge " + id +
            "e1 leads to port 2 of module \"gauge\", which the module does not have: lead the "
            "edge to an in-port of the module, or give it that port");
  }
  {
    // gauge holds x and only an out-port, so the edge's head lands on an out-port.
    const std::string model =
        MessageModel(tank + MessageModule('2', "gauge", x, "functional-unit", ports(out_1)), link);
    add("an edge's head at an out-port", model, "<head ",
        "the <head> of edge " + id +
            "e1 leads to port 1 of module \"gauge\", an out-port: an edge leads into an in-port");
  }
  {
    // Capsule c forwards in-port 2 to out-port 3 (e7) and back again (e8), a loop no functional
    // unit feeds. e9 leads out to gauge. The mark is the tail of e8.
    const std::string model = MessageModel(
        MessageModule('9', "c", "", "capsule",
                      ports("<port port-id=\"2\" direction=\"in\"/><port port-id=\"3\" "
                            "direction=\"out\"/>")) +
            MessageModule('2', "gauge", MessagePortReader(1, "seen"), "functional-unit",
                          capsulated_by("09") + ports(in_1)),
        edges(edge("7", "09", "2", "09", "3", "forwarding") +
              edge("8", "09", "3", "09", "2", "forwarding") +
              edge("9", "09", "3", "02", "1", "forwarding")));
    add("edges in a cycle", model, "<tail module-id=\"" + id + "09\" port-id=\"3\"",
        "the <tail> of edge " + id +
            "e8 leads from port 3 of module \"c\", which the edges lead back to in a cycle: values "
            "flow from the out-port of a functional unit; lead one edge of the cycle elsewhere");
  }
  {
    // The tail names port 2 of tank, which has only port 1.
    const std::string model = MessageModel(tank + gauge, edges(edge("1", "01", "2", "02", "1")));
    add("a port missing at an edge's tail", model, "<tail ",
        "the <tail> of edge " + id +
            "e1 leads from port 2 of module \"tank\", which the module does not have: lead the "
            "edge from an out-port of the module, or give it that port");
  }
  {
    // tank's only port is an in-port, so the edge leads out of an in-port.
    const std::string model =
        MessageModel(MessageModule('1', "tank", x, "functional-unit", ports(in_1)) + gauge, link);
    add("an edge whose tail is an in-port", model, "<tail ",
        "the <tail> of edge " + id +
            "e1 leads from port 1 of module \"tank\", an in-port: an edge leads out of an "
            "out-port");
  }
  {
    // An out-port without ref-physical-quantity-id shows nothing.
    const std::string model =
        MessageModel(MessageModule('1', "tank", x, "functional-unit",
                                   ports("<port port-id=\"1\" direction=\"out\"/>")) +
                         gauge,
                     link);
    add("an out-port that shows no quantity", model, "<port port-id=\"1\" direction=\"out\"",
        "out-port 1 of module \"tank\" names no physical quantity that it shows: give it "
        "ref-physical-quantity-id=\"...\"");
  }
  {
    // The out-port shows quantity 5, while tank holds only x of id 1.
    const std::string model = MessageModel(
        MessageModule(
            '1', "tank", x, "functional-unit",
            ports("<port port-id=\"1\" direction=\"out\" ref-physical-quantity-id=\"5\"/>")) +
            gauge,
        link);
    add("an out-port that shows a quantity the module lacks", model,
        "<port port-id=\"1\" direction=\"out\"",
        "out-port 1 of module \"tank\" shows physical-quantity-id 5, which is no state, "
        "variable-parameter or static-parameter of the module: name one it has");
  }
  {
    // The second quantity reuses id 1. The message names x's line as the first holder of that id.
    const std::string model =
        MessageModel(MessageModule('1', "m", x + mark + MessageQuantity(1, "y", "<cn>2</cn>")));
    add("one physical-quantity-id twice", model, mark,
        "same physical-quantity-id already exists: 1 is the id of physical quantity \"x\" at "
        "line " +
            line_of(model, "physical-quantity-id=\"1\"") +
            ": give each physical quantity of a module a physical-quantity-id of its own (in "
            "module \"m\")");
  }
  {
    // Edges through ports that a template's capsule, or the capsule an
    // instance copies, does not have.
    const std::string corpus =
        ReadFile(std::string(TVSIM_SOURCE_DIR) + "/tests/fixtures/corpus/instance_edge.tvml");
    // `end` is the text up to the port-id's value in instance_edge.tvml. The case swaps that
    // value, "1", for `port`.
    struct End {
      std::string what;
      std::string end;  // up to the port-id, which becomes `port`
      std::string port;
      std::string error;
    };
    const std::string to = "<head module-id=\"" + id;
    const std::string from = "<tail module-id=\"" + id;
    // Each case changes one edge end of the corpus fixture to a port its capsule does not have.
    for (const End& e : std::vector<End>{
             {"an edge to a port an instance's capsule does not have", to + "b2\" port-id=\"", "2",
              "the <head> of edge " + id +
                  "e3 leads to port 2 of instance \"right\", which its capsule, module \"cell\", "
                  "does not have: lead the edge to a port of the capsule, or give it that port"},
             {"an edge to a port a capsule does not have", to + "01\" port-id=\"", "3",
              "the <head> of edge " + id +
                  "e1 leads to port 3 of module \"cell\", which the module does not have: lead "
                  "the edge to a port of the capsule, or give it that port"},
             {"an edge from a port a capsule does not have", from + "01\" port-id=\"", "4",
              "the <tail> of edge " + id +
                  "e2 leads from port 4 of module \"cell\", which the module does not have: lead "
                  "the edge from a port of the capsule, or give it that port"}}) {
      // The replacement expects the fixture to write each of these ends with port-id "1".
      // Otherwise MessageReplaced records a failure.
      add(e.what, MessageReplaced(corpus, e.end + "1\"", e.end + e.port + "\""), e.end, e.error);
    }
  }
  {
    // Trailer of messages about tank's quantity 2, "seen".
    const std::string in_tank = " (in module \"tank\", physical quantity 2 \"seen\")";
    std::string model = MessageModel(MessageModule('1', "tank", x + MessagePortReader(2, "seen"),
                                                   "functional-unit", ports(out_1)));
    // tank's port 1 is an out-port, so reading it as an in-port is refused.
    add("a reference to the module's own out-port", model, "physical-quantity-id=\"2\"",
        "the quantity's <reference> names port-id 1, an out-port of module \"tank\": a quantity "
        "reads an in-port of its module; name one, or give the module <port port-id=\"1\" "
        "direction=\"in\"/>" +
            in_tank);
    // The same reader in a module with no ports at all.
    model = MessageModel(MessageModule('1', "tank", x + MessagePortReader(2, "seen")));
    add("a reference to a port the module does not have", model, "physical-quantity-id=\"2\"",
        "the quantity's <reference> names port-id 1, which module \"tank\" does not have: a "
        "quantity reads an in-port of its module; name one, or give the module <port "
        "port-id=\"1\" direction=\"in\"/>" +
            in_tank);
  }
  // "0" is not above 0, "-0.2" is negative, and "1/4" is a fraction, not a decimal number, though
  // it equals 0.25. Each is refused at the capsule's step line.
  for (const std::string step : {"0", "-0.2", "1/4"}) {
    const std::string model =
        MessageModel(MessageModule('9', "fast", "", "capsule", step_of("3", step)) + inside_cell);
    add("a capsule step of " + step, model, "<step>" + step + "<",
        "<step> must be a decimal number above 0: " + step + " (in module \"fast\")");
  }
  {
    // A step of only blanks counts as empty, with the same message as an empty element.
    const std::string model =
        MessageModel(MessageModule('9', "fast", "", "capsule", step_of("3", " \t ")) + inside_cell);
    add("a capsule step of blanks", model, "<step> \t",
        "empty <step>: write its number, or leave the element out (in module \"fast\")");
  }
  {
    // Words of the format that name nothing it knows: what is near, and
    // what there is.
    std::string model = MessageModel(
        MessageModule('1', "m", MessageReplaced(x, "type=\"state\"", "type=\"sate\"")));
    // "sate" is one letter from state, so the message suggests it and lists the valid types.
    add("an unknown quantity type", model, "type=\"sate\"",
        "unknown type of <physical-quantity>: sate (did you mean state?); a physical quantity is "
        "a state, variable-parameter, static-parameter, func-expression, nominal or morphology "
        "(in module \"m\")");
    // "functionl" is one letter from functional.
    model = MessageModel(tank + gauge, edges(edge("1", "01", "1", "02", "1", "functionl")));
    add("an unknown edge type", model, "<edge ",
        "could not create edge: functionl (did you mean functional?); an edge is functional, "
        "structural, logical, capsular or forwarding");
    // "xx" names no quantity, and x is the nearest name the module has. The mark points at the
    // math line.
    model = MessageModel(MessageModule('1', "m", x + MessageQuantity(2, "y", "<ci>xx</ci>")));
    add("a name near a quantity's", model, "<ci>xx",
        "could not find physical quantity with name xx (did you mean x?): an equation reads the "
        "physical quantities of its own module by their names, and time (in module \"m\", "
        "physical quantity 2 \"y\", implementation, definition of type ae)");
  }
  {
    // Edges e1 from tank and e2 from tank2 both reach gauge's in-port 1, which is not multiple.
    // The message lists both sources and names e2's line.
    const std::string model =
        MessageModel(tank + gauge + MessageModule('3', "tank2", x, "functional-unit", ports(out_1)),
                     edges(edge("1", "01", "1", "02", "1") + edge("2", "03", "1", "02", "1")));
    add("two edges into an in-port", model, "<edge edge-id=\"" + id + "e2\"",
        "in-port 1 of module \"gauge\" is reached by edge " + id + "e1 (line " +
            line_of(model, "<edge ") + ") and edge " + id +
            "e2, from 2 quantities (physical quantity 1 \"x\" of module \"tank\" (module-id " + id +
            "01), physical quantity 1 \"x\" of module \"tank2\" (module-id " + id +
            "03)), and physical quantity \"seen\" reads one value from it: give the port "
            "multiple=\"true\" and the quantity an <extra-implementation type=\"reduction\"> "
            "whose <definition type=\"reduction\"> combines them by sum, max, mean or min, or "
            "lead all but one edge elsewhere" +
            in_seen);
  }
  {
    // Reads in-port 1 as r and shows r at out-port 2, so a module passes on what it receives
    // without computing a value.
    const auto passer = [&](char n, const std::string& name) {
      return MessageModule(n, name, MessagePortReader(1, "r"), "functional-unit",
                           ports(in_1 + "<port port-id=\"2\" direction=\"out\" "
                                        "ref-physical-quantity-id=\"1\"/>"));
    };
    // a feeds b and b feeds a, so no quantity in the ring computes a value.
    const std::string model =
        MessageModel(passer('1', "a") + passer('2', "b"),
                     edges(edge("1", "01", "2", "02", "1") + edge("2", "02", "2", "01", "1")));
    add("in-ports that feed each other", model, "physical-quantity-id=\"1\" type=\"variable",
        "in-port 1 of module \"a\", which physical quantity \"r\" reads, leads back to it through "
        "quantities that each read a port: values flow from a quantity that computes one; lead "
        "one edge of the cycle from such a quantity (in module \"a\", physical quantity 1 \"r\")");
  }
  {
    // The iteration has an iterator, an aggregate and a definition, but no begin.
    const std::string model = MessageModel(
        tank + reader_with(mark +
                           "<extra-implementation type=\"reduction\">\n<definition "
                           "type=\"loop\" sub-type=\"iteration\"><iteration "
                           "substructure-id=\"1\"><iterator>i</iterator><aggregate "
                           "type=\"port\"/><definition type=\"ae\">" +
                           std::string(kMessagesMath) +
                           "<apply><eq/><ci>s</ci><ci>i</ci></apply></math></definition>"
                           "</iteration></definition>\n</extra-implementation>\n"),
        link);
    add("an iteration loop without its begin", model, mark,
        "the <iteration> of the extra-implementation of physical quantity 1 \"seen\" lacks its "
        "<begin> or its <definition>: a loop over a port's sources has both" +
            in_seen);
  }
  {
    // The port reader's extra implementation is a plain ae equation, neither a reduction nor a
    // loop.
    const std::string model =
        MessageModel(tank + reader_with(mark +
                                        "<extra-implementation type=\"reduction\">\n<definition "
                                        "type=\"ae\" format=\"mathml\">" +
                                        std::string(kMessagesMath) +
                                        "<apply><eq/><ci>seen</ci><cn>1</cn></apply></math>"
                                        "</definition>\n</extra-implementation>\n"),
                     link);
    add("a port reader's extra implementation that combines nothing", model, mark,
        "the extra-implementation of physical quantity 1 \"seen\", which reads in-port 1, is "
        "neither a reduction nor an iteration loop: a quantity that reads a port combines its "
        "sources with a <definition type=\"reduction\"> of sub-type sum, max, mean or min, or a "
        "<definition type=\"loop\" sub-type=\"iteration\">" +
            in_seen);
  }
  {
    // A definition of sub-type bridge with no bridge element, so the implementation holds no
    // MathML.
    const std::string model = MessageModel(MessageModule(
        '1', "m",
        "<physical-quantity physical-quantity-id=\"1\" type=\"variable-parameter\">\n<name>v</name>"
        "\n<implementation>\n<definition type=\"assign\" sub-type=\"bridge\"/>\n</implementation>\n"
        "</physical-quantity>\n"));
    // A loop placed as the quantity's own implementation rather than in an extra implementation.
    const std::string loop = MessageModel(MessageModule(
        '1', "m",
        "<physical-quantity physical-quantity-id=\"1\" type=\"variable-parameter\">\n<name>v</name>"
        "\n<implementation>\n<definition type=\"loop\" sub-type=\"iteration\"><iteration "
        "substructure-id=\"1\"><iterator>i</iterator><aggregate type=\"port\"/><begin>" +
            std::string(kMessagesMath) +
            "<apply><eq/><ci>v</ci><cn>0</cn></apply></math></begin><definition type=\"ae\">" +
            kMessagesMath +
            "<apply><eq/><ci>v</ci><ci>i</ci></apply></math></definition></iteration>"
            "</definition>\n</implementation>\n</physical-quantity>\n"));
    // The loop case reaches the same opening words as the bridge case. Its explanation then says
    // where a loop belongs.
    add("a loop as a quantity's own definition", loop, "physical-quantity-id=\"1\"",
        "the <implementation> of physical quantity 1 \"v\" holds no MathML: a <definition "
        "type=\"loop\"> stands in the <extra-implementation> of a quantity that reads a port, "
        "where it combines the port's sources (in module \"m\", physical quantity 1 \"v\")");
    add("an implementation without MathML", model, "physical-quantity-id=\"1\"",
        "the <implementation> of physical quantity 1 \"v\" holds no MathML: give it a "
        "<definition> whose <math> defines the quantity (in module \"m\", physical quantity 1 "
        "\"v\")");
  }
  {
    // The anchor must match TvmlState's initial value text exactly. The replacement turns the
    // initial value into a bridge definition with no MathML.
    const std::string model = MessageModel(MessageModule(
        '1', "m",
        MessageReplaced(x,
                        "<initial-value>\n<definition type=\"ae\" format=\"mathml\">\n" +
                            std::string(kMessagesMath) +
                            "<apply><eq/><ci>x</ci><cn>0</cn></apply></math>\n</definition>",
                        "<initial-value>\n<definition type=\"assign\" sub-type=\"bridge\"/>")));
    add("an initial value without MathML", model, "physical-quantity-id=\"1\"",
        "the <initial-value> of physical quantity 1 \"x\" holds no MathML: give it a <definition> "
        "whose <math> defines the quantity (in module \"m\", physical quantity 1 \"x\")");
  }
  {
    // A vector state whose rate defines x[1] and x[2], its initial value x[1]
    // alone.
    const std::string math = kMessagesMath;
    // A vector x of two rows whose rate defines both elements, while the initial value sets x[1] =
    // 0 alone, so x[2] has no start value.
    const std::string model = MessageModel(MessageModule(
        '1', "m",
        "<physical-quantity physical-quantity-id=\"1\" type=\"state\">\n<name>x</name>\n"
        "<dimension type=\"vector\"><row>2</row></dimension>\n<implementation><definition "
        "type=\"ode\" format=\"mathml\">" +
            math +
            "<apply><eq/><apply><diff/><bvar><ci>time</ci></bvar><ci>x</ci></apply><vector><cn>1"
            "</cn><cn>2</cn></vector></apply></math></definition></implementation>\n<initial-value>"
            "<definition type=\"ae\" format=\"mathml\">" +
            math +
            "<apply><eq/><apply><selector/><ci>x</ci><cn>1</cn></apply><cn>0</cn></apply></math>"
            "</definition></initial-value>\n</physical-quantity>\n"));
    add("an initial value that leaves an element without a start value", model,
        "physical-quantity-id=\"1\"",
        "the <initial-value> of physical quantity 1 \"x\" gives x[2] no start value: define every "
        "name its rate defines (in module \"m\", physical quantity 1 \"x\")");
  }
  {
    // The equation p = 1 is cut down to the bare number 1, so the math holds a value with no name
    // to define.
    const std::string model = MessageModel(
        MessageModule('1', "m",
                      MessageReplaced(MessageQuantity(1, "p", "<cn>1</cn>"),
                                      "<apply><eq/><ci>p</ci><cn>1</cn></apply>", "<cn>1</cn>")));
    add("a value where an equation belongs", model, "physical-quantity-id=\"1\"",
        "the <math> holds a value, not an equation: write it as <apply><eq/><ci>p</ci>...</apply>, "
        "the value after the name it gives ((cn 1)) (in module \"m\", physical quantity 1 \"p\")");
  }
  // Overrides that no copy would take, each refused where it is written.
  {
    // Shared end of messages about an override that names a module-id no module has.
    const std::string copies =
        ", which no <module> has: name a functional unit inside capsule \"cell\", which the "
        "instance copies";
    const std::string inside =
        "name a functional unit inside capsule \"cell\", which the instance copies";
    // The template example's override of decay (02) in instance "second". aim_at retargets it and
    // marks its line.
    const std::string target_02 = "<target-module module-id=\"" + id + "02\">";
    const auto aim_at = [&](const std::string& module) {
      return MessageReplaced(templates, target_02,
                             "<target-module module-id=\"" + id + module + "\">" + mark);
    };
    // 07 names no module.
    add("an override of a module-id no module has", aim_at("07"), mark,
        "the <target-module> of instance \"second\" names module-id " + id + "07" + copies);
    // 01 is the template's capsule "cell", whose own quantities no copy simulates.
    add("an override of the template's capsule", aim_at("01"), mark,
        "the <target-module> of instance \"second\" names module \"cell\", a capsule, whose "
        "quantities no copy simulates: " +
            inside);
    // A new unit, "outside" (03), is added at the end of the module set, with the anchor's indent
    // matching the example's text, and the override is aimed at it.
    const std::string with_outside = MessageReplaced(
        aim_at("03"), "  </module-set>", MessageModule('3', "outside", x) + "</module-set>");
    add("an override of a module outside the template", with_outside, mark,
        "the <target-module> of instance \"second\" names module \"outside\", which lies outside "
        "the copies: " +
            inside);
    // The override is aimed at quantity 5, which decay does not have. The message lists decay's
    // quantities 1 x and 2 k.
    const std::string pq_5 =
        MessageReplaced(templates, "<target-physical-quantity physical-quantity-id=\"2\">",
                        "<target-physical-quantity physical-quantity-id=\"5\">");
    add("an override of a quantity the module has not", pq_5, "physical-quantity-id=\"5\"",
        "the <target-physical-quantity> of instance \"second\" names physical-quantity-id 5 of "
        "module \"decay\", which has no such quantity: name one of its quantities (1 \"x\", 2 "
        "\"k\")");
    // decay gains a nominal quantity 5, so the override names a quantity that exists but is not
    // simulated.
    const std::string nominal = MessageReplaced(
        MessageReplaced(pq_5, "      </physical-quantity-set>",
                        "<physical-quantity physical-quantity-id=\"5\" type=\"nominal\">"
                        "<name>n</name><dimension type=\"scalar\"/></physical-quantity>\n"
                        "      </physical-quantity-set>"),
        "<target-physical-quantity physical-quantity-id=\"5\">",
        "<target-physical-quantity physical-quantity-id=\"5\">" + mark);
    add("an override of a quantity that is not simulated", nominal, mark,
        "the <target-physical-quantity> of instance \"second\" names physical-quantity-id 5 of "
        "module \"decay\", \"n\", a nominal, which is not simulated: only a state, a "
        "variable-parameter or a static-parameter takes an override");
    // The template "outer" holds the template "inner", which no instance
    // copies, and the unit "m" inside it.
    const std::string nested = MessageModel(
        MessageModule('1', "m", x, "functional-unit", capsulated_by("08")) +
            MessageModule('8', "inner", "", "capsule",
                          "<template state=\"true\"/>\n" + capsulated_by("09")) +
            MessageModule('9', "outer", "", "capsule", "<template state=\"true\"/>\n"),
        "<template-set>\n<template template-id=\"" + id + "a1\" ref-module-id=\"" + id +
            "09\"/>\n<template template-id=\"" + id + "a2\" ref-module-id=\"" + id +
            "08\"/>\n</template-set>\n<instance-set>\n<instance module-id=\"" + id +
            "b1\" label=\"first\">\n<instance-of template-id=\"" + id +
            "a1\"/>\n<target-module-set>\n<target-module module-id=\"" + id + "01\">" + mark +
            "\n<target-physical-quantity-set>\n<target-physical-quantity "
            "physical-quantity-id=\"1\"/>\n</target-physical-quantity-set>\n</target-module>\n"
            "</target-module-set>\n</instance>\n</instance-set>\n");
    // Template inner lies inside outer, and no instance copies inner. The override names m, inside
    // inner, so the copies made for first hold nothing of it.
    add("an override of a module inside a template no instance copies", nested, mark,
        "the <target-module> of instance \"first\" names module \"m\", which lies inside template "
        "capsule \"inner\" that no instance copies, so the copies hold none of it: give that "
        "template an instance, or name a functional unit inside capsule \"outer\", which the "
        "instance copies");
    // The template's "seen" reads in-port 1; the override would give it 1.
    const std::string reader = MessageModel(
        MessageModule('9', "cell", "", "capsule", "<template state=\"true\"/>\n") +
            MessageModule('2', "gauge", MessagePortReader(1, "seen"), "functional-unit",
                          capsulated_by("09") + ports(in_1)),
        "<template-set>\n<template template-id=\"" + id + "a1\" ref-module-id=\"" + id +
            "09\"/>\n</template-set>\n<instance-set>\n<instance module-id=\"" + id +
            "b1\" label=\"first\">\n<instance-of template-id=\"" + id +
            "a1\"/>\n<target-module-set>\n<target-module module-id=\"" + id +
            "02\">\n<target-physical-quantity-set>\n<target-physical-quantity "
            "physical-quantity-id=\"1\">\n<implementation>" +
            mark + "\n<definition type=\"ae\" format=\"mathml\">\n" + kMessagesMath +
            "<apply><eq/><ci>seen</ci><cn>1</cn></apply></math>\n</definition>\n"
            "</implementation>\n</target-physical-quantity>\n</target-physical-quantity-set>\n"
            "</target-module>\n</target-module-set>\n</instance>\n</instance-set>\n");
    // The override gives "seen" an implementation, while in every copy the quantity takes its
    // value from edges into port 1.
    add("an override of the implementation of a quantity that reads a port", reader, mark,
        "the override of physical quantity 1 \"seen\" of instance \"first\" gives an "
        "<implementation>, but the quantity reads in-port 1, whose edges give its value in "
        "every copy: leave the override out, or lead another edge to the copy's port");
    // The copy "b" overrides "speed" without the bridge that sets k.
    const std::string bridged =
        ReadFile(std::string(TVSIM_SOURCE_DIR) + "/tests/fixtures/corpus/bridge_override.tvml");
    // Removes the set bridge that connects speed to k, with the fixture's exact indentation, and
    // marks the override's implementation line. The message then names the line of the first
    // "<implementation>", where the template keeps the bridge.
    const std::string no_bridge = MessageReplaced(
        MessageReplaced(bridged,
                        "                <bridge type=\"sbml\" sub-type=\"id\" direction=\"set\">\n"
                        "                  <connector type=\"id\">k</connector>\n"
                        "                </bridge>\n",
                        ""),
        "\n              <implementation>", "\n              <implementation>" + mark);
    // The line in the message is that of the first implementation in the file, the template
    // quantity's own, which holds the bridge.
    add("an override that drops the bridge setting an SBML variable", no_bridge, mark,
        "the override of physical quantity 1 \"speed\" of instance \"b\" gives an "
        "<implementation> without a <bridge>, and would drop the bridge of direction \"set\" "
        "(line " +
            line_of(no_bridge, "<implementation>") +
            ") by which the quantity sets k of the imported SBML model: give the override's "
            "<implementation> that <bridge> too");
    // A name the module has not, in the override's MathML, at its line.
    const std::string unknown =
        MessageReplaced(templates, "<ci>k</ci><cn>2</cn>", "<ci>k</ci>" + mark + "<ci>zz</ci>");
    // The override of k now reads zz, which decay does not have.
    add("an override whose MathML names no quantity of the module", unknown, mark,
        "could not find physical quantity with name zz in module \"decay\" (in the override of "
        "physical quantity 2 \"k\" of instance \"second\")");
    // A quantity the override's MathML may not read: at the override.
    const std::string reads_nominal = MessageReplaced(
        MessageReplaced(
            MessageReplaced(templates, "      </physical-quantity-set>",
                            "<physical-quantity physical-quantity-id=\"5\" type=\"nominal\">"
                            "<name>n</name><dimension type=\"scalar\"/></physical-quantity>\n"
                            "      </physical-quantity-set>"),
            "<ci>k</ci><cn>2</cn>", "<ci>k</ci><ci>n</ci>"),
        "<target-physical-quantity physical-quantity-id=\"2\">\n              <implementation>",
        "<target-physical-quantity physical-quantity-id=\"2\">\n              <implementation>" +
            mark);
    // The override of k reads the nominal n added to decay, so the message speaks of the copy for
    // instance "second".
    add("an override whose MathML reads a quantity that is not simulated", reads_nominal, mark,
        "physical quantity n is of type nominal, and nominal quantities are not simulated: no "
        "equation can read them (in module \"decay\", physical quantity 2 \"k\", in the copy "
        "for instance \"second\" of template \"cell\")");
  }

  // Every structure case runs without a CSV check of rows: the refusal must leave no CSV file at
  // all.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Write("m.tvml", c.model);
    const writers_tools::Result run = Run("--model m.tvml --csv out.csv");
    EXPECT_EQ(run.status, 1);
    // The program's prefix, the line of the mark and the trailing newline pin each message as a
    // whole.
    EXPECT_NE(
        run.err.find("tvsim_simulator: m.tvml:" + line_of(c.model, c.mark) + ": " + c.error + "\n"),
        std::string::npos)
        << run.err;
    // Every uuid named is one the file writes, never a copy's generated one.
    const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
    // Every uuid-shaped text in the message must appear in the model's text, so a copy's generated
    // uuid never reaches the user.
    for (auto it = std::sregex_iterator(run.err.begin(), run.err.end(), uuid);
         it != std::sregex_iterator(); ++it) {
      EXPECT_NE(c.model.find(it->str()), std::string::npos) << it->str();
    }
    // The CSV file must not exist after a refusal.
    EXPECT_FALSE(std::filesystem::exists(Path("out.csv")));
  }

  // What the checks leave alone: an instance may take the module-id of its
  // template's capsule, whose copies take the capsule's place; x@first(1) =
  // exp(-1).
  Write("m.tvml", MessageReplaced(templates, "<instance module-id=\"" + id + "b1\"",
                                  "<instance module-id=\"" + id + "01\""));
  // Instance first takes 01, the module-id of the template's capsule, and the model runs.
  // x@first(1) = exp(-1) ≈ 0.3678794412.
  const writers_tools::Result run = Run("--model m.tvml");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("x@first 0.3678794412\n"), std::string::npos) << run.out;
}

// The value `name` of the final state the program prints, NaN when it is
// missing.
double FinalValue(const std::string& out, const std::string& name) {
  // The name must start a line after the first, followed by a space, so "x" does not match
  // "x@first". With output "t 1\nu 5\n" and name "u", the parse starts after "\nu " and reads 5.
  const size_t at = out.find("\n" + name + " ");
  // NaN makes any EXPECT_NEAR against it fail, so a missing name shows up as a mismatch.
  if (at == std::string::npos) return std::nan("");
  return std::stod(out.substr(at + name.size() + 2));
}

// The keys under which the model stores what is given again, and what it
// does: module-ids, edge-ids, unit-ids and physical-quantity-ids given
// twice are refused (above); a port-id of a module, a template-id, an
// instance's module-id, an override's module-id or physical-quantity-id and
// an edge's end given again replace what they named before, with a warning
// that names both lines, and the model runs with the later one.
TEST_F(ModelMessagesTest, WhatIsGivenAgainUnderAKeyReplacesTheFirst) {
  // Same uuid prefix as in the structure test: id + "01" is the module built with '1'.
  const std::string id = "00000000-0000-4000-8000-0000000000";
  // Marks the line of what is given again; the warning must name that line.
  const std::string mark = "<!-- again -->";
  const std::string x = TvmlState(1, "x", "<cn>1</cn>", "0");
  const auto ports = [](const std::string& inside) {
    return "<port-set>" + inside + "</port-set>\n";
  };
  const std::string out_1 =
      "<port port-id=\"1\" direction=\"out\" ref-physical-quantity-id=\"1\"/>";
  // x' = 1 from 0 beside y = 5, both shown at out-port 1 (x first, then y
  // when `again` gives the port once more).
  const auto tank = [&](const std::string& again) {
    // tank holds x' = 1 from 0 (quantity 1) and y = 5 (quantity 2). Out-port 1 shows x unless
    // `again` gives port 1 once more.
    return MessageModule('1', "tank", x + MessageQuantity(2, "y", "<cn>5</cn>"), "functional-unit",
                         ports(out_1 + "\n" + again));
  };
  // u = what in-port 1 brings.
  const std::string gauge = MessageModule(
      '2', "gauge", MessagePortReader(1, "seen") + MessageQuantity(2, "u", "<ci>seen</ci>"),
      "functional-unit", ports("<port port-id=\"1\" direction=\"in\"/>"));
  // tank2 shows z = 7 at out-port 1.
  const std::string tank2 = MessageModule('3', "tank2", MessageQuantity(1, "z", "<cn>7</cn>"),
                                          "functional-unit", ports(out_1));
  // Edge e1 from tank's port 1 to gauge's port 1.
  const std::string link = "<edge-set>\n<edge edge-id=\"" + id +
                           "e1\" type=\"functional\">\n<tail module-id=\"" + id +
                           "01\" port-id=\"1\"/>\n<head module-id=\"" + id +
                           "02\" port-id=\"1\"/>\n</edge>\n"
                           "</edge-set>\n";
  const std::string templates =
      ReadFile(std::string(TVSIM_SOURCE_DIR) + "/docs/examples/templates.tvml");
  // The override of decay (02) that instance "second" holds in the template example.
  const std::string decay_target = "<target-module module-id=\"" + id + "02\">";
  struct Case {
    std::string what;
    std::string model;
    std::string first;  // the text on the line of what is replaced
    std::string warning;
    std::string name;  // a value of the final state, and what the later one makes it
    double value;
    std::string gone;  // a name that must be gone from the final state, or empty
  };
  const double e = std::exp(1.0);
  std::vector<Case> cases;
  // Each case gives the warning, the line of what is replaced, and a final value that only the
  // later entry explains.
  const auto add = [&cases](Case c) { cases.push_back(std::move(c)); };
  {
    // The second port 1 shows y.
    add({"a port-id twice in a module",
         MessageModel(tank(mark + "<port port-id=\"1\" direction=\"out\" "
                                  "ref-physical-quantity-id=\"2\"/>") +
                          gauge,
                      link),
         "<port port-id=\"1\"", "port-id 1 of module \"tank\" is already the id of the port", "u",
         5, ""});
  }
  {
    // The first template-id a1 refers to the unit inside the capsule; the
    // second to the capsule, as an instance needs.
    const std::string model =
        MessageReplaced(MessageReplaced(templates, "ref-module-id=\"" + id + "01\"",
                                        "ref-module-id=\"" + id + "02\""),
                        "  </template-set>",
                        mark + "<template template-id=\"" + id + "a1\" ref-module-id=\"" + id +
                            "01\"/>\n</template-set>");
    // The first a1 is made to refer to decay (02) and a later a1 to the capsule (01). Only the
    // later one lets "first" copy the capsule, giving x@first = 1/e.
    add({"a template-id twice", model, "ref-module-id=\"" + id + "02\"",
         "template-id " + id + "a1 is already the id of the template", "x@first", 1 / e, ""});
  }
  {
    // "second" takes the module-id of "first", which is gone.
    const std::string model = MessageReplaced(templates, "<instance module-id=\"" + id + "b2\"",
                                              mark + "<instance module-id=\"" + id + "b1\"");
    // "second" takes b1, so the first instance's copy is gone, x@first with it. x@second keeps its
    // override: 3 exp(-2).
    add({"an instance's module-id twice", model, "<instance ",
         "module-id " + id + "b1 is already the id of instance \"first\"", "x@second",
         3 * std::exp(-2.0), "x@first"});
  }
  {
    // An empty second override of the module leaves "second" as the
    // template has it; an empty second override of x its own x(0) = 1
    // with k = 2.
    const std::string modules =
        MessageReplaced(templates, "</target-module-set>",
                        mark + decay_target + "</target-module>\n</target-module-set>");
    // An empty second override of decay replaces the first, so "second" runs as the template has
    // it: x(0) = 1 and k = 1, x@second(1) = 1/e.
    add({"an override's module-id twice", modules, decay_target,
         "instance \"second\" already has a <target-module> of module-id " + id + "02", "x@second",
         1 / e, ""});
    // An empty second override of x replaces the one that gave it a start of its own. x starts at
    // 1 while k keeps its override of 2, so x@second(1) = exp(-2).
    const std::string quantities =
        MessageReplaced(templates, "</target-physical-quantity-set>",
                        mark +
                            "<target-physical-quantity physical-quantity-id=\"1\"/>\n"
                            "</target-physical-quantity-set>");
    add({"an override's physical-quantity-id twice", quantities,
         "<target-physical-quantity physical-quantity-id=\"1\"",
         "the <target-module> of module-id " + id +
             "02 in instance \"second\" already has a <target-physical-quantity> of "
             "physical-quantity-id 1",
         "x@second", std::exp(-2.0), ""});
  }
  {
    // The second tail leads from z = 7 of "tank2".
    add({"an edge's tail twice",
         MessageModel(
             tank("") + gauge + tank2,
             MessageReplaced(link, "<head ",
                             mark + "<tail module-id=\"" + id + "03\" port-id=\"1\"/>\n<head ")),
         "<tail module-id=\"" + id + "01\"", "edge " + id + "e1 already has a <tail>", "u", 7, ""});
  }

  // Unlike the refusals, every case here must run and exit 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Write("m.tvml", c.model);
    const writers_tools::Result run = Run("--model m.tvml");
    ASSERT_EQ(run.status, 0) << run.err;
    // The warning names the line of the later entry, then the line of the one it replaces.
    EXPECT_NE(run.err.find("m.tvml:" + std::to_string(MessageLineOf(c.model, mark)) +
                           ": Warning: " + c.warning + " at line " +
                           std::to_string(MessageLineOf(c.model, c.first)) +
                           ", which the one here replaces\n"),
              std::string::npos)
        << run.err;
    // The final value is checked within 1e-8 of the value only the later entry gives.
    EXPECT_NEAR(FinalValue(run.out, c.name), c.value, 1e-8) << run.out;
    // Where an entry drops a copy, no line of the final state may start with the dropped name.
    if (!c.gone.empty()) {
      EXPECT_EQ(run.out.find("\n" + c.gone + " "), std::string::npos) << run.out;
    }
  }
}

// An instance that takes its template capsule's module-id has the capsule's
// ports as its own; the corpus runs it (instance_on_capsule_id.tvml) under
// every integrator.

// An SBML import with a parameter k that the TVML side may set.
const char kMessagesSbmlWithK[] =
    "<import format=\"sbml\" type=\"internal\">\n"
    "<sbml xmlns=\"http://www.sbml.org/sbml/level2/version4\" level=\"2\" version=\"4\">"
    "<model id=\"d\"><listOfCompartments><compartment id=\"c\" size=\"1\"/></listOfCompartments>"
    "<listOfSpecies><species id=\"S\" compartment=\"c\" initialConcentration=\"1\"/>"
    "</listOfSpecies><listOfParameters><parameter id=\"k\" value=\"0.5\" constant=\"false\"/>"
    "</listOfParameters></model></sbml>\n</import>\n";

// Every way a quantity's value could be written twice, of which one would be
// dropped without a word: each is refused where the second is written,
// naming both.
TEST_F(ModelMessagesTest, AQuantityIsDefinedOnce) {
  const std::string math = kMessagesMath;
  const std::string x = TvmlState(1, "x", "<cn>1</cn>", "0");
  // How messages here name module m, by name and by the id MessageModule gives to '1'.
  const std::string m = "module \"m\" (module-id 00000000-0000-4000-8000-000000000001)";
  // Places `extra` inside x's implementation, after its rate.
  const auto with_extra = [&](const std::string& extra) {
    return MessageReplaced(x, "</implementation>", extra + "</implementation>");
  };
  // A restriction after the step that sets y = 0. Inside x's implementation it defines another
  // quantity's name.
  const std::string extra_y =
      "<extra-implementation type=\"restriction\" order=\"after\">\n"
      "<definition type=\"ae\" format=\"mathml\">\n" +
      math +
      "<apply><eq/><ci>y</ci><cn>0</cn></apply></math>\n"
      "</definition>\n</extra-implementation>\n";
  // The same pass, setting x itself, which is allowed.
  const std::string extra_x = MessageReplaced(extra_y, "<ci>y</ci>", "<ci>x</ci>");
  // Quantity `id` gets an ae definition plus a bridge: direction "set" connects to parameter k,
  // "get" to species S.
  const auto bridged = [&](int id, const std::string& name, const std::string& value,
                           const std::string& direction) {
    return MessageReplaced(MessageQuantity(id, name, value), "</implementation>",
                           "<bridge type=\"sbml\" sub-type=\"id\" direction=\"" + direction +
                               "\">\n<connector type=\"id\">" + (direction == "set" ? "k" : "S") +
                               "</connector>\n</bridge>\n</implementation>");
  };
  const std::string templates =
      ReadFile(std::string(TVSIM_SOURCE_DIR) + "/docs/examples/templates.tvml");
  struct Case {
    std::string what;
    std::string model;
    std::string mark;  // the text whose line the message names
    std::string error;
  };
  const auto line_of = [](const std::string& model, const std::string& piece) {
    return std::to_string(MessageLineOf(model, piece));
  };
  std::vector<Case> cases;
  {
    // x's pass sets y, which quantity 2 already defines.
    const std::string model = MessageModel(
        MessageModule('1', "m", with_extra(extra_y) + MessageQuantity(2, "y", "<cn>2</cn>")));
    cases.push_back({"a state's pass after the step sets another quantity", model,
                     "<extra-implementation",
                     "the extra-implementation of physical quantity 1 \"x\" (line " +
                         line_of(model, "physical-quantity-id=\"1\"") + ") of " + m +
                         " has an equation for y, the name of physical quantity 2 \"y\" (line " +
                         line_of(model, "physical-quantity-id=\"2\"") +
                         "): a quantity's equations define its own name or its elements (in "
                         "module \"m\", physical quantity 1 \"x\")"});
  }
  {
    // s1 and s2 both set k. The message names s2's line and gives s1's inside the text.
    const std::string model = MessageModel(MessageModule(
        '1', "m", bridged(1, "s1", "<cn>1</cn>", "set") + bridged(2, "s2", "<cn>3</cn>", "set"),
        "functional-unit", kMessagesSbmlWithK));
    cases.push_back({"two quantities set one SBML variable", model, "physical-quantity-id=\"2\"",
                     "physical quantities 1 \"s1\" (line " +
                         line_of(model, "physical-quantity-id=\"1\"") + ") and 2 \"s2\" (line " +
                         line_of(model, "physical-quantity-id=\"2\"") + ") of " + m +
                         " both set k of the imported SBML model through a bridge of direction "
                         "\"set\": one quantity sets a variable (in module \"m\", physical "
                         "quantity 2 \"s2\")"});
  }
  {
    // g gets S through the bridge and also computes 1, two values for one quantity.
    const std::string model = MessageModel(MessageModule(
        '1', "m", bridged(1, "g", "<cn>1</cn>", "get"), "functional-unit", kMessagesSbmlWithK));
    cases.push_back({"a quantity that gets an SBML variable computes a value of its own", model,
                     "physical-quantity-id=\"1\"",
                     "physical quantity 1 \"g\" takes the value of S through a bridge of "
                     "direction \"get\", and its "
                     "definition would give it another: the definition of such a quantity is "
                     "<definition type=\"assign\" sub-type=\"bridge\"/> (in module \"m\", "
                     "physical quantity 1 \"g\")"});
  }
  {
    // A second implementation follows x's first, with a rate of 2; the marker comment pins its
    // line.
    const std::string second = MessageReplaced(
        x, "</implementation>",
        "</implementation>\n<implementation><!-- second -->\n<definition type=\"ode\" "
        "format=\"mathml\">\n" +
            math +
            "<apply><eq/><apply><diff/><bvar><ci>time</ci></bvar><ci>x</ci></apply><cn>2</cn>"
            "</apply></math>\n</definition>\n</implementation>");
    const std::string model = MessageModel(MessageModule('1', "m", second));
    cases.push_back({"a second implementation", model, "<!-- second -->",
                     "a second <implementation> of the physical quantity, the first at line " +
                         line_of(model, "<implementation>") +
                         ": give it one (in module \"m\", physical quantity 1 \"x\")"});
  }
  {
    // A second initial value of x = 5 follows the first.
    const std::string second =
        MessageReplaced(x, "</initial-value>",
                        "</initial-value>\n<initial-value><!-- second -->\n<definition type=\"ae\" "
                        "format=\"mathml\">\n" +
                            math +
                            "<apply><eq/><ci>x</ci><cn>5</cn></apply></math>\n</definition>\n"
                            "</initial-value>");
    const std::string model = MessageModel(MessageModule('1', "m", second));
    cases.push_back({"a second initial value", model, "<!-- second -->",
                     "a second <initial-value> of the physical quantity, the first at line " +
                         line_of(model, "<initial-value>") +
                         ": give it one (in module \"m\", physical quantity 1 \"x\")"});
  }
  {
    // Two passes that both set x; the marked one is second.
    const std::string model = MessageModel(MessageModule(
        '1', "m",
        with_extra(extra_x + MessageReplaced(extra_x, "<extra-implementation",
                                             "<!-- second --><extra-implementation"))));
    cases.push_back({"a second extra implementation", model, "<!-- second -->",
                     "a second <extra-implementation> of the physical quantity, the first at "
                     "line " +
                         line_of(model, "<extra-implementation") +
                         ": give it one (in module \"m\", physical quantity 1 \"x\", "
                         "implementation, extra implementation)"});
  }
  {
    // The override of "second" for k defines x instead.
    const std::string model = MessageReplaced(
        MessageReplaced(templates, "<apply><eq/><ci>k</ci><cn>2</cn></apply>",
                        "<apply><eq/><ci>x</ci><cn>2</cn></apply>"),
        "<target-physical-quantity physical-quantity-id=\"2\">\n              <implementation>",
        "<target-physical-quantity physical-quantity-id=\"2\">\n              <implementation>"
        "<!-- override -->");
    // The override of k in "second" is changed to define x, quantity 1 of decay.
    cases.push_back(
        {"an override with an equation for another quantity", model, "<!-- override -->",
         "the override of physical quantity 2 \"k\" (line " +
             line_of(model, "physical-quantity-id=\"2\" type") +
             ") of module \"decay\" (module-id 00000000-0000-4000-8000-000000000002) copied for "
             "\"second\" has an equation for x, the name of physical quantity 1 \"x\" (line " +
             line_of(model, "physical-quantity-id=\"1\" type") +
             "): a quantity's equations define its own name or its elements (in module "
             "\"decay\", physical quantity 2 \"k\", in the copy for instance \"second\" of "
             "template \"cell\")"});
    // The override of k holds an extra implementation, which an override may not carry.
    const std::string extra = MessageReplaced(
        templates,
        "<target-physical-quantity physical-quantity-id=\"2\">\n              <implementation>",
        "<target-physical-quantity physical-quantity-id=\"2\">\n              <implementation>" +
            extra_x);
    cases.push_back({"an extra implementation in an override", extra, "<extra-implementation",
                     "<extra-implementation> in a <target-physical-quantity>: an override gives a "
                     "copy's quantity an implementation or an initial value of its own, and the "
                     "copy keeps the template quantity's extra-implementation"});
  }
  // Each case is refused with exit 1, and no CSV file is left.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Write("m.tvml", c.model);
    const writers_tools::Result run = Run("--model m.tvml --csv out.csv");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("m.tvml:" + line_of(c.model, c.mark) + ": " + c.error),
              std::string::npos)
        << run.err;
    EXPECT_FALSE(std::filesystem::exists(Path("out.csv")));
  }
}

// An empty number element of the guide's examples, in the header, a capsule
// or a quantity: refused at its line, where it used to stand for its default
// (a length of 0, the step 0.01, a capsule stepping with the model, no
// max-delay) and the run went on.
TEST_F(ModelMessagesTest, AnEmptyNumberElementIsRefusedAtItsLine) {
  // Each case changes one number element of a guide example to empty. `to` doubles as the mark,
  // being found only where it was written.
  const struct {
    const char* example;
    std::string from;
    std::string to;
    std::string element;
  } cases[] = {
      {"growth.tvml", "<step>0.01</step>", "<step></step>", "step"},
      {"growth.tvml", "<simulation-time-span unit-id=\"3\">5</simulation-time-span>",
       "<simulation-time-span unit-id=\"3\"></simulation-time-span>", "simulation-time-span"},
      {"growth.tvml", "<simulation-time-span unit-id=\"3\">5</simulation-time-span>",
       "<simulation-time-span unit-id=\"3\"/>", "simulation-time-span"},
      {"growth.tvml", "<step>0.01</step>", "<step>0.01</step><step-min></step-min>", "step-min"},
      {"minutes.tvml", "<step>30</step>", "<step/>", "step"},
      {"delay.tvml", "<max-delay>1</max-delay>", "<max-delay></max-delay>", "max-delay"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to);
    // MessageReplaced records a failure if the example no longer holds `from` word for word.
    const std::string model = MessageReplaced(
        ReadFile(std::string(TVSIM_SOURCE_DIR) + "/docs/examples/" + c.example), c.from, c.to);
    Write("m.tvml", model);
    const writers_tools::Result run = Run("--model m.tvml --csv out.csv");
    EXPECT_EQ(run.status, 1);
    // The message names the element and the line of the edited text.
    EXPECT_NE(run.err.find("m.tvml:" + std::to_string(MessageLineOf(model, c.to)) + ": empty <" +
                           c.element + ">: write its number, or leave the element out"),
              std::string::npos)
        << run.err;
    EXPECT_FALSE(std::filesystem::exists(Path("out.csv")));
  }
}

// A state's extra implementation without an order is never used: the reader
// says so at its line, and the run goes on without it.
TEST_F(ModelMessagesTest, ExtraImplementationWithoutOrderIsWarnedOf) {
  // A restriction x = min(x, 0.5) with no order attribute.
  const std::string extra =
      std::string(
          "<extra-implementation type=\"restriction\">\n<definition type=\"ae\" "
          "format=\"mathml\">\n") +
      kMessagesMath +
      "<apply><eq/><ci>x</ci><apply><min/><ci>x</ci><cn>0.5</cn></apply></apply></math>\n"
      "</definition>\n</extra-implementation>\n";
  // TvmlModel wraps a module around x' = 1 from 0, which the check below expects at 1 after 1 s.
  const std::string model = TvmlModel(MessageReplaced(
      TvmlState(1, "x", "<cn>1</cn>", "0"), "</implementation>", extra + "</implementation>"));
  Write("m.tvml", model);
  const writers_tools::Result run = Run("--model m.tvml");
  ASSERT_EQ(run.status, 0) << run.err;
  // A warning, with the capital W that the program writes for ignored parts of the reader, names
  // the extra implementation's line.
  EXPECT_NE(run.err.find("m.tvml:" + std::to_string(MessageLineOf(model, "<extra-implementation")) +
                         ": Warning: <extra-implementation> of state \"x\" has no order, so it is "
                         "not used (give order=\"after\" or order=\"before\")\n"),
            std::string::npos)
      << run.err;
  // x' = 1 from 0 for 1 s, not held at 0.5.
  EXPECT_NE(run.out.find("x 1\n"), std::string::npos) << run.out;

  // With an order, no word.
  Write("m.tvml",
        MessageReplaced(model, "type=\"restriction\"", "type=\"restriction\" order=\"after\""));
  // The same model with order="after" raises no warning.
  const writers_tools::Result ordered = Run("--model m.tvml");
  ASSERT_EQ(ordered.status, 0) << ordered.err;
  EXPECT_EQ(ordered.err.find("Warning"), std::string::npos) << ordered.err;
}

// Every initial value and extra implementation that the translation of its
// quantity does not read is warned of at its line; the run goes on without
// it.
TEST_F(ModelMessagesTest, PartsTheTranslationDoesNotReadAreWarnedOf) {
  const std::string math = kMessagesMath;
  // Reads a file of the source tree by its path.
  const auto read = [](const std::string& relative) {
    return ReadFile(std::string(TVSIM_SOURCE_DIR) + "/" + relative);
  };
  // Wraps an equation into `element` with `attributes`, so one helper builds both extra
  // implementations and initial values.
  const auto holder = [&math](const std::string& element, const std::string& attributes,
                              const std::string& equation) {
    return "<" + element + attributes + ">\n<definition type=\"ae\" format=\"mathml\">\n" + math +
           equation + "</math>\n</definition>\n</" + element + ">\n";
  };
  struct Case {
    std::string what;
    std::string model;
    std::string mark;  // the text whose line the warning names
    std::string warning;
    std::string output;  // a line of the final values
  };
  std::vector<Case> cases;
  {
    // f = time + 1 with a pass after the step that would set g = 100.
    const std::string f =
        MessageReplaced(MessageQuantity(1, "f", "<apply><plus/><ci>time</ci><cn>1</cn></apply>"),
                        "</implementation>",
                        holder("extra-implementation", " type=\"instantaneous\" order=\"after\"",
                               "<apply><eq/><ci>g</ci><cn>100</cn></apply>") +
                            "</implementation>");
    // f's pass would set g = 100. The warning says it is not used, and the final state keeps g =
    // 5.
    cases.push_back(
        {"a variable-parameter's pass after the step",
         MessageModel(MessageModule('1', "m", f + MessageQuantity(2, "g", "<cn>5</cn>"))),
         "<extra-implementation",
         "the <extra-implementation> of physical quantity \"f\" is not used: only a state is "
         "assigned anew around the step, and only a quantity that reads a port combines its "
         "sources; a variable-parameter is computed from its implementation at every step (in "
         "module \"m\", physical quantity 1 \"f\")",
         "g 5"});
  }
  {
    // k = 2 is given an initial value of 7. x' = k from 0 gives 2 at t = 1 only if 7 is ignored.
    const std::string k = MessageReplaced(
        MessageQuantity(1, "k", "<cn>2</cn>", "static-parameter"), "</physical-quantity>",
        holder("initial-value", "", "<apply><eq/><ci>k</ci><cn>7</cn></apply>") +
            "</physical-quantity>");
    // x' = k from 0 reads k = 2, not 7.
    cases.push_back(
        {"a static-parameter's initial value",
         MessageModel(MessageModule('1', "m", k + TvmlState(2, "x", "<ci>k</ci>", "0"))),
         "<initial-value",
         "the <initial-value> of physical quantity \"k\" is not used: only a state "
         "starts from an initial value; a static-parameter is computed from its "
         "implementation (in module \"m\", physical quantity 1 \"k\")",
         "x 2"});
  }
  {
    // The override of k in "second" gives it a start value as well.
    const std::string model = MessageReplaced(
        read("docs/examples/templates.tvml"),
        "              </implementation>\n            </target-physical-quantity>",
        "              </implementation>\n" +
            holder("initial-value", "", "<apply><eq/><ci>k</ci><cn>7</cn></apply>") +
            "            </target-physical-quantity>");
    // The override of k in "second" gains an initial value of 7, which is ignored: x@second(1) = 3
    // exp(-2) ≈ 0.4060058508, with k = 2 and x(0) = 3.
    cases.push_back({"the initial value of an override of a static-parameter", model,
                     "<initial-value>\n<definition",
                     "the <initial-value> of the override of physical quantity \"k\" in instance "
                     "\"second\" is not used: only a state starts from an initial value; a "
                     "static-parameter is computed from its implementation (in module \"decay\", "
                     "physical quantity 2 \"k\")",
                     "x@second 0.4060058508"});
  }
  {
    // An order on a reduction has no effect: the combination is the quantity's value at every
    // step.
    const std::string model = MessageReplaced(
        read("tests/fixtures/corpus/reduction.tvml"), "<extra-implementation type=\"reduction\">",
        "<extra-implementation type=\"reduction\" order=\"after\">");
    cases.push_back({"the order of a port reader's reduction", model, "order=\"after\"",
                     "the order=\"after\" of the <extra-implementation> of physical quantity "
                     "\"total\" is not used: the combination of the sources of in-port 1 is the "
                     "quantity's value at every step, neither before nor after it (in module "
                     "\"gather\", physical quantity 1 \"total\")",
                     ""});
  }
  {
    // The template's capsule "cell" holds a state and an SBML import of its
    // own; only its unit "decay" runs.
    const std::string capsule = "      <template state=\"true\"/>\n";
    // Capsule cell of the template example gains a state or an SBML import. Neither runs, and
    // x@first(1) stays exp(-1) ≈ 0.3678794412.
    const std::string templates = read("docs/examples/templates.tvml");
    cases.push_back(
        {"a capsule's quantity",
         MessageReplaced(templates, capsule,
                         capsule + "<physical-quantity-set>\n" +
                             TvmlState(1, "y", "<cn>1</cn>", "0") + "</physical-quantity-set>\n"),
         "physical-quantity-id=\"1\"",
         "physical quantity \"y\" is not simulated: a capsule only holds modules; give the "
         "quantity to a functional unit (in module \"cell\", physical quantity 1 \"y\")",
         "x@first 0.3678794412"});
    cases.push_back({"a capsule's SBML import",
                     MessageReplaced(templates, capsule, capsule + kMessagesSbml),
                     "<module module-id",
                     "the <import> of module \"cell\" is not used: a capsule runs no SBML model; "
                     "import it into a functional unit",
                     "x@first 0.3678794412"});
  }
  {
    // The template "inner" lies inside the template "outer", which nothing
    // copies: the copy of its instance "x" is never made; "other" runs.
    const std::string id = "00000000-0000-4000-8000-0000000000";
    // Capsulation by id + `by`, as in the structure test.
    const auto capsulated_by = [&id](const std::string& by) {
      return "<capsulation><capsulated-by module-id=\"" + id + by + "\"/></capsulation>\n";
    };
    const std::string x = TvmlState(1, "x", "<cn>1</cn>", "0");
    // Template a2 refers to inner, which lies inside outer. Only outer's template, a1, is left
    // without an instance, so x's copy is never made. other, a plain unit, runs to x = 1.
    const std::string model =
        MessageModel(MessageModule('1', "m", x, "functional-unit", capsulated_by("08")) +
                         MessageModule('2', "other", x) +
                         MessageModule('8', "inner", "", "capsule",
                                       "<template state=\"true\"/>\n" + capsulated_by("09")) +
                         MessageModule('9', "outer", "", "capsule", "<template state=\"true\"/>\n"),
                     "<template-set>\n<template template-id=\"" + id + "a1\" ref-module-id=\"" +
                         id + "09\"/>\n<template template-id=\"" + id + "a2\" ref-module-id=\"" +
                         id + "08\"/>\n</template-set>\n<instance-set>\n<instance module-id=\"" +
                         id + "b1\" label=\"x\">\n<instance-of template-id=\"" + id +
                         "a2\"/>\n</instance>\n</instance-set>\n");
    // The warning names the instance's line.
    cases.push_back({"an instance inside a template nothing copies", model, "<instance ",
                     "instance \"x\" is not simulated: its copy lies inside template capsule "
                     "\"outer\", which no instance copies; give that template an instance",
                     "x 1"});
  }
  // Every case runs and exits 0; the warning uses the program's lower-case "warning:" prefix.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Write("m.tvml", c.model);
    const writers_tools::Result run = Run("--model m.tvml");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("tvsim_simulator: warning: m.tvml:" +
                           std::to_string(MessageLineOf(c.model, c.mark)) + ": " + c.warning),
              std::string::npos)
        << run.err;
    // A case with an empty output checks only the warning.
    if (!c.output.empty()) EXPECT_NE(run.out.find(c.output + "\n"), std::string::npos) << run.out;
  }
  // What the translation reads draws no word: passes around a state's step,
  // reductions without an order, overrides of a state's start value.
  for (const char* relative :
       {"tests/fixtures/corpus/swap_passes.tvml", "tests/fixtures/corpus/reduction.tvml",
        "tests/fixtures/corpus/bridge_override.tvml", "docs/examples/templates.tvml",
        "docs/examples/sbml_import.tvml"}) {
    // Files whose parts the translation reads, each run as it stands, draw no warning at all.
    SCOPED_TRACE(relative);
    Write("m.tvml", read(relative));
    const writers_tools::Result run = Run("--model m.tvml");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.find("warning"), std::string::npos) << run.err;
  }
}

// The name of each value in the text output's %N and in the final state is
// the name of its CSV column: two quantities that share a name are told
// apart by their modules in all three.
TEST_F(ModelMessagesTest, EveryOutputNamesAQuantityAsTheCsvDoes) {
  // The ids that MessageModule gives to '1', '2' and '5'. They tell apart quantities that share a
  // name.
  const std::string a = "00000000-0000-4000-8000-000000000001";
  const std::string b = "00000000-0000-4000-8000-000000000002";
  const std::string e = "00000000-0000-4000-8000-000000000005";
  // Each case lists the expected column names without time. Their order is not checked, since they
  // are compared as a set.
  const struct {
    const char* what;
    std::string model;
    std::vector<std::string> names;  // one per column
  } cases[] = {
      {"one name in two units",
       MessageModel(MessageModule('1', "a", TvmlState(1, "x", "<cn>1</cn>", "0")) +
                    MessageModule('2', "b", TvmlState(1, "x", "<cn>2</cn>", "0"))),
       {a + ":x", b + ":x"}},
      // The copy "first" of the template's x and a unit's own quantity
      // named x@first.
      {"a quantity named like a copy",
       MessageReplaced(
           ReadFile(std::string(TVSIM_SOURCE_DIR) + "/docs/examples/templates.tvml"),
           "</module-set>",
           MessageModule('5', "e", TvmlState(1, "x@first", "<cn>1</cn>", "0")) + "</module-set>"),
       {b + ":x@first", "x@second", e + ":x@first"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Write("m.tvml", c.model);
    // The format writes time, name and value, so the name is the text between the first space and
    // the last.
    const writers_tools::Result run =
        Run("--model m.tvml --length 1 --csv out.csv --text out.txt --format '%T %N %V'");
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> rows = Lines(ReadFile(Path("out.csv")));
    ASSERT_FALSE(rows.empty());
    const std::set<std::string> expected(c.names.begin(), c.names.end());
    std::vector<std::string> columns;
    // Splits the header at each comma. end = npos takes the rest of the line as the last column
    // and stops the loop.
    for (size_t at = 0, end; at != std::string::npos;
         at = end == std::string::npos ? end : end + 1) {
      end = rows[0].find(',', at);
      columns.push_back(rows[0].substr(at, end == std::string::npos ? end : end - at));
    }
    // time plus one column per expected name.
    ASSERT_EQ(columns.size(), c.names.size() + 1) << rows[0];
    EXPECT_EQ(columns[0], "time");
    EXPECT_EQ(std::set<std::string>(columns.begin() + 1, columns.end()), expected) << rows[0];
    // The text output's lines at time 0 and the final state's lines.
    std::set<std::string> text_names;
    // The lines at time 0 begin with "0 ", which no later time, such as "0.5 ", shares.
    for (const std::string& line : Lines(ReadFile(Path("out.txt")))) {
      if (line.compare(0, 2, "0 ") != 0) continue;
      text_names.insert(line.substr(2, line.rfind(' ') - 2));
    }
    EXPECT_EQ(text_names, expected);
    std::set<std::string> final_names;
    for (const std::string& line : Lines(run.out)) {
      // The final state prints time on a line beginning "t "; every other line is a name and its
      // value.
      if (line.compare(0, 2, "t ") != 0) final_names.insert(line.substr(0, line.rfind(' ')));
    }
    EXPECT_EQ(final_names, expected);
  }
}

// What --help and the guide promise, checked against what the program does.
TEST_F(ModelMessagesTest, HelpAndGuideSayWhatTheProgramDoes) {
  // The help text must exit 0 and print on standard output.
  const writers_tools::Result help = Run("--help");
  ASSERT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("[-h | --help]"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("  -h, --help       print this text\n"), std::string::npos);
  EXPECT_NE(help.out.find("euler for one that names no method"), std::string::npos);
  EXPECT_NE(help.out.find("uniform_variate draws from a stream of its own"), std::string::npos);
  EXPECT_NE(help.out.find("capsules keep their pace: --step scales each capsule's\n"
                          "                   step in proportion (a capsule of 30 s in a model of\n"
                          "                   1 min steps 60 s under --step 2)"),
            std::string::npos)
      << help.out;
  // -h and --help print the same text.
  EXPECT_EQ(Run("-h").out, help.out);

  // The guide's model in minutes under --step 2: slow steps 2 minutes,
  // slow(2) = 1 + 2 = 3; the capsule of 30 s steps 60 s, one minute,
  // quick(2) = (1 + 1)^2 = 4 (under --step 1 it is 5.0625).
  Write("m.tvml", ReadFile(std::string(TVSIM_SOURCE_DIR) + "/docs/examples/minutes.tvml"));
  // Under --step 2 the model steps 2 minutes and the 30 s capsule 60 s. slow(2) = 3 and quick(2) =
  // (1 + 1)^2 = 4.
  const writers_tools::Result scaled = Run("--model m.tvml --step 2");
  ASSERT_EQ(scaled.status, 0) << scaled.err;
  EXPECT_NE(scaled.out.find("slow 3\nquick 4\n"), std::string::npos) << scaled.out;

  // A TVML file that names no method runs under Euler: x' = x from 1 with
  // step 0.5 for 1 s gives 1.5^2 = 2.25 (Runge-Kutta would give 2.7173...).
  Write("m.tvml", MessageModel(MessageModule('1', "m", TvmlState(1, "x", "<ci>x</ci>", "1"))));
  // MessageModel names no method, so Euler gives (1 + 0.5)^2 = 2.25 for x' = x from 1.
  const writers_tools::Result unnamed = Run("--model m.tvml");
  ASSERT_EQ(unnamed.status, 0) << unnamed.err;
  EXPECT_NE(unnamed.out.find("x 2.25\n"), std::string::npos) << unnamed.out;

  // A delay by d reads with a max-delay of d itself: x' = 1 from 0, echo =
  // x 0.5 s ago, step 0.1: echo(0.6) = 0.1.
  const std::string delay = ReadFile(std::string(TVSIM_SOURCE_DIR) + "/docs/examples/delay.tvml");
  // A max-delay of 0.5 equal to the delay of 0.5 must be enough.
  Write("m.tvml", MessageReplaced(delay, "<max-delay>1</max-delay>", "<max-delay>0.5</max-delay>"));
  // 0.6 s at a step of 0.1 gives the header and seven rows, the last with x = 0.6 and echo =
  // x(0.1) = 0.1.
  const writers_tools::Result kept = Run("--model m.tvml --length 0.6 --csv out.csv");
  ASSERT_EQ(kept.status, 0) << kept.err;
  const std::vector<std::string> rows = Lines(ReadFile(Path("out.csv")));
  ASSERT_EQ(rows.size(), 8u);
  EXPECT_EQ(rows.back(), "0.6,0.6,0.1");

  // A ring of functions is refused even when one arm reads the other's past.
  Write("m.tvml", MessageModel(MessageModule(
                      '1', "m",
                      MessageQuantity(1, "a",
                                      "<apply><plus/><apply><csymbol>Delay</csymbol><ci>b</ci>"
                                      "<cn>0.5</cn></apply><cn>1</cn></apply>") +
                          MessageQuantity(2, "b", "<ci>a</ci>", "variable-parameter",
                                          "<max-delay>1</max-delay>\n"))));
  // a reads b's past, but b reads a now, so the ring is refused all the same.
  const writers_tools::Result ring = Run("--model m.tvml");
  EXPECT_EQ(ring.status, 1);
  EXPECT_NE(ring.err.find("A cycle found in dependency graph: \"a\" -> \"b\" -> \"a\""),
            std::string::npos)
      << ring.err;

  // A unit stepping 0.25 integrates s' = c of a unit stepping 1 with c' = 1
  // from 0. Under Euler c holds at 0 through the first second: s(1) = 0,
  // s(2) = 1. Under Runge-Kutta c holds at 0 until 0.75 and rises to 1
  // within the clock step that ends at 1: s(1) = 0.25 * 0.5 = 0.125, and
  // s(2) = 0.125 + 0.75 + 0.25 + 0.125 = 1.25.
  const std::string coarse =
      MessageModule('1', "coarse", TvmlState(1, "c", "<cn>1</cn>", "0"), "functional-unit",
                    "<port-set><port port-id=\"1\" direction=\"out\" "
                    "ref-physical-quantity-id=\"1\"/></port-set>\n");
  // Capsule fast steps 0.25 s, and quick, inside it through MessageCapsulated, integrates s' =
  // seen from coarse's c.
  const std::string fast =
      MessageModule('9', "fast", "", "capsule",
                    "<time-discretization unit-id=\"3\"><step>0.25</step></time-discretization>\n");
  const std::string quick = MessageModule(
      '2', "quick", MessagePortReader(1, "seen") + TvmlState(2, "s", "<ci>seen</ci>", "0"),
      "functional-unit",
      MessageCapsulated() + "<port-set><port port-id=\"1\" direction=\"in\"/></port-set>\n");
  const std::string edge =
      "<edge-set><edge edge-id=\"00000000-0000-4000-8000-0000000000e1\" type=\"functional\">"
      "<tail module-id=\"00000000-0000-4000-8000-000000000001\" port-id=\"1\"/>"
      "<head module-id=\"00000000-0000-4000-8000-000000000002\" port-id=\"1\"/></edge>"
      "</edge-set>\n";
  // The model runs 2 s at a step of 1 s; coarse steps with the model and quick four times per
  // second.
  Write("m.tvml", MessageModel(coarse + fast + quick, edge, "2", "1"));
  // Each pair gives s(1) and s(2), separated by a comma, under one method.
  for (const auto& method : std::vector<std::pair<std::string, std::string>>{
           {"euler", "0,1"}, {"runge-kutta", "0.125,1.25"}}) {
    SCOPED_TRACE(method.first);
    const writers_tools::Result run =
        Run("--model m.tvml --integrator " + method.first + " --csv out.csv");
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = Lines(ReadFile(Path("out.csv")));
    // The header and the rows at 0, 1 and 2.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "time,c,s");
    const size_t comma = method.second.find(',');
    EXPECT_EQ(lines[2], "1,1," + method.second.substr(0, comma));
    EXPECT_EQ(lines[3], "2,2," + method.second.substr(comma + 1));
  }

  // The guide names what it promises.
  const std::string guide = ReadFile(std::string(TVSIM_SOURCE_DIR) + "/docs/tvml.md");
  // Each text, line breaks included, must appear verbatim in the guide.
  for (const char* promise :
       {"`arcsin`, `arccos`, `arctan` and the three hyperbolic ones `sinh`, `cosh`, `tanh`",
        "give it a `max-delay` of at least\nd", "A model\n  that names no method runs under Euler",
        "within\nthat clock step the finer unit sees it move",
        "<head module-id=\"00000000-0000-4000-8000-0000000000b2\" port-id=\"1\"/>",
        "functions that\nread each other in a ring are refused",
        "`--step` scales\n  every capsule's step in the same proportion as the model's",
        "<!-- example: loop.tvml -->", "The loop stands\nfor the sum of the port's sources",
        "`%m` writes the object's slot in the run's table of\nvalues",
        "must hold one: `<step></step>` is refused"}) {
    EXPECT_NE(guide.find(promise), std::string::npos) << promise;
  }
}

}  // namespace
}  // namespace tvsim
