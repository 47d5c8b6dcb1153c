#ifndef TVSIM_BASE_UUID_GENERATOR_H_
#define TVSIM_BASE_UUID_GENERATOR_H_

#include <boost/random/mersenne_twister.hpp>
#include <boost/uuid/random_generator.hpp>
#include <string>

namespace base {

// Source of random (version 4) uuids in their 36-character text form. The
// engine is seeded once, from std::random_device, so generators built at the
// same moment (in one process or in a restarted one) hand out different
// uuids. Used by one thread at a time.
class UuidGenerator {
 public:
  UuidGenerator();
  // The generator holds the engine's address: no copies, no moves.
  UuidGenerator(const UuidGenerator&) = delete;
  UuidGenerator& operator=(const UuidGenerator&) = delete;

  // A new uuid, e.g. "6f1c0a52-39c4-4e0b-9d2f-81a7c3e5b901".
  std::string operator()();

 private:
  boost::random::mt19937 engine_;
  boost::uuids::basic_random_generator<boost::random::mt19937> generator_;
};

}  // namespace base

#endif  // TVSIM_BASE_UUID_GENERATOR_H_
