#include "tvml/uuid_table.h"

#include <algorithm>
#include <cmath>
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
  // Two ascending sequences taking turns, as a file writes each template's
  // capsule beside its unit.
  std::vector<int> interleaved(600);
  for (int i = 0; i < 600; ++i) interleaved[i] = i % 2 == 0 ? i / 2 : 300 + i / 2;
  const struct {
    const char* order;
    std::vector<int> keys;
  } cases[] = {
      {"shuffled", shuffled},
      {"descending", descending},
      {"ascending, then lower keys", ascending_then_low},
      {"two ascending sequences interleaved", interleaved},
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

// Counts the keys read, the table's unit of work.
struct CountingKey {
  static long reads;
  const boost::uuids::uuid& operator()(const Thing* thing) const {
    ++reads;
    return thing->key;
  }
};
long CountingKey::reads = 0;

// The keys read to store n objects in the given order and walk them once.
long KeysRead(const std::vector<int>& order) {
  std::vector<Thing> objects(order.size());
  UuidTable<Thing, CountingKey> table;
  CountingKey::reads = 0;
  for (std::size_t i = 0; i < order.size(); ++i) {
    objects[i].key = Key(order[i]);
    table.Insert(&objects[i]);
  }
  EXPECT_EQ(table.entries().size(), order.size());
  return CountingKey::reads;
}

// A table of tens of thousands of modules must not cost more per entry as it
// grows than a sorted search does: from n to 8n objects the keys read grow
// at most by 8 (log 8n / log n)^2, in every order of arrival. A table that
// merged a tail of about sqrt(n) entries into the rest each time would read
// some 8^1.5 = 23 times as many keys.
TEST(UuidTableTest, StoringGrowsNoFasterThanSortedSearches) {
  const int n = 4096;
  auto orders = [](int size) {
    std::vector<int> interleaved(size), descending(size), shuffled(size);
    for (int i = 0; i < size; ++i) {
      interleaved[i] = i % 2 == 0 ? i / 2 : size / 2 + i / 2;
      descending[i] = size - 1 - i;
      shuffled[i] = i;
    }
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(11));
    return std::vector<std::pair<const char*, std::vector<int>>>{
        {"two ascending sequences interleaved", interleaved},
        {"descending", descending},
        {"shuffled", shuffled}};
  };
  const auto small = orders(n);
  const auto large = orders(8 * n);
  const double bound = 8 * std::pow(std::log2(8.0 * n) / std::log2(n), 2);
  for (std::size_t i = 0; i < small.size(); ++i) {
    SCOPED_TRACE(small[i].first);
    const double growth = static_cast<double>(KeysRead(large[i].second)) /
                          static_cast<double>(KeysRead(small[i].second));
    EXPECT_LE(growth, bound);
  }
}

}  // namespace
}  // namespace tvml
