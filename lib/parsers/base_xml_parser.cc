#include "parsers/base_xml_parser.h"

#include <cstring>
#include <exception>
#include <fstream>
#include <string>

#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include "base/assert.h"
#include "base/message.h"
#include "parsers/base_xml_handler.h"
#include "parsers/sax_file.h"

namespace tvsim {

namespace {

const char kFile[] = "../../../lib/parsers/base_xml_parser";

// The state of one running parse, reached by the callbacks as the SAX user
// data. libxml2 hands the callbacks no parser context of their own, so the
// context is kept here for xmlStopParser.
struct ParseRun {
  BaseXMLHandler* handler;
  xmlParserCtxtPtr context;
  // Set when a callback stopped the parse; libxml2 still reports the
  // document as well-formed then.
  bool stopped;
  // The text of the current text node so far: libxml2 splits one text node
  // at character references, encoding boundaries and buffer ends, and the
  // handlers read a text node as a whole.
  std::string pending_text;
};

void Stop(ParseRun* run) {
  run->stopped = true;
  xmlStopParser(run->context);
}

// Records an exception that a handler let out; it must not unwind through
// libxml2's C frames.
void Abandon(ParseRun* run, const char* what) {
  run->handler->message()->Error(__LINE__, kFile,
                                 "XML reading failed at line " +
                                     std::to_string(xmlSAX2GetLineNumber(run->context)) + ": " +
                                     what);
  Stop(run);
}

// Tells the handler where the parse is before it handles an event.
void SetLine(ParseRun* run) { run->handler->set_parse_line(xmlSAX2GetLineNumber(run->context)); }

// Hands the gathered text to the handler; false when the parse must stop.
bool FlushText(ParseRun* run) {
  if (run->pending_text.empty()) return true;
  std::string text;
  text.swap(run->pending_text);
  return run->handler->characters(run->handler, reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
}

void startElementNs(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri,
                    int nb_namespaces, const xmlChar** namespaces, int nb_attributes,
                    int nb_defaulted, const xmlChar** attributes) {
  ParseRun* run = static_cast<ParseRun*>(ctx);
  if (run->stopped) return;
  SetLine(run);
  try {
    if (!FlushText(run) ||
        !run->handler->startElementNs(run->handler, localname, prefix, uri, nb_namespaces,
                                      namespaces, nb_attributes, nb_defaulted, attributes)) {
      Stop(run);
    }
  } catch (const std::exception& e) {
    Abandon(run, e.what());
  } catch (...) {
    Abandon(run, "unknown exception");
  }
}

void endElementNs(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri) {
  ParseRun* run = static_cast<ParseRun*>(ctx);
  if (run->stopped) return;
  SetLine(run);
  try {
    if (!FlushText(run) || !run->handler->endElementNs(run->handler, localname, prefix, uri)) {
      Stop(run);
    }
  } catch (const std::exception& e) {
    Abandon(run, e.what());
  } catch (...) {
    Abandon(run, "unknown exception");
  }
}

void characters(void* ctx, const xmlChar* ch, int len) {
  ParseRun* run = static_cast<ParseRun*>(ctx);
  if (run->stopped) return;
  try {
    run->pending_text.append(reinterpret_cast<const char*>(ch), len);
  } catch (const std::exception& e) {
    Abandon(run, e.what());
  }
}

xmlSAXHandler MakeSaxHandler() {
  xmlSAXHandler sax;
  std::memset(&sax, 0, sizeof(sax));
  sax.initialized = XML_SAX2_MAGIC;
  sax.characters = characters;
  sax.startElementNs = startElementNs;
  sax.endElementNs = endElementNs;
  return sax;
}

// Element starts, element ends and character data only: no document tree,
// no entity loading, no error output of libxml2's own.
const xmlSAXHandler sax_handler = MakeSaxHandler();

}  // namespace

bool BaseXMLParser::Parse(BaseXMLHandler* handler, const char* file_path) {
  TVSIM_ASSERT(handler);
  TVSIM_ASSERT(file_path);
  base::Message* message = handler->message();
  const int errors_before = message->GetNumOfErrors();

  ParseRun run{handler, nullptr, false, std::string()};
  handler->set_parse_file(file_path);
  const SaxFileResult result = RunSaxFile(file_path, sax_handler, [&run](xmlParserCtxtPtr context) {
    run.context = context;
    return static_cast<void*>(&run);
  });
  if (result.status == SaxFileResult::kCannotOpen) {
    message->Error(__LINE__, kFile,
                   "could not open XML file: " + CannotOpenText(file_path, result));
    return false;
  }
  if (result.status == SaxFileResult::kOutOfMemory) {
    message->Error(__LINE__, kFile, "out of memory while reading XML");
    return false;
  }
  if (run.stopped) return false;
  if (!result.well_formed) {
    message->Error(__LINE__, kFile,
                   std::string("could not parse XML file ") + file_path + " at line " +
                       std::to_string(result.line) + ": " + result.reason);
    return false;
  }
  return message->GetNumOfErrors() == errors_before;
}

}  // namespace tvsim
