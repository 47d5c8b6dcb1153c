// The sources that the port graph gives each quantity reading an in-port.

#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <boost/uuid/string_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "base/message.h"
#include "tvpp/preprocessor.h"
#include "tvpp_model.h"

namespace tvpp {
namespace {

using testing::AddCapsule;
using testing::AddEdge;
using testing::AddInPort;
using testing::AddInstance;
using testing::AddOutPort;
using testing::AddQuantity;
using testing::AddReader;
using testing::AddTemplate;
using testing::AddUnit;
using testing::Str;
using testing::Uuid;
using tvml::PhysicalQuantity;

// A writer unit: state "a" (id 1) behind out-port 1.
tvml::Module* AddWriter(tvml::TarvelModel* model, int n, int capsule) {
  tvml::Module* unit = AddUnit(model, n, capsule);
  AddQuantity(unit, PhysicalQuantity::kState, 1, "a");
  AddOutPort(unit, 1, 1);
  return unit;
}

// A reader unit: "b" (id 5) reads in-port 1.
tvml::Module* AddReaderUnit(tvml::TarvelModel* model, int n, int capsule) {
  tvml::Module* unit = AddUnit(model, n, capsule);
  AddInPort(unit, 1);
  AddReader(unit, PhysicalQuantity::kVariableParameter, 5, "b", 1);
  return unit;
}

// For every quantity named "b": its node uuid -> the set of "node uuid:name"
// of its sources.
std::map<boost::uuids::uuid, std::set<std::string>> Sources(const Preprocessor& preprocessor) {
  std::map<boost::uuids::uuid, std::set<std::string>> result;
  for (const auto& entry : preprocessor.network().pqs()) {
    const PQ* pq = entry.second;
    if (pq->physical_quantity()->name() != "b") continue;
    std::set<std::string>& sources = result[pq->md()->uuid()];
    auto range = preprocessor.network().Lookup(pq);
    for (auto it = range.first; it != range.second; ++it) {
      sources.insert(Str(it->second->md()->uuid()) + ":" + it->second->physical_quantity()->name());
    }
    EXPECT_EQ(preprocessor.network().CountLookup(pq), sources.size());
  }
  return result;
}

using SourceMap = std::map<boost::uuids::uuid, std::set<std::string>>;

class PortGraphTest : public ::testing::Test {
 protected:
  // C1 { writer A2, reader B3 }.
  void SetUp() override {
    AddCapsule(&model_, 1);
    AddWriter(&model_, 2, 1);
    AddReaderUnit(&model_, 3, 1);
  }

  SourceMap Run() {
    preprocessor_.reset(new Preprocessor(model_, nullptr, nullptr, false));
    base::Message message;
    EXPECT_TRUE(preprocessor_->Preprocess(&message)) << message.GetError();
    return Sources(*preprocessor_);
  }

