#ifndef TVSIM_CORE_LEVEL_SCHEDULER_H_
#define TVSIM_CORE_LEVEL_SCHEDULER_H_

#include <cstdint>
#include <deque>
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
  typedef DataObj* const* const_iterator;

  // o must not be null.
  explicit ScheduleElement(DataObj* o);
  ScheduleElement(const ScheduleElement&) = delete;
  ScheduleElement& operator=(const ScheduleElement&) = delete;

  // Appends a merged object; o must not be null.
  void AddChild(DataObj* o);
  // True when objects were merged into this element.
  bool HasChild() const { return size_ > 1; }

  const_iterator begin() const { return data(); }
  const_iterator end() const { return data() + size_; }
  // The element itself as the range of its own object and its children.
  const ScheduleElement& self_and_children() const { return *this; }
  // The element's own object.
  DataObj* obj() const { return *data(); }
  size_t size() const { return size_; }

 private:
  // The scheduler merges at most two objects into an element: with its own
  // object they fit in place; more go to the vector.
  static constexpr size_t kInPlace = 3;

  friend class LevelScheduler;

  // Makes the element o's alone again, for reuse.
  void Reset(DataObj* o);
  DataObj* const* data() const { return more_.empty() ? in_place_ : more_.data(); }

  DataObj* in_place_[kInPlace];
  std::vector<DataObj*> more_;
  size_t size_ = 0;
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
  typedef std::vector<DepGraphNode*>::const_iterator succ_iterator;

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
  friend class LevelScheduler;

  int32_t dep_count_ = 0;         // dependencies not yet scheduled
  int32_t level_ = -1;            // level at which the node was scheduled
  int32_t deps_last_level_ = -1;  // highest level of a scheduled dependency while others remained
  bool ready_ = false;            // in the scheduler's set of the next level
  // Nodes that depend on this node, ascending in sequence, each once. A
  // vector: most nodes have few, and they mostly come in sequence order.
  std::vector<DepGraphNode*> successors_;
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

  // Pops the next level into `level`, discarding the elements it held before.
  // Returns false when the remaining nodes form a cycle. An empty level with
  // true means everything was scheduled, unless comm_wait is set: then the
  // remaining nodes wait for communication nodes (SetAvailableCommNode).
  bool PopLevel(std::vector<ScheduleElement*>& level, bool& comm_wait);
  // Discards every element of level (the scheduler keeps them for its next
  // levels and deletes them at the end) and empties it. The elements must
  // have been made with new.
  void ClearLevel(std::vector<ScheduleElement*>& level);

  // After PopLevel returned false: one cycle among the nodes left
  // unscheduled, each member reading the next and the last reading the
  // first, starting at the earliest-made member. Empty when no node is left
  // in a cycle.
  std::vector<DepGraphNode*> FindCycle() const;

  // Replaces out with the ids of the communication nodes not yet available.
  void GetCommNodes(GSimIDSet& out);
  // Declares the communication node of id available, readying the dependents
  // that waited only for it. Ids without a pending communication node are ignored.
  void SetAvailableCommNode(const GSimID& id);

  // One line per node in ascending id: "<id> - <dependency count> | <successors>".
  void Print(std::ostream& out);

 private:
  // The node of id, or null.
  DepGraphNode* FindNode(const GSimID& id) const;
  // Makes node (one of the pools') the node of its id.
  void AddNode(DepGraphNode* node);
  // Enters node in the set of the next level.
  void MakeReady(DepGraphNode* node);
  // The next level's set with the nodes that left it (their flag is off)
  // and the repeats dropped, in sequence order.
  std::vector<DepGraphNode*>& ReadyNodes();

  int32_t cur_ready_ = 0;  // index of the ready set holding the next level
  int32_t level_ = 0;      // number of the next level to pop
  int64_t pending_ = 0;    // calculation nodes not yet scheduled
  // The next level's nodes, and the one after: a node belongs to the first
  // while its ready flag is on; entries whose flag went off and repeats are
  // dropped when the level is popped.
  std::vector<DepGraphNode*> ready_[2];
  DepGraphNodeSet comm_nodes_;  // communication nodes not yet available
  // Every node, in creation order; they live in the pools.
  std::vector<DepGraphNode*> nodes_;
  std::deque<DepGraphCalcNode> calc_node_pool_;
  std::deque<DepGraphCommNode> comm_node_pool_;
  // Elements of popped levels, kept for the next ones; owned.
  std::vector<ScheduleElement*> spare_elements_;
  // The nodes by id: model ids (sub-id -1, ids handed out densely from 0)
  // index a table, any other id goes to the map.
  std::vector<DepGraphNode*> by_number_;
  std::map<GSimID, DepGraphNode*> by_id_;
  bool phase_merge_;
  int64_t next_sequence_ = 0;  // creation number of the next node
};

}  // namespace tvsim

#endif  // TVSIM_CORE_LEVEL_SCHEDULER_H_
