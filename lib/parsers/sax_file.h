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
  // Why the file could not be opened or read (kCannotOpen): an errno value,
  // or kNotRegularFile for a FIFO, a device or a socket, which is not opened
  // (a FIFO would hold the read until someone writes it).
  static constexpr int kNotRegularFile = -1;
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
// tree is built and libxml2 writes nothing of its own. Entities are
// substituted: predefined ones, character references and the internal
// entities the file declares. The table's DOCTYPE and entity callbacks are
// not used, and nothing is read from outside the file: a reference that
// would need something from outside (see xml/model_xml.h) ends the parse
// as not well-formed, with the gate's refusal as its reason and the
// reference's line.
// `user_data` is called once the parser context exists and returns what the
// callbacks receive as their user data.
SaxFileResult RunSaxFile(const char* path, const xmlSAXHandler& sax,
                         const std::function<void*(xmlParserCtxtPtr)>& user_data);

}  // namespace tvsim

#endif  // TVSIM_PARSERS_SAX_FILE_H_
