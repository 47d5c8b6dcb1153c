// The port graph: which physical quantities feed each quantity that reads an
// in-port of a functional unit.

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <boost/graph/adjacency_list.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "base/assert.h"
#include "base/message.h"
#include "tvml/capsulation.h"
#include "tvml/edge.h"
#include "tvml/instance.h"
#include "tvml/module.h"
#include "tvml/port.h"
#include "tvml/tarvel_model.h"
#include "tvpp/preprocessor.h"

namespace tvpp {

namespace {

const char kFile[] = "../../../lib/tvpp/preprocessor";

// Vertices are port endpoints (uuid, port-id); edges point the way the data
// flows. In-edges keep the order they were added in.
using PortGraph = boost::adjacency_list<boost::vecS, boost::vecS, boost::bidirectionalS>;
using Vertex = boost::graph_traits<PortGraph>::vertex_descriptor;
using InEdgeIterator = boost::graph_traits<PortGraph>::in_edge_iterator;

// The port graph with its vertex map in both directions.
class PortGraphBuilder {
 public:
  // The vertex of the key, created on first use.
  Vertex GetVertex(const PQKey& key) {
    auto it = vertices_.find(key);
    if (it != vertices_.end()) return it->second;
    Vertex v = boost::add_vertex(graph_);
    vertices_.emplace(key, v);
    keys_.push_back(key);
    return v;
  }
  void AddEdge(Vertex from, Vertex to) { boost::add_edge(from, to, graph_); }

  const PortGraph& graph() const { return graph_; }
  const PQKey& key(Vertex v) const { return keys_[v]; }

