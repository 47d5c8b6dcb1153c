// The port graph: which physical quantities feed each quantity that reads an
// in-port of a functional unit.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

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
// flows. Edges are recorded by their ends' keys; Seal then numbers the
// vertices and lays the in-edges of all of them out in one array, those of
// each vertex in the order added: a few flat blocks however large the model.
class PortGraph {
 public:
  using Vertex = uint32_t;

  // Records an edge, made for the model's edge `edge` (null for the link of
  // an instance's port to its template's); one whose head is a sink (an
  // in-port of a functional unit) also as a sink, in the order recorded.
  void AddEdge(const PQKey& from, const PQKey& to, bool to_sink, const tvml::Edge* edge) {
    if (to_sink) sink_edges_.push_back(static_cast<uint32_t>(edges_.size()));
    edges_.push_back(KeyEdge{from, to, edge});
  }

  // Numbers the vertices and builds the in-edges; call once, after the last
  // AddEdge.
  void Seal() {
    TVSIM_ASSERT(edges_.size() < std::numeric_limits<uint32_t>::max() / 2);
    keys_.reserve(2 * edges_.size());
    for (const KeyEdge& edge : edges_) {
      keys_.push_back(edge.from);
      keys_.push_back(edge.to);
    }
    std::sort(keys_.begin(), keys_.end());
    keys_.erase(std::unique(keys_.begin(), keys_.end()), keys_.end());
    keys_.shrink_to_fit();

    std::vector<Vertex> heads;
    heads.reserve(edges_.size());
    in_offsets_.assign(keys_.size() + 1, 0);
    for (const KeyEdge& edge : edges_) {
      heads.push_back(GetVertex(edge.to));
      ++in_offsets_[heads.back() + 1];
    }
    for (size_t v = 0; v < keys_.size(); ++v) in_offsets_[v + 1] += in_offsets_[v];
    in_sources_.resize(edges_.size());
    in_edges_.resize(edges_.size());
    std::vector<uint32_t> filled(in_offsets_.begin(), in_offsets_.end() - 1);
    for (size_t e = 0; e < edges_.size(); ++e) {
      in_edges_[filled[heads[e]]] = edges_[e].edge;
      in_sources_[filled[heads[e]]++] = GetVertex(edges_[e].from);
    }
    sinks_.reserve(sink_edges_.size());
    sink_model_edges_.reserve(sink_edges_.size());
    for (uint32_t e : sink_edges_) {
      sinks_.push_back(heads[e]);
      sink_model_edges_.push_back(edges_[e].edge);
    }
    std::vector<KeyEdge>().swap(edges_);
    std::vector<uint32_t>().swap(sink_edges_);
  }

  size_t vertex_count() const { return keys_.size(); }
  const PQKey& key(Vertex v) const { return keys_[v]; }
  // The sources of v's in-edges, in the order the edges were added.
  const Vertex* in_begin(Vertex v) const { return in_sources_.data() + in_offsets_[v]; }
  const Vertex* in_end(Vertex v) const { return in_sources_.data() + in_offsets_[v + 1]; }
  // The model's edge of the in-edge whose source `source` points at (an
  // entry of [in_begin, in_end) of some vertex); null for none.
  const tvml::Edge* model_edge(const Vertex* source) const {
    return in_edges_[source - in_sources_.data()];
  }
  // The heads of the sink edges, in the order recorded, and the model's edge
  // of each.
  const std::vector<Vertex>& sinks() const { return sinks_; }
  const tvml::Edge* sink_model_edge(size_t i) const { return sink_model_edges_[i]; }

 private:
  struct KeyEdge {
    PQKey from;
    PQKey to;
    const tvml::Edge* edge;
  };

  Vertex GetVertex(const PQKey& key) const {
    auto it = std::lower_bound(keys_.begin(), keys_.end(), key);
    TVSIM_ASSERT(it != keys_.end() && *it == key);
    return static_cast<Vertex>(it - keys_.begin());
  }

