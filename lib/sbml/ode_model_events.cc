// The events of an OdeModel: triggers, their memories and the assignments,
// with the conversions that compartments resized by an event ask for.

#include "sbml/function_calls.h"
#include "sbml/ode_model_builder.h"

namespace sbml {

namespace {

// The value of a trigger or condition as SBML reads it: true when not 0.
bool Holds(double value) { return !std::isnan(value) && value != 0; }

}  // namespace

bool OdeModelBuilder::AddEvents(OdeModel* ode_model) {
  const Model& model = *model_;
  std::unordered_map<std::string, int> indices;
  for (size_t i = 0; model.getNumEvents() > 0 && i < ode_model->names_.size(); ++i) {
    indices.emplace(ode_model->names_[i], static_cast<int>(i));
  }
  // Values of the initial state, as SBML reads them, that events fired at
  // the start set; applied once all such events have been computed.
  std::vector<std::pair<int, double>> fired;
  for (unsigned int i = 0; i < model.getNumEvents(); ++i) {
    if (Interrupted()) return false;
    const Event* event = model.getEvent(i);
    const std::string where = EventName(*event, i);
    OdeEvent ode_event;
    bool holds_at_start = false;
    bool fires_at_start = false;
    if (event->isSetTrigger() && event->getTrigger()->isSetMath()) {
      ode_event.trigger_ = Prepare(event->getTrigger()->getMath(), "the trigger of " + where);
      if (ode_event.trigger_ == nullptr) return false;
      holds_at_start = Holds(Evaluate(ode_event.trigger_.get(), "the trigger of " + where));
      if (start_refused_) return false;
      const bool initially_true =
          document_->getLevel() < 3 || event->getTrigger()->getInitialValue();
      fires_at_start = holds_at_start && !initially_true;
      const std::string memory =
          (event->isSetId() ? event->getId() : "event" + std::to_string(i + 1)) + "#trigger";
      ode_event.memory_ = static_cast<int>(ode_model->names_.size());
      ode_model->names_.push_back(memory);
      ode_model->values_.push_back(holds_at_start ? 1 : 0);
    }
    // The new sizes of the compartments that the event sets, and the
    // variables it sets itself with their prepared values.
    std::map<std::string, std::unique_ptr<ASTNode>> new_sizes;
    std::set<std::string> assigned;
    std::unordered_map<std::string, const ASTNode*> assigned_values;
    std::vector<std::unique_ptr<ASTNode>> values_held;
    for (unsigned int j = 0; j < event->getNumEventAssignments(); ++j) {
      if (Interrupted()) return false;
      const EventAssignment* assignment = event->getEventAssignment(j);
      if (!assignment->isSetMath()) continue;
      const std::string& variable = assignment->getVariable();
      assigned.insert(variable);
      std::unique_ptr<ASTNode> value =
          Prepare(assignment->getMath(), "the assignment to " + Quoted(variable) + " of " + where);
      if (value == nullptr) return false;
      const auto symbol = symbols_.find(variable);
      if (symbol != symbols_.end() && symbol->second.kind == Kind::kCompartment) {
        new_sizes[variable].reset(value->deepCopy());
      }
      assigned_values[variable] = value.get();
      values_held.push_back(std::move(value));
    }
    // A compartment whose size an assignment rule gives is resized too when
    // the event sets what the rule reads, directly or through the rules of
    // what it reads: its new size is the rule's math over the event's
    // values (the rule's other names read their values from before the
    // event). The model holds its assigned variables each after those it
    // reads, so one pass in that order carries every chain of rules.
    std::unordered_map<std::string, const ASTNode*> after = assigned_values;
    std::vector<std::unique_ptr<ASTNode>> rules_after;
    for (int k = ode_model->neq_; k < ode_model->neq_ + ode_model->num_assignments_; ++k) {
      const std::string& id = ode_model->names_[k];
      if (after.count(id) != 0) continue;
      const auto found = assignment_rules_.find(id);
      if (found == assignment_rules_.end() || found->second == nullptr) continue;
      const ASTNode* rule = found->second.get();
      std::set<std::string> reads;
      CollectNames(rule, reads);
      const bool changed = std::any_of(reads.begin(), reads.end(), [&](const std::string& name) {
        return after.count(name) != 0;
      });
      if (!changed) continue;
      rules_after.push_back(Substitute(*rule, after));
      after[id] = rules_after.back().get();
      const auto symbol = symbols_.find(id);
      if (symbol != symbols_.end() && symbol->second.kind == Kind::kCompartment) {
        new_sizes[id].reset(rules_after.back()->deepCopy());
      }
    }
    // Only an event that assigns something has its trigger computed.
    if (ode_event.trigger_ != nullptr && !assigned.empty() &&
        !Convertible(ode_event.trigger_.get(), "the trigger of " + where)) {
      return false;
    }
    // False, with a reason, when the assignment fires at the start to a
    // value that is not a number, which would make every row after it nan.
    auto add = [&](const std::string& target, std::unique_ptr<ASTNode> math,
                   const std::string& what) {
      const auto index = indices.find(target);
      if (index == indices.end()) {
        // A species kept as an amount is set through "<id>#amount".
        return Refuse(what + ": " + Quoted(target.substr(0, target.find('#'))) +
                      " is no variable of the model");
      }
      if (fires_at_start) {
        // What an event sets is a state of the run (a constant's rate is 0
        // between events), which a value that is no finite number would
        // leave none.
        const double value = Evaluate(math.get(), what);
        if (start_refused_) return false;
        if (!std::isfinite(value)) {
          return Refuse(what + " gives " + Printed(value) + " at the start, " + NotANumber(value));
        }
        fired.emplace_back(index->second, value);
      }
      ode_event.targets_.push_back(index->second);
      ode_event.assignments_.push_back(std::move(math));
      return true;
    };
    // Each assignment's math as prepared above, once: its expansion counts
    // once against the model's bound.
    size_t prepared = 0;
    for (unsigned int j = 0; j < event->getNumEventAssignments(); ++j) {
      const EventAssignment* assignment = event->getEventAssignment(j);
      // An assignment without math has no effect.
      if (!assignment->isSetMath()) continue;
      const std::string& variable = assignment->getVariable();
      const std::string what = "the assignment to " + Quoted(variable) + " of " + where;
      std::unique_ptr<ASTNode> math = std::move(values_held[prepared++]);
      if (!Convertible(math.get(), what)) return false;
      std::string target = variable;
      const auto form = forms_.find(target);
      if (form != forms_.end() && form->second == Form::kAmount) {
        // The event sets the concentration; the amount follows with the
        // compartment's size from before the event, which every assignment
        // of the event reads, even one that sets the size too.
        const std::string& compartment = species_[symbols_.at(target).index].compartment;
        math = Apply(AST_TIMES, std::move(math), Name(compartment));
        target += "#amount";
      } else if (rate_rules_.count(target) != 0 && symbols_.at(target).kind == Kind::kSpecies &&
                 !IsAmount(species_[symbols_.at(target).index])) {
        // A concentration that a rate rule drives is set, like the one kept
        // as an amount, as an amount in the size from before the event; in
        // a compartment that the event resizes it then reads that amount in
        // the new size.
        const std::string& compartment = species_[symbols_.at(target).index].compartment;
        const auto size = new_sizes.find(compartment);
        if (size != new_sizes.end()) {
          math = Apply(AST_DIVIDE, Apply(AST_TIMES, std::move(math), Name(compartment)),
                       std::unique_ptr<ASTNode>(size->second->deepCopy()));
        }
      }
      if (!add(target, std::move(math), what)) return false;
    }
    // A species whose concentration a rate rule drives keeps its amount when
    // the event resizes its compartment: the concentration scales by the old
    // size over the new one.
    for (const std::string& id : rate_order_) {
      const auto symbol = symbols_.find(id);
      if (symbol == symbols_.end() || symbol->second.kind != Kind::kSpecies ||
          assigned.count(id) != 0) {
        continue;
      }
      const SpeciesRecord& s = species_[symbol->second.index];
      const auto size = new_sizes.find(s.compartment);
      if (size == new_sizes.end() || IsAmount(s)) continue;
      if (!add(id,
               Apply(AST_DIVIDE, Apply(AST_TIMES, Name(id), Name(s.compartment)),
                     std::unique_ptr<ASTNode>(size->second->deepCopy())),
               "the resizing of " + Quoted(s.compartment) + " by " + where)) {
        return false;
      }
    }
    ode_model->events_.push_back(std::move(ode_event));
  }
  for (const auto& value : fired) ode_model->values_[value.first] = value.second;
  return true;
}

}  // namespace sbml
