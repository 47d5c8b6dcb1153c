/*
 * Tests for PQ and PQNetwork. A PQ pairs a node (MD) with a model quantity and answers its
 * implementation and initial value from an attached target override wherever that override has the
 * part, otherwise from the quantity. The fixture builds one functional unit with in-port 3, two
 * readers of that port and one unrelated parameter, and registers them through CreatePQ, keeping
 * the returned pointers by quantity id. The tests compare those pointers with the answers of the
 * port and id lookups, the node-ordered pqs and GetMDRange, the direction lookups and RemovePQ,
 * and check the exact errors Span records.
 */
#include "tvpp/pq_network.h"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/uuid/uuid_io.hpp>

#include "base/message.h"
#include "tvpp/md.h"
#include "tvpp/pq.h"
#include "tvpp_model.h"

namespace tvpp {
namespace {

using testing::AddInPort;
using testing::AddQuantity;
using testing::AddReader;
using testing::AddUnit;
using testing::Uuid;
using tvml::PhysicalQuantity;

// The override is consulted part by part. With no target, or a target holding neither part, both
// reads fall back to x. Giving the target an initial value switches only that read, and giving it
// an implementation then switches the other.
TEST(PQTest, OverrideTakesPrecedenceOnlyWhereItHasAPart) {
  tvml::TarvelModel model;
  tvml::Module* unit = AddUnit(&model, 1);
  PhysicalQuantity* x = AddQuantity(unit, PhysicalQuantity::kState, 3, "x");
  x->set_initial_value(new tvml::InitialValue);
  MD md(Uuid(8, 0x40), unit);
  PQ pq(&md, x);
  EXPECT_EQ(pq.GetImplementation(), x->implementation());
  EXPECT_EQ(pq.GetInitialValue(), x->initial_value());

  // The target is built with 3, the same number x was made with.
  tvml::TargetPhysicalQuantity target(3);
  pq.set_target_physical_quantity(&target);
  EXPECT_EQ(pq.GetImplementation(), x->implementation());
  EXPECT_EQ(pq.GetInitialValue(), x->initial_value());

  target.set_initial_value(new tvml::InitialValue);
  EXPECT_EQ(pq.GetImplementation(), x->implementation());
  EXPECT_EQ(pq.GetInitialValue(), target.initial_value());
  target.set_implementation(new tvml::Implementation);
  EXPECT_EQ(pq.GetImplementation(), target.implementation());

  // Streaming a PQ joins three parts with colons: the node's uuid, the unit's uuid and the
  // quantity name. Uuid(1) is the uuid the unit was built with.
  std::ostringstream text;
  text << pq;
  EXPECT_EQ(text.str(),
            boost::uuids::to_string(Uuid(8, 0x40)) + ":" + boost::uuids::to_string(Uuid(1)) + ":x");
}

// Holds one unit, one heap node md_ that TearDown deletes, and the network under test. pq_ is
// indexed by quantity id, so it has 7 slots to reach id 6, and slots 0 to 3 stay null.
class PQNetworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unit_ = AddUnit(&model_, 1);
    AddInPort(unit_, 3);
    md_ = new MD(Uuid(1), unit_);
    // Quantities 4 and 5 both read port 3; quantity 6 reads nothing.
    for (int id : {4, 5}) {
      // The last argument of AddReader is the port the reader reads, so both 4 and 5 read port 3.
      pq_[id] = Add(AddReader(unit_, PhysicalQuantity::kVariableParameter, id, "r", 3));
    }
    pq_[6] = Add(AddQuantity(unit_, PhysicalQuantity::kStaticParameter, 6, "k"));
  }
  void TearDown() override { delete md_; }

  PQ* Add(const PhysicalQuantity* physical_quantity) {
    return network_.CreatePQ(md_, physical_quantity);
  }

  tvml::TarvelModel model_;
  tvml::Module* unit_ = nullptr;
  MD* md_ = nullptr;
  PQ* pq_[7] = {};
  PQNetwork network_;
};

TEST_F(PQNetworkTest, ReadersOfAPortAndQuantitiesExposedById) {
  base::Message message;
  // Span checks every registered quantity. It succeeds here, so it records no error.
  ASSERT_TRUE(network_.Span(&message));
  std::vector<PQ*> found;
  network_.GetReaders(md_, 3, &found);
  // Readers come back in the order they were created: 4, then 5.
  EXPECT_EQ(found, (std::vector<PQ*>{pq_[4], pq_[5]}));
  found.clear();
  // 6 names a quantity, not a port, so the port lookup finds nothing.
  network_.GetReaders(md_, 6, &found);
  EXPECT_TRUE(found.empty());
  for (int id : {4, 5, 6}) {
    found.clear();
    // GetExposed finds quantities by their id, and each id here has exactly one PQ on md_.
    network_.GetExposed(md_, id, &found);
    EXPECT_EQ(found, (std::vector<PQ*>{pq_[id]}));
  }
  MD other(Uuid(2), unit_);
  found.clear();
  // Lookups are keyed by node as well. Another node over the same unit sees none of md_'s
  // quantities.
  network_.GetExposed(&other, 4, &found);
  EXPECT_TRUE(found.empty());
}