  tvml::TarvelModel model_;
  std::unique_ptr<Preprocessor> preprocessor_;
};

TEST_F(PortGraphTest, DirectEdgeAndEdgeThroughACapsulePortGiveOneSource) {
  AddEdge(&model_, 1, Uuid(2), 1, Uuid(3), 1);
  EXPECT_EQ(Run(), (SourceMap{{Uuid(3), {Str(Uuid(2)) + ":a"}}}));

  AddInPort(model_.GetModule(Uuid(1)), 7);
  model_.GetEdge(Uuid(1, 0x70))->SetHead(Uuid(1), "7");
  AddEdge(&model_, 2, Uuid(1), 7, Uuid(3), 1, tvml::Edge::kForwarding);
  EXPECT_EQ(Run(), (SourceMap{{Uuid(3), {Str(Uuid(2)) + ":a"}}}));
}

TEST_F(PortGraphTest, DuplicateEdgesGiveOneDirectionAndStructuralEdgesNone) {
  AddEdge(&model_, 1, Uuid(2), 1, Uuid(3), 1);
  AddEdge(&model_, 2, Uuid(2), 1, Uuid(3), 1);
  EXPECT_EQ(Run(), (SourceMap{{Uuid(3), {Str(Uuid(2)) + ":a"}}}));

  tvml::TarvelModel model;
  AddWriter(&model, 2, 0);
  AddReaderUnit(&model, 3, 0);
  for (auto type : {tvml::Edge::kStructural, tvml::Edge::kLogical, tvml::Edge::kCapsular}) {
    AddEdge(&model, type, Uuid(2), 1, Uuid(3), 1, type);
  }
  Preprocessor preprocessor(model, nullptr, nullptr, false);
  base::Message message;
  ASSERT_TRUE(preprocessor.Preprocess(&message));
  EXPECT_EQ(Sources(preprocessor), (SourceMap{{Uuid(3), {}}}));
}

TEST_F(PortGraphTest, SeveralWritersIntoOnePort) {
  AddWriter(&model_, 4, 1);
  AddEdge(&model_, 1, Uuid(2), 1, Uuid(3), 1);
  AddEdge(&model_, 2, Uuid(4), 1, Uuid(3), 1);
  EXPECT_EQ(Run(), (SourceMap{{Uuid(3), {Str(Uuid(2)) + ":a", Str(Uuid(4)) + ":a"}}}));
}

TEST_F(PortGraphTest, PortsReachedAlongTwoPathsAreNoCycle) {
  // A2:1 -> C1:2, which fans out to C1:3 and C1:4, which both lead to B3:1.
  for (int port : {2, 3, 4}) AddInPort(model_.GetModule(Uuid(1)), port);
  AddEdge(&model_, 1, Uuid(2), 1, Uuid(1), 2);
  AddEdge(&model_, 2, Uuid(1), 2, Uuid(1), 3, tvml::Edge::kForwarding);
  AddEdge(&model_, 3, Uuid(1), 2, Uuid(1), 4, tvml::Edge::kForwarding);
  AddEdge(&model_, 4, Uuid(1), 3, Uuid(3), 1, tvml::Edge::kForwarding);
  AddEdge(&model_, 5, Uuid(1), 4, Uuid(3), 1, tvml::Edge::kForwarding);
  EXPECT_EQ(Run(), (SourceMap{{Uuid(3), {Str(Uuid(2)) + ":a"}}}));
}

// C1 { writer S2, template T4 (in-port 4) { reader R5 }, edge T4:4 -> R5:1 }
// and a template T6 { writer W7, reader R8, edge W7:1 -> R8:1 }, each with
// instances a and b.
class TemplatePortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AddCapsule(&model_, 1);
    AddWriter(&model_, 2, 1);
    tvml::Module* t4 = AddCapsule(&model_, 4, 1);
    AddInPort(t4, 4);
    AddReaderUnit(&model_, 5, 4);
    AddEdge(&model_, 1, Uuid(4), 4, Uuid(5), 1, tvml::Edge::kForwarding);
    AddInstance(&model_, 1, AddTemplate(&model_, 1, t4), "a");
    AddInstance(&model_, 2, Uuid(1, 0x50), "b");

    tvml::Module* t6 = AddCapsule(&model_, 6, 1);
    AddWriter(&model_, 7, 6);
    AddReaderUnit(&model_, 8, 6);
    AddEdge(&model_, 2, Uuid(7), 1, Uuid(8), 1);
    AddInstance(&model_, 3, AddTemplate(&model_, 2, t6), "c");
    AddInstance(&model_, 4, Uuid(2, 0x50), "d");
  }

  // The copies below the instance's top copy, by module number.
  std::map<int, boost::uuids::uuid> CopiesOf(const Preprocessor& preprocessor, int instance) {
    std::map<int, boost::uuids::uuid> copies;
    for (const auto& leaf : preprocessor.forest().leaves()) {
      const MD* parent = preprocessor.forest().GetParent(leaf.second);
      if (parent && parent->uuid() == Uuid(instance, 0x30)) {
        copies[leaf.second->GetModuleID().data[15]] = leaf.first;
      }
    }
    return copies;
  }

