// The data objects that CreateDataObjs makes of preprocessed models, with
// their printed trees after binding.

#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/uuid/uuid_io.hpp>

#include "base/message.h"
#include "calc_objs/calc_obj.h"
#include "cas/mathml_builder.h"
#include "data_objs/data_obj.h"
#include "data_objs/data_obj_set.h"
#include "data_vals/data_val_manager.h"
#include "data_vals/data_val_set.h"
#include "fixtures/naming_tables.h"
#include "fixtures/stream_capture.h"
#include "tvpp/preprocessor.h"
#include "tvpp_model.h"

namespace tvpp {
namespace {

using cas::testing::Apply;
using cas::testing::Ci;
using cas::testing::Cn;
using cas::testing::Eq;
using cas::testing::Math;
using mathml::Element;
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
using tvsim::fixtures::CerrCapture;

// name = value
mathml::Statement* Assign(const std::string& name, Element* value) {
  return Math(Eq(Ci(name), value));
}

// Gives pq an initial value whose algebraic-equation (kAe) definition holds statement. For a valid
// state the statement assigns the state's own name and prints after INIT:.
void SetInitialValue(PhysicalQuantity* pq, mathml::Statement* statement) {
  auto* initial_value = new tvml::InitialValue;
  initial_value->set_definition(new tvml::MathMLDefinition(tvml::Definition::kAe));
  initial_value->set_statement(statement);
  pq->set_initial_value(initial_value);
}

// A state name with rate and initial value.
PhysicalQuantity* AddState(tvml::Module* unit, int id, const std::string& name, Element* rate,
                           Element* initial) {
  // The rate becomes the implementation statement name = rate and prints after the initial
  // equation, as in (= x{0} 2) (= x{0} (* k{1} x{0})).
  PhysicalQuantity* pq = AddQuantity(unit, PhysicalQuantity::kState, id, name, Assign(name, rate));
  SetInitialValue(pq, Assign(name, initial));
  return pq;
}

// Preprocesses a model, creates its objects and shows them.
class Loaded {
 public:
  // manager_ is declared before values_, so it exists when GetDefaultSet is called. asts and
  // clauses carry an SBML import and are null for plain TVML models. print_memory makes the run
  // write the memory lines that MemoryLinesFollowThePhases reads from std::cerr.
  explicit Loaded(const tvml::TarvelModel& model, sbml::ASTMap* asts = nullptr,
                  sbml::EventClauseMap* clauses = nullptr, bool print_memory = false)
      : values_(manager_.GetDefaultSet()), preprocessor_(model, asts, clauses, print_memory) {}

  // Called before Create in StatementsGoAfterTheirLastCopy, whose quantities' statements are null
  // once Create has run.
  void FreeStatementsWhenTranslated() { preprocessor_.FreeStatementsWhenTranslated(); }

  // False with the first error in error().
  bool Create(const base::TimeScale& scale = base::TimeScale(1)) {
    // && stops at a failed Preprocess, so objects are only made from a preprocessed model. Both
    // steps write into message_.
    bool ok = preprocessor_.Preprocess(&message_) &&
              preprocessor_.CreateDataObjs(scale, objects_, values_, &message_);
    // Every run, successful or not, may report at most one error.
    EXPECT_LE(message_.GetNumOfErrors(), 1);
    return ok;
  }

  // The object under id n: its kind, then its printed form.
  std::string Object(int n) const {
    // An id with no object yields "none", as for the missing companion with kNoOrder. Otherwise
    // the result is the type as an integer, a space and Print's text, e.g. "16 1 (= k{1} 0.5)
    // [0]".
    const tvsim::DataObj* object = objects_.c_ptr(tvsim::GSimID(n));
    if (object == nullptr) return "none";
    std::ostringstream out;
    out << static_cast<int>(object->type()) << " ";
    object->Print(out);
    return out.str();
  }
  // The name and scope of id n.
  std::string Name(int n) const { return objects_.GetSymbol(tvsim::GSimID(n)).GetName(); }
  // The copies of a template's unit differ in this scope uuid, which is how the SBML test sorts
  // objects by instance.
  boost::uuids::uuid Scope(int n) const {
    return objects_.GetSymbol(tvsim::GSimID(n)).GetScopeUuid();
  }

  // The quantity of that name on the leaf whose module is Uuid(module).
  const PQ* Find(int module, const std::string& name) const {
    // Linear search over the network's quantities. The first whose module id and name both match
    // wins, and null comes back when none does; CombinationTest uses it to find writer n's state
    // a.
    for (const auto& entry : preprocessor_.network().pqs()) {
      if (entry.first->GetModuleID() == Uuid(module) &&
          entry.second->physical_quantity()->name() == name) {
        return entry.second;
      }
    }
    return nullptr;
  }

  // The uuid of the first leaf whose parent has that uuid.
  boost::uuids::uuid LeafBelow(const boost::uuids::uuid& parent) const {
    // Asks each leaf of the forest for its parent and skips leaves without one. A
    // value-initialized uuid is returned when no leaf sits below parent.
    for (const auto& leaf : preprocessor_.forest().leaves()) {
      const MD* up = preprocessor_.forest().GetParent(leaf.second);
      if (up != nullptr && up->uuid() == parent) return leaf.first;
    }
    return boost::uuids::uuid{};
  }

  std::string error() const { return message_.GetError(); }
  const tvsim::DataObjSet& objects() const { return objects_; }
  // Writable so a test can fill the naming tables before Create, as TakeAllIdsButOne does.
  tvsim::DataObjSet& objects() { return objects_; }
  const Preprocessor& preprocessor() const { return preprocessor_; }

