#include "core/level_scheduler.h"

#include <algorithm>
#include <deque>

#include "base/assert.h"
#include "data_objs/data_obj.h"

namespace tvsim {

ScheduleElement::ScheduleElement(DataObj* o) {
  TVSIM_ASSERT(o);
  objs_.push_back(o);
}

void ScheduleElement::AddChild(DataObj* o) {
  TVSIM_ASSERT(o);
  objs_.push_back(o);
}

bool DepGraphNodeOrder::operator()(const DepGraphNode* a, const DepGraphNode* b) const {
  return a->sequence() < b->sequence();
}

void DepGraphNode::AddDependency(DepGraphNode* node) {
  TVSIM_ASSERT(node != NULL);
  if (node->successors_.insert(this).second) ++dep_count_;
}

int32_t DepGraphNode::SetDepsLastLevel(int32_t l) {
  deps_last_level_ = std::max(deps_last_level_, l);
  return deps_last_level_;
}

DepGraphCalcNode::DepGraphCalcNode(DataObj* o, int64_t sequence)
    : DepGraphNode(sequence), obj_(o), gid_() {
  TVSIM_ASSERT(o);
  gid_ = o->gid();
}

LevelScheduler::LevelScheduler(bool merge) : phase_merge_(merge) {}

LevelScheduler::~LevelScheduler() { clear(); }

void LevelScheduler::clear() {
  cur_ready_ = 0;
  level_ = 0;
  pending_ = 0;
  ready_[0].clear();
  ready_[1].clear();
  comm_nodes_.clear();
  for (auto& entry : nodes_) delete entry.second;
  nodes_.clear();
  next_sequence_ = 0;
}

bool LevelScheduler::EnablePhaseMerge(bool on) {
  if (level_ == 0) phase_merge_ = on;
  return phase_merge_;
}

DepGraphNode* LevelScheduler::AddCalcNode(DataObj* o) {
  TVSIM_ASSERT(o);
  auto it = nodes_.find(o->gid());
  if (it != nodes_.end()) return it->second;
  DepGraphNode* node = new DepGraphCalcNode(o, next_sequence_++);
  nodes_.emplace(node->gid(), node);
  ready_[cur_ready_].insert(node);
  ++pending_;
  return node;
}

DepGraphNode* LevelScheduler::AddCommNode(const GSimID& id) {
  auto it = nodes_.find(id);
  if (it != nodes_.end()) return it->second;
  DepGraphNode* node = new DepGraphCommNode(id, next_sequence_++);
  nodes_.emplace(id, node);
  comm_nodes_.insert(node);
  return node;
}

void LevelScheduler::AddDependency(DepGraphNode* to, DepGraphNode* from) {
  TVSIM_ASSERT(to != NULL);
  TVSIM_ASSERT(from != NULL);
  to->AddDependency(from);
  ready_[cur_ready_].erase(to);
}

bool LevelScheduler::PopLevel(std::vector<ScheduleElement*>& level, bool& comm_wait) {
  // A level that comes out empty while nodes are still ready is popped again;
  // the loop stands for that repeated pop.
  for (;;) {
    DepGraphNodeSet& cur = ready_[cur_ready_];
    DepGraphNodeSet& next = ready_[1 - cur_ready_];
    next.clear();
    ClearLevel(level);

    std::deque<DepGraphNode*> queue;
    for (DepGraphNode* n : cur) {
      int merged = 0;
      ScheduleElement* element = new ScheduleElement(n->obj());
      level.push_back(element);
      n->SetLevel(level_);
      --pending_;
      queue.assign(n->succ_begin(), n->succ_end());
      while (!queue.empty()) {
        DepGraphNode* s = queue.front();
        queue.pop_front();
        if (s->DecrementDeps() >= 1) {
          s->SetDepsLastLevel(level_);
          continue;
        }
        // s became ready through this element alone: evaluate it right after
        // its trigger within the element, at most two such objects per element.
        if (phase_merge_ && s->GetDepsLastLevel() < level_ && merged <= 1) {
          s->SetLevel(level_);
          element->AddChild(s->obj());
          --pending_;
          ++merged;
          queue.insert(queue.end(), s->succ_begin(), s->succ_end());
        } else {
          next.insert(s);
          s->SetDepsLastLevel(level_);
        }
      }
    }

    cur_ready_ = 1 - cur_ready_;
    ++level_;
    comm_wait = false;

    if (!level.empty()) return true;
    if (!ready_[cur_ready_].empty()) continue;
    if (comm_nodes_.empty()) return pending_ == 0;
    comm_wait = true;
    return true;
  }
}

void LevelScheduler::ClearLevel(std::vector<ScheduleElement*>& level) {
  for (ScheduleElement* element : level) delete element;
  level.clear();
}

void LevelScheduler::GetCommNodes(GSimIDSet& out) {
  out.clear();
  for (DepGraphNode* node : comm_nodes_) out.insert(node->gid());
}

void LevelScheduler::SetAvailableCommNode(const GSimID& id) {
  auto it = nodes_.find(id);
  if (it == nodes_.end()) return;
  DepGraphNode* node = it->second;
  // Only a communication node still waiting releases its dependents, and only
  // once: a second call, or a call for a calculation node, would count the same
  // dependency twice and ready a node before its other dependencies.
  if (comm_nodes_.erase(node) == 0) return;
  node->SetLevel(std::max(level_ - 1, 0));
  for (auto s = node->succ_begin(); s != node->succ_end(); ++s) {
    if ((*s)->DecrementDeps() < 1) ready_[cur_ready_].insert(*s);
  }
}

void LevelScheduler::Print(std::ostream& out) {
  for (const auto& entry : nodes_) {
    out << entry.first << " - " << entry.second->GetDepCount() << " | "
        << entry.second->GetNumDepends() << std::endl;
  }
}

}  // namespace tvsim
