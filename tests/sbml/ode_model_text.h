/*
 * Renders an sbml::OdeModel as text lines: Formula writes a math tree in SBML Level 3 infix, and
 * Describe gives one line per variable, in the order of names(), then one line per event with its
 * trigger, memory value and each target with its assignment.
 */
#ifndef TVSIM_TESTS_SBML_ODE_MODEL_TEXT_H_
#define TVSIM_TESTS_SBML_ODE_MODEL_TEXT_H_

// An OdeModel as lines of text, to compare two models in one expectation.

#include <sbml/SBMLTypes.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "sbml/ode_model.h"

namespace sbml_test {

inline std::string Formula(const ASTNode* math) {
  if (math == nullptr) return "(none)";
  // The string from libSBML is copied into a std::string and then released with free; a null
  // result also reads "(none)".
  char* text = SBML_formulaToL3String(math);
  const std::string formula = text == nullptr ? "(none)" : text;
  free(text);
  return formula;
}

// Every name, value, tree and event of the model as text.
inline std::vector<std::string> Describe(const sbml::OdeModel& model) {
  std::vector<std::string> lines;
  for (size_t i = 0; i < model.names().size(); ++i) {
    const sbml::VariableIndex index(static_cast<int>(i));
    // std::to_string keeps six decimals, so 0.5 reads "0.500000" and values that differ below 1e-6
    // print alike.
    std::string line = model.names()[i] + " = " + std::to_string(model.values()[i]);
    if (model.GetOde(index) != nullptr) line += ", rate " + Formula(model.GetOde(index));
    if (model.GetAssignment(index) != nullptr) line += ", " + Formula(model.GetAssignment(index));
    lines.push_back(line);
  }
  for (const sbml::OdeEvent& event : model.events()) {
    std::string line = "event " + Formula(event.trigger()) + " " + std::to_string(event.memory());
    for (size_t j = 0; j < event.num_assignments(); ++j) {
      // Targets print as their number, not their name.
      line += ", " + std::to_string(event.target(j)) + " := " + Formula(event.assignment(j));
    }
    lines.push_back(line);
  }
  return lines;
}

}  // namespace sbml_test

#endif  // TVSIM_TESTS_SBML_ODE_MODEL_TEXT_H_