 private:
  tvsim::DataValManager manager_;
  // Refers into manager_, which must therefore stay declared before it; the set is passed to
  // CreateDataObjs.
  tvsim::DataValSet& values_;
  tvsim::DataObjSet objects_;
  // Declared after objects_ and the value set, so both exist when it is built and outlive it.
  Preprocessor preprocessor_;
  base::Message message_;
};

TEST(CreateDataObjsTest, StateAndParameters) {
  tvml::TarvelModel model;
  // A global step of 1/10 s. The capsule's own discretization below replaces it for unit 2.
  tvml::testing::SetGlobalStep(&model, tvml::testing::kSecond, base::TimeStep(1, 10));
  // Unit 9 is a millisecond: milli times the second.
  tvml::testing::AddUnit(&model, 9, "millisecond", tvml::testing::kSecond, "milli", "");
  tvml::Module* capsule = AddCapsule(&model, 1);
  // Step 5 of unit 9, i.e. 5 ms, for the units below capsule 1.
  capsule->set_time_discretization(tvml::testing::NewTimeDiscretization(9, base::TimeStep(5)));
  // The last argument places unit 2 below capsule 1, so the capsule's discretization sets its
  // step.
  tvml::Module* unit = AddUnit(&model, 2, 1);
  AddState(unit, 1, "x", Apply(Element::kTimes, {Ci("k"), Ci("x")}), Cn("2"));
  AddQuantity(unit, PhysicalQuantity::kStaticParameter, 2, "k", Assign("k", Cn("0.5")));
  PhysicalQuantity* v = AddQuantity(unit, PhysicalQuantity::kVariableParameter, 3, "v",
                                    Assign("v", Apply(Element::kPlus, {Ci("x"), Ci("time")})));
  v->set_max_delay(2);

  Loaded run(model);
  ASSERT_TRUE(run.Create(base::TimeScale(2))) << run.error();
  EXPECT_EQ(run.objects().size(), 3u);
  // The node's step (5 ms = 1/200 s) times the scale; the delay of v in the
  // model's unit (2 ms).
  EXPECT_EQ(run.Object(0), "1 0 INIT: (= x{0} 2) (= x{0} (* k{1} x{0})) [0.01]");
  // The static parameter k prints the step [0] rather than the node's step.
  EXPECT_EQ(run.Object(1), "16 1 (= k{1} 0.5) [0]");
  EXPECT_EQ(run.Object(2), "8 2 (= v{2} (+ x{0} time{-2.1})) [0.01]");
  EXPECT_DOUBLE_EQ(run.objects().c_ptr(tvsim::GSimID(2))->max_delay(), 0.002);
  // Only v is given a delay, so x's object keeps 0.
  EXPECT_EQ(run.objects().c_ptr(tvsim::GSimID(0))->max_delay(), 0);
  // All three objects belong to the scope of unit 2, not of the capsule.
  for (int n : {0, 1, 2}) EXPECT_EQ(run.Scope(n), Uuid(2));
}

// Both copies of a template's unit are translated from the template's own
// statements; those are freed after the last copy, not before it.
TEST(CreateDataObjsTest, StatementsGoAfterTheirLastCopy) {
  tvml::TarvelModel model;
  tvml::Module* capsule = AddCapsule(&model, 2);
  tvml::Module* unit = AddUnit(&model, 3, 2);
  PhysicalQuantity* x = AddState(unit, 1, "x", Apply(Element::kTimes, {Ci("k"), Ci("x")}), Cn("2"));
  PhysicalQuantity* k =
      AddQuantity(unit, PhysicalQuantity::kStaticParameter, 2, "k", Assign("k", Cn("0.5")));
  // Template 1 over capsule 2, with instances a and b, yields two copies of unit 3 and so four
  // objects: x and k twice.
  const boost::uuids::uuid template_id = AddTemplate(&model, 1, capsule);
  AddInstance(&model, 1, template_id, "a");
  AddInstance(&model, 2, template_id, "b");

  Loaded run(model);
  run.FreeStatementsWhenTranslated();
  ASSERT_TRUE(run.Create()) << run.error();
  ASSERT_EQ(run.objects().size(), 4u);
  std::multiset<std::string> objects;
  for (int n = 0; n < 4; ++n) {
    std::string text = run.Object(n);
    // Digits become '#' because the ids in braces differ between the copies. The multiset then
    // compares the four texts no matter which copy took which id.
    for (char& c : text) {
      if (c >= '0' && c <= '9') c = '#';
    }
    objects.insert(text);
  }
  EXPECT_EQ(objects,
            (std::multiset<std::string>{"# # INIT: (= x{#} #) (= x{#} (* k{#} x{#})) [#.##]",
                                        "# # INIT: (= x{#} #) (= x{#} (* k{#} x{#})) [#.##]",
                                        "## # (= k{#} #.#) [#]", "## # (= k{#} #.#) [#]"}));
  // Once both copies are made from them, the template's own statements are gone: the rate, the
  // initial value and k's assignment.
  EXPECT_EQ(x->implementation()->statement(), nullptr);
  EXPECT_EQ(x->initial_value()->statement(), nullptr);
  EXPECT_EQ(k->implementation()->statement(), nullptr);
}

// Units wide enough that their names are filed: every name resolves to a
// quantity of its own unit, unit after unit (F2 holds k, p2 .. p20, v; F3
// holds k, q2 .. q20, v).
TEST(CreateDataObjsTest, NamesOfWideUnitsResolveInTheirOwnNode) {
  tvml::TarvelModel model;
  tvml::testing::SetGlobalStep(&model, tvml::testing::kSecond, base::TimeStep(1, 10));
  // Each unit gets k, the 19 parameters p2 .. p20 or q2 .. q20, and v. That is 21 quantities per
  // unit and 42 objects in all.
  for (int n : {2, 3}) {
    tvml::Module* unit = AddUnit(&model, n);
    const std::string prefix = n == 2 ? "p" : "q";
    AddQuantity(unit, PhysicalQuantity::kStaticParameter, 1, "k",
                Assign("k", Cn(std::to_string(n))));
    for (int id = 2; id <= 20; ++id) {
      const std::string name = prefix + std::to_string(id);
      AddQuantity(unit, PhysicalQuantity::kStaticParameter, id, name, Assign(name, Cn("1")));
    }
    // v = k * p20 in F2 and k * q20 in F3. Both units have a k, so only a lookup inside the unit
    // binds the name to the right one.
    AddQuantity(unit, PhysicalQuantity::kVariableParameter, 21, "v",
                Assign("v", Apply(Element::kTimes, {Ci("k"), Ci(prefix + "20")})));
  }
  Loaded run(model);
  ASSERT_TRUE(run.Create()) << run.error();
  ASSERT_EQ(run.objects().size(), 42u);
  // Ids in the order made: k, p2 .. p20, v of F2, then those of F3.
  EXPECT_EQ(run.Object(20), "4 20 (= v{20} (* k{0} p20{19})) [0.1]");
  // F3's k is bound to 21, its own id, not to F2's k at 0.
  EXPECT_EQ(run.Object(41), "4 41 (= v{41} (* k{21} q20{40})) [0.1]");
  // F3's k holds 3, the number its unit was made with.
  EXPECT_EQ(run.Object(21), "16 21 (= k{21} 3) [0]");
}

// States x' = 1 from 3 with x = 0 as its extra implementation of that
// order, and y' = x from 0.
void AddStatesWithExtra(tvml::TarvelModel* model, tvml::ExtraImplementation::Order order) {
  tvml::Module* unit = AddUnit(model, 2);
  PhysicalQuantity* x = AddState(unit, 1, "x", Cn("1"), Cn("3"));
  AddState(unit, 2, "y", Ci("x"), Cn("0"));
  // A restriction x = 0 of the given order on x. y reads x, so y shows which id the name x
  // resolves to.
  auto* extra = new tvml::ExtraImplementation(tvml::ExtraImplementation::kRestriction, order);
  extra->set_statement(Assign("x", Cn("0")));
  x->set_extra_implementation(extra);
}

TEST(CreateDataObjsTest, ExtraImplementationOfAStateByItsOrder) {
  // kAfter and kBefore each add a companion object, of types 128 and 64, right after the state,
  // taking id 1. kNoOrder adds none.
  const struct {
    tvml::ExtraImplementation::Order order;
    std::string companion;
  } cases[] = {
      {tvml::ExtraImplementation::kAfter, "128 1 (= x{0} 0) [0.01]"},
      {tvml::ExtraImplementation::kBefore, "64 1 (= x{0} 0) [0.01]"},
      {tvml::ExtraImplementation::kNoOrder, "none"},
  };
  for (const auto& c : cases) {
    tvml::TarvelModel model;
    AddStatesWithExtra(&model, c.order);
    Loaded run(model);
    ASSERT_TRUE(run.Create()) << run.error();
    // The state prints the same in every case: initial value 3, rate 1.
    EXPECT_EQ(run.Object(0), "1 0 INIT: (= x{0} 3) (= x{0} 1) [0.01]");
    if (c.companion == "none") {
      EXPECT_EQ(run.objects().size(), 2u);
      // Without a companion, y takes id 1.
      EXPECT_EQ(run.Object(1), "1 1 INIT: (= y{1} 0) (= y{1} x{0}) [0.01]");
      continue;
    }
    // The companion writes x; the name x resolves to the state.
    EXPECT_EQ(run.Object(1), c.companion);
    EXPECT_EQ(run.Name(1), "x");
    // With a companion, y moves to id 2 but still reads x as the state's id 0.
    EXPECT_EQ(run.Object(2), "1 2 INIT: (= y{2} 0) (= y{2} x{0}) [0.01]");
  }
}

// Naming tables loaded from elsewhere may take every id but one: the
// translation then fails naming the quantity that found none, whether a
// state or the companion that its assignment around the step needs.
TEST(CreateDataObjsTest, NoIdLeftFailsNamingTheQuantity) {
  const struct {
    tvml::ExtraImplementation::Order order;
    const char* refused;
    const char* quantity;  // the refused quantity's id and name
  } cases[] = {
      {tvml::ExtraImplementation::kAfter, "x", "1 \"x\""},
      {tvml::ExtraImplementation::kBefore, "x", "1 \"x\""},
      {tvml::ExtraImplementation::kNoOrder, "y", "2 \"y\""},
  };
  for (const auto& c : cases) {
    tvml::TarvelModel model;
    AddStatesWithExtra(&model, c.order);
    Loaded run(model);
    // Leaves one id free before Create. x takes it, so the next quantity that needs an id fails:
    // x's companion for kAfter and kBefore, y for kNoOrder.
    ASSERT_TRUE(tvsim::fixtures::TakeAllIdsButOne(&run.objects()));
    EXPECT_FALSE(run.Create());
    EXPECT_EQ(run.error(), std::string("no id is left for \"") + c.refused +
                               "\": all 1073741824 ids of the model are taken (in module \"m2\", "
                               "physical quantity " +
                               c.quantity + ")");
    // The state took the last id, and nothing was stored without one.
    EXPECT_EQ(run.objects().size(), 1u);
    // The free id was kMaxId - 1, and x holds it.
    EXPECT_EQ(run.Name(tvsim::DataObjSet::kMaxId - 1), "x");
    EXPECT_NE(run.objects().c_ptr(tvsim::GSimID(tvsim::DataObjSet::kMaxId - 1)), nullptr);
  }
}

TEST(CreateDataObjsTest, InputQuantitiesTakeTheirSourcesId) {
  tvml::TarvelModel model;
  // A2 writes a (out-port 1); B3 reads it as b (in-port 1), passes b on
  // (out-port 2) and computes c from it; D4 reads B3's port 2 as d and
  // computes e from it.
  tvml::Module* a2 = AddUnit(&model, 2);
  // a is A2's quantity 1, which out-port 1 exposes.
  AddState(a2, 1, "a", Cn("1"), Cn("0"));
  AddOutPort(a2, 1, 1);
  tvml::Module* b3 = AddUnit(&model, 3);
  AddInPort(b3, 1);
  AddReader(b3, PhysicalQuantity::kVariableParameter, 1, "b", 1);
  AddOutPort(b3, 2, 1);
  AddQuantity(b3, PhysicalQuantity::kVariableParameter, 2, "c",
              Assign("c", Apply(Element::kTimes, {Cn("2"), Ci("b")})));
  tvml::Module* d4 = AddUnit(&model, 4);
  AddInPort(d4, 1);
  AddReader(d4, PhysicalQuantity::kVariableParameter, 1, "d", 1);
  AddQuantity(d4, PhysicalQuantity::kVariableParameter, 2, "e", Assign("e", Ci("d")));
  // Edge 1 runs from port 1 of Uuid(2) to port 1 of Uuid(3). Edge 2 runs from port 2 of Uuid(3) to
  // port 1 of Uuid(4).
  AddEdge(&model, 1, Uuid(2), 1, Uuid(3), 1);
  AddEdge(&model, 2, Uuid(3), 2, Uuid(4), 1);

  Loaded run(model);
  ASSERT_TRUE(run.Create()) << run.error();
  // Only a, c and e become objects. b and d make none and are bound to a's id 0; d gets there
  // through both edges and b's pass-through.
  EXPECT_EQ(run.objects().size(), 3u);
  EXPECT_EQ(run.Object(1), "4 1 (= c{1} (* 2 b{0})) [0.01]");
  EXPECT_EQ(run.Object(2), "4 2 (= e{2} d{0}) [0.01]");
}

TEST(CreateDataObjsTest, InputWithoutExactlyOneSourceIsRefused) {
  tvml::TarvelModel model;
  for (int n : {2, 3}) {
    tvml::Module* writer = AddUnit(&model, n);
    AddState(writer, 1, "a", Cn("1"), Cn("0"));
    AddOutPort(writer, 1, 1);
  }
  tvml::Module* reader = AddUnit(&model, 4);
  AddInPort(reader, 1);
  AddReader(reader, PhysicalQuantity::kVariableParameter, 1, "b", 1);
  {
    Loaded run(model);
    EXPECT_FALSE(run.Create());
    EXPECT_EQ(run.error(),
              "in-port 1 is reached by no edge, but physical quantity \"b\" reads it (in module "
              "\"m4\", physical quantity 1 \"b\")");
  }
  // Now two writers, m2 and m3, reach the one in-port of m4, which b reads as a single value.
  AddEdge(&model, 1, Uuid(2), 1, Uuid(4), 1);
  AddEdge(&model, 2, Uuid(3), 1, Uuid(4), 1);
  Loaded run(model);
  EXPECT_FALSE(run.Create());
  // The two sources, in either order, and the two edges into the port.
  const std::string first = "physical quantity 1 \"a\" of module \"m2\" (module-id " +
                            Str(Uuid(2)) + ")",
                    second = "physical quantity 1 \"a\" of module \"m3\" (module-id " +
                             Str(Uuid(3)) + ")";
  const std::string head = "in-port 1 of module \"m4\" is reached by edge " + Str(Uuid(1, 0x70)) +
                           " and edge " + Str(Uuid(2, 0x70)) + ", from 2 quantities (";
  const std::string tail =
      "), and physical quantity \"b\" reads one value from it: give the port multiple=\"true\" "
      "and the quantity an <extra-implementation type=\"reduction\"> whose <definition "
      "type=\"reduction\"> combines them by sum, max, mean or min, or lead all but one edge "
      "elsewhere (in module \"m4\", physical quantity 1 \"b\")";
  // The two sources may be listed in either order, and both orders are accepted.
  EXPECT_TRUE(run.error() == head + first + ", " + second + tail ||
              run.error() == head + second + ", " + first + tail)
      << run.error();
}

TEST(CreateDataObjsTest, AliasesFeedingEachOtherAreRefused) {
  tvml::TarvelModel model;
  // A2 and B3 each pass their input on to the other.
  for (int n : {2, 3}) {
    tvml::Module* unit = AddUnit(&model, n);
    AddInPort(unit, 1);
    AddReader(unit, PhysicalQuantity::kVariableParameter, 1, "r", 1);
    // Each unit's out-port 2 passes on r, which only reads in-port 1. With the two edges below, no
    // quantity in the cycle computes a value.
    AddOutPort(unit, 2, 1);
  }
  AddEdge(&model, 1, Uuid(2), 2, Uuid(3), 1);
  AddEdge(&model, 2, Uuid(3), 2, Uuid(2), 1);
  Loaded run(model);
  EXPECT_FALSE(run.Create());
  EXPECT_EQ(run.error(),
            "in-port 1 of module \"m2\", which physical quantity \"r\" reads, leads back to it "
            "through quantities that each read a port: values flow from a quantity that computes "
            "one; lead one edge of the cycle from such a quantity (in module \"m2\", physical "
            "quantity 1 \"r\")");
}

// Writers A2, B3, C4 of a (out-port 1) and a reader R5 whose quantity q
// reads in-port 1 with an extra implementation.
class CombinationTest : public ::testing::Test {
 protected:
  // Writer n's state a starts at n. Edge n runs from its out-port 1 to in-port 1 of Uuid(5), and
  // is added before module 5 itself. extra_ gets no definition here; each test supplies one.
  void SetUp() override {
    for (int n : {2, 3, 4}) {
      tvml::Module* writer = AddUnit(&model_, n);
      AddState(writer, 1, "a", Cn("1"), Cn(std::to_string(n)));
      AddOutPort(writer, 1, 1);
      AddEdge(&model_, n, Uuid(n), 1, Uuid(5), 1);
    }
    tvml::Module* reader = AddUnit(&model_, 5);
    AddInPort(reader, 1);
    q_ = AddReader(reader, PhysicalQuantity::kVariableParameter, 1, "q", 1);
    extra_ = new tvml::ExtraImplementation(tvml::ExtraImplementation::kReduction,
                                           tvml::ExtraImplementation::kNoOrder);
    q_->set_extra_implementation(extra_);
  }

