/*
 * Parses a leading decimal int by hand, checking the range digit by digit.
 */
#include "tvml/int_reader.h"

#include <climits>

namespace tvml {

bool ReadLeadingInt(const std::string& text, int* value) {
  std::string::size_type i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' ||
                             text[i] == '\v' || text[i] == '\f' || text[i] == '\r')) {
    ++i;
  }
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // Accumulated as a negative number so that INT_MIN is reachable.
  long long result = 0;
  bool any_digit = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    any_digit = true;
    result = result * 10 - (text[i] - '0');
    // Checked after every digit, so result never grows far past INT_MIN and cannot overflow long
    // long.
    if (result < static_cast<long long>(INT_MIN)) return false;
  }
  if (!any_digit) return false;
  if (!negative) {
    // For "2147483648", result reaches INT_MIN and passes the loop but fails here. "-2147483648"
    // skips this check and gives INT_MIN.
    if (-result > static_cast<long long>(INT_MAX)) return false;
    result = -result;
  }
  *value = static_cast<int>(result);
  return true;
}

}  // namespace tvml
