#include "parsers/sax_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <libxml/SAX2.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>

#include "base/interrupt.h"
#include "xml/model_xml.h"

namespace tvsim {

namespace {

// 0 when the file can be opened and its first byte (if any) read, else the
// errno value that says why (a directory opens but gives EISDIR on reading),
// or SaxFileResult::kNotRegularFile for a FIFO, a device or a socket, which
// is not opened. libxml2 would write its own report of such a file to
// standard error.
int ReadError(const char* path) {
  if (xml::KindOfFile(path) == xml::FileKind::kOther) return SaxFileResult::kNotRegularFile;
  errno = 0;
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return errno != 0 ? errno : EIO;
  errno = 0;
  int error = 0;
  if (std::fgetc(file) == EOF && std::ferror(file)) error = errno != 0 ? errno : EIO;
  std::fclose(file);
  return error;
}

// The first error of a parse. libxml2 goes on after a fault to the end of
// the file, reporting what follows from it, and keeps only the last of its
// reports in the context: "Extra content at the end of the document" where
// a tag mismatch some lines before is the fault to fix.
struct FirstError {
  bool found = false;
  int line = 0;
  std::string reason;
};

extern "C" void KeepFirstError(void* data, xmlErrorPtr error) {
  FirstError* first = static_cast<FirstError*>(data);
  if (first->found || error == nullptr || error->level < XML_ERR_ERROR) return;
  first->found = true;
  first->line = error->line;
  if (error->message != nullptr) first->reason = error->message;
}

// Collects the first error while it lives, in place of the handler that was
// set (libxml2 keeps one per thread).
class FirstErrorScope {
 public:
  explicit FirstErrorScope(FirstError* first)
      : handler_(xmlStructuredError), context_(xmlStructuredErrorContext) {
    xmlSetStructuredErrorFunc(first, KeepFirstError);
  }
  ~FirstErrorScope() { xmlSetStructuredErrorFunc(context_, handler_); }
  FirstErrorScope(const FirstErrorScope&) = delete;
  FirstErrorScope& operator=(const FirstErrorScope&) = delete;

 private:
  xmlStructuredErrorFunc handler_;
  void* context_;
};

// The parse under way on this thread and the caller's element callback,
// which a poll runs in front of: a stop requested during a long parse ends
// it at the next element.
struct PolledParse {
  xmlParserCtxtPtr context = nullptr;
  startElementNsSAX2Func start = nullptr;
  bool interrupted = false;
};
thread_local PolledParse* polled_parse = nullptr;

void PolledStartElement(void* ctx, const xmlChar* localname, const xmlChar* prefix,
                        const xmlChar* uri, int nb_namespaces, const xmlChar** namespaces,
                        int nb_attributes, int nb_defaulted, const xmlChar** attributes) {
  PolledParse* parse = polled_parse;
  if (base::InterruptRequested()) {
    parse->interrupted = true;
    xmlStopParser(parse->context);
    return;
  }
  if (parse->start != nullptr) {
    parse->start(ctx, localname, prefix, uri, nb_namespaces, namespaces, nb_attributes,
                 nb_defaulted, attributes);
  }
}

}  // namespace

std::string CannotOpenText(const char* path, const SaxFileResult& result) {
  return std::string(path) + ": " +
         (result.open_error == SaxFileResult::kNotRegularFile ? xml::kNotRegularFileText
          : result.open_error != 0                            ? std::strerror(result.open_error)
                                                              : "unknown error");
}

SaxFileResult RunSaxFile(const char* path, const xmlSAXHandler& sax,
                         const std::function<void*(xmlParserCtxtPtr)>& user_data) {
  SaxFileResult result;
  result.open_error = ReadError(path);
  if (result.open_error != 0) return result;
  xmlInitParser();
  xmlParserCtxtPtr context = xmlCreateFileParserCtxt(path);
  if (context == nullptr) return result;
  // Entities are substituted so that attribute values arrive as the text
  // they stand for ("&amp;" as "&", not "&#38;"), and the internal entities
  // of the document as theirs. That reads nothing from outside: the table
  // below gets its entities from ModelEntities, which hands libxml2 no
  // external entity and refuses a reference that would need one.
  xmlCtxtUseOptions(context, xml::kModelXmlOptions | XML_PARSE_NOENT);
  // The context frees its SAX table with itself, so it gets a copy of ours.
  xmlFree(context->sax);
  context->sax = static_cast<xmlSAXHandlerPtr>(xmlMalloc(sizeof(xmlSAXHandler)));
  if (context->sax == nullptr) {
    xmlFreeParserCtxt(context);
    result.status = SaxFileResult::kOutOfMemory;
    return result;
  }
  std::memcpy(context->sax, &sax, sizeof(xmlSAXHandler));
  xml::ModelEntities::SetCallbacks(context->sax);
  PolledParse parse;
  parse.context = context;
  parse.start = sax.startElementNs;
  context->sax->startElementNs = PolledStartElement;
  context->userData = user_data(context);
  FirstError first;
  xml::ModelXmlFault refusal;
  {
    const FirstErrorScope scope(&first);
    xml::ModelEntities entities(context);
    PolledParse* const outer = polled_parse;
    polled_parse = &parse;
    xmlParseDocument(context);
    polled_parse = outer;
    refusal = entities.fault();
  }

  result.status = SaxFileResult::kParsed;
  result.well_formed = context->wellFormed != 0 && !parse.interrupted && refusal.reason.empty();
  if (!refusal.reason.empty()) {
    result.reason = refusal.reason;
    result.line = refusal.line;
  } else if (parse.interrupted) {
    result.reason = base::kInterruptedText;
    result.line = xmlSAX2GetLineNumber(context);
  } else if (!result.well_formed) {
    const bool own = first.found;
    result.reason = own                                     ? first.reason
                    : context->lastError.message != nullptr ? context->lastError.message
                                                            : "";
    result.line = own ? first.line : context->lastError.line;
    while (!result.reason.empty() &&
           (result.reason.back() == '\n' || result.reason.back() == ' ')) {
      result.reason.pop_back();
    }
  }
  if (context->myDoc != nullptr) xmlFreeDoc(context->myDoc);
  context->myDoc = nullptr;
  xmlFreeParserCtxt(context);
  return result;
}

}  // namespace tvsim