  tvml::TarvelModel model_;
  // Set in SetUp. Tests either give extra_ a definition or replace q_'s extra implementation.
  PhysicalQuantity* q_ = nullptr;
  tvml::ExtraImplementation* extra_ = nullptr;
};

TEST_F(CombinationTest, ReductionCombinesEverySource) {
  extra_->set_definition(new tvml::ReductionDefinition(tvml::Definition::kMean));
  Loaded run(model_);
  ASSERT_TRUE(run.Create()) << run.error();
  // Three states a, with ids 0 to 2 in writer order, and q with id 3.
  ASSERT_EQ(run.objects().size(), 4u);
  const std::string object = run.Object(3);
  EXPECT_EQ(object.rfind("4 3 (= q{3} (mean ", 0), 0u) << object;
  // One operand per source, named after it and bound to its state.
  for (int n : {2, 3, 4}) {
    // Writer n's operand is its md's uuid with the name a, bound to id n - 2.
    EXPECT_NE(object.find("multiple:" + Str(run.Find(n, "a")->md()->uuid()) + ":a{" +
                          std::to_string(n - 2) + "}"),
              std::string::npos)
        << object;
  }
}

TEST_F(CombinationTest, IterationLoopIsTheSum) {
  auto* loop = new tvml::IterationLoopDefinition;
  auto* iteration = new tvml::Iteration(1);
  iteration->set_begin(Assign("q", Cn("0")));
  // Begins at q = 0 and iterates q = q. The result prints as a sum over the sources.
  iteration->set_statement(Assign("q", Ci("q")));
  loop->set_iteration(iteration);
  extra_->set_definition(loop);
  Loaded run(model_);
  ASSERT_TRUE(run.Create()) << run.error();
  EXPECT_EQ(run.Object(3).rfind("4 3 (= q{3} (+ multiple:", 0), 0u) << run.Object(3);
}

TEST_F(CombinationTest, ReductionOfAPortWithoutEdgeIsRefused) {
  extra_->set_definition(new tvml::ReductionDefinition(tvml::Definition::kSum));
  tvml::Module* reader = model_.GetModule(Uuid(5));
  // A second in-port 2 with no edge, read by s. q keeps its valid sum, so only s can fail.
  AddInPort(reader, 2);
  PhysicalQuantity* lonely = AddReader(reader, PhysicalQuantity::kVariableParameter, 2, "s", 2);
  // Every sub-type fails with the same message about the missing edge.
  for (tvml::Definition::SubType sub_type : {tvml::Definition::kSum, tvml::Definition::kMean,
                                             tvml::Definition::kMax, tvml::Definition::kMin}) {
    auto* extra = new tvml::ExtraImplementation(tvml::ExtraImplementation::kReduction,
                                                tvml::ExtraImplementation::kNoOrder);
    extra->set_definition(new tvml::ReductionDefinition(sub_type));
    lonely->set_extra_implementation(extra);
    // Each round loads the model anew with s's latest extra implementation.
    Loaded run(model_);
    EXPECT_FALSE(run.Create());
    EXPECT_EQ(run.error(),
              "in-port 2 is reached by no edge, but physical quantity \"s\" reads it (in module "
              "\"m5\", physical quantity 2 \"s\")");
  }
}

TEST_F(CombinationTest, UnusableExtraImplementationsAreRefused) {
  const std::string neither =
      "the extra-implementation of physical quantity 1 \"q\", which reads in-port 1, is neither a "
      "reduction nor an iteration loop: a quantity that reads a port combines its sources with a "
      "<definition type=\"reduction\"> of sub-type sum, max, mean or min, or a <definition "
      "type=\"loop\" sub-type=\"iteration\">";
  // Four definitions that cannot combine the sources: a reduction without a sub-type, plain
  // MathML, no definition at all, and a loop with no iteration.
  const struct {
    tvml::Definition* definition;
    std::string error;
  } cases[] = {
      {new tvml::ReductionDefinition(tvml::Definition::kNoSubType),
       "the reduction of physical quantity 1 \"q\" names no way to combine its sources: give "
       "its <definition type=\"reduction\"> the sub-type sum, max, mean or min"},
      {new tvml::MathMLDefinition(tvml::Definition::kAe), neither},
      {nullptr, neither},
      {new tvml::IterationLoopDefinition,
       "the <iteration> of the extra-implementation of physical quantity 1 \"q\" lacks its "
       "<begin> or its <definition>: a loop over a port's sources has both"},
  };
  for (const auto& c : cases) {
    auto* extra = new tvml::ExtraImplementation(tvml::ExtraImplementation::kReduction,
                                                tvml::ExtraImplementation::kNoOrder);
    extra->set_definition(c.definition);
    q_->set_extra_implementation(extra);
    Loaded run(model_);
    EXPECT_FALSE(run.Create());
    const std::string& error = c.error;
    // Each message ends with the module and quantity where the fault was found.
    EXPECT_EQ(run.error(), error + " (in module \"m5\", physical quantity 1 \"q\")");
  }
}

TEST(CreateDataObjsTest, BrokenQuantitiesAreRefused) {
  const std::string no_math =
      "the <implementation> of physical quantity 1 \"x\" holds no MathML: give it a <definition> "
      "whose <math> defines the quantity";
  const struct {
    const char* name;
    void (*build)(tvml::Module* unit);
    std::string error;  // "PQ" stands for the quantity's printed form
  } cases[] = {
      {"state without initial value",
       [](tvml::Module* unit) {
         // A state with a rate but no initial value.
         AddQuantity(unit, PhysicalQuantity::kState, 1, "x", Assign("x", Cn("1")));
       },
       "physical quantity 1 \"x\", a state, has no <initial-value>: give it one that defines its "
       "value at the start"},
      {"state without MathML",
       [](tvml::Module* unit) {
         // An initial value, but no statement in the implementation.
         SetInitialValue(AddQuantity(unit, PhysicalQuantity::kState, 1, "x"), Assign("x", Cn("1")));
       },
       no_math},
      {"parameter without MathML",
       [](tvml::Module* unit) { AddQuantity(unit, PhysicalQuantity::kStaticParameter, 1, "x"); },
       no_math},
      {"initial value not defining a name of the rate",
       [](tvml::Module* unit) {
         PhysicalQuantity* x =
             AddQuantity(unit, PhysicalQuantity::kState, 1, "x", Assign("x", Cn("1")));
         // x's initial value assigns y, a name that belongs to quantity 2.
         SetInitialValue(x, Assign("y", Cn("0")));
         AddQuantity(unit, PhysicalQuantity::kVariableParameter, 2, "y", Assign("y", Cn("0")));
       },
       "physical quantity 1 \"x\" of module \"m2\" (module-id "
       "10000000-0000-0000-0000-000000000002) has an equation for y, the name of physical "
       "quantity 2 \"y\": a quantity's equations define its own name or its elements"},
      {"name defined nowhere",
       [](tvml::Module* unit) {
         // v reads w, which is nominal.
         AddQuantity(unit, PhysicalQuantity::kVariableParameter, 1, "v", Assign("v", Ci("w")));
         AddQuantity(unit, PhysicalQuantity::kNominal, 2, "w");
       },
       "physical quantity w is of type nominal, and nominal quantities are not simulated: no "
       "equation can read them"},
  };
  for (const auto& c : cases) {
    tvml::TarvelModel model;
    tvml::Module* unit = AddUnit(&model, 2);
    // Each case fills a fresh unit m2 and runs on its own.
    c.build(unit);
    Loaded run(model);
    EXPECT_FALSE(run.Create()) << c.name;
    const std::string& error = c.error;
    // The quantity refused is the first of the unit, x or v.
    const std::string first = error.find("nominal") == std::string::npos ? "x" : "v";
    EXPECT_EQ(run.error(), error + " (in module \"m2\", physical quantity 1 \"" + first + "\")")
        << c.name;
  }
}

tvsim::CalcObj* Var(const std::string& name) {
  // A variable node with UNDEFINED_VAR_ID, known only by its name until the objects bind it, as
  // /sbml:k{id} shows.
  return new tvsim::CalcVarObj(tvsim::UNDEFINED_VAR_ID, name);
}

// A quantity of the unit bridged to the SBML variable of the connector.
PhysicalQuantity* AddBridged(tvml::Module* unit, int id, const std::string& name,
                             const std::string& connector, tvml::Bridge::Direction direction) {
  PhysicalQuantity* pq =
      AddQuantity(unit, PhysicalQuantity::kVariableParameter, id, name, Assign(name, Cn("3")));
  // For kGet the statement is dropped and the definition becomes type bridge, so g prints as g =
  // /sbml:s. For kSet the statement h = 3 stays, and u reads h.
  if (direction == tvml::Bridge::kGet) {
    // The value comes from the bridge alone.
    base::Message message;
    pq->implementation()->set_definition(
        tvml::Definition::Create("assign", "bridge", "", &message));
    pq->implementation()->set_statement(nullptr);
  }
  // An SBML bridge with one connector, whose name is looked up as /sbml: plus that name.
  auto* bridge = new tvml::Bridge(tvml::Bridge::kSbml, "x", direction);
  auto* c = new tvml::Connector("x");
  c->set_name(connector);
  bridge->connectors().push_back(c);
  pq->implementation()->set_bridge(bridge);
  return pq;
}

// An SBML import in the functional unit F3 (inside a template T2 with the
// instances a and b, or alone): a state s, a constant k that an event sets,
// and an assigned variable u. The unit's g reads s, and h drives u. Frees
// whatever trees a failed load leaves unused.
class SbmlImport {
 public:
  // Declared after manager_, values_ can be bound to its default set here; Number depends on that.
  explicit SbmlImport(bool in_template) : values_(manager_.GetDefaultSet()) {
    tvml::Module* capsule = AddCapsule(&model_, 2);
    // Parent 2, the capsule, only when the template is to copy the unit.
    tvml::Module* unit = AddUnit(&model_, 3, in_template ? 2 : 0);
    AddBridged(unit, 1, "g", "s", tvml::Bridge::kGet);
    AddBridged(unit, 2, "h", "u", tvml::Bridge::kSet);
    if (in_template) {
      const boost::uuids::uuid template_id = AddTemplate(&model_, 1, capsule);
      AddInstance(&model_, 1, template_id, "a");
      AddInstance(&model_, 2, template_id, "b");
    }
    // Entries keyed by module Uuid(3): s' = k * s from 1, k constant at 0.5, u assigned 1, and an
    // event that sets k.
    Add(Uuid(3), "/sbml:s", sbml::AST::kOde,
        tvsim::CalcOperObj::Create2(tvsim::TIMES_NARY, Var("/sbml:k"), Var("/sbml:s")), 1);
    Add(Uuid(3), "/sbml:k", sbml::AST::kConstant, nullptr, 0.5);
    Add(Uuid(3), "/sbml:u", sbml::AST::kAssignment, Number(1), 0);
    AddClause(Uuid(3), "/sbml:k");
    // An import of a module that nothing instantiates.
    Add(Uuid(9), "/sbml:w", sbml::AST::kAssignment, Number(1), 0);
    AddClause(Uuid(9), "/sbml:w");
  }
  ~SbmlImport() {
    // Deletes the trees still attached. After a successful run all of them are null, so these
    // deletes do nothing.
    for (auto it = asts_.begin(); it != asts_.end(); ++it) delete it->second->calc_obj();
    for (auto it = clauses_.begin(); it != clauses_.end(); ++it) {
      // Only clauses whose assignment still holds a tree are released.
      if (it->second->assignment()->calc_obj() != nullptr) delete it->second->toCalcObj();
    }
  }

