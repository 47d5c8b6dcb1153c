#ifndef TVSIM_PARSERS_BASE_XML_HANDLER_H_
#define TVSIM_PARSERS_BASE_XML_HANDLER_H_

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace base {
class Message;
}  // namespace base

namespace tvsim {

// Base of every full SAX reader: turns the SAX2 events of libxml2 into a
// table-driven state machine.
//
// A deriving reader declares, in its constructor and before any parse, named
// parse states and per state: which element starts and ends it accepts (with
// the member function that reads each and the state a start leads into), a
// text reader, catch-alls for any start or end, an inner reader that takes
// over the whole content of the state, and tags it tolerates silently.
// Elements match by local name, lower-cased, in any namespace.
//
// Dispatch of a start: the current state is pushed on the state stack; then
// the first of these that exists for (current state, tag) applies: the start
// table (the state becomes the entry's next state before its handler runs),
// the state's start catch-all, the state's inner handler (called with the
// event as received), and otherwise a warning on standard error unless the
// tag is ignored. Dispatch of an end: the end table (the state is restored
// from the stack before its handler runs), the end catch-all, the inner
// handler, or a warning; the stack is popped in every case. Only an end-table
// entry restores a state, so a start entry that changes the state needs an
// end entry for the same tag in the state it leads into. A warning names the
// file and line; the content of an unknown element is dispatched as before
// but not warned of again, so that one mistake gives one line.
//
// Handlers are members of the deriving reader cast to the member pointer
// types below; the reader must derive from this class singly and
// non-virtually so that the cast needs no adjustment of `this`. A handler
// that returns false stops the parse (text handlers excepted: their result is
// not used).
class BaseXMLHandler {
 public:
  // (tag, attribute count, attribute array of five pointers per attribute).
  using StartHandler = bool (BaseXMLHandler::*)(const std::string&, int, const unsigned char**);
  // (tag).
  using EndHandler = bool (BaseXMLHandler::*)(const std::string&);
  // (trimmed text).
  using CharacterHandler = bool (BaseXMLHandler::*)(const std::string&);

  // The message is the report sink of the parse: not owned, must not be
  // null, and must outlive the handler. Creates the base state
  // "PARSING_BASE_DOC" (id 0) and makes it current. With `trace` set every
  // element start and end is written to standard error as
  // "<state name>: <tag>" or "<state name>: </tag>".
  BaseXMLHandler(bool trace, base::Message* message);
  // Never deletes inner handlers.
  virtual ~BaseXMLHandler();
  BaseXMLHandler(const BaseXMLHandler&) = delete;
  BaseXMLHandler& operator=(const BaseXMLHandler&) = delete;

  // The SAX2 events, with libxml2's argument lists (attributes: five pointers
  // each; namespaces: prefix and URI pairs). True continues the parse, false
  // stops it. A reader that replaces these uses none of the tables.
  virtual bool startElementNs(void* ctx, const unsigned char* localname,
                              const unsigned char* prefix, const unsigned char* uri,
                              int nb_namespaces, const unsigned char** namespaces,
                              int nb_attributes, int nb_defaulted,
                              const unsigned char** attributes);
  virtual bool endElementNs(void* ctx, const unsigned char* localname, const unsigned char* prefix,
                            const unsigned char* uri);
  virtual bool characters(void* ctx, const unsigned char* ch, int len);

  base::Message* message() const { return message_; }

  // Where the running parse is, for the texts of ReportError: the file being
  // read and the line of the event being handled. BaseXMLParser sets both
  // for the handler it feeds; inner handlers use their outer handler's.
  void set_parse_file(const std::string& file) { parse_file_ = file; }
  void set_parse_line(int line) { parse_line_ = line; }

  // The current state: during a start handler already the element's next
  // state, during an end handler already the state restored for the parent.
  int parsing_state() const { return parsing_state_; }

 protected:
  // Returns the next state id (0, 1, 2 ... in creation order) and records
  // the name under it.
  int NewParseState(const std::string& name);

  // Each registration keeps the first entry made for a key; a later one for
  // the same key changes nothing. Tags of the start and end tables are stored
  // lower-cased. A null handler is allowed except for text handlers.
  void RegisterStartTag(int state, std::string tag, int next_state, StartHandler handler);
  void RegisterEndTag(int state, std::string tag, EndHandler handler);
  void RegisterCharacterParser(int state, CharacterHandler handler);
  void RegisterStartCatchAll(int state, StartHandler handler);
  void RegisterEndCatchAll(int state, EndHandler handler);
  // The inner handler stays owned by the caller, who keeps it alive as long
  // as this handler; its errors take this handler's place and context.
  void RegisterInternalXMLHandler(int state, BaseXMLHandler* handler);
  // Records the error `text` of the document read, found at the reporting
  // `source` and `line`, as "<file>:<line>: <text>", followed by
  // " (in <context>)" when the outermost handler's ReadingContext is not
  // empty. Outside a parse the file and line are left out.
  void ReportError(int line, const char* source, const std::string& text) const;
  // The same for an error found later than where it is written: `place` is
  // what GetPlace returned there.
  struct Place {
    int line;
    std::string context;
  };
  Place GetPlace() const;
  void ReportErrorAt(int line, const char* source, const Place& place,
                     const std::string& text) const;
  // What the reader is inside of at the current event, for error texts (such
  // as a module and the quantity in it); empty by default.
  virtual std::string ReadingContext() const { return std::string(); }
  // True when `state` is the current state or the state of an open
  // enclosing element.
  bool InState(int state) const;

  // Silences the warning for one element in one state; its children are
  // still dispatched in that state. The tag is stored as given: pass it in
  // lower case.
  void IgnoreTag(int state, const std::string& tag);

  // Writes "Warning: <text>" to standard error, after the file and line of
  // the event during a parse.
  void Warn(const std::string& text) const;

 private:
  using Key = std::pair<int, std::string>;

  const std::string& StateName(int state) const;

  int base_state_;  // "PARSING_BASE_DOC", always 0
  const bool trace_;
  base::Message* const message_;  // not owned
  std::map<int, std::string> state_names_;
  std::map<Key, std::pair<int, StartHandler>> start_table_;
  std::map<Key, EndHandler> end_table_;
  std::map<int, CharacterHandler> character_table_;
  std::map<int, StartHandler> start_catch_alls_;
  std::map<int, EndHandler> end_catch_alls_;
  std::map<int, BaseXMLHandler*> inner_handlers_;  // not owned
  std::set<Key> ignored_tags_;
  int parsing_state_;
  int state_counter_;             // the id the next NewParseState hands out
  std::vector<int> state_stack_;  // one entry per open element
  // The handler whose inner handler this is; null for an outermost one.
  const BaseXMLHandler* outer_ = nullptr;
  std::string parse_file_;
  int parse_line_ = 0;
  // The open elements from the outermost unknown one on, which is the one
  // warned of.
  int unknown_depth_ = 0;
};

}  // namespace tvsim

#endif  // TVSIM_PARSERS_BASE_XML_HANDLER_H_
