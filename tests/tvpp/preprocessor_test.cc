/*
 * Tests for Preprocessor, which turns a tvml model into an MDForest of nodes (roots, children,
 * leaves, labels and time steps) and a PQNetwork holding the leaves' quantities. The helpers near
 * the top read the forest: Children lists a child range, Nodes sweeps everything breadth-first
 * from the roots, Root finds a root by uuid, and Names lists a node's quantity names in network
 * order. The tests cover a model without templates; template capsules copied once per instance,
 * including nested, root-level and very deeply nested ones; the memory lines written to stderr
 * when the last constructor flag is true; the DOT subgraph dump; and broken structures that make
 * Preprocess fail with exactly one error.
 */
#include "tvpp/preprocessor.h"

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/uuid/nil_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "base/message.h"
#include "fixtures/stream_capture.h"
#include "tvpp_model.h"

namespace tvpp {
namespace {

using testing::AddCapsule;
using testing::AddInstance;
using testing::AddModule;
using testing::AddQuantity;
using testing::AddTemplate;
using testing::AddUnit;
using testing::Str;
using testing::Uuid;
using tvml::PhysicalQuantity;
using tvsim::fixtures::CerrCapture;

// Keeps the forest's child order, which the tests index into (children[0], copies[2]).
std::vector<const MD*> Children(const MDForest& forest, const MD* md) {
  std::vector<const MD*> children;
  auto range = forest.GetChildrenRange(md);
  for (auto it = range.first; it != range.second; ++it) children.push_back(it->second);
  return children;
}

// Every node reachable from the roots.
std::vector<const MD*> Nodes(const MDForest& forest) {
  // nodes grows while it is read. The index loop, rather than iterators that push_back could
  // invalidate, appends each node's children after everything already queued, which gives
  // breadth-first order.
  std::vector<const MD*> nodes(forest.roots().begin(), forest.roots().end());
  for (size_t i = 0; i < nodes.size(); ++i) {
    for (const MD* child : Children(forest, nodes[i])) nodes.push_back(child);
  }
  return nodes;
}

// Returns nullptr when no root has the uuid, so callers check before dereferencing.
const MD* Root(const MDForest& forest, const boost::uuids::uuid& uuid) {
  for (const MD* root : forest.roots()) {
    if (root->uuid() == uuid) return root;
  }
  return nullptr;
}

// The names of the node's quantities, in network order.
std::vector<std::string> Names(const PQNetwork& network, const MD* md) {
  std::vector<std::string> names;
  auto range = network.GetMDRange(md);
  for (auto it = range.first; it != range.second; ++it) {
    names.push_back(it->second->physical_quantity()->name());
  }
  return names;
}

TEST(PreprocessorTest, ModelWithoutTemplates) {
  tvml::TarvelModel model;
  // C1 { F2, C3 { F4 } }, an empty container 5, F6 with a nominal quantity.
  AddCapsule(&model, 1);
  tvml::Module* f2 = AddUnit(&model, 2, 1);
  AddQuantity(f2, PhysicalQuantity::kVariableParameter, 2, "y");
  AddQuantity(f2, PhysicalQuantity::kState, 1, "x");
  AddCapsule(&model, 3, 1);
  tvml::Module* f4 = AddUnit(&model, 4, 3);
  AddQuantity(f4, PhysicalQuantity::kStaticParameter, 1, "k");
  AddModule(&model, tvml::Module::kContainer, 5);
  tvml::Module* f6 = AddUnit(&model, 6);
  AddQuantity(f6, PhysicalQuantity::kNominal, 1, "n");

  // With false as the last argument, nothing is printed to stderr (see MemoryLinesFollowTheSteps).
  Preprocessor preprocessor(model, nullptr, nullptr, false);
  base::Message message;
  ASSERT_TRUE(preprocessor.Preprocess(&message)) << message.GetError();
  const MDForest& forest = preprocessor.forest();
  // C1 and F6 are the roots. The empty container 5 does not appear among them.
  ASSERT_EQ(forest.roots().size(), 2u);
  const MD* c1 = Root(forest, Uuid(1));
  ASSERT_NE(c1, nullptr);
  ASSERT_NE(Root(forest, Uuid(6)), nullptr);
  std::vector<const MD*> children = Children(forest, c1);
  ASSERT_EQ(children.size(), 2u);
  EXPECT_EQ(children[0]->uuid(), Uuid(2));
  EXPECT_EQ(children[1]->uuid(), Uuid(3));

  // One leaf per functional unit: F2, F4 and F6.
  EXPECT_EQ(forest.leaves().size(), 3u);
  for (int n : {2, 4, 6}) {
    const MD* leaf = forest.GetLeaf(Uuid(n));
    ASSERT_NE(leaf, nullptr) << n;
    // No step is set on this model, and every leaf gets TimeStep(1, 100).
    EXPECT_EQ(leaf->time_step(), base::TimeStep(1, 100));
    // Nodes outside any instance carry the empty label.
    EXPECT_EQ(forest.GetLabel(leaf), "");
  }
  const PQNetwork& network = preprocessor.network();
  // x comes before y even though y was added to F2 first.
  EXPECT_EQ(Names(network, forest.GetLeaf(Uuid(2))), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(Names(network, forest.GetLeaf(Uuid(4))), (std::vector<std::string>{"k"}));
  // F6's only quantity is nominal and does not enter the network, so the total is 3: x, y and k.
  EXPECT_TRUE(Names(network, forest.GetLeaf(Uuid(6))).empty());
  EXPECT_EQ(network.pqs().size(), 3u);
}

// C1 { T2 (template, 1 ms) { F3 {x, y}, F4 {z} } } with instances a and b;
// a overrides x.
class TemplateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The model step is 1/10 of a second. The template below sets its own step of 1/1000, which is
    // what its copies must carry.
    tvml::testing::SetGlobalStep(&model_, tvml::testing::kSecond, base::TimeStep(1, 10));
    AddCapsule(&model_, 1);
    template_ = AddCapsule(&model_, 2, 1);
    template_->set_time_discretization(
        tvml::testing::NewTimeDiscretization(tvml::testing::kSecond, base::TimeStep(1, 1000)));
    tvml::Module* f3 = AddUnit(&model_, 3, 2);
    AddQuantity(f3, PhysicalQuantity::kState, 1, "x");
    AddQuantity(f3, PhysicalQuantity::kVariableParameter, 2, "y");
    tvml::Module* f4 = AddUnit(&model_, 4, 2);
    AddQuantity(f4, PhysicalQuantity::kVariableParameter, 1, "z");
    // AddTemplate gives the template an id. Instances 1 ("a") and 2 ("b") both copy it.
    template_id_ = AddTemplate(&model_, 1, template_);
    a_ = AddInstance(&model_, 1, template_id_, "a");
    AddInstance(&model_, 2, template_id_, "b");
    // The override aims at quantity 1 (x) of module Uuid(3), that is F3. It is attached only to a.
    auto* target_module = new tvml::TargetModule(Uuid(3));
    override_ = new tvml::TargetPhysicalQuantity(1);
    target_module->AddTargetPhysicalQuantity(override_);
    a_->AddTargetModule(target_module);
  }

