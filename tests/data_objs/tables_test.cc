#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <boost/uuid/string_generator.hpp>
#include <boost/uuid/uuid.hpp>

#include "base/message.h"
#include "base/naming.h"
#include "data_objs/data_obj_set.h"
#include "fixtures/stream_capture.h"
#include "pb/ipc.pb.h"

namespace tvsim {
namespace {

using fixtures::CerrCapture;

boost::uuids::uuid Uuid(const char* text) { return boost::uuids::string_generator()(text); }

const boost::uuids::uuid kSpace1 = Uuid("11111111-0000-4000-8000-000000000001");
const boost::uuids::uuid kSpace2 = Uuid("22222222-0000-4000-8000-000000000002");
const boost::uuids::uuid kScopeA = Uuid("aaaaaaaa-0000-4000-8000-00000000000a");
const boost::uuids::uuid kScopeB = Uuid("bbbbbbbb-0000-4000-8000-00000000000b");

std::string Bytes(const boost::uuids::uuid& uuid) {
  return std::string(reinterpret_cast<const char*>(uuid.data), 16);
}

struct Tables {
  ipc::SpaceTable spaces;
  ipc::NameTable names;
  ipc::ScopeTable scopes;
  ipc::SymbolTable symbols;
};

// Two spaces, three names, two scopes and four symbols (ids 0 to 3):
//   a and b in scope A (space "one", label "la"), a and c in scope B (space
//   "two", no label).
void Fill(DataObjSet& set) {
  set.GetNewID("b", kScopeA, kSpace1, "one", "la");
  set.GetNewID("a", kScopeA, kSpace1, "one", "la");
  set.GetNewID("c", kScopeB, kSpace2, "two", "");
  set.GetNewID("a", kScopeB, kSpace2, "two", "");
}

Tables Store(const DataObjSet& set) {
  Tables t;
  set.StoreTables(&t.spaces, &t.names, &t.scopes, &t.symbols);
  return t;
}

bool Load(DataObjSet& set, const Tables& t) {
  return set.LoadTables(t.spaces, t.names, t.scopes, t.symbols);
}

TEST(NamingTablesTest, StoreWritesEntriesThatPointAtEachOther) {
  DataObjSet set;
  Fill(set);
  const Tables t = Store(set);
  ASSERT_EQ(t.spaces.entry_size(), 2);
  ASSERT_EQ(t.names.entry_size(), 3);
  ASSERT_EQ(t.scopes.entry_size(), 2);
  ASSERT_EQ(t.symbols.entry_size(), 4);
  // Names in byte order, scopes by ascending uuid.
  EXPECT_EQ(t.names.entry(0).name(), "a");
  EXPECT_EQ(t.names.entry(2).name(), "c");
  EXPECT_EQ(t.scopes.entry(0).uuid(), Bytes(kScopeA));
  EXPECT_EQ(t.scopes.entry(1).label(), "");
  for (int i = 0; i < 4; ++i) {
    const ipc::SymbolEntry& entry = t.symbols.entry(i);
    const base::Symbol& symbol = set.GetSymbol(GSimID(i, -1));
    EXPECT_EQ(entry.gid(), i);
    EXPECT_EQ(t.names.entry(entry.index_at_name()).name(), symbol.GetName()) << i;
    const ipc::ScopeEntry& scope = t.scopes.entry(entry.index_at_scope());
    EXPECT_EQ(scope.uuid(), Bytes(symbol.GetScopeUuid())) << i;
    EXPECT_EQ(scope.label(), symbol.GetLabel()) << i;
    const ipc::SpaceEntry& space = t.spaces.entry(scope.index_at_space());
    EXPECT_EQ(space.id(), Bytes(symbol.GetScopeId())) << i;
    EXPECT_EQ(space.name(), symbol.GetScopeName()) << i;
  }
}

// Scopes made in any order are stored by ascending uuid. A space named for a
// scope that has one already is stored too, though the scope keeps its own.
TEST(NamingTablesTest, ScopesAreStoredInUuidOrderWhateverOrderTheyCameIn) {
  DataObjSet set;
  const boost::uuids::uuid made[] = {Uuid("cccccccc-0000-4000-8000-00000000000c"), kScopeB,
                                     Uuid("0aaaaaaa-0000-4000-8000-00000000000a"), kScopeA};
  for (const boost::uuids::uuid& scope : made) set.GetNewID("x", scope, kSpace1, "one", "");
  set.GetNewID("y", kScopeB, kSpace2, "two", "");
  const Tables t = Store(set);
  std::vector<std::string> expected;
  for (const boost::uuids::uuid& scope : made) expected.push_back(Bytes(scope));
  std::sort(expected.begin(), expected.end());
  std::vector<std::string> stored;
  for (const ipc::ScopeEntry& entry : t.scopes.entry()) stored.push_back(entry.uuid());
  EXPECT_EQ(stored, expected);
  ASSERT_EQ(t.spaces.entry_size(), 2);
  EXPECT_EQ(t.spaces.entry(1).name(), "two");
  ASSERT_EQ(t.symbols.entry_size(), 5);
  for (int i = 0; i < 5; ++i) {
    const ipc::SymbolEntry& entry = t.symbols.entry(i);
    const ipc::ScopeEntry& scope = t.scopes.entry(entry.index_at_scope());
    EXPECT_EQ(scope.uuid(), Bytes(set.GetSymbol(GSimID(i, -1)).GetScopeUuid())) << i;
    EXPECT_EQ(t.spaces.entry(scope.index_at_space()).name(), "one") << i;
  }
  EXPECT_EQ(set.GetSymbol(GSimID(4, -1)).GetScopeName(), "one");
}

TEST(NamingTablesTest, LoadReproducesEverySymbol) {
  DataObjSet source;
  Fill(source);
  const Tables t = Store(source);
  // Through the wire form, as an outside program would pass them.
  Tables copy;
  ASSERT_TRUE(copy.spaces.ParseFromString(t.spaces.SerializeAsString()));
  ASSERT_TRUE(copy.names.ParseFromString(t.names.SerializeAsString()));
  ASSERT_TRUE(copy.scopes.ParseFromString(t.scopes.SerializeAsString()));
  ASSERT_TRUE(copy.symbols.ParseFromString(t.symbols.SerializeAsString()));
  DataObjSet target;
  Load(target, copy);
  for (int i = 0; i < 4; ++i) {
    const base::Symbol& want = source.GetSymbol(GSimID(i, -1));
    const base::Symbol& got = target.GetSymbol(GSimID(i, -1));
    EXPECT_EQ(got.GetKey(), want.GetKey()) << i;
    EXPECT_EQ(got.GetFullName(), want.GetFullName()) << i;
    EXPECT_EQ(got.GetLabel(), want.GetLabel()) << i;
    EXPECT_EQ(got.GetScopeName(), want.GetScopeName()) << i;
  }
  // Stored again, the loaded tables are the same tables.
  const Tables again = Store(target);
  EXPECT_EQ(again.spaces.SerializeAsString(), t.spaces.SerializeAsString());
  EXPECT_EQ(again.names.SerializeAsString(), t.names.SerializeAsString());
  EXPECT_EQ(again.scopes.SerializeAsString(), t.scopes.SerializeAsString());
  EXPECT_EQ(again.symbols.SerializeAsString(), t.symbols.SerializeAsString());
}

TEST(NamingTablesTest, PresentSymbolsAndScopesStay) {
  DataObjSet source;
  Fill(source);
  DataObjSet target;
  // Id 0 and scope A are already taken here.
  target.GetNewID("mine", kScopeA, kSpace2, "other", "own");
  Load(target, Store(source));
  EXPECT_EQ(target.GetSymbol(GSimID(0, -1)).GetName(), "mine");
  EXPECT_EQ(target.GetSymbol(GSimID(0, -1)).GetLabel(), "own");
  // Symbol 1 lives in scope A: it joins the scope already present.
  EXPECT_EQ(target.GetSymbol(GSimID(1, -1)).GetName(), "a");
  EXPECT_EQ(target.GetSymbol(GSimID(1, -1)).GetLabel(), "own");
  EXPECT_EQ(target.GetSymbol(GSimID(2, -1)).GetScopeName(), "two");
}

// Symbols loaded in any order, with ids between and equal to present ones
// and twice in one table, end up by ascending id: present and first loaded
// ones win.
TEST(NamingTablesTest, LoadedSymbolsMergeByIdFirstWins) {
  DataObjSet source;
  Fill(source);
  Tables t = Store(source);
  // Entries: b in A, a in A, c in B, a in B; plus a copy of the last.
  *t.symbols.add_entry() = t.symbols.entry(3);
  const int gids[] = {7, 2, 7, 1, 4};
  for (int i = 0; i < 5; ++i) t.symbols.mutable_entry(i)->set_gid(gids[i]);
  DataObjSet target;
  target.GetNewID("x", kScopeB, kSpace2, "two", "");
  target.GetNewID("y", kScopeB, kSpace2, "two", "");
  ASSERT_TRUE(Load(target, t));
  const std::vector<std::pair<int, std::string>> want = {
      {0, "x"}, {1, "y"}, {2, "a"}, {4, "a"}, {7, "b"}};
  const Tables again = Store(target);
  ASSERT_EQ(again.symbols.entry_size(), static_cast<int>(want.size()));
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(again.symbols.entry(i).gid(), want[i].first) << i;
    EXPECT_EQ(target.GetSymbol(GSimID(want[i].first, -1)).GetName(), want[i].second) << i;
  }
  EXPECT_EQ(target.GetSymbol(GSimID(7, -1)).GetLabel(), "la");
  EXPECT_EQ(target.FindSymbol(GSimID(3, -1)), nullptr);
  EXPECT_THROW(target.GetSymbol(GSimID(5, -1)), std::out_of_range);
  EXPECT_EQ(target.GetNewID("z", kScopeA, kSpace1, "one", "la"), GSimID(8, -1));
  EXPECT_EQ(target.GetSymbol(GSimID(8, -1)).GetName(), "z");
}

TEST(NamingTablesTest, MalformedEntriesAreSkipped) {
  DataObjSet source;
  Fill(source);
  Tables t = Store(source);
  // Scope 1 (B): a uuid one byte short. Symbols 2 and 3 live there.
  t.scopes.mutable_entry(1)->mutable_uuid()->resize(15);
  // Symbol 0: its name index is past the table; symbol 1 keeps its entries.
  t.symbols.mutable_entry(0)->set_index_at_name(3);
  // Extra symbols: a negative scope index, and a scope past the table.
  ipc::SymbolEntry* extra = t.symbols.add_entry();
  extra->set_gid(7);
  extra->set_index_at_name(0);
  extra->set_index_at_scope(-1);
  extra = t.symbols.add_entry();
  extra->set_gid(8);
  extra->set_index_at_name(0);
  extra->set_index_at_scope(2);
  // An extra scope whose space index is past the table, and one whose space
  // id is 20 bytes long.
  ipc::ScopeEntry* scope = t.scopes.add_entry();
  scope->set_uuid(Bytes(kScopeB));
  scope->set_index_at_space(5);
  scope->set_label("");
  ipc::SpaceEntry* space = t.spaces.add_entry();
  space->set_id(std::string(20, 'x'));
  space->set_name("long");
  scope = t.scopes.add_entry();
  scope->set_uuid(Bytes(kScopeB));
  scope->set_index_at_space(2);
  scope->set_label("");

  DataObjSet target;
  CerrCapture err;
  EXPECT_TRUE(Load(target, t));
  EXPECT_EQ(target.GetSymbol(GSimID(1, -1)).GetKey(), source.GetSymbol(GSimID(1, -1)).GetKey());
  for (int id : {0, 2, 3, 7, 8}) {
    EXPECT_THROW(target.GetSymbol(GSimID(id, -1)), std::out_of_range) << id;
  }
  // One line per skipped entry: three scopes, five symbols.
  const std::string lines = err.text();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 8) << lines;
}

