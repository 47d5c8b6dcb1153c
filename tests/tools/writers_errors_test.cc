// Errors in a model file or in writing results, as the simulator program
// reports them: each names the file, the line the reader was at and what it
// was reading, or why a file could not be opened.

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tools/writers_simulator.h"

namespace tvsim {
namespace {

using writers_tools::TvmlModel;
using writers_tools::TvmlState;

// The line of `text` on which `piece` first occurs (counted from 1), or with
// `last` the line of its last occurrence.
int LineOf(const std::string& text, const std::string& piece, bool last = false) {
  const size_t at = last ? text.rfind(piece) : text.find(piece);
  EXPECT_NE(at, std::string::npos) << piece;
  return 1 + static_cast<int>(std::count(text.begin(), text.begin() + at, '\n'));
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return text.replace(at, from.size(), to);
}

using WritersErrorsTest = writers_tools::SimulatorTest;

TEST_F(WritersErrorsTest, ModelErrorsNameFileLineAndPlace) {
  const std::string good =
      TvmlModel(TvmlState(1, "x", "<cn>1</cn>", "0") + TvmlState(2, "y", "<ci>x</ci>", "1"));
  struct Case {
    const char* what;
    std::string model;
    std::string mark;  // the text whose line the error names
    std::string error;
  };
  const std::string y_ode = "<ci>y</ci></apply><ci>x</ci></apply>";
  const Case cases[] = {
      {"unknown MathML element",
       Replace(good,
               "<apply><eq/><apply><diff/><bvar><ci>time</ci>"
               "</bvar><ci>y",
               "<apply><eqq/><apply><diff/><bvar><ci>time</ci>"
               "</bvar><ci>y"),
       "<eqq/>",
       "unknown MathML element <eqq> (in module \"m\", physical quantity 2 \"y\", "
       "implementation, definition of type ode)"},
      {"unknown quantity type",
       Replace(good, "physical-quantity-id=\"2\" type=\"state\"",
               "physical-quantity-id=\"2\" type=\"stat\""),
       // The model's reader finds it: the settings are read from the header
       // alone.
       "type=\"stat\"", "unknown type of <physical-quantity>: stat"},
      {"misplaced element in a piece",
       Replace(good, y_ode,
               "<ci>y</ci></apply><piecewise><piece><cn>1</cn><true/><cn>2</cn></piece>"
               "</piecewise></apply>"),
       "</piece>",
       "3 or more elements in <piece> (in module \"m\", physical quantity 2 \"y\", "
       "implementation, definition of type ode)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Write("m.tvml", c.model);
    const writers_tools::Result run = Run("--model m.tvml --csv out.csv");
    EXPECT_EQ(run.status, 1);
    const std::string where = "m.tvml:" + std::to_string(LineOf(c.model, c.mark)) + ": ";
    EXPECT_NE(run.err.find(where + c.error), std::string::npos) << run.err;
  }
}

// Mistakes a user makes in the numbers, names and operators of a model are
// refused where they are written: the file, the line, and the module and
// quantity being read, never run as some other number.
TEST_F(WritersErrorsTest, MistakesAreRefusedAtTheirLine) {
  const auto model = [](const std::string& rate, const std::string& start = "0",
                        const std::string& z_name = "z") {
    return TvmlModel(TvmlState(1, "x", "<cn>1</cn>", "0") + TvmlState(2, "y", "<ci>x</ci>", "1") +
                     TvmlState(3, z_name, rate, start));
  };
  const std::string place =
      " (in module \"m\", physical quantity 3 \"z\", implementation, definition of type ode)";
  const std::string start_place =
      " (in module \"m\", physical quantity 3 \"z\", initial value, definition of type ae)";
  struct Case {
    std::string model;
    std::string mark;  // the text whose line the error names
    std::string error;
  };
  const Case cases[] = {
      // Numbers with anything after them, in other forms than the decimal
      // one, or beyond a double's range.
      {model("<cn>1O</cn>"), "<cn>1O", "invalid number in <cn>: 1O" + place},
      {model("<cn>10,5</cn>"), "<cn>10,5", "invalid number in <cn>: 10,5" + place},
      {model("<cn> 1 0</cn>"), "<cn> 1 0", "invalid number in <cn>: 1 0" + place},
      {model("<cn>10abc</cn>"), "<cn>10abc", "invalid number in <cn>: 10abc" + place},
      {model("<cn>1e</cn>"), "<cn>1e<", "invalid number in <cn>: 1e" + place},
      {model("<cn>1e400</cn>"), "<cn>1e400", "invalid number in <cn>: 1e400" + place},
      {model("<cn>0x1A</cn>"), "<cn>0x1A", "invalid number in <cn>: 0x1A" + place},
      {model("<cn>inf</cn>"), "<cn>inf", "invalid number in <cn>: inf" + place},
      {model("<cn type=\"e-notation\">1<sep/>400</cn>"), "400</cn>",
       "invalid number in <cn>: 1E400" + place},
      {model("<cn>1</cn>", "2x"), "<cn>2x", "invalid number in <cn>: 2x" + start_place},
      // Operators given too few arguments, or not taken at all.
      {model("<apply><divide/><cn>1</cn></apply>"), "<divide/>",
       "<divide> is binary, but got 1 arguments" + place},
      {Replace(model("<cn>1</cn>"), "<apply><eq/><ci>z</ci><cn>0</cn></apply>",
               "<apply><eq/><ci>z</ci></apply>"),
       "<apply><eq/><ci>z</ci></apply>", "<eq> is binary, but got 1 arguments" + start_place},
      {model("<apply><log/><cn>1</cn></apply>"), "<log/>", "does not support <log> yet" + place},
      {model("<apply><neq/><cn>1</cn><cn>2</cn></apply>"), "<neq/>",
       "does not support <neq> yet" + place},
      {model("<apply><not/><true/></apply>"), "<not/>", "does not support <not> yet" + place},
      {model("<apply><root/><degree><cn>3</cn></degree><cn>8</cn></apply>"), "<root/>",
       "does not support <root> with <degree> yet" + place},
      {model("<apply><csymbol>Delay</csymbol><ci>x</ci></apply>"), "<csymbol>",
       "<csymbol>Delay</csymbol> expects 2 arguments, but got 1" + place},
      // Names that no quantity of the module has, or that no quantity may
      // have.
      {model("<ci>prey_zero</ci>"), "prey_zero",
       "could not find physical quantity with name prey_zero: an equation reads the physical "
       "quantities of its own module by their names, and time" +
           place},
      {model("<cn>1</cn>", "0", "y"), "<name>y</name>",
       "physical quantities 2 and 3 have the same name: y (in module \"m\", physical quantity 3 "
       "\"y\")"},
      {Replace(model("<cn>1</cn>"), "physical-quantity-id=\"3\"", "physical-quantity-id=\"2\""),
       "physical-quantity-id=\"2\" type=\"state\">\n<name>z",
       "same physical-quantity-id already exists: 2 is the id of physical quantity \"y\" at line " +
           std::to_string(LineOf(model("<cn>1</cn>"), "physical-quantity-id=\"2\"")) +
           ": give each physical quantity of a module a physical-quantity-id of its own (in "
           "module \"m\")"},
      {model("<cn>1</cn>", "0", "time"), "<name>time",
       "a physical quantity cannot be named time: in equations the name stands for the simulated "
       "time (in module \"m\", physical quantity 3)"},
      // The settings the run takes its length and steps from.
      {TvmlModel(TvmlState(1, "x", "<cn>1</cn>", "0"), "2O"), "2O",
       "could not read <simulation-time-span>: 2O"},
      {TvmlModel(TvmlState(1, "x", "<cn>1</cn>", "0"), "1", "0,5"), "0,5",
       "<step> must be a decimal number above 0: 0,5"},
      {Replace(
           model("<cn>1</cn>"),
           "<dimension type=\"scalar\"/>\n<implementation>\n<definition "
           "type=\"ode\" format=\"mathml\">\n<math xmlns=\"http://www.w3.org/"
           "1998/Math/MathML\"><apply><eq/><apply><diff/><bvar><ci>time</ci>"
           "</bvar><ci>z",
           "<dimension type=\"scalar\"/>\n<max-delay>1x</max-delay>\n<implementation>\n<definition "
           "type=\"ode\" format=\"mathml\">\n<math xmlns=\"http://www.w3.org/1998/Math/MathML\">"
           "<apply><eq/><apply><diff/><bvar><ci>time</ci></bvar><ci>z"),
       "1x", "could not read <max-delay>: 1x (in module \"m\", physical quantity 3 \"z\")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    Write("m.tvml", c.model);
    const writers_tools::Result run = Run("--model m.tvml --csv out.csv");
    EXPECT_EQ(run.status, 1);
    const std::string where = "m.tvml:" + std::to_string(LineOf(c.model, c.mark, true)) + ": ";
    EXPECT_NE(run.err.find(where + c.error), std::string::npos) << run.err;
  }

  // Numbers in the decimal form, with white space around them, and names of
  // quantities written further down still read.
  Write("m.tvml", TvmlModel(TvmlState(1, "x", "<ci>y</ci>", " -0.5e+1 ") +
                                TvmlState(2, "y", "<cn>\n 2.\n</cn>", ".5"),
                            " 1\n", "\t0.5 "));
  const writers_tools::Result run = Run("--model m.tvml --csv out.csv");
  ASSERT_EQ(run.status, 0) << run.err;
  // x(0) = -5, y(0) = 0.5, y' = 2, x' = y: y(0.5) = 1.5, x(0.5) = -5 + 0.5 * 0.5 = -4.75,
  // y(1) = 2.5, x(1) = -4.75 + 0.5 * 1.5 = -4.
  const std::vector<std::string> rows =
      writers_tools::Lines(writers_tools::ReadFile(Path("out.csv")));
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_NE(rows[3].find("-4"), std::string::npos) << rows[3];
  EXPECT_NE(rows[3].find("2.5"), std::string::npos) << rows[3];
}

// Copies of templates are told apart in the outputs by the labels of the
// instances they were made for, joined by "/" when templates nest; labels
// that would give two copies one column name refuse the model, naming both
// instances.
TEST_F(WritersErrorsTest, CopiesWhoseOutputNamesCollideAreRefused) {
  // Outer instances "one" and "two" of a template holding the inner
  // instances "left" and "right"; four copies of the quantity b.
  const std::string nested = writers_tools::ReadFile(std::string(TVSIM_SOURCE_DIR) +
                                                     "/tests/fixtures/corpus/nested_names.tvml");
  const auto relabel = [&nested](const std::string& left, const std::string& right,
                                 const std::string& one, const std::string& two) {
    std::string model = nested;
    model = Replace(model, "label=\"left\"", "label=\"" + left + "\"");
    model = Replace(model, "label=\"right\"", "label=\"" + right + "\"");
    model = Replace(model, "label=\"one\"", "label=\"" + one + "\"");
    return Replace(model, "label=\"two\"", "label=\"" + two + "\"");
  };
  // The instances at their lines (nested_names.tvml: "left" 54, "right" 55,
  // "one" 56, "two" 57), the second named the message's place.
  const std::string same_label =
      ": the outputs would name two quantities alike; give each instance a label of its own";
  const struct {
    std::string model;
    std::string error;
  } cases[] = {
      // "a/b" + "c" and "a" + "b/c" both give "a/b/c".
      {relabel("c", "b/c", "a/b", "a"),
       "m.tvml:57: instances \"a/b\" (line 56) > \"c\" (line 54) and \"a\" (line 57) > \"b/c\" "
       "(line 55) give their copies of module \"inner\" one label, \"a/b/c\"" +
           same_label},
      {relabel("left", "right", "first", "first"),
       "m.tvml:57: instances \"first\" (line 56) and \"first\" (line 57) give their copies of "
       "module \"outer\" one label, \"first\"" +
           same_label},
      {relabel("same", "same", "one", "two"),
       "m.tvml:56: instances \"one\" (line 56) > \"same\" (line 54) and \"one\" (line 56) > "
       "\"same\" (line 55) give their copies of module \"inner\" one label, \"one/same\"" +
           same_label},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    Write("m.tvml", c.model);
    const writers_tools::Result run = Run("--model m.tvml --csv out.csv");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
  }

  // Distinct labels keep their form, a "/" in them included.
  Write("m.tvml", relabel("c", "d", "a/b", "a"));
  const writers_tools::Result run = Run("--model m.tvml --csv out.csv");
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> rows =
      writers_tools::Lines(writers_tools::ReadFile(Path("out.csv")));
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0], "time,b@a/b/c,b@a/b/d,b@a/c,b@a/d");
}

// A misspelt element gives one warning at its line, before the error it
// leads to, which names the quantity as the file writes it; a misspelt
// attribute value is refused at its own line.
TEST_F(WritersErrorsTest, MisspeltElementsAndValuesAreNamedOnceAtTheirLine) {
  const std::string good =
      TvmlModel(TvmlState(1, "x", "<cn>1</cn>", "0") + TvmlState(2, "prey", "<ci>x</ci>", "1"));
  std::string misspelt = good;
  const size_t start = misspelt.rfind("<initial-value>");
  misspelt.replace(start, std::string("<initial-value>").size(), "<inital-value>");
  const size_t end = misspelt.rfind("</initial-value>");
  misspelt.replace(end, std::string("</initial-value>").size(), "</inital-value>");
  Write("m.tvml", misspelt);
  writers_tools::Result run = Run("--model m.tvml --csv out.csv");
  EXPECT_EQ(run.status, 1);
  // The warning comes first, alone, and the error after it.
  const std::string warning = "m.tvml:" + std::to_string(LineOf(misspelt, "<inital-value>")) +
                              ": Warning: Unknown start tag <inital-value> while in parsing "
                              "state PARSING_PQ.\n";
  EXPECT_EQ(run.err.rfind(warning, 0), 0u) << run.err;
  EXPECT_EQ(run.err.find("Warning", warning.size()), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("tvsim_simulator: m.tvml:" +
                         std::to_string(LineOf(misspelt, "physical-quantity-id=\"2\"")) +
                         ": physical quantity 2 \"prey\", a state, has no <initial-value>: give "
                         "it one that defines its value at the start (in module \"m\", physical "
                         "quantity 2 \"prey\")\n"),
            std::string::npos)
      << run.err;

  const std::string sate = Replace(good, "physical-quantity-id=\"2\" type=\"state\"",
                                   "physical-quantity-id=\"2\" type=\"sate\"");
  Write("m.tvml", sate);
  run = Run("--model m.tvml --csv out.csv");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("m.tvml:" + std::to_string(LineOf(sate, "type=\"sate\"")) +
                         ": unknown type of <physical-quantity>: sate"),
            std::string::npos)
      << run.err;
}

// A port error inside a template names the port, its module and the
// template and instance as the file writes them, never a copy's uuid.
TEST_F(WritersErrorsTest, PortErrorsInTemplatesNameWhatTheFileWrites) {
  // The template "cell" holds B, whose in-port 1 an edge reaches; it is led
  // to B's out-port 2 instead.
  std::string model = writers_tools::ReadFile(std::string(TVSIM_SOURCE_DIR) +
                                              "/tests/fixtures/corpus/instance_edge.tvml");
  const size_t b = model.find("<property><name>B</name></property>");
  ASSERT_NE(b, std::string::npos);
  const std::string in_port = "<port port-id=\"1\" direction=\"in\" multiple=\"true\"/>";
  model.replace(model.find(in_port, b), in_port.size(),
                in_port + "<port port-id=\"2\" direction=\"out\"/>");
  const std::string head = "<head module-id=\"00000000-0000-4000-8000-000000000002\" port-id=\"";
  model.replace(model.find(head + "1\""), head.size() + 2, head + "2\"");
  Write("m.tvml", model);
  const writers_tools::Result run = Run("--model m.tvml --csv out.csv");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find(
                "m.tvml:" +
                std::to_string(LineOf(model, "edge-id=\"00000000-0000-4000-8000-0000000000e2\"")) +
                ": the <head> of edge 00000000-0000-4000-8000-0000000000e2 leads to port 2 "
                "of module \"B\" in its copy for instance \"left\", an out-port: an edge "
                "leads into an in-port"),
            std::string::npos)
      << run.err;
}

