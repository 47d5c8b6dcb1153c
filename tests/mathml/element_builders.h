#ifndef TVSIM_TESTS_MATHML_ELEMENT_BUILDERS_H_
#define TVSIM_TESTS_MATHML_ELEMENT_BUILDERS_H_

// Elements made by hand as the MathML reader makes them.

#include <string>
#include <vector>

#include "mathml/element.h"

namespace mathml_test {

inline mathml::TokenElement* Ci(const std::string& name) {
  return new mathml::TokenElement(mathml::Element::kCi, name);
}

// A cn as the builder makes it: attributes, AttributesLoaded, then the chunks.
inline mathml::CnElement* NewCn(const std::string& type, const std::vector<std::string>& chunks) {
  auto* cn = new mathml::CnElement();
  if (!type.empty()) cn->SetAttribute("type", type);
  cn->AttributesLoaded();
  for (const std::string& chunk : chunks) {
    cn->SetValue(chunk.data(), static_cast<int>(chunk.size()));
  }
  return cn;
}

}  // namespace mathml_test

#endif  // TVSIM_TESTS_MATHML_ELEMENT_BUILDERS_H_
