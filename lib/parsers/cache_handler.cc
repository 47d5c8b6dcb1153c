/*
 * Turns SAX events back into XML text held in an ostringstream: startElementNs writes the start
 * tag with the namespace declarations and attributes libxml2 reports for that element,
 * endElementNs a separate end tag, and characters the escaped text through Print. Every event also
 * goes to an sbml::NumberTextCheck, which gets the type attribute and start line of each cn
 * element, so that CheckNumbers can later report a bad number at its own line. clear resets the
 * stream and the checker together, and toString keeps its result in cached_ so the returned
 * reference outlives the call.
 */
#include "parsers/cache_handler.h"

#include <cstring>

#include "xml/attribute.h"

namespace tvsim {

namespace {

const char kFile[] = "../../../lib/parsers/cache_handler";

// Offsets inside one attribute's group of five pointers.
constexpr int kLocalname = 0;
constexpr int kPrefix = 1;
constexpr int kValueBegin = 3;
constexpr int kValueEnd = 4;
// libxml2 SAX2 passes each attribute as five pointers: local name, prefix, namespace URI, start of
// value and end of value; the URI at offset 2 is not read, as the prefix is written back as it
// stands.
constexpr int kFieldsPerAttribute = 5;

// libxml2 text is unsigned char (xmlChar) in UTF-8, while streams and strcmp want char.
const char* Chars(const unsigned char* text) { return reinterpret_cast<const char*>(text); }

// Writes an attribute value between double quotes. libxml2 hands values over
// with references resolved, so whatever would end the value or start markup
// is escaped again, and tab, newline and carriage return are written as
// references so that attribute-value normalisation keeps them.
void WriteAttributeValue(std::ostream& out, const char* begin, const char* end) {
  out << '"';
  for (const char* c = begin; c != end; ++c) {
    switch (*c) {
      case '&':
        out << "&amp;";
        break;
      case '<':
        out << "&lt;";
        break;
      case '>':
        out << "&gt;";
        break;
      case '"':
        out << "&quot;";
        break;
      case '\t':
        out << "&#9;";
        break;
      case '\n':
        out << "&#10;";
        break;
      case '\r':
        out << "&#13;";
        break;
      // Every other byte, including each byte of a multi-byte UTF-8 character, is copied as is;
      // for example the value a"b is written as "a&quot;b".
      default:
        out << *c;
    }
  }
  out << '"';
}

// For NUL-terminated text, such as the namespace URIs libxml2 passes without an end pointer.
void WriteAttributeValue(std::ostream& out, const char* text) {
  const char* end = text;
  while (*end != '\0') ++end;
  WriteAttributeValue(out, text, end);
}

}  // namespace

CacheHandler::CacheHandler(base::Message* message) : BaseXMLHandler(false, message) {}

CacheHandler::~CacheHandler() { clear(); }

bool CacheHandler::startElementNs(void* /*ctx*/, const unsigned char* localname,
                                  const unsigned char* prefix, const unsigned char* uri,
                                  int nb_namespaces, const unsigned char** namespaces,
                                  int nb_attributes, int /*nb_defaulted*/,
                                  const unsigned char** attributes) {
  const bool cn = std::strcmp(Chars(localname), "cn") == 0;
  numbers_.Start(Chars(localname), Chars(uri),
                 cn ? xml::GetAttributeStringOfLocalname(nb_attributes, attributes, "type") : "",
                 cn ? GetPlace().line : 0);
  stream_ << '<';
  if (prefix != nullptr) stream_ << Chars(prefix) << ':';
  stream_ << Chars(localname);
  for (int i = 0; i < nb_namespaces; ++i) {
    // namespaces holds one prefix/URI pair per declaration made on this element; a null prefix is
    // the default namespace.
    const unsigned char* ns_prefix = namespaces[2 * i];
    const unsigned char* ns_uri = namespaces[2 * i + 1];
    if (ns_prefix != nullptr) {
      stream_ << " xmlns:" << Chars(ns_prefix) << '=';
    } else {
      stream_ << " xmlns=";
    }
    // A null URI is written as an empty value, as in xmlns="".
    WriteAttributeValue(stream_, ns_uri == nullptr ? "" : Chars(ns_uri));
  }
  for (int i = 0; i < nb_attributes; ++i) {
    const unsigned char** attribute = attributes + i * kFieldsPerAttribute;
    stream_ << ' ';
    if (attribute[kPrefix] != nullptr) stream_ << Chars(attribute[kPrefix]) << ':';
    stream_ << Chars(attribute[kLocalname]) << '=';
    WriteAttributeValue(stream_, Chars(attribute[kValueBegin]), Chars(attribute[kValueEnd]));
  }
  stream_ << '>';
  return true;
}

bool CacheHandler::endElementNs(void* /*ctx*/, const unsigned char* localname,
                                const unsigned char* prefix, const unsigned char* /*uri*/) {
  // Every end closes the checker's innermost element, keeping its Start and End calls paired with
  // the tags.
  numbers_.End();
  stream_ << "</";
  if (prefix != nullptr) stream_ << Chars(prefix) << ':';
  stream_ << Chars(localname) << '>';
  return true;
}

bool CacheHandler::characters(void* /*ctx*/, const unsigned char* ch, int len) {
  // The checker and the written text get the same piece of text; libxml2 gives its length as an
  // int.
  numbers_.Characters(Chars(ch), static_cast<size_t>(len));
  Print(Chars(ch), Chars(ch) + len);
  return true;
}

// Tab and newline stay literal: in element content they read back as the same characters, unlike
// in attribute values.
void CacheHandler::Print(const char* begin, const char* end) {
  for (const char* c = begin; c != end; ++c) {
    switch (*c) {
      case '"':
        stream_ << "&quot;";
        break;
      case '&':
        stream_ << "&amp;";
        break;
      case '\'':
        stream_ << "&apos;";
        break;
      case '<':
        stream_ << "&lt;";
        break;
      case '>':
        stream_ << "&gt;";
        break;
      case '\r':
        // A literal carriage return would read back as a newline.
        stream_ << "&#13;";
        break;
      default:
        stream_ << *c;
    }
  }
}

bool CacheHandler::CheckNumbers() const {
  // An empty fault means no cn written since the last clear failed the check.
  if (numbers_.fault().empty()) return true;
  // The line is the one recorded when the faulty cn started, not the parser's current line; only
  // the context is taken from the current place.
  ReportErrorAt(__LINE__, kFile, Place{numbers_.fault_line(), GetPlace().context},
                numbers_.fault());
  return false;
}

void CacheHandler::clear() {
  // A fresh checker forgets every cn seen; str empties the text and clear resets the stream's
  // error flags.
  numbers_ = sbml::NumberTextCheck();
  stream_.str(std::string());
  stream_.clear();
}

const std::string& CacheHandler::toString() {
  // Rebuilt from the stream at each call; libxml2 hands SAX text over in UTF-8, which the
  // declaration states.
  cached_ = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + stream_.str();
  return cached_;
}

}  // namespace tvsim
