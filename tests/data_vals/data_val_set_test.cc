/*
 * Checks how a DataValSet numbers its values: constants take ids from -2 downward and variables
 * take slots from 0 upward, in creation order, with a map from global ids to variable slots. It
 * also covers creation by kind, release and erase, clear, the ring of local-value buffers and
 * DataValManager's buffer setup, renumbering by an id map (delay rings included), packing of
 * constants, and the assertions that stop misuse. Value handles read and write through their set,
 * so renumbering and buffer switches show up through them.
 */
#include "data_vals/data_val_set.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/sim_id_map.h"
#include "data_vals/data_val_manager.h"

namespace {

using tvsim::DataVal;
using tvsim::DataValDouble;
using tvsim::DataValInfo;
using tvsim::DataValManager;
using tvsim::DataValSet;
using tvsim::GSimID;

TEST(DataValSetTest, ConstantsAndVariablesTakeSlotsInCreationOrder) {
  DataValManager manager;
  DataValSet& values = manager.GetDefaultSet();
  DataValDouble* c1 = values.CreateDataValDouble(1.5);
  DataValDouble* c2 = values.CreateDataValDouble(-4.0);
  EXPECT_EQ(-2, c1->id());
  EXPECT_EQ(-3, c2->id());
  EXPECT_EQ(1.5, *values.at(-2));
  EXPECT_EQ(-4.0, c2->value());
  // ConstIDToLID maps 0 to -2 and -2 back to 0.
  EXPECT_EQ(-2, tvsim::ConstIDToLID(0));
  EXPECT_EQ(0, tvsim::ConstIDToLID(-2));

  DataValDouble* time = values.CreateDataValDouble(tvsim::TIME_VAR_ID, 0.0);
  DataValDouble* x = values.CreateDataValDouble(GSimID(3), 7.0);
  EXPECT_EQ(0, time->id());
  EXPECT_EQ(1, x->id());
  EXPECT_EQ(7.0, values[1]);
  EXPECT_EQ(2u, values.local().size());
  // local() holds the two variable slots; size() counts gids held, so constants are not included.
  EXPECT_EQ(2u, values.size());  // constants are not held under global ids

  int lid = -7;
  EXPECT_TRUE(values.GetLSimID(GSimID(3), &lid));
  EXPECT_EQ(1, lid);
  EXPECT_FALSE(values.GetLSimID(GSimID(4), &lid));
  // A failed lookup leaves lid as it was.
  EXPECT_EQ(1, lid);
  EXPECT_TRUE(values.HasGID(tvsim::TIME_VAR_ID));
  EXPECT_FALSE(values.HasGID(GSimID(4)));
}

TEST(DataValSetTest, RecreatedVariableTakesNewSlot) {
  DataValManager manager;
  DataValSet& values = manager.GetDefaultSet();
  values.CreateDataValDouble(tvsim::TIME_VAR_ID, 0.0);
  values.CreateDataValDouble(GSimID(3), 1.0);
  DataValDouble* again = values.CreateDataValDouble(GSimID(3), 2.0);
  // Recreating gid 3 takes a fresh slot 2; the gid map now points there and still holds two gids.
  EXPECT_EQ(2, again->id());
  EXPECT_EQ(2u, values.size());
  EXPECT_EQ(3u, values.local().size());
  EXPECT_EQ(1.0, values[1]);  // the old slot is left as it was
  int lid = -1;
  ASSERT_TRUE(values.GetLSimID(GSimID(3), &lid));
  EXPECT_EQ(2, lid);
}

TEST(DataValSetTest, CreateDataValByKind) {
  DataValManager manager;
  DataValSet& values = manager.GetDefaultSet();
  DataVal* loose = values.CreateDataVal(DataValInfo(tvsim::DATAVAL_NONE, 0));
  ASSERT_NE(nullptr, loose);
  // A none value without a gid is not held by the set and gets id -1.
  EXPECT_EQ(-1, loose->id());
  EXPECT_EQ(0u, values.size());

  DataVal* none = values.CreateDataVal(GSimID(1), DataValInfo(tvsim::DATAVAL_NONE, 0));
  ASSERT_NE(nullptr, none);
  EXPECT_EQ(tvsim::DATAVAL_NONE, none->type());
  EXPECT_TRUE(values.HasGID(GSimID(1)));
  // A none value held under a gid takes no variable slot.
  EXPECT_EQ(0u, values.local().size());  // no slot taken

  DataVal* constant = values.CreateDataVal(DataValInfo(tvsim::DATAVAL_DOUBLE, 8));
  DataVal* variable = values.CreateDataVal(GSimID(2), DataValInfo(tvsim::DATAVAL_DOUBLE, 8));
  EXPECT_EQ(-2, constant->id());
  EXPECT_EQ(0, variable->id());
  // A double created from DataValInfo starts at 0.
  EXPECT_EQ(0.0, values[0]);

  // Kinds 3 and 0 are not creatable; null is returned and nothing is added under gid 5.
  EXPECT_EQ(nullptr, values.CreateDataVal(DataValInfo(static_cast<tvsim::DataValType>(3), 8)));
  EXPECT_EQ(nullptr,
            values.CreateDataVal(GSimID(5), DataValInfo(static_cast<tvsim::DataValType>(0), 0)));
  EXPECT_FALSE(values.HasGID(GSimID(5)));

  const GSimID gids[] = {GSimID(2), GSimID(1)};
  DataValInfo infos[2];
  // infos is filled in the order of gids.
  values.GetValInfo(2, gids, infos);
  EXPECT_EQ(tvsim::DATAVAL_DOUBLE, infos[0].type);
  EXPECT_EQ(8u, infos[0].size);
  EXPECT_EQ(tvsim::DATAVAL_NONE, infos[1].type);
  EXPECT_EQ(0u, infos[1].size);
}

TEST(DataValSetTest, ReleaseAndErase) {
  DataValManager manager;
  DataValSet& values = manager.GetDefaultSet();
  values.CreateDataValDouble(GSimID(1), 2.5);
  values.CreateDataValDouble(GSimID(2), 3.5);

  // Release removes the value from the set and returns it, and the caller must delete it.
  DataVal* released = values.Release(GSimID(1));
  ASSERT_NE(nullptr, released);
  EXPECT_FALSE(values.HasGID(GSimID(1)));
  EXPECT_EQ(2.5, static_cast<DataValDouble*>(released)->value());
  delete released;  // the caller owns it now
  EXPECT_EQ(nullptr, values.Release(GSimID(1)));

  // erase returns the number of values removed: 1, then 0 once gid 2 is gone.
  EXPECT_EQ(1u, values.erase(GSimID(2)));
  EXPECT_EQ(0u, values.erase(GSimID(2)));
  EXPECT_EQ(0u, values.size());
}

TEST(DataValSetTest, ClearKeepsConstantsAndTheirSlots) {
  DataValManager manager;
  DataValSet& values = manager.GetDefaultSet();
  DataValDouble* kept = values.CreateDataValDouble(1.25);
  values.CreateDataValDouble(GSimID(1), 5.0);
  // clear drops the variables but keeps the constants, their values and their slots.
  values.clear();
  EXPECT_EQ(0u, values.size());

  DataValDouble* later = values.CreateDataValDouble(9.0);
  // Constant -2 survived, so the next constant is -3.
  EXPECT_EQ(-3, later->id());
  EXPECT_EQ(1.25, kept->value());
  EXPECT_EQ(0, values.CreateDataValDouble(GSimID(2), 6.0)->id());  // variable slots restart
}

TEST(DataValSetTest, BufferRing) {
  DataValManager manager;
  DataValSet& values = manager.GetDefaultSet();
  values.CreateDataValDouble(tvsim::TIME_VAR_ID, 0.5);
  DataValDouble* x = values.CreateDataValDouble(GSimID(0), 1.0);

  values.SetBufferSize(0);
  // A buffer size of 0 counts as 1.
  EXPECT_EQ(1, values.buffer_size());
  values.SetBufferSize(3);
  EXPECT_EQ(3, values.buffer_size());
  EXPECT_EQ(0, values.current_buffer());
  // Each new buffer starts as a copy of the existing local values.
  for (int i = 0; i < 3; ++i) {
    values.SetCurrentBuffer(i);
    ASSERT_EQ(2u, values.local().size());
    EXPECT_EQ(0.5, values[0]);
    EXPECT_EQ(1.0, values[1]);
  }

  // A handle reads and writes the current buffer of its set.
  values.SetCurrentBuffer(2);
  // The write goes to buffer 2 only; buffer 0 still holds 1.0.
  x->SetValue(4.0);
  EXPECT_EQ(4.0, values[1]);
  values.SetCurrentBuffer(0);
  EXPECT_EQ(1.0, x->value());

  values.local().push_back(8.0);
  // Buffer 0 alone has the extra slot; copying buffer 0 to buffer 1 brings it over.
  values.CopyLocalVals(values, 0, 1);
  values.SetCurrentBuffer(1);
  EXPECT_EQ(3u, values.local().size());
  EXPECT_EQ(8.0, values[2]);
}

TEST(DataValManagerTest, SetupBuffersCopiesTheExistingBuffer) {
  DataValManager manager;
  DataValSet& first = manager.GetDefaultSet();
  first.CreateDataValDouble(tvsim::TIME_VAR_ID, 0.0);
  first.CreateDataValDouble(GSimID(0), 3.0);

  // SetupBuffers(sets, buffers) copies the one existing buffer into each new set and buffer.
  manager.SetupBuffers(2, 4);
  ASSERT_EQ(2, manager.num_sets());
  EXPECT_EQ(4, manager.buffer_count());
  for (int s = 0; s < 2; ++s) {
    ASSERT_EQ(4, manager[s].buffer_size());
    for (int b = 0; b < 4; ++b) {
      manager[s].SetCurrentBuffer(b);
      ASSERT_EQ(2u, manager[s].local().size());
      EXPECT_EQ(3.0, manager[s][1]) << s << " " << b;
    }
  }

  manager[1].SetCurrentBuffer(3);
  manager[1][1] = 11.0;
  // With unchanged counts the current buffer and its written value are kept.
  manager.SetupBuffers(2, 4);  // nothing changes
  EXPECT_EQ(3, manager[1].current_buffer());
  EXPECT_EQ(11.0, manager[1][1]);

  manager.SetupBuffers(1, 4);
  EXPECT_EQ(1, manager.num_sets());
  // Shrinking to one set keeps the first set object itself.
  EXPECT_EQ(&first, &manager.GetDefaultSet());
  manager.SetupBuffers(0, 0);  // counts as one set of one buffer
  EXPECT_EQ(1, manager.GetDefaultSet().buffer_size());
  EXPECT_EQ(3.0, first[1]);
}

TEST(DataValSetTest, UpdateIDMapRenumbersAndDropsOmittedIds) {
  DataValManager manager;
  DataValSet& values = manager.GetDefaultSet();
  values.CreateDataValDouble(tvsim::TIME_VAR_ID, 0.25);
  DataValDouble* five = values.CreateDataValDouble(GSimID(5), 5.0);
  DataValDouble* seven = values.CreateDataValDouble(GSimID(7), 7.0);
  // Delay rings of both; 7's moves with it, 5's goes with its value.
  ASSERT_TRUE(values.RecordHistory(GSimID(5), 1.0, 0.5));
  ASSERT_TRUE(values.RecordHistory(GSimID(7), 1.0, 0.5));
  values[2] = 70.0;
  values.UpdateHistory(0.5);

  tvsim::SimIDMap before;
  values.GetIDMap(before);
  std::ostringstream printed;
  printed << before;
  // Time variable, gid 5 and gid 7 hold slots 0, 1 and 2.
  EXPECT_EQ("[-2.1:0] [5:1] [7:2] ", printed.str());

  tvsim::SimIDMap order;
  order = std::vector<GSimID>{tvsim::TIME_VAR_ID, GSimID(7)};
  // The map's order assigns slots 0 and 1; gid 5 is not listed, so it is dropped and its handle's
  // id becomes -1.
  values.UpdateIDMap(order);
  EXPECT_EQ(1, seven->id());
  EXPECT_EQ(-1, five->id());
  ASSERT_EQ(2u, values.local().size());
  EXPECT_EQ(0.25, values[0]);
  EXPECT_EQ(70.0, values[1]);
  EXPECT_FALSE(values.HasHistory(2));
  ASSERT_TRUE(values.HasHistory(1));
  // The moved ring answers at lid 1: delay 0.5 finds 7, delay 0 finds 70.
  EXPECT_EQ(7.0, *values.GetHistoryValue(1, 0.5, 0.5));
  EXPECT_EQ(70.0, *values.GetHistoryValue(1, 0.5, 0.0));

  // The variable counter keeps its value: new variables never reuse a slot.
  EXPECT_EQ(3, values.CreateDataValDouble(GSimID(9), 9.0)->id());
}

TEST(DataValSetDeathTest, UpdateIDMapNeedsDenseIdsOfKnownValues) {
  DataValManager manager;
  DataValSet& values = manager.GetDefaultSet();
  values.CreateDataValDouble(tvsim::TIME_VAR_ID, 0.0);
  values.CreateDataValDouble(GSimID(1), 1.0);

  tvsim::SimIDMap gap;
  gap.insert(tvsim::TIME_VAR_ID, 0);
  gap.insert(GSimID(1), 2);
  // Slots 0 and 2 leave a gap, so the highest id is not size - 1.
  EXPECT_DEATH(values.UpdateIDMap(gap), "max_id == static_cast<int>\\(id_map.size\\(\\) - 1\\)");

  tvsim::SimIDMap offset;
  offset.insert(tvsim::TIME_VAR_ID, 1);
  // Slots must start at 0.
  EXPECT_DEATH(values.UpdateIDMap(offset), "min_id == 0");

  tvsim::SimIDMap unknown;
  unknown = std::vector<GSimID>{tvsim::TIME_VAR_ID, GSimID(4)};
  // Gid 4 has no value in the set.
  EXPECT_DEATH(values.UpdateIDMap(unknown), "value_map.find");
}

TEST(DataValSetTest, RemoveUnusedConstantsPacksTheRest) {
  DataValManager manager;
  DataValSet& values = manager.GetDefaultSet();
  DataValDouble* a = values.CreateDataValDouble(1.0);
  DataValDouble* b = values.CreateDataValDouble(2.0);
  DataValDouble* c = values.CreateDataValDouble(3.0);

  // Every constant is listed as used, so nothing is removed or renumbered.
  values.RemoveUnusedConstants({a, b, c});
  EXPECT_EQ(-2, a->id());
  EXPECT_EQ(-4, c->id());

  // A value listed twice, and a constant of another store, change nothing.
  DataValManager other;
  DataValDouble* foreign = other.GetDefaultSet().CreateDataValDouble(5.0);
  // a is left out and deleted; b and c move up to -2 and -3 with their values, and the duplicate c
  // and the other set's constant change nothing.
  values.RemoveUnusedConstants({c, b, c, foreign});  // a is deleted
  EXPECT_EQ(-2, foreign->id());
  EXPECT_EQ(-2, b->id());
  EXPECT_EQ(-3, c->id());
  EXPECT_EQ(2.0, b->value());
  EXPECT_EQ(3.0, c->value());
  // After packing, the next constant takes -4 and does not disturb c.
  EXPECT_EQ(-4, values.CreateDataValDouble(4.0)->id());
  EXPECT_EQ(3.0, c->value());
}

TEST(DataValTest, PrintAndPackedSizes) {
  DataValManager manager;
  DataValSet& values = manager.GetDefaultSet();
  tvsim::DataValNone none;
  std::ostringstream os;
  os << none;
  EXPECT_EQ("(unknown DataVal:-1)", os.str());
  // The packed size of a none value is the 4-byte kind alone; a double's 12 is kind plus 8 bytes,
  // as in the factory's records.
  EXPECT_EQ(4u, none.GetPackedSize());
  EXPECT_EQ(0u, none.bytes());
  EXPECT_EQ(nullptr, none.adr());

  DataValDouble* x = values.CreateDataValDouble(0.5);
  std::ostringstream ox;
  ox << *x;
  EXPECT_EQ("0.5", ox.str());
  EXPECT_EQ(12u, x->GetPackedSize());
  EXPECT_EQ(8u, x->bytes());
}

TEST(DataValSetDeathTest, MisuseAborts) {
  DataValManager manager;
  DataValSet& values = manager.GetDefaultSet();
  // -1 is not a valid id to read.
  EXPECT_DEATH(values.at(-1), "id != -1");
  // There is only one buffer, so index 1 is out of range.
  EXPECT_DEATH(values.SetCurrentBuffer(1), "i >= 0 && i < buffer_size\\(\\)");
  // A fresh set has no variable slot 0 to read.
  EXPECT_DEATH(values.at(0), "size\\(\\)");  // no variable slot yet
}

}  // namespace