  std::vector<KeyEdge> edges_;        // until Seal
  std::vector<uint32_t> sink_edges_;  // until Seal
  std::vector<PQKey> keys_;           // by vertex number
  std::vector<uint32_t> in_offsets_;  // by vertex number, and one past the last
  std::vector<Vertex> in_sources_;
  std::vector<const tvml::Edge*> in_edges_;  // beside in_sources_
  std::vector<Vertex> sinks_;
  std::vector<const tvml::Edge*> sink_model_edges_;  // beside sinks_
};

using Vertex = PortGraph::Vertex;

std::string PortText(const PQKey& key) {
  return boost::uuids::to_string(key.first) + ":" + std::to_string(key.second);
}

}  // namespace

std::string Preprocessor::DescribePort(const PQKey& key) const {
  const MD* md = forest_.GetLeaf(key.first);
  const tvml::Module* m = md != nullptr ? md->module() : model_.GetModule(key.first);
  if (m == nullptr) return PortText(key);
  std::string text = "port " + std::to_string(key.second) + " of " + tvml::ModuleText(*m);
  if (md == nullptr || md->lineage() == 0) return text;
  return text + " in its copy for instance \"" + GetLabel(md) + "\"";
}

const tvml::Module* Preprocessor::GetEndModule(const boost::uuids::uuid& module_id,
                                               const tvml::Module* live) const {
  if (live != nullptr) return live;
  if (const tvml::Module* module = model_.GetModule(module_id)) return module;
  const tvml::Instance* instance = model_.GetInstance(module_id);
  return instance != nullptr ? model_.GetTemplate(instance->template_id()) : nullptr;
}

std::string Preprocessor::DescribeEnd(const boost::uuids::uuid& module_id,
                                      const tvml::Module& module) const {
  const tvml::Instance* instance = model_.GetInstance(module_id);
  if (model_.GetModule(module_id) == &module || instance == nullptr) {
    return tvml::ModuleText(module) + ", which the module";
  }
  return "instance \"" + instance->label() + "\", which its capsule, " + tvml::ModuleText(module) +
         ",";
}

std::string Preprocessor::EdgeText(const tvml::Edge& edge) {
  return "edge " + boost::uuids::to_string(edge.edge_id());
}

std::vector<const tvml::Edge*> Preprocessor::GetEdgesInto(const MD& md, int port_id) const {
  std::vector<const tvml::Edge*> edges;
  for (const auto& entry : model_.edges()) {
    const tvml::Edge* edge = entry.second;
    const tvml::Head* head = edge->head();
    if ((edge->type() != tvml::Edge::kFunctional && edge->type() != tvml::Edge::kForwarding) ||
        head == nullptr || head->port_id() != port_id) {
      continue;
    }
    if (head->module_id() == md.uuid() || head->module_id() == md.module()->module_id()) {
      edges.push_back(edge);
    }
  }
  return edges;
}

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

std::vector<std::pair<boost::uuids::uuid, const tvml::Module*>> Preprocessor::GetLiveEnds(
    const InstanceMap& instances) const {
  std::vector<std::pair<boost::uuids::uuid, const tvml::Module*>> live;
  std::vector<const MD*> stack(forest_.roots().begin(), forest_.roots().end());
  while (!stack.empty()) {
    const MD* md = stack.back();
    stack.pop_back();
    live.emplace_back(md->uuid(), md->module());
    auto range = forest_.GetChildrenRange(md);
    for (auto it = range.first; it != range.second; ++it) stack.push_back(it->second);
  }
  const auto by_uuid = [](const std::pair<boost::uuids::uuid, const tvml::Module*>& a,
                          const std::pair<boost::uuids::uuid, const tvml::Module*>& b) {
    return a.first < b.first;
  };
  std::sort(live.begin(), live.end(), by_uuid);
  // A template capsule's ports are those of its instances' top copies.
  const size_t nodes = live.size();
  for (const auto& entry : instances) {
    const std::pair<boost::uuids::uuid, const tvml::Module*> top(entry.second->module_id(),
                                                                 nullptr);
    if (std::binary_search(live.begin(), live.begin() + nodes, top, by_uuid)) {
      live.emplace_back(entry.first->module_id(), entry.first);
    }
  }
  std::stable_sort(live.begin(), live.end(), by_uuid);
  live.erase(std::unique(live.begin(), live.end(),
                         [](const std::pair<boost::uuids::uuid, const tvml::Module*>& a,
                            const std::pair<boost::uuids::uuid, const tvml::Module*>& b) {
                           return a.first == b.first;
                         }),
             live.end());
  return live;
}

