#ifndef TVSIM_TVML_PORT_H_
#define TVSIM_TVML_PORT_H_

#include <string>

namespace tvml {

class Module;

// A connection point of a module that edges join. An output port names the
// physical quantity it exposes.
class Port {
 public:
  enum Direction : int {
    kOut = 0,  // "out"
    kIn = 1,   // "in"
  };

  Port(Direction direction, int port_id, bool multiple);
  Port(Direction direction, int port_id, int ref_physical_quantity_id, bool multiple);
  Port(const Port&) = delete;
  Port& operator=(const Port&) = delete;

  // A port of the module from the model's texts, stored in the module (which
  // owns it, replacing a port of the same port-id). Null, creating nothing,
  // when the direction is neither "in" nor "out", when the port-id text is
  // not wholly a positive integer, or when the ref-physical-quantity-id
  // text is not wholly an integer (any integer is kept). Multiple is
  // true exactly for the text "true".
  static Port* Create(Module* module, const std::string& direction, const std::string& port_id,
                      const std::string& multiple);
  static Port* Create(Module* module, const std::string& direction, const std::string& port_id,
                      const std::string& ref_physical_quantity_id, const std::string& multiple);

  Direction direction() const { return direction_; }
  int port_id() const { return port_id_; }
  // The physical-quantity-id an output port exposes; 0 when none was given.
  int ref_physical_quantity_id() const { return ref_physical_quantity_id_; }
  // The line of the model file where the port is written; 0 when unknown.
  int line() const { return line_; }
  void set_line(int line) { line_ = line; }

 private:
  // A port's name and description only document the model: nothing reads
  // them, so the port does not keep them.
  Direction direction_;
  int port_id_;
  int ref_physical_quantity_id_;
  bool multiple_;
  int line_ = 0;
};

}  // namespace tvml

#endif  // TVSIM_TVML_PORT_H_
