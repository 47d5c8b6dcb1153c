/*
 * Turns a parsed model into the forest of module nodes and the network of simulated quantities
 * that the rest of the simulator reads. Preprocess runs the steps in a fixed order. It checks
 * capsulations and builds one node per non-container module, then refuses bad instances and
 * overrides. Next it copies each template's subtree once per instance, innermost templates first,
 * and drops the originals. It then gives the nodes not under a copy their quantities and checks
 * them. The forest_, network_ and the lineage tables are filled by one step and read by later
 * ones, so reordering the steps changes what each one sees.
 */
#include "tvpp/preprocessor.h"

#include <iostream>
#include <limits>
#include <string>
#include <utility>

#include <boost/uuid/uuid_io.hpp>

#include "base/assert.h"
#include "base/interrupt.h"
#include "base/memory_usage.h"
#include "base/message.h"
#include "tvml/capsulation.h"
#include "tvml/definition.h"
#include "tvml/implementation.h"
#include "tvml/initial_value.h"
#include "tvml/instance.h"
#include "tvml/module.h"
#include "tvml/physical_quantity.h"
#include "tvml/tarvel_model.h"

namespace tvpp {

namespace {

// Passed with __LINE__ to every error, warning and interrupt check, so that each message names
// where in this code it was raised.
const char kFile[] = "../../../lib/tvpp/preprocessor";
// Joins the labels of the instances a copy inside nested templates was made
// for.
const char kLabelChainSeparator = '/';

// The record naming the module that encloses m; null when m is not enclosed.
const tvml::CapsulatedBy* GetCapsulatedBy(const tvml::Module* m) {
  // A capsulation whose state is off counts as no enclosure, so such a module becomes a root of
  // the forest.
  const tvml::Capsulation* capsulation = m->capsulation();
  if (capsulation == nullptr || !capsulation->state()) return nullptr;
  return capsulation->capsulated_by();
}

// Only these three types become quantities of the network; every other type is left out of the
// copies, CollectRestPQs, the override checks and the unread-part warnings.
bool IsSimulated(const tvml::PhysicalQuantity* pq) {
  return pq->type() == tvml::PhysicalQuantity::kState ||
         pq->type() == tvml::PhysicalQuantity::kVariableParameter ||
         pq->type() == tvml::PhysicalQuantity::kStaticParameter;
}

}  // namespace

// Compares by module-id rather than by address, so an ordered container using it iterates in an
// order fixed by the model, not by where the modules were allocated.
bool Preprocessor::ModuleOrder::operator()(const tvml::Module* a, const tvml::Module* b) const {
  return a->module_id() < b->module_id();
}

// As ModuleOrder, by the instance's module-id, which is also the uuid its top copy takes.
bool Preprocessor::InstanceOrder::operator()(const tvml::Instance* a,
                                             const tvml::Instance* b) const {
  return a->module_id() < b->module_id();
}

// asts may be null; WarnOfUnreadParts then finds no imports to warn about.
Preprocessor::Preprocessor(const tvml::TarvelModel& model, sbml::ASTMap* asts,
                           sbml::EventClauseMap* event_clauses, bool print_memory)
    : model_(model), asts_(asts), event_clauses_(event_clauses), print_memory_(print_memory) {}

Preprocessor::~Preprocessor() {}

// Does nothing unless the preprocessor was made with print_memory.
void Preprocessor::DebugPrintMemoryUsage(const char* label) const {
  if (print_memory_) PrintMemoryUsage(label);
}

// The network owns the quantity; the caller gets a pointer that lives as long as the network.
PQ* Preprocessor::CreatePQ(MD* md, const tvml::PhysicalQuantity* physical_quantity) {
  return network_.CreatePQ(md, physical_quantity);
}

// Each failing step returns false at once with its error already in message; warnings from
// WarnOfUnreadParts never stop the run.
bool Preprocessor::Preprocess(base::Message* message) {
  TemplateTops template_tops;
  std::vector<const tvml::Module*> capsules;
  InstanceMap instances;

  // Fails before any node exists when a capsulation is broken or cyclic, so later steps can walk
  // capsulations without guarding against cycles.
  if (!CreateInitialForest(&template_tops, message)) return false;
  DebugPrintMemoryUsage("PP: end CreateInitialForest");

  // Each capsule comes after the capsule that encloses it, which the reverse walk below relies on.
  SortCapsuleModules(&capsules);
  DebugPrintMemoryUsage("PP: end SortCapsuleModules");

  if (!CollectInstances(&instances, message)) return false;
  // Needs the collected instances, both to find each instance's capsule and to tell copied
  // templates from uncopied ones.
  if (!CheckOverrides(instances, message)) return false;
  WarnOfUnreadParts(instances, message);
  DebugPrintMemoryUsage("PP: end CollectInstances");

  // The uuids taken, which a fresh copy's must not be: only copies need them.
  UuidSet uuids;
  if (!instances.empty()) {
    // One slot per module and per instance, the uuids inserted just below.
    uuids.reserve(model_.modules().size() + instances.size());
    for (const auto& entry : model_.modules()) {
      // Containers never become nodes, so their ids stay free for copies.
      if (!entry.second->IsContainer()) uuids.insert(entry.second->module_id());
    }
    // The instance ids are the uuids their top copies will take; inserting them keeps fresh random
    // uuids off them and makes the assertion in InstantiateSubtree, that each one is present
    // exactly once, hold.
    for (const auto& entry : instances) uuids.insert(entry.second->module_id());
  }

  // Inner capsules first, so that a template nested in another one is
  // instantiated before the enclosing template is copied. Copies are made
  // from the modules, never from the network's quantities, so the quantities
  // of the removed subtrees all go in one pass after the loop; so do the
  // subtrees that no other template encloses, which no later copy walks.
  std::set<MD*> removed;
  std::vector<MD*> outermost;
  // Reversing the enclosing-first order puts every nested capsule before the ones that enclose it.
  for (auto it = capsules.rbegin(); it != capsules.rend(); ++it) {
    const tvml::Module* m = *it;
    auto top = template_tops.find(m);
    // A capsule that no template refers to is not copied.
    if (top == template_tops.end()) continue;
    // CollectInstances already refused every instance of such a capsule, so reaching this line
    // means a template refers to it with no instance; the loop finds that template to name it in
    // the error.
    if (!m->is_template()) {
      // A template that refers to a capsule not marked as one; instances of
      // it were refused already, so only this case is left.
      for (const auto& entry : model_.templates()) {
        if (entry.second != m->module_id()) continue;
        message->Error(__LINE__, kFile,
                       model_.Placed(model_.GetTemplateLine(entry.first),
                                     TemplateText(entry.first) + " refers to capsule " +
                                         QuotedName(*m) + ", which is not marked as a template: " +
                                         "give the capsule <template state=\"true\"/>"));
        return false;
      }
    }
    MD* ttmd = top->second;
    TVSIM_ASSERT(ttmd);
    // Copies become siblings of the template's top node, under the same parent, or roots when the
    // top is a root.
    MD* parent = forest_.GetParent(ttmd);
    auto range = instances.equal_range(m);
    for (auto i = range.first; i != range.second; ++i) {
      // Checked once per copy, since one capsule can have many instances.
      if (base::Interrupted(__LINE__, kFile, message)) return false;
      // top is true, so the copy's top node takes the instance's module-id.
      MD* copy = InstantiateSubtree(i->second, ttmd, true, &uuids);
      // Only the top copy is marked; CollectRestPQs stops at such a node, because its copies got
      // their quantities while they were made.
      copy->set_instance(i->second);
      if (parent != nullptr) {
        forest_.AddBranch(parent, copy);
      } else {
        forest_.AddRoot(copy);
      }
    }
    // A nested template goes at once, so that the enclosing template, copied later, copies the
    // fresh instances under it but not the original.
    if (IsInsideTemplate(ttmd)) {
      forest_.RemoveSubtree(ttmd, &removed);
    } else {
      outermost.push_back(ttmd);
    }
  }
  // Removed together with their nested templates' copies, whose quantities are among those removed
  // below.
  forest_.RemoveSubtrees(outermost, &removed);
  // Swapping with an empty vector frees the storage, not just the elements.
  std::vector<MD*>().swap(outermost);
  // Runs before any direction is recorded, as RemovePQ requires.
  network_.RemovePQ(removed);
  std::set<MD*>().swap(removed);
  if (!instances.empty()) {
    std::map<std::pair<const tvml::Module*, std::string>, uint32_t> labels;
    // One map for all roots, so two copies with one label are caught even when they lie under
    // different roots.
    for (const MD* root : forest_.roots()) {
      if (!CheckCopyLabels(root, &labels, message)) return false;
    }
  }
  // No copy is made from here on: the uuid set and the lineage numbering are freed, while
  // lineages_ stays, because GetLabel and Place still read it.
  UuidSet().swap(uuids);
  std::unordered_map<Lineage, uint32_t, LineageHash>().swap(lineage_numbers_);
  lineages_.shrink_to_fit();
  DebugPrintMemoryUsage("PP: end pick up capsule modules");

  // Gives quantities to every node not under a top copy, in the forest's root order.
  for (MD* root : forest_.roots()) {
    forest_.CollectLeaves(root);
    CollectRestPQs(root);
  }
  DebugPrintMemoryUsage("PP: end CollectLeaves and CollectRestPQs");

  forest_.PropagateTimeSteps(model_);
  DebugPrintMemoryUsage("PP: end PropagateTimeSteps");

  // Place lets Span report an error at the quantity's line in the model file, with the chain of
  // instances its copy came from.
  if (!network_.Span(message,
                     [this](const PQ& pq, const std::string& text) { return Place(pq, text); })) {
    return false;
  }
  DebugPrintMemoryUsage("PP: end network.Span");

  // The result is kept so that the copy table is freed whether or not the network could be built.
  bool result = BuildNetwork(instances, message);
  // What only the port graph reads goes before the objects are made.
  InstanceCopyTable().swap(instance_copies_);
  DebugPrintMemoryUsage("PP: end BuildNetwork");
  return result;
}

// Two passes: every capsulation is checked first, then nodes and branches are made, so that a
// failure leaves the forest empty.
bool Preprocessor::CreateInitialForest(TemplateTops* template_tops, base::Message* message) {
  // Which modules the templates refer to.
  std::unordered_set<boost::uuids::uuid, boost::hash<boost::uuids::uuid>> referred;
  // The uuids of the modules that templates copy; each of their nodes is marked as a template top.
  for (const auto& entry : model_.templates()) referred.insert(entry.second);

  // Check every capsulation before any node exists. The enclosing module of
  // every module, by the order of the model's modules.
  std::map<const tvml::Module*, const tvml::Module*> enclosing;
  std::vector<const tvml::Module*> members;
  for (const auto& entry : model_.modules()) {
    const tvml::Module* m = entry.second;
    // Containers never become nodes, so their ids and capsulations are not checked.
    if (m->IsContainer()) continue;
    // A node's uuid tells it apart from every other; the nil uuid is none.
    if (m->module_id().is_nil()) {
      message->Error(
          __LINE__, kFile,
          model_.Placed(m->line(), "the module-id of " + tvml::ModuleText(*m) +
                                       " is the nil uuid, which names no module: give it a uuid "
                                       "of its own"));
      return false;
    }
    members.push_back(m);
    const tvml::CapsulatedBy* by = GetCapsulatedBy(m);
    if (by == nullptr) continue;
    const tvml::Module* parent = model_.GetModule(by->module_id());
    // Falls back to the module's own line when the capsulation has none.
    const int line = by->line() > 0 ? by->line() : m->line();
    if (parent == nullptr) {
      message->Error(__LINE__, kFile,
                     model_.Placed(line, tvml::ModuleText(*m) + " is capsulated by module-id " +
                                             boost::uuids::to_string(by->module_id()) +
                                             ", which no <module> has: name a capsule of the "
                                             "model, or leave the <capsulation> out"));
      return false;
    }
    // Only a capsule holds modules; a container or a functional unit has no
    // place for them in the simulation.
    if (!parent->IsCapsule()) {
      message->Error(
          __LINE__, kFile,
          model_.Placed(line, tvml::ModuleText(*m) + " is capsulated by " +
                                  tvml::ModuleText(*parent) + ", a " +
                                  (parent->IsContainer() ? "container" : "functional-unit") +
                                  ": only a capsule holds modules; name a capsule"));
      return false;
    }
    // Only enclosures that passed both checks are recorded.
    enclosing.emplace(m, parent);
  }
  // Modules that enclose each other in a cycle would never be reached from a
  // root and would silently drop out of the simulation.
  std::map<const tvml::Module*, bool> reaches_root;
  // Walks up from each module until it reaches a root or a module already known to reach one. For
  // example, with A inside B and B inside A, the walk from A visits A, then B, then A again; the
  // second insert of A fails and the error is placed at A's capsulation.
  for (const tvml::Module* m : members) {
    std::vector<const tvml::Module*> path;
    std::set<const tvml::Module*> on_path;
    const tvml::Module* current = m;
    while (true) {
      // Memoizing reaching modules means each enclosure chain is walked about once, not once per
      // module below it.
      if (reaches_root.count(current) != 0) break;
      if (!on_path.insert(current).second) {
        const tvml::CapsulatedBy* by = GetCapsulatedBy(current);
        message->Error(__LINE__, kFile,
                       model_.Placed(by != nullptr && by->line() > 0 ? by->line() : current->line(),
                                     tvml::ModuleText(*current) +
                                         " lies inside a module it encloses: a capsule cannot "
                                         "lie inside a module it encloses; leave out the "
                                         "<capsulation> of the module meant to be outermost"));
        return false;
      }
      path.push_back(current);
      auto up = enclosing.find(current);
      if (up == enclosing.end()) break;
      current = up->second;
    }
    // Every module on a walk that ended reaches a root, because any cycle was refused inside the
    // loop.
    for (const tvml::Module* p : path) reaches_root[p] = true;
  }

  // Each member gets exactly one node, keyed by its module for the branching below.
  std::map<const tvml::Module*, MD*> nodes;
  for (const tvml::Module* m : members) {
    MD* md = forest_.CreateMD(m->module_id(), const_cast<tvml::Module*>(m));
    nodes.emplace(m, md);
    if (referred.count(m->module_id()) != 0) {
      md->set_template_top(true);
      template_tops->emplace(m, md);
    }
  }
  // Branches grouped by enclosing module, the children of one node in
  // ascending module-id order; then the roots.
  std::map<boost::uuids::uuid, std::vector<const tvml::Module*>> branches;
  for (const tvml::Module* m : members) {
    auto up = enclosing.find(m);
    if (up != enclosing.end()) branches[up->second->module_id()].push_back(m);
  }
  for (const auto& branch : branches) {
    // The parent passed the capsule check, so it is a member and has a node.
    MD* parent = nodes[model_.GetModule(branch.first)];
    TVSIM_ASSERT(parent);
    for (const tvml::Module* m : branch.second) {
      MD* child = nodes[m];
      TVSIM_ASSERT(child);
      forest_.AddBranch(parent, child);
    }
  }
  // A module with no recorded enclosure becomes a root, in the model's module order.
  for (const tvml::Module* m : members) {
    if (enclosing.count(m) != 0) continue;
    MD* root = nodes[m];
    TVSIM_ASSERT(root);
    forest_.AddRoot(root);
  }
  return true;
}

// Builds a preorder over capsule nesting with an explicit stack: roots are pushed in model order
// and popped last first, and each popped capsule pushes its children. Every capsule thus follows
// the capsule that encloses it. Cycles were refused while the forest was built, so the walk ends.
void Preprocessor::SortCapsuleModules(std::vector<const tvml::Module*>* capsules) const {
  std::map<const tvml::Module*, std::vector<const tvml::Module*>> children;
  std::vector<const tvml::Module*> stack;
  for (const auto& entry : model_.modules()) {
    const tvml::Module* m = entry.second;
    if (!m->IsCapsule()) continue;
    const tvml::CapsulatedBy* by = GetCapsulatedBy(m);
    if (by != nullptr) {
      const tvml::Module* parent = model_.GetModule(by->module_id());
      // Holds because CreateInitialForest refused any module capsulated by something other than a
      // capsule.
      TVSIM_ASSERT(parent && parent->IsCapsule());
      children[parent].push_back(m);
    } else {
      stack.push_back(m);
    }
  }
  while (!stack.empty()) {
    const tvml::Module* m = stack.back();
    stack.pop_back();
    capsules->push_back(m);
    auto it = children.find(m);
    if (it == children.end()) continue;
    stack.insert(stack.end(), it->second.begin(), it->second.end());
    // Each capsule has one parent, so its children list is used once and can go.
    children.erase(it);
  }
}

// Checks the instances in model order and stops at the first error; each good instance is filed
// under the capsule its template refers to, one capsule possibly having several instances.
bool Preprocessor::CollectInstances(InstanceMap* instances, base::Message* message) const {
  for (const auto& entry : model_.instances()) {
    const tvml::Instance* instance = entry.second;
    const std::string named = "instance \"" + instance->label() + "\"";
    const auto fail = [&](int line, const std::string& text) {
      message->Error(__LINE__, kFile, model_.Placed(line, text));
      return false;
    };
    // The nil uuid would become the top copy's uuid, so it is refused as for modules.
    if (instance->module_id().is_nil()) {
      return fail(instance->line(), "the module-id of " + named +
                                        " is the nil uuid, which names no copy: give it a uuid "
                                        "of its own");
    }
    const tvml::Module* m = model_.GetTemplate(instance->template_id());
    // Tells an unknown template-id apart from a known template that refers to a module the model
    // lacks, and places each error where that mistake is written.
    if (m == nullptr) {
      const auto recorded = model_.templates().find(instance->template_id());
      if (recorded == model_.templates().end()) {
        return fail(instance->line(), named + " is an instance of template-id " +
                                          boost::uuids::to_string(instance->template_id()) +
                                          ", which no <template> of the <template-set> has: name "
                                          "a template of the model");
      }
      return fail(model_.GetTemplateLine(instance->template_id()),
                  TemplateText(instance->template_id()) + " refers to module-id " +
                      boost::uuids::to_string(recorded->second) +
                      ", which no <module> has: refer to the capsule that holds the modules to "
                      "copy");
    }
    if (!m->IsCapsule()) {
      return fail(model_.GetTemplateLine(instance->template_id()),
                  TemplateText(instance->template_id()) + " refers to " + tvml::ModuleText(*m) +
                      ", a " + (m->IsContainer() ? "container" : "functional-unit") +
                      ": a template refers to a capsule marked as a template, which holds the "
                      "modules to copy");
    }
    if (!m->is_template()) {
      return fail(m->line(), named + " copies " + TemplateText(instance->template_id()) +
                                 ", whose capsule " + QuotedName(*m) +
                                 " is not marked as a template: give the capsule <template "
                                 "state=\"true\"/>");
    }
    // The instance's module-id becomes the uuid of its top copy; a module
    // of the model that stays in the simulation under the same uuid would be
    // taken for it. A template's modules give way to their copies.
    const tvml::Module* same = model_.GetModule(instance->module_id());
    if (same != nullptr && !same->IsContainer() && !InTemplate(*same)) {
      return fail(
          instance->line(),
          "the module-id of " + named + " is the module-id of " + tvml::ModuleText(*same) +
              (same->line() > 0 ? " (line " + std::to_string(same->line()) + ")" : std::string()) +
              ": an instance's module-id names its copy; give it one "
              "of its own");
    }
    instances->emplace(m, instance);
  }
  return true;
}

namespace {

// The quantities a module simulates, "1 \"x\", 2 \"k\"", for a message that
// names which a mistaken id could have meant; the first few when many.
std::string SimulatedQuantitiesText(const tvml::Module& m) {
  // Counts only simulated quantities: with ten of them, the first eight are listed and the ninth
  // ends the text with ", ...".
  constexpr int kShown = 8;
  std::string text;
  int count = 0;
  for (const auto& entry : m.physical_quantities()) {
    const tvml::PhysicalQuantity* q = entry.second;
    if (!IsSimulated(q)) continue;
    // Returns as soon as one quantity past the limit is seen, without counting the rest.
    if (++count > kShown) return text + ", ...";
    text += (text.empty() ? "" : ", ") + std::to_string(q->physical_quantity_id()) + " \"" +
            q->name() + "\"";
  }
  return text;
}

// Where a message about a quantity of a module's own names it.
std::string InQuantity(const tvml::Module& m, const tvml::PhysicalQuantity& q) {
  // The leading space lets callers append it directly to a sentence.
  return " (in " + tvml::ModuleText(m) + ", physical quantity " +
         std::to_string(q.physical_quantity_id()) + " \"" + q.name() + "\")";
}

bool GetsThroughBridge(const tvml::Implementation* implementation) {
  // Only a bridge of direction "get" makes the quantity take its value from outside; a "set"
  // bridge does not count here.
  return implementation != nullptr && implementation->bridge() != nullptr &&
         implementation->bridge()->direction() == tvml::Bridge::kGet;
}

// Why the translation of a quantity whose implementation is `implementation`
// does not read an initial value: empty when it does.
std::string InitialValueUnread(const tvml::PhysicalQuantity& q,
                               const tvml::Implementation* implementation) {
  // ReferPort writes the port it reads into port_id when it returns true.
  int port_id = 0;
  // The reasons are tried in order, and the first that applies is given: a quantity that reads a
  // port through a "get" bridge is reported for the bridge.
  if (GetsThroughBridge(implementation)) {
    return "it takes its value through a bridge of direction \"get\" from the start";
  }
  if (q.ReferPort(port_id)) {
    return "it takes the value that reaches in-port " + std::to_string(port_id) + " from the start";
  }
  // A state reaching this line reads its initial value, so the empty string is returned for it.
  if (q.type() != tvml::PhysicalQuantity::kState) {
    return "only a state starts from an initial value; a " + q.GetTypeName() +
           " is computed from its implementation";
  }
  return std::string();
}

}  // namespace

// The uuids that templates refer to; two templates referring to one capsule give it once.
std::set<boost::uuids::uuid> Preprocessor::GetTemplateTops() const {
  std::set<boost::uuids::uuid> tops;
  for (const auto& entry : model_.templates()) tops.insert(entry.second);
  return tops;
}

// Walks the capsulation chain from m up to stop, stop itself excluded, and returns the nearest
// module above m that a template copies but no instance instantiates. For example, with m inside
// T2 inside T1 and stop T1, an uninstantiated T2 is returned. reached tells whether stop was met;
// with stop null it is true once the chain ends at a root.
const tvml::Module* Preprocessor::FindUncopiedTemplateAbove(
    const tvml::Module& m, const tvml::Module* stop,
    const std::set<boost::uuids::uuid>& template_tops, const InstanceMap& instances,
    bool* reached) const {
  // Capsulation cycles were refused while the forest was built.
  const tvml::Module* uncopied = nullptr;
  const tvml::Module* up = &m;
  while (up != nullptr && up != stop) {
    // m itself is skipped, and only the first such module, the nearest, is kept.
    if (up != &m && uncopied == nullptr && template_tops.count(up->module_id()) != 0 &&
        instances.count(up) == 0) {
      uncopied = up;
    }
    const tvml::CapsulatedBy* by = GetCapsulatedBy(up);
    up = by != nullptr ? model_.GetModule(by->module_id()) : nullptr;
  }
  *reached = up == stop;
  return uncopied;
}

// For each instance, in capsule order, checks each target module and then each of its target
// quantities, stopping at the first error. The order of checks makes a module outside the copies
// be reported as such before its kind or an uncopied template above it.
bool Preprocessor::CheckOverrides(const InstanceMap& instances, base::Message* message) const {
  // The capsules that templates copy, and those with an instance to copy
  // them.
  const std::set<boost::uuids::uuid> template_tops = GetTemplateTops();

  for (const auto& entry : instances) {
    const tvml::Module* capsule = entry.first;
    const tvml::Instance* instance = entry.second;
    const std::string of_instance = " of instance \"" + instance->label() + "\"";
    const auto fail = [&](int line, const std::string& text) {
      message->Error(__LINE__, kFile, model_.Placed(line, text));
      return false;
    };
    for (const auto& target_entry : instance->target_modules()) {
      const tvml::TargetModule* target = target_entry.second;
      const std::string where = "the <target-module>" + of_instance + " names ";
      const std::string inside = "a functional unit inside capsule " + QuotedName(*capsule) +
                                 ", which the instance copies";
      const tvml::Module* m = model_.GetModule(target->module_id());
      if (m == nullptr) {
        return fail(target->line(), where + "module-id " +
                                        boost::uuids::to_string(target->module_id()) +
                                        ", which no <module> has: name " + inside);
      }
      bool reached = false;
      const tvml::Module* uncopied =
          FindUncopiedTemplateAbove(*m, capsule, template_tops, instances, &reached);
      // A target module must lie below the instance's capsule, or no copy of it exists for the
      // override to reach.
      if (!reached) {
        return fail(target->line(), where + tvml::ModuleText(*m) +
                                        ", which lies outside the copies: name " + inside);
      }
      if (!m->IsFunctionalUnit()) {
        return fail(target->line(), where + tvml::ModuleText(*m) + ", a " +
                                        (m->IsCapsule() ? "capsule" : "container") +
                                        ", whose quantities no copy simulates: name " + inside);
      }
      if (uncopied != nullptr) {
        return fail(target->line(), where + tvml::ModuleText(*m) +
                                        ", which lies inside template "
                                        "capsule " +
                                        QuotedName(*uncopied) +
                                        " that no instance copies, so the copies hold none of "
                                        "it: give that template an instance, or name " +
                                        inside);
      }
      for (const auto& pq_entry : target->target_physical_quantities()) {
        const tvml::TargetPhysicalQuantity* override_pq = pq_entry.second;
        const int id = override_pq->physical_quantity_id();
        const tvml::PhysicalQuantity* q = m->GetPhysicalQuantity(id);
        const std::string named = "the <target-physical-quantity>" + of_instance +
                                  " names physical-quantity-id " + std::to_string(id) + " of " +
                                  tvml::ModuleText(*m);
        if (q == nullptr) {
          const std::string choices = SimulatedQuantitiesText(*m);
          return fail(override_pq->line(),
                      named + ", which has no such quantity: name one of its quantities" +
                          (choices.empty() ? std::string() : " (" + choices + ")"));
        }
        if (!IsSimulated(q)) {
          return fail(override_pq->line(),
                      named + ", \"" + q->name() + "\", a " + q->GetTypeName() +
                          ", which is not simulated: only a state, a variable-parameter or a "
                          "static-parameter takes an override");
        }
        const std::string the_override = "the override of physical quantity " + std::to_string(id) +
                                         " \"" + q->name() + "\"" + of_instance;
        // Each name the override uses must name a quantity of the same module; the error falls
        // back to the override's line when the name has none.
        for (const auto& name : override_pq->names()) {
          if (m->GetPhysicalQuantityWithName(name.first) != nullptr) continue;
          return fail(name.second > 0 ? name.second : override_pq->line(),
                      "could not find physical quantity with name " + name.first + " in " +
                          tvml::ModuleText(*m) + " (in " + the_override + ")");
        }
        const tvml::Implementation* replacement = override_pq->implementation();
        // An override without an implementation only changes other parts, so the checks on
        // implementations do not apply to it.
        if (replacement == nullptr) continue;
        const int line = replacement->line() > 0 ? replacement->line() : override_pq->line();
        int port_id = 0;
        // A quantity that reads an in-port takes its value from the port's edges, so a replacing
        // implementation would never be used.
        if (q->ReferPort(port_id)) {
          return fail(line, the_override +
                                " gives an <implementation>, but the quantity reads "
                                "in-port " +
                                std::to_string(port_id) +
                                ", whose edges give its value in every copy: leave the "
                                "override out, or lead another edge to the copy's port");
        }
        const tvml::Implementation* own = q->implementation();
        const tvml::Bridge* bridge = own != nullptr ? own->bridge() : nullptr;
        // Replacing the implementation drops its bridge, so a quantity that sets a value of the
        // imported model must keep one.
        if (bridge != nullptr && bridge->direction() == tvml::Bridge::kSet &&
            replacement->bridge() == nullptr) {
          return fail(line, the_override +
                                " gives an <implementation> without a <bridge>, and "
                                "would drop the bridge of direction \"set\"" +
                                (own->line() > 0 ? " (line " + std::to_string(own->line()) + ")"
                                                 : std::string()) +
                                " by which the quantity sets " + bridge->GetValue() +
                                " of the imported SBML model: give the override's "
                                "<implementation> that <bridge> too");
        }
      }
    }
  }
  return true;
}

// Three passes, each warning only: instances whose copies are never simulated, then parts of
// modules that the translation ignores, then overrides' initial values that no copy reads.
void Preprocessor::WarnOfUnreadParts(const InstanceMap& instances, base::Message* message) const {
  const auto warn = [&](int line, const std::string& text) {
    message->Warn(__LINE__, kFile, model_.Placed(line, text));
  };
  // An instance inside a template that nothing copies makes no copy that
  // is simulated.
  const std::set<boost::uuids::uuid> template_tops = GetTemplateTops();
  // With stop null the walk goes to a root, so any uncopied template above the instance's capsule
  // is found.
  for (const auto& entry : instances) {
    bool reached = false;
    const tvml::Module* uncopied =
        FindUncopiedTemplateAbove(*entry.first, nullptr, template_tops, instances, &reached);
    if (uncopied == nullptr) continue;
    warn(entry.second->line(), "instance \"" + entry.second->label() +
                                   "\" is not simulated: its copy lies inside "
                                   "template capsule " +
                                   QuotedName(*uncopied) +
                                   ", which no instance copies; give that template an instance");
  }
  // Only functional units become nodes with quantities and imports of their
  // own.
  std::set<boost::uuids::uuid> importing;
  if (asts_ != nullptr) {
    // The first part of each key is the uuid of the importing module.
    for (const auto& entry : *asts_) importing.insert(entry.first.first);
  }
  for (const auto& entry : model_.modules()) {
    const tvml::Module* m = entry.second;
    // A capsule or container gets no node with quantities, so its import and all of its simulated
    // quantities go unused.
    if (!m->IsFunctionalUnit()) {
      const std::string kind = m->IsCapsule() ? "capsule" : "container";
      if (importing.count(m->module_id()) != 0) {
        warn(m->line(), "the <import> of " + tvml::ModuleText(*m) + " is not used: a " + kind +
                            " runs no SBML model; import it into a functional unit");
      }
      for (const auto& pq_entry : m->physical_quantities()) {
        const tvml::PhysicalQuantity* q = pq_entry.second;
        if (!IsSimulated(q)) continue;
        warn(q->line(), "physical quantity \"" + q->name() + "\" is not simulated: a " + kind +
                            " only holds modules; give the quantity to a functional unit" +
                            InQuantity(*m, *q));
      }
      continue;
    }
    for (const auto& pq_entry : m->physical_quantities()) {
      const tvml::PhysicalQuantity* q = pq_entry.second;
      if (!IsSimulated(q)) continue;
      const tvml::Implementation* implementation = q->implementation();
      // A quantity with an initial value warns only when InitialValueUnread gives a reason.
      if (const tvml::InitialValue* initial_value = q->initial_value()) {
        const std::string why = InitialValueUnread(*q, implementation);
        if (!why.empty()) {
          warn(initial_value->line(), "the <initial-value> of physical quantity \"" + q->name() +
                                          "\" is not used: " + why + InQuantity(*m, *q));
        }
      }
      const tvml::ExtraImplementation* extra = q->extra_implementation();
      if (extra == nullptr) continue;
      int port_id = 0;
      const std::string unused =
          "the <extra-implementation> of physical quantity \"" + q->name() + "\" is not used: ";
      // The first matching case decides the warning. A quantity that reads a port is warned about
      // only when an order is given, since its extra implementation is otherwise used.
      if (GetsThroughBridge(implementation)) {
        warn(extra->line(), unused + "it takes its value through a bridge of direction \"get\"" +
                                InQuantity(*m, *q));
      } else if (q->ReferPort(port_id)) {
        if (extra->order() != tvml::ExtraImplementation::kNoOrder) {
          warn(extra->line(),
               std::string("the order=\"") +
                   (extra->order() == tvml::ExtraImplementation::kAfter ? "after" : "before") +
                   "\" of the <extra-implementation> of physical quantity \"" + q->name() +
                   "\" is not used: the combination of the sources of in-port " +
                   std::to_string(port_id) +
                   " is the quantity's value at every step, neither before nor after it" +
                   InQuantity(*m, *q));
        }
      } else if (q->type() != tvml::PhysicalQuantity::kState) {
        warn(extra->line(), unused +
                                "only a state is assigned anew around the step, and only a "
                                "quantity that reads a port combines its sources; a " +
                                q->GetTypeName() +
                                " is computed from its implementation at every step" +
                                InQuantity(*m, *q));
      } else if (extra->order() != tvml::ExtraImplementation::kNoOrder &&
                 extra->statement() == nullptr) {
        warn(extra->line(), unused +
                                "its <definition> holds no MathML to assign the state with; only "
                                "a quantity that reads a port combines its sources" +
                                InQuantity(*m, *q));
      }
    }
  }
  // An override's initial value, where its copy's quantity reads none.
  for (const auto& entry : model_.instances()) {
    const tvml::Instance* instance = entry.second;
    for (const auto& target_entry : instance->target_modules()) {
      // Targets naming no module are skipped here; CheckOverrides refuses any of them for the
      // instances it checked.
      const tvml::Module* m = model_.GetModule(target_entry.first);
      if (m == nullptr) continue;
      for (const auto& pq_entry : target_entry.second->target_physical_quantities()) {
        const tvml::TargetPhysicalQuantity* override_pq = pq_entry.second;
        const tvml::PhysicalQuantity* q = m->GetPhysicalQuantity(pq_entry.first);
        const tvml::InitialValue* initial_value = override_pq->initial_value();
        if (q == nullptr || initial_value == nullptr) continue;
        // The override's own implementation, when it has one, decides what its copy reads;
        // otherwise the quantity's own implementation does.
        const tvml::Implementation* implementation = override_pq->implementation() != nullptr
                                                         ? override_pq->implementation()
                                                         : q->implementation();
        const std::string why = InitialValueUnread(*q, implementation);
        if (why.empty()) continue;
        warn(initial_value->line() > 0 ? initial_value->line() : override_pq->line(),
             "the <initial-value> of the override of physical quantity \"" + q->name() +
                 "\" in instance \"" + instance->label() + "\" is not used: " + why +
                 InQuantity(*m, *q));
      }
    }
  }
}

bool Preprocessor::InTemplate(const tvml::Module& module) const {
  // Capsulation cycles were refused while the forest was built.
  for (const tvml::Module* m = &module; m != nullptr;) {
    // The module itself counts, so a template capsule is in a template.
    if (m->is_template()) return true;
    const tvml::CapsulatedBy* by = GetCapsulatedBy(m);
    m = by != nullptr ? model_.GetModule(by->module_id()) : nullptr;
  }
  return false;
}

std::string Preprocessor::TemplateText(const boost::uuids::uuid& template_id) const {
  return "template-id " + boost::uuids::to_string(template_id);
}

std::string Preprocessor::QuotedName(const tvml::Module& module) {
  // A nameless module is shown by its uuid, unquoted.
  return module.name().empty() ? boost::uuids::to_string(module.module_id())
                               : "\"" + module.name() + "\"";
}

// Copies the subtree under root for instance, depth first, and returns the copy of root. With top
// true the copy of root takes the instance's module-id; every other copy takes a fresh uuid. The
// copies are not yet attached above the root copy; the caller attaches it.
MD* Preprocessor::InstantiateSubtree(const tvml::Instance* instance, const MD* root, bool top,
                                     UuidSet* uuids) {
  // The copy of one module of the subtree, without its children.
  auto copy_of = [&](const MD* md, bool at_top) {
    boost::uuids::uuid uuid;
    if (at_top) {
      uuid = instance->module_id();
      // Preprocess inserted every instance's module-id, so this holds for each top copy.
      TVSIM_ASSERT(uuids->count(uuid) == 1);
    } else {
      while (true) {
        uuid = generator_();
        // Each fresh uuid goes into the set, so that no later copy takes it; a collision is
        // reported to stderr and retried.
        if (uuids->insert(uuid).second) break;
        std::cerr << "uuid collision, retry: " << boost::uuids::to_string(uuid) << "\n";
      }
    }
    tvml::Module* m = md->module();
    // Copies of the same module made by one instance (of a nested template's
    // several copies) differ by the instances their originals were made for.
    Lineage lineage(1, instance);
    if (md->lineage() != 0) {
      const Lineage& from = lineages_[md->lineage() - 1];
      lineage.insert(lineage.end(), from.begin(), from.end());
    }
    // Files the copy's uuid under the original module-id and its lineage for later lookup.
    instance_copies_[m->module_id()].emplace(lineage, uuid);

    // The copy shares the original's module; only its uuid and lineage differ.
    MD* copy = forest_.CreateMD(uuid, m);
    copy->set_lineage(NumberLineage(std::move(lineage)));
    if (m->IsFunctionalUnit()) {
      // Looked up by module-id, so an override of this instance applies to each copy it makes of
      // that module, copies of nested templates included.
      const tvml::TargetModule* target = instance->GetTargetModule(m->module_id());
      for (const auto& entry : m->physical_quantities()) {
        const tvml::PhysicalQuantity* physical_quantity = entry.second;
        if (!IsSimulated(physical_quantity)) continue;
        PQ* pq = CreatePQ(copy, physical_quantity);
        if (target == nullptr) continue;
        const tvml::TargetPhysicalQuantity* override_pq =
            target->GetTargetPhysicalQuantity(physical_quantity->physical_quantity_id());
        if (override_pq != nullptr) pq->set_target_physical_quantity(override_pq);
      }
    }
    return copy;
  };
  // Depth first, without recursion: capsules nest as deep as the model
  // makes them. Each copy is made before those of its children, and takes
  // them in their order once they are all made. The copies of nested
  // templates' copies enter the children index while this walk goes on;
  // each module's children are walked as they were before it.
  struct Frame {
    MD* copy;
    std::vector<const MD*> children;
    std::vector<MD*> copies;
  };
  std::vector<Frame> path;
  auto enter = [&](const MD* md, bool at_top) {
    Frame frame{copy_of(md, at_top), {}, {}};
    // A functional unit's children are not copied, so the walk stops at it.
    if (!md->module()->IsFunctionalUnit()) {
      auto range = forest_.GetChildrenRange(md);
      for (auto it = range.first; it != range.second; ++it) frame.children.push_back(it->second);
    }
    path.push_back(std::move(frame));
  };
  enter(root, top);
  for (;;) {
    Frame& frame = path.back();
    // The number of finished children is also the index of the next child to enter.
    if (frame.copies.size() < frame.children.size()) {
      enter(frame.children[frame.copies.size()], false);
      continue;
    }
    // Branches are added only once all children are made, so they keep the order of the original's
    // children.
    for (MD* child : frame.copies) forest_.AddBranch(frame.copy, child);
    MD* made = frame.copy;
    path.pop_back();
    // Only the root copy is returned; each other copy goes to its parent's frame.
    if (path.empty()) return made;
    path.back().copies.push_back(made);
  }
}

// Numbers lineages from 1, so that 0 can mean a node that is no copy; number n is stored at
// lineages_[n - 1]. For example, the first new lineage gets 1 and lands at index 0, and the same
// lineage asked for again gets 1 back.
uint32_t Preprocessor::NumberLineage(Lineage lineage) {
  auto found = lineage_numbers_.find(lineage);
  if (found != lineage_numbers_.end()) return found->second;
  // Keeps each number within uint32_t.
  TVSIM_ASSERT(lineages_.size() < std::numeric_limits<uint32_t>::max());
  lineages_.push_back(lineage);
  lineage_numbers_.emplace(std::move(lineage), static_cast<uint32_t>(lineages_.size()));
  return static_cast<uint32_t>(lineages_.size());
}

std::string Preprocessor::GetLabel(const MD* md) const {
  // A node that is no copy takes its label from the forest.
  if (md->lineage() == 0) return forest_.GetLabel(md);
  std::string label;
  // A copy with lineage (i1 labelled "a", i2 labelled "b") gets "a/b".
  for (const tvml::Instance* instance : lineages_[md->lineage() - 1]) {
    if (!label.empty()) label += kLabelChainSeparator;
    label += instance->label();
  }
  return label;
}

std::string Preprocessor::Place(const PQ& pq, const std::string& text, int line) const {
  const tvml::PhysicalQuantity* q = pq.physical_quantity();
  const tvml::Module* m = pq.md()->module();
  // A line of 0 or less takes the quantity's own line.
  if (line <= 0) line = q->line();
  const std::string& file = model_file_.empty() ? model_.file() : model_file_;
  std::string place;
  // Without a file there is no place prefix; without a line the prefix has only the file.
  if (!file.empty()) place = file + (line > 0 ? ":" + std::to_string(line) : std::string()) + ": ";
  std::string context = m->name().empty() ? "module " + boost::uuids::to_string(m->module_id())
                                          : "module \"" + m->name() + "\"";
  context += ", physical quantity " + std::to_string(q->physical_quantity_id());
  if (!q->name().empty()) context += " \"" + q->name() + "\"";
  if (pq.md()->lineage() != 0) {
    std::string copies;
    // For each instance of the copy's lineage, outermost first, joined by " > ", giving the
    // template by name when it has one and by uuid otherwise.
    for (const tvml::Instance* instance : lineages_[pq.md()->lineage() - 1]) {
      copies += copies.empty() ? ", in the copy for instance \"" : " > instance \"";
      copies += instance->label() + "\" of template ";
      const tvml::Module* of = model_.GetTemplate(instance->template_id());
      copies += of == nullptr || of->name().empty()
                    ? boost::uuids::to_string(instance->template_id())
                    : "\"" + of->name() + "\"";
    }
    context += copies;
  }
  return place + text + " (in " + context + ")";
}

// Walks each tree in preorder and records, for each copied node, its module and label with the
// lineage that first had them. A second lineage with the same module and label is an error. For
// example, two instances labelled "a" that copy one template give their copies of each module the
// label "a" under different lineages.
bool Preprocessor::CheckCopyLabels(
    const MD* root, std::map<std::pair<const tvml::Module*, std::string>, uint32_t>* labels,
    base::Message* message) const {
  // In preorder, without recursion: capsules nest as deep as the model
  // makes them.
  std::vector<const MD*> stack{root};
  std::vector<const MD*> children;
  while (!stack.empty()) {
    const MD* md = stack.back();
    stack.pop_back();
    if (md->lineage() != 0) {
      const auto entry = labels->emplace(std::make_pair(md->module(), GetLabel(md)), md->lineage());
      // Two nodes with one lineage and one module are not a conflict; only different lineages are.
      if (!entry.second && entry.first->second != md->lineage()) {
        // The instances as the file writes them, each with the ones it was
        // copied into, the outermost first.
        auto describe = [this](uint32_t lineage) {
          std::string text;
          for (const tvml::Instance* instance : lineages_[lineage - 1]) {
            if (!text.empty()) text += " > ";
            text += "\"" + instance->label() + "\" (" +
                    (instance->line() > 0
                         ? "line " + std::to_string(instance->line())
                         : "module-id " + boost::uuids::to_string(instance->module_id())) +
                    ")";
          }
          return text;
        };
        const tvml::Module* m = md->module();
        // The outermost instance of the later copy places the error.
        const tvml::Instance* second = lineages_[md->lineage() - 1].front();
        message->Error(
            __LINE__, kFile,
            model_.Placed(second->line(),
                          "instances " + describe(entry.first->second) + " and " +
                              describe(md->lineage()) + " give their copies of " +
                              tvml::ModuleText(*m) + " one label, \"" + entry.first->first.second +
                              "\": the outputs would name two quantities alike; give "
                              "each instance a label of its own"));
        return false;
      }
    }
    children.clear();
    auto range = forest_.GetChildrenRange(md);
    for (auto it = range.first; it != range.second; ++it) children.push_back(it->second);
    // Pushed in reverse, so that children are popped in their order.
    stack.insert(stack.end(), children.rbegin(), children.rend());
  }
  return true;
}

bool Preprocessor::IsInsideTemplate(const MD* md) const {
  // Only strict ancestors count: a template's own top node is not inside a template unless another
  // one encloses it.
  for (const MD* up = forest_.GetParent(md); up != nullptr; up = forest_.GetParent(up)) {
    if (up->template_top()) return true;
  }
  return false;
}

// Recurses over capsules only. Functional units are leaves, and containers never become nodes, as
// the assertion requires.
void Preprocessor::CollectRestPQs(MD* md) {
  // The copies below an instance received their quantities when they were
  // made.
  if (md->instance() != nullptr) return;
  const tvml::Module* m = md->module();
  if (m->IsFunctionalUnit()) {
    for (const auto& entry : m->physical_quantities()) {
      // Quantities are made in the order of the module's quantities, which GetMDRange returns.
      if (IsSimulated(entry.second)) CreatePQ(md, entry.second);
    }
    return;
  }
  TVSIM_ASSERT(m->IsCapsule());
  auto range = forest_.GetChildrenRange(md);
  for (auto it = range.first; it != range.second; ++it) CollectRestPQs(it->second);
}

// Writes md as a Graphviz DOT cluster: a functional unit lists its quantities as nodes, and a
// capsule nests its children's clusters in their order.
std::ostream& Preprocessor::PrintSubgraphs(const MD* md, int depth, std::ostream& out) const {
  out << "subgraph \"cluster_" << *md << "\" {\n";
  if (md->module()->IsFunctionalUnit()) {
    auto range = network_.GetMDRange(md);
    for (auto it = range.first; it != range.second; ++it) out << "\"" << *it->second << "\";\n";
  } else {
    auto range = forest_.GetChildrenRange(md);
    for (auto it = range.first; it != range.second; ++it) {
      PrintSubgraphs(it->second, depth + 1, out);
    }
  }
  return out << "}\n";
}

}  // namespace tvpp