  tvml::TarvelModel model_;
};

TEST_F(TemplatePortTest, EdgesInsideATemplateStayInsideEachInstance) {
  Preprocessor preprocessor(model_, nullptr, nullptr, false);
  base::Message message;
  ASSERT_TRUE(preprocessor.Preprocess(&message)) << message.GetError();
  SourceMap sources = Sources(preprocessor);
  for (int instance : {3, 4}) {
    std::map<int, boost::uuids::uuid> copies = CopiesOf(preprocessor, instance);
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_EQ(sources[copies[8]], std::set<std::string>{Str(copies[7]) + ":a"}) << instance;
  }
}

TEST_F(TemplatePortTest, EdgeIntoTheTemplateReachesEveryInstance) {
  AddEdge(&model_, 3, Uuid(2), 1, Uuid(4), 4);
  Preprocessor preprocessor(model_, nullptr, nullptr, false);
  base::Message message;
  ASSERT_TRUE(preprocessor.Preprocess(&message)) << message.GetError();
  SourceMap sources = Sources(preprocessor);
  for (int instance : {1, 2}) {
    EXPECT_EQ(sources[CopiesOf(preprocessor, instance)[5]],
              std::set<std::string>{Str(Uuid(2)) + ":a"});
  }
}

TEST_F(TemplatePortTest, EdgeIntoAnInstanceReachesOnlyThatInstance) {
  AddEdge(&model_, 3, Uuid(2), 1, Uuid(2, 0x30), 4);
  Preprocessor preprocessor(model_, nullptr, nullptr, false);
  base::Message message;
  ASSERT_TRUE(preprocessor.Preprocess(&message)) << message.GetError();
  SourceMap sources = Sources(preprocessor);
  EXPECT_TRUE(sources[CopiesOf(preprocessor, 1)[5]].empty());
  EXPECT_EQ(sources[CopiesOf(preprocessor, 2)[5]], std::set<std::string>{Str(Uuid(2)) + ":a"});
}

TEST(NestedTemplatePortTest, EveryCopyOfAnInnerInstanceKeepsItsOwnEdges) {
  // Template O1 holds template I2 { writer A3 -> reader B4 } with the
  // instances i and j; o is an instance of O1.
  tvml::TarvelModel model;
  tvml::Module* outer = AddCapsule(&model, 1);
  tvml::Module* inner = AddCapsule(&model, 2, 1);
  AddWriter(&model, 3, 2);
  AddReaderUnit(&model, 4, 2);
  AddEdge(&model, 1, Uuid(3), 1, Uuid(4), 1);
  const boost::uuids::uuid inner_id = AddTemplate(&model, 1, inner);
  AddInstance(&model, 1, inner_id, "i");
  AddInstance(&model, 2, inner_id, "j");
  AddInstance(&model, 3, AddTemplate(&model, 2, outer), "o");
  Preprocessor preprocessor(model, nullptr, nullptr, false);
  base::Message message;
  ASSERT_TRUE(preprocessor.Preprocess(&message)) << message.GetError();
  // Each reader copy is fed by the writer copy beside it.
  SourceMap sources = Sources(preprocessor);
  ASSERT_EQ(sources.size(), 2u);
  for (const auto& entry : sources) {
    const MD* reader = preprocessor.forest().GetLeaf(entry.first);
    const MD* parent = preprocessor.forest().GetParent(reader);
    auto siblings = preprocessor.forest().GetChildrenRange(parent);
    ASSERT_EQ(std::distance(siblings.first, siblings.second), 2);
    EXPECT_EQ(entry.second, std::set<std::string>{Str(siblings.first->second->uuid()) + ":a"});
  }
}

