#include "parsers/sax_file.h"

#include <algorithm>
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

// The parse under way on this thread and the caller's element callbacks,
// which a poll and a count of the open elements run in front of: a stop
// requested during a long parse ends it at the next element, and so do
// elements nested deeper than the program reads, also where an entity's
// text, which libxml2 counts on its own, takes them there.
struct PolledParse {
  xmlParserCtxtPtr context = nullptr;
  startElementNsSAX2Func start = nullptr;
  endElementNsSAX2Func end = nullptr;
  xml::ModelEntities* entities = nullptr;
  int depth = 0;  // the elements open
  bool interrupted = false;
  int too_deep_line = 0;  // where the elements went too deep; 0 when not
  bool stopped() const { return interrupted || too_deep_line > 0; }
};
thread_local PolledParse* polled_parse = nullptr;

void PolledStartElement(void* ctx, const xmlChar* localname, const xmlChar* prefix,
                        const xmlChar* uri, int nb_namespaces, const xmlChar** namespaces,
                        int nb_attributes, int nb_defaulted, const xmlChar** attributes) {
  PolledParse* parse = polled_parse;
  if (parse->stopped()) return;
  if (base::InterruptRequested()) {
    parse->interrupted = true;
    xmlStopParser(parse->context);
    return;
  }
  // The root element is at depth 0.
  if (parse->depth++ > xml::kMaxXmlDepth) {
    parse->too_deep_line = std::max(xml::ModelEntities::DocumentLine(parse->context), 1);
    xmlStopParser(parse->context);
    return;
  }
  if (!parse->entities->CountDefaulted(nb_attributes, nb_defaulted, attributes)) return;
  if (parse->start != nullptr) {
    parse->start(ctx, localname, prefix, uri, nb_namespaces, namespaces, nb_attributes,
                 nb_defaulted, attributes);
  }
}

void PolledEndElement(void* ctx, const xmlChar* localname, const xmlChar* prefix,
                      const xmlChar* uri) {
  PolledParse* parse = polled_parse;
  if (parse->stopped()) return;
  --parse->depth;
  if (parse->end != nullptr) parse->end(ctx, localname, prefix, uri);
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
  parse.end = sax.endElementNs;
  context->sax->startElementNs = PolledStartElement;
  context->sax->endElementNs = PolledEndElement;
  context->userData = user_data(context);
  xml::ModelXmlFault first;
  xml::ModelXmlFault refusal;
  {
    xml::FirstModelXmlError errors;
    errors.set_context(context);
    xml::ModelEntities entities(context);
    parse.entities = &entities;
    PolledParse* const outer = polled_parse;
    polled_parse = &parse;
    xmlParseDocument(context);
    polled_parse = outer;
    refusal = entities.fault();
    first = errors.fault();
  }

  result.status = SaxFileResult::kParsed;
  result.well_formed = context->wellFormed != 0 && !parse.stopped() && refusal.reason.empty();
  if (!refusal.reason.empty()) {
    result.reason = refusal.reason;
    result.line = refusal.line;
  } else if (parse.too_deep_line > 0) {
    result.reason = xml::NestedTooDeepText("an element");
    result.line = parse.too_deep_line;
  } else if (parse.interrupted) {
    result.reason = base::kInterruptedText;
    result.line = xmlSAX2GetLineNumber(context);
  } else if (!result.well_formed) {
    const bool own = !first.reason.empty();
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