TEST(NamingTablesTest, NewIdsAfterLoadingDoNotReuseLoadedIds) {
  DataObjSet source;
  Fill(source);
  DataObjSet target;
  Load(target, Store(source));
  const GSimID fresh = target.GetNewID("fresh", kScopeA, kSpace2, "other", "own");
  EXPECT_EQ(fresh, GSimID(4, -1));
  EXPECT_EQ(target.GetSymbol(fresh).GetName(), "fresh");
  EXPECT_EQ(target.GetSymbol(GSimID(0, -1)).GetName(), source.GetSymbol(GSimID(0, -1)).GetName());
}

// Ids near the top of the int range would make the ids handed out after them
// overflow into negative ones, and the last id below the bound would leave
// none to hand out: such tables are refused whole.
TEST(NamingTablesTest, TablesWithIdsOutsideTheRangeAreRefused) {
  for (int32_t gid : {std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max() - 1,
                      DataObjSet::kMaxId, DataObjSet::kMaxId - 1, -1}) {
    DataObjSet source;
    Fill(source);
    Tables t = Store(source);
    t.symbols.mutable_entry(3)->set_gid(gid);
    DataObjSet target;
    CerrCapture err;
    EXPECT_FALSE(Load(target, t)) << gid;
    EXPECT_NE(err.text().find("naming tables refused"), std::string::npos) << err.text();
    EXPECT_THROW(target.GetSymbol(GSimID(0, -1)), std::out_of_range) << gid;
    EXPECT_EQ(target.GetNewID("fresh", kScopeA, kSpace1, "one", ""), GSimID(0, -1)) << gid;
  }
  // The last id that leaves room is taken, and counting goes on after it.
  DataObjSet source;
  Fill(source);
  Tables t = Store(source);
  t.symbols.mutable_entry(3)->set_gid(DataObjSet::kMaxId - 2);
  DataObjSet target;
  ASSERT_TRUE(Load(target, t));
  EXPECT_EQ(target.GetNewID("fresh", kScopeA, kSpace1, "one", ""),
            GSimID(DataObjSet::kMaxId - 1, -1));

  // Then no id is left: asking again fails with an error, registers
  // nothing and leaves the set usable.
  base::Message message;
  GSimID id(7, -1);
  EXPECT_FALSE(target.GetNewID("more", kScopeB, kSpace2, "two", "", &id, &message));
  EXPECT_EQ(message.GetError(),
            "no id is left for \"more\": all 1073741824 ids of the model are taken");
  EXPECT_EQ(id, GSimID(7, -1));
  EXPECT_EQ(target.GetNewID("more", kScopeB, kSpace2, "two", ""), UNDEFINED_VAR_ID);
  EXPECT_EQ(target.FindSymbol(GSimID(DataObjSet::kMaxId, -1)), nullptr);
  EXPECT_EQ(target.GetSymbol(GSimID(DataObjSet::kMaxId - 1, -1)).GetName(), "fresh");
}

}  // namespace
}  // namespace tvsim
