/*
 * Tests of base::Message. Only the first error's text is kept, but every error is counted.
 * Warnings are joined, each ending in a newline, while Inform adds to neither kind. Append adds
 * another collector's records after the collector's own. The last test checks that TVSIM_ASSERT
 * prints its expression when it aborts.
 */
#include "base/message.h"

#include <gtest/gtest.h>

#include "base/assert.h"

namespace {

TEST(MessageTest, EmptyCollector) {
  base::Message m;
  EXPECT_EQ("", m.GetError());
  EXPECT_EQ("", m.GetWarnings());
  EXPECT_EQ(0, m.GetNumOfErrors());
  EXPECT_EQ(0, m.GetNumOfWarnings());
}

TEST(MessageTest, FirstErrorWinsAndKindsStayApart) {
  base::Message m;
  m.Warn(1, "f", "x");
  m.Inform(2, "f", "info");
  m.Error(3, "f", "a");
  m.Error(4, "f", "b");
  m.Warn(5, "f", "y");
  EXPECT_EQ("a", m.GetError());
  EXPECT_EQ(2, m.GetNumOfErrors());
  EXPECT_EQ("x\ny\n", m.GetWarnings());
  EXPECT_EQ(2, m.GetNumOfWarnings());
}

TEST(MessageTest, EmptyErrorTextCounts) {
  base::Message m;
  m.Error(1, "f", "");
  EXPECT_EQ(1, m.GetNumOfErrors());
  EXPECT_EQ("", m.GetError());
}

TEST(MessageTest, AppendKeepsEachKindInOrder) {
  base::Message m;
  m.Error(1, "a", "first");
  m.Warn(2, "a", "careful");
  base::Message other;
  other.Error(3, "b", "second");
  other.Warn(4, "b", "also careful");
  m.Append(other);
  // Appending the collector to itself doubles its records: 2 errors become 4, and the two warnings
  // repeat.
  m.Append(m);
  EXPECT_EQ(m.GetError(), "first");
  EXPECT_EQ(m.GetNumOfErrors(), 4);
  EXPECT_EQ(m.GetWarnings(), "careful\nalso careful\ncareful\nalso careful\n");
  EXPECT_EQ(other.GetNumOfErrors(), 1);
}

TEST(AssertDeathTest, PrintsExpressionAndAborts) {
  EXPECT_DEATH(TVSIM_ASSERT(1 + 1 == 3), "1 \\+ 1 == 3");
}

}  // namespace
