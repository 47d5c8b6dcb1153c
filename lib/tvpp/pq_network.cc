/*
 * Owns the simulated quantities of a network and the indexes over them. CreatePQ puts each
 * quantity in a pool and appends it to pqs_, noting whether the list is still ordered by node
 * serial and then quantity serial; Sort restores that order when it is not, and GetMDRange binary
 * searches it. Span checks every quantity's implementation and port binding and stops at the first
 * error. IndexPorts builds, on first use, the lists of port readers and of quantities by id that
 * GetReaders and GetExposed search; creating or removing quantities drops them. AddDirection and
 * Lookup keep the sources of each target, sorted by target serial.
 */
#include "tvpp/pq_network.h"

#include <algorithm>
#include <sstream>
#include <string>

#include "base/assert.h"
#include "base/message.h"
#include "tvml/definition.h"
#include "tvml/implementation.h"
#include "tvml/module.h"
#include "tvml/physical_quantity.h"
#include "tvml/port.h"
#include "tvpp/md.h"

namespace tvpp {

namespace {

// Passed with __LINE__ to every error this file reports.
const char kFile[] = "../../../lib/tvpp/pq_network";

std::string ToString(const PQ& pq) {
  std::ostringstream text;
  text << pq;
  return text.str();
}

// A node's quantities come after those of the nodes made before it.
bool NodeThenQuantity(const PQ* a, const PQ* b) {
  // Node serial first, then quantity serial, so a node's quantities are contiguous.
  if (a->md() != b->md()) return MDOrder()(a->md(), b->md());
  return PQOrder()(a, b);
}

// Mixed-type comparators for lower_bound and upper_bound by node; TargetLess and LessTarget do the
// same for directions by target.
bool NodeLess(const PQ* pq, const MD* md) { return MDOrder()(pq->md(), md); }

bool LessNode(const MD* md, const PQ* pq) { return MDOrder()(md, pq->md()); }

bool TargetLess(const std::pair<const PQ*, PQ*>& entry, const PQ* target) {
  return PQOrder()(entry.first, target);
}

bool LessTarget(const PQ* target, const std::pair<const PQ*, PQ*>& entry) {
  return PQOrder()(target, entry.first);
}

// The definition of pq's own implementation when it assigns from a port,
// otherwise null. The port binding always comes from the model's own
// definition, whatever an instance overrides.
const tvml::AssignDefinition* GetPortAssignment(const PQ& pq) {
  const tvml::Implementation* implementation = pq.physical_quantity()->implementation();
  if (implementation == nullptr) return nullptr;
  const tvml::Definition* definition = implementation->definition();
  // Only an assign definition of sub-type port binds a port; every other definition gives null.
  if (definition == nullptr || definition->type() != tvml::Definition::kAssign ||
      definition->sub_type() != tvml::Definition::kPort) {
    return nullptr;
  }
  const auto* ad = dynamic_cast<const tvml::AssignDefinition*>(definition);
  TVSIM_ASSERT(ad);
  return ad;
}

}  // namespace

PQ* PQNetwork::CreatePQ(MD* md, const tvml::PhysicalQuantity* physical_quantity) {
  TVSIM_ASSERT(md);
  // The port index would miss the new quantity, so it is dropped and rebuilt on next use.
  DropPortIndex();
  pool_.emplace_back(md, physical_quantity);
  PQ* pq = &pool_.back();
  // sorted_ stays true while each quantity follows the previous one in node-then-quantity order;
  // once false, it stays false until Sort. Example: a quantity of the node with serial 3 coming
  // after one of serial 5 clears it.
  if (!pqs_.empty() && sorted_) sorted_ = NodeThenQuantity(pqs_.back(), pq);
  pqs_.push_back(pq);
  return pq;
}

void PQNetwork::Sort() const {
  if (sorted_) return;
  // Serials are unique, so the order is total and an unstable sort gives one result.
  std::sort(pqs_.begin(), pqs_.end(), NodeThenQuantity);
  sorted_ = true;
}

void PQNetwork::RemovePQ(const std::set<MD*>& mds) {
  if (mds.empty()) return;
  // Removing quantities would leave the port lists pointing at them.
  DropPortIndex();
  // The quantities stay in the pool until the network goes.
  pqs_.erase(std::remove_if(pqs_.begin(), pqs_.end(),
                            [&mds](const PQ* pq) { return mds.count(pq->md()) != 0; }),
             pqs_.end());
}

PQNetwork::PQRange PQNetwork::GetMDRange(const MD* md) const {
  const PQMap all = pqs();
  // The lower and upper bounds by node serial bracket md's quantities, which the searches expect
  // to be contiguous in pqs_.
  return PQRange(all.At(std::lower_bound(pqs_.begin(), pqs_.end(), md, NodeLess)),
                 all.At(std::upper_bound(pqs_.begin(), pqs_.end(), md, LessNode)));
}

bool PQNetwork::Span(base::Message* message,
                     const std::function<std::string(const PQ&, const std::string&)>& place) {
  const auto placed = [&place](const PQ& pq, const std::string& text) {
    // Without a place function, the text names the quantity by its node, module and name.
    return place ? place(pq, text) : "physical quantity " + ToString(pq) + ": " + text;
  };
  Sort();
  // Nothing is made after this point: give back what growing left over.
  pqs_.shrink_to_fit();
  for (const PQ* pq : pqs_) {
    const tvml::PhysicalQuantity* physical_quantity = pq->physical_quantity();
    TVSIM_ASSERT(physical_quantity);
    // Each check reports one error and returns false, so only the first faulty quantity is
    // reported.
    if (physical_quantity->implementation() == nullptr) {
      message->Error(__LINE__, kFile, placed(*pq, "the quantity has no implementation"));
      return false;
    }
    const tvml::AssignDefinition* ad = GetPortAssignment(*pq);
    // Zero and negative port ids are refused, along with a missing reference.
    if (ad != nullptr && (ad->reference() == nullptr || ad->reference()->port_id() <= 0)) {
      message->Error(__LINE__, kFile,
                     placed(*pq, ad->reference() == nullptr
                                     ? "the quantity's definition of sub-type port has no "
                                       "<reference port-id=\"...\"/> naming the in-port it reads"
                                     : "the quantity's <reference> names port-id " +
                                           std::to_string(ad->reference()->port_id()) +
                                           ": an in-port has a positive port-id"));
      return false;
    }
    // A quantity reads an in-port of its own module: one the module lacks,
    // or an out-port, would be reported as a port no edge reaches.
    if (ad != nullptr) {
      const int port_id = ad->reference()->port_id();
      const tvml::Module& module = *pq->md()->module();
      const tvml::Port* port = module.GetPort(port_id);
      // The port must exist on the quantity's own module and face in.
      if (port == nullptr || port->direction() != tvml::Port::kIn) {
        message->Error(
            __LINE__, kFile,
            placed(*pq,
                   "the quantity's <reference> names port-id " + std::to_string(port_id) +
                       (port == nullptr ? ", which " + tvml::ModuleText(module) + " does not have"
                                        : ", an out-port of " + tvml::ModuleText(module)) +
                       ": a quantity reads an in-port of its module; name one, or give the "
                       "module <port port-id=\"" +
                       std::to_string(port_id) + "\" direction=\"in\"/>"));
        return false;
      }
    }
  }
  return true;
}

bool PQNetwork::FiledLess(const Filed& a, const Filed& b) {
  // Node serial first, then the port or quantity id; the pq member takes no part, so a key with
  // null pq matches.
  if (a.md != b.md) return MDOrder()(a.md, b.md);
  return a.number < b.number;
}

void PQNetwork::IndexPorts() const {
  if (ports_indexed_) return;
  Sort();
  readers_.clear();
  exposed_.clear();
  exposed_.reserve(pqs_.size());
  for (PQ* pq : pqs_) {
    // Every quantity is filed under its own quantity id; only port readers go into readers_.
    exposed_.push_back(Filed{pq->md(), pq->physical_quantity()->physical_quantity_id(), pq});
    const tvml::AssignDefinition* ad = GetPortAssignment(*pq);
    // A reader without reference is skipped here; Span reports it.
    if (ad != nullptr && ad->reference() != nullptr) {
      readers_.push_back(Filed{pq->md(), ad->reference()->port_id(), pq});
    }
  }
  // Stable on lists in node order, then the order made: a node's quantities
  // under one number stay in the order made.
  std::stable_sort(readers_.begin(), readers_.end(), FiledLess);
  std::stable_sort(exposed_.begin(), exposed_.end(), FiledLess);
  ports_indexed_ = true;
}

void PQNetwork::DropPortIndex() const {
  if (!ports_indexed_) return;
  // Swapping with empty vectors frees their storage, which clear would keep.
  Files().swap(readers_);
  Files().swap(exposed_);
  ports_indexed_ = false;
}

void PQNetwork::AppendFiled(const Files& files, const MD* md, int number, std::vector<PQ*>* out) {
  const Filed key{md, number, nullptr};
  const auto range = std::equal_range(files.begin(), files.end(), key, FiledLess);
  // Appends to out without clearing it, so callers can gather several lookups into one list.
  for (auto it = range.first; it != range.second; ++it) out->push_back(it->pq);
}

void PQNetwork::GetReaders(const MD* md, int port_id, std::vector<PQ*>* out) const {
  IndexPorts();
  AppendFiled(readers_, md, port_id, out);
}

void PQNetwork::GetExposed(const MD* md, int physical_quantity_id, std::vector<PQ*>* out) const {
  IndexPorts();
  AppendFiled(exposed_, md, physical_quantity_id, out);
}

void PQNetwork::AddDirection(PQ* source, PQ* target) {
  TVSIM_ASSERT(source && target);
  // After the sources already recorded for target: at the end when the
  // targets come in order.
  auto at = directions_.empty() || !PQOrder()(target, directions_.back().first)
                ? directions_.end()
                : std::upper_bound(directions_.begin(), directions_.end(), target, LessTarget);
  directions_.emplace(at, target, source);
}

PQNetwork::DirectionRange PQNetwork::Lookup(const PQ* target) const {
  // The entries of target, found by two binary searches on its serial.
  return DirectionRange(
      std::lower_bound(directions_.begin(), directions_.end(), target, TargetLess),
      std::upper_bound(directions_.begin(), directions_.end(), target, LessTarget));
}

size_t PQNetwork::CountLookup(const PQ* target) const {
  const DirectionRange range = Lookup(target);
  // The number of sources recorded for target.
  return static_cast<size_t>(range.second - range.first);
}

}  // namespace tvpp
