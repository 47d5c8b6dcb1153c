#include "tvpp/pq_network.h"

#include <sstream>
#include <string>

#include "base/assert.h"
#include "base/message.h"
#include "tvml/definition.h"
#include "tvml/implementation.h"
#include "tvml/physical_quantity.h"
#include "tvpp/md.h"

namespace tvpp {

namespace {

const char kFile[] = "../../../lib/tvpp/pq_network";

std::string ToString(const PQ& pq) {
  std::ostringstream text;
  text << pq;
  return text.str();
}

}  // namespace

PQNetwork::~PQNetwork() {
  for (auto& entry : pqs_) delete entry.second;
}

void PQNetwork::AddPQ(const MD* md, PQ* pq) {
  TVSIM_ASSERT(md && pq);
  pqs_.emplace(md, pq);
}

void PQNetwork::RemovePQ(const MD* md) {
  auto range = pqs_.equal_range(md);
  for (auto it = range.first; it != range.second; ++it) delete it->second;
  pqs_.erase(range.first, range.second);
}

PQNetwork::PQRange PQNetwork::GetMDRange(const MD* md) const { return pqs_.equal_range(md); }

bool PQNetwork::Span(base::Message* message) {
  for (const auto& entry : pqs_) {
    PQ* pq = entry.second;
    const tvml::PhysicalQuantity* physical_quantity = pq->physical_quantity();
    TVSIM_ASSERT(physical_quantity);
    // The port binding always comes from the model's own definition, whatever
    // an instance overrides.
    const tvml::Implementation* implementation = physical_quantity->implementation();
    if (implementation == nullptr) {
      message->Error(__LINE__, kFile,
                     "missing implementation of physical-quantity " + ToString(*pq));
      return false;
    }
    const tvml::Definition* definition = implementation->definition();
    if (definition != nullptr && definition->type() == tvml::Definition::kAssign &&
        definition->sub_type() == tvml::Definition::kPort) {
      const auto* ad = dynamic_cast<const tvml::AssignDefinition*>(definition);
      TVSIM_ASSERT(ad);
      if (ad->reference() == nullptr || ad->reference()->port_id() <= 0) {
        message->Error(
            __LINE__, kFile,
            "missing positive port-id in reference of physical-quantity " + ToString(*pq));
        return false;
      }
      in_index_.emplace(PQKey(pq->md()->uuid(), ad->reference()->port_id()), pq);
    }
    out_index_.emplace(PQKey(pq->md()->uuid(), physical_quantity->physical_quantity_id()), pq);
  }
  return true;
}

PQNetwork::PQIndexRange PQNetwork::GetOutRange(const PQKey& key) const {
  return out_index_.equal_range(key);
}

PQNetwork::PQIndexRange PQNetwork::GetInRange(const PQKey& key) const {
  return in_index_.equal_range(key);
}

void PQNetwork::DropIndexes() {
  PQIndex().swap(out_index_);
  PQIndex().swap(in_index_);
}

void PQNetwork::AddDirection(PQ* source, PQ* target) {
  TVSIM_ASSERT(source && target);
  directions_.emplace(target, source);
}

PQNetwork::DirectionRange PQNetwork::Lookup(const PQ* target) const {
  return directions_.equal_range(target);
}

size_t PQNetwork::CountLookup(const PQ* target) const { return directions_.count(target); }

}  // namespace tvpp
