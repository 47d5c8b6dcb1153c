/*
 * Tests that fix GSimID's printed form, ordering and binary layout, the bit values of the object
 * types, and how ObjSetRequest and GSimIDSet behave. Str streams any value through its operator<<
 * so printed text can be compared. The binary test writes an id and reads it back through the base
 * helpers. The set tests run one GSimIDSet through a sequence of inserts and erases, checking its
 * printed contents after each step.
 */
#include "core/gsim_id.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/binary_io.h"

namespace {

using tvsim::GSimID;
using tvsim::GSimIDSet;
using tvsim::ObjSetRequest;

template <typename T>
std::string Str(const T& value) {
  std::ostringstream os;
  os << value;
  return os.str();
}

TEST(GSimIDTest, ReservedIdsPrintAndOrder) {
  EXPECT_EQ("-2.1", Str(tvsim::TIME_VAR_ID));
  EXPECT_EQ("-1", Str(tvsim::UNDEFINED_VAR_ID));
  EXPECT_EQ("7", Str(GSimID(7)));
  // Built from one argument, an id prints only its gid; GSimID(7, 0) shows its sub-id even when it
  // is zero.
  EXPECT_EQ("7.0", Str(GSimID(7, 0)));
  EXPECT_EQ(GSimID(), tvsim::UNDEFINED_VAR_ID);

  EXPECT_TRUE(tvsim::TIME_VAR_ID < tvsim::UNDEFINED_VAR_ID);
  EXPECT_TRUE(tvsim::UNDEFINED_VAR_ID < GSimID(7));
  EXPECT_FALSE(GSimID(7) < tvsim::UNDEFINED_VAR_ID);
  // Ids compare by gid first and then by sub-id, so TIME_VAR_ID (gid -2) sorts before
  // UNDEFINED_VAR_ID (gid -1).
  EXPECT_TRUE(GSimID(3, -1) < GSimID(3, 0));
  EXPECT_NE(GSimID(3, -1), GSimID(3, 0));

  EXPECT_TRUE(tvsim::TIME_VAR_ID.IsNegative());
  EXPECT_TRUE(tvsim::UNDEFINED_VAR_ID.IsNegative());
  EXPECT_FALSE(GSimID(0).IsNegative());
}

TEST(GSimIDTest, BinaryFormIsGidThenSubId) {
  std::ostringstream out;
  base::AssignAndWrite(out, &tvsim::TIME_VAR_ID);
  const std::string bytes = out.str();
  // Two int32 fields in host byte order: the gid -2, then the sub-id 1.
  ASSERT_EQ(8u, bytes.size());
  int32_t fields[2];
  std::memcpy(fields, bytes.data(), sizeof(fields));
  EXPECT_EQ(-2, fields[0]);
  EXPECT_EQ(1, fields[1]);

  std::istringstream in(bytes);
  // Starting from GSimID(5) shows that reading overwrites both fields.
  GSimID back(5);
  base::ReadAndAssign(in, &back);
  EXPECT_EQ(tvsim::TIME_VAR_ID, back);
}

TEST(DataObjTypeTest, MaskValues) {
  EXPECT_EQ(1, tvsim::ODE_OBJ);
  EXPECT_EQ(2, tvsim::ODE_DELAY_OBJ);
  EXPECT_EQ(4, tvsim::FUNC_OBJ);
  EXPECT_EQ(8, tvsim::FUNC_DELAY_OBJ);
  EXPECT_EQ(16, tvsim::STATIC_PARAM_OBJ);
  EXPECT_EQ(32, tvsim::TIME_SERIES_OBJ);
  EXPECT_EQ(64, tvsim::PREPROCESS_OBJ);
  EXPECT_EQ(128, tvsim::POSTPROCESS_OBJ);
  EXPECT_EQ(256, tvsim::GHOST_OBJ);
  EXPECT_EQ(512, tvsim::GHOST_DELAY_OBJ);
  // Each type is its own bit, so types combine with |: 4 | 8 = 12.
  EXPECT_EQ(12, tvsim::FUNC_OBJ | tvsim::FUNC_DELAY_OBJ);
  EXPECT_EQ(768, tvsim::GHOST_OBJ | tvsim::GHOST_DELAY_OBJ);
}

// Plain ints allow masks such as 223 that are no single enumerator.
ObjSetRequest Req(int type, int comm, bool check_deps) {
  return ObjSetRequest(static_cast<tvsim::DataObjType>(type), static_cast<tvsim::CommRequest>(comm),
                       check_deps);
}

TEST(ObjSetRequestTest, DefaultsAndAllObjects) {
  ObjSetRequest none;
  EXPECT_EQ(0, none.type());
  EXPECT_EQ(tvsim::NO_COMM, none.comm());
  EXPECT_FALSE(none.check_deps());
  EXPECT_EQ(0xffff, tvsim::ALL_OBJ_NO_COMM.type());
  EXPECT_EQ(1, tvsim::ALL_OBJ_NO_COMM.comm());
  EXPECT_FALSE(tvsim::ALL_OBJ_NO_COMM.check_deps());
  EXPECT_FALSE(ObjSetRequest(tvsim::ODE_OBJ, tvsim::NO_COMM).check_deps());
}

TEST(ObjSetRequestTest, OrderIsTypeThenCommThenCheckDeps) {
  // Ascending order; type is compared first, so (12, 2, true) sorts before (223, 1, false) even
  // though its comm is larger.
  const std::vector<ObjSetRequest> chain = {Req(3, 1, false),   Req(3, 1, true),
                                            Req(3, 2, false),   Req(12, 2, true),
                                            Req(223, 1, false), Req(0xffff, 1, false)};
  for (size_t i = 0; i + 1 < chain.size(); ++i) {
    EXPECT_TRUE(chain[i] < chain[i + 1]) << i;
    EXPECT_FALSE(chain[i + 1] < chain[i]) << i;
  }
  // Requests that differ only in check_deps are separate keys.
  EXPECT_TRUE(Req(3, 1, false) != Req(3, 1, true));
  EXPECT_FALSE(Req(3, 1, false) != Req(3, 1, false));
  // Filled in reverse order, then given a duplicate; the size staying at six shows that equal
  // requests are one key.
  std::set<ObjSetRequest> keys(chain.rbegin(), chain.rend());
  keys.insert(Req(3, 1, true));
  EXPECT_EQ(chain.size(), keys.size());
  EXPECT_TRUE(*keys.begin() == chain.front());
}

TEST(GSimIDSetTest, InsertEraseAndIntersect) {
  GSimIDSet a;
  // The repeated 4 is stored once; the contents print ascending, so TIME_VAR_ID comes first.
  const GSimID raw[] = {GSimID(4), GSimID(1), GSimID(4)};
  a.insert(raw, 3);
  std::vector<GSimID> more = {GSimID(9), tvsim::TIME_VAR_ID};
  a.insert(more);
  EXPECT_EQ("(-2.1 1 4 9 )", Str(a));

  GSimIDSet b;
  b.insert(GSimID(4));
  b.insert(GSimID(9));
  b.insert(GSimID(11));
  EXPECT_EQ("(4 9 )", Str(a.intersect(b)));
  EXPECT_EQ(4u, a.size());  // unchanged by intersect

  EXPECT_EQ(1u, a.erase(GSimID(1)));
  EXPECT_EQ(0u, a.erase(GSimID(1)));
  // Erasing a set returns how many ids were removed: 4 and 9, since 11 was never in a.
  EXPECT_EQ(2u, a.erase(b));
  EXPECT_EQ("(-2.1 )", Str(a));
  a.insert(b);
  EXPECT_EQ("(-2.1 4 9 11 )", Str(a));
  a.clear();
  EXPECT_TRUE(a.empty());
  EXPECT_EQ("()", Str(a));
}

TEST(GSimIDSetTest, CopyToArrayIsAscending) {
  GSimIDSet ids;
  ids.insert(GSimID(5));
  ids.insert(GSimID(2));
  GSimID out[3] = {GSimID(99), GSimID(99), GSimID(99)};
  // Returns the count and writes ascending from out[0]; slots past the count keep their old
  // values.
  EXPECT_EQ(2, ids.CopyToArray(out));
  EXPECT_EQ(GSimID(2), out[0]);
  EXPECT_EQ(GSimID(5), out[1]);
  EXPECT_EQ(GSimID(99), out[2]);

  GSimIDSet empty;
  EXPECT_EQ(0, empty.CopyToArray(nullptr));
}

TEST(GSimIDSetDeathTest, CopyToNullNeedsEmptySet) {
  GSimIDSet ids;
  ids.insert(GSimID(1));
  // A null target is allowed only for an empty set; otherwise the assertion stops the program.
  EXPECT_DEATH(ids.CopyToArray(nullptr), "ids_.size\\(\\) == 0");
}

}  // namespace
