// A module's quantities and ports in whatever order a file lists their ids:
// each is found by id as soon as it is added, a repeated id keeps its rule
// (a quantity is refused, a port replaces the one stored), and the walks go
// in id order.

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "model_builder.h"
#include "tvml/module.h"
#include "tvml/physical_quantity.h"
#include "tvml/port.h"
#include "tvml/validator.h"

namespace tvml {
namespace {

using testing::Uuid;

struct IdOrder {
  const char* what;
  std::vector<int> ids;  // in the order added; a repeated id comes again
};

const std::vector<IdOrder>& IdOrders() {
  static const std::vector<IdOrder> orders = {
      {"ascending", {1, 2, 3, 5, 8, 13}},
      {"descending", {13, 8, 5, 3, 2, 1}},
      {"shuffled", {5, 13, 1, 8, 3, 2}},
      {"two ascending runs interleaved", {1, 20, 2, 21, 3, 22, 4}},
      {"descending, then past the last", {9, 7, 4, 30, 31, 6}},
      {"repeats in and out of order", {10, 4, 10, 7, 4, 12, 7, 2}},
  };
  return orders;
}

TEST(ModuleOrderTest, QuantitiesInAnyIdOrderAreFoundAndWalkedInIdOrder) {
  for (const IdOrder& order : IdOrders()) {
    SCOPED_TRACE(order.what);
    TarvelModel model;
    auto* module = new Module(&model, Module::kFunctionalUnit, Uuid(1), "m");
    std::map<int, PhysicalQuantity*> kept;  // the first quantity of each id
    std::vector<std::string> errors;
    for (int id : order.ids) {
      const bool taken = kept.count(id) != 0;
      // Asked before each addition, as the reader does.
      EXPECT_EQ(module->GetPhysicalQuantity(id), taken ? kept[id] : nullptr) << id;
      auto* quantity = new PhysicalQuantity(module, PhysicalQuantity::kState, id);
      quantity->set_name("q" + std::to_string(id));
      if (taken) {
        errors.push_back("same physical-quantity-id already exists: " + std::to_string(id));
      } else {
        kept[id] = quantity;
      }
      // Everything added so far answers at once, and a refused quantity
      // never takes the place of the first.
      for (const auto& entry : kept) {
        EXPECT_EQ(module->GetPhysicalQuantity(entry.first), entry.second) << entry.first;
      }
    }
    EXPECT_EQ(model.validator()->errors(), errors);
    const int last = kept.rbegin()->first;
    for (int id : {0, -1, last + 1, last + 100}) {
      EXPECT_EQ(module->GetPhysicalQuantity(id), nullptr) << id;
    }
    for (int id = 1; id < last; ++id) {
      if (kept.count(id) == 0) {
        EXPECT_EQ(module->GetPhysicalQuantity(id), nullptr) << id;
      }
    }
    const std::vector<std::pair<int, PhysicalQuantity*>> expected(kept.begin(), kept.end());
    std::vector<std::pair<int, PhysicalQuantity*>> walked;
    for (const auto& entry : module->physical_quantities()) walked.push_back(entry);
    EXPECT_EQ(walked, expected);
    // After a walk, a quantity added out of order is found and walked in
    // its place too.
    int gap = 1;
    while (kept.count(gap) != 0) ++gap;
    ASSERT_LT(gap, last);
    kept[gap] = new PhysicalQuantity(module, PhysicalQuantity::kState, gap);
    EXPECT_EQ(module->GetPhysicalQuantity(gap), kept[gap]);
    EXPECT_EQ(module->GetPhysicalQuantity(last), kept[last]);
    walked.clear();
    for (const auto& entry : module->physical_quantities()) walked.push_back(entry);
    const std::vector<std::pair<int, PhysicalQuantity*>> with_gap(kept.begin(), kept.end());
    EXPECT_EQ(walked, with_gap);
  }
}

TEST(ModuleOrderTest, NameAndPortWalksTakeTheSmallestIdWhateverTheOrderAdded) {
  TarvelModel model;
  auto* module = new Module(&model, Module::kFunctionalUnit, Uuid(1), "m");
  // Added highest first: the walks must still meet id 2 first.
  for (int id : {9, 6, 2, 4}) {
    auto* quantity = new PhysicalQuantity(module, PhysicalQuantity::kState, id);
    quantity->set_name(id % 2 == 0 ? "even" : "odd");
  }
  EXPECT_EQ(module->GetPhysicalQuantityWithName("even")->physical_quantity_id(), 2);
  EXPECT_EQ(module->GetPhysicalQuantityWithName("odd")->physical_quantity_id(), 9);
  EXPECT_EQ(PhysicalQuantityNames(*module).Find("even")->physical_quantity_id(), 2);
}

TEST(ModuleOrderTest, PortsInAnyIdOrderAreFoundAndAReusedIdReplacesTheStoredPort) {
  for (const IdOrder& order : IdOrders()) {
    SCOPED_TRACE(order.what);
    TarvelModel model;
    auto* module = new Module(&model, Module::kFunctionalUnit, Uuid(1), "m");
    std::map<int, Port*> stored;  // the last port of each id
    for (size_t i = 0; i < order.ids.size(); ++i) {
      const int id = order.ids[i];
      EXPECT_EQ(module->GetPort(id), stored.count(id) != 0 ? stored[id] : nullptr) << id;
      // The direction tells a replacing port from the one it replaced.
      auto* port = new Port(i % 2 == 0 ? Port::kIn : Port::kOut, id, false);
      module->AddPort(port);
      stored[id] = port;
      for (const auto& entry : stored) EXPECT_EQ(module->GetPort(entry.first), entry.second);
    }
    const int last = stored.rbegin()->first;
    for (int id : {0, -1, last + 1}) EXPECT_EQ(module->GetPort(id), nullptr) << id;
    const std::vector<std::pair<int, Port*>> expected(stored.begin(), stored.end());
    std::vector<std::pair<int, Port*>> walked;
    for (const auto& entry : module->ports()) walked.push_back(entry);
    EXPECT_EQ(walked, expected);
    // Adding the same port again keeps it.
    Port* first = stored.begin()->second;
    module->AddPort(first);
    EXPECT_EQ(module->GetPort(stored.begin()->first), first);
    EXPECT_EQ(module->ports().size(), stored.size());
  }
}

}  // namespace
}  // namespace tvml
