// The number format of the text writers and the CSV header's fields.

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "interfaces/multivariate_interface.h"
#include "interfaces/writer_support.h"

namespace tvsim {
namespace {

// Starts from an empty string, so the result is exactly what AppendNumber writes for the value.
std::string Number(double value) {
  std::string text;
  writers::AppendNumber(value, &text);
  return text;
}

// Each text is the shortest one that reads back to the same double: 0.07 rather than 16
// significant digits. Exponents have at least two digits and a sign, and the non-finite values
// print as inf, -inf and nan.
TEST(WriterFormatTest, NumbersAreTheShortestTextThatReadsBack) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0, "0"},
      {7 / 100.0, "0.07"},  // 16 digits gave 0.07000000000000001
      {0.1 + 0.2, "0.30000000000000004"},
      {1 / 3.0, "0.3333333333333333"},
      {-0.5, "-0.5"},
      {10000, "10000"},
      {1e-7, "1e-07"},
      {1e20, "1e+20"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {inf, "inf"},
      {-inf, "-inf"},
      {std::nan(""), "nan"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Number(c.value), c.text);
    // Only finite values are read back with strtod. A NaN never compares equal to itself, and the
    // infinities are skipped along with it.
    if (std::isfinite(c.value)) {
      EXPECT_EQ(std::strtod(c.text, nullptr), c.value) << c.text;
    }
  }
  // Appends, never replaces.
  std::string line = "t=";
  writers::AppendNumber(0.25, &line);
  EXPECT_EQ(line, "t=0.25");
}

// A field is wrapped in double quotes only when it holds a comma, a quote, a line feed or a
// carriage return, and each inner quote is doubled. Spaces and '@' pass unquoted.
TEST(WriterFormatTest, HeaderFieldsAreQuotedOnlyWhenTheyNeedIt) {
  const struct {
    const char* name;
    const char* field;
  } cases[] = {
      {"x@a", "x@a"},
      {"two words", "two words"},
      {"total, all", "\"total, all\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"line\nbreak", "\"line\nbreak\""},
      {"carriage\rreturn", "\"carriage\rreturn\""},
  };
  for (const auto& c : cases) {
    // The header starts non-empty, so the check also shows that the field is appended after what
    // is already there.
    std::string header = "time,";
    MultivariateInterface::AppendHeaderField(c.name, &header);
    EXPECT_EQ(header, std::string("time,") + c.field);
  }
}

}  // namespace
}  // namespace tvsim