// The answers follow the quantities made and removed between questions, on
// nodes made in any order.
TEST_F(PQNetworkTest, PortQuestionsFollowQuantitiesMadeAndRemovedBetweenThem) {
  MD later(Uuid(2), unit_);
  const PhysicalQuantity* reader = pq_[4]->physical_quantity();
  const PhysicalQuantity* k = pq_[6]->physical_quantity();
  auto readers = [this](const MD* md, int port_id) {
    std::vector<PQ*> found;
    network_.GetReaders(md, port_id, &found);
    return found;
  };
  auto exposed = [this](const MD* md, int id) {
    std::vector<PQ*> found;
    network_.GetExposed(md, id, &found);
    return found;
  };
  // Before any quantity is made on the later node, it has no readers.
  EXPECT_TRUE(readers(&later, 3).empty());
  PQ* later_reader = network_.CreatePQ(&later, reader);
  PQ* later_k = network_.CreatePQ(&later, k);
  // Made on the first node after the later node's: still after its own.
  PQ* again = network_.CreatePQ(md_, reader);
  // Within a node, results keep creation order even though the later node's PQs were made between
  // them.
  EXPECT_EQ(readers(md_, 3), (std::vector<PQ*>{pq_[4], pq_[5], again}));
  EXPECT_EQ(readers(&later, 3), (std::vector<PQ*>{later_reader}));
  EXPECT_EQ(exposed(md_, 4), (std::vector<PQ*>{pq_[4], again}));
  EXPECT_EQ(exposed(&later, 6), (std::vector<PQ*>{later_k}));
  // RemovePQ takes a list of nodes and drops all of md_'s quantities, including again. The later
  // node's quantities stay.
  network_.RemovePQ({md_});
  EXPECT_TRUE(readers(md_, 3).empty());
  EXPECT_TRUE(exposed(md_, 6).empty());
  EXPECT_EQ(readers(&later, 3), (std::vector<PQ*>{later_reader}));
  // Dropped files are made again at the next question.
  network_.DropPortIndex();
  // reader is quantity 4, so after the drop the rebuilt lookup finds later_reader by id.
  EXPECT_EQ(exposed(&later, 4), (std::vector<PQ*>{later_reader}));
}

// Quantities made out of node order (those of the model's own nodes after
// the copies') still come by node, then in the order made.
TEST(PQNetworkOrderTest, QuantitiesComeByNodeThenInTheOrderMade) {
  tvml::TarvelModel model;
  tvml::Module* unit = AddUnit(&model, 1);
  const PhysicalQuantity* x = AddQuantity(unit, PhysicalQuantity::kState, 1, "x");
  const PhysicalQuantity* y = AddQuantity(unit, PhysicalQuantity::kState, 2, "y");
  MD first(Uuid(1), unit);
  MD second(Uuid(2), unit);
  MD third(Uuid(3), unit);
  PQNetwork network;
  // The creation order is third, first, first, second. Iteration must still group by node.
  PQ* third_x = network.CreatePQ(&third, x);
  PQ* first_x = network.CreatePQ(&first, x);
  PQ* first_y = network.CreatePQ(&first, y);
  PQ* second_y = network.CreatePQ(&second, y);
  std::vector<PQ*> order;
  for (const auto& entry : network.pqs()) {
    // pqs() yields (node, PQ) pairs whose key is the PQ's own node.
    EXPECT_EQ(entry.first, entry.second->md());
    order.push_back(entry.second);
  }
  EXPECT_EQ(order, (std::vector<PQ*>{first_x, first_y, second_y, third_x}));
  // GetMDRange gives a random-access iterator pair, so +1 and subtraction work on it.
  auto range = network.GetMDRange(&first);
  EXPECT_EQ(std::vector<PQ*>({range.first->second, (range.first + 1)->second}),
            (std::vector<PQ*>{first_x, first_y}));
  EXPECT_EQ(range.second - range.first, 2);
  // Made after the network was read: in order again on the next read.
  PQ* first_again = network.CreatePQ(&first, y);
  // first_again must land at the end of first's range, directly before second's range begins.
  EXPECT_EQ(network.GetMDRange(&first).second, network.GetMDRange(&second).first);
  EXPECT_EQ((network.GetMDRange(&second).first - 1)->second, first_again);
}

