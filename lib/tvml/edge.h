#ifndef TVSIM_TVML_EDGE_H_
#define TVSIM_TVML_EDGE_H_

#include <cstdint>
#include <string>
#include <vector>

#include <boost/uuid/uuid.hpp>

namespace tvml {

class TarvelModel;

// One end of an edge: a port of a module.
class EdgeVertex {
 public:
  EdgeVertex(const boost::uuids::uuid& module_id, int port_id)
      : module_id_(module_id), port_id_(port_id) {}

  const boost::uuids::uuid& module_id() const { return module_id_; }
  int port_id() const { return port_id_; }
  // The line of the model file where the end is written; 0 when unknown.
  int line() const { return line_; }
  void set_line(int line) { line_ = line; }

 private:
  boost::uuids::uuid module_id_;
  int port_id_;
  int line_ = 0;
};

// The end an edge's values flow into.
class Head : public EdgeVertex {
 public:
  Head(const boost::uuids::uuid& module_id, int port_id) : EdgeVertex(module_id, port_id) {}
};

// The end an edge's values flow from.
class Tail : public EdgeVertex {
 public:
  Tail(const boost::uuids::uuid& module_id, int port_id) : EdgeVertex(module_id, port_id) {}
};

// A typed link from the tail port to the head port. Functional and forwarding
// edges carry values; the other types have no effect on the simulation. Holds
// its ends by value.
class Edge {
 public:
  enum Type : int {
    kFunctional = 0,  // "functional"
    kStructural = 1,  // "structural"
    kLogical = 2,     // "logical"
    kCapsular = 3,    // "capsular"
    kForwarding = 4,  // "forwarding"
  };

  // No head and no tail.
  Edge(Type type, const boost::uuids::uuid& edge_id, bool multiple);
  Edge(const Edge&) = delete;
  Edge& operator=(const Edge&) = delete;

  // A new edge from the model's texts, registered with the model, which owns
  // it from then on (also when it refuses it for a taken edge-id). Null,
  // creating nothing, for a type text outside the table. Multiple is true
  // exactly for the text "true".
  static Edge* Create(TarvelModel* model, const std::string& type,
                      const boost::uuids::uuid& edge_id, const std::string& multiple);
  // The type texts, in the order of the types.
  static std::vector<std::string> TypeNames();

  // Replace the end with the module and the port-id read from the whole text
  // as a decimal integer; a text that is no integer gives port-id 0, which
  // names no port (the reader refuses such a text before).
  // `line` is where the end is written in the model file.
  void SetHead(const boost::uuids::uuid& module_id, const std::string& port_id, int line = 0);
  void SetTail(const boost::uuids::uuid& module_id, const std::string& port_id, int line = 0);

  // The type text of the edge's type.
  const std::string& GetTypeName() const;

  Type type() const { return static_cast<Type>(type_); }
  const boost::uuids::uuid& edge_id() const { return edge_id_; }
  const Head* head() const { return has_head_ ? &head_ : nullptr; }  // null until set
  const Tail* tail() const { return has_tail_ ? &tail_ : nullptr; }  // null until set
  // The line of the model file where the edge begins; 0 when unknown.
  int line() const { return line_; }
  void set_line(int line) { line_ = line; }

 private:
  std::uint8_t type_;  // a Type
  bool multiple_;
  bool has_head_;
  bool has_tail_;
  int line_ = 0;
  boost::uuids::uuid edge_id_;
  Head head_;
  Tail tail_;
};

}  // namespace tvml

#endif  // TVSIM_TVML_EDGE_H_
