/*
 * Checks the Graphviz export plug-in by building a driver around a model with the plug-in
 * registered, then calling the plug-in's ObjectsRebalanced and AdvanceStep directly and comparing
 * each written file with golden text. The fixture moves every test into its own temporary
 * directory, so no test sees another's export_sim_N.dot files. The tests rely on a fixed order:
 * initialization or ObjectsRebalanced prepares a graph and the next file number, and only the
 * following step writes the graph. Rank, escaping and open failures each get a test.
 */
#include "interfaces/dot_export_interface.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <boost/filesystem.hpp>

#include "base/message.h"
#include "core/tvide_sim.h"
#include "data_objs/data_obj.h"
#include "data_objs/data_obj_set.h"
#include "fixtures/test_model.h"
#include "interfaces/progress_test_util.h"

namespace tvsim {
namespace {

using fixtures::FixtureModel;
using fixtures::LambdaModel;
using fixtures::MakeDriver;
using fixtures::NewId;
using fixtures::Trees;
using progress_test::ClockAt;

// Runs each test in a fresh working directory, since the export writes there.
class DotExportTest : public ::testing::Test {
 protected:
  // mkdtemp rewrites the XXXXXX in place, so it needs the string's writable buffer; if it fails,
  // the fatal assertion stops the test body from running.
  void SetUp() override {
    old_dir_ = boost::filesystem::current_path();
    std::string pattern = (boost::filesystem::temp_directory_path() / "tvsim_dot_XXXXXX").string();
    ASSERT_NE(::mkdtemp(&pattern[0]), nullptr);
    dir_ = pattern;
    boost::filesystem::current_path(dir_);
  }
  // Moves back out of the directory before deleting it, so later tests never run inside a removed
  // directory.
  void TearDown() override {
    boost::filesystem::current_path(old_dir_);
    boost::filesystem::remove_all(dir_);
  }

