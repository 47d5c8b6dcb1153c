/*
 * Orders spaces and forms symbol keys from a uuid's text form, a colon and the symbol's name.
 */
#include "base/naming.h"

#include <boost/uuid/uuid_io.hpp>
#include <sstream>

namespace base {

bool Space::operator<(const Space& other) const {
  if (id_ < other.id_) return true;
  if (other.id_ < id_) return false;
  return name_ < other.name_;
}

namespace {

std::string JoinUuidAndName(const boost::uuids::uuid& uuid, const std::string& name) {
  std::ostringstream os;
  os << uuid << ":" << name;
  return os.str();
}

}  // namespace

// The two keys differ only in taking the scope's uuid or its space's id.
std::string Symbol::GetKey() const { return JoinUuidAndName(GetScopeUuid(), GetName()); }

std::string Symbol::GetFullName() const { return JoinUuidAndName(GetScopeId(), GetName()); }

}  // namespace base
