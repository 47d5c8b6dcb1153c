#ifndef TVSIM_TESTS_PARSERS_TVML_HANDLER_TEST_UTIL_H_
#define TVSIM_TESTS_PARSERS_TVML_HANDLER_TEST_UTIL_H_

// Reads small TVML documents, written into a scratch directory, with the
// full TVML reader.

#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <boost/uuid/string_generator.hpp>

#include "base/message.h"
#include "data_vals/data_val_manager.h"
#include "mathml/statement.h"
#include "parsers/base_xml_parser.h"
#include "parsers/sax_test_util.h"
#include "parsers/tvml_handler.h"
#include "tvml/tarvel_model.h"

namespace tvsim_test {

// The module-id 00000000-0000-0000-0000-0000000000nn.
inline std::string ModuleId(int n) {
  std::string digits = std::to_string(n);
  return std::string("00000000-0000-0000-0000-") + std::string(12 - digits.size(), '0') + digits;
}

inline boost::uuids::uuid Uuid(const std::string& text) {
  return boost::uuids::string_generator()(text);
}
inline boost::uuids::uuid Uuid(int n) { return Uuid(ModuleId(n)); }

inline std::string Math(const std::string& content) {
  return "<math xmlns=\"http://www.w3.org/1998/Math/MathML\">" + content + "</math>";
}

// name = value, as MathML content.
inline std::string MathAssign(const std::string& name, const std::string& value) {
  return Math("<apply><eq/><ci>" + name + "</ci>" + value + "</apply>");
}

// A functional unit n holding the body.
inline std::string Module(int n, const std::string& body) {
  return "<module-set><module module-id=\"" + ModuleId(n) + "\" type=\"functional-unit\">" + body +
         "</module></module-set>";
}

// A quantity of the type with the id, holding the body.
inline std::string Quantity(int id, const std::string& type, const std::string& body) {
  return "<physical-quantity-set><physical-quantity physical-quantity-id=\"" + std::to_string(id) +
         "\" type=\"" + type + "\">" + body + "</physical-quantity></physical-quantity-set>";
}

inline std::string Printed(const mathml::Statement* statement) {
  if (statement == nullptr) return "(none)";
  std::ostringstream out;
  out << *statement;
  return out.str();
}

class TVMLReaderTest : public ScratchDirTest {
 protected:
  // Reads the body inside a "tarvel-model" root; standard error goes to
  // cerr_.
  bool Read(const std::string& body) { return ReadText(Document(body)); }

  bool ReadText(const std::string& text) {
    path_ = WriteFile("model.tvml", text);
    handler_.reset(
        new tvsim::TVMLHandler(manager_.GetDefaultSet(), false, path_.c_str(), &message_));
    CerrCapture capture;
    const bool ok = parser_.Parse(handler_.get(), path_.c_str());
    cerr_ = capture.text();
    return ok;
  }

  static std::string Document(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<tarvel-model xmlns=\"http://www.tarvel.org/ns/tarvelml\">" +
           body + "</tarvel-model>\n";
  }

  tvml::TarvelModel& model() { return handler_->GetModel(); }

  // The first error without the place the reader adds to it: the leading
  // "<path>:<line>: " and a trailing " (in <context>)".
  std::string ReportedText() const {
    std::string text = message_.GetError();
    const std::string file = path_ + ":";
    if (text.rfind(file, 0) == 0) {
      const size_t colon = text.find(": ", file.size());
      if (colon != std::string::npos) text.erase(0, colon + 2);
    }
    const size_t context = text.rfind(" (in ");
    if (context != std::string::npos && text.back() == ')') text.erase(context);
    return text;
  }

  tvsim::DataValManager manager_;
  base::Message message_;
  std::string path_;
  std::string cerr_;
  tvsim::BaseXMLParser parser_;
  std::unique_ptr<tvsim::TVMLHandler> handler_;  // destroyed before the values
};

}  // namespace tvsim_test

#endif  // TVSIM_TESTS_PARSERS_TVML_HANDLER_TEST_UTIL_H_
