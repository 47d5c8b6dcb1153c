#ifndef TVSIM_PARSERS_SAX_FILE_H_
#define TVSIM_PARSERS_SAX_FILE_H_

#include <functional>
#include <string>

#include <libxml/parser.h>

namespace tvsim {

// What one run of libxml2 over a file came to.
struct SaxFileResult {
  enum Status { kParsed, kCannotOpen, kOutOfMemory };
  Status status = kCannotOpen;
  // Why the file could not be opened or read (kCannotOpen): an errno value.
  int open_error = 0;
  bool well_formed = false;
  // Where and why a document that is not well-formed first failed: the
  // fault itself, not what libxml2 found after it. A parse stopped on a
  // request (base::RequestInterrupt) counts as not well-formed, for the
  // reason base::kInterruptedText at the element it stopped at.
  int line = 0;
  std::string reason;
};

// "<path>: <reason>" for a file that could not be opened (kCannotOpen).
std::string CannotOpenText(const char* path, const SaxFileResult& result);

// Streams the file through libxml2 with the given SAX callbacks; no document
// tree is built and libxml2 writes nothing of its own. Predefined entities
// and character references are substituted; the table's entity callbacks
// are not used, so no other entity is known, and nothing is read from
// outside the file: a DOCTYPE that names an outside DTD or declares an
// external entity ends the parse as not well-formed, with the refusal of
// xml/model_xml.h as its reason and its line.
// `user_data` is called once the parser context exists and returns what the
// callbacks receive as their user data.
SaxFileResult RunSaxFile(const char* path, const xmlSAXHandler& sax,
                         const std::function<void*(xmlParserCtxtPtr)>& user_data);

}  // namespace tvsim

#endif  // TVSIM_PARSERS_SAX_FILE_H_