 private:
  PortGraph graph_;
  std::map<PQKey, Vertex> vertices_;
  std::vector<PQKey> keys_;  // by vertex number
};

std::string PortText(const PQKey& key) {
  return boost::uuids::to_string(key.first) + ":" + std::to_string(key.second);
}

}  // namespace

bool Preprocessor::Encloses(const tvml::Module* capsule,
                            const boost::uuids::uuid& module_id) const {
  // Capsulation cycles were refused while the forest was built.
  for (const tvml::Module* m = model_.GetModule(module_id); m != nullptr;) {
    if (m == capsule) return true;
    const tvml::Capsulation* capsulation = m->capsulation();
    if (capsulation == nullptr || !capsulation->state() ||
        capsulation->capsulated_by() == nullptr) {
      return false;
    }
    m = model_.GetModule(capsulation->capsulated_by()->module_id());
  }
  return false;
}

Preprocessor::CopiesByContext Preprocessor::GetCopiesByContext(const boost::uuids::uuid& module_id,
                                                               const boost::uuids::uuid& other_id,
                                                               const InstanceCopies& copies) const {
  // A copy's lineage names the instances whose copies enclose it, the
  // outermost first. The copy of a template capsule also names its own
  // instance last; an edge that reaches the capsule from outside sees all
  // its instances in the enclosing copy alike, as the template's ports
  // reach every instance, so that name goes. An edge from the capsule's
  // ports inwards stays inside each instance.
  const tvml::Module* module = model_.GetModule(module_id);
  const bool from_outside = module != nullptr && !Encloses(module, other_id);
  CopiesByContext result;
  for (const auto& entry : copies) {
    Lineage context = entry.first;
    if (from_outside && !context.empty() &&
        model_.GetTemplate(context.back()->template_id()) == module) {
      context.pop_back();
    }
    result.emplace(std::move(context), entry.second);
  }
  return result;
}

const Preprocessor::InstanceCopies* Preprocessor::GetCopiesOfEnd(
    const boost::uuids::uuid& module_id, InstanceCopies* of_instance,
    boost::uuids::uuid* module_of_copies) const {
  *module_of_copies = module_id;
  auto copies = instance_copies_.find(module_id);
  if (copies != instance_copies_.end()) return &copies->second;
  // An end at an instance's module-id: inside every copy of an enclosing
  // template, that instance's top copy is the copy of its template capsule
  // whose lineage ends with the instance.
  const tvml::Instance* instance = model_.GetInstance(module_id);
  if (instance == nullptr) return nullptr;
  const tvml::Module* capsule = model_.GetTemplate(instance->template_id());
  if (capsule == nullptr) return nullptr;
  copies = instance_copies_.find(capsule->module_id());
  if (copies == instance_copies_.end()) return nullptr;
  for (const auto& entry : copies->second) {
    if (entry.first.size() > 1 && entry.first.back() == instance) of_instance->insert(entry);
  }
  if (of_instance->empty()) return nullptr;
  *module_of_copies = capsule->module_id();
  return of_instance;
}

std::set<boost::uuids::uuid> Preprocessor::GetLiveEnds(const InstanceMap& instances) const {
  std::set<boost::uuids::uuid> live;
  std::vector<const MD*> stack(forest_.roots().begin(), forest_.roots().end());
  while (!stack.empty()) {
    const MD* md = stack.back();
    stack.pop_back();
    live.insert(md->uuid());
    auto range = forest_.GetChildrenRange(md);
    for (auto it = range.first; it != range.second; ++it) stack.push_back(it->second);
  }
  // A template capsule's ports are those of its instances' top copies.
  for (const auto& entry : instances) {
    if (live.count(entry.second->module_id()) != 0) live.insert(entry.first->module_id());
  }
  return live;
}

bool Preprocessor::BuildNetwork(const InstanceMap& instances, base::Message* message) {
  PortGraphBuilder g;
  std::vector<Vertex> sinks;
  const std::set<boost::uuids::uuid> live = GetLiveEnds(instances);

  // The model's data-carrying edges, and their copies inside every copy of
  // the template subtree that holds both ends.
  for (const auto& entry : model_.edges()) {
    const tvml::Edge* edge = entry.second;
    if (edge->type() != tvml::Edge::kFunctional && edge->type() != tvml::Edge::kForwarding) {
      continue;
    }
    const tvml::Tail* tail = edge->tail();
    const tvml::Head* head = edge->head();
    if (tail == nullptr || head == nullptr) {
      message->Error(__LINE__, kFile,
                     "missing tail or head of edge: " + boost::uuids::to_string(edge->edge_id()));
      return false;
    }
    if (tail->port_id() <= 0 || head->port_id() <= 0) {
      message->Error(__LINE__, kFile,
                     "non-positive port-id: " + boost::uuids::to_string(edge->edge_id()));
      return false;
    }
    Vertex from = g.GetVertex(PQKey(tail->module_id(), tail->port_id()));
    Vertex to = g.GetVertex(PQKey(head->module_id(), head->port_id()));
    g.AddEdge(from, to);
    if (forest_.HasLeaf(head->module_id())) sinks.push_back(to);

    // The copies of the edge, one set per copy of the subtree it lies in.
    InstanceCopies tail_of_instance, head_of_instance;
    boost::uuids::uuid tail_module, head_module;
    const InstanceCopies* tail_copies =
        GetCopiesOfEnd(tail->module_id(), &tail_of_instance, &tail_module);
    const InstanceCopies* head_copies =
        GetCopiesOfEnd(head->module_id(), &head_of_instance, &head_module);
    size_t copied = 0;
    if (tail_copies != nullptr && head_copies != nullptr) {
      const CopiesByContext tails = GetCopiesByContext(tail_module, head_module, *tail_copies);
      const CopiesByContext heads = GetCopiesByContext(head_module, tail_module, *head_copies);
      // One pass per context: its tail copies end where the next context
      // starts.
      for (auto t = tails.begin(); t != tails.end();) {
        const auto ts = tails.equal_range(t->first);
        const auto h = heads.equal_range(t->first);
        for (auto tc = ts.first; tc != ts.second; ++tc) {
          for (auto hc = h.first; hc != h.second; ++hc) {
            Vertex copy_from = g.GetVertex(PQKey(tc->second, tail->port_id()));
            Vertex copy_to = g.GetVertex(PQKey(hc->second, head->port_id()));
            g.AddEdge(copy_from, copy_to);
            if (forest_.HasLeaf(hc->second)) sinks.push_back(copy_to);
            ++copied;
          }
        }
        t = ts.second;
      }
    }
    // An edge with an end inside an instantiated template that neither joins
    // two nodes of the simulation nor has a copy inside any instance would
    // carry nothing; the model is refused rather than run without it. (An
    // edge inside a template without instances is not simulated at all.)
    const bool joins_live_ends =
        live.count(tail->module_id()) != 0 && live.count(head->module_id()) != 0;
    if (copied == 0 && !joins_live_ends && (tail_copies != nullptr || head_copies != nullptr)) {
      message->Error(__LINE__, kFile,
                     "unresolvable edge: " + boost::uuids::to_string(edge->edge_id()) +
                         " (no copy of a template holds both its ends)");
      return false;
    }
  }

  // Inside each copy, the template capsule's ports are those of the
  // instance's top copy, whose uuid is the instance's module-id.
  for (const auto& entry : instances) {
    const tvml::Module* capsule = entry.first;
    const tvml::Instance* instance = entry.second;
    for (const auto& port_entry : capsule->ports()) {
      const tvml::Port* port = port_entry.second;
      Vertex of_template = g.GetVertex(PQKey(capsule->module_id(), port->port_id()));
      Vertex of_instance = g.GetVertex(PQKey(instance->module_id(), port->port_id()));
      if (port->direction() == tvml::Port::kOut) {
        g.AddEdge(of_instance, of_template);
      } else {
        TVSIM_ASSERT(port->direction() == tvml::Port::kIn);
        g.AddEdge(of_template, of_instance);
      }
      // Refused while instances were collected.
      TVSIM_ASSERT(!forest_.HasLeaf(g.key(of_instance).first));
    }
  }

  // Backwards from every sink through ports of capsules, instances and
  // removed template nodes to the out-ports of functional units.
  // (source, target), in the order the quantities were made, so that the
  // sources of a combining quantity come in the same order on every run.
  struct LinkOrder {
    bool operator()(const std::pair<PQ*, PQ*>& a, const std::pair<PQ*, PQ*>& b) const {
      if (a.first != b.first) return PQOrder()(a.first, b.first);
      return PQOrder()(a.second, b.second);
    }
  };
  std::set<std::pair<PQ*, PQ*>, LinkOrder> links;
  struct Frame {
    Vertex vertex;
    InEdgeIterator next;
    InEdgeIterator end;
  };
  // Per vertex, the number of the search that entered it and of the one
  // that finished it, so that no search has to clear what the last one left.
  const size_t vertex_count = boost::num_vertices(g.graph());
  std::vector<size_t> entered(vertex_count, 0);
  std::vector<size_t> finished(vertex_count, 0);
  size_t search = 0;
  for (Vertex v : sinks) {
    ++search;
    const PQKey& key_in = g.key(v);
    const MD* md_in = forest_.GetLeaf(key_in.first);
    TVSIM_ASSERT(md_in);
    const tvml::Port* p_in = md_in->module()->GetPort(key_in.second);
    if (p_in == nullptr) {
      message->Error(__LINE__, kFile, "missing port of edge head: " + PortText(key_in));
      return false;
    }
    if (p_in->direction() != tvml::Port::kIn) {
      message->Error(__LINE__, kFile, "edge head must be an in-port: " + PortText(key_in));
      return false;
    }
    auto targets = network_.GetInRange(PQKey(md_in->uuid(), p_in->port_id()));

    // Depth first; a vertex met again while it is still on the path closes
    // a cycle, one met again after it was done has nothing new to give.
    std::vector<Frame> stack;
    auto push = [&](Vertex x) {
      entered[x] = search;
      auto range = boost::in_edges(x, g.graph());
      stack.push_back(Frame{x, range.first, range.second});
    };
    push(v);
    while (!stack.empty()) {
      Frame& frame = stack.back();
      if (frame.next == frame.end) {
        finished[frame.vertex] = search;
        stack.pop_back();
        continue;
      }
      Vertex u = boost::source(*frame.next, g.graph());
      ++frame.next;
      const PQKey& key_out = g.key(u);
      if (entered[u] == search && finished[u] != search) {
        message->Error(__LINE__, kFile, "cyclic edges through port: " + PortText(key_out));
        return false;
      }
      const MD* md_out = forest_.GetLeaf(key_out.first);
      if (md_out == nullptr) {
        if (entered[u] != search) push(u);
        continue;
      }
      const tvml::Port* p_out = md_out->module()->GetPort(key_out.second);
      if (p_out == nullptr) {
        message->Error(__LINE__, kFile, "missing port of edge tail: " + PortText(key_out));
        return false;
      }
      if (p_out->direction() != tvml::Port::kOut) {
        message->Error(__LINE__, kFile, "edge tail must be an out-port: " + PortText(key_out));
        return false;
      }
      if (p_out->ref_physical_quantity_id() <= 0) {
        message->Error(
            __LINE__, kFile,
            "non-positive ref-physical-quantity-id of port: " + std::to_string(p_out->port_id()));
        return false;
      }
      auto sources = network_.GetOutRange(PQKey(md_out->uuid(), p_out->ref_physical_quantity_id()));
      for (auto s = sources.first; s != sources.second; ++s) {
        for (auto t = targets.first; t != targets.second; ++t) links.emplace(s->second, t->second);
      }
    }
  }

  for (const auto& link : links) network_.AddDirection(link.first, link.second);
  return true;
}

}  // namespace tvpp