// Instances j, k of the template inner (template-id 1) and o, p of the
// template outer (template-id 2), which holds inner; returns k.
const tvml::Instance* AddNestedInstances(tvml::TarvelModel* model, tvml::Module* outer,
                                         tvml::Module* inner) {
  const boost::uuids::uuid inner_id = AddTemplate(model, 1, inner);
  AddInstance(model, 1, inner_id, "j");
  const tvml::Instance* k = AddInstance(model, 2, inner_id, "k");
  const boost::uuids::uuid outer_id = AddTemplate(model, 2, outer);
  AddInstance(model, 3, outer_id, "o");
  AddInstance(model, 4, outer_id, "p");
  return k;
}

TEST(NestedTemplatePortTest, OuterWriterReachesTheReaderOfAnInnerInstance) {
  // Template O1 holds writer A3 and template I2 (in-port 4) holding reader
  // B4; A3:1 -> I2:4 inside O1 and I2:4 -> B4:1 inside I2. Instances j, k of
  // I2 and o, p of O1.
  tvml::TarvelModel model;
  tvml::Module* outer = AddCapsule(&model, 1);
  tvml::Module* inner = AddCapsule(&model, 2, 1);
  AddInPort(inner, 4);
  AddWriter(&model, 3, 1);
  AddReaderUnit(&model, 4, 2);
  AddEdge(&model, 1, Uuid(3), 1, Uuid(2), 4);
  AddEdge(&model, 2, Uuid(2), 4, Uuid(4), 1);
  AddNestedInstances(&model, outer, inner);
  Preprocessor preprocessor(model, nullptr, nullptr, false);
  base::Message message;
  ASSERT_TRUE(preprocessor.Preprocess(&message)) << message.GetError();
  // Every reader copy is fed by the writer of its own outer copy only.
  SourceMap sources = Sources(preprocessor);
  ASSERT_EQ(sources.size(), 4u);
  const MDForest& forest = preprocessor.forest();
  for (const auto& entry : sources) {
    const MD* reader = forest.GetLeaf(entry.first);
    const MD* outer_copy = forest.GetParent(forest.GetParent(reader));
    std::string writer;
    auto children = forest.GetChildrenRange(outer_copy);
    for (auto it = children.first; it != children.second; ++it) {
      if (it->second->module()->IsFunctionalUnit()) writer = Str(it->second->uuid()) + ":a";
    }
    EXPECT_EQ(entry.second, std::set<std::string>{writer}) << forest.GetLabel(reader);
  }
}

TEST(NestedTemplatePortTest, SiblingInnerTemplatesConnectInsideEachOuterCopy) {
  // Template P1 holds template I2 { writer A4 behind I2's out-port 5 } and
  // template J3 { reader B5 behind J3's in-port 4 }, joined by I2:5 -> J3:4.
  // Instances i of I2, j of J3, and p, q of P1.
  tvml::TarvelModel model;
  tvml::Module* outer = AddCapsule(&model, 1);
  tvml::Module* i = AddCapsule(&model, 2, 1);
  AddOutPort(i, 5, 0);
  tvml::Module* j = AddCapsule(&model, 3, 1);
  AddInPort(j, 4);
  AddWriter(&model, 4, 2);
  AddReaderUnit(&model, 5, 3);
  AddEdge(&model, 1, Uuid(4), 1, Uuid(2), 5);
  AddEdge(&model, 2, Uuid(2), 5, Uuid(3), 4);
  AddEdge(&model, 3, Uuid(3), 4, Uuid(5), 1);
  AddInstance(&model, 1, AddTemplate(&model, 1, i), "i");
  AddInstance(&model, 2, AddTemplate(&model, 2, j), "j");
  const boost::uuids::uuid outer_id = AddTemplate(&model, 3, outer);
  AddInstance(&model, 3, outer_id, "p");
  AddInstance(&model, 4, outer_id, "q");
  Preprocessor preprocessor(model, nullptr, nullptr, false);
  base::Message message;
  ASSERT_TRUE(preprocessor.Preprocess(&message)) << message.GetError();
  // Each reader copy is fed by the writer copy under the same outer copy.
  SourceMap sources = Sources(preprocessor);
  ASSERT_EQ(sources.size(), 2u);
  const MDForest& forest = preprocessor.forest();
  for (const auto& entry : sources) {
    const MD* outer_copy = forest.GetParent(forest.GetParent(forest.GetLeaf(entry.first)));
    std::string writer;
    for (const auto& leaf : forest.leaves()) {
      const MD* md = leaf.second;
      if (md->module()->IsFunctionalUnit() && md->GetModuleID() == Uuid(4) &&
          forest.GetParent(forest.GetParent(md)) == outer_copy) {
        writer = Str(md->uuid()) + ":a";
      }
    }
    EXPECT_EQ(entry.second, std::set<std::string>{writer}) << forest.GetLabel(outer_copy);
  }
}

