/*
 * Tests Module behaviour: module types read from text, refusal of unknown type texts and repeated
 * quantity ids, aborts on misuse, Port creation from texts and replacement under a reused id,
 * quantity lookups by id, name and referred port, and the time step and scale a module takes on
 * through capsulations. A module of known type registers itself with the TarvelModel passed in,
 * and the model frees every module, port and quantity, so the tests allocate with new and never
 * delete. Errors build up in model.validator() in the order the model records them, and in these
 * cases the message handed to IsValid carries the earliest.
 */
#include "tvml/module.h"

#include <map>
#include <memory>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <boost/uuid/uuid_io.hpp>

#include "base/message.h"
#include "model_builder.h"
#include "tvml/definition.h"
#include "tvml/implementation.h"
#include "tvml/physical_quantity.h"
#include "tvml/validator.h"

namespace tvml {
namespace {

using testing::AddCapsule;
using testing::AddUnit;
using testing::Enclose;
using testing::kSecond;
using testing::SetGlobalStep;
using testing::Uuid;

// Each of the three type texts sets exactly one of the three type predicates, and a module built
// from text starts with no name, no template flag, no capsulation and no time discretization.
TEST(ModuleTest, TypeFromText) {
  TarvelModel model;
  const struct {
    const char* text;
    int n;
    bool functional_unit, container, capsule;
  } cases[] = {
      {"functional-unit", 1, true, false, false},
      {"container", 2, false, true, false},
      {"capsule", 3, false, false, true},
  };
  for (const auto& c : cases) {
    // Built from a type text with no name argument, so the name stays empty.
    auto* module = new Module(&model, c.text, Uuid(c.n));
    EXPECT_EQ(model.GetModule(Uuid(c.n)), module);
    EXPECT_EQ(module->IsFunctionalUnit(), c.functional_unit) << c.text;
    EXPECT_EQ(module->IsContainer(), c.container) << c.text;
    EXPECT_EQ(module->IsCapsule(), c.capsule) << c.text;
    EXPECT_EQ(module->name(), "");
    EXPECT_FALSE(module->is_template());
    EXPECT_EQ(module->capsulation(), nullptr);
    EXPECT_EQ(module->time_discretization(), nullptr);
  }
  base::Message message;
  // A model that holds only these three bare modules passes validation.
  EXPECT_TRUE(model.IsValid(&message));
}

TEST(ModuleTest, UnknownTypeTextIsRefusedNamingIt) {
  TarvelModel model;
  // The type match is case sensitive, so "Capsule" is refused: the module reports itself as a
  // functional unit and is kept out of model.modules().
  auto* module = new Module(&model, "Capsule", Uuid(1));
  auto* empty = new Module(&model, "", Uuid(2));
  EXPECT_TRUE(module->IsFunctionalUnit());
  EXPECT_TRUE(model.modules().empty());
  // The reader may still fill the refused module; the model frees it.
  new PhysicalQuantity(module, PhysicalQuantity::kState, 1);
  // Adding a port to the module refused for its empty type text must not crash, and the model
  // still frees that port.
  empty->AddPort(new Port(Port::kIn, 1, false));
  base::Message message;
  EXPECT_FALSE(model.IsValid(&message));
  EXPECT_EQ(message.GetError(), "unknown type of <module>: Capsule");
  // The empty type text has its error at index 1 because the "Capsule" error was recorded first,
  // and the message ends right after the colon and space.
  EXPECT_EQ(model.validator()->errors().at(1), "unknown type of <module>: ");
}

// Each misuse aborts, and the regexes match the failing check text, with the parentheses escaped.
TEST(ModuleDeathTest, MisuseAborts) {
  TarvelModel model;
  EXPECT_DEATH(Module(nullptr, Module::kContainer, Uuid(1), "x"), "model");
  EXPECT_DEATH(Module(&model, static_cast<const char*>(nullptr), Uuid(1)), "type");
  auto* module = new Module(&model, Module::kContainer, Uuid(1), "x");
  // A port id must be positive, so id 0 aborts instead of being stored.
  EXPECT_DEATH(module->AddPort(new Port(Port::kIn, 0, false)), "port && port->port_id\\(\\) > 0");
  EXPECT_DEATH(new PhysicalQuantity(module, PhysicalQuantity::kState, -1),
               "physical_quantity && physical_quantity->physical_quantity_id\\(\\) > 0");
}

// The direction must be exactly "in" or "out". The id text may have surrounding spaces, but
// trailing text, zero, negative ids and values beyond a 32-bit int are refused. The multiple text
// never blocks creation, so "TRUE" and "1" still make a port.
TEST(PortTest, CreateFromTexts) {
  TarvelModel model;
  auto* module = new Module(&model, Module::kFunctionalUnit, Uuid(1), "m");
  const struct {
    const char* direction;
    const char* port_id;
    const char* multiple;
    bool created;
    Port::Direction expected_direction;
    int expected_id;
    bool expected_multiple;
  } cases[] = {
      {"in", "1", "true", true, Port::kIn, 1, true},
      {"out", " 12 ", "false", true, Port::kOut, 12, false},
      {"out", "13abc", "false", false, Port::kIn, 0, false},
      {"out", "1x", "false", false, Port::kIn, 0, false},
      {"in", "3", "TRUE", true, Port::kIn, 3, false},
      {"in", "4", "1", true, Port::kIn, 4, false},
      {"In", "5", "true", false, Port::kIn, 0, false},
      {"OUT", "5", "true", false, Port::kIn, 0, false},
      {"in", "abc", "true", false, Port::kIn, 0, false},
      {"in", "", "true", false, Port::kIn, 0, false},
      {"in", "0", "true", false, Port::kIn, 0, false},
      {"in", "-2", "true", false, Port::kIn, 0, false},
      {"in", "99999999999", "true", false, Port::kIn, 0, false},
  };
  for (const auto& c : cases) {
    // Counted before each call, so a refused text is shown to add no port to the module.
    const std::size_t before = module->ports().size();
    Port* port = Port::Create(module, c.direction, c.port_id, c.multiple);
    if (!c.created) {
      EXPECT_EQ(port, nullptr) << c.direction << " " << c.port_id;
      EXPECT_EQ(module->ports().size(), before);
      continue;
    }
    ASSERT_NE(port, nullptr) << c.direction << " " << c.port_id;
    EXPECT_EQ(port->direction(), c.expected_direction);
    EXPECT_EQ(port->port_id(), c.expected_id);
    // The three-text form of Create leaves ref-physical-quantity-id at 0.
    EXPECT_EQ(port->ref_physical_quantity_id(), 0);
    EXPECT_EQ(module->GetPort(c.expected_id), port);
  }

  // In the four-text form, the third text is the ref-physical-quantity-id, so this port refers to
  // quantity 7.
  Port* out = Port::Create(module, "out", "20", "7", "false");
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->ref_physical_quantity_id(), 7);
  // A ref-physical-quantity-id that is not a number refuses the whole port, and the GetPort check
  // below confirms that id 21 stays free.
  EXPECT_EQ(Port::Create(module, "out", "21", "x", "false"), nullptr);
  // Text after the number: "2O" is no quantity 2 (nor 20).
  EXPECT_EQ(Port::Create(module, "out", "21", "2O", "false"), nullptr);
  EXPECT_EQ(module->GetPort(21), nullptr);
  // A negative ref-physical-quantity-id is a number like any other: the port
  // exists and names no quantity (the translation reports it where it
  // matters), so an input port that carries one does not fail the model.
  Port* negative = Port::Create(module, "in", "21", "-1", "false");
  ASSERT_NE(negative, nullptr);
  EXPECT_EQ(negative->ref_physical_quantity_id(), -1);
  EXPECT_EQ(module->GetPort(21), negative);
}

// A second port under id 2 replaces the first rather than adding to it. The size stays 1, and the
// kOut direction proves the stored port is the second one.
TEST(PortTest, PortUnderAUsedIdReplacesTheFirst) {
  TarvelModel model;
  auto* module = new Module(&model, Module::kFunctionalUnit, Uuid(1), "m");
  Port::Create(module, "in", "2", "false");
  Port* second = Port::Create(module, "out", "2", "false");
  ASSERT_EQ(module->ports().size(), 1u);
  EXPECT_EQ(module->GetPort(2), second);
  EXPECT_EQ(module->GetPort(2)->direction(), Port::kOut);
  // Lookups with ids that name no port.
  EXPECT_EQ(module->GetPort(3), nullptr);
  EXPECT_EQ(module->GetPort(0), nullptr);
  EXPECT_EQ(module->GetPort(-1), nullptr);
  EXPECT_EQ(module->ports().size(), 1u);
}

// Covers three lookups. A name lookup returns the lowest id that carries the name: 3 is returned
// over 8, although 8 was added first. The name match is case sensitive. A port lookup finds the
// quantity whose implementation assigns from that port.
TEST(ModuleTest, PhysicalQuantityLookups) {
  TarvelModel model;
  auto* module = new Module(&model, Module::kFunctionalUnit, Uuid(1), "m");
  auto* high = new PhysicalQuantity(module, PhysicalQuantity::kState, 8);
  high->set_name("x");
  auto* low = new PhysicalQuantity(module, PhysicalQuantity::kState, 3);
  low->set_name("x");
  auto* reader = new PhysicalQuantity(module, PhysicalQuantity::kVariableParameter, 5);
  // The kPort sub-type with reference 4 makes reader the quantity that reads port 4.
  auto* definition = new AssignDefinition(Definition::kPort, Definition::kReference);
  definition->set_reference(new Reference(4));
  auto* implementation = new Implementation;
  implementation->set_definition(definition);
  reader->set_implementation(implementation);

  EXPECT_EQ(module->GetPhysicalQuantityWithName("x"), low);
  EXPECT_EQ(module->GetPhysicalQuantityWithName("X"), nullptr);
  EXPECT_EQ(module->GetPhysicalQuantity(8), high);
  EXPECT_EQ(module->GetPhysicalQuantity(4), nullptr);
  EXPECT_EQ(module->GetPhysicalQuantity(0), nullptr);
  EXPECT_EQ(module->GetPhysicalQuantityFromPortId(4), reader);
  // 5 is reader's own quantity id, but no quantity refers to port 5, so the lookup finds nothing.
  EXPECT_EQ(module->GetPhysicalQuantityFromPortId(5), nullptr);
  EXPECT_EQ(module->GetPhysicalQuantityFromPortId(0), nullptr);
  EXPECT_EQ(module->physical_quantities().size(), 3u);
  // Read in id order, whatever the order they were added in.
  const std::vector<std::pair<int, PhysicalQuantity*>> expected = {
      {3, low}, {5, reader}, {8, high}};
  std::vector<std::pair<int, PhysicalQuantity*>> walked;
  for (const auto& entry : module->physical_quantities()) walked.push_back(entry);
  EXPECT_EQ(walked, expected);
}

// A PhysicalQuantityNames index built once from the module must give the same answer as
// GetPhysicalQuantityWithName for every case, including repeated names added out of id order.
TEST(ModuleTest, NamesFiledOnceAnswerLikeTheWalk) {
  TarvelModel model;
  auto* module = new Module(&model, Module::kFunctionalUnit, Uuid(1), "m");
  const struct {
    int id;
    const char* name;
  } added[] = {{8, "x"}, {3, "x"}, {5, "b"}, {9, "a"}, {4, "xx"}, {6, "x"}};
  std::map<int, PhysicalQuantity*> by_id;
  for (const auto& q : added) {
    by_id[q.id] = new PhysicalQuantity(module, PhysicalQuantity::kState, q.id);
    by_id[q.id]->set_name(q.name);
  }
  const PhysicalQuantityNames names(*module);
  // Of a repeated name the smallest id, whatever the order added.
  const struct {
    const char* name;
    int id;  // 0: none
  } cases[] = {{"x", 3}, {"xx", 4}, {"a", 9}, {"b", 5}, {"X", 0}, {"x ", 0}, {"", 0}, {"c", 0}};
  for (const auto& c : cases) {
    PhysicalQuantity* expected = c.id == 0 ? nullptr : by_id[c.id];
    EXPECT_EQ(names.Find(c.name), expected) << c.name;
    EXPECT_EQ(module->GetPhysicalQuantityWithName(c.name), expected) << c.name;
  }
  auto* empty = new Module(&model, Module::kFunctionalUnit, Uuid(2), "e");
  // An index built over a module with no quantities finds nothing.
  EXPECT_EQ(PhysicalQuantityNames(*empty).Find("x"), nullptr);
}

TEST(ModuleTest, DuplicatePhysicalQuantityIsRefusedAndFreed) {
  TarvelModel model;
  auto* module = new Module(&model, Module::kFunctionalUnit, Uuid(1), "m");
  auto* first = new PhysicalQuantity(module, PhysicalQuantity::kState, 3);
  // The constructor is handed the module, and the explicit AddPhysicalQuantity below is still
  // refused because id 3 is held by first.
  auto* second = new PhysicalQuantity(module, PhysicalQuantity::kNominal, 3);
  EXPECT_FALSE(module->AddPhysicalQuantity(second));
  // The reader still sets the refused quantity up; the module frees it.
  second->set_implementation(new Implementation);
  // The first quantity stays under id 3, kept with its kState type, and only one entry exists.
  EXPECT_EQ(module->GetPhysicalQuantity(3), first);
  EXPECT_EQ(module->physical_quantities().size(), 1u);
  // The error text names the repeated id.
  EXPECT_EQ(model.validator()->errors().at(0), "same physical-quantity-id already exists: 3");
  base::Message message;
  EXPECT_FALSE(model.IsValid(&message));
  EXPECT_EQ(message.GetError(), "same physical-quantity-id already exists: 3");
}

// Model counted in seconds with step 1; unit 9 is the millisecond.
class ModuleTimeTest : public ::testing::Test {
 protected:
  // Sets a global step of 1 in unit 3, the second, and defines unit 9 as the second with the
  // "milli" prefix.
  void SetUp() override {
    SetGlobalStep(&model_, kSecond, base::TimeStep(1));
    AddUnit(&model_, 9, "millisecond", kSecond, "milli", "");
  }

