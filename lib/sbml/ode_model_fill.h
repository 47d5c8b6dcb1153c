#ifndef TVSIM_SBML_ODE_MODEL_FILL_H_
#define TVSIM_SBML_ODE_MODEL_FILL_H_

#include <boost/uuid/uuid.hpp>

#include "sbml/ast.h"

namespace base {
class Message;
}  // namespace base

namespace tvsim {
class DataValSet;
}  // namespace tvsim

namespace sbml {

class OdeModel;

// The fill steps that copy an OdeModel into SBML entries and event clauses,
// shared by every reader of SBML content. Entries and clauses are filed
// under `scope` (the nil uuid for a pure SBML model, the importing module's
// id inside a TVML model) and named "/sbml:" + SBML id; numbers of the
// converted trees become constants of `values`.

// One entry per variable: ODE variables (kind kOde, initial value, the rate
// as tree), assigned variables (kAssignment, the math as tree) and constants
// (kConstant, the value, no tree). An entry is looked up by key and created
// when absent. False, with the conversion's error in message, at the first
// tree that does not convert, or with base::kInterruptedText when a stop is
// asked for; the entries made until then stay in the map.
bool FetchASTs(const OdeModel& model, const boost::uuids::uuid& scope, ASTMap* asts,
               tvsim::DataValSet& values, base::Message* message);

// For every event that has a trigger, in event order: one clause per
// assignment, in order, whose trigger is the event's trigger while its
// memory (OdeEvent::memory) is 0, so that the event fires once per rising
// edge; then one clause, always true, that sets the memory to the trigger's
// value. An assignment without math is skipped, and an event without any
// assignment gives no clause. False, with the conversion's error in
// message, at the first clause that does not convert, or with
// base::kInterruptedText when a stop is asked for.
bool FetchEventClauses(const OdeModel& model, const boost::uuids::uuid& scope,
                       EventClauseMap* event_clauses, tvsim::DataValSet& values,
                       base::Message* message);

// Frees the trees that entries and clauses still hold, that is those that
// never reached a data object, and leaves the entries and clauses without
// trees. For a load that stops half-way.
void FreeUnusedTrees(ASTMap* asts, EventClauseMap* event_clauses);

}  // namespace sbml

#endif  // TVSIM_SBML_ODE_MODEL_FILL_H_
