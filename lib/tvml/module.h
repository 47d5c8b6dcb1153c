#ifndef TVSIM_TVML_MODULE_H_
#define TVSIM_TVML_MODULE_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/uuid/uuid.hpp>

#include "base/name_table.h"
#include "base/time_span.h"
#include "tvml/capsulation.h"
#include "tvml/keyed_view.h"
#include "tvml/port.h"
#include "tvml/time_discretization.h"

namespace tvml {

class PhysicalQuantity;
class TarvelModel;

// The ids the module's views read their entries' keys from.
struct PortId {
  int operator()(const Port* port) const { return port->port_id(); }
};
struct PhysicalQuantityId {
  int operator()(const PhysicalQuantity* physical_quantity) const;
};

// The structural unit of a model: a functional unit carries physical
// quantities, a container groups modules, a capsule encloses modules and may
// run on a time step of its own. Registers itself with its model, which owns
// it. Owns its ports, physical quantities, capsulation and time
// discretization; every setter releases the object it replaces.
class Module {
 public:
  enum Type : int {
    kFunctionalUnit = 0,  // "functional-unit"
    kContainer = 1,       // "container"
    kCapsule = 2,         // "capsule"
  };

  // Requires a model; registers the module with it.
  Module(TarvelModel* model, Type type, const boost::uuids::uuid& module_id,
         const std::string& name);
  // Requires a model and a type text. A type text other than
  // "functional-unit", "container" and "capsule" is recorded as an error with
  // the model's validator and the model refuses the module (it still owns it);
  // such a module counts as a functional unit.
  Module(TarvelModel* model, const char* type, const boost::uuids::uuid& module_id);
  ~Module();
  // The type a type text names; false for any other text than the three.
  static bool ReadType(const char* text, Type* type);
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  bool IsFunctionalUnit() const { return type_ == kFunctionalUnit; }
  bool IsContainer() const { return type_ == kContainer; }
  bool IsCapsule() const { return type_ == kCapsule; }

  // Requires a port with a positive port-id; stores it, releasing a port
  // stored under the same port-id.
  void AddPort(Port* port);
  // The port, or null (also for a port-id that is not positive).
  Port* GetPort(int port_id) const;

  // Requires a quantity with a positive id. Stores it and returns true; when
  // the id is taken, records the reason with the model's validator and returns
  // false. The module owns the quantity either way.
  bool AddPhysicalQuantity(PhysicalQuantity* physical_quantity);
  // The quantity, or null (also for an id that is not positive).
  PhysicalQuantity* GetPhysicalQuantity(int physical_quantity_id) const;
  // The first quantity, in id order, that reads the port; null when none
  // does or the port-id is not positive.
  PhysicalQuantity* GetPhysicalQuantityFromPortId(int port_id) const;
  // The first quantity, in id order, whose name equals the text exactly.
  PhysicalQuantity* GetPhysicalQuantityWithName(const std::string& name) const;

  // The module's time step in the model's time unit: a capsule's own
  // discretization converted into the model's unit, an enclosed module its
  // capsule's step, any other module the model's step. False, *step
  // unchanged, when the walk meets a unit without time scale, a capsulation
  // that names no module of the model, or capsulations that enclose each
  // other in a cycle.
  bool GetTimeStep(base::TimeStep* step) const;
  // The ratio of the module's time unit to the model's time unit, by the same
  // walk; 1 for a module that is neither a capsule with its own
  // discretization nor enclosed.
  bool GetTimeScale(base::TimeScale* scale) const;

  const boost::uuids::uuid& module_id() const { return module_id_; }
  const std::string& name() const { return name_; }
  bool is_template() const { return is_template_; }
  // The line of the model file where the module begins; 0 when unknown.
  int line() const { return line_; }
  void set_line(int line) { line_ = line; }
  Capsulation* capsulation() const { return rare_ ? rare_->capsulation.get() : nullptr; }
  TimeDiscretization* time_discretization() const {
    return rare_ ? rare_->time_discretization.get() : nullptr;
  }
  // Ordered by id; each entry reads as (id, object).
  KeyedView<int, Port, PortId> ports() const {
    if (rare_ && !rare_->later_ports.empty()) SettlePorts();
    return KeyedView<int, Port, PortId>(ports_);
  }
  KeyedView<int, PhysicalQuantity, PhysicalQuantityId> physical_quantities() const {
    if (rare_ && !rare_->later_physical_quantities.empty()) SettlePhysicalQuantities();
    return KeyedView<int, PhysicalQuantity, PhysicalQuantityId>(physical_quantities_);
  }

  void set_name(const std::string& name) { name_ = name; }
  void set_is_template(bool is_template) { is_template_ = is_template; }
  void set_capsulation(Capsulation* capsulation);
  void set_time_discretization(TimeDiscretization* time_discretization);

 private:
  // Walks up the capsulations: *capsule becomes the capsule whose own time
  // discretization governs this module, or null when the model's global
  // step does. False when a capsulation names no module of the model or the
  // capsulations form a cycle.
  bool FindGoverningCapsule(const Module** capsule) const;

  // Moves the objects that came out of id order into the sorted vectors.
  // It reorders the storage only, never what the module holds, so that the
  // const walks may do it.
  void SettlePorts() const;
  void SettlePhysicalQuantities() const;

  TarvelModel* model_;  // not owned
  std::uint8_t type_;   // a Type
  bool is_template_;
  boost::uuids::uuid module_id_;
  int line_ = 0;  // in what was padding
  std::string name_;
  // Sorted by id, vectors rather than trees: a module has a handful of each,
  // read in id order, and a tree spends a block on every entry. Files list
  // them mostly in id order, so each one past the last is appended; one
  // that is not waits in the rare part's tree until the first walk in id
  // order, instead of moving every entry after its place.
  mutable std::vector<Port*> ports_;                            // owned
  mutable std::vector<PhysicalQuantity*> physical_quantities_;  // owned
  // What few modules carry, kept apart so that the others do not pay for it;
  // made on the first setter that needs it.
  struct Rare {
    ~Rare();
    std::unique_ptr<Capsulation> capsulation;
    std::unique_ptr<TimeDiscretization> time_discretization;
    // Quantities refused because their id was taken; kept only to be freed.
    std::vector<PhysicalQuantity*> refused_physical_quantities;
    // Objects added after one of a greater id, by id (owned); none of
    // these ids is in the sorted vectors.
    std::map<int, Port*> later_ports;
    std::map<int, PhysicalQuantity*> later_physical_quantities;
  };
  Rare* rare();
  std::unique_ptr<Rare> rare_;
};

// A module as messages about the model's structure name it: `module "name"`,
// or `module <module-id>` for one without a name.
std::string ModuleText(const Module& module);

// A module's physical quantities by name, for a caller about to resolve
// many names against one module: a look-up instead of a walk over the
// module's quantities per name. Of a name that several quantities share, the
// one with the smallest id answers, as GetPhysicalQuantityWithName does. It
// reflects the module when made: a quantity added or renamed later is not in
// it, so it is meant to live for one pass that changes neither.
class PhysicalQuantityNames {
 public:
  explicit PhysicalQuantityNames(const Module& module);

  // The quantity whose name equals the text exactly, or null.
  PhysicalQuantity* Find(const std::string& name) const;

 private:
  // One per name, the smallest id.
  base::NameTable<PhysicalQuantity*> by_name_;
};

}  // namespace tvml

#endif  // TVSIM_TVML_MODULE_H_
