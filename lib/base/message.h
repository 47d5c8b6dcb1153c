#ifndef TVSIM_BASE_MESSAGE_H_
#define TVSIM_BASE_MESSAGE_H_

#include <map>
#include <string>

namespace base {

// One diagnostic: the reporting source line and path, and the text.
class MessageItem {
 public:
  MessageItem(int line, const std::string& file, const std::string& body)
      : line_(line), file_(file), body_(body) {}

  const std::string& body() const { return body_; }

 private:
  int line_;
  std::string file_;
  std::string body_;
};

// Collector of diagnostics, passed as the last argument of every fallible
// operation. The operation that fails records one error and returns false or
// null; callers stop and return false in turn. Not synchronised.
class Message {
 public:
  enum Type { kError = 1, kWarning = 2, kInformation = 3 };

  Message() {}
  ~Message() {}

  void Error(int line, const std::string& file, const std::string& text);
  void Warn(int line, const std::string& file, const std::string& text);
  void Inform(int line, const std::string& file, const std::string& text);
  // Adds every entry of other after this collector's own of the same kind,
  // in other's order.
  void Append(const Message& other);

  // The first error's text; empty when there is none.
  std::string GetError() const;
  // Every warning's text, each followed by a newline.
  std::string GetWarnings() const;
  int GetNumOfErrors() const;
  int GetNumOfWarnings() const;

 private:
  std::multimap<Type, MessageItem> items_;
};

}  // namespace base

#endif  // TVSIM_BASE_MESSAGE_H_
