/*
 * Makes a quantity bound to a node, with a serial from a process-wide counter, and answers its
 * implementation and initial value, preferring the instance's override when that override supplies
 * one.
 */
#include "tvpp/pq.h"

#include <atomic>

#include <boost/uuid/uuid_io.hpp>

#include "base/assert.h"
#include "tvml/implementation.h"
#include "tvml/instance.h"
#include "tvml/physical_quantity.h"
#include "tvpp/md.h"

namespace tvpp {

namespace {

// Separate from the node counter; relaxed order suffices because only distinct, rising numbers
// matter.
std::atomic<uint64_t> next_serial{1};

}  // namespace

PQ::PQ(MD* md, const tvml::PhysicalQuantity* physical_quantity)
    : md_(md),
      physical_quantity_(physical_quantity),
      target_physical_quantity_(nullptr),
      serial_(next_serial.fetch_add(1, std::memory_order_relaxed)) {
  TVSIM_ASSERT(md_);
  TVSIM_ASSERT(physical_quantity_);
}

const tvml::Implementation* PQ::GetImplementation() const {
  // An override without an implementation falls back to the quantity's own.
  if (target_physical_quantity_ != nullptr && target_physical_quantity_->implementation()) {
    return target_physical_quantity_->implementation();
  }
  return physical_quantity_->implementation();
}

const tvml::InitialValue* PQ::GetInitialValue() const {
  // Resolved the same way as the implementation.
  if (target_physical_quantity_ != nullptr && target_physical_quantity_->initial_value()) {
    return target_physical_quantity_->initial_value();
  }
  return physical_quantity_->initial_value();
}

std::ostream& operator<<(std::ostream& out, const PQ& pq) {
  return out << boost::uuids::to_string(pq.md()->uuid()) << ":"
             << boost::uuids::to_string(pq.md()->GetModuleID()) << ":"
             << pq.physical_quantity()->name();
}

}  // namespace tvpp
