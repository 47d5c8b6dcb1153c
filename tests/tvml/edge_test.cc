/*
 * Checks that Edge::Create turns a type text into an edge registered in the model under its id.
 * Unknown or differently cased types are refused and nothing is registered. It also checks that
 * SetTail and SetHead replace an edge's ends and read the port text wholly as a number.
 */
#include "tvml/edge.h"

#include <gtest/gtest.h>

#include "model_builder.h"

namespace tvml {
namespace {

using testing::Uuid;

TEST(EdgeTest, CreateFromTexts) {
  TarvelModel model;
  // Only the exact text "true" makes an edge multiple; "TRUE", "1" and an empty text all give
  // false.
  const struct {
    const char* type;
    const char* multiple;
    bool created;
    Edge::Type expected;
    bool expected_multiple;
  } cases[] = {
      {"functional", "true", true, Edge::kFunctional, true},
      {"structural", "false", true, Edge::kStructural, false},
      {"logical", "TRUE", true, Edge::kLogical, false},
      {"capsular", "", true, Edge::kCapsular, false},
      {"forwarding", "1", true, Edge::kForwarding, false},
      {"Functional", "true", false, Edge::kFunctional, false},
      {"", "true", false, Edge::kFunctional, false},
  };
  // n advances only for created edges, so a refused case reuses the next id, and the model ends
  // with exactly the five created edges.
  int n = 1;
  for (const auto& c : cases) {
    Edge* edge = Edge::Create(&model, c.type, Uuid(n), c.multiple);
    if (!c.created) {
      EXPECT_EQ(edge, nullptr) << c.type;
      EXPECT_EQ(model.GetEdge(Uuid(n)), nullptr);
      continue;
    }
    ASSERT_NE(edge, nullptr) << c.type;
    EXPECT_EQ(edge->type(), c.expected);
    EXPECT_EQ(edge->GetTypeName(), c.type);
    EXPECT_EQ(edge->edge_id(), Uuid(n));
    EXPECT_EQ(edge->head(), nullptr);
    EXPECT_EQ(edge->tail(), nullptr);
    EXPECT_EQ(model.GetEdge(Uuid(n)), edge);
    ++n;
  }
  EXPECT_EQ(model.edges().size(), 5u);
}

TEST(EdgeTest, EndsAreReplaced) {
  Edge edge(Edge::kForwarding, Uuid(1), false);
  // The second SetTail replaces the first end. Spaces around the port text are accepted, so " 5 "
  // gives port 5.
  edge.SetTail(Uuid(2), "3");
  edge.SetTail(Uuid(4), " 5 ");
  ASSERT_NE(edge.tail(), nullptr);
  EXPECT_EQ(edge.tail()->module_id(), Uuid(4));
  EXPECT_EQ(edge.tail()->port_id(), 5);
  // A text that is no number, nor wholly one, names no port.
  edge.SetTail(Uuid(4), "5x");
  EXPECT_EQ(edge.tail()->port_id(), 0);
  edge.SetHead(Uuid(6), "abc");
  ASSERT_NE(edge.head(), nullptr);
  EXPECT_EQ(edge.head()->module_id(), Uuid(6));
  EXPECT_EQ(edge.head()->port_id(), 0);
}

}  // namespace
}  // namespace tvml
