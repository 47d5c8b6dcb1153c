#ifndef TVSIM_DATA_VALS_DATA_VAL_H_
#define TVSIM_DATA_VALS_DATA_VAL_H_

#include <cstddef>
#include <cstdint>
#include <ostream>

namespace tvsim {

class DataValSet;

// Kind of a value; the first field of every value record. There is no kind 0.
enum DataValType : int32_t {
  DATAVAL_NONE = 1,    // a value without payload
  DATAVAL_DOUBLE = 2,  // one double
};

static_assert(sizeof(DataValType) == 4, "the kind of a value record is 4 bytes");

// The id convention of value handles:
//   id >= 0   a variable: element id of the current buffer of a value set;
//   id == -1  no storage (DATAVAL_NONE);
//   id <= -2  a constant: element (-id - 2) of the shared constant storage.
// Maps a constant index to its id and an id back to its index (its own inverse).
inline int ConstIDToLID(int n) { return -n - 2; }

// Handle of one value. The handle names its storage by id; the storage itself
// belongs to the value store (DataValSet / DataValManager), which also owns
// every handle.
class DataVal {
 public:
  DataVal(DataValType type, int id) : type_(type), id_(id) {}
  DataVal(const DataVal&) = delete;
  DataVal& operator=(const DataVal&) = delete;
  virtual ~DataVal() {}

  // Payload size in bytes.
  virtual size_t bytes() const { return 0; }
  // Address of the payload storage; null without payload.
  virtual void* adr() const { return nullptr; }
  // Writes the payload, reading it through values.
  virtual bool SerializeData(const DataValSet& values, std::ostream& os) const = 0;
  // Payload bytes in the value record.
  virtual size_t GetDataPackedSize() const = 0;
  // "(unknown DataVal:<id>)".
  virtual void Print(std::ostream& os) const;

  int id() const { return id_; }
  void set_id(int id) { id_ = id; }
  DataValType type() const { return type_; }

  // The value record: the kind as 4 bytes, then the payload. Returns what
  // SerializeData returns.
  bool Serialize(const DataValSet& values, std::ostream& os) const;
  // Size of the value record: the payload plus the 4 kind bytes.
  size_t GetPackedSize() const { return GetDataPackedSize() + sizeof(int32_t); }

 private:
  friend class DataValSet;  // keeps store_index_

  DataValType type_;
  int32_t id_;
  // Place of the handle in its store's list of owned handles; kNotStored
  // while no store owns it.
  static constexpr size_t kNotStored = static_cast<size_t>(-1);
  size_t store_index_ = kNotStored;
};

std::ostream& operator<<(std::ostream& os, const DataVal& val);

// A double value. The number lives in the storage its id names, reached
// through the value set the handle was created through (not owned): a
// variable's value() reads that set's current buffer.
class DataValDouble : public DataVal {
 public:
  DataValDouble(DataValSet* values, int id) : DataVal(DATAVAL_DOUBLE, id), values_(values) {}

  size_t bytes() const override { return sizeof(double); }
  void* adr() const override;
  // Writes the 8 bytes of the double as values (not the remembered set) holds it.
  bool SerializeData(const DataValSet& values, std::ostream& os) const override;
  size_t GetDataPackedSize() const override { return sizeof(double); }
  // The double with the stream's current formatting.
  void Print(std::ostream& os) const override;

  void SetValue(double x);
  double value() const;

 private:
  DataValSet* values_;
};

// A value without payload (id -1): pre- and post-processing objects that have
// no value yet get one under their global id.
class DataValNone : public DataVal {
 public:
  DataValNone() : DataVal(DATAVAL_NONE, -1) {}

  bool SerializeData(const DataValSet&, std::ostream&) const override { return true; }
  size_t GetDataPackedSize() const override { return 0; }
};

// Kind and payload size of a value.
struct DataValInfo {
  DataValInfo() : type(DATAVAL_NONE), size(0) {}
  DataValInfo(DataValType type, size_t size) : type(type), size(size) {}

  DataValType type;
  size_t size;
};

}  // namespace tvsim

#endif  // TVSIM_DATA_VALS_DATA_VAL_H_
