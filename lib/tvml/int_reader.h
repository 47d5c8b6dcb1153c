#ifndef TVSIM_TVML_INT_READER_H_
#define TVSIM_TVML_INT_READER_H_

#include <string>

namespace tvml {

// Reads a decimal int at the start of the text the way formatted stream
// extraction does (leading white space skipped, an optional sign, then
// digits; reading stops at the first other character, so "12abc" gives 12),
// but independently of the process locale. False, *value unchanged, when no
// digit follows or the number does not fit an int.
bool ReadLeadingInt(const std::string& text, int* value);

}  // namespace tvml

#endif  // TVSIM_TVML_INT_READER_H_
