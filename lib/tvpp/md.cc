#include "tvpp/md.h"

#include <atomic>

#include <boost/uuid/uuid_io.hpp>

#include "base/assert.h"
#include "tvml/instance.h"
#include "tvml/module.h"

namespace tvpp {

namespace {

// Shared by every preprocessor of the process; each one only compares the
// numbers of its own nodes, which rise in the order it makes them.
std::atomic<uint64_t> next_serial{1};

}  // namespace

MD::MD(const boost::uuids::uuid& uuid, tvml::Module* module)
    : uuid_(uuid),
      module_(module),
      instance_(nullptr),
      parent_(nullptr),
      last_child_(nullptr),
      next_sibling_(nullptr),
      time_step_(&base::TimeStep::kNoTimeStep),
      serial_(next_serial.fetch_add(1, std::memory_order_relaxed)),
      lineage_(0),
      template_top_(false) {
  TVSIM_ASSERT(!uuid_.is_nil());
  TVSIM_ASSERT(module_);
}

const boost::uuids::uuid& MD::GetModuleID() const { return module_->module_id(); }

std::ostream& operator<<(std::ostream& out, const MD& md) {
  const char* letter = "F";
  if (md.module()->IsCapsule()) {
    if (md.template_top()) {
      letter = "T";
    } else if (md.instance() != nullptr) {
      letter = "i";
    } else {
      letter = "C";
    }
  }
  return out << letter << "[" << boost::uuids::to_string(md.uuid()) << ":"
             << boost::uuids::to_string(md.GetModuleID()) << "]";
}

}  // namespace tvpp