bool Preprocessor::BuildNetwork(const InstanceMap& instances, base::Message* message) {
  PortGraph g;
  const std::vector<std::pair<boost::uuids::uuid, const tvml::Module*>> live =
      GetLiveEnds(instances);
  // The module whose ports the live node of the uuid has; null for none.
  const auto live_module = [&live](const boost::uuids::uuid& id) -> const tvml::Module* {
    auto it = std::lower_bound(live.begin(), live.end(), id,
                               [](const std::pair<boost::uuids::uuid, const tvml::Module*>& entry,
                                  const boost::uuids::uuid& key) { return entry.first < key; });
    return it != live.end() && it->first == id ? it->second : nullptr;
  };

  // The model's data-carrying edges, and their copies inside every copy of
  // the template subtree that holds both ends.
  for (const auto& entry : model_.edges()) {
    const tvml::Edge* edge = entry.second;
    if (edge->type() != tvml::Edge::kFunctional && edge->type() != tvml::Edge::kForwarding) {
      continue;
    }
    const tvml::Tail* tail = edge->tail();
    const tvml::Head* head = edge->head();
    const auto fail = [&](int line, const std::string& text) {
      message->Error(__LINE__, kFile, model_.Placed(line > 0 ? line : edge->line(), text));
      return false;
    };
    if (tail == nullptr || head == nullptr) {
      return fail(edge->line(), EdgeText(*edge) + " has no <" +
                                    (tail == nullptr ? "tail" : "head") +
                                    ">: an edge leads from the out-port of its <tail> to the "
                                    "in-port of its <head>");
    }
    for (const tvml::EdgeVertex* end :
         {static_cast<const tvml::EdgeVertex*>(tail), static_cast<const tvml::EdgeVertex*>(head)}) {
      const std::string which = end == tail ? "<tail>" : "<head>";
      if (end->port_id() <= 0) {
        return fail(end->line(), "the " + which + " of " + EdgeText(*edge) + " names port-id " +
                                     std::to_string(end->port_id()) +
                                     ": ports are numbered from 1");
      }
      // An end that names no module would join nothing: its readers would
      // only be told that no edge reaches them.
      if (model_.GetModule(end->module_id()) == nullptr &&
          model_.GetInstance(end->module_id()) == nullptr) {
        return fail(end->line(), "the " + which + " of " + EdgeText(*edge) + " names module-id " +
                                     boost::uuids::to_string(end->module_id()) +
                                     ", which no <module> or <instance> has: name a module of "
                                     "the model");
      }
    }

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
            g.AddEdge(PQKey(tc->second, tail->port_id()), PQKey(hc->second, head->port_id()),
                      forest_.HasLeaf(hc->second), edge);
            ++copied;
          }
        }
        t = ts.second;
      }
    }
    if (copied == 0) {
      // An edge with an end inside an instantiated template that neither
      // joins two nodes of the simulation nor has a copy inside any instance
      // would carry nothing; the model is refused rather than run without
      // it. (An edge inside a template without instances is not simulated
      // at all.)
      if ((tail_copies != nullptr || head_copies != nullptr) &&
          (live_module(tail->module_id()) == nullptr ||
           live_module(head->module_id()) == nullptr)) {
        return fail(edge->line(), EdgeText(*edge) +
                                      " joins a module inside a template to one that no copy of "
                                      "the template holds: an edge into or out of a copy goes "
                                      "through a port of the template's capsule");
      }
      // The edge as written joins the nodes of its ends' uuids. (One that
      // has copies joins only template nodes that no longer exist, or, for an
      // instance that took its template capsule's module-id, the copy that
      // the copies of the edge already reach.)
      g.AddEdge(PQKey(tail->module_id(), tail->port_id()),
                PQKey(head->module_id(), head->port_id()), forest_.HasLeaf(head->module_id()),
                edge);
    }
    // Every end names a port of the module that stands there, or values
    // would stop at it without a word.
    for (const tvml::EdgeVertex* end :
         {static_cast<const tvml::EdgeVertex*>(tail), static_cast<const tvml::EdgeVertex*>(head)}) {
      const bool is_head = end == head;
      const tvml::Module* module =
          copied > 0 ? model_.GetModule(is_head ? head_module : tail_module)
                     : GetEndModule(end->module_id(), live_module(end->module_id()));
      if (module == nullptr || module->GetPort(end->port_id()) != nullptr) continue;
      const bool unit = module->IsFunctionalUnit();
      return fail(end->line(),
                  "the " + std::string(is_head ? "<head>" : "<tail>") + " of " + EdgeText(*edge) +
                      (is_head ? " leads to port " : " leads from port ") +
                      std::to_string(end->port_id()) + " of " +
                      DescribeEnd(end->module_id(), *module) + " does not have: lead the edge " +
                      (is_head ? "to " : "from ") +
                      (unit ? (is_head ? "an in-port of the module" : "an out-port of the module")
                            : "a port of the capsule") +
                      ", or give it that port");
    }
  }

  // Inside each copy, the template capsule's ports are those of the
  // instance's top copy, whose uuid is the instance's module-id.
  for (const auto& entry : instances) {
    const tvml::Module* capsule = entry.first;
    const tvml::Instance* instance = entry.second;
    // An instance that took its capsule's module-id has the capsule's ports
    // as its own: joining them would join each port to itself.
    if (instance->module_id() == capsule->module_id()) continue;
    for (const auto& port_entry : capsule->ports()) {
      const tvml::Port* port = port_entry.second;
      const PQKey of_template(capsule->module_id(), port->port_id());
      const PQKey of_instance(instance->module_id(), port->port_id());
      if (port->direction() == tvml::Port::kOut) {
        g.AddEdge(of_instance, of_template, false, nullptr);
      } else {
        TVSIM_ASSERT(port->direction() == tvml::Port::kIn);
        g.AddEdge(of_template, of_instance, false, nullptr);
      }
      // Refused while instances were collected.
      TVSIM_ASSERT(!forest_.HasLeaf(of_instance.first));
    }
  }
  g.Seal();

  // Backwards from every sink through ports of capsules, instances and
  // removed template nodes to the out-ports of functional units.
  // (target, source), kept in the order the quantities were made, so that
  // the sources of a combining quantity come in the same order on every run.
  using Link = std::pair<PQ*, PQ*>;
  std::vector<Link> links;
  struct Frame {
    Vertex vertex;
    const Vertex* next;
    const Vertex* end;
  };
  // Per vertex, the number of the search that entered it and of the one
  // that finished it, so that no search has to clear what the last one left.
  const size_t vertex_count = g.vertex_count();
  std::vector<uint32_t> entered(vertex_count, 0);
  std::vector<uint32_t> finished(vertex_count, 0);
  // A sink that several edges reach is searched once: a second search would
  // find the same.
  std::vector<bool> searched(vertex_count, false);
  uint32_t search = 0;
  std::vector<Frame> stack;
  std::vector<PQ*> targets;
  std::vector<PQ*> sources;
  // An error at the end of the model's edge that is at fault.
  const auto fail_at = [&](const tvml::Edge* edge, bool head, const std::string& text) {
    const tvml::EdgeVertex* end = edge == nullptr ? nullptr
                                  : head ? static_cast<const tvml::EdgeVertex*>(edge->head())
                                         : edge->tail();
    const int line = end != nullptr && end->line() > 0 ? end->line()
                     : edge != nullptr                 ? edge->line()
                                                       : 0;
    const std::string which = head ? "<head>" : "<tail>";
    message->Error(
        __LINE__, kFile,
        model_.Placed(line, (edge != nullptr ? "the " + which + " of " + EdgeText(*edge) + " "
                                             : std::string("an edge ")) +
                                text));
    return false;
  };
  for (size_t sink = 0; sink < g.sinks().size(); ++sink) {
    const Vertex v = g.sinks()[sink];
    if (searched[v]) continue;
    searched[v] = true;
    ++search;
    const PQKey& key_in = g.key(v);
    const MD* md_in = forest_.GetLeaf(key_in.first);
    TVSIM_ASSERT(md_in);
    const tvml::Port* p_in = md_in->module()->GetPort(key_in.second);
    if (p_in == nullptr) {
      return fail_at(g.sink_model_edge(sink), true,
                     "leads to " + DescribePort(key_in) + ", which the module does not have: " +
                         "lead the edge to an in-port of the module, or give it that port");
    }
    if (p_in->direction() != tvml::Port::kIn) {
      return fail_at(
          g.sink_model_edge(sink), true,
          "leads to " + DescribePort(key_in) + ", an out-port: an edge leads into an in-port");
    }
    targets.clear();
    network_.GetReaders(md_in, p_in->port_id(), &targets);

    // Depth first; a vertex met again while it is still on the path closes
    // a cycle, one met again after it was done has nothing new to give.
    auto push = [&](Vertex x) {
      entered[x] = search;
      stack.push_back(Frame{x, g.in_begin(x), g.in_end(x)});
    };
    push(v);
    while (!stack.empty()) {
      Frame& frame = stack.back();
      if (frame.next == frame.end) {
        finished[frame.vertex] = search;
        stack.pop_back();
        continue;
      }
      const Vertex* source = frame.next;
      Vertex u = *frame.next;
      ++frame.next;
      const PQKey& key_out = g.key(u);
      if (entered[u] == search && finished[u] != search) {
        return fail_at(g.model_edge(source), false,
                       "leads from " + DescribePort(key_out) +
                           ", which the edges lead back to in a cycle: values flow from the "
                           "out-port of a functional unit; lead one edge of the cycle elsewhere");
      }
      const MD* md_out = forest_.GetLeaf(key_out.first);
      if (md_out == nullptr) {
        if (entered[u] != search) push(u);
        continue;
      }
      const tvml::Port* p_out = md_out->module()->GetPort(key_out.second);
      if (p_out == nullptr) {
        return fail_at(g.model_edge(source), false,
                       "leads from " + DescribePort(key_out) +
                           ", which the module does not have: lead the edge from an out-port of "
                           "the module, or give it that port");
      }
      if (p_out->direction() != tvml::Port::kOut) {
        return fail_at(g.model_edge(source), false,
                       "leads from " + DescribePort(key_out) +
                           ", an in-port: an edge leads out of an out-port");
      }
      const std::string out_port = "out-port " + std::to_string(p_out->port_id()) + " of " +
                                   tvml::ModuleText(*md_out->module());
      if (p_out->ref_physical_quantity_id() <= 0) {
        message->Error(
            __LINE__, kFile,
            model_.Placed(p_out->line(), out_port +
                                             " names no physical quantity that it shows: give it "
                                             "ref-physical-quantity-id=\"...\""));
        return false;
      }
      sources.clear();
      network_.GetExposed(md_out, p_out->ref_physical_quantity_id(), &sources);
      // A port that shows nothing would leave its readers without a value.
      if (sources.empty()) {
        message->Error(
            __LINE__, kFile,
            model_.Placed(p_out->line(), out_port + " shows physical-quantity-id " +
                                             std::to_string(p_out->ref_physical_quantity_id()) +
                                             ", which is no state, variable-parameter or "
                                             "static-parameter of the module: name one it has"));
        return false;
      }
      for (PQ* s : sources) {
        for (PQ* t : targets) links.emplace_back(t, s);
      }
    }
  }

  network_.DropPortIndex();

  std::sort(links.begin(), links.end(), [](const Link& a, const Link& b) {
    if (a.first != b.first) return PQOrder()(a.first, b.first);
    return PQOrder()(a.second, b.second);
  });
  links.erase(std::unique(links.begin(), links.end()), links.end());
  network_.ReserveDirections(links.size());
  for (const Link& link : links) network_.AddDirection(link.second, link.first);
  return true;
}

}  // namespace tvpp
