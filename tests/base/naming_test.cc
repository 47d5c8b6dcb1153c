/*
 * Tests of base::Space, Scope and Symbol. A Space pairs a uuid with a name and orders by uuid
 * first, then name. A Scope has its own uuid and refers to a Space held in a set. A Symbol refers
 * to a name held in a set and to a Scope. The fixture owns those sets, so the iterators the
 * symbols hold stay valid for the whole test.
 */
#include "base/naming.h"

#include <gtest/gtest.h>

#include <boost/uuid/string_generator.hpp>
#include <set>
#include <string>

namespace {

// Parses the hyphenated text form of a uuid with Boost's string generator.
boost::uuids::uuid U(const char* text) { return boost::uuids::string_generator()(text); }

const char kSpaceId[] = "11111111-2222-4333-8444-555555555555";
const char kScopeA[] = "6f1c0a52-39c4-4e0b-9d2f-81a7c3e5b901";
const char kScopeB[] = "0a000000-0000-4000-8000-0000000000ff";

TEST(SpaceTest, OrdersByIdThenName) {
  base::Space low(U("00000000-0000-0000-0000-000000000001"), "zeta");
  base::Space high(U("ff000000-0000-0000-0000-000000000000"), "alpha");
  EXPECT_TRUE(low < high);
  EXPECT_FALSE(high < low);

  base::Space a(U(kSpaceId), "a");
  base::Space b(U(kSpaceId), "b");
  EXPECT_TRUE(a < b);
  EXPECT_FALSE(b < a);
  // The third Space equals a, so the set holds only two.
  std::set<base::Space> spaces{a, b, base::Space(U(kSpaceId), "a")};
  EXPECT_EQ(2u, spaces.size());
}

class SymbolTest : public ::testing::Test {
 protected:
  SymbolTest()
      : space_(spaces_.emplace(U(kSpaceId), "pump").first),
        scope_a_(U(kScopeA), space_, "pump-1"),
        scope_b_(U(kScopeB), space_, "pump-2") {}

  std::set<std::string>::const_iterator Name(const std::string& name) {
    return names_.insert(name).first;
  }

  std::set<base::Space> spaces_;
  std::set<std::string> names_;
  std::set<base::Space>::const_iterator space_;
  base::Scope scope_a_;
  base::Scope scope_b_;
};

TEST_F(SymbolTest, KeyIsScopeUuidAndName) {
  base::Symbol x(Name("x"), scope_a_);
  EXPECT_EQ(std::string(kScopeA) + ":x", x.GetKey());
  // The key is the scope's 36-character uuid, a colon and the name: 38 characters for x, and 37
  // for the empty name.
  EXPECT_EQ(38u, x.GetKey().size());
  EXPECT_EQ(std::string(kSpaceId) + ":x", x.GetFullName());

  base::Symbol empty(Name(""), scope_a_);
  EXPECT_EQ(std::string(kScopeA) + ":", empty.GetKey());
  EXPECT_EQ(37u, empty.GetKey().size());
}

TEST_F(SymbolTest, ScopesOfOneSpaceShareFullNames) {
  base::Symbol in_a(Name("v"), scope_a_);
  base::Symbol in_b(Name("v"), scope_b_);
  EXPECT_NE(in_a.GetKey(), in_b.GetKey());
  // The full name uses the space's uuid rather than the scope's, so two scopes of one space give
  // the same full name for v.
  EXPECT_EQ(in_a.GetFullName(), in_b.GetFullName());
  EXPECT_EQ(in_a.it(), in_b.it());
}

TEST_F(SymbolTest, AccessorsReachScopeAndSpace) {
  base::Symbol s(Name("flow"), scope_b_);
  EXPECT_EQ("flow", s.GetName());
  EXPECT_EQ("pump", s.GetScopeName());
  EXPECT_EQ("pump-2", s.GetLabel());
  EXPECT_EQ(U(kScopeB), s.GetScopeUuid());
  EXPECT_EQ(U(kSpaceId), s.GetScopeId());
  EXPECT_EQ(space_, scope_b_.it());
  EXPECT_EQ("pump", scope_b_.GetName());
  EXPECT_EQ(U(kSpaceId), scope_b_.GetId());
}

}  // namespace
