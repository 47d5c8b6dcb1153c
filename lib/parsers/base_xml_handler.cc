/*
 * Implements the table-driven SAX dispatch declared in the header. Registration fills maps keyed
 * by state, or by state and lower-cased tag, and each incoming event is looked up in them in a
 * fixed order of precedence. The state stack gets one entry pushed per element start and one
 * popped per end, so nesting stays balanced whichever branch handled the event. Errors and
 * warnings walk the outer_ links to the outermost handler to find the file, line and context, so a
 * nested reader reports the position of the parse that feeds it.
 */
#include "parsers/base_xml_handler.h"

#include <cctype>
#include <cstring>
#include <iostream>
#include <memory>

#include "base/assert.h"
#include "base/message.h"
#include "base/string.h"

namespace tvsim {

namespace {

std::string LowerCase(std::string text) {
  // The cast to unsigned char keeps bytes above 127 from reaching std::tolower as negative values.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string LowerCase(const unsigned char* text) {
  return LowerCase(std::string(reinterpret_cast<const char*>(text)));
}

}  // namespace

BaseXMLHandler::BaseXMLHandler(bool trace, base::Message* message)
    : base_state_(0), trace_(trace), message_(message), parsing_state_(0), state_counter_(0) {
  TVSIM_ASSERT(message);
  // state_counter_ starts at 0, so the base state always receives id 0.
  base_state_ = NewParseState("PARSING_BASE_DOC");
  parsing_state_ = base_state_;
}

BaseXMLHandler::~BaseXMLHandler() {}

int BaseXMLHandler::NewParseState(const std::string& name) {
  // Ids come from a counter: the first call after the constructor returns 1, the next returns 2.
  int state = state_counter_++;
  state_names_[state] = name;
  return state;
}

void BaseXMLHandler::RegisterStartTag(int state, std::string tag, int next_state,
                                      StartHandler handler) {
  start_table_.emplace(Key(state, LowerCase(std::move(tag))), std::make_pair(next_state, handler));
}

void BaseXMLHandler::RegisterEndTag(int state, std::string tag, EndHandler handler) {
  end_table_.emplace(Key(state, LowerCase(std::move(tag))), handler);
}

void BaseXMLHandler::RegisterCharacterParser(int state, CharacterHandler handler) {
  character_table_.emplace(state, handler);
}

void BaseXMLHandler::RegisterStartCatchAll(int state, StartHandler handler) {
  start_catch_alls_.emplace(state, handler);
}

void BaseXMLHandler::RegisterEndCatchAll(int state, EndHandler handler) {
  end_catch_alls_.emplace(state, handler);
}

void BaseXMLHandler::RegisterInternalXMLHandler(int state, BaseXMLHandler* handler) {
  // Only a first registration for a state links the handler back to this one; a repeated one
  // leaves its outer_ unchanged.
  if (inner_handlers_.emplace(state, handler).second) handler->outer_ = this;
}

void BaseXMLHandler::ReportError(int line, const char* source, const std::string& text) const {
  ReportErrorAt(line, source, GetPlace(), text);
}

BaseXMLHandler::Place BaseXMLHandler::GetPlace() const {
  const BaseXMLHandler* outermost = this;
  while (outermost->outer_ != nullptr) outermost = outermost->outer_;
  // The line and context always come from the outermost handler, because only that one has the
  // line set by the parser.
  return Place{outermost->parse_line_, outermost->ReadingContext()};
}

void BaseXMLHandler::ReportErrorAt(int line, const char* source, const Place& place,
                                   const std::string& text) const {
  const BaseXMLHandler* outermost = this;
  while (outermost->outer_ != nullptr) outermost = outermost->outer_;
  std::string report;
  // With no file set (outside a parse), the report is just the text plus any context.
  if (!outermost->parse_file_.empty()) {
    report = outermost->parse_file_ + ":" + std::to_string(place.line) + ": ";
  }
  report += text;
  if (!place.context.empty()) report += " (in " + place.context + ")";
  // Reports go to this handler's own message, even though the position comes from the outermost
  // one.
  message_->Error(line, source, report);
}

void BaseXMLHandler::Warn(const std::string& text) const {
  const BaseXMLHandler* outermost = this;
  while (outermost->outer_ != nullptr) outermost = outermost->outer_;
  // Warnings go to standard error, not to the message, so they never raise the error count that
  // the parser compares.
  if (!outermost->parse_file_.empty()) {
    std::cerr << outermost->parse_file_ << ":" << outermost->parse_line_ << ": ";
  }
  std::cerr << "Warning: " << text << std::endl;
}

bool BaseXMLHandler::InState(int state) const {
  if (parsing_state_ == state) return true;
  for (int open : state_stack_) {
    if (open == state) return true;
  }
  return false;
}

void BaseXMLHandler::IgnoreTag(int state, const std::string& tag) {
  ignored_tags_.insert(Key(state, tag));
}

const std::string& BaseXMLHandler::StateName(int state) const {
  // States without a recorded name show as an empty string in traces and warnings.
  static const std::string kUnnamed;
  auto it = state_names_.find(state);
  return it == state_names_.end() ? kUnnamed : it->second;
}

bool BaseXMLHandler::startElementNs(void* ctx, const unsigned char* localname,
                                    const unsigned char* prefix, const unsigned char* uri,
                                    int nb_namespaces, const unsigned char** namespaces,
                                    int nb_attributes, int nb_defaulted,
                                    const unsigned char** attributes) {
  const std::string tag = LowerCase(localname);
  // Pushed before any lookup, so every branch of endElementNs can pop exactly once.
  state_stack_.push_back(parsing_state_);
  if (trace_) std::cerr << StateName(parsing_state_) << ": <" << tag << ">" << std::endl;

  auto entry = start_table_.find(Key(parsing_state_, tag));
  if (entry != start_table_.end()) {
    // The state switches before the handler runs, so the handler's parsing_state() already reports
    // the element's new state.
    parsing_state_ = entry->second.first;
    StartHandler handler = entry->second.second;
    return handler == nullptr ? true : (this->*handler)(tag, nb_attributes, attributes);
  }
  auto catch_all = start_catch_alls_.find(parsing_state_);
  if (catch_all != start_catch_alls_.end()) {
    StartHandler handler = catch_all->second;
    return handler == nullptr ? true : (this->*handler)(tag, nb_attributes, attributes);
  }
  auto inner = inner_handlers_.find(parsing_state_);
  if (inner != inner_handlers_.end()) {
    // The inner handler receives the raw local name and does its own lower-casing and lookups.
    return inner->second->startElementNs(ctx, localname, prefix, uri, nb_namespaces, namespaces,
                                         nb_attributes, nb_defaulted, attributes);
  }
  // Counts the nesting below the element that triggered the warning: for <a><b/></a> with a
  // unknown, a sets 1, b raises it to 2, and the two ends bring it back to 0.
  if (unknown_depth_ > 0) {
    // Inside an unknown element: its content is no mistake of its own.
    ++unknown_depth_;
  } else if (ignored_tags_.count(Key(parsing_state_, tag)) == 0) {
    Warn("Unknown start tag <" + tag + "> while in parsing state " + StateName(parsing_state_) +
         ".");
    unknown_depth_ = 1;
  }
  return true;
}

bool BaseXMLHandler::endElementNs(void* ctx, const unsigned char* localname,
                                  const unsigned char* prefix, const unsigned char* uri) {
  const std::string tag = LowerCase(localname);
  if (trace_) std::cerr << StateName(parsing_state_) << ": </" << tag << ">" << std::endl;
  // libxml2 delivers balanced events, so every end has the entry its start
  // pushed.
  TVSIM_ASSERT(!state_stack_.empty());

  bool result = true;
  // All three lookups use the current state, which is the element's own state because its start
  // changed it and nothing has restored it yet.
  auto entry = end_table_.find(Key(parsing_state_, tag));
  auto catch_all = end_catch_alls_.find(parsing_state_);
  auto inner = inner_handlers_.find(parsing_state_);
  if (entry != end_table_.end()) {
    // The top of the stack is the state that was current before the matching start, which is the
    // parent's state.
    parsing_state_ = state_stack_.back();
    EndHandler handler = entry->second;
    if (handler != nullptr) result = (this->*handler)(tag);
  } else if (catch_all != end_catch_alls_.end()) {
    EndHandler handler = catch_all->second;
    if (handler != nullptr) result = (this->*handler)(tag);
  } else if (inner != inner_handlers_.end()) {
    result = inner->second->endElementNs(ctx, localname, prefix, uri);
  } else if (unknown_depth_ > 0) {
    // The end of an unknown element or of its content, already warned of.
    --unknown_depth_;
  } else if (ignored_tags_.count(Key(parsing_state_, tag)) == 0) {
    Warn("Unexpected end tag </" + tag + "> while in parsing state " + StateName(parsing_state_) +
         ".");
  }
  // Popped whichever branch ran, so the stack depth always matches the number of open elements.
  state_stack_.pop_back();
  return result;
}

bool BaseXMLHandler::characters(void* ctx, const unsigned char* ch, int len) {
  auto entry = character_table_.find(parsing_state_);
  if (entry != character_table_.end()) {
    CharacterHandler char_proc = entry->second;
    TVSIM_ASSERT(char_proc);
    // The SAX text is not null-terminated, so it is copied into a terminated buffer; len + 1 also
    // covers a length of zero.
    std::unique_ptr<char[]> buffer(new char[len + 1]);
    if (len > 0) std::memcpy(buffer.get(), ch, len);
    buffer[len] = '\0';
    // A text handler's result never stops the parse: a handler that refuses
    // a text records an error, which fails the parse at its end.
    (this->*char_proc)(std::string(base::String::Trim(buffer.get())));
    return true;
  }
  auto inner = inner_handlers_.find(parsing_state_);
  // Text with neither a text handler nor an inner handler for the state is dropped without a
  // warning.
  if (inner != inner_handlers_.end()) return inner->second->characters(ctx, ch, len);
  return true;
}

}  // namespace tvsim
