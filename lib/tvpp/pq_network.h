#ifndef TVSIM_TVPP_PQ_NETWORK_H_
#define TVSIM_TVPP_PQ_NETWORK_H_

#include <cstddef>
#include <map>
#include <utility>

#include <boost/uuid/uuid.hpp>

#include "tvpp/md.h"
#include "tvpp/pq.h"

namespace base {
class Message;
}  // namespace base

namespace tvpp {

// (node uuid, physical-quantity-id or port-id); ordered by the uuid's bytes,
// then the number.
using PQKey = std::pair<boost::uuids::uuid, int>;

// Every simulated physical quantity of every functional-unit instance, by
// node; the two indexes under which the port graph finds them, (node uuid,
// physical-quantity-id) for what an out-port exposes and (node uuid,
// port-id) for what reads an in-port; and, for each quantity that reads a
// port, the quantities it takes its value from. Owns every PQ.
class PQNetwork {
 public:
  using PQMap = std::multimap<const MD*, PQ*, MDOrder>;
  using PQRange = std::pair<PQMap::const_iterator, PQMap::const_iterator>;
  using PQIndex = std::multimap<PQKey, PQ*>;
  using PQIndexRange = std::pair<PQIndex::const_iterator, PQIndex::const_iterator>;
  using DirectionMap = std::multimap<const PQ*, PQ*, PQOrder>;
  using DirectionRange = std::pair<DirectionMap::const_iterator, DirectionMap::const_iterator>;

  PQNetwork() {}
  ~PQNetwork();
  PQNetwork(const PQNetwork&) = delete;
  PQNetwork& operator=(const PQNetwork&) = delete;

  // Appends pq under md and takes ownership of it.
  void AddPQ(const MD* md, PQ* pq);
  // Deletes every quantity of md. Leaves the indexes and directions alone:
  // it is meant for the time before they are built.
  void RemovePQ(const MD* md);
  // md's quantities in the order added.
  PQRange GetMDRange(const MD* md) const;

  // Builds both indexes from the quantities, once all exist. Every quantity
  // goes into the out index; one whose own implementation (never an
  // override) assigns from a port also into the in index. False, with an
  // error in message, for a quantity without an implementation or one whose
  // port assignment names no positive port-id.
  bool Span(base::Message* message);
  PQIndexRange GetOutRange(const PQKey& key) const;
  PQIndexRange GetInRange(const PQKey& key) const;
  // Frees both indexes, once the directions are recorded: nothing after the
  // port graph looks quantities up by key. The ranges are empty afterwards.
  void DropIndexes();

  // Records that target takes its value from source. A pair recorded twice
  // is kept twice.
  void AddDirection(PQ* source, PQ* target);
  // The (target, source) entries, sources in the order recorded.
  DirectionRange Lookup(const PQ* target) const;
  size_t CountLookup(const PQ* target) const;

  const PQMap& pqs() const { return pqs_; }

 private:
  PQMap pqs_;  // values owned
  PQIndex out_index_;
  PQIndex in_index_;
  DirectionMap directions_;
};

}  // namespace tvpp

#endif  // TVSIM_TVPP_PQ_NETWORK_H_
