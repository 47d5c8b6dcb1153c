#include "tvml/uuid_table.h"

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace tvml {
namespace {

// Key n spread over the first and the last bytes, so that byte order (not
// the order of arrival) decides.
boost::uuids::uuid Key(int n) {
  boost::uuids::uuid id{};
  id.data[0] = static_cast<unsigned char>(n >> 8);
  id.data[15] = static_cast<unsigned char>(n);
  return id;
}

struct Thing {
  boost::uuids::uuid key;
};

struct ThingKey {
  const boost::uuids::uuid& operator()(const Thing* thing) const { return thing->key; }
};

// Every arrival order ends in key order with every key found once; a second
// object under a taken key is refused wherever the first one waits (in the
// sorted part or in the unsorted tail).
TEST(UuidTableTest, AnyArrivalOrderReadsInKeyOrder) {
  std::vector<int> shuffled(600);
  for (int i = 0; i < 600; ++i) shuffled[i] = i;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
  std::vector<int> descending(600);
  for (int i = 0; i < 600; ++i) descending[i] = 599 - i;
  std::vector<int> ascending_then_low(600);
  for (int i = 0; i < 600; ++i) ascending_then_low[i] = i < 500 ? i + 100 : i - 500;
  const struct {
    const char* order;
    std::vector<int> keys;
  } cases[] = {
      {"shuffled", shuffled},
      {"descending", descending},
      {"ascending, then lower keys", ascending_then_low},
      {"one", {3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.order);
    std::vector<Thing> objects(600);
    for (int n = 0; n < 600; ++n) objects[n].key = Key(n);
    UuidTable<Thing, ThingKey> table;
    for (std::size_t i = 0; i < c.keys.size(); ++i) {
      const int key = c.keys[i];
      ASSERT_EQ(table.Insert(&objects[key]), &objects[key]);
      // The key just stored and one stored well before are refused.
      Thing other{Key(key)};
      EXPECT_EQ(table.Insert(&other), &objects[key]);
      const int earlier = c.keys[i / 2];
      other.key = Key(earlier);
      EXPECT_EQ(table.Insert(&other), &objects[earlier]);
      EXPECT_EQ(table.Find(Key(earlier)), &objects[earlier]);
    }
    EXPECT_EQ(table.Find(Key(600)), nullptr);
    std::vector<int> sorted = c.keys;
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::pair<boost::uuids::uuid, Thing*>> expected;
    for (int n : sorted) expected.emplace_back(Key(n), &objects[n]);
    std::vector<std::pair<boost::uuids::uuid, Thing*>> walked;
    for (const auto& entry : table.entries()) walked.push_back(entry);
    EXPECT_EQ(walked, expected);
    EXPECT_EQ(table.entries().size(), c.keys.size());
    // Walking does not disturb later lookups and inserts.
    Thing late{Key(1000)};
    EXPECT_EQ(table.Insert(&late), &late);
    EXPECT_EQ(table.Find(Key(sorted.front())), &objects[sorted.front()]);
    EXPECT_EQ(table.Find(Key(1000)), &late);
  }
}

}  // namespace
}  // namespace tvml
