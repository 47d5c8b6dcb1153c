/*
 * Tests PhysicalQuantity: creation from type and id texts, defaults, and the owning setters for
 * dimension, implementation, initial value and extra implementation. It also covers the key built
 * from the module uuid, quantity id and indices, which does not depend on the process locale, as
 * well as ReferPort and aborts on misuse. The fixture makes one functional-unit module in a model
 * that frees every quantity created in it. It keeps that module's uuid as text, because each key
 * and printout begins with it.
 */
#include "tvml/physical_quantity.h"

#include <memory>
#include <sstream>

#include <gtest/gtest.h>
#include <boost/uuid/uuid_io.hpp>

#include "mathml/decimal_comma_locale.h"
#include "model_builder.h"
#include "tvml/definition.h"
#include "tvml/implementation.h"

namespace tvml {
namespace {

using testing::Uuid;

class PhysicalQuantityTest : public ::testing::Test {
 protected:
  PhysicalQuantityTest()
      : module_(new Module(&model_, Module::kFunctionalUnit, Uuid(1), "m")),
        module_text_(boost::uuids::to_string(Uuid(1))) {}

  TarvelModel model_;
  Module* module_;
  std::string module_text_;
};

// The type text must exactly match one of the six type names. The id may have surrounding spaces
// but no trailing text, and must be positive. A refused pair adds nothing to the module.
TEST_F(PhysicalQuantityTest, CreateFromTexts) {
  const struct {
    const char* type;
    const char* id;
    bool created;
    PhysicalQuantity::Type expected_type;
    int expected_id;
  } cases[] = {
      {"state", "1", true, PhysicalQuantity::kState, 1},
      {"variable-parameter", " 2 ", true, PhysicalQuantity::kVariableParameter, 2},
      {"variable-parameter", "2x", false, PhysicalQuantity::kState, 0},
      {"static-parameter", "3", true, PhysicalQuantity::kStaticParameter, 3},
      {"func-expression", "4", true, PhysicalQuantity::kFuncExpression, 4},
      {"nominal", "5", true, PhysicalQuantity::kNominal, 5},
      {"morphology", "6", true, PhysicalQuantity::kMorphology, 6},
      {"STATE", "7", false, PhysicalQuantity::kState, 0},
      {"", "7", false, PhysicalQuantity::kState, 0},
      {"state", "abc", false, PhysicalQuantity::kState, 0},
      {"state", "0", false, PhysicalQuantity::kState, 0},
      {"state", "-3", false, PhysicalQuantity::kState, 0},
  };
  for (const auto& c : cases) {
    const std::size_t before = module_->physical_quantities().size();
    PhysicalQuantity* pq = PhysicalQuantity::Create(module_, c.type, c.id);
    if (!c.created) {
      EXPECT_EQ(pq, nullptr) << c.type << " " << c.id;
      EXPECT_EQ(module_->physical_quantities().size(), before);
      continue;
    }
    ASSERT_NE(pq, nullptr) << c.type;
    EXPECT_EQ(pq->type(), c.expected_type);
    // GetTypeName gives back exactly the text the quantity was created from.
    EXPECT_EQ(pq->GetTypeName(), c.type);
    EXPECT_EQ(pq->physical_quantity_id(), c.expected_id);
    EXPECT_EQ(module_->GetPhysicalQuantity(c.expected_id), pq);
  }
}

TEST_F(PhysicalQuantityTest, Defaults) {
  auto* pq = new PhysicalQuantity(module_, PhysicalQuantity::kState, 1);
  EXPECT_EQ(pq->name(), "");
  EXPECT_EQ(pq->max_delay(), 0);
  EXPECT_EQ(pq->dimension(), nullptr);
  EXPECT_EQ(pq->implementation(), nullptr);
  EXPECT_EQ(pq->initial_value(), nullptr);
  EXPECT_EQ(pq->extra_implementation(), nullptr);

  // Dimension::Create returns an object the caller owns, held here in unique_ptr. A new matrix
  // starts with one row and one column.
  const std::unique_ptr<Dimension> matrix(Dimension::Create("matrix"));
  ASSERT_NE(matrix, nullptr);
  EXPECT_EQ(matrix->type(), Dimension::kMatrix);
  EXPECT_EQ(matrix->row(), 1);
  EXPECT_EQ(matrix->col(), 1);
  EXPECT_EQ(std::unique_ptr<Dimension>(Dimension::Create("scalar"))->type(), Dimension::kScalar);
  EXPECT_EQ(std::unique_ptr<Dimension>(Dimension::Create("vector"))->type(), Dimension::kVector);
  // The match is case sensitive, so "Vector" returns null and leaves nothing to free.
  EXPECT_EQ(Dimension::Create("Vector"), nullptr);

  // The owning setters release what they replace (leak sanitizer).
  pq->set_dimension(new Dimension(Dimension::kScalar));
  pq->set_dimension(new Dimension(Dimension::kVector));
  pq->set_implementation(new Implementation);
  pq->set_implementation(new Implementation);
  pq->set_initial_value(new InitialValue);
  pq->set_initial_value(new InitialValue);
  pq->set_extra_implementation(new ExtraImplementation(ExtraImplementation::kReduction));
  pq->set_extra_implementation(new ExtraImplementation(ExtraImplementation::kAdditional));
  pq->AddValueType(ValueType(ValueType::kDouble, 3));
  // max_delay keeps fractional values such as 2.5.
  pq->set_max_delay(2.5);
  EXPECT_EQ(pq->max_delay(), 2.5);
  EXPECT_EQ(pq->dimension()->type(), Dimension::kVector);
}

// The quantity keeps what an implementation or a dimension holds, not the
// object handed in; replacing or dropping releases what it held (leak
// sanitizer), and rows and columns set through dimension() stay.
TEST_F(PhysicalQuantityTest, ImplementationAndDimensionAreTakenOver) {
  auto* pq = new PhysicalQuantity(module_, PhysicalQuantity::kState, 1);
  auto* implementation = new Implementation;
  auto* definition = new AssignDefinition(Definition::kPort, Definition::kReference);
  definition->set_reference(new Reference(4));
  implementation->set_definition(definition);
  pq->set_implementation(implementation);
  ASSERT_NE(pq->implementation(), nullptr);
  EXPECT_EQ(pq->implementation()->definition(), definition);
  int port_id = 0;
  EXPECT_TRUE(pq->ReferPort(port_id));
  EXPECT_EQ(port_id, 4);
  // Handing the quantity its own implementation back keeps the same definition, so the setter must
  // not free what it goes on holding.
  pq->set_implementation(pq->implementation());
  EXPECT_EQ(pq->implementation()->definition(), definition);
  pq->set_implementation(new Implementation);
  ASSERT_NE(pq->implementation(), nullptr);
  EXPECT_EQ(pq->implementation()->definition(), nullptr);
  // A fresh implementation has no definition, so ReferPort now returns false.
  EXPECT_FALSE(pq->ReferPort(port_id));
  pq->set_implementation(nullptr);
  EXPECT_EQ(pq->implementation(), nullptr);

  pq->set_dimension(new Dimension(Dimension::kMatrix));
  pq->dimension()->set_row(3);
  pq->dimension()->set_col(2);
  EXPECT_EQ(pq->dimension()->row(), 3);
  EXPECT_EQ(pq->dimension()->col(), 2);
  // The key is the module uuid text, a colon, quantity id 1, and then both indices of the matrix
  // as given, [1][2].
  EXPECT_EQ(pq->GetKey(1, 2), module_text_ + ":1[1][2]");
  pq->set_dimension(nullptr);
  EXPECT_EQ(pq->dimension(), nullptr);
}

// Within the key the quantity shows up by its id, 12, and never by its name. A scalar drops both
// indices, a vector keeps the first and a matrix keeps both, while printing the quantity uses its
// name "volume".
TEST_F(PhysicalQuantityTest, KeyNamesTheIdAndPrintingNamesTheName) {
  auto* pq = new PhysicalQuantity(module_, PhysicalQuantity::kState, 12);
  pq->set_name("volume");
  const struct {
    Dimension::Type type;
    std::string suffix;
  } cases[] = {
      {Dimension::kScalar, ""},
      {Dimension::kVector, "[2]"},
      {Dimension::kMatrix, "[2][5]"},
  };
  for (const auto& c : cases) {
    // Each new dimension replaces the one set on the previous pass, which the setter releases.
    pq->set_dimension(new Dimension(c.type));
    EXPECT_EQ(pq->GetKey(2, 5), module_text_ + ":12" + c.suffix);
  }
  std::ostringstream out;
  out << *pq;
  EXPECT_EQ(out.str(), module_text_ + ":volume");
}

// A key names the quantity the same way whatever locale the host program has
// set: a German locale would otherwise group the digits as 1.234.
TEST_F(PhysicalQuantityTest, KeyIgnoresTheProcessLocale) {
  tvsim_test::DecimalCommaLocale locale;
  if (!locale.ok()) GTEST_SKIP() << "no decimal-comma locale available";
  auto* pq = new PhysicalQuantity(module_, PhysicalQuantity::kState, 1234);
  pq->set_dimension(new Dimension(Dimension::kMatrix));
  // Id and indices of 1000 and above are chosen so that any digit grouping from the locale would
  // show up in the key.
  EXPECT_EQ(pq->GetKey(1000, 20000), module_text_ + ":1234[1000][20000]");
}

// ReferPort succeeds only for an assign definition of sub-type kPort whose reference names a
// positive port, and it writes port_id only on success.
TEST_F(PhysicalQuantityTest, ReferPortNeedsAnAssignmentFromAPositivePort) {
  auto assign = [](Definition::SubType sub_type, int port_id) {
    auto* definition = new AssignDefinition(sub_type, Definition::kReference);
    // A negative port_id here leaves the definition without any reference.
    if (port_id >= 0) definition->set_reference(new Reference(port_id));
    return definition;
  };
  const struct {
    const char* what;
    Definition* definition;  // owned by the implementation below
    bool with_implementation;
    bool refers;
  } cases[] = {
      {"port 4", assign(Definition::kPort, 4), true, true},
      {"no implementation", nullptr, false, false},
      {"no definition", nullptr, true, false},
      {"bridge", assign(Definition::kBridge, 4), true, false},
      {"port 0", assign(Definition::kPort, 0), true, false},
      {"no reference", assign(Definition::kPort, -1), true, false},
      {"mathml", new MathMLDefinition(Definition::kOde), true, false},
  };
  int id = 1;
  for (const auto& c : cases) {
    auto* pq = new PhysicalQuantity(module_, PhysicalQuantity::kVariableParameter, id++);
    if (c.with_implementation) {
      auto* implementation = new Implementation;
      implementation->set_definition(c.definition);
      pq->set_implementation(implementation);
    }
    // Starts at -5, so a false result is shown to leave the output untouched.
    int port_id = -5;
    EXPECT_EQ(pq->ReferPort(port_id), c.refers) << c.what;
    EXPECT_EQ(port_id, c.refers ? 4 : -5) << c.what;
  }
}

TEST_F(PhysicalQuantityTest, DeathOnMisuse) {
  auto* pq = new PhysicalQuantity(module_, PhysicalQuantity::kState, 1);
  // GetKey on a quantity without a dimension aborts.
  EXPECT_DEATH(pq->GetKey(0, 0), "dimension_");
  // Building a quantity with no module aborts.
  EXPECT_DEATH(PhysicalQuantity(nullptr, PhysicalQuantity::kState, 2), "module");
}

}  // namespace
}  // namespace tvml
