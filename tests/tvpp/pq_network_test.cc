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

using testing::AddQuantity;
using testing::AddReader;
using testing::AddUnit;
using testing::Uuid;
using tvml::PhysicalQuantity;

std::vector<PQ*> Values(PQNetwork::PQIndexRange range) {
  std::vector<PQ*> values;
  for (auto it = range.first; it != range.second; ++it) values.push_back(it->second);
  return values;
}

TEST(PQTest, OverrideTakesPrecedenceOnlyWhereItHasAPart) {
  tvml::TarvelModel model;
  tvml::Module* unit = AddUnit(&model, 1);
  PhysicalQuantity* x = AddQuantity(unit, PhysicalQuantity::kState, 3, "x");
  x->set_initial_value(new tvml::InitialValue);
  MD md(Uuid(8, 0x40), unit);
  PQ pq(&md, x);
  EXPECT_EQ(pq.GetImplementation(), x->implementation());
  EXPECT_EQ(pq.GetInitialValue(), x->initial_value());

  tvml::TargetPhysicalQuantity target(3);
  pq.set_target_physical_quantity(&target);
  EXPECT_EQ(pq.GetImplementation(), x->implementation());
  EXPECT_EQ(pq.GetInitialValue(), x->initial_value());

  target.set_initial_value(new tvml::InitialValue);
  EXPECT_EQ(pq.GetImplementation(), x->implementation());
  EXPECT_EQ(pq.GetInitialValue(), target.initial_value());
  target.set_implementation(new tvml::Implementation);
  EXPECT_EQ(pq.GetImplementation(), target.implementation());

  std::ostringstream text;
  text << pq;
  EXPECT_EQ(text.str(),
            boost::uuids::to_string(Uuid(8, 0x40)) + ":" + boost::uuids::to_string(Uuid(1)) + ":x");
}

class PQNetworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unit_ = AddUnit(&model_, 1);
    md_ = new MD(Uuid(1), unit_);
    // Quantities 4 and 5 both read port 3; quantity 6 reads nothing.
    for (int id : {4, 5}) {
      pq_[id] = Add(AddReader(unit_, PhysicalQuantity::kVariableParameter, id, "r", 3));
    }
    pq_[6] = Add(AddQuantity(unit_, PhysicalQuantity::kStaticParameter, 6, "k"));
  }
  void TearDown() override { delete md_; }

  PQ* Add(const PhysicalQuantity* physical_quantity) {
    PQ* pq = new PQ(md_, physical_quantity);
    network_.AddPQ(md_, pq);
    return pq;
  }

  tvml::TarvelModel model_;
  tvml::Module* unit_ = nullptr;
  MD* md_ = nullptr;
  PQ* pq_[7] = {};
  PQNetwork network_;
};

TEST_F(PQNetworkTest, SpanIndexesReadersUnderTheirPortAndEveryoneUnderItsId) {
  base::Message message;
  ASSERT_TRUE(network_.Span(&message));
  EXPECT_EQ(Values(network_.GetInRange(PQKey(Uuid(1), 3))), (std::vector<PQ*>{pq_[4], pq_[5]}));
  EXPECT_TRUE(Values(network_.GetInRange(PQKey(Uuid(1), 6))).empty());
  for (int id : {4, 5, 6}) {
    EXPECT_EQ(Values(network_.GetOutRange(PQKey(Uuid(1), id))), (std::vector<PQ*>{pq_[id]}));
  }
  EXPECT_TRUE(Values(network_.GetOutRange(PQKey(Uuid(2), 4))).empty());
}

TEST_F(PQNetworkTest, DirectionsAreKeptAsRecorded) {
  EXPECT_EQ(network_.CountLookup(pq_[4]), 0u);
  EXPECT_EQ(network_.Lookup(pq_[4]).first, network_.Lookup(pq_[4]).second);
  network_.AddDirection(pq_[6], pq_[4]);
  network_.AddDirection(pq_[5], pq_[4]);
  network_.AddDirection(pq_[6], pq_[4]);
  EXPECT_EQ(network_.CountLookup(pq_[4]), 3u);
  std::vector<PQ*> sources;
  auto range = network_.Lookup(pq_[4]);
  for (auto it = range.first; it != range.second; ++it) sources.push_back(it->second);
  EXPECT_EQ(sources, (std::vector<PQ*>{pq_[6], pq_[5], pq_[6]}));
  EXPECT_EQ(network_.CountLookup(pq_[6]), 0u);
}

TEST_F(PQNetworkTest, RemovePQDeletesTheNodesQuantitiesOnly) {
  MD other(Uuid(2), unit_);
  network_.RemovePQ(&other);
  EXPECT_EQ(network_.pqs().size(), 3u);
  network_.RemovePQ(md_);
  EXPECT_TRUE(network_.pqs().empty());
  EXPECT_EQ(network_.GetMDRange(md_).first, network_.GetMDRange(md_).second);
}

TEST_F(PQNetworkTest, PortAssignmentWithoutPositivePortIdIsAnError) {
  for (int port_id : {0, -2}) {
    tvml::TarvelModel model;
    tvml::Module* unit = AddUnit(&model, 1);
    MD md(Uuid(1), unit);
    PQNetwork network;
    PQ* pq = new PQ(&md, AddReader(unit, PhysicalQuantity::kVariableParameter, 2, "r", port_id));
    network.AddPQ(&md, pq);
    base::Message message;
    EXPECT_FALSE(network.Span(&message));
    std::ostringstream text;
    text << *pq;
    EXPECT_EQ(message.GetError(),
              "missing positive port-id in reference of physical-quantity " + text.str());
  }
  // The same without any reference.
  tvml::TarvelModel model;
  tvml::Module* unit = AddUnit(&model, 1);
  PhysicalQuantity* reader = AddReader(unit, PhysicalQuantity::kVariableParameter, 2, "r", 1);
  static_cast<tvml::AssignDefinition*>(reader->implementation()->definition())
      ->set_reference(nullptr);
  MD md(Uuid(1), unit);
  PQNetwork network;
  network.AddPQ(&md, new PQ(&md, reader));
  base::Message message;
  EXPECT_FALSE(network.Span(&message));
  EXPECT_EQ(message.GetNumOfErrors(), 1);
}

TEST_F(PQNetworkTest, QuantityWithoutImplementationIsAnError) {
  PhysicalQuantity* bare = new PhysicalQuantity(unit_, PhysicalQuantity::kState, 9);
  bare->set_name("bare");
  PQ* pq = Add(bare);
  base::Message message;
  EXPECT_FALSE(network_.Span(&message));
  std::ostringstream text;
  text << *pq;
  EXPECT_EQ(message.GetError(), "missing implementation of physical-quantity " + text.str());
}

}  // namespace
}  // namespace tvpp
