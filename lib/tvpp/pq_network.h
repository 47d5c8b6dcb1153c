#ifndef TVSIM_TVPP_PQ_NETWORK_H_
#define TVSIM_TVPP_PQ_NETWORK_H_

#include <cstddef>
#include <deque>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <boost/uuid/uuid.hpp>

#include "tvml/keyed_view.h"
#include "tvpp/md.h"
#include "tvpp/pq.h"

namespace base {
class Message;
}  // namespace base

namespace tvpp {

// (node uuid, physical-quantity-id or port-id); ordered by the uuid's bytes,
// then the number.
using PQKey = std::pair<boost::uuids::uuid, int>;

struct NodeOfPQ {
  const MD* operator()(const PQ* pq) const { return pq->md(); }
};

// Every simulated physical quantity of every functional-unit instance, by
// node; what an out-port of a node exposes and what reads an in-port of it,
// for the port graph; and, for each quantity that reads a port, the
// quantities it takes its value from.
//
// Owns every PQ it makes (CreatePQ) in one pool that goes with the network:
// a model has a hundred thousand of them, and one heap block each would cost
// more than the quantities. The tables are flat vectors for the same reason.
class PQNetwork {
 public:
  // (node, quantity), sorted by the node's MDOrder, then the quantity's
  // PQOrder: a node's quantities in the order made.
  using PQMap = tvml::KeyedView<const MD*, PQ, NodeOfPQ>;
  using PQRange = std::pair<PQMap::const_iterator, PQMap::const_iterator>;
  // (target, source), sorted by the target's PQOrder, a target's sources in
  // the order recorded.
  using DirectionMap = std::vector<std::pair<const PQ*, PQ*>>;
  using DirectionRange = std::pair<DirectionMap::const_iterator, DirectionMap::const_iterator>;

  PQNetwork() {}
  PQNetwork(const PQNetwork&) = delete;
  PQNetwork& operator=(const PQNetwork&) = delete;

  // A new quantity of md, filed under md, that lives as long as the network.
  PQ* CreatePQ(MD* md, const tvml::PhysicalQuantity* physical_quantity);
  // Forgets every quantity of the nodes in mds. Leaves the directions alone:
  // it is meant for the time before they are recorded.
  void RemovePQ(const std::set<MD*>& mds);
  // md's quantities in the order made.
  PQRange GetMDRange(const MD* md) const;

  // Checks the quantities once all exist: false, with an error in message,
  // for a quantity without an implementation or one whose port assignment
  // names no positive port-id. `place`, when given, puts an error at the
  // quantity's place in the model file.
  bool Span(base::Message* message,
            const std::function<std::string(const PQ&, const std::string&)>& place = {});
  // Appends to *out, in the order made, md's quantities whose own
  // implementation (never an override) assigns from port_id (what reads the
  // in-port), or whose physical-quantity-id is physical_quantity_id (what an
  // out-port exposes). The first question files every node's quantities by
  // both numbers, so that a node with many ports is not walked once per
  // port; making or removing quantities drops the files, and so does
  // DropPortIndex, for a caller done with the questions.
  void GetReaders(const MD* md, int port_id, std::vector<PQ*>* out) const;
  void GetExposed(const MD* md, int physical_quantity_id, std::vector<PQ*>* out) const;
  void DropPortIndex() const;

  // Records that target takes its value from source. A pair recorded twice
  // is kept twice.
  void AddDirection(PQ* source, PQ* target);
  // Room for count more directions, for a caller that knows how many come.
  void ReserveDirections(size_t count) { directions_.reserve(directions_.size() + count); }
  // The (target, source) entries, sources in the order recorded.
  DirectionRange Lookup(const PQ* target) const;
  size_t CountLookup(const PQ* target) const;

  PQMap pqs() const {
    Sort();
    return PQMap(pqs_);
  }

 private:
  // A quantity filed under its node and a port-id or physical-quantity-id.
  struct Filed {
    const MD* md;
    int number;
    PQ* pq;
  };
  using Files = std::vector<Filed>;
  static bool FiledLess(const Filed& a, const Filed& b);

  // Puts pqs_ in order after quantities were made out of it.
  void Sort() const;
  // Files the quantities for GetReaders and GetExposed, unless they are.
  void IndexPorts() const;
  static void AppendFiled(const Files& files, const MD* md, int number, std::vector<PQ*>* out);

  std::deque<PQ> pool_;
  mutable std::vector<PQ*> pqs_;
  mutable bool sorted_ = true;
  // Sorted by node (MDOrder), then number, then the order made.
  mutable Files readers_;
  mutable Files exposed_;
  mutable bool ports_indexed_ = false;
  DirectionMap directions_;
};

}  // namespace tvpp

#endif  // TVSIM_TVPP_PQ_NETWORK_H_