// The labels of the outer and inner instance whose copies hold the node.
std::string Chain(const Preprocessor& preprocessor, const boost::uuids::uuid& node) {
  return preprocessor.GetLabel(preprocessor.forest().GetLeaf(node));
}

TEST(NestedTemplatePortTest, EdgeIntoOneInnerInstanceReachesItInEveryOuterCopy) {
  // Template O1 holds writers A3 and W6 and template I2 (in-port 4) holding
  // reader B4 (I2:4 -> B4:1); instances j, k of I2 and o, p of O1. Inside
  // O1, A3:1 -> I2:4 reaches both inner instances, W6:1 -> k:4 only k.
  tvml::TarvelModel model;
  tvml::Module* outer = AddCapsule(&model, 1);
  tvml::Module* inner = AddCapsule(&model, 2, 1);
  AddInPort(inner, 4);
  AddWriter(&model, 3, 1);
  AddWriter(&model, 6, 1);
  AddReaderUnit(&model, 4, 2);
  const tvml::Instance* k = AddNestedInstances(&model, outer, inner);
  AddEdge(&model, 1, Uuid(3), 1, Uuid(2), 4);
  AddEdge(&model, 2, Uuid(2), 4, Uuid(4), 1);
  AddEdge(&model, 3, Uuid(6), 1, k->module_id(), 4);
  Preprocessor preprocessor(model, nullptr, nullptr, false);
  base::Message message;
  ASSERT_TRUE(preprocessor.Preprocess(&message)) << message.GetError();
  const MDForest& forest = preprocessor.forest();
  // The writer copies by module and outer label.
  std::map<std::pair<boost::uuids::uuid, std::string>, std::string> writers;
  for (const auto& leaf : forest.leaves()) {
    if (leaf.second->GetModuleID() != Uuid(4)) {
      writers[{leaf.second->GetModuleID(), Chain(preprocessor, leaf.first)}] =
          Str(leaf.first) + ":a";
    }
  }
  std::map<std::string, std::set<std::string>> by_label;
  for (const auto& entry : Sources(preprocessor)) {
    by_label[Chain(preprocessor, entry.first)] = entry.second;
  }
  for (const std::string o : {"o", "p"}) {
    EXPECT_EQ(by_label[o + "/j"], (std::set<std::string>{writers[{Uuid(3), o}]}));
    EXPECT_EQ(by_label[o + "/k"],
              (std::set<std::string>{writers[{Uuid(3), o}], writers[{Uuid(6), o}]}));
  }
  EXPECT_EQ(by_label.size(), 4u);
}

