/*
 * Checks that an Instance added to a TarvelModel keeps its module id, label and template id, and
 * that target modules and their target physical quantities are stored by id, where a later entry
 * under the same id takes the place of the earlier one.
 */
#include "tvml/instance.h"

#include <gtest/gtest.h>

#include "model_builder.h"
#include "tvml/implementation.h"

namespace tvml {
namespace {

using testing::Uuid;

TEST(InstanceTest, ReplacementsPerModuleAndQuantity) {
  TarvelModel model;
  auto* instance = new Instance(Uuid(1), "copy");
  model.AddInstance(instance);
  instance->set_template_id(Uuid(9));
  EXPECT_EQ(instance->module_id(), Uuid(1));
  EXPECT_EQ(instance->label(), "copy");
  EXPECT_EQ(instance->template_id(), Uuid(9));
  EXPECT_EQ(instance->GetTargetModule(Uuid(2)), nullptr);

  // The first target module holds quantity 1, so the nullptr lookup below shows that the replacing
  // module does not take over the quantities of the module it replaced.
  auto* replaced = new TargetModule(Uuid(2));
  replaced->AddTargetPhysicalQuantity(new TargetPhysicalQuantity(1));
  EXPECT_TRUE(instance->AddTargetModule(replaced));
  auto* target = new TargetModule(Uuid(2));
  // The uuid is already taken, yet the call returns true and the new module is stored in its
  // place.
  EXPECT_TRUE(instance->AddTargetModule(target));
  EXPECT_EQ(instance->GetTargetModule(Uuid(2)), target);
  EXPECT_EQ(target->GetTargetPhysicalQuantity(1), nullptr);

  auto* only_initial = new TargetPhysicalQuantity(4);
  only_initial->set_initial_value(new InitialValue);
  // The second initial value takes the place of the first, and the sanitizers would report the
  // first if it leaked.
  only_initial->set_initial_value(new InitialValue);
  EXPECT_TRUE(target->AddTargetPhysicalQuantity(only_initial));
  auto* both = new TargetPhysicalQuantity(5);
  both->set_implementation(new Implementation);
  both->set_initial_value(new InitialValue);
  target->AddTargetPhysicalQuantity(both);
  auto* both_again = new TargetPhysicalQuantity(5);
  // Carries neither implementation nor initial value, and the lookup below shows it takes id 5
  // from the fully set up quantity.
  target->AddTargetPhysicalQuantity(both_again);

  EXPECT_EQ(target->GetTargetPhysicalQuantity(4), only_initial);
  EXPECT_EQ(only_initial->implementation(), nullptr);
  EXPECT_NE(only_initial->initial_value(), nullptr);
  EXPECT_EQ(target->GetTargetPhysicalQuantity(5), both_again);
  EXPECT_EQ(target->GetTargetPhysicalQuantity(6), nullptr);
  // The model frees the whole chain once (address and leak sanitizers).
}

}  // namespace
}  // namespace tvml
