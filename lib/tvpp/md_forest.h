#ifndef TVSIM_TVPP_MD_FOREST_H_
#define TVSIM_TVPP_MD_FOREST_H_

#include <cstddef>
#include <deque>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <boost/uuid/uuid.hpp>

#include "base/name_table.h"
#include "base/time_span.h"
#include "tvml/keyed_view.h"
#include "tvpp/md.h"

namespace tvml {
class TarvelModel;
}  // namespace tvml

namespace tvpp {

struct UuidOfMD {
  boost::uuids::uuid operator()(const MD* md) const { return md->uuid(); }
};

// The module instances of a model along capsulation: roots, parent and child
// links (a parent's children in the order added), the functional units
// reachable from the roots indexed by node uuid (the leaves), and the time
// step of every functional unit.
//
// Owns every node it makes (CreateMD), linked or not, in one pool that goes
// with the forest: a model has tens of thousands of nodes, and one heap
// block each would cost more than the nodes. Only nodes made by the forest
// itself are linked. Invariants: a node has at most one parent; a node is a
// root exactly when it has no parent; the leaves are functional units.
class MDForest {
 public:
  // Walks a node's children in the order added; yields (node, child).
  class ChildIterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::pair<const MD*, MD*>;
    using difference_type = std::ptrdiff_t;
    using reference = value_type;
    struct pointer {
      value_type pair;
      const value_type* operator->() const { return &pair; }
    };

    ChildIterator() {}
    ChildIterator(const MD* parent, MD* child) : parent_(parent), child_(child) {}
    value_type operator*() const { return value_type(parent_, child_); }
    pointer operator->() const { return pointer{**this}; }
    ChildIterator& operator++() {
      child_ = child_ == parent_->last_child_ ? nullptr : child_->next_sibling_;
      return *this;
    }
    ChildIterator operator++(int) {
      ChildIterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const ChildIterator& o) const { return child_ == o.child_; }
    bool operator!=(const ChildIterator& o) const { return child_ != o.child_; }

   private:
    const MD* parent_ = nullptr;
    MD* child_ = nullptr;  // null at the end
  };

  // Sorted by MDOrder.
  using RootSet = std::vector<MD*>;
  using ChildRange = std::pair<ChildIterator, ChildIterator>;
  // (node uuid, node), sorted by the uuid.
  using LeafIndex = tvml::KeyedView<boost::uuids::uuid, MD, UuidOfMD>;

  MDForest() {}
  ~MDForest();
  MDForest(const MDForest&) = delete;
  MDForest& operator=(const MDForest&) = delete;

  // A new node, not linked yet, that lives as long as the forest.
  MD* CreateMD(const boost::uuids::uuid& uuid, tvml::Module* module);

  // Makes md a root; a second call changes nothing.
  void AddRoot(MD* md);
  // Appends child to parent's children. Requires a child that is nobody's
  // child yet.
  void AddBranch(MD* parent, MD* child);
  // The parent, or null for a root or a node no forest has linked.
  MD* GetParent(const MD* md) const { return md->parent_; }
  // The (md, child) entries, children in the order added; empty for a leaf.
  ChildRange GetChildrenRange(const MD* md) const;

  // Detaches md and everything below it and adds all of them to *removed;
  // the forest still owns them. Leaves the leaves index alone: it is meant
  // for the time before leaves are collected.
  void RemoveSubtree(MD* md, std::set<MD*>* removed);
  // RemoveSubtree for each of mds (none of them below another), in one pass
  // over the roots and one over each parent's children instead of one per
  // node: many nodes leave a long list of roots or siblings.
  void RemoveSubtrees(const std::vector<MD*>& mds, std::set<MD*>* removed);

  // Indexes the functional units at or below md by node uuid; an entry
  // already there stays. Stops at a functional unit.
  void CollectLeaves(MD* md);
  // The leaf with that node uuid, or null.
  MD* GetLeaf(const boost::uuids::uuid& uuid) const;
  bool HasLeaf(const boost::uuids::uuid& uuid) const { return GetLeaf(uuid) != nullptr; }

  // The label of the instance md belongs to: that of the nearest node at or
  // above md that has an instance; "" when there is none.
  std::string GetLabel(const MD* md) const;

  // Gives every functional unit the step of its nearest enclosing capsule
  // that has a time discretization of its own (in the unit of the model's
  // discretization), or the model's step. A discretization whose unit has no
  // time scale is passed over. Capsules keep step 0.
  void PropagateTimeSteps(const tvml::TarvelModel& model);

  // The roots in the order their nodes were made.
  const RootSet& roots() const { return roots_; }
  LeafIndex leaves() const;

 private:
  void PropagateTimeStep(const tvml::TarvelModel& model, MD* md, const base::TimeStep& step);
  void AppendLeaves(MD* md);

  std::deque<MD> nodes_;
  // Every step set on a node, each once.
  std::set<base::TimeStep> time_steps_;
  RootSet roots_;
  // Appended in the order collected; sorted (the first entry of a uuid
  // kept) on the first read after.
  mutable std::vector<MD*> leaves_;
  mutable size_t sorted_leaves_ = 0;
  // The same leaves by uuid, for lookups that a model of a hundred thousand
  // leaves makes once per name bound: a probe instead of a binary search
  // whose every step misses the cache.
  mutable base::NameTable<MD*> leaf_index_;
};

}  // namespace tvpp

#endif  // TVSIM_TVPP_MD_FOREST_H_
