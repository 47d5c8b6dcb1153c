/*
 * Maps edge type texts to Edge::Type values and back, and builds edges from a model's attribute
 * texts, handing each new edge to the model. Both tables are built once on first use. The reverse
 * table is derived from the forward one, so the two always agree. Ends are stored by value, with a
 * flag marking each one as set.
 */
#include "tvml/edge.h"

#include <map>
#include <memory>

#include "base/assert.h"
#include "tvml/tarvel_model.h"
#include "xml/attribute.h"

namespace tvml {

namespace {

const std::map<std::string, Edge::Type>& TypeByText() {
  // An immediately invoked lambda fills the table on the first call only.
  static const std::unique_ptr<std::map<std::string, Edge::Type>> table([] {
    auto* map = new std::map<std::string, Edge::Type>;
    (*map)["functional"] = Edge::kFunctional;
    (*map)["structural"] = Edge::kStructural;
    (*map)["logical"] = Edge::kLogical;
    (*map)["capsular"] = Edge::kCapsular;
    (*map)["forwarding"] = Edge::kForwarding;
    return map;
  }());
  return *table;
}

const std::map<Edge::Type, std::string>& TextByType() {
  static const std::unique_ptr<std::map<Edge::Type, std::string>> table([] {
    auto* map = new std::map<Edge::Type, std::string>;
    // Each type appears under exactly one text, so the reverse table also has five entries.
    for (const auto& entry : TypeByText()) (*map)[entry.second] = entry.first;
    return map;
  }());
  return *table;
}

// An end's port-id; a text that is no integer names no port.
int ReadPortId(const std::string& text) {
  int port_id = 0;
  // Resetting to 0 gives port-id 0 whatever a failed read left behind.
  if (!xml::ReadInteger(text, &port_id)) port_id = 0;
  return port_id;
}

}  // namespace

Edge::Edge(Type type, const boost::uuids::uuid& edge_id, bool multiple)
    : type_(static_cast<std::uint8_t>(type)),
      multiple_(multiple),
      has_head_(false),
      has_tail_(false),
      edge_id_(edge_id),
      head_(boost::uuids::uuid(), 0),
      tail_(boost::uuids::uuid(), 0) {}

std::vector<std::string> Edge::TypeNames() {
  std::vector<std::string> names;
  // The reverse table is ordered by enum value, so the names come out as functional, structural,
  // logical, capsular, forwarding.
  for (const auto& entry : TextByType()) names.push_back(entry.second);
  return names;
}

Edge* Edge::Create(TarvelModel* model, const std::string& type, const boost::uuids::uuid& edge_id,
                   const std::string& multiple) {
  TVSIM_ASSERT(model);
  const auto it = TypeByText().find(type);
  if (it == TypeByText().end()) return nullptr;
  // Only the exact text "true" sets the flag; "True" or "1" give false.
  auto* edge = new Edge(it->second, edge_id, multiple == "true");
  model->AddEdge(edge);
  return edge;
}

void Edge::SetHead(const boost::uuids::uuid& module_id, const std::string& port_id, int line) {
  head_ = Head(module_id, ReadPortId(port_id));
  head_.set_line(line);
  has_head_ = true;
}

void Edge::SetTail(const boost::uuids::uuid& module_id, const std::string& port_id, int line) {
  tail_ = Tail(module_id, ReadPortId(port_id));
  tail_.set_line(line);
  has_tail_ = true;
}

const std::string& Edge::GetTypeName() const {
  const auto it = TextByType().find(type());
  // This holds because type_ is only ever set from a Type value, and every Type has a text.
  TVSIM_ASSERT(it != TextByType().end());
  return it->second;
}

}  // namespace tvml
