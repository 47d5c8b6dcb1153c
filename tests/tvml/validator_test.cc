/*
 * Checks that validating a TarvelModel stops at one error, picked by a fixed order, and that a
 * Validator can answer without a message. Each case builds a fresh model through its lambda and
 * validates it twice, each time with a fresh base::Message, so the verdict, the text and the count
 * of one error or none must match across calls. A duplicate module-id comes before a missing
 * implementation. Among quantities the smaller module-id is reported first, then the smaller
 * physical-quantity-id, whatever order they were added in.
 */
#include "tvml/validator.h"

#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <boost/uuid/uuid_io.hpp>

#include "base/message.h"
#include "model_builder.h"
#include "tvml/definition.h"
#include "tvml/implementation.h"
#include "tvml/physical_quantity.h"

namespace tvml {
namespace {

using testing::Uuid;

// Adds quantity id to module. An Implementation is attached only when implementation is true, and
// it gets an ODE definition only when definition is also true. So (true, false) gives an
// implementation without a definition, and definition alone does nothing.
PhysicalQuantity* AddQuantity(Module* module, PhysicalQuantity::Type type, int id,
                              const std::string& name, bool implementation, bool definition) {
  auto* pq = new PhysicalQuantity(module, type, id);
  pq->set_name(name);
  if (implementation) {
    auto* holder = new Implementation;
    if (definition) holder->set_definition(new MathMLDefinition(Definition::kOde));
    pq->set_implementation(holder);
  }
  return pq;
}

TEST(ValidatorTest, ReportsTheFirstErrorInOrder) {
  const std::string m = boost::uuids::to_string(Uuid(1));
  const struct {
    const char* what;
    std::function<void(TarvelModel*)> build;
    std::string error;  // empty: valid
  } cases[] = {
      {"state without implementation",
       [](TarvelModel* model) {
         auto* module = new Module(model, Module::kFunctionalUnit, Uuid(1), "m");
         AddQuantity(module, PhysicalQuantity::kState, 1, "x", false, false);
       },
       "physical quantity 1 \"x\" of module \"m\" has no <implementation>: a state, a "
       "variable-parameter and a static-parameter each have one that computes their value"},
      {"implementation without definition",
       [](TarvelModel* model) {
         auto* module = new Module(model, Module::kFunctionalUnit, Uuid(1), "m");
         AddQuantity(module, PhysicalQuantity::kStaticParameter, 1, "k", true, false);
       },
       "the <implementation> of physical quantity 1 \"k\" of module \"m\" holds no "
       "<definition>: give it the definition of the quantity's value"},
      {"duplicate module before a missing implementation",
       [](TarvelModel* model) {
         auto* module = new Module(model, Module::kFunctionalUnit, Uuid(1), "m");
         AddQuantity(module, PhysicalQuantity::kState, 1, "x", false, false);
         // A container that reuses Uuid(1). Its duplicate id is reported even though the state x
         // added before it has no implementation.
         new Module(model, Module::kContainer, Uuid(1), "again");
       },
       "same module-id already exists: " + m},
      {"smaller physical-quantity-id first",
       [](TarvelModel* model) {
         auto* module = new Module(model, Module::kFunctionalUnit, Uuid(1), "m");
         AddQuantity(module, PhysicalQuantity::kState, 9, "late", false, false);
         // Added after id 9, yet the error names id 2, so quantities are reported by id, not by
         // insertion order.
         AddQuantity(module, PhysicalQuantity::kVariableParameter, 2, "early", false, false);
       },
       "physical quantity 2 \"early\" of module \"m\" has no <implementation>: a state, a "
       "variable-parameter and a static-parameter each have one that computes their value"},
      {"smaller module-id first",
       [](TarvelModel* model) {
         auto* second = new Module(model, Module::kFunctionalUnit, Uuid(1, 0x20), "second");
         AddQuantity(second, PhysicalQuantity::kState, 1, "b", false, false);
         // Created after "second", yet the error names "first" at Uuid(1), so modules are ranked
         // by id.
         auto* first = new Module(model, Module::kFunctionalUnit, Uuid(1), "first");
         AddQuantity(first, PhysicalQuantity::kState, 2, "a", false, false);
       },
       "physical quantity 2 \"a\" of module \"first\" has no <implementation>: a state, a "
       "variable-parameter and a static-parameter each have one that computes their value"},
      {"unsimulated kinds need nothing",
       [](TarvelModel* model) {
         auto* module = new Module(model, Module::kFunctionalUnit, Uuid(1), "m");
         AddQuantity(module, PhysicalQuantity::kNominal, 1, "n", false, false);
         AddQuantity(module, PhysicalQuantity::kMorphology, 2, "o", false, false);
         // Nominal, morphology and func-expression quantities pass with no implementation, or with
         // one that holds no definition.
         AddQuantity(module, PhysicalQuantity::kFuncExpression, 3, "f", true, false);
       },
       ""},
      {"implementation with definition",
       [](TarvelModel* model) {
         auto* module = new Module(model, Module::kFunctionalUnit, Uuid(1), "m");
         AddQuantity(module, PhysicalQuantity::kState, 1, "x", true, true);
       },
       ""},
  };
  for (const auto& c : cases) {
    TarvelModel model;
    c.build(&model);
    // A second IsValid on the same model must neither add errors nor change its answer.
    for (int call = 0; call < 2; ++call) {
      base::Message message;
      EXPECT_EQ(model.IsValid(&message), c.error.empty()) << c.what;
      EXPECT_EQ(message.GetError(), c.error) << c.what;
      EXPECT_EQ(message.GetNumOfErrors(), c.error.empty() ? 0 : 1) << c.what;
    }
  }
}

TEST(ValidatorTest, IsValidWithoutMessageOnlyAnswers) {
  Validator validator;
  // A validator with no errors added is valid.
  EXPECT_TRUE(validator.IsValid(nullptr));
  validator.AddError("first");
  validator.AddError("second");
  // With a null message the call only answers. With a message, only the first of the two errors is
  // passed on.
  EXPECT_FALSE(validator.IsValid(nullptr));
  base::Message message;
  EXPECT_FALSE(validator.IsValid(&message));
  EXPECT_EQ(message.GetError(), "first");
}

}  // namespace
}  // namespace tvml