  tvml::TarvelModel model_;
  tvml::Module* template_ = nullptr;
  boost::uuids::uuid template_id_;
  tvml::Instance* a_ = nullptr;
  tvml::TargetPhysicalQuantity* override_ = nullptr;
};

TEST_F(TemplateTest, EachInstanceGetsItsOwnCopyOfTheSubtree) {
  Preprocessor preprocessor(model_, nullptr, nullptr, false);
  base::Message message;
  ASSERT_TRUE(preprocessor.Preprocess(&message)) << message.GetError();
  const MDForest& forest = preprocessor.forest();
  const PQNetwork& network = preprocessor.network();

  // C1 stays the only root. Its children are now the two instance tops, not T2.
  ASSERT_EQ(forest.roots().size(), 1u);
  std::vector<const MD*> tops = Children(forest, Root(forest, Uuid(1)));
  ASSERT_EQ(tops.size(), 2u);
  std::set<boost::uuids::uuid> fresh;
  const char* labels[] = {"a", "b"};
  for (int i = 0; i < 2; ++i) {
    const MD* top = tops[i];
    // Each top takes the uuid of its instance (instance n gets Uuid(n, 0x30)) and still points at
    // the template module.
    EXPECT_EQ(top->uuid(), Uuid(i + 1, 0x30));
    EXPECT_EQ(top->module(), template_);
    ASSERT_NE(top->instance(), nullptr);
    EXPECT_EQ(top->instance()->label(), labels[i]);
    std::ostringstream text;
    text << *top;
    // An instance top streams with an "i" prefix: the instance's uuid, then the template module's
    // uuid.
    EXPECT_EQ(text.str(), "i[" + Str(Uuid(i + 1, 0x30)) + ":" + Str(Uuid(2)) + "]");

    std::vector<const MD*> copies = Children(forest, top);
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_EQ(copies[0]->module(), model_.GetModule(Uuid(3)));
    EXPECT_EQ(copies[1]->module(), model_.GetModule(Uuid(4)));
    for (const MD* copy : copies) {
      // Every copied node gets a random (version 4) uuid that is unique across both instances: a
      // repeat would make insert return false.
      EXPECT_TRUE(fresh.insert(copy->uuid()).second);
      EXPECT_EQ(copy->uuid().version(), boost::uuids::uuid::version_random_number_based);
      // Copies carry no instance of their own, but they inherit the instance's label through the
      // forest.
      EXPECT_EQ(copy->instance(), nullptr);
      EXPECT_FALSE(copy->template_top());
      EXPECT_EQ(forest.GetLabel(copy), labels[i]);
      EXPECT_EQ(forest.GetLeaf(copy->uuid()), copy);
      // The template capsule's own step, in the model's unit.
      EXPECT_EQ(copy->time_step(), base::TimeStep(1, 1000));
    }
    EXPECT_EQ(Names(network, copies[0]), (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(Names(network, copies[1]), (std::vector<std::string>{"z"}));
    auto x = network.GetMDRange(copies[0]).first->second;
    // Only a's copy of x carries the override. b's copy has none.
    EXPECT_EQ(x->target_physical_quantity(), i == 0 ? override_ : nullptr);
  }
  // The template's own nodes and quantities are gone.
  EXPECT_EQ(forest.leaves().size(), 4u);
  EXPECT_FALSE(forest.HasLeaf(Uuid(3)));
  EXPECT_FALSE(forest.HasLeaf(Uuid(4)));
  EXPECT_EQ(network.pqs().size(), 6u);
  for (const MD* node : Nodes(forest)) EXPECT_NE(node->uuid(), Uuid(2));
}

TEST_F(TemplateTest, TemplateAtTheRootGivesRootCopiesAndOneWithoutInstancesVanishes) {
  // Clearing T2's capsulation puts the template at the root, so its instance tops become roots.
  template_->set_capsulation(nullptr);
  // A second template without instances.
  tvml::Module* unused = AddCapsule(&model_, 7);
  AddUnit(&model_, 8, 7);
  AddTemplate(&model_, 2, unused);
  Preprocessor preprocessor(model_, nullptr, nullptr, false);
  base::Message message;
  ASSERT_TRUE(preprocessor.Preprocess(&message)) << message.GetError();
  const MDForest& forest = preprocessor.forest();
  // Three roots: C1 and one top per instance. C1 is left without children, and the instance-less
  // template 7 and its unit 8 leave no leaf.
  EXPECT_EQ(forest.roots().size(), 3u);
  EXPECT_NE(Root(forest, Uuid(1)), nullptr);
  ASSERT_NE(Root(forest, Uuid(1, 0x30)), nullptr);
  ASSERT_NE(Root(forest, Uuid(2, 0x30)), nullptr);
  EXPECT_EQ(Root(forest, Uuid(1, 0x30))->instance(), a_);
  EXPECT_TRUE(Children(forest, Root(forest, Uuid(1))).empty());
  EXPECT_EQ(forest.leaves().size(), 4u);
  EXPECT_FALSE(forest.HasLeaf(Uuid(8)));
}

TEST_F(TemplateTest, NestedTemplateIsCopiedWithTheOuterOne) {
  // T2 also holds the template capsule T5 { F6 }, with instance c inside T2.
  tvml::Module* inner = AddCapsule(&model_, 5, 2);
  AddQuantity(AddUnit(&model_, 6, 5), PhysicalQuantity::kState, 1, "w");
  AddInstance(&model_, 3, AddTemplate(&model_, 2, inner), "c");
  Preprocessor preprocessor(model_, nullptr, nullptr, false);
  base::Message message;
  ASSERT_TRUE(preprocessor.Preprocess(&message)) << message.GetError();
  const MDForest& forest = preprocessor.forest();
  for (const MD* top : Children(forest, Root(forest, Uuid(1)))) {
    std::vector<const MD*> copies = Children(forest, top);
    // Each outer copy holds the copies of F3 and F4 and, third, the copy of instance c's top.
    ASSERT_EQ(copies.size(), 3u);
    // The copy of instance c's copy: a fresh uuid, no instance of its own,
    // the outer instance's label below it.
    const MD* c = copies[2];
    EXPECT_EQ(c->module(), inner);
    // That copy does not take c's instance uuid, and no node anywhere keeps it (checked after the
    // loop).
    EXPECT_NE(c->uuid(), Uuid(3, 0x30));
    EXPECT_EQ(c->instance(), nullptr);
    std::vector<const MD*> below = Children(forest, c);
    ASSERT_EQ(below.size(), 1u);
    // The leaf under it carries the outer instance's label, not "c".
    EXPECT_EQ(forest.GetLabel(below[0]), top->instance()->label());
    EXPECT_TRUE(forest.HasLeaf(below[0]->uuid()));
  }
  // 6 leaves = 2 outer copies × (F3, F4, F6).
  EXPECT_EQ(forest.leaves().size(), 6u);
  for (const MD* node : Nodes(forest)) EXPECT_NE(node->uuid(), Uuid(3, 0x30));
  // Instance c's own copy had its quantity made before T2 went: the network
  // keeps those of the live leaves alone, x, y, z and w in each copy of T2.
  const PQNetwork& network = preprocessor.network();
  // 8 = 4 quantities (x, y, z, w) × 2 copies. Each network entry's node must be a live leaf.
  EXPECT_EQ(network.pqs().size(), 8u);
  for (const auto& entry : network.pqs()) {
    EXPECT_EQ(forest.GetLeaf(entry.first->uuid()), entry.first);
  }
}

TEST(TemplateCopyTest, CapsuleInsideATemplateIsCopiedOncePerInstance) {
  // R1 { T2 (template) { C3 { F4 {x} } } }: the copies made of C3 enter the
  // forest while the template's subtree is walked, and must not be walked
  // and copied again.
  for (int count : {1, 3, 5, 8}) {
    tvml::TarvelModel model;
    AddCapsule(&model, 1);
    tvml::Module* t = AddCapsule(&model, 2, 1);
    AddCapsule(&model, 3, 2);
    AddQuantity(AddUnit(&model, 4, 3), PhysicalQuantity::kState, 1, "x");
    const boost::uuids::uuid template_id = AddTemplate(&model, 1, t);
    for (int i = 1; i <= count; ++i) AddInstance(&model, i, template_id, "i" + std::to_string(i));
    Preprocessor preprocessor(model, nullptr, nullptr, false);
    base::Message message;
    ASSERT_TRUE(preprocessor.Preprocess(&message)) << message.GetError();
    const MDForest& forest = preprocessor.forest();
    // One leaf and one quantity per instance.
    EXPECT_EQ(forest.leaves().size(), static_cast<size_t>(count)) << count;
    EXPECT_EQ(preprocessor.network().pqs().size(), static_cast<size_t>(count)) << count;
    std::vector<const MD*> tops = Children(forest, Root(forest, Uuid(1)));
    ASSERT_EQ(tops.size(), static_cast<size_t>(count));
    for (const MD* top : tops) {
      std::vector<const MD*> c = Children(forest, top);
      // Exactly one C3 copy under each top, with one F4 copy under it. A second walk would add
      // more.
      ASSERT_EQ(c.size(), 1u) << count;
      EXPECT_EQ(Children(forest, c[0]).size(), 1u) << count;
    }
    // The quantities come in the order of the instances, run after run.
    std::vector<std::string> labels;
    for (const auto& entry : preprocessor.network().pqs()) {
      labels.push_back(forest.GetLabel(entry.first));
    }
    std::vector<std::string> expected;
    for (int i = 1; i <= count; ++i) expected.push_back("i" + std::to_string(i));
    // Labels follow the instance order i1 … iN.
    EXPECT_EQ(labels, expected);
  }
}

TEST(TemplateCopyTest, CapsulesNestedDeepInsideATemplateAreCopiedAndChecked) {
  // R1 { T2 (template) { C3 { C4 { ... { F {x} } } } } }, two instances:
  // the copies and their labels are walked as deep as the capsules nest.
  constexpr int kDepth = 100000;
  // Module-ids of more than one byte, beside those of the helpers.
  auto wide = [](int n) {
    boost::uuids::uuid id = Uuid(0, 0x70);
    for (int k = 15; k >= 12; --k, n >>= 8) id.data[k] = static_cast<unsigned char>(n);
    return id;
  };
  tvml::TarvelModel model;
  AddCapsule(&model, 1);
  tvml::Module* t = AddCapsule(&model, 2, 1);
  // Builds the chain c3 … c100000, each capsule enclosed by the previous one, with c3 enclosed by
  // T2.
  tvml::Module* inner = new tvml::Module(&model, tvml::Module::kCapsule, wide(3), "c3");
  tvml::testing::Enclose(inner, Uuid(2));
  for (int n = 4; n <= kDepth; ++n) {
    inner = new tvml::Module(&model, tvml::Module::kCapsule, wide(n), "c" + std::to_string(n));
    tvml::testing::Enclose(inner, wide(n - 1));
  }
  // The single unit f sits at the bottom of the chain.
  tvml::Module* unit = new tvml::Module(&model, tvml::Module::kFunctionalUnit, wide(0), "f");
  tvml::testing::Enclose(unit, wide(kDepth));
  AddQuantity(unit, PhysicalQuantity::kState, 1, "x");
  const boost::uuids::uuid template_id = AddTemplate(&model, 1, t);
  AddInstance(&model, 1, template_id, "a");
  AddInstance(&model, 2, template_id, "b");
  Preprocessor preprocessor(model, nullptr, nullptr, false);
  base::Message message;
  // Preprocess must finish over the 100000 nested capsules and succeed.
  ASSERT_TRUE(preprocessor.Preprocess(&message)) << message.GetError();
  const MDForest& forest = preprocessor.forest();
  // One leaf per instance.
  ASSERT_EQ(forest.leaves().size(), 2u);
  std::vector<std::string> labels;
  for (const auto& entry : preprocessor.network().pqs()) {
    labels.push_back(forest.GetLabel(entry.first));
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"a", "b"}));
}

TEST_F(TemplateTest, MemoryLinesFollowTheSteps) {
  // With the flag on, exactly these eight lines appear, in this order, each beginning with "%,"
  // then the label, then ", ".
  const char* labels[] = {"PP: end CreateInitialForest",
                          "PP: end SortCapsuleModules",
                          "PP: end CollectInstances",
                          "PP: end pick up capsule modules",
                          "PP: end CollectLeaves and CollectRestPQs",
                          "PP: end PropagateTimeSteps",
                          "PP: end network.Span",
                          "PP: end BuildNetwork"};
  {
    // The first capture lives in its own block, so it ends before the quiet run's capture begins.
    CerrCapture capture;
    Preprocessor preprocessor(model_, nullptr, nullptr, true);
    base::Message message;
    ASSERT_TRUE(preprocessor.Preprocess(&message));
    std::istringstream lines(capture.text());
    std::string line;
    for (const char* label : labels) {
      ASSERT_TRUE(std::getline(lines, line));
      EXPECT_EQ(line.rfind(std::string("%,") + label + ", ", 0), 0u) << line;
    }
    EXPECT_FALSE(std::getline(lines, line));
  }
  CerrCapture capture;
  Preprocessor quiet(model_, nullptr, nullptr, false);
  base::Message message;
  ASSERT_TRUE(quiet.Preprocess(&message));
  // With the flag off, nothing reaches stderr.
  EXPECT_EQ(capture.text(), "");
}

TEST(PreprocessorTest, PrintSubgraphsNestsClusters) {
  tvml::TarvelModel model;
  AddCapsule(&model, 1);
  tvml::Module* unit = AddUnit(&model, 2, 1);
  AddQuantity(unit, PhysicalQuantity::kState, 1, "x");
  AddQuantity(unit, PhysicalQuantity::kVariableParameter, 2, "y");
  Preprocessor preprocessor(model, nullptr, nullptr, false);
  base::Message message;
  ASSERT_TRUE(preprocessor.Preprocess(&message));
  std::ostringstream out;
  // Each module is nested as a subgraph "cluster_" named by its streamed form, and its quantities
  // appear inside as quoted node names, x before y.
  preprocessor.PrintSubgraphs(Root(preprocessor.forest(), Uuid(1)), 0, out);
  const std::string c = "C[" + Str(Uuid(1)) + ":" + Str(Uuid(1)) + "]";
  const std::string f = "F[" + Str(Uuid(2)) + ":" + Str(Uuid(2)) + "]";
  const std::string q = Str(Uuid(2)) + ":" + Str(Uuid(2)) + ":";
  EXPECT_EQ(out.str(), "subgraph \"cluster_" + c + "\" {\nsubgraph \"cluster_" + f + "\" {\n\"" +
                           q + "x\";\n\"" + q + "y\";\n}\n}\n");
}

// A model the preprocessor refuses, and the error it records.
struct RefusedCase {
  // The name is used only to tag failure output. build fills a fresh model, and error is the exact
  // text expected.
  const char* name;
  void (*build)(tvml::TarvelModel* model);
  std::string error;
};

TEST(PreprocessorErrorTest, RefusesBrokenStructureWithAnError) {
  // Each case builds its own model, and each must fail with exactly this one message.
  const RefusedCase cases[] = {
      {"capsulation names no module", [](tvml::TarvelModel* model) { AddUnit(model, 1, 9); },
       "module \"m1\" is capsulated by module-id " + Str(Uuid(9)) +
           ", which no <module> has: name a capsule of the model, or leave the <capsulation> out"},
      {"capsulation names a container",
       [](tvml::TarvelModel* model) {
         // A container cannot enclose modules; only a capsule can.
         AddModule(model, tvml::Module::kContainer, 1);
         AddUnit(model, 2, 1);
       },
       "module \"m2\" is capsulated by module \"m1\", a container: only a capsule holds modules; "
       "name a capsule"},
      {"capsule inside a functional unit",
       [](tvml::TarvelModel* model) {
         AddUnit(model, 1);
         AddCapsule(model, 2, 1);
       },
       "module \"m2\" is capsulated by module \"m1\", a functional-unit: only a capsule holds "
       "modules; name a capsule"},
      {"capsules enclosing each other",
       [](tvml::TarvelModel* model) {
         // 1 and 2 enclose each other. Unit 3 lies inside that cycle.
         AddCapsule(model, 1, 2);
         AddCapsule(model, 2, 1);
         AddUnit(model, 3, 1);
       },
       "module \"m1\" lies inside a module it encloses: a capsule cannot lie inside a module it "
       "encloses; leave out the <capsulation> of the module meant to be outermost"},
      {"module with the nil uuid",
       [](tvml::TarvelModel* model) {
         AddCapsule(model, 1);
         new tvml::Module(model, tvml::Module::kFunctionalUnit, boost::uuids::nil_uuid(), "nil");
       },
       "the module-id of module \"nil\" is the nil uuid, which names no module: give it a uuid of "
       "its own"},
      {"instance with the nil uuid",
       [](tvml::TarvelModel* model) {
         // AddTemplate(model, 4, …) returns the template id Uuid(4, 0x50), which later cases name
         // directly.
         const boost::uuids::uuid template_id = AddTemplate(model, 4, AddCapsule(model, 1));
         auto* instance = new tvml::Instance(boost::uuids::nil_uuid(), "a");
         instance->set_template_id(template_id);
         model->AddInstance(instance);
       },
       "the module-id of instance \"a\" is the nil uuid, which names no copy: give it a uuid of "
       "its own"},
      {"instance of an unknown template",
       [](tvml::TarvelModel* model) { AddInstance(model, 1, Uuid(4, 0x50), "a"); },
       "instance \"a\" is an instance of template-id " + Str(Uuid(4, 0x50)) +
           ", which no <template> of the <template-set> has: name a template of the model"},
      {"instance of a module not marked as template",
       [](tvml::TarvelModel* model) {
         tvml::Module* capsule = AddCapsule(model, 1);
         AddTemplate(model, 4, capsule);
         // The mark is removed after AddTemplate, leaving a template that points at an unmarked
         // capsule.
         capsule->set_is_template(false);
         AddInstance(model, 1, Uuid(4, 0x50), "a");
       },
       "instance \"a\" copies template-id " + Str(Uuid(4, 0x50)) +
           ", whose capsule \"m1\" is not marked as a template: give the capsule <template "
           "state=\"true\"/>"},
      {"instance of a functional unit",
       [](tvml::TarvelModel* model) {
         AddInstance(model, 1, AddTemplate(model, 4, AddUnit(model, 1)), "a");
       },
       "template-id " + Str(Uuid(4, 0x50)) +
           " refers to module \"m1\", a functional-unit: a template refers to a capsule marked as "
           "a template, which holds the modules to copy"},
      {"template capsule not marked as template",
       [](tvml::TarvelModel* model) {
         tvml::Module* capsule = AddCapsule(model, 1);
         AddTemplate(model, 4, capsule);
         capsule->set_is_template(false);
       },
       "template-id " + Str(Uuid(4, 0x50)) +
           " refers to capsule \"m1\", which is not marked as a template: give the capsule "
           "<template state=\"true\"/>"},
      {"instance module-id of a functional unit",
       [](tvml::TarvelModel* model) {
         tvml::Module* capsule = AddCapsule(model, 1);
         // f takes Uuid(1, 0x30), the same uuid instance 1 gets.
         new tvml::Module(model, tvml::Module::kFunctionalUnit, Uuid(1, 0x30), "f");
         AddInstance(model, 1, AddTemplate(model, 4, capsule), "a");
       },
       "the module-id of instance \"a\" is the module-id of module \"f\": an instance's "
       "module-id names its copy; give it one of its own"},
  };
  for (const auto& c : cases) {
    tvml::TarvelModel model;
    c.build(&model);
    Preprocessor preprocessor(model, nullptr, nullptr, false);
    base::Message message;
    EXPECT_FALSE(preprocessor.Preprocess(&message)) << c.name;
    EXPECT_EQ(message.GetError(), c.error) << c.name;
    EXPECT_EQ(message.GetNumOfErrors(), 1) << c.name;
  }
}

TEST(PreprocessorErrorTest, NoMemoryLineAfterTheFailingStep) {
  tvml::TarvelModel model;
  // The instance names an unknown template, so the run fails in CollectInstances. The line for the
  // step before it is printed, and the line for CollectInstances is not.
  AddInstance(&model, 1, Uuid(4, 0x50), "a");
  CerrCapture capture;
  Preprocessor preprocessor(model, nullptr, nullptr, true);
  base::Message message;
  EXPECT_FALSE(preprocessor.Preprocess(&message));
  EXPECT_NE(capture.text().find("PP: end SortCapsuleModules"), std::string::npos);
  EXPECT_EQ(capture.text().find("PP: end CollectInstances"), std::string::npos);
}

}  // namespace
}  // namespace tvpp
