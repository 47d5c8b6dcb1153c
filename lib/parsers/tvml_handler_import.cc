// SBML documents imported into TVML modules: written inline (re-serialised
// from the parse and read with libSBML) or in a file next to the model.

#include <memory>
#include <sstream>
#include <string>

#include <boost/filesystem.hpp>

#include "base/assert.h"
#include "base/message.h"
#include "parsers/cache_handler.h"
#include "parsers/tvml_handler.h"
#include "sbml/ode_model.h"
#include "sbml/ode_model_fill.h"
#include "tvml/module.h"
#include "xml/attribute.h"
#include "xml/model_xml.h"

namespace tvsim {

namespace {

const char kFile[] = "../../../lib/parsers/tvml_handler";

// A path as Boost Filesystem writes it: in double quotes, with '"' and '&'
// escaped by '&'.
std::string Quoted(const boost::filesystem::path& path) {
  std::ostringstream out;
  out << path;
  return out.str();
}

}  // namespace

bool TVMLHandler::ReadImportAttributes(const std::string& /*tag*/, int nb_attributes,
                                       const unsigned char** attributes) {
  // Whatever an earlier import left in the re-serialiser (the content of an
  // external import, or of one that failed) must not become part of this one.
  cache_handler_->clear();
  const unsigned char* value = nullptr;
  int length = 0;
  if (!xml::GetAttributeOfLocalname(nb_attributes, attributes, "format", &value, &length)) {
    ReportError(__LINE__, kFile, "import without format");
    return false;
  }
  const std::string format(reinterpret_cast<const char*>(value), length);
  if (format != "sbml") {
    ReportError(__LINE__, kFile, "import of unknown format: " + format);
    return false;
  }
  if (!xml::GetAttributeOfLocalname(nb_attributes, attributes, "type", &value, &length)) {
    ReportError(__LINE__, kFile, "import without type");
    return false;
  }
  const std::string type(reinterpret_cast<const char*>(value), length);
  if (type == "internal") {
    internal_import_ = true;
    return true;
  }
  if (type != "external") {
    ReportError(__LINE__, kFile, "import of unknown type: " + type);
    return false;
  }
  internal_import_ = false;

  if (!xml::GetAttributeOfLocalname(nb_attributes, attributes, "iref", &value, &length)) {
    if (xml::GetAttributeOfLocalname(nb_attributes, attributes, "xref", &value, &length)) {
      ReportError(__LINE__, kFile, "xref is not yet supported");
    } else {
      ReportError(__LINE__, kFile, "import of type \"external\", but neither iref nor xref");
    }
    return false;
  }
  const boost::filesystem::path iref(std::string(reinterpret_cast<const char*>(value), length));
  boost::filesystem::path directory(model_path_ != nullptr ? model_path_ : "");
  directory.remove_filename();
  // An absolute iref stays as it is. Only a regular file (or a link to
  // one) is read: a FIFO would hold the load, a device feed it for ever.
  const boost::filesystem::path file = boost::filesystem::absolute(iref, directory);
  if (xml::KindOfFile(file.string()) != xml::FileKind::kRegular) {
    ReportError(__LINE__, kFile, Quoted(iref) + " (" + Quoted(file) + ") is not a file");
    return false;
  }
  std::string reason;
  std::unique_ptr<sbml::OdeModel> model = sbml::OdeModel::CreateFromFile(file.string(), &reason);
  if (model == nullptr) {
    ReportError(__LINE__, kFile, "could not create ODE model of " + Quoted(iref) + ": " + reason);
    return false;
  }
  return FetchModel(model.get());
}

bool TVMLHandler::HandleEndImportTag(const std::string& /*tag*/) {
  // An external import was read completely at its start.
  if (!internal_import_) return true;
  if (!cache_handler_->CheckNumbers()) return false;
  const std::string text = cache_handler_->toString();
  cache_handler_->clear();
  // Read from the text, the document is the loader's own: no copy of it is
  // made, and the refusal is one line, as an external import's.
  std::string reason;
  std::unique_ptr<sbml::OdeModel> model = sbml::OdeModel::CreateFromText(text, &reason);
  if (model == nullptr) {
    ReportError(__LINE__, kFile, "could not create ODE model of the internal import: " + reason);
    return false;
  }
  return FetchModel(model.get());
}

bool TVMLHandler::FetchModel(const sbml::OdeModel* model) {
  // The converted trees do not refer to the ODE model, which the caller
  // frees on every path.
  return FetchASTs(model) && FetchEventClauses(model);
}

bool TVMLHandler::FetchASTs(const sbml::OdeModel* model) {
  TVSIM_ASSERT(model);
  TVSIM_ASSERT(module_);
  return sbml::FetchASTs(*model, module_->module_id(), &asts_, values_, message());
}

bool TVMLHandler::FetchEventClauses(const sbml::OdeModel* model) {
  TVSIM_ASSERT(model);
  TVSIM_ASSERT(module_);
  return sbml::FetchEventClauses(*model, module_->module_id(), &event_clauses_, values_, message());
}

}  // namespace tvsim
