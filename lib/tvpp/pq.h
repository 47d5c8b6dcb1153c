#ifndef TVSIM_TVPP_PQ_H_
#define TVSIM_TVPP_PQ_H_

#include <cstdint>
#include <ostream>

namespace tvml {
class Implementation;
class InitialValue;
class PhysicalQuantity;
class TargetPhysicalQuantity;
}  // namespace tvml

namespace tvpp {

class MD;

// One simulated physical quantity of one functional-unit instance: the
// model's quantity (for a template copy, the template's own) bound to a node
// of the module-instance forest, with the instance's override when it has
// one. Owns none of them.
class PQ {
 public:
  // Requires a node and a quantity.
  PQ(MD* md, const tvml::PhysicalQuantity* physical_quantity);
  PQ(const PQ&) = delete;
  PQ& operator=(const PQ&) = delete;

  // The override's implementation (initial value) when there is an override
  // that has one, otherwise the quantity's own, which may be null.
  const tvml::Implementation* GetImplementation() const;
  const tvml::InitialValue* GetInitialValue() const;

  MD* md() const { return md_; }
  const tvml::PhysicalQuantity* physical_quantity() const { return physical_quantity_; }
  const tvml::TargetPhysicalQuantity* target_physical_quantity() const {
    return target_physical_quantity_;
  }
  void set_target_physical_quantity(const tvml::TargetPhysicalQuantity* target) {
    target_physical_quantity_ = target;
  }
  // Rises with every quantity made in the process, as MD::serial does.
  uint64_t serial() const { return serial_; }

 private:
  MD* md_;                                                        // not owned
  const tvml::PhysicalQuantity* physical_quantity_;               // not owned
  const tvml::TargetPhysicalQuantity* target_physical_quantity_;  // not owned
  uint64_t serial_;
};

// Orders quantities by creation, the same way on every run.
struct PQOrder {
  bool operator()(const PQ* a, const PQ* b) const { return a->serial() < b->serial(); }
};

// The node uuid, ":", the module-id of the node's module, ":", the
// quantity's name.
std::ostream& operator<<(std::ostream& out, const PQ& pq);

}  // namespace tvpp

#endif  // TVSIM_TVPP_PQ_H_
