/*
 * Keeps the module nodes of a model in one pool and links them into a forest. CreateMD makes a
 * node, AddRoot and AddBranch link it into the sorted roots or into its parent's ring of children,
 * and RemoveSubtree or RemoveSubtrees unlink whole branches. CollectLeaves appends the functional
 * units under a node to a list that leaves and GetLeaf sort, deduplicate and index lazily on the
 * next read. PropagateTimeSteps walks down from every root and gives each functional unit a
 * pointer to a shared copy of its step. Removal leaves collected leaves alone, so branches are
 * removed before leaves are collected.
 */
#include "tvpp/md_forest.h"

#include <algorithm>
#include <vector>

#include "base/assert.h"
#include "base/uuid_key.h"
#include "tvml/instance.h"
#include "tvml/module.h"
#include "tvml/tarvel_model.h"
#include "tvml/time_discretization.h"

namespace tvpp {

namespace {

// Orders leaves by node uuid, the key of the leaf index.
bool UuidLess(const MD* a, const MD* b) { return a->uuid() < b->uuid(); }

}  // namespace

// The pool frees the nodes; the links hold no more than pointers to them.
MDForest::~MDForest() {}

MD* MDForest::CreateMD(const boost::uuids::uuid& uuid, tvml::Module* module) {
  // Appending to a deque keeps the addresses of earlier nodes valid, so the returned pointer lasts
  // as long as the forest.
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
  // Reached for a node made before the last root, or for the last root itself, whose serial is not
  // smaller than its own; the search then finds an existing root, which is kept only once.
  auto it = std::lower_bound(roots_.begin(), roots_.end(), md, MDOrder());
  if (it == roots_.end() || *it != md) roots_.insert(it, md);
}

void MDForest::AddBranch(MD* parent, MD* child) {
  TVSIM_ASSERT(parent && child);
  TVSIM_ASSERT(child->parent_ == nullptr && child->next_sibling_ == nullptr);
  child->parent_ = parent;
  if (parent->last_child_ == nullptr) {
    // A first child forms a ring of one that points to itself.
    child->next_sibling_ = child;
  } else {
    // The new child goes between the last child and the first. With ring A, B (last B, whose next
    // is A), adding C makes B point to C and C point to A, and C becomes the last.
    child->next_sibling_ = parent->last_child_->next_sibling_;
    parent->last_child_->next_sibling_ = child;
  }
  parent->last_child_ = child;
}

MDForest::ChildRange MDForest::GetChildrenRange(const MD* md) const {
  // The first child is the one after the last in the ring; with no children, begin and end both
  // hold null.
  MD* first = md->last_child_ == nullptr ? nullptr : md->last_child_->next_sibling_;
  return ChildRange(ChildIterator(md, first), ChildIterator(md, nullptr));
}

void MDForest::RemoveSubtree(MD* md, std::set<MD*>* removed) {
  TVSIM_ASSERT(md && removed);
  if (md->parent_ != nullptr) {
    MD* p = md->parent_;
    md->parent_ = nullptr;
    // md alone in the parent's ring leaves the parent childless.
    if (md->next_sibling_ == md) {
      p->last_child_ = nullptr;
    } else {
      // Walks the ring from the last child to find md's predecessor, linear in the number of
      // siblings; if md was the last child, its predecessor becomes the last.
      MD* before = p->last_child_;
      while (before->next_sibling_ != md) before = before->next_sibling_;
      before->next_sibling_ = md->next_sibling_;
      if (p->last_child_ == md) p->last_child_ = before;
    }
    md->next_sibling_ = nullptr;
  } else {
    // A node without parent must be a root; roots are sorted by serial, so the search finds it.
    auto it = std::lower_bound(roots_.begin(), roots_.end(), md, MDOrder());
    TVSIM_ASSERT(it != roots_.end() && *it == md);
    roots_.erase(it);
  }
  // Below md, without recursion: capsules nest as deep as the model makes
  // them. Each module leaves its parent's ring as it goes, the ring read
  // before it changes.
  std::vector<MD*> stack{md};
  std::vector<MD*> children;
  while (!stack.empty()) {
    MD* top = stack.back();
    stack.pop_back();
    children.clear();
    auto range = GetChildrenRange(top);
    // The children are copied before their links are cleared, since the iterator follows
    // next_sibling_.
    for (auto it = range.first; it != range.second; ++it) children.push_back(it->second);
    top->last_child_ = nullptr;
    for (MD* child : children) {
      child->parent_ = nullptr;
      child->next_sibling_ = nullptr;
      stack.push_back(child);
    }
    removed->insert(top);
  }
}

void MDForest::RemoveSubtrees(const std::vector<MD*>& mds, std::set<MD*>* removed) {
  TVSIM_ASSERT(removed);
  std::vector<MD*> going(mds);
  // Sorted by address only for the binary search in goes; this order has no other effect.
  std::sort(going.begin(), going.end());
  auto goes = [&going](const MD* md) { return std::binary_search(going.begin(), going.end(), md); };
  // remove_if keeps the staying roots in their relative order, so roots_ stays sorted by serial.
  roots_.erase(std::remove_if(roots_.begin(), roots_.end(), goes), roots_.end());
  // Each parent's ring closes over the children that stay, in their order.
  std::vector<MD*> parents;
  for (MD* md : going) {
    if (md->parent_ != nullptr) parents.push_back(md->parent_);
  }
  std::sort(parents.begin(), parents.end());
  // Each parent appears once, so its ring is rebuilt once however many of its children leave.
  parents.erase(std::unique(parents.begin(), parents.end()), parents.end());
  std::vector<MD*> staying;
  for (MD* parent : parents) {
    staying.clear();
    auto range = GetChildrenRange(parent);
    for (auto it = range.first; it != range.second; ++it) {
      if (!goes(it->second)) staying.push_back(it->second);
    }
    // The ring is emptied and the staying children are appended again in their old order;
    // AddBranch requires null parent and sibling links, hence the reset.
    parent->last_child_ = nullptr;
    for (MD* child : staying) {
      child->next_sibling_ = nullptr;
      child->parent_ = nullptr;
      AddBranch(parent, child);
    }
  }
  for (MD* md : going) {
    md->parent_ = nullptr;
    md->next_sibling_ = nullptr;
    std::vector<MD*> children;
    // md's own ring is still intact here, so its children are read from it and each is removed
    // with everything below it.
    auto range = GetChildrenRange(md);
    for (auto it = range.first; it != range.second; ++it) children.push_back(it->second);
    for (MD* child : children) RemoveSubtree(child, removed);
    removed->insert(md);
  }
}

void MDForest::CollectLeaves(MD* md) {
  TVSIM_ASSERT(md);
  AppendLeaves(md);
}

void MDForest::AppendLeaves(MD* root) {
  // In preorder, without recursion.
  std::vector<MD*> stack{root};
  std::vector<MD*> children;
  while (!stack.empty()) {
    MD* md = stack.back();
    stack.pop_back();
    // A functional unit is taken as a leaf, and nothing below it is walked.
    if (md->module()->IsFunctionalUnit()) {
      leaves_.push_back(md);
      continue;
    }
    children.clear();
    auto range = GetChildrenRange(md);
    for (auto it = range.first; it != range.second; ++it) children.push_back(it->second);
    // Children are pushed in reverse so the first child is popped first, which keeps the leaves in
    // preorder.
    stack.insert(stack.end(), children.rbegin(), children.rend());
  }
}

MDForest::LeafIndex MDForest::leaves() const {
  // Only leaves appended since the last read are processed; sorted_leaves_ counts the prefix
  // already sorted and deduplicated.
  if (sorted_leaves_ < leaves_.size()) {
    // In the order collected: of the leaves under one uuid the first stays.
    for (auto it = leaves_.begin() + sorted_leaves_; it != leaves_.end(); ++it) {
      leaf_index_.Emplace(base::UuidKey((*it)->uuid()), *it);
    }
    // Stable throughout, so that of the leaves under one uuid the one
    // collected first comes first and is the one kept.
    const auto middle = leaves_.begin() + sorted_leaves_;
    // inplace_merge keeps elements of the first range ahead of equal ones of the second, so a uuid
    // already present keeps its earlier leaf, and unique then drops the later ones. Example:
    // sorted [u1, u3] and new [u3', u2] merge to [u1, u2, u3, u3'], then become [u1, u2, u3].
    std::stable_sort(middle, leaves_.end(), UuidLess);
    std::inplace_merge(leaves_.begin(), middle, leaves_.end(), UuidLess);
    leaves_.erase(std::unique(leaves_.begin(), leaves_.end(),
                              [](const MD* a, const MD* b) { return a->uuid() == b->uuid(); }),
                  leaves_.end());
    leaves_.shrink_to_fit();
    sorted_leaves_ = leaves_.size();
  }
  return LeafIndex(leaves_);
}

MD* MDForest::GetLeaf(const boost::uuids::uuid& uuid) const {
  // Called for its side effect: it brings leaf_index_ up to date with the leaves collected since
  // the last read.
  leaves();
  MD* const* found = leaf_index_.Find(base::UuidKey(uuid));
  return found != nullptr ? *found : nullptr;
}

std::string MDForest::GetLabel(const MD* md) const {
  // Walks up through the parents; the first node with an instance decides the label.
  for (; md != nullptr; md = GetParent(md)) {
    if (md->instance() != nullptr) return md->instance()->label();
  }
  return std::string();
}

void MDForest::PropagateTimeSteps(const tvml::TarvelModel& model) {
  const base::TimeStep step = model.GetTimeStep();
  // Every root starts from the model's step.
  for (MD* root : roots_) PropagateTimeStep(model, root, step);
}

void MDForest::PropagateTimeStep(const tvml::TarvelModel& model, MD* root,
                                 const base::TimeStep& step) {
  // Without recursion: each module with the step of the capsule around it.
  std::vector<std::pair<MD*, base::TimeStep>> stack{{root, step}};
  while (!stack.empty()) {
    MD* md = stack.back().first;
    // A copy, so a capsule's own discretization changes the step only for its subtree, not for its
    // siblings.
    base::TimeStep local = stack.back().second;
    stack.pop_back();
    const tvml::Module* m = md->module();
    TVSIM_ASSERT(m);
    if (m->IsFunctionalUnit()) {
      // The set keeps one copy of each distinct step, and its elements keep their addresses as
      // others are inserted, so the node's pointer stays valid.
      md->set_time_step(&*time_steps_.insert(local).first);
      continue;
    }
    if (m->time_discretization() != nullptr) {
      // A unit without time scale leaves the enclosing step in force.
      model.GetTimeStepFromTimeDiscretization(m->time_discretization(), &local);
    }
    auto range = GetChildrenRange(md);
    // Children are pushed with the capsule's step and popped in reverse order, which does not
    // change the steps they get.
    for (auto it = range.first; it != range.second; ++it) stack.emplace_back(it->second, local);
  }
}

}  // namespace tvpp
