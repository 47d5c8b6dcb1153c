/*
 * Tests of base::NameTable, a table from names to values. Emplace keeps the first value of a name
 * and returns a pointer to the stored value together with whether the name was entered. Find gives
 * null for an absent name, Set overwrites or adds, and Clear empties the table. The second test
 * checks the table against std::map over thousands of random names, with and without Reserve.
 */
#include "base/name_table.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

namespace {

using base::NameTable;

// Names that share prefixes, differ only in length, are empty or hold a NUL:
// each is its own key.
TEST(NameTableTest, KeepsTheFirstValueOfEachName) {
  // Built with an explicit length, so the NUL stays inside the name instead of ending it.
  const std::string nul("a\0b", 3);
  const std::string names[] = {"x", "x1", "x10", "", "X", nul, std::string("a"), "time"};
  NameTable<int> table;
  EXPECT_EQ(nullptr, table.Find("x"));
  int value = 0;
  for (const std::string& name : names) {
    const auto entered = table.Emplace(name, ++value);
    EXPECT_TRUE(entered.second) << name;
    EXPECT_EQ(value, *entered.first);
  }
  EXPECT_EQ(8u, table.size());
  // A repeated name keeps the stored 2, and the call reports that nothing was entered.
  const auto again = table.Emplace("x1", 99);
  EXPECT_FALSE(again.second);
  EXPECT_EQ(2, *again.first);
  value = 0;
  for (const std::string& name : names) {
    ASSERT_NE(nullptr, table.Find(name)) << name;
    EXPECT_EQ(++value, *table.Find(name)) << name;
  }
  EXPECT_EQ(nullptr, table.Find("x100"));
  EXPECT_EQ(nullptr, table.Find(std::string("a\0c", 3)));
  EXPECT_FALSE(table.Contains("ti"));

  table.Set("x1", 42);
  table.Set("y", 43);
  EXPECT_EQ(42, *table.Find("x1"));
  EXPECT_EQ(43, *table.Find("y"));
  // Setting an existing name keeps the size; the new name y makes it 9.
  EXPECT_EQ(9u, table.size());

  table.Clear();
  EXPECT_TRUE(table.empty());
  EXPECT_EQ(nullptr, table.Find("x"));
  EXPECT_TRUE(table.Emplace("x", 5).second);
  EXPECT_EQ(5, *table.Find("x"));
}

// Through many growths, with and without room made first, the table answers
// as a map filled alike does: entered names, repeated names, absent ones.
TEST(NameTableTest, AnswersAsAMapThroughGrowth) {
  for (const std::size_t reserve : {std::size_t(0), std::size_t(3000)}) {
    // A fixed seed makes both passes enter the same names. About 4000 possible numbers behind two
    // prefixes over 6000 entries give many repeats.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> number(0, 4000);
    NameTable<long> table;
    table.Reserve(reserve);
    std::map<std::string, long> expected;
    for (long i = 0; i < 6000; ++i) {
      const std::string name = (i % 3 == 0 ? "S_" : "u") + std::to_string(number(random));
      const auto entered = table.Emplace(name, i);
      const auto wanted = expected.emplace(name, i);
      EXPECT_EQ(wanted.second, entered.second) << name;
      EXPECT_EQ(wanted.first->second, *entered.first) << name;
    }
    EXPECT_EQ(expected.size(), table.size());
    // The lookups cover every number the generator could give, plus 4001, which lies beyond its
    // range. They also try the prefix v, which is never entered.
    for (int n = 0; n <= 4001; ++n) {
      for (const char* prefix : {"S_", "u", "v"}) {
        const std::string name = prefix + std::to_string(n);
        const auto wanted = expected.find(name);
        const long* found = table.Find(name);
        if (wanted == expected.end()) {
          EXPECT_EQ(nullptr, found) << name;
        } else {
          ASSERT_NE(nullptr, found) << name;
          EXPECT_EQ(wanted->second, *found) << name;
        }
      }
    }
  }
}

}  // namespace
