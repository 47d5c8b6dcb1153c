#include "tvpp/md_forest.h"

#include <algorithm>
#include <vector>

#include "base/assert.h"
#include "tvml/instance.h"
#include "tvml/module.h"
#include "tvml/tarvel_model.h"
#include "tvml/time_discretization.h"

namespace tvpp {

namespace {

bool UuidLess(const MD* a, const MD* b) { return a->uuid() < b->uuid(); }

}  // namespace

// The pool frees the nodes; the links hold no more than pointers to them.
MDForest::~MDForest() {}

MD* MDForest::CreateMD(const boost::uuids::uuid& uuid, tvml::Module* module) {
  nodes_.emplace_back(uuid, module);
  return &nodes_.back();
}

void MDForest::AddRoot(MD* md) {
  TVSIM_ASSERT(md);
  // Nodes are mostly made root in the order they were made.
  if (roots_.empty() || MDOrder()(roots_.back(), md)) {
    roots_.push_back(md);
    return;
  }
  auto it = std::lower_bound(roots_.begin(), roots_.end(), md, MDOrder());
  if (it == roots_.end() || *it != md) roots_.insert(it, md);
}

void MDForest::AddBranch(MD* parent, MD* child) {
  TVSIM_ASSERT(parent && child);
  children_.emplace(parent, child);
  if (child->parent_ == nullptr) child->parent_ = parent;
}

MDForest::ChildRange MDForest::GetChildrenRange(const MD* md) const {
  return children_.equal_range(md);
}

void MDForest::RemoveSubtree(MD* md, std::set<MD*>* removed) {
  TVSIM_ASSERT(md && removed);
  if (md->parent_ != nullptr) {
    const MD* p = md->parent_;
    md->parent_ = nullptr;
    auto range = children_.equal_range(p);
    for (auto it = range.first; it != range.second; ++it) {
      if (it->second == md) {
        children_.erase(it);
        break;
      }
    }
  } else {
    auto it = std::lower_bound(roots_.begin(), roots_.end(), md, MDOrder());
    TVSIM_ASSERT(it != roots_.end() && *it == md);
    roots_.erase(it);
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
  AppendLeaves(md);
}

void MDForest::AppendLeaves(MD* md) {
  if (md->module()->IsFunctionalUnit()) {
    leaves_.push_back(md);
    return;
  }
  auto range = children_.equal_range(md);
  for (auto it = range.first; it != range.second; ++it) AppendLeaves(it->second);
}

MDForest::LeafIndex MDForest::leaves() const {
  if (sorted_leaves_ < leaves_.size()) {
    // Stable throughout, so that of the leaves under one uuid the one
    // collected first comes first and is the one kept.
    const auto middle = leaves_.begin() + sorted_leaves_;
    std::stable_sort(middle, leaves_.end(), UuidLess);
    std::inplace_merge(leaves_.begin(), middle, leaves_.end(), UuidLess);
    leaves_.erase(std::unique(leaves_.begin(), leaves_.end(),
                              [](const MD* a, const MD* b) { return a->uuid() == b->uuid(); }),
                  leaves_.end());
    leaves_.shrink_to_fit();
    sorted_leaves_ = leaves_.size();
  }
  return LeafIndex(&leaves_);
}

MD* MDForest::GetLeaf(const boost::uuids::uuid& uuid) const {
  leaves();
  auto it =
      std::lower_bound(leaves_.begin(), leaves_.end(), uuid,
                       [](const MD* a, const boost::uuids::uuid& b) { return a->uuid() < b; });
  return it == leaves_.end() || (*it)->uuid() != uuid ? nullptr : *it;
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