  // A missing file reads as the empty string, just like an empty one, because the failed stream
  // yields no characters.
  static std::string ReadFile(const std::string& name) {
    std::ifstream in(name);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Initializes a driver of `model` with `plugin` registered, which makes
  // the graph of export_sim_0.dot, and takes the first step, which writes it.
  void Export(ModelInterface* model, DotExportInterface* plugin) {
    // Uses the same 1/10 time step that the Euler tests read as h = 0.1.
    sim_ = MakeDriver(model, 1, base::TimeStep(1, 10));
    sim_->RegisterInterface(plugin);
    base::Message message;
    ASSERT_TRUE(sim_->Initialize(&message)) << message.GetError();
    ASSERT_TRUE(Step(plugin));
  }

  // The plug-in's step, which writes the graph it holds.
  bool Step(DotExportInterface* plugin) {
    base::Message message;
    return plugin->AdvanceStep(sim_->obj_set(), sim_->default_value_set(), sim_->sim_state(),
                               nullptr, &message);
  }

  // ObjectsRebalanced, then the step that writes its graph.
  bool ExportAgain(DotExportInterface* plugin, base::Message* message) {
    // The && short-circuits, so no step is taken when the rebalance fails and its message is left
    // for the caller.
    return plugin->ObjectsRebalanced(sim_->obj_set(), sim_->default_value_set(), sim_->sim_state(),
                                     message) &&
           Step(plugin);
  }

  boost::filesystem::path old_dir_;
  boost::filesystem::path dir_;
  std::unique_ptr<TVIDE_Sim> sim_;
};

// The shared fixture: ghosts (time) and the retired static parameter k get
// no node; every object reads x.
const char kFixtureDot[] =
    "digraph {\n"
    "subgraph cluster0 {\n"
    "\tlabel = \"Processor 0\";\n"
    "\t1 [label=\"0f8e4c2a-5b1d-4e6f-9a3c-7d2b1e0f4a58:p\" fillcolor=\"white\" "
    "shape=\"trapezium\"];\n"
    "\t2 [label=\"0f8e4c2a-5b1d-4e6f-9a3c-7d2b1e0f4a58:f\" fillcolor=\"white\" "
    "shape=\"ellipse\"];\n"
    "\t3 [label=\"0f8e4c2a-5b1d-4e6f-9a3c-7d2b1e0f4a58:x\" fillcolor=\"white\" shape=\"box\"];\n"
    "\t4 [label=\"0f8e4c2a-5b1d-4e6f-9a3c-7d2b1e0f4a58:d\" fillcolor=\"white\" "
    "shape=\"ellipse\"];\n"
    "\t5 [label=\"0f8e4c2a-5b1d-4e6f-9a3c-7d2b1e0f4a58:q\" fillcolor=\"white\" "
    "shape=\"trapezium\"];\n"
    "}\n"
    "3 -> 1;\n"
    "3 -> 2;\n"
    "3 -> 3;\n"
    "3 -> 4;\n"
    "3 -> 5;\n"
    "\n"
    "}\n";

TEST_F(DotExportTest, FixtureModelMatchesGoldenText) {
  FixtureModel model;
  DotExportInterface plugin;
  Export(&model, &plugin);
  // Only the one step from Export has run, so this is the first numbered file.
  EXPECT_EQ(ReadFile("export_sim_0.dot"), kFixtureDot);
}

TEST_F(DotExportTest, EveryExportWritesTheNextFile) {
  FixtureModel model;
  DotExportInterface plugin;
  Export(&model, &plugin);
  base::Message message;
  ASSERT_TRUE(ExportAgain(&plugin, &message));
  // A second export goes to the next number and leaves the first file untouched.
  EXPECT_EQ(ReadFile("export_sim_1.dot"), kFixtureDot);
  EXPECT_EQ(ReadFile("export_sim_0.dot"), kFixtureDot);
}

// The graph replaces a file of its name only with the run's first step: a
// run that ends before it leaves the file as it was.
TEST_F(DotExportTest, FileIsReplacedOnlyWithTheFirstStep) {
  { std::ofstream("export_sim_0.dot") << "earlier\n"; }
  FixtureModel model;
  DotExportInterface plugin;
  sim_ = MakeDriver(&model, 1, base::TimeStep(1, 10));
  sim_->RegisterInterface(&plugin);
  base::Message message;
  ASSERT_TRUE(sim_->Initialize(&message)) << message.GetError();
  // Initialize alone must not touch the existing file.
  EXPECT_EQ(ReadFile("export_sim_0.dot"), "earlier\n");
  // Finalize before any step still leaves the file as it was.
  plugin.Finalize();
  EXPECT_EQ(ReadFile("export_sim_0.dot"), "earlier\n");
  // Held until the step, then written whole.
  ASSERT_TRUE(plugin.ObjectsRebalanced(sim_->obj_set(), sim_->default_value_set(),
                                       sim_->sim_state(), &message));
  // Empty here means either not created or created but still empty; ReadFile cannot tell the two
  // apart.
  EXPECT_EQ(ReadFile("export_sim_1.dot"), "");
  ASSERT_TRUE(Step(&plugin));
  EXPECT_EQ(ReadFile("export_sim_1.dot"), kFixtureDot);
  // The rebalanced graph went to number 1, so file 0 is never replaced in this run.
  EXPECT_EQ(ReadFile("export_sim_0.dot"), "earlier\n");
}

TEST_F(DotExportTest, UnopenableFileFailsAndKeepsTheCounter) {
  FixtureModel model;
  DotExportInterface plugin;
  ASSERT_NO_FATAL_FAILURE(Export(&model, &plugin));
  // A directory with the next file's name makes opening that file fail.
  ASSERT_TRUE(boost::filesystem::create_directory("export_sim_1.dot"));
  base::Message message;
  EXPECT_FALSE(plugin.ObjectsRebalanced(sim_->obj_set(), sim_->default_value_set(),
                                        sim_->sim_state(), &message));
  // The error carries the file name and the system's reason text after a semicolon.
  EXPECT_EQ(message.GetError(), "could not open file: export_sim_1.dot; Is a directory");
  boost::filesystem::remove("export_sim_1.dot");
  base::Message again;
  // The failed open did not use up number 1, so the retry writes export_sim_1.dot.
  ASSERT_TRUE(ExportAgain(&plugin, &again));
  EXPECT_EQ(ReadFile("export_sim_1.dot"), kFixtureDot);
}

TEST_F(DotExportTest, ColourFollowsTheRank) {
  FixtureModel model;
  DotExportInterface plugin;
  ASSERT_NO_FATAL_FAILURE(Export(&model, &plugin));
  const std::pair<int, std::string> cases[] = {
      {0, "white"}, {1, "red"}, {2, "blue"}, {3, "orange"}, {5, ""}};
  for (const auto& c : cases) {
    // Only the last argument changes per case; ranks 0 to 3 get named colours, and 5 gets an empty
    // fill colour.
    InterfaceInitOptions options(SimInitOptions(), 6, 0, c.first);
    std::set<ObjSetRequest> requests;
    base::Message message;
    ASSERT_TRUE(plugin.Initialize(options, requests, &message));
    // Each Initialize asks for exactly the plug-in's one request.
    EXPECT_EQ(requests, std::set<ObjSetRequest>{DotExportInterface::kRequest});
    ASSERT_TRUE(ExportAgain(&plugin, &message));
    // Re-initializing restarts the numbering, so every case overwrites export_sim_0.dot and this
    // finds only that case's colour.
    EXPECT_NE(ReadFile("export_sim_0.dot")
                  .find("\t3 [label=\"0f8e4c2a-5b1d-4e6f-9a3c-7d2b1e0f4a58:x\" "
                        "fillcolor=\"" +
                        c.second + "\" shape=\"box\"];\n"),
              std::string::npos)
        << c.first;
  }
}

TEST_F(DotExportTest, OtherProcessesWriteNoFile) {
  FixtureModel model;
  DotExportInterface plugin;
  ASSERT_NO_FATAL_FAILURE(Export(&model, &plugin));
  // Removing the earlier file means any new file could only come from this call.
  boost::filesystem::remove("export_sim_0.dot");
  base::Message message;
  // With this state the rebalance still succeeds but creates no file.
  EXPECT_TRUE(plugin.ObjectsRebalanced(sim_->obj_set(), sim_->default_value_set(),
                                       ClockAt(10, 0, 1, 2), &message));
  EXPECT_FALSE(boost::filesystem::exists("export_sim_1.dot"));
}

// A name with a quote and a backslash must stay inside its label. Reading
// the time is no dependency, so the edge block is just the empty line.
TEST_F(DotExportTest, EscapesLabelsAndLeavesAnEmptyEdgeBlock) {
  LambdaModel model(
      [](DataObjSet& objects, DataValSet& values, SimCurState& state, base::Message*) {
        Trees t(values);
        const std::string name = "a\" shape=\"image\\";
        const GSimID f = NewId(objects, name);
        // The single function reads only time, so the graph gets one node with no edges.
        objects[f] = new FunctionObj(f, t.Assign(f, name, t.Time()), state.time_step());
        return true;
      });
  DotExportInterface plugin;
  Export(&model, &plugin);
  // Node numbering starts at 0 here, and the quote and backslashes in the label are escaped so
  // they cannot end the label.
  EXPECT_EQ(ReadFile("export_sim_0.dot"),
            "digraph {\n"
            "subgraph cluster0 {\n"
            "\tlabel = \"Processor 0\";\n"
            "\t0 [label=\"0f8e4c2a-5b1d-4e6f-9a3c-7d2b1e0f4a58:a\\\" shape=\\\"image\\\\\" "
            "fillcolor=\"white\" shape=\"ellipse\"];\n"
            "}\n"
            "\n"
            "}\n");
}

TEST(EscapeDotStringTest, QuotesAndBackslashes) {
  EXPECT_EQ(EscapeDotString("plain name@label"), "plain name@label");
  EXPECT_EQ(EscapeDotString("a\"b"), "a\\\"b");
  EXPECT_EQ(EscapeDotString("a\\b"), "a\\\\b");
  // Each character is escaped on its own: backslash-quote (2 characters) becomes
  // backslash-backslash-backslash-quote (4).
  EXPECT_EQ(EscapeDotString("\\\""), "\\\\\\\"");
}

}  // namespace
}  // namespace tvsim