  tvsim::CalcObj* Number(double x) {
    // A constant tree whose double value lives in values_.
    return new tvsim::CalcConstObj(values_.CreateDataValDouble(x));
  }
  void Add(const boost::uuids::uuid& uuid, const std::string& name, sbml::AST::Type type,
           tvsim::CalcObj* tree, double initial_value) {
    auto* entry = new sbml::AST(name, type, tree);
    entry->set_initial_value(initial_value);
    // Keyed by the import's module and the variable's name, so the same name can appear under
    // several modules.
    std::pair<boost::uuids::uuid, std::string> key(uuid, name);
    asts_.insert(key, entry);
  }
  // when time > 1: target := 2
  void AddClause(boost::uuids::uuid uuid, const std::string& target) {
    // time gets TIME_VAR_ID directly, unlike the variables built by Var.
    tvsim::CalcObj* trigger = tvsim::CalcOperObj::Create2(
        tvsim::GT_NARY, new tvsim::CalcVarObj(tvsim::TIME_VAR_ID, "time"), Number(1));
    clauses_.insert(
        uuid, new sbml::EventClause(new sbml::AST("", sbml::AST::kTrigger, trigger),
                                    new sbml::AST(target, sbml::AST::kEventAssignment, Number(2))));
  }

  tvml::TarvelModel model_;
  tvsim::DataValManager manager_;
  tvsim::DataValSet& values_;
  sbml::ASTMap asts_;
  sbml::EventClauseMap clauses_;
};

TEST(SbmlImportTest, EveryInstanceGetsItsOwnObjects) {
  SbmlImport import(true);
  Loaded run(import.model_, &import.asts_, &import.clauses_);
  ASSERT_TRUE(run.Create()) << run.error();
  // Six objects per instance (k, k's event, s, u, g and h) and none for the import of Uuid(9).
  ASSERT_EQ(run.objects().size(), 12u);
  std::set<int> seen;
  for (int instance : {1, 2}) {
    // The objects of the instance's copy of F3, by name.
    const boost::uuids::uuid leaf = run.LeafBelow(Uuid(instance, 0x30));
    std::map<std::string, std::vector<int>> ids;
    for (int n = 0; n < 12; ++n) {
      if (run.Scope(n) == leaf) ids[run.Name(n)].push_back(n);
    }
    ASSERT_EQ(ids.size(), 5u);
    // Ids are collected in increasing order, so k's state comes before its event.
    ASSERT_EQ(ids["/sbml:k"].size(), 2u);  // the state and its event
    const std::string k = std::to_string(ids["/sbml:k"][0]);
    const std::string event = std::to_string(ids["/sbml:k"][1]);
    const std::string s = std::to_string(ids["/sbml:s"][0]);
    const std::string u = std::to_string(ids["/sbml:u"][0]);
    const std::string g = std::to_string(ids["g"][0]);
    const std::string h = std::to_string(ids["h"][0]);
    // The constant k becomes a state with rate 0 and initial value 0.5.
    EXPECT_EQ(run.Object(std::stoi(k)), "1 " + k + " INIT: (= /sbml:k{" + k +
                                            "} 0.5) (= (diff time{-2.1} /sbml:k{" + k +
                                            "}) 0) [0.01]");
    EXPECT_EQ(run.Object(std::stoi(s)), "1 " + s + " INIT: (= /sbml:s{" + s +
                                            "} 1) (= (diff time{-2.1} /sbml:s{" + s +
                                            "}) (* /sbml:k{" + k + "} /sbml:s{" + s + "})) [0.01]");
    EXPECT_EQ(
        run.Object(std::stoi(event)),
        "128 " + event + " (cond (if-then (> time{-2.1} 1) (= /sbml:k{" + k + "} 2))) [0.01]");
    // u is set from h through the kSet bridge; g reads s through the kGet bridge.
    EXPECT_EQ(run.Object(std::stoi(u)), "4 " + u + " (= /sbml:u{" + u + "} h{" + h + "}) [0.01]");
    EXPECT_EQ(run.Object(std::stoi(g)), "4 " + g + " (= g{" + g + "} /sbml:s{" + s + "}) [0.01]");
    EXPECT_EQ(run.Object(std::stoi(h)), "4 " + h + " (= h{" + h + "} 3) [0.01]");
    for (const auto& entry : ids) seen.insert(entry.second.begin(), entry.second.end());
  }
  // Each of the 12 ids belongs to exactly one instance's copy.
  EXPECT_EQ(seen.size(), 12u);
  // Every tree went to an object or was freed.
  for (auto it = import.asts_.begin(); it != import.asts_.end(); ++it) {
    EXPECT_EQ(it->second->calc_obj(), nullptr);
  }
  for (auto it = import.clauses_.begin(); it != import.clauses_.end(); ++it) {
    EXPECT_EQ(it->second->assignment()->calc_obj(), nullptr);
  }
}

TEST(SbmlImportTest, MemoryLinesFollowThePhases) {
  SbmlImport import(true);
  // Captures std::cerr for the run below.
  CerrCapture capture;
  Loaded run(import.model_, &import.asts_, &import.clauses_, true);
  ASSERT_TRUE(run.Create()) << run.error();
  const char* labels[] = {"CDO: end mapping TIME_VAR_ID",
                          "CDO: end create DataObjs for ASTs",
                          "CDO: end create DataObjs for EventClauses",
                          "CDO: end create DataObjs for TVML",
                          "CDO: end alias",
                          "CDO: end alias for multiple inputs",
                          "CDO: end RemapVarGIDs"};
  std::istringstream lines(capture.text());
  std::string line;
  // The first eight lines belong to the preprocessing phases and are skipped.
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(std::getline(lines, line));  // "PP: end ..."
  for (const char* label : labels) {
    ASSERT_TRUE(std::getline(lines, line));
    // Each line starts with "%," then the label and ", ", in this order.
    EXPECT_EQ(line.rfind(std::string("%,") + label + ", ", 0), 0u) << line;
  }
  // Nothing follows the last phase.
  EXPECT_FALSE(std::getline(lines, line));
}

// A connector that the import does not define may name what a quantity of
// the node defined before the bridge (a sum of what reaches a port can bear
// such a name); nothing defined after it, nor in another node.
TEST(SbmlImportTest, ConnectorsFindOnlyNamesDefinedBeforeThemInTheirNode) {
  const struct {
    const char* name;
    std::vector<std::pair<int, const char*>> defined;  // (id, name), in F4 for a negative id
    std::string error;
  } cases[] = {
      {"each defined before its bridge", {{3, "/sbml:a"}, {5, "/sbml:b"}}, ""},
      {"the second defined after its bridge",
       {{3, "/sbml:a"}, {7, "/sbml:b"}},
       "the bridge's connector names b, but the module defines no /sbml:b before it: its "
       "imported SBML model holds no variable of that id (in module \"m3\", physical quantity 6 "
       "\"gb\")"},
      {"the first defined in another node",
       {{-3, "/sbml:a"}, {5, "/sbml:b"}},
       "the bridge's connector names a, but the module defines no /sbml:a before it: its "
       "imported SBML model holds no variable of that id (in module \"m3\", physical quantity 4 "
       "\"ga\")"},
  };
  for (const auto& c : cases) {
    SbmlImport import(false);
    // Writer 6's out-port 1 feeds in-port 1 of F3 and of F4, through edges 1 and 2.
    tvml::Module* writer = AddUnit(&import.model_, 6);
    AddState(writer, 1, "w", Cn("1"), Cn("0"));
    AddOutPort(writer, 1, 1);
    tvml::Module* units[] = {import.model_.GetModule(Uuid(3)), AddUnit(&import.model_, 4)};
    for (int n : {0, 1}) {
      AddInPort(units[n], 1);
      AddEdge(&import.model_, n + 1, Uuid(6), 1, Uuid(3 + n), 1);
    }
    for (const auto& d : c.defined) {
      // d.first < 0 picks index true, which is F4; the absolute value is the quantity's id. Each
      // such quantity sums what reaches in-port 1 and is named like an SBML variable.
      PhysicalQuantity* sum = AddReader(units[d.first < 0], PhysicalQuantity::kVariableParameter,
                                        std::abs(d.first), d.second, 1);
      auto* extra = new tvml::ExtraImplementation(tvml::ExtraImplementation::kReduction,
                                                  tvml::ExtraImplementation::kNoOrder);
      extra->set_definition(new tvml::ReductionDefinition(tvml::Definition::kSum));
      sum->set_extra_implementation(extra);
    }
    // Asked between the definitions: what is defined after the first
    // question counts for the second.
    AddBridged(units[0], 4, "ga", "a", tvml::Bridge::kGet);
    AddBridged(units[0], 6, "gb", "b", tvml::Bridge::kGet);
    Loaded run(import.model_, &import.asts_, &import.clauses_);
    // The run succeeds exactly when the case expects no error; otherwise it fails at ga or gb.
    EXPECT_EQ(run.Create(), c.error.empty()) << c.name;
    EXPECT_EQ(run.error(), c.error) << c.name;
  }
}

TEST(SbmlImportTest, BrokenImportsAreRefused) {
  const std::string f3 = Str(Uuid(3));
  const struct {
    const char* name;
    void (*change)(SbmlImport* import);
    std::string error;
  } cases[] = {
      {"connector naming no SBML variable",
       [](SbmlImport* import) {
         // Quantity 3 of F3, bridged to a variable the import does not hold.
         AddBridged(import->model_.GetModule(Uuid(3)), 3, "m", "nothing", tvml::Bridge::kGet);
       },
       "the bridge's connector names nothing, but the module defines no /sbml:nothing before it: "
       "its imported SBML model holds no variable of that id (in module \"m3\", physical "
       "quantity 3 \"m\")"},
      {"entry of no known kind",
       [](SbmlImport* import) {
         import->Add(Uuid(3), "/sbml:t", sbml::AST::kTrigger, import->Number(0), 0);
       },
       "AST '/sbml:t' of unknown type: 0"},
      {"event setting no variable",
       [](SbmlImport* import) { import->AddClause(Uuid(3), "/sbml:nothing"); },
       "missing event assignment variable " + f3 + ":/sbml:nothing"},
  };
  for (const auto& c : cases) {
    SbmlImport import(false);
    // Each case changes a fresh import of F3, outside any template, before the run.
    c.change(&import);
    Loaded run(import.model_, &import.asts_, &import.clauses_);
    EXPECT_FALSE(run.Create()) << c.name;
    EXPECT_EQ(run.error(), c.error) << c.name;
  }
}

}  // namespace
}  // namespace tvpp
