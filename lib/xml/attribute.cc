#include "xml/attribute.h"

#include <locale>
#include <sstream>

#include <libxml/xmlstring.h>

namespace xml {

namespace {

// Offsets inside one attribute's group of five pointers.
constexpr int kLocalname = 0;
constexpr int kValueBegin = 3;
constexpr int kValueEnd = 4;
constexpr int kFieldsPerAttribute = 5;

}  // namespace

bool GetAttributeOfLocalname(int nb_attributes, const unsigned char** attributes,
                             const char* localname, const unsigned char** value, int* length) {
  for (int i = 0; i < nb_attributes; ++i) {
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

int GetAttributeIntOfLocalname(int nb_attributes, const unsigned char** attributes,
                               const char* localname) {
  const unsigned char* value = nullptr;
  int length = 0;
  if (!GetAttributeOfLocalname(nb_attributes, attributes, localname, &value, &length)) return 0;
  return FromXmlStr<int>(value, length);
}

template <typename T>
T FromXmlStr(const unsigned char* text, int length) {
  std::istringstream in(length > 0 ? std::string(reinterpret_cast<const char*>(text), length)
                                   : std::string());
  // The classic locale keeps "." the decimal point whatever the process uses.
  in.imbue(std::locale::classic());
  in >> std::dec;
  T result = 0;
  in >> result;
  // A failed extraction may still have stored a clamped value (out of range);
  // the result is 0 then.
  if (in.fail()) return 0;
  return result;
}

template int FromXmlStr<int>(const unsigned char* text, int length);
template double FromXmlStr<double>(const unsigned char* text, int length);

}  // namespace xml
