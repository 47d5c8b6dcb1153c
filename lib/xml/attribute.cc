/*
 * Reads the numbers and finds the attributes that the SAX pre-read receives. DecimalText checks
 * the decimal form by hand and trims the white space around it. Only text that passes reaches the
 * classic-locale stream, strtoll or FromStream, so those never see a locale form or trailing
 * characters. GetAttributeOfLocalname walks libxml2's groups of five pointers, and the string and
 * integer lookups build on it.
 */
#include "xml/attribute.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <locale>
#include <sstream>

#include "base/time_span.h"

#include <libxml/xmlstring.h>

namespace xml {

namespace {

// Offsets inside one attribute's group of five pointers.
constexpr int kLocalname = 0;
constexpr int kValueBegin = 3;
constexpr int kValueEnd = 4;
constexpr int kFieldsPerAttribute = 5;

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The number's text between the surrounding white space, when it has the
// decimal form (with a fraction and an exponent only when `real`); empty
// otherwise.
std::string DecimalText(const std::string& text, bool real) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsSpace(text[begin])) ++begin;
  while (end > begin && IsSpace(text[end - 1])) --end;
  // Example: " -12.5e3 " trims to begin 1, end 8; the sign is skipped, "12" and "5" give 3 digits,
  // "e3" gives one exponent digit, i reaches end and "-12.5e3" is returned.
  size_t i = begin;
  if (i < end && (text[i] == '+' || text[i] == '-')) ++i;
  size_t digits = 0;
  for (; i < end && IsDigit(text[i]); ++i) ++digits;
  // Digits on both sides of the point count together, so ".5" and "5." pass and "." alone fails.
  if (real && i < end && text[i] == '.') {
    for (++i; i < end && IsDigit(text[i]); ++i) ++digits;
  }
  if (digits == 0) return std::string();
  if (real && i < end && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < end && (text[i] == '+' || text[i] == '-')) ++i;
    size_t exponent_digits = 0;
    for (; i < end && IsDigit(text[i]); ++i) ++exponent_digits;
    // An exponent mark needs a digit after its optional sign, so "1e" and "1e+" fail.
    if (exponent_digits == 0) return std::string();
  }
  // Anything left over fails the whole text, such as the "." of "4.9" when real is false or the
  // "x" of "3x".
  if (i != end) return std::string();
  return text.substr(begin, end - begin);
}

}  // namespace

bool ReadDecimal(const std::string& text, double* value) {
  const std::string number = DecimalText(text, true);
  if (number.empty()) return false;
  // The form is checked above, so the stream reads every character; it
  // fails for a value beyond a double's range.
  std::istringstream in(number);
  in.imbue(std::locale::classic());
  double result = 0;
  in >> result;
  if (in.fail() || !std::isfinite(result)) return false;
  *value = result;
  return true;
}

bool ReadInteger(const std::string& text, int* value) {
  const std::string number = DecimalText(text, false);
  if (number.empty()) return false;
  // strtoll sets errno only on error, so it is cleared first. "3000000000" fits a long long but
  // exceeds INT_MAX, so it fails the range test.
  errno = 0;
  const long long result = std::strtoll(number.c_str(), nullptr, 10);
  if (errno == ERANGE || result < INT_MIN || result > INT_MAX) return false;
  *value = static_cast<int>(result);
  return true;
}

bool ReadExactDecimal(const std::string& text, boost::rational<long>* value) {
  const std::string number = DecimalText(text, true);
  if (number.empty()) return false;
  std::istringstream in(number);
  return base::Rational<long>::FromStream(in, *value, nullptr);
}

bool GetAttributeOfLocalname(int nb_attributes, const unsigned char** attributes,
                             const char* localname, const unsigned char** value, int* length) {
  for (int i = 0; i < nb_attributes; ++i) {
    // Attribute i starts 5*i pointers into the array, so the third attribute's group begins at
    // index 10.
    const unsigned char** attribute = attributes + i * kFieldsPerAttribute;
    if (xmlStrEqual(attribute[kLocalname], reinterpret_cast<const xmlChar*>(localname))) {
      *value = attribute[kValueBegin];
      *length = static_cast<int>(attribute[kValueEnd] - attribute[kValueBegin]);
      return true;
    }
  }
  return false;
}

std::string GetAttributeStringOfLocalname(int nb_attributes, const unsigned char** attributes,
                                          const char* localname) {
  const unsigned char* value = nullptr;
  int length = 0;
  if (!GetAttributeOfLocalname(nb_attributes, attributes, localname, &value, &length)) {
    return std::string();
  }
  return std::string(reinterpret_cast<const char*>(value), length);
}

bool GetAttributeIntOfLocalname(int nb_attributes, const unsigned char** attributes,
                                const char* localname, int* value) {
  const unsigned char* text = nullptr;
  int length = 0;
  // A missing attribute returns true and leaves *value untouched, so a default stored there
  // beforehand stays.
  if (!GetAttributeOfLocalname(nb_attributes, attributes, localname, &text, &length)) return true;
  return ReadInteger(std::string(reinterpret_cast<const char*>(text), length), value);
}

}  // namespace xml
