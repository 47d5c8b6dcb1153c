#include "base/uuid_generator.h"

#include <boost/uuid/uuid_io.hpp>
#include <random>

namespace base {

UuidGenerator::UuidGenerator() : engine_(), generator_(&engine_) {
  // Seeding from the clock in seconds would give two generators started in
  // the same second the same uuids; those name simulations and shared-memory
  // segments, so they must not repeat.
  std::random_device device;
  std::seed_seq seeds{device(), device(), device(), device(),
                      device(), device(), device(), device()};
  engine_.seed(seeds);
}

std::string UuidGenerator::operator()() { return boost::uuids::to_string(generator_()); }

}  // namespace base
