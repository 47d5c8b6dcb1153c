#include "tvml/nearest_name.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tvml {
namespace {

// A misspelling is one or a few edits away from the name meant; a word
// that is a name, or far from every name, suggests nothing.
TEST(NearestNameTest, SuggestsOnlyANameAFewEditsAway) {
  const std::vector<std::string> types = {
      "state",   "variable-parameter", "static-parameter", "func-expression",
      "nominal", "morphology"};
  const struct {
    std::string text;
    std::vector<std::string> names;
    std::string nearest;
  } cases[] = {
      {"sate", types, "state"},                        // a letter left out
      {"staet", types, "state"},                       // two letters swapped
      {"stat", types, "state"},                        // the end cut off
      {"static-paramter", types, "static-parameter"},  // long names allow more
      {"variable-parameter", types, ""},               // a name itself
      {"gauge", types, ""},                            // no name near
      {"xx", {"x", "y", "xy"}, "x"},                   // the first of equal ones
      {"r", {"k", "x"}, ""},                           // every letter changed
      {"ab", {"x"}, ""},                               // more edits than letters
      {"functionl", {"functional", "forwarding"}, "functional"},
      {"x", {}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NearestName(c.text, c.names), c.nearest) << c.text;
  }
  EXPECT_EQ(DidYouMean("sate", types), " (did you mean state?)");
  EXPECT_EQ(DidYouMean("gauge", types), "");
  EXPECT_EQ(JoinNames({"a", "b", "c"}, "or"), "a, b or c");
  EXPECT_EQ(JoinNames({"a"}, "and"), "a");
}

}  // namespace
}  // namespace tvml
