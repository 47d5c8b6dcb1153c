#ifndef TVSIM_TVML_VALIDATOR_H_
#define TVSIM_TVML_VALIDATOR_H_

#include <string>
#include <vector>

namespace base {
class Message;
}  // namespace base

namespace tvml {

class Module;
class PhysicalQuantity;
class TarvelModel;

// Collects the errors of one model as texts, in the order they were found:
// first those recorded while the model was read (refused ids, unknown module
// types), then those Validate finds in the finished model.
class Validator {
 public:
  Validator() {}
  ~Validator() {}
  Validator(const Validator&) = delete;
  Validator& operator=(const Validator&) = delete;

  void AddError(const std::string& text) { errors_.push_back(text); }

  // Appends the errors of the whole model: every simulated physical quantity
  // without its equations, in module-id and then physical-quantity-id order,
  // then the time structure (cyclic or unrepresentable time units,
  // capsulations that name no module or enclose each other in a cycle, a
  // cycle ratio beyond the int range). Requires a model.
  void Validate(const TarvelModel* model);
  // Appends the errors of the module's physical quantities, in id order.
  void Validate(const Module* module);
  // Appends the error of one quantity, if any: a state or parameter without
  // an implementation, or with an implementation without definition.
  void Validate(const PhysicalQuantity* physical_quantity);

  // With a message: true when no error is recorded; otherwise records the
  // first error in the message and returns false. Without one (null): whether
  // no error is recorded.
  bool IsValid(base::Message* message) const;

  const std::vector<std::string>& errors() const { return errors_; }

 private:
  void ValidateTimeStructure(const TarvelModel* model);
  // The text at the line of the model's file, during a walk of a model.
  std::string Placed(int line, const std::string& text) const;

  std::vector<std::string> errors_;
  // The model and the module being walked; null outside a walk.
  const TarvelModel* model_ = nullptr;
  const Module* module_ = nullptr;
};

}  // namespace tvml

#endif  // TVSIM_TVML_VALIDATOR_H_
