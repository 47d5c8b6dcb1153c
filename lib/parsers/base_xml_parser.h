#ifndef TVSIM_PARSERS_BASE_XML_PARSER_H_
#define TVSIM_PARSERS_BASE_XML_PARSER_H_

namespace tvsim {

class BaseXMLHandler;

// Runs one streaming libxml2 SAX2 parse of a file and feeds its element
// starts, element ends and character data to one handler. No document tree
// is built.
class BaseXMLParser {
 public:
  BaseXMLParser() {}
  ~BaseXMLParser() {}

  // Parses the file at `file_path` with `handler`. True only when the whole
  // file is well-formed XML, no handler operation stopped the parse, and no
  // error was added to the handler's message during the parse.
  //
  // Consecutive pieces of one text node reach the handler as one
  // `characters` call, whatever the pieces libxml2 splits it into (at
  // character references, encoding boundaries or buffer ends).
  //
  // A file that cannot be opened or is not well-formed, and an exception
  // escaping a handler, are recorded as an error in the handler's message.
  // A handler that returns false stops the parse at once without a message
  // of the parser's own; what the handler recorded stays.
  bool Parse(BaseXMLHandler* handler, const char* file_path);
};

}  // namespace tvsim

#endif  // TVSIM_PARSERS_BASE_XML_PARSER_H_
