/*
 * Finds a model's language while libxml2 streams the file, and passes SAX events to the pre-scan
 * handler for that language. Until a TVML or SBML root element appears, start elements are only
 * inspected and text is dropped. From then on every element event goes to the handler created for
 * that language. TVML text is gathered across callbacks and flushed as one piece before the next
 * element event. TVML errors go to a private collector, and only the first is copied into the
 * shared message with its place.
 */
#include "xml/model_handler.h"

#include <cstring>
#include <exception>

#include <libxml/xmlstring.h>

#include "base/assert.h"
#include "base/message.h"
#include "sbml/sbml_model_handler.h"
#include "tvml/tvml_model_handler.h"
#include "xml/model_config.h"

namespace xml {

const char kTVMLNamespace[] = "http://www.tarvel.org/ns/tarvelml";
const char kSBMLNamespacePrefix[] = "http://www.sbml.org/sbml/";

namespace {

const char kFile[] = "../../../lib/xml/model_handler";

// True when the element has no namespace or its namespace URI begins with
// `ns`.
bool InNamespace(const unsigned char* uri, const char* ns) {
  // A missing URI is accepted. Otherwise only the first strlen(ns) bytes are compared, so the SBML
  // core URI of any level and version matches the prefix.
  if (uri == nullptr) return true;
  return xmlStrncmp(uri, reinterpret_cast<const xmlChar*>(ns), static_cast<int>(std::strlen(ns))) ==
         0;
}

bool NameIs(const unsigned char* localname, const char* name) {
  return xmlStrEqual(localname, reinterpret_cast<const xmlChar*>(name)) != 0;
}

}  // namespace

ModelHandler::ModelHandler(base::Message* message)
    : message_(message), language_(ipc::UNKNOWN), abandoned_(false) {
  TVSIM_ASSERT(message);
}

ModelHandler::~ModelHandler() {}

ipc::IntegrationMethod ModelHandler::GetIntegration() const {
  // tvml_handler_ is created in the same step that sets language_ to TVML, so the language test
  // guards this dereference.
  return language_ == ipc::TVML ? tvml_handler_->integration() : ipc::EULER;
}

const base::TimeDuration& ModelHandler::GetLength() const {
  return language_ == ipc::TVML ? tvml_handler_->Length() : Model::kDefaultLength;
}

void ModelHandler::SetLengthUnit(ModelConfig* config) const {
  if (language_ == ipc::TVML) tvml_handler_->SetLengthUnit(config);
}

const base::TimeStep& ModelHandler::GetStep() const {
  return language_ == ipc::TVML ? tvml_handler_->Step() : Model::kDefaultStep;
}

void ModelHandler::SetStepUnit(ModelConfig* config) const {
  if (language_ == ipc::TVML) tvml_handler_->SetStepUnit(config);
}

bool ModelHandler::GetSeed(int* seed) const {
  return language_ == ipc::TVML ? tvml_handler_->GetSeed(seed) : false;
}

void ModelHandler::SetVariableTable(ModelConfig* config) {
  if (language_ == ipc::TVML) {
    tvml_handler_->SetVariableTable(config);
  } else if (language_ == ipc::SBML) {
    sbml_handler_->SetVariableTable(config);
  }
}

void ModelHandler::SetTimeUnitOption(ModelConfig* config) {
  if (language_ == ipc::TVML) {
    tvml_handler_->SetTimeUnitOption(config);
  } else if (language_ == ipc::SBML) {
    sbml_handler_->SetTimeUnitOption(config);
  }
}

void ModelHandler::FlushText() {
  if (pending_text_.empty()) return;
  std::string text;
  // Swapping empties pending_text_ before the pre-scan runs, so the text is handed on at most
  // once, even if the call throws.
  text.swap(pending_text_);
  if (language_ == ipc::TVML) {
    tvml::TVMLModelHandler::characters(tvml_handler_.get(),
                                       reinterpret_cast<const unsigned char*>(text.data()),
                                       static_cast<int>(text.size()));
    ForwardTvmlErrors();
  }
}

void ModelHandler::ForwardTvmlErrors() {
  const int errors = tvml_message_.GetNumOfErrors();
  // The remembered count covers every error so far. Errors after the first are counted but never
  // shown.
  if (errors == tvml_errors_forwarded_) return;
  std::string where;
  if (!file_.empty() && line_) where = file_ + ":" + std::to_string(line_()) + ": ";
  // The first error is the one shown; it alone already fails the pre-read.
  if (tvml_errors_forwarded_ == 0)
    message_->Error(__LINE__, kFile, where + tvml_message_.GetError());
  tvml_errors_forwarded_ = errors;
}

void ModelHandler::Abandon(const char* what) {
  abandoned_ = true;
  // Clearing the gathered text means none of it is handed on, and abandoned_ makes every later
  // callback return at once.
  pending_text_.clear();
  message_->Error(__LINE__, kFile, std::string("model pre-read failed: ") + what);
}

void ModelHandler::startElementNs(void* ctx, const unsigned char* localname,
                                  const unsigned char* prefix, const unsigned char* uri,
                                  int nb_namespaces, const unsigned char** namespaces,
                                  int nb_attributes, int nb_defaulted,
                                  const unsigned char** attributes) {
  ModelHandler* handler = static_cast<ModelHandler*>(ctx);
  if (handler->abandoned_) return;
  try {
    handler->FlushText();
    // Detection runs only while the language is unknown, so the first matching element decides. A
    // later element of either name goes to the pre-scan as an ordinary element.
    if (handler->language_ == ipc::UNKNOWN) {
      if (NameIs(localname, "tarvel-model") && InNamespace(uri, kTVMLNamespace)) {
        handler->language_ = ipc::TVML;
        handler->tvml_handler_.reset(new tvml::TVMLModelHandler(&handler->tvml_message_));
      } else if (NameIs(localname, "sbml") && InNamespace(uri, kSBMLNamespacePrefix)) {
        handler->language_ = ipc::SBML;
        handler->sbml_handler_.reset(new sbml::SBMLModelHandler(handler->message_));
      }
    }
    // The detecting element falls through to this dispatch, so the new pre-scan also sees the
    // root's start event and its attributes.
    if (handler->language_ == ipc::TVML) {
      tvml::TVMLModelHandler::startElementNs(handler->tvml_handler_.get(), localname, prefix, uri,
                                             nb_namespaces, namespaces, nb_attributes, nb_defaulted,
                                             attributes);
      handler->ForwardTvmlErrors();
    } else if (handler->language_ == ipc::SBML) {
      sbml::SBMLModelHandler::startElementNs(handler->sbml_handler_.get(), localname, prefix, uri,
                                             nb_namespaces, namespaces, nb_attributes, nb_defaulted,
                                             attributes);
    }
  } catch (const std::exception& e) {
    // No exception may unwind through libxml2's C callback frames, so each one becomes an error
    // and dispatching stops.
    handler->Abandon(e.what());
  } catch (...) {
    handler->Abandon("unknown exception");
  }
}

void ModelHandler::endElementNs(void* ctx, const unsigned char* localname,
                                const unsigned char* prefix, const unsigned char* uri) {
  ModelHandler* handler = static_cast<ModelHandler*>(ctx);
  if (handler->abandoned_) return;
  try {
    handler->FlushText();
    if (handler->language_ == ipc::TVML) {
      tvml::TVMLModelHandler::endElementNs(handler->tvml_handler_.get(), localname, prefix, uri);
      handler->ForwardTvmlErrors();
      // stopped_ makes the stop callback run only once, right after the header's end event has
      // been handled and its errors forwarded.
      if (handler->stop_ && !handler->stopped_ && handler->tvml_handler_->header_read()) {
        handler->stopped_ = true;
        handler->stop_();
      }
    } else if (handler->language_ == ipc::SBML) {
      sbml::SBMLModelHandler::endElementNs(handler->sbml_handler_.get(), localname, prefix, uri);
    }
  } catch (const std::exception& e) {
    handler->Abandon(e.what());
  } catch (...) {
    handler->Abandon("unknown exception");
  }
}

void ModelHandler::characters(void* ctx, const unsigned char* ch, int len) {
  ModelHandler* handler = static_cast<ModelHandler*>(ctx);
  // Only the TVML pre-scan reads text.
  if (handler->abandoned_ || handler->language_ != ipc::TVML) return;
  try {
    // libxml2 may split one text node across several calls. The pieces are joined here and handed
    // on at the next element event.
    handler->pending_text_.append(reinterpret_cast<const char*>(ch), len);
  } catch (const std::exception& e) {
    handler->Abandon(e.what());
  }
}

}  // namespace xml
