#ifndef TVSIM_TVML_CAPSULATION_H_
#define TVSIM_TVML_CAPSULATION_H_

#include <boost/uuid/uuid.hpp>

namespace tvml {

// Names the capsule that encloses a module.
class CapsulatedBy {
 public:
  explicit CapsulatedBy(const boost::uuids::uuid& module_id) : module_id_(module_id) {}

  const boost::uuids::uuid& module_id() const { return module_id_; }
  // The line of the model file that names the capsule; 0 when unknown.
  int line() const { return line_; }
  void set_line(int line) { line_ = line; }

 private:
  boost::uuids::uuid module_id_;
  int line_ = 0;
};

// Whether a module is enclosed by a capsule, and by which. Owns its
// CapsulatedBy.
class Capsulation {
 public:
  explicit Capsulation(bool state) : state_(state), capsulated_by_(nullptr) {}
  ~Capsulation() { delete capsulated_by_; }
  Capsulation(const Capsulation&) = delete;
  Capsulation& operator=(const Capsulation&) = delete;

  bool state() const { return state_; }
  CapsulatedBy* capsulated_by() const { return capsulated_by_; }
  // Takes ownership and releases the record it replaces.
  void set_capsulated_by(CapsulatedBy* capsulated_by) {
    if (capsulated_by == capsulated_by_) return;
    delete capsulated_by_;
    capsulated_by_ = capsulated_by;
  }

 private:
  bool state_;
  CapsulatedBy* capsulated_by_;  // owned
};

}  // namespace tvml

#endif  // TVSIM_TVML_CAPSULATION_H_