TEST(NestedTemplatePortTest, InnerInstancesOutPortFeedsTheReaderOfEveryOuterCopy) {
  // Template O1 holds reader B4 and template I2 (out-port 5) holding writer
  // A3 (A3:1 -> I2:5); instances j, k of I2 and o, p of O1. Inside O1,
  // k:5 -> B4:1: each reader copy reads k's writer copy of its own outer copy.
  tvml::TarvelModel model;
  tvml::Module* outer = AddCapsule(&model, 1);
  tvml::Module* inner = AddCapsule(&model, 2, 1);
  AddOutPort(inner, 5, 0);
  AddWriter(&model, 3, 2);
  AddReaderUnit(&model, 4, 1);
  const tvml::Instance* k = AddNestedInstances(&model, outer, inner);
  AddEdge(&model, 1, Uuid(3), 1, Uuid(2), 5);
  AddEdge(&model, 2, k->module_id(), 5, Uuid(4), 1);
  Preprocessor preprocessor(model, nullptr, nullptr, false);
  base::Message message;
  ASSERT_TRUE(preprocessor.Preprocess(&message)) << message.GetError();
  const SourceMap sources = Sources(preprocessor);
  ASSERT_EQ(sources.size(), 2u);
  for (const auto& entry : sources) {
    ASSERT_EQ(entry.second.size(), 1u);
    const std::string writer = entry.second.begin()->substr(0, 36);
    EXPECT_EQ(Chain(preprocessor, boost::uuids::string_generator()(writer)),
              Chain(preprocessor, entry.first) + "/k");
  }
}

// Edges whose ends lie in different copies of a template join nothing: the
// model is refused naming the edge, never run without it.
TEST(NestedTemplatePortTest, EdgesNoCopyCanHoldAreRefused) {
  const struct {
    const char* name;
    int tail;  // module numbers
    int head;
  } cases[] = {
      // Writer A5 outside the template T1 straight into its reader B3.
      {"into a template's inside", 5, 3},
      // Writer A2 inside T1 straight out into reader R6 outside.
      {"out of a template's inside", 2, 6},
  };
  for (const auto& c : cases) {
    tvml::TarvelModel model;
    tvml::Module* capsule = AddCapsule(&model, 1);
    AddWriter(&model, 2, 1);
    AddReaderUnit(&model, 3, 1);
    AddWriter(&model, 5, 0);
    AddReaderUnit(&model, 6, 0);
    AddInstance(&model, 1, AddTemplate(&model, 1, capsule), "i");
    AddEdge(&model, 9, Uuid(c.tail), 1, Uuid(c.head), 1);
    Preprocessor preprocessor(model, nullptr, nullptr, false);
    base::Message message;
    EXPECT_FALSE(preprocessor.Preprocess(&message)) << c.name;
    EXPECT_EQ(message.GetError(),
              "edge " + Str(Uuid(9, 0x70)) +
                  " joins a module inside a template to one that no copy of the template holds: "
                  "an edge into or out of a copy goes through a port of the template's capsule")
        << c.name;
  }
}