  // Failing calls get outputs preset to this value, so the test can show that a failed walk writes
  // nothing.
  static constexpr int kUnchanged = 7;
  TarvelModel model_;
};

// Only the outer capsule has its own discretization, 5 in unit 9. The inner capsule and the unit
// enclosed by it both reach it through their capsulations.
TEST_F(ModuleTimeTest, NestedCapsulesTakeTheOuterCapsulesStep) {
  Module* outer = AddCapsule(&model_, 1, 9, base::TimeStep(5));
  auto* inner = new Module(&model_, Module::kCapsule, Uuid(2), "inner");
  Enclose(inner, outer->module_id());
  auto* unit = new Module(&model_, Module::kFunctionalUnit, Uuid(3), "unit");
  Enclose(unit, inner->module_id());

  for (const Module* module : {outer, inner, unit}) {
    base::TimeStep step;
    ASSERT_TRUE(module->GetTimeStep(&step));
    // 5 milliseconds is 5/1000 of a second, which reduces to the step 1/200.
    EXPECT_EQ(step, base::TimeStep(1, 200));
    base::TimeScale scale;
    ASSERT_TRUE(module->GetTimeScale(&scale));
    // The scale comes from the millisecond unit the capsule steps in, 1/1000 of a second.
    EXPECT_EQ(scale, base::TimeScale(1, 1000));
  }
  EXPECT_TRUE(model_.IsValid(nullptr));
}

// The container's own discretization, a capsulation marked not enclosed, a capsule with no
// discretization and a module enclosed by that capsule all fall back to the global step of 1
// second at scale 1.
TEST_F(ModuleTimeTest, OnlyACapsulesOwnDiscretizationCounts) {
  auto* container = new Module(&model_, Module::kContainer, Uuid(1), "container");
  container->set_time_discretization(testing::NewTimeDiscretization(9, base::TimeStep(5)));
  auto* open = new Module(&model_, Module::kFunctionalUnit, Uuid(2), "open");
  open->set_capsulation(new Capsulation(false));
  auto* bare_capsule = new Module(&model_, Module::kCapsule, Uuid(3), "capsule");
  auto* enclosed = new Module(&model_, Module::kFunctionalUnit, Uuid(4), "enclosed");
  Enclose(enclosed, bare_capsule->module_id());

  for (const Module* module : {container, open, bare_capsule, enclosed}) {
    base::TimeStep step;
    ASSERT_TRUE(module->GetTimeStep(&step));
    EXPECT_EQ(step, base::TimeStep(1));
    // Preset to 5 so the check shows that the call overwrites the scale with 1.
    base::TimeScale scale(5);
    ASSERT_TRUE(module->GetTimeScale(&scale));
    EXPECT_EQ(scale, base::TimeScale(1));
  }
  // Without a global discretization the model's default step holds.
  TarvelModel bare;
  auto* module = new Module(&bare, Module::kFunctionalUnit, Uuid(1), "m");
  base::TimeStep step;
  ASSERT_TRUE(module->GetTimeStep(&step));
  // With no numerical configuration, the bare model's step comes out as 1/100.
  EXPECT_EQ(step, base::TimeStep(1, 100));
}

// Builds four kinds of broken capsulation. The first is a capsule stepping in a unit with exponent
// 2, which is no time unit. The others are a capsulation naming a missing module, an enclosed flag
// with no capsule named, and two capsules that enclose each other. Modules placed inside the
// broken ones fail as well.
TEST_F(ModuleTimeTest, BrokenCapsulationsFailTheWalk) {
  // A capsule in a unit without time scale.
  AddUnit(&model_, 10, "square second", kSecond, "", "", "2");
  Module* odd_capsule = AddCapsule(&model_, 1, 10, base::TimeStep(1));
  auto* inside_odd = new Module(&model_, Module::kFunctionalUnit, Uuid(2), "inside odd");
  Enclose(inside_odd, odd_capsule->module_id());
  // A capsulation naming a module that does not exist.
  auto* orphan = new Module(&model_, Module::kFunctionalUnit, Uuid(3), "orphan");
  Enclose(orphan, Uuid(99));
  // An enclosed state with no capsule named.
  auto* unnamed = new Module(&model_, Module::kFunctionalUnit, Uuid(4), "unnamed");
  unnamed->set_capsulation(new Capsulation(true));
  // Two capsules without own step that enclose each other, and a module
  // inside them.
  auto* ping = new Module(&model_, Module::kCapsule, Uuid(5), "ping");
  auto* pong = new Module(&model_, Module::kCapsule, Uuid(6), "pong");
  Enclose(ping, pong->module_id());
  Enclose(pong, ping->module_id());
  auto* inside_cycle = new Module(&model_, Module::kFunctionalUnit, Uuid(7), "inside cycle");
  Enclose(inside_cycle, ping->module_id());

  for (const Module* module : {odd_capsule, inside_odd, orphan, unnamed, ping, inside_cycle}) {
    // The preset value must survive a failed call unchanged.
    base::TimeStep step(kUnchanged);
    EXPECT_FALSE(module->GetTimeStep(&step)) << module->name();
    EXPECT_EQ(step, base::TimeStep(kUnchanged));
    base::TimeScale scale(kUnchanged);
    EXPECT_FALSE(module->GetTimeScale(&scale)) << module->name();
    EXPECT_EQ(scale, base::TimeScale(kUnchanged));
  }

  // Appended to both cycle errors, once seen from ping and once from pong.
  const std::string cycle =
      ": a capsule cannot lie inside a module it encloses; leave out the <capsulation> of the "
      "module meant to be outermost";
  // The modules inside the odd capsule and inside the cycle have no errors of their own. The
  // step-unit error names the capsule "capsule", since AddCapsule gives every capsule that name,
  // and it comes after the capsulation errors even though that capsule was created first.
  const std::vector<std::string> expected = {
      "module \"orphan\" is capsulated by module-id " + boost::uuids::to_string(Uuid(99)) +
          ", which no <module> has: name a capsule of the model, or leave the <capsulation> out",
      "module \"unnamed\" is capsulated, but its <capsulation> names no capsule: give it a "
      "<capsulated-by module-id=\"...\"/>",
      "module \"ping\" is capsulated by module \"pong\", which is capsulated by module \"ping\"" +
          cycle,
      "module \"pong\" is capsulated by module \"ping\", which is capsulated by module \"pong\"" +
          cycle,
      // The capsule stepping in a unit the model does not define.
      "the step of capsule \"capsule\" is given in unit-id 10, which is no time unit: give "
      "unit-id 3, the second, or the unit-id of a time unit of the <unit-set>",
  };
  // IsValid also accepts a null message and still returns the verdict.
  EXPECT_FALSE(model_.IsValid(nullptr));
  EXPECT_EQ(model_.validator()->errors(), expected);
}

}  // namespace
}  // namespace tvml
