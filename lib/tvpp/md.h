#ifndef TVSIM_TVPP_MD_H_
#define TVSIM_TVPP_MD_H_

#include <cstdint>
#include <ostream>

#include <boost/uuid/uuid.hpp>

#include "base/time_span.h"

namespace tvml {
class Instance;
class Module;
}  // namespace tvml

namespace tvpp {

class MDForest;

// One module as it exists in the simulation: a functional unit or capsule of
// the model itself, or a copy of a template's module made for one instance
// of the template. Several copies share the template's own tvml::Module; the
// model is never copied. Owns nothing.
class MD {
 public:
  // Requires a non-nil uuid and a module. Not a template top, no instance,
  // time step 0 (no valid step).
  MD(const boost::uuids::uuid& uuid, tvml::Module* module);
  MD(const MD&) = delete;
  MD& operator=(const MD&) = delete;

  // The module-id of the node's module (for a copy, the template module's).
  const boost::uuids::uuid& GetModuleID() const;

  // For a module of the model its module-id; for the top copy of an
  // instance the instance's module-id; for any other copy a fresh uuid.
  const boost::uuids::uuid& uuid() const { return uuid_; }
  tvml::Module* module() const { return module_; }
  // True for the node of a module that a template refers to.
  bool template_top() const { return template_top_; }
  // Set on the top copy made for an instance only; null otherwise.
  const tvml::Instance* instance() const { return instance_; }
  // Set on functional units by the forest's time-step propagation.
  const base::TimeStep& time_step() const { return *time_step_; }
  // Rises with every node made in the process: later nodes have larger
  // numbers. Orders nodes the same way on every run, which their addresses
  // do not.
  uint64_t serial() const { return serial_; }
  // For a copy, the number under which the preprocessor that made it keeps
  // the instances it was made for; 0 for a node of the model itself.
  uint32_t lineage() const { return lineage_; }

  void set_instance(const tvml::Instance* instance) { instance_ = instance; }
  void set_template_top(bool template_top) { template_top_ = template_top; }
  // time_step must outlive the node; the forest keeps each step it sets.
  void set_time_step(const base::TimeStep* time_step) { time_step_ = time_step; }
  void set_lineage(uint32_t lineage) { lineage_ = lineage; }

 private:
  // Links the node to its parent and its children; nothing else writes
  // parent_, last_child_ or next_sibling_.
  friend class MDForest;

  boost::uuids::uuid uuid_;
  tvml::Module* module_;            // not owned
  const tvml::Instance* instance_;  // not owned
  MD* parent_;                      // set by the forest that links the node; not owned
  // The children as a ring: the last one added, whose next sibling is the
  // first; null without children. Not owned.
  MD* last_child_;
  MD* next_sibling_;                 // in the parent's ring; not owned
  const base::TimeStep* time_step_;  // not owned
  uint64_t serial_;
  uint32_t lineage_;  // in what would be padding
  bool template_top_;
};

// Orders nodes by creation. Every container of nodes whose order can reach
// the results (the objects' ids, the columns of a result file) uses it.
struct MDOrder {
  bool operator()(const MD* a, const MD* b) const { return a->serial() < b->serial(); }
};

// A kind letter, then "[", the node uuid, ":", the module-id, "]". The letter
// is "T" for a capsule that is a template top, "i" for a capsule with an
// instance, "C" for any other capsule and "F" for a functional unit.
std::ostream& operator<<(std::ostream& out, const MD& md);

}  // namespace tvpp

#endif  // TVSIM_TVPP_MD_H_
