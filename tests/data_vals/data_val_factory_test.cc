/*
 * Checks that DataValFactory writes a value of a DataValSet as a binary record, a 4-byte kind
 * followed by its payload, and reads records back either as a new constant or as the variable of a
 * given global id. Record and DoubleBytes build the expected bytes in host byte order. A double
 * travels as kind 2 with 8 bytes, a none value as kind 1 alone, and a malformed record yields null
 * and leaves the set as it was.
 */
#include "data_vals/data_val_factory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>

#include "data_vals/data_val_manager.h"

namespace {

using tvsim::DataVal;
using tvsim::DataValDouble;
using tvsim::DataValFactory;
using tvsim::DataValManager;
using tvsim::DataValSet;
using tvsim::GSimID;

// The kind's raw bytes come first; with the default empty payload the record is exactly 4 bytes
// long.
std::string Record(int32_t kind, const std::string& payload = "") {
  std::string bytes(reinterpret_cast<const char*>(&kind), sizeof(kind));
  return bytes + payload;
}

std::string DoubleBytes(double x) { return std::string(reinterpret_cast<const char*>(&x), 8); }

TEST(DataValFactoryTest, DoubleRecordRoundTrips) {
  DataValManager source;
  DataValSet& from = source.GetDefaultSet();
  from.CreateDataValDouble(GSimID(3), -2.75);

  DataValFactory factory;
  std::ostringstream out;
  ASSERT_TRUE(factory.SerializeDataVal(GSimID(3), from, out));
  EXPECT_EQ(Record(2, DoubleBytes(-2.75)), out.str());
  // Gid 4 is not held by the set, so there is nothing to write.
  EXPECT_FALSE(factory.SerializeDataVal(GSimID(4), from, out));

  // As a constant.
  DataValManager target;
  DataValSet& to = target.GetDefaultSet();
  std::istringstream constant_in(out.str());
  // With no gid the record becomes a constant; the first constant of a fresh set gets id -2.
  DataVal* constant = factory.DeserializeDataVal(constant_in, to);
  ASSERT_NE(nullptr, constant);
  EXPECT_EQ(-2, constant->id());
  EXPECT_EQ(-2.75, static_cast<DataValDouble*>(constant)->value());

  // As the variable of an id, replacing its earlier value.
  to.CreateDataValDouble(GSimID(8), 1.0);
  std::istringstream variable_in(out.str());
  // Gid 8 already holds slot 0, yet the read value takes the new slot 1 and replaces gid 8's
  // entry, so the set still holds one gid.
  DataVal* variable = factory.DeserializeDataVal(GSimID(8), variable_in, to);
  ASSERT_NE(nullptr, variable);
  EXPECT_EQ(1, variable->id());
  EXPECT_EQ(-2.75, to[1]);
  EXPECT_EQ(1u, to.size());
}

TEST(DataValFactoryTest, NoneRecordIsTheKindAlone) {
  DataValManager manager;
  DataValSet& values = manager.GetDefaultSet();
  values.CreateDataVal(GSimID(1), tvsim::DataValInfo(tvsim::DATAVAL_NONE, 0));
  DataValFactory factory;
  std::ostringstream out;
  ASSERT_TRUE(factory.SerializeDataVal(GSimID(1), values, out));
  EXPECT_EQ(Record(1), out.str());

  // The trailing bytes show that the reader stops after the 4-byte kind.
  std::istringstream in(out.str() + "tail");
  DataVal* none = factory.DeserializeDataVal(GSimID(2), in, values);
  ASSERT_NE(nullptr, none);
  EXPECT_EQ(tvsim::DATAVAL_NONE, none->type());
  EXPECT_EQ(4, in.tellg());
  EXPECT_TRUE(values.HasGID(GSimID(2)));
}

// Records from another process are checked: nothing is created or replaced
// for an unknown kind or a short record.
TEST(DataValFactoryTest, MalformedRecordsGiveNull) {
  // consumed is where the constant read must leave the stream; tellg returns -1 once a read has
  // failed, hence -1 for streams that run out.
  struct Case {
    const char* name;
    std::string bytes;
    std::streamoff consumed;  // -1: the stream ended
  };
  const Case cases[] = {
      {"kind 0", Record(0, DoubleBytes(1.0)), 4},
      {"kind 3", Record(3, DoubleBytes(1.0)), 4},
      {"negative kind", Record(-5), 4},
      {"empty", "", -1},
      {"short kind", std::string("\x02\x00", 2), -1},
      {"short double", Record(2, std::string("\x01\x02\x03\x04\x05", 5)), -1},
  };
  for (const Case& c : cases) {
    DataValManager manager;
    DataValSet& values = manager.GetDefaultSet();
    // Gid 6 takes slot 0; the checks below prove that no read changes its value or slot.
    DataValDouble* old = values.CreateDataValDouble(GSimID(6), 4.0);
    DataValFactory factory;

    std::istringstream as_constant(c.bytes);
    EXPECT_EQ(nullptr, factory.DeserializeDataVal(as_constant, values)) << c.name;
    if (c.consumed >= 0) {
      EXPECT_EQ(c.consumed, as_constant.tellg()) << c.name;
    }

    std::istringstream as_variable(c.bytes);
    EXPECT_EQ(nullptr, factory.DeserializeDataVal(GSimID(6), as_variable, values)) << c.name;

    // Nothing was created: the next constant is the first, gid 6 keeps its value.
    EXPECT_EQ(-2, values.CreateDataValDouble(0.0)->id()) << c.name;
    EXPECT_EQ(4.0, old->value()) << c.name;
    int lid = -1;
    ASSERT_TRUE(values.GetLSimID(GSimID(6), &lid));
    EXPECT_EQ(0, lid) << c.name;
  }
}

}  // namespace
