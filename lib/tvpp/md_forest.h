#ifndef TVSIM_TVPP_MD_FOREST_H_
#define TVSIM_TVPP_MD_FOREST_H_

#include <map>
#include <set>
#include <string>
#include <utility>

#include <boost/uuid/uuid.hpp>

#include "tvpp/md.h"

namespace tvml {
class TarvelModel;
}  // namespace tvml

namespace tvpp {

// The module instances of a model along capsulation: roots, parent and child
// links (a parent's children in the order added), the functional units
// reachable from the roots indexed by node uuid (the leaves), and the time
// step of every functional unit.
//
// Owns every node it links; the destructor frees each of them once, also
// nodes that no root reaches. Nodes are never shared between forests.
// Invariants: a node has at most one parent; a node is a root exactly when
// it has no parent; the leaves are functional units.
class MDForest {
 public:
  using ChildMap = std::multimap<const MD*, MD*, MDOrder>;
  using RootSet = std::set<MD*, MDOrder>;
  using ChildRange = std::pair<ChildMap::const_iterator, ChildMap::const_iterator>;

  MDForest() {}
  ~MDForest();
  MDForest(const MDForest&) = delete;
  MDForest& operator=(const MDForest&) = delete;

  // Makes md a root (a second call changes nothing) and takes ownership.
  void AddRoot(MD* md);
  // Appends child to parent's children and takes ownership of both; a parent
  // already recorded for child stays.
  void AddBranch(MD* parent, MD* child);
  // The parent, or null for a root or a node the forest does not hold.
  MD* GetParent(const MD* md) const;
  // The (md, child) entries, children in the order added; empty for a leaf.
  ChildRange GetChildrenRange(const MD* md) const;

  // Detaches md and everything below it and adds all of them to *removed,
  // whose nodes the caller then owns and frees. Leaves the leaves index
  // alone: it is meant for the time before leaves are collected.
  void RemoveSubtree(MD* md, std::set<MD*>* removed);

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
  const std::map<boost::uuids::uuid, MD*>& leaves() const { return leaves_; }

 private:
  void PropagateTimeStep(const tvml::TarvelModel& model, MD* md, const base::TimeStep& step);

  RootSet roots_;
  std::map<boost::uuids::uuid, MD*> leaves_;
  ChildMap children_;
  std::map<const MD*, MD*, MDOrder> parents_;
};

}  // namespace tvpp

#endif  // TVSIM_TVPP_MD_FOREST_H_