// A model the reader takes but the checks after it refuse still names the
// file.
TEST_F(WritersErrorsTest, ModelRefusedAfterReadingNamesTheFile) {
  const std::string model = TvmlModel(
      "<physical-quantity physical-quantity-id=\"1\" type=\"state\"><name>x</name>"
      "</physical-quantity>\n");
  Write("m.tvml", model);
  const writers_tools::Result run = Run("--model m.tvml");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("tvsim_simulator: m.tvml:" +
                         std::to_string(LineOf(model, "physical-quantity-id=\"1\"")) +
                         ": physical quantity 1 \"x\" of module \"m\" has no <implementation>"),
            std::string::npos)
      << run.err;
}

TEST_F(WritersErrorsTest, UnreadableModelSaysWhy) {
  std::filesystem::create_directory(Path("dir.tvml"));
  const writers_tools::Result run = Run("--model dir.tvml");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("could not open model file: dir.tvml: Is a directory"), std::string::npos)
      << run.err;
}

TEST_F(WritersErrorsTest, ModelWithoutReadPermissionSaysWhy) {
  // The superuser reads the file whatever its permissions.
  if (::geteuid() == 0) GTEST_SKIP() << "run as root: permissions are not enforced";
  Write("secret.tvml", TvmlModel(TvmlState(1, "x", "<cn>1</cn>", "0")));
  std::filesystem::permissions(Path("secret.tvml"), std::filesystem::perms::none);
  const writers_tools::Result run = Run("--model secret.tvml");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("could not open model file: secret.tvml: Permission denied"),
            std::string::npos)
      << run.err;
}

// The graph file's open error has the form of every other writer's.
TEST_F(WritersErrorsTest, DotFileErrorsTakeTheWritersForm) {
  Write("m.tvml", TvmlModel(TvmlState(1, "x", "<cn>1</cn>", "0")));
  std::filesystem::create_directory(Path("export_sim_0.dot"));
  const writers_tools::Result run = Run("--model m.tvml --dot");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("could not open file: export_sim_0.dot; Is a directory"),
            std::string::npos)
      << run.err;
}

}  // namespace
}  // namespace tvsim
