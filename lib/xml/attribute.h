#ifndef TVSIM_XML_ATTRIBUTE_H_
#define TVSIM_XML_ATTRIBUTE_H_

// Attribute lookup and number reading for the SAX readers.
//
// Attributes arrive as libxml2's SAX2 startElementNs delivers them: a count
// and an array of five pointers per attribute, in document order: local name
// (NUL-terminated), namespace prefix (may be null), namespace URI (may be
// null), first byte of the value, one past the last byte of the value. Values
// are not NUL-terminated.
//
// None of these functions keeps state or writes a diagnostic.

#include <string>

#include <boost/rational.hpp>

namespace xml {

// Finds the first attribute, in document order, whose local name equals
// `localname` byte for byte (case-sensitive; prefix and namespace play no
// part). On a match stores the value's first byte and its length through the
// out-arguments and returns true; otherwise returns false and leaves both
// untouched. A count of 0 never reads the array.
bool GetAttributeOfLocalname(int nb_attributes, const unsigned char** attributes,
                             const char* localname, const unsigned char** value, int* length);

// The matching attribute's value copied byte for byte; empty when there is no
// such attribute (an empty value reads the same).
std::string GetAttributeStringOfLocalname(int nb_attributes, const unsigned char** attributes,
                                          const char* localname);

// The matching attribute's value read by ReadInteger into *value. True,
// *value untouched, when there is no such attribute; false, *value
// untouched, when its value is no integer ("3x", "4.9", "").
bool GetAttributeIntOfLocalname(int nb_attributes, const unsigned char** attributes,
                                const char* localname, int* value);

// The strict readers of the numbers a model writes. Each takes the whole text
// as one decimal number, independently of the process locale: white space
// around it, an optional sign, digits with an optional "." fraction (at least
// one digit in all), and for the non-integers an optional "e" or "E" with a
// signed integer exponent. Anything else fails, *value untouched: text after
// the number ("1O", "10,5", "1 0", "1e"), hexadecimal, "inf" and "nan", an
// empty text, and a value the type cannot hold ("1e400" as a double). A value
// too small for a double reads as the nearest one, 0 at the end.
bool ReadDecimal(const std::string& text, double* value);
// No fraction and no exponent; the value must fit an int.
bool ReadInteger(const std::string& text, int* value);
// The exact value; it must fit 64-bit numerator and denominator.
bool ReadExactDecimal(const std::string& text, boost::rational<long>* value);

}  // namespace xml

#endif  // TVSIM_XML_ATTRIBUTE_H_
