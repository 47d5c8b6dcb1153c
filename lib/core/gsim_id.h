#ifndef TVSIM_CORE_GSIM_ID_H_
#define TVSIM_CORE_GSIM_ID_H_

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <set>
#include <type_traits>
#include <vector>

namespace tvsim {

// Global id of a simulation object: an object number and a sub-id. Model
// objects have non-negative numbers; negative numbers are reserved. The
// sub-id is -1 (none) for every id the system hands out, except for time.
//
// Both fields take part in equality, ordering, printing and the binary form
// (8 bytes: gid then sub-id, host byte order, through base::AssignAndWrite and
// base::ReadAndAssign).
class GSimID {
 public:
  constexpr GSimID() : gid_(-1), sub_id_(-1) {}
  constexpr explicit GSimID(int gid) : gid_(gid), sub_id_(-1) {}
  constexpr GSimID(int gid, int sub_id) : gid_(gid), sub_id_(sub_id) {}

  constexpr int32_t gid() const { return gid_; }
  constexpr int32_t sub_id() const { return sub_id_; }
  constexpr bool IsNegative() const { return gid_ < 0; }

  constexpr bool operator==(const GSimID& other) const {
    return gid_ == other.gid_ && sub_id_ == other.sub_id_;
  }
  constexpr bool operator!=(const GSimID& other) const { return !(*this == other); }
  // By gid, then by sub-id.
  constexpr bool operator<(const GSimID& other) const {
    return gid_ < other.gid_ || (gid_ == other.gid_ && sub_id_ < other.sub_id_);
  }

 private:
  int32_t gid_;
  int32_t sub_id_;
};

static_assert(sizeof(GSimID) == 8, "the binary form of a GSimID is 8 bytes");
static_assert(std::is_trivially_copyable<GSimID>::value, "GSimID is written raw");

// The gid in decimal, then "." and the sub-id only when the sub-id is not
// negative: TIME_VAR_ID prints as "-2.1", UNDEFINED_VAR_ID as "-1".
std::ostream& operator<<(std::ostream& os, const GSimID& id);

// No variable; equal to a default-constructed id.
constexpr GSimID UNDEFINED_VAR_ID(-1, -1);
// The simulated time, kept by the driver as a ghost object and value slot 0.
constexpr GSimID TIME_VAR_ID(-2, 1);

// Bit mask of object kinds. Every object has exactly one kind; masks combine
// kinds (0xffff is every kind).
enum DataObjType : int32_t {
  ODE_OBJ = 1,
  ODE_DELAY_OBJ = 2,
  FUNC_OBJ = 4,
  FUNC_DELAY_OBJ = 8,
  STATIC_PARAM_OBJ = 16,
  TIME_SERIES_OBJ = 32,
  PREPROCESS_OBJ = 64,
  POSTPROCESS_OBJ = 128,
  GHOST_OBJ = 256,
  GHOST_DELAY_OBJ = 512,
};

static_assert(sizeof(DataObjType) == 4, "DataObjType is a 32-bit mask");

constexpr DataObjType operator|(DataObjType a, DataObjType b) {
  return static_cast<DataObjType>(static_cast<int32_t>(a) | static_cast<int32_t>(b));
}

// What an iteration over an object set does about communication between
// processes. NO_COMM walks the plan's objects directly; any other value walks
// phase by phase with the communication phases in between (the integrators
// use 2 and 3, which are not told apart).
enum CommRequest : int32_t {
  NO_COMM = 1,
};

static_assert(sizeof(CommRequest) == 4, "CommRequest is a 32-bit value");

// Key of an evaluation plan: the kinds of objects, the communication wish and
// whether the plan is dependency-aware. Plug-ins name the object sets they
// iterate with it.
class ObjSetRequest {
 public:
  constexpr ObjSetRequest()
      : type_(static_cast<DataObjType>(0)), comm_(NO_COMM), check_deps_(false) {}
  constexpr ObjSetRequest(DataObjType type, CommRequest comm)
      : type_(type), comm_(comm), check_deps_(false) {}
  constexpr ObjSetRequest(DataObjType type, CommRequest comm, bool check_deps)
      : type_(type), comm_(comm), check_deps_(check_deps) {}

  constexpr const DataObjType& type() const { return type_; }
  constexpr const CommRequest& comm() const { return comm_; }
  constexpr bool check_deps() const { return check_deps_; }

  // By type, then comm, then check_deps (false before true): the order in
  // which the driver builds plans.
  constexpr bool operator<(const ObjSetRequest& other) const {
    if (type_ != other.type_) return type_ < other.type_;
    if (comm_ != other.comm_) return comm_ < other.comm_;
    return !check_deps_ && other.check_deps_;
  }
  constexpr bool operator!=(const ObjSetRequest& other) const {
    return type_ != other.type_ || comm_ != other.comm_ || check_deps_ != other.check_deps_;
  }
  constexpr bool operator==(const ObjSetRequest& other) const { return !(*this != other); }

 private:
  DataObjType type_;
  CommRequest comm_;
  bool check_deps_;
};

// All objects, no communication.
constexpr ObjSetRequest ALL_OBJ_NO_COMM(static_cast<DataObjType>(0xffff), NO_COMM);

// An ordered set of ids, iterated in ascending order.
//
// Kept flat: a vector whose front is sorted and free of repeats, and whose
// back holds the ids inserted out of order since the last read. Every read
// sorts that back in first, so that building a set of n ids costs O(n log n)
// without a node per id. Reads through a const set may therefore rearrange
// it: a set is not shared between threads while it is being filled.
class GSimIDSet {
 public:
  typedef std::vector<GSimID>::const_iterator const_iterator;
  typedef const_iterator iterator;

  // Ids already present are ignored.
  void insert(const GSimID& id);
  void insert(const GSimIDSet& other);
  void insert(const std::vector<GSimID>& ids);
  void insert(const GSimID* ids, const int& count);

  // Number removed (0 or 1).
  size_t erase(const GSimID& id);
  // Total number removed.
  size_t erase(const GSimIDSet& other);

  // The ids held by both sets; this set is unchanged.
  GSimIDSet intersect(const GSimIDSet& other) const;

  void clear() {
    ids_.clear();
    sorted_ = 0;
  }
  size_t size() const {
    Normalize();
    return ids_.size();
  }
  bool empty() const { return ids_.empty(); }
  const_iterator begin() const {
    Normalize();
    return ids_.begin();
  }
  const_iterator end() const {
    Normalize();
    return ids_.end();
  }

  // Copies the ids in ascending order to out and returns their number. out
  // must have room for size() ids; it may be null only when the set is empty.
  int32_t CopyToArray(GSimID* out) const;

 private:
  // Sorts the ids inserted out of order into the sorted front.
  void Normalize() const {
    if (sorted_ != ids_.size()) SortBack();
  }
  void SortBack() const;

  mutable std::vector<GSimID> ids_;
  // Length of the sorted, repeat-free front of ids_.
  mutable size_t sorted_ = 0;
};

// "(", every id followed by one blank, then ")".
std::ostream& operator<<(std::ostream& os, const GSimIDSet& ids);

}  // namespace tvsim

#endif  // TVSIM_CORE_GSIM_ID_H_