TEST_F(PQNetworkTest, DirectionsAreKeptAsRecorded) {
  // Before any direction is added, the count is 0 and the range is empty.
  EXPECT_EQ(network_.CountLookup(pq_[4]), 0u);
  EXPECT_EQ(network_.Lookup(pq_[4]).first, network_.Lookup(pq_[4]).second);
  // Targets out of order too: a target's sources stay together.
  network_.AddDirection(pq_[6], pq_[5]);
  network_.AddDirection(pq_[6], pq_[4]);
  network_.AddDirection(pq_[5], pq_[4]);
  network_.AddDirection(pq_[4], pq_[5]);
  network_.AddDirection(pq_[6], pq_[4]);
  EXPECT_EQ(network_.CountLookup(pq_[4]), 3u);
  auto sources_of = [this](const PQ* target) {
    std::vector<PQ*> sources;
    auto range = network_.Lookup(target);
    for (auto it = range.first; it != range.second; ++it) sources.push_back(it->second);
    return sources;
  };
  // The duplicate pq_[6] → pq_[4] is kept, and the sources stay in insertion order.
  EXPECT_EQ(sources_of(pq_[4]), (std::vector<PQ*>{pq_[6], pq_[5], pq_[6]}));
  EXPECT_EQ(sources_of(pq_[5]), (std::vector<PQ*>{pq_[6], pq_[4]}));
  // pq_[6] is never a target.
  EXPECT_EQ(network_.CountLookup(pq_[6]), 0u);
}

TEST_F(PQNetworkTest, RemovePQForgetsTheNodesQuantitiesOnly) {
  MD other(Uuid(2), unit_);
  // other gets one PQ. Removing md_ then leaves exactly that one.
  network_.CreatePQ(&other, pq_[6]->physical_quantity());
  network_.RemovePQ({md_});
  EXPECT_EQ(network_.pqs().size(), 1u);
  network_.RemovePQ({&other});
  EXPECT_TRUE(network_.pqs().empty());
  // A removed node's range is empty.
  EXPECT_EQ(network_.GetMDRange(md_).first, network_.GetMDRange(md_).second);
}

TEST_F(PQNetworkTest, PortAssignmentWithoutPositivePortIdIsAnError) {
  // Both 0 and a negative port id are refused. Each round uses its own model and network, so
  // exactly one quantity is checked.
  for (int port_id : {0, -2}) {
    tvml::TarvelModel model;
    tvml::Module* unit = AddUnit(&model, 1);
    MD md(Uuid(1), unit);
    PQNetwork network;
    PQ* pq = network.CreatePQ(
        &md, AddReader(unit, PhysicalQuantity::kVariableParameter, 2, "r", port_id));
    base::Message message;
    EXPECT_FALSE(network.Span(&message));
    std::ostringstream text;
    text << *pq;
    // The error embeds the PQ's streamed form.
    EXPECT_EQ(message.GetError(),
              "physical quantity " + text.str() + ": the quantity's <reference> names port-id " +
                  std::to_string(port_id) + ": an in-port has a positive port-id");
  }
  // The same without any reference.
  tvml::TarvelModel model;
  tvml::Module* unit = AddUnit(&model, 1);
  PhysicalQuantity* reader = AddReader(unit, PhysicalQuantity::kVariableParameter, 2, "r", 1);
  // Clearing the reader's reference is also refused, with one error. The cast relies on AddReader
  // giving the reader an AssignDefinition.
  static_cast<tvml::AssignDefinition*>(reader->implementation()->definition())
      ->set_reference(nullptr);
  MD md(Uuid(1), unit);
  PQNetwork network;
  network.CreatePQ(&md, reader);
  base::Message message;
  EXPECT_FALSE(network.Span(&message));
  EXPECT_EQ(message.GetNumOfErrors(), 1);
}

TEST_F(PQNetworkTest, QuantityWithoutImplementationIsAnError) {
  // Built directly, without an implementation. The fixture's other quantities are valid, so this
  // is the quantity the error names.
  PhysicalQuantity* bare = new PhysicalQuantity(unit_, PhysicalQuantity::kState, 9);
  bare->set_name("bare");
  PQ* pq = Add(bare);
  base::Message message;
  EXPECT_FALSE(network_.Span(&message));
  std::ostringstream text;
  text << *pq;
  EXPECT_EQ(message.GetError(),
            "physical quantity " + text.str() + ": the quantity has no implementation");
}

}  // namespace
}  // namespace tvpp
