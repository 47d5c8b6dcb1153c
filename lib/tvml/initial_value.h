#ifndef TVSIM_TVML_INITIAL_VALUE_H_
#define TVSIM_TVML_INITIAL_VALUE_H_

#include <memory>

#include "tvml/implementation.h"

namespace tvml {

class Definition;

// What a physical quantity starts from: a definition and the statement of its
// MathML, read through the base's statement().
class InitialValue : public StatementHolder {
 public:
  InitialValue();
  ~InitialValue();

  // Takes ownership; a definition already held is destroyed.
  void set_definition(Definition* definition);
  Definition* definition() const { return definition_.get(); }  // null when none

 private:
  std::unique_ptr<Definition> definition_;
};

}  // namespace tvml

#endif  // TVSIM_TVML_INITIAL_VALUE_H_
