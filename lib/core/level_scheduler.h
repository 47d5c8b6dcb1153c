#ifndef TVSIM_CORE_LEVEL_SCHEDULER_H_
#define TVSIM_CORE_LEVEL_SCHEDULER_H_

#include <cstdint>
#include <map>
#include <ostream>
#include <set>
#include <vector>

#include "core/gsim_id.h"

namespace tvsim {

class DataObj;

// One entry of a scheduler level: the element's own object first, then the
// objects merged into it, in merge order. The objects are not owned.
class ScheduleElement {
 public:
  typedef std::vector<DataObj*>::const_iterator const_iterator;

  // o must not be null.
  explicit ScheduleElement(DataObj* o);

  // Appends a merged object; o must not be null.
  void AddChild(DataObj* o);
  // True when objects were merged into this element.
  bool HasChild() const { return objs_.size() > 1; }

  const_iterator begin() const { return objs_.begin(); }
  const_iterator end() const { return objs_.end(); }
  // The element itself as the range of its own object and its children.
  const ScheduleElement& self_and_children() const { return *this; }
  // The element's own object.
  DataObj* obj() const { return objs_.front(); }
  size_t size() const { return objs_.size(); }

 private:
  std::vector<DataObj*> objs_;
};

class DepGraphNode;

// Orders nodes by creation sequence, so that levels, and with them the plans,
// value slots and output columns, come out the same on every run.
struct DepGraphNodeOrder {
  bool operator()(const DepGraphNode* a, const DepGraphNode* b) const;
};

typedef std::set<DepGraphNode*, DepGraphNodeOrder> DepGraphNodeSet;

// Abstract node of the dependency graph. `sequence` is the node's creation
// number within its scheduler; it fixes the node's place in every node set.
class DepGraphNode {
 public:
  typedef DepGraphNodeSet::const_iterator succ_iterator;

  explicit DepGraphNode(int64_t sequence) : sequence_(sequence) {}
  DepGraphNode(const DepGraphNode&) = delete;
  DepGraphNode& operator=(const DepGraphNode&) = delete;
  virtual ~DepGraphNode() {}

  // The data object the node schedules; null for a communication node.
  virtual DataObj* obj() const { return nullptr; }
  virtual const GSimID& gid() const = 0;

  // Makes this node depend on `node`; a repeated pair counts once.
  void AddDependency(DepGraphNode* node);

  void SetLevel(int32_t level) { level_ = level; }
  int32_t level() const { return level_; }
  // Counts one dependency as scheduled; returns the new count.
  int32_t DecrementDeps() { return --dep_count_; }
  int32_t GetDepsLastLevel() const { return deps_last_level_; }
  // Keeps the larger of the stored level and l; returns it.
  int32_t SetDepsLastLevel(int32_t l);
  int32_t GetDepCount() const { return dep_count_; }
  // Number of nodes that depend on this node.
  size_t GetNumDepends() const { return successors_.size(); }
  succ_iterator succ_begin() const { return successors_.begin(); }
  succ_iterator succ_end() const { return successors_.end(); }
  int64_t sequence() const { return sequence_; }

 private:
  int32_t dep_count_ = 0;         // dependencies not yet scheduled
  int32_t level_ = -1;            // level at which the node was scheduled
  int32_t deps_last_level_ = -1;  // highest level of a scheduled dependency while others remained
  DepGraphNodeSet successors_;    // nodes that depend on this node
  int64_t sequence_;
};

// A node that schedules a data object (not owned).
class DepGraphCalcNode : public DepGraphNode {
 public:
  // o must not be null.
  DepGraphCalcNode(DataObj* o, int64_t sequence);

  DataObj* obj() const override { return obj_; }
  const GSimID& gid() const override { return gid_; }

 private:
  DataObj* obj_;
  GSimID gid_;  // the object's id, copied when the node is made
};

// A node standing for a value that arrives from another process; it blocks
// its dependents until it is declared available.
class DepGraphCommNode : public DepGraphNode {
 public:
  DepGraphCommNode(const GSimID& id, int64_t sequence) : DepGraphNode(sequence), gid_(id) {}

  const GSimID& gid() const override { return gid_; }

 private:
  GSimID gid_;
};

// Orders the data objects of one request by their dependencies. The caller
// enters the objects as nodes and the dependencies as edges, then pops levels:
// the objects of a level depend only on objects of earlier levels. With phase
// merging on, an object that becomes ready through one element of the current
// level alone may join that element (at most two such objects per element).
// The scheduler owns its nodes; the objects stay the caller's.
class LevelScheduler {
 public:
  explicit LevelScheduler(bool merge);
  LevelScheduler(const LevelScheduler&) = delete;
  LevelScheduler& operator=(const LevelScheduler&) = delete;
  ~LevelScheduler();

  // Deletes every node and starts over; the phase-merging setting stays.
  void clear();

  // Changes phase merging only before the first pop; returns the setting in force.
  bool EnablePhaseMerge(bool on);
  bool phase_merge() const { return phase_merge_; }

  // The node of o's id, made (ready and pending) when there is none. o must not be null.
  DepGraphNode* AddCalcNode(DataObj* o);
  // The node of id, made as a communication node (neither ready nor pending) when there is none.
  DepGraphNode* AddCommNode(const GSimID& id);
  // Makes `to` depend on `from`; neither may be null.
  void AddDependency(DepGraphNode* to, DepGraphNode* from);

  // Pops the next level into `level`, deleting the elements it held before.
  // Returns false when the remaining nodes form a cycle. An empty level with
  // true means everything was scheduled, unless comm_wait is set: then the
  // remaining nodes wait for communication nodes (SetAvailableCommNode).
  bool PopLevel(std::vector<ScheduleElement*>& level, bool& comm_wait);
  // Deletes every element of level and empties it.
  void ClearLevel(std::vector<ScheduleElement*>& level);

  // Replaces out with the ids of the communication nodes not yet available.
  void GetCommNodes(GSimIDSet& out);
  // Declares the communication node of id available, readying the dependents
  // that waited only for it. Ids without a pending communication node are ignored.
  void SetAvailableCommNode(const GSimID& id);

  // One line per node in ascending id: "<id> - <dependency count> | <successors>".
  void Print(std::ostream& out);

 private:
  int32_t cur_ready_ = 0;                  // index of the ready set holding the next level
  int32_t level_ = 0;                      // number of the next level to pop
  int64_t pending_ = 0;                    // calculation nodes not yet scheduled
  DepGraphNodeSet ready_[2];               // the next level's nodes, and the one after
  DepGraphNodeSet comm_nodes_;             // communication nodes not yet available
  std::map<GSimID, DepGraphNode*> nodes_;  // every node by id; owned
  bool phase_merge_;
  int64_t next_sequence_ = 0;  // creation number of the next node
};

}  // namespace tvsim

#endif  // TVSIM_CORE_LEVEL_SCHEDULER_H_
