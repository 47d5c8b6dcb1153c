/*
 * Parses a port's direction, port-id and optional referenced quantity id texts into a Port, then
 * hands the port to its module. Both Create overloads check the texts in the same order and return
 * null before allocating when any check fails.
 */
#include "tvml/port.h"

#include "tvml/module.h"
#include "xml/attribute.h"

namespace tvml {

namespace {

bool ReadDirection(const std::string& text, Port::Direction* direction) {
  if (text == "in") {
    *direction = Port::kIn;
    return true;
  }
  if (text == "out") {
    *direction = Port::kOut;
    return true;
  }
  return false;
}

}  // namespace

// Delegates with a ref-physical-quantity-id of 0, which the accessor reports as none given.
Port::Port(Direction direction, int port_id, bool multiple)
    : Port(direction, port_id, 0, multiple) {}

Port::Port(Direction direction, int port_id, int ref_physical_quantity_id, bool multiple)
    : direction_(direction),
      port_id_(port_id),
      ref_physical_quantity_id_(ref_physical_quantity_id),
      multiple_(multiple) {}

Port* Port::Create(Module* module, const std::string& direction, const std::string& port_id,
                   const std::string& multiple) {
  Direction parsed_direction;
  if (!ReadDirection(direction, &parsed_direction)) return nullptr;
  int id = 0;
  if (!xml::ReadInteger(port_id, &id) || id <= 0) return nullptr;
  // Any multiple text other than exactly "true", such as "True" or "1", gives false.
  auto* port = new Port(parsed_direction, id, multiple == "true");
  // From here on the module owns the port; the returned pointer is only for the caller to read or
  // set the line.
  module->AddPort(port);
  return port;
}

Port* Port::Create(Module* module, const std::string& direction, const std::string& port_id,
                   const std::string& ref_physical_quantity_id, const std::string& multiple) {
  Direction parsed_direction;
  if (!ReadDirection(direction, &parsed_direction)) return nullptr;
  int id = 0;
  if (!xml::ReadInteger(port_id, &id) || id <= 0) return nullptr;
  // Any integer is kept: a non-positive one names no quantity, which the
  // model translation reports for an output port that feeds another port.
  int ref_id = 0;
  if (!xml::ReadInteger(ref_physical_quantity_id, &ref_id)) return nullptr;
  auto* port = new Port(parsed_direction, id, ref_id, multiple == "true");
  module->AddPort(port);
  return port;
}

}  // namespace tvml
