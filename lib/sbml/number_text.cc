/*
 * Checks each MathML <cn> of a model file against the number its type attribute names, so that a
 * mistyped number is refused with its line rather than read by its leading digits.
 * FindInvalidNumberInFile pulls nodes from a libxml2 text reader and passes element starts, ends
 * and text to a NumberTextCheck. The check counts open elements, gathers a cn's text into parts
 * split at its direct <sep/> children, and judges them when the cn ends, keeping only the first
 * refusal. Reading stops at that refusal or when a stop is asked for.
 */
#include "sbml/number_text.h"

#include <libxml/tree.h>
#include <libxml/xmlreader.h>

#include <cstring>

#include "base/interrupt.h"
#include "xml/attribute.h"
#include "xml/model_xml.h"

namespace sbml {

namespace {

const char kMathMl[] = "http://www.w3.org/1998/Math/MathML";

bool IsDecimal(const std::string& text) {
  double value = 0;
  return xml::ReadDecimal(text, &value);
}

bool IsInteger(const std::string& text) {
  int value = 0;
  return xml::ReadInteger(text, &value);
}

// The cn's text as the refusal shows it: the parts joined as the type
// joins them.
std::string Printed(const std::string& type, const std::vector<std::string>& parts) {
  std::string text;
  for (size_t i = 0; i < parts.size(); ++i) {
    // Only failed text is printed, so an unknown type never gets here; a real given parts {"1",
    // "2"} prints as "1<sep/>2", a rational {"1", "x"} as "1/x".
    if (i > 0) text += type == "e-notation" ? "E" : type == "rational" ? "/" : "<sep/>";
    text += parts[i];
  }
  return text;
}

}  // namespace

bool IsNumberText(const std::string& type, const std::vector<std::string>& parts) {
  // Empty parts are refused for every type, even one this code does not read.
  if (parts.empty()) return false;
  if (type.empty() || type == "real") return parts.size() == 1 && IsDecimal(parts[0]);
  if (type == "integer") return parts.size() == 1 && IsInteger(parts[0]);
  if (type == "e-notation") {
    return IsDecimal(parts[0]) && (parts.size() == 1 || (parts.size() == 2 && IsInteger(parts[1])));
  }
  if (type == "rational") {
    return IsInteger(parts[0]) && (parts.size() == 1 || (parts.size() == 2 && IsInteger(parts[1])));
  }
  // An unknown type passes, so that libSBML reads it.
  return true;
}

void NumberTextCheck::Start(const char* name, const char* uri, const std::string& type, int line) {
  ++depth_;
  const bool mathml = uri != nullptr && std::strcmp(uri, kMathMl) == 0;
  // Markup nested in a cn, a cn included, never starts a new cn.
  if (cn_depth_ > 0) {
    // A sep starts the next part; other markup in a number adds no text.
    if (mathml && std::strcmp(name, "sep") == 0 && depth_ == cn_depth_ + 1) parts_.emplace_back();
    return;
  }
  if (!mathml || std::strcmp(name, "cn") != 0) return;
  cn_depth_ = depth_;
  cn_line_ = line;
  type_ = type;
  // One empty part to begin with, so that Characters always has a part to append to.
  parts_.assign(1, std::string());
}

void NumberTextCheck::Characters(const char* text, size_t length) {
  if (cn_depth_ > 0) parts_.back().append(text, length);
}

void NumberTextCheck::End() {
  // The post-decrement compares the depth of the element that ends, and depth_ > 0 keeps an
  // unmatched end from driving the count below zero.
  if (depth_ > 0 && depth_-- == cn_depth_) {
    cn_depth_ = 0;
    if (fault_.empty() && !IsNumberText(type_, parts_)) {
      fault_ = "invalid number in <cn>: " + Printed(type_, parts_);
      fault_line_ = cn_line_;
    }
  }
}

std::string FindInvalidNumberInFile(const std::string& path) {
  xmlTextReaderPtr reader = xml::OpenModelXmlReader(path);
  if (reader == nullptr) return "";
  // The SBML reader reports what is wrong with the file's XML.
  xmlTextReaderSetStructuredErrorHandler(
      reader, [](void*, xmlErrorPtr) {}, nullptr);
  NumberTextCheck check;
  // A load asked to stop need not be read to its end.
  while (check.fault().empty() && !base::InterruptRequested() &&
         xmlTextReaderRead(reader) == 1) {
    switch (xmlTextReaderNodeType(reader)) {
      case XML_READER_TYPE_ELEMENT: {
        const char* name = reinterpret_cast<const char*>(xmlTextReaderConstLocalName(reader));
        const char* uri = reinterpret_cast<const char*>(xmlTextReaderConstNamespaceUri(reader));
        std::string type;
        int line = 0;
        // The namespace is checked in Start; only a cn needs its type and line read here.
        if (name != nullptr && std::strcmp(name, "cn") == 0) {
          xmlChar* value = xmlTextReaderGetAttribute(reader, BAD_CAST "type");
          if (value != nullptr) type = reinterpret_cast<const char*>(value);
          xmlFree(value);
          line = static_cast<int>(xmlGetLineNo(xmlTextReaderCurrentNode(reader)));
        }
        check.Start(name == nullptr ? "" : name, uri, type, line);
        // An empty element such as <cn/> yields no end node, so it is ended here to keep the depth
        // balanced; its one empty part is refused as a real.
        if (xmlTextReaderIsEmptyElement(reader) == 1) check.End();
        break;
      }
      case XML_READER_TYPE_END_ELEMENT:
        check.End();
        break;
      case XML_READER_TYPE_TEXT:
      case XML_READER_TYPE_CDATA:
      case XML_READER_TYPE_WHITESPACE:
      case XML_READER_TYPE_SIGNIFICANT_WHITESPACE: {
        const char* value = reinterpret_cast<const char*>(xmlTextReaderConstValue(reader));
        // White space nodes are appended too, so a part keeps the spaces the reader reports apart
        // from its text.
        if (value != nullptr) check.Characters(value, std::strlen(value));
        break;
      }
      default:
        break;
    }
  }
  xmlFreeTextReader(reader);
  if (check.fault().empty()) return "";
  return "line " + std::to_string(check.fault_line()) + ": " + check.fault();
}

}  // namespace sbml
