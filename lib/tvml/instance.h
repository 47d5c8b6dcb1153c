#ifndef TVSIM_TVML_INSTANCE_H_
#define TVSIM_TVML_INSTANCE_H_

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <boost/uuid/uuid.hpp>

namespace tvml {

class Implementation;
class InitialValue;

// The replacements an instance makes for one physical quantity of a template
// module. A null member means the copy takes the template's own one. Owns
// both; the setters release what they replace.
class TargetPhysicalQuantity {
 public:
  explicit TargetPhysicalQuantity(int physical_quantity_id);
  ~TargetPhysicalQuantity();
  TargetPhysicalQuantity(const TargetPhysicalQuantity&) = delete;
  TargetPhysicalQuantity& operator=(const TargetPhysicalQuantity&) = delete;

  int physical_quantity_id() const { return physical_quantity_id_; }
  Implementation* implementation() const { return implementation_; }
  InitialValue* initial_value() const { return initial_value_; }

  void set_implementation(Implementation* implementation);
  void set_initial_value(InitialValue* initial_value);
  // The line of the model file where the element begins; 0 when unknown.
  int line() const { return line_; }
  void set_line(int line) { line_ = line; }

  // The quantity names the replacements' MathML reads, each with the line
  // where it is written, for checking them against the module once it is
  // known.
  void NoteName(const std::string& name, int line) { names_.emplace_back(name, line); }
  const std::vector<std::pair<std::string, int>>& names() const { return names_; }

 private:
  int physical_quantity_id_;
  int line_ = 0;
  std::vector<std::pair<std::string, int>> names_;
  Implementation* implementation_;  // owned
  InitialValue* initial_value_;     // owned
};

// The replacements an instance makes in one template module, per
// physical-quantity-id. Owns them.
class TargetModule {
 public:
  explicit TargetModule(const boost::uuids::uuid& module_id) : module_id_(module_id) {}
  ~TargetModule();
  TargetModule(const TargetModule&) = delete;
  TargetModule& operator=(const TargetModule&) = delete;

  const boost::uuids::uuid& module_id() const { return module_id_; }
  // The line of the model file where it begins; 0 when unknown.
  int line() const { return line_; }
  void set_line(int line) { line_ = line; }

  // Stores it under its physical-quantity-id, releasing one stored there
  // before; always true.
  bool AddTargetPhysicalQuantity(TargetPhysicalQuantity* target);
  // The one stored under the id, or null.
  TargetPhysicalQuantity* GetTargetPhysicalQuantity(int physical_quantity_id) const;
  // Every one, by physical-quantity-id.
  const std::map<int, TargetPhysicalQuantity*>& target_physical_quantities() const {
    return target_physical_quantities_;
  }

 private:
  boost::uuids::uuid module_id_;
  int line_ = 0;
  std::map<int, TargetPhysicalQuantity*> target_physical_quantities_;  // values owned
};

// A module of the model that stands for a copy of a template, with the
// replacements the copy takes. Owns its target modules.
class Instance {
 public:
  // The template-id starts as the nil uuid, which names no template.
  Instance(const boost::uuids::uuid& module_id, const std::string& label);
  ~Instance();
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  const boost::uuids::uuid& module_id() const { return module_id_; }
  const std::string& label() const { return label_; }
  const boost::uuids::uuid& template_id() const { return template_id_; }
  // The line of the model file where the instance begins; 0 when unknown.
  int line() const { return line_; }
  void set_line(int line) { line_ = line; }
  void set_template_id(const boost::uuids::uuid& template_id) { template_id_ = template_id; }

  // Stores it under its module-id, releasing one stored there before; always
  // true.
  bool AddTargetModule(TargetModule* target);
  // The one stored under the module-id, or null.
  TargetModule* GetTargetModule(const boost::uuids::uuid& module_id) const;
  // Every one, by module-id.
  const std::map<boost::uuids::uuid, TargetModule*>& target_modules() const {
    return target_modules_;
  }

 private:
  boost::uuids::uuid module_id_;
  std::string label_;
  boost::uuids::uuid template_id_;
  int line_ = 0;
  std::map<boost::uuids::uuid, TargetModule*> target_modules_;  // values owned
};

}  // namespace tvml

#endif  // TVSIM_TVML_INSTANCE_H_
