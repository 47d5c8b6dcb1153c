#include "tvpp/md.h"

#include <boost/uuid/uuid_io.hpp>

#include "base/assert.h"
#include "tvml/instance.h"
#include "tvml/module.h"

namespace tvpp {

MD::MD(const boost::uuids::uuid& uuid, tvml::Module* module)
    : uuid_(uuid), module_(module), template_top_(false), instance_(nullptr), time_step_(0) {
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
