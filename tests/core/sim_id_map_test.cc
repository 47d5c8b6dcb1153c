#include "core/sim_id_map.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using tvsim::GSimID;
using tvsim::SimIDMap;

std::string Str(const SimIDMap& map) {
  std::ostringstream os;
  os << map;
  return os.str();
}

TEST(SimIDMapTest, AssignmentNumbersInOrderAndPrintsByGlobalId) {
  SimIDMap map;
  map.insert(GSimID(8), 5);  // dropped by the assignment
  map = std::vector<GSimID>{tvsim::TIME_VAR_ID, GSimID(4), GSimID(0)};
  EXPECT_EQ(3u, map.size());
  EXPECT_EQ(0, map[tvsim::TIME_VAR_ID]);
  EXPECT_EQ(1, map[GSimID(4)]);
  EXPECT_EQ(2, map[GSimID(0)]);
  EXPECT_FALSE(map.exists(GSimID(8)));
  EXPECT_EQ("[-2.1:0] [0:2] [4:1] ", Str(map));

  // Local ids of a cleared map can be handed out again.
  map.clear();
  EXPECT_EQ("", Str(map));
  map.insert(GSimID(4), 0);
  EXPECT_EQ("[4:0] ", Str(map));
}

TEST(SimIDMapDeathTest, BrokenInvariantsAbort) {
  SimIDMap map;
  map.insert(GSimID(1), 0);
  EXPECT_DEATH(map.insert(GSimID(1), 1), "glp.second");
  EXPECT_DEATH(map.insert(GSimID(2), 0), "lgp.second");
  EXPECT_DEATH(map = (std::vector<GSimID>{GSimID(3), GSimID(3)}), "glp.second");
  // An id that is not mapped has no slot; handing out 0 would alias time.
  EXPECT_DEATH(static_cast<void>(map[GSimID(2)]), "found != nullptr");
}

}  // namespace
