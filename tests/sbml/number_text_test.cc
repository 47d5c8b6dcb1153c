// The check of the numbers that MathML <cn> elements write, by itself and
// as it follows the elements of a document.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sbml/number_text.h"

namespace sbml {
namespace {

TEST(SbmlNumberTextTest, ANumberIsWhollyTheNumberItsTypeNames) {
  struct Case {
    const char* type;
    std::vector<std::string> parts;
    bool number;
  };
  const std::vector<Case> cases = {
      // Plain and real numbers: decimal, white space around, sign, exponent.
      {"", {"2"}, true},
      {"", {" 2.5 "}, true},
      {"", {"\n\t-3\n"}, true},
      {"real", {"1e3"}, true},
      {"real", {"+.5E-2"}, true},
      {"", {"5."}, true},
      // Text after the number, other notations, no number at all.
      {"", {"2O"}, false},
      {"", {"1,5"}, false},
      {"", {"0x10"}, false},
      {"", {"1 0"}, false},
      {"", {"1e"}, false},
      {"", {"INF"}, false},
      {"", {"NaN"}, false},
      {"", {""}, false},
      {"", {"  "}, false},
      {"real", {"1e400"}, false},
      {"real", {"1", "2"}, false},
      {"", {}, false},
      // Integers: no fraction, no exponent, within range.
      {"integer", {" -3 "}, true},
      {"integer", {"2.5"}, false},
      {"integer", {"1e3"}, false},
      {"integer", {"3000000000"}, false},
      // E-notation: a decimal mantissa, an integer exponent.
      {"e-notation", {"1.5", "2"}, true},
      {"e-notation", {" 1.5 ", " -2 "}, true},
      {"e-notation", {"1.5"}, true},
      {"e-notation", {"1.5", "2.5"}, false},
      {"e-notation", {"1.5x", "2"}, false},
      {"e-notation", {"1", "2", "3"}, false},
      // Rationals: integer numerator and denominator.
      {"rational", {"1", "2"}, true},
      {"rational", {"3"}, true},
      {"rational", {"1", "2x"}, false},
      {"rational", {"1.5", "2"}, false},
      // Types this program does not read are libSBML's to judge.
      {"complex-cartesian", {"1", "2"}, true},
  };
  for (const Case& c : cases) {
    std::string label = std::string(c.type) + ":";
    for (const std::string& part : c.parts) label += " [" + part + "]";
    EXPECT_EQ(IsNumberText(c.type, c.parts), c.number) << label;
  }
}

const char kMathMlUri[] = "http://www.w3.org/1998/Math/MathML";

// Feeds check a MathML cn at line whose text is parts, a sep between each
// two.
void FeedNumberCn(NumberTextCheck* check, const std::string& type, int line,
                  const std::vector<std::string>& parts) {
  check->Start("cn", kMathMlUri, type, line);
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) {
      check->Start("sep", kMathMlUri, "", 0);
      check->End();
    }
    check->Characters(parts[i].data(), parts[i].size());
  }
  check->End();
}

TEST(SbmlNumberTextTest, TheCheckKeepsTheFirstFaultyCnAndItsLine) {
  NumberTextCheck check;
  // A cn of another namespace is not a number of the math.
  check.Start("cn", "urn:other", "", 2);
  check.Characters("x", 1);
  check.End();
  // A rational split at its sep.
  FeedNumberCn(&check, "rational", 3, {" 1", "2 "});
  EXPECT_EQ(check.fault(), "");
  // Text outside a cn is not read.
  check.Characters("junk", 4);
  // Text in pieces.
  check.Start("cn", kMathMlUri, "", 7);
  check.Characters("2", 1);
  check.Characters("O", 1);
  check.End();
  FeedNumberCn(&check, "", 9, {"1,5"});
  EXPECT_EQ(check.fault(), "invalid number in <cn>: 2O");
  EXPECT_EQ(check.fault_line(), 7);

  NumberTextCheck rational;
  FeedNumberCn(&rational, "rational", 4, {"1", "2x"});
  EXPECT_EQ(rational.fault(), "invalid number in <cn>: 1/2x");
  EXPECT_EQ(rational.fault_line(), 4);
}

}  // namespace
}  // namespace sbml