// Writer A2 (out-port 1 exposing "a", out-port 2 exposing nothing, in-port
// 3) and reader B3 (in-port 1 read by "b", in-port 6 read by nobody) inside
// C1, plus edges that break the rules.
TEST(PortGraphErrorTest, BrokenConnectionsAreRefusedWithoutDirections) {
  const struct {
    const char* name;
    void (*add)(tvml::TarvelModel* model);
    std::string error;
  } cases[] = {
      {"head port-id 0",
       [](tvml::TarvelModel* model) { AddEdge(model, 9, Uuid(2), 1, Uuid(3), 0); },
       "the <head> of edge " + Str(Uuid(9, 0x70)) + " names port-id 0: ports are numbered from 1"},
      {"tail port-id -1",
       [](tvml::TarvelModel* model) { AddEdge(model, 9, Uuid(2), -1, Uuid(3), 1); },
       "the <tail> of edge " + Str(Uuid(9, 0x70)) + " names port-id -1: ports are numbered from 1"},
      {"edge without head",
       [](tvml::TarvelModel* model) {
         auto* edge = new tvml::Edge(tvml::Edge::kFunctional, Uuid(9, 0x70), false);
         model->AddEdge(edge);
         edge->SetTail(Uuid(2), "1");
       },
       "edge " + Str(Uuid(9, 0x70)) +
           " has no <head>: an edge leads from the out-port of its <tail> to the in-port of its "
           "<head>"},
      {"out-port exposing nothing",
       [](tvml::TarvelModel* model) { AddEdge(model, 9, Uuid(2), 2, Uuid(3), 6); },
       "out-port 2 of module \"m2\" names no physical quantity that it shows: give it "
       "ref-physical-quantity-id=\"...\""},
      {"head port missing",
       [](tvml::TarvelModel* model) { AddEdge(model, 9, Uuid(2), 1, Uuid(3), 8); },
       "the <head> of edge " + Str(Uuid(9, 0x70)) +
           " leads to port 8 of module \"m3\", which the module does not have"},
      {"head is an out-port",
       [](tvml::TarvelModel* model) { AddEdge(model, 9, Uuid(3), 1, Uuid(2), 1); },
       "the <head> of edge " + Str(Uuid(9, 0x70)) +
           " leads to port 1 of module \"m2\", an out-port: an edge leads into an in-port"},
      {"tail port missing",
       [](tvml::TarvelModel* model) { AddEdge(model, 9, Uuid(2), 8, Uuid(3), 6); },
       "the <tail> of edge " + Str(Uuid(9, 0x70)) +
           " leads from port 8 of module \"m2\", which the module does not have"},
      {"capsule port missing",
       [](tvml::TarvelModel* model) { AddEdge(model, 9, Uuid(2), 1, Uuid(1), 8); },
       "the <head> of edge " + Str(Uuid(9, 0x70)) +
           " leads to port 8 of module \"m1\", which the module does not have: lead the edge to "
           "a port of the capsule, or give it that port"},
      {"tail is an in-port",
       [](tvml::TarvelModel* model) { AddEdge(model, 9, Uuid(2), 3, Uuid(3), 6); },
       "the <tail> of edge " + Str(Uuid(9, 0x70)) +
           " leads from port 3 of module \"m2\", an in-port: an edge leads out of an out-port"},
      {"cycle through capsule ports",
       [](tvml::TarvelModel* model) {
         for (int port : {2, 3}) AddInPort(model->GetModule(Uuid(1)), port);
         AddEdge(model, 7, Uuid(1), 2, Uuid(1), 3, tvml::Edge::kForwarding);
         AddEdge(model, 8, Uuid(1), 3, Uuid(1), 2, tvml::Edge::kForwarding);
         AddEdge(model, 9, Uuid(1), 3, Uuid(3), 6, tvml::Edge::kForwarding);
       },
       "the <tail> of edge " + Str(Uuid(8, 0x70)) +
           " leads from port 3 of module \"m1\", which the edges lead back to in a cycle: values "
           "flow from the out-port of a functional unit; lead one edge of the cycle elsewhere"},
  };
  for (const auto& c : cases) {
    tvml::TarvelModel model;
    AddCapsule(&model, 1);
    tvml::Module* writer = AddWriter(&model, 2, 1);
    AddOutPort(writer, 2, 0);
    AddInPort(writer, 3);
    tvml::Module* reader = AddReaderUnit(&model, 3, 1);
    AddInPort(reader, 6);
    // A sound link that is found before the broken one.
    AddEdge(&model, 1, Uuid(2), 1, Uuid(3), 1);
    c.add(&model);
    Preprocessor preprocessor(model, nullptr, nullptr, false);
    base::Message message;
    EXPECT_FALSE(preprocessor.Preprocess(&message)) << c.name;
    EXPECT_EQ(message.GetError().rfind(c.error, 0), 0u) << c.name << ": " << message.GetError();
    EXPECT_EQ(message.GetNumOfErrors(), 1) << c.name;
    for (const auto& entry : preprocessor.network().pqs()) {
      EXPECT_EQ(preprocessor.network().CountLookup(entry.second), 0u) << c.name;
    }
  }
}

}  // namespace
}  // namespace tvpp
