#ifndef TVSIM_BASE_BINARY_IO_H_
#define TVSIM_BASE_BINARY_IO_H_

#include <istream>
#include <ostream>
#include <type_traits>

namespace base {

// Writes the sizeof(T) bytes of *value in host byte order, nothing before or after.
template <typename T>
void AssignAndWrite(std::ostream& out, const T* value) {
  static_assert(std::is_trivially_copyable<T>::value, "raw records need trivially copyable values");
  const T copy = *value;
  out.write(reinterpret_cast<const char*>(&copy), sizeof(T));
}

// Reads sizeof(T) bytes into *value. On a short read the target is left
// unchanged; callers detect it from the stream's state.
template <typename T>
void ReadAndAssign(std::istream& in, T* value) {
  static_assert(std::is_trivially_copyable<T>::value, "raw records need trivially copyable values");
  T temp;
  in.read(reinterpret_cast<char*>(&temp), sizeof(T));
  if (in.gcount() == static_cast<std::streamsize>(sizeof(T))) *value = temp;
}

static_assert(sizeof(long) == 8, "records hold 64-bit longs");
static_assert(sizeof(int) == 4, "records hold 32-bit ints");
static_assert(sizeof(double) == 8, "records hold 64-bit doubles");

}  // namespace base

#endif  // TVSIM_BASE_BINARY_IO_H_
