#include "tvpp/md_forest.h"

#include <vector>

#include "base/assert.h"
#include "tvml/instance.h"
#include "tvml/module.h"
#include "tvml/tarvel_model.h"
#include "tvml/time_discretization.h"

namespace tvpp {

MDForest::~MDForest() {
  leaves_.clear();
  // Every node the forest links, each once: those reached from the roots and
  // any that only link each other (modules enclosing each other in a cycle).
  std::set<MD*> nodes(roots_.begin(), roots_.end());
  for (const auto& entry : parents_) {
    nodes.insert(const_cast<MD*>(entry.first));
    nodes.insert(entry.second);
  }
  for (const auto& entry : children_) {
    nodes.insert(const_cast<MD*>(entry.first));
    nodes.insert(entry.second);
  }
  parents_.clear();
  children_.clear();
  roots_.clear();
  for (MD* md : nodes) delete md;
}

void MDForest::AddRoot(MD* md) {
  TVSIM_ASSERT(md);
  roots_.insert(md);
}

void MDForest::AddBranch(MD* parent, MD* child) {
  TVSIM_ASSERT(parent && child);
  children_.emplace(parent, child);
  parents_.emplace(child, parent);
}

MD* MDForest::GetParent(const MD* md) const {
  auto it = parents_.find(md);
  return it == parents_.end() ? nullptr : it->second;
}

MDForest::ChildRange MDForest::GetChildrenRange(const MD* md) const {
  return children_.equal_range(md);
}

void MDForest::RemoveSubtree(MD* md, std::set<MD*>* removed) {
  TVSIM_ASSERT(md && removed);
  auto parent = parents_.find(md);
  if (parent != parents_.end()) {
    const MD* p = parent->second;
    parents_.erase(parent);
    auto range = children_.equal_range(p);
    for (auto it = range.first; it != range.second; ++it) {
      if (it->second == md) {
        children_.erase(it);
        break;
      }
    }
  } else {
    size_t s = roots_.erase(md);
    TVSIM_ASSERT(s == 1);
  }
  // The children index changes while the subtrees go.
  std::vector<MD*> children;
  auto range = children_.equal_range(md);
  for (auto it = range.first; it != range.second; ++it) children.push_back(it->second);
  for (MD* child : children) RemoveSubtree(child, removed);
  removed->insert(md);
}

void MDForest::CollectLeaves(MD* md) {
  TVSIM_ASSERT(md);
  if (md->module()->IsFunctionalUnit()) {
    leaves_.emplace(md->uuid(), md);
    return;
  }
  auto range = children_.equal_range(md);
  for (auto it = range.first; it != range.second; ++it) CollectLeaves(it->second);
}

MD* MDForest::GetLeaf(const boost::uuids::uuid& uuid) const {
  auto it = leaves_.find(uuid);
  return it == leaves_.end() ? nullptr : it->second;
}

std::string MDForest::GetLabel(const MD* md) const {
  for (; md != nullptr; md = GetParent(md)) {
    if (md->instance() != nullptr) return md->instance()->label();
  }
  return std::string();
}

void MDForest::PropagateTimeSteps(const tvml::TarvelModel& model) {
  const base::TimeStep step = model.GetTimeStep();
  for (MD* root : roots_) PropagateTimeStep(model, root, step);
}

void MDForest::PropagateTimeStep(const tvml::TarvelModel& model, MD* md,
                                 const base::TimeStep& step) {
  const tvml::Module* m = md->module();
  TVSIM_ASSERT(m);
  if (m->IsFunctionalUnit()) {
    md->set_time_step(step);
    return;
  }
  base::TimeStep local = step;
  if (m->time_discretization() != nullptr) {
    // A unit without time scale leaves the enclosing step in force.
    model.GetTimeStepFromTimeDiscretization(m->time_discretization(), &local);
  }
  auto range = children_.equal_range(md);
  for (auto it = range.first; it != range.second; ++it) PropagateTimeStep(model, it->second, local);
}

}  // namespace tvpp
