#include "core/level_scheduler.h"

#include <algorithm>
#include <deque>
#include <utility>

#include "base/assert.h"
#include "data_objs/data_obj.h"

namespace tvsim {

ScheduleElement::ScheduleElement(DataObj* o) {
  TVSIM_ASSERT(o);
  in_place_[size_++] = o;
}

void ScheduleElement::Reset(DataObj* o) {
  TVSIM_ASSERT(o);
  more_.clear();
  in_place_[0] = o;
  size_ = 1;
}

void ScheduleElement::AddChild(DataObj* o) {
  TVSIM_ASSERT(o);
  if (size_ < kInPlace) {
    in_place_[size_++] = o;
    return;
  }
  if (more_.empty()) more_.assign(in_place_, in_place_ + kInPlace);
  more_.push_back(o);
  ++size_;
}

bool DepGraphNodeOrder::operator()(const DepGraphNode* a, const DepGraphNode* b) const {
  return a->sequence() < b->sequence();
}

void DepGraphNode::AddDependency(DepGraphNode* node) {
  TVSIM_ASSERT(node != NULL);
  std::vector<DepGraphNode*>& successors = node->successors_;
  if (successors.empty() || successors.back()->sequence() < sequence_) {
    successors.push_back(this);
  } else {
    const auto at =
        std::lower_bound(successors.begin(), successors.end(), this, DepGraphNodeOrder());
    if (*at == this) return;
    successors.insert(at, this);
  }
  ++dep_count_;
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

LevelScheduler::~LevelScheduler() {
  clear();
  for (ScheduleElement* element : spare_elements_) delete element;
}

void LevelScheduler::clear() {
  cur_ready_ = 0;
  level_ = 0;
  pending_ = 0;
  ready_[0].clear();
  ready_[1].clear();
  comm_nodes_.clear();
  nodes_.clear();
  calc_node_pool_.clear();
  comm_node_pool_.clear();
  by_number_.clear();
  by_id_.clear();
  next_sequence_ = 0;
}

namespace {

// Largest id number the table holds beyond the number of nodes: ids come
// densely from 0, and a stray large id must not size the table.
constexpr size_t kTableSlack = 4096;

bool IsModelId(const GSimID& id) { return id.sub_id() == -1 && id.gid() >= 0; }

}  // namespace

DepGraphNode* LevelScheduler::FindNode(const GSimID& id) const {
  if (IsModelId(id) && static_cast<size_t>(id.gid()) < by_number_.size()) {
    if (DepGraphNode* node = by_number_[id.gid()]) return node;
  }
  if (by_id_.empty()) return nullptr;
  const auto it = by_id_.find(id);
  return it == by_id_.end() ? nullptr : it->second;
}

void LevelScheduler::AddNode(DepGraphNode* node) {
  nodes_.push_back(node);
  const GSimID& id = node->gid();
  const size_t number = static_cast<size_t>(id.gid());
  if (IsModelId(id) && number < 2 * nodes_.size() + kTableSlack) {
    if (number >= by_number_.size()) {
      by_number_.resize(std::max(number + 1, 2 * by_number_.size()), nullptr);
    }
    by_number_[number] = node;
  } else {
    by_id_.emplace(id, node);
  }
}

void LevelScheduler::MakeReady(DepGraphNode* node) {
  node->ready_ = true;
  ready_[cur_ready_].push_back(node);
}

std::vector<DepGraphNode*>& LevelScheduler::ReadyNodes() {
  std::vector<DepGraphNode*>& ready = ready_[cur_ready_];
  ready.erase(std::remove_if(ready.begin(), ready.end(),
                             [](const DepGraphNode* node) { return !node->ready_; }),
              ready.end());
  if (!std::is_sorted(ready.begin(), ready.end(), DepGraphNodeOrder())) {
    std::sort(ready.begin(), ready.end(), DepGraphNodeOrder());
  }
  ready.erase(std::unique(ready.begin(), ready.end()), ready.end());
  return ready;
}

bool LevelScheduler::EnablePhaseMerge(bool on) {
  if (level_ == 0) phase_merge_ = on;
  return phase_merge_;
}

DepGraphNode* LevelScheduler::AddCalcNode(DataObj* o) {
  TVSIM_ASSERT(o);
  if (DepGraphNode* found = FindNode(o->gid())) return found;
  calc_node_pool_.emplace_back(o, next_sequence_++);
  DepGraphNode* node = &calc_node_pool_.back();
  AddNode(node);
  MakeReady(node);
  ++pending_;
  return node;
}

DepGraphNode* LevelScheduler::AddCommNode(const GSimID& id) {
  if (DepGraphNode* found = FindNode(id)) return found;
  comm_node_pool_.emplace_back(id, next_sequence_++);
  DepGraphNode* node = &comm_node_pool_.back();
  AddNode(node);
  comm_nodes_.insert(node);
  return node;
}

void LevelScheduler::AddDependency(DepGraphNode* to, DepGraphNode* from) {
  TVSIM_ASSERT(to != NULL);
  TVSIM_ASSERT(from != NULL);
  to->AddDependency(from);
  // Leaves the next level's set; the entry is dropped when the level is popped.
  to->ready_ = false;
}

bool LevelScheduler::PopLevel(std::vector<ScheduleElement*>& level, bool& comm_wait) {
  // A level that comes out empty while nodes are still ready is popped again;
  // the loop stands for that repeated pop.
  for (;;) {
    std::vector<DepGraphNode*>& cur = ReadyNodes();
    std::vector<DepGraphNode*>& next = ready_[1 - cur_ready_];
    next.clear();
    ClearLevel(level);

    std::deque<DepGraphNode*> queue;
    for (DepGraphNode* n : cur) {
      n->ready_ = false;
      int merged = 0;
      ScheduleElement* element = nullptr;
      if (spare_elements_.empty()) {
        element = new ScheduleElement(n->obj());
      } else {
        element = spare_elements_.back();
        spare_elements_.pop_back();
        element->Reset(n->obj());
      }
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
          next.push_back(s);
          s->SetDepsLastLevel(level_);
        }
      }
    }
    cur.clear();
    // The following level in sequence order, each node once.
    std::sort(next.begin(), next.end(), DepGraphNodeOrder());
    next.erase(std::unique(next.begin(), next.end()), next.end());
    for (DepGraphNode* n : next) n->ready_ = true;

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
  spare_elements_.insert(spare_elements_.end(), level.begin(), level.end());
  level.clear();
}

std::vector<DepGraphNode*> LevelScheduler::FindCycle() const {
  // Depth-first over the successor edges of the unscheduled nodes, with an
  // explicit stack: a chain of dependencies may be as long as the model. A
  // successor found on the stack closes a cycle.
  enum : char { kUnseen, kOnStack, kDone };
  std::vector<char> state(nodes_.size(), kUnseen);
  auto index = [](const DepGraphNode* node) { return static_cast<size_t>(node->sequence()); };
  auto left = [](const DepGraphNode* node) { return node->level() < 0; };
  std::vector<std::pair<DepGraphNode*, DepGraphNode::succ_iterator>> stack;
  for (DepGraphNode* root : nodes_) {
    if (!left(root) || state[index(root)] != kUnseen) continue;
    state[index(root)] = kOnStack;
    stack.emplace_back(root, root->succ_begin());
    while (!stack.empty()) {
      DepGraphNode* node = stack.back().first;
      DepGraphNode::succ_iterator& next = stack.back().second;
      if (next == node->succ_end()) {
        state[index(node)] = kDone;
        stack.pop_back();
        continue;
      }
      DepGraphNode* s = *next++;
      if (!left(s) || state[index(s)] == kDone) continue;
      if (state[index(s)] == kUnseen) {
        state[index(s)] = kOnStack;
        stack.emplace_back(s, s->succ_begin());
        continue;
      }
      // s is on the stack: the path from s to node, then back to s. Along
      // successor edges each member is read by the next; reversed, each
      // reads the next.
      std::vector<DepGraphNode*> cycle;
      for (auto it = stack.rbegin(); it->first != s; ++it) cycle.push_back(it->first);
      cycle.push_back(s);
      std::rotate(cycle.begin(), std::min_element(cycle.begin(), cycle.end(), DepGraphNodeOrder()),
                  cycle.end());
      return cycle;
    }
  }
  return {};
}

void LevelScheduler::GetCommNodes(GSimIDSet& out) {
  out.clear();
  for (DepGraphNode* node : comm_nodes_) out.insert(node->gid());
}

void LevelScheduler::SetAvailableCommNode(const GSimID& id) {
  DepGraphNode* node = FindNode(id);
  if (node == nullptr) return;
  // Only a communication node still waiting releases its dependents, and only
  // once: a second call, or a call for a calculation node, would count the same
  // dependency twice and ready a node before its other dependencies.
  if (comm_nodes_.erase(node) == 0) return;
  node->SetLevel(std::max(level_ - 1, 0));
  for (auto s = node->succ_begin(); s != node->succ_end(); ++s) {
    if ((*s)->DecrementDeps() < 1) MakeReady(*s);
  }
}

void LevelScheduler::Print(std::ostream& out) {
  std::vector<const DepGraphNode*> by_id(nodes_.begin(), nodes_.end());
  std::sort(by_id.begin(), by_id.end(),
            [](const DepGraphNode* a, const DepGraphNode* b) { return a->gid() < b->gid(); });
  for (const DepGraphNode* node : by_id) {
    out << node->gid() << " - " << node->GetDepCount() << " | " << node->GetNumDepends()
        << std::endl;
  }
}

}  // namespace tvsim
