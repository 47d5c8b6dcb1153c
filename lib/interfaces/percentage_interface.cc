/*
 * Publishes the run's progress as one byte in a named shared-memory segment. Initialize opens or
 * creates the segment and maps it. AdvanceStep stores PercentDone of the clock's fraction there on
 * every step. The destructor releases the mapping before the handle. AdvanceStep requires a
 * successful Initialize first.
 */
#include "interfaces/percentage_interface.h"

#include <boost/interprocess/exceptions.hpp>
#include <boost/interprocess/mapped_region.hpp>
#include <boost/interprocess/permissions.hpp>
#include <boost/interprocess/shared_memory_object.hpp>
#include <cmath>
#include <cstdint>

#include "base/assert.h"
#include "base/message.h"
#include "core/sim_cur_state.h"

namespace tvsim {

namespace {

const char kFile[] = "../../../lib/interfaces/percentage_interface";

}  // namespace

int PercentDone(double fraction) {
  // (int) of a not-a-number or infinite value is undefined; a run without a
  // whole step can hand us either.
  if (std::isnan(fraction) || fraction <= 0.0) return 0;
  if (fraction >= 1.0) return 100;
  // The checks above leave the fraction strictly between 0 and 1, so the product lies strictly
  // between 0 and 100. The cast truncates it, e.g. 0.999 gives 99.
  return static_cast<int>(100.0 * fraction);
}

PercentageInterface::PercentageInterface(const char* name) : name_(name != nullptr ? name : "") {}

PercentageInterface::~PercentageInterface() {
  // Reset in this order so the mapping goes before the handle it was made from.
  region_.reset();
  segment_.reset();
}

bool PercentageInterface::Initialize(InterfaceInitOptions& options,
                                     std::set<ObjSetRequest>& /*requests*/,
                                     base::Message* message) {
  namespace bi = boost::interprocess;
  options.RequestTimer("Percentage");
  // Dropped first, so a repeated Initialize does not keep the old mapping, and a failure below
  // leaves both members null.
  region_.reset();
  segment_.reset();
  try {
    std::unique_ptr<bi::shared_memory_object> segment(new bi::shared_memory_object(
        bi::open_or_create, name_.c_str(), bi::read_write, bi::permissions(0644)));
    // Sizing to one byte every time makes a newly created segment usable and gives an existing one
    // the same size.
    segment->truncate(1);
    std::unique_ptr<bi::mapped_region> region(new bi::mapped_region(*segment, bi::read_write));
    // Moved into the members only after both steps succeed, so a throw leaves neither member set.
    segment_ = std::move(segment);
    region_ = std::move(region);
  } catch (const bi::interprocess_exception& e) {
    message->Error(__LINE__, kFile, e.what());
    return false;
  }
  return true;
}

bool PercentageInterface::AdvanceStep(DataObjSet& /*objects*/, DataValSet& /*values*/,
                                      const SimCurState& state, CalcObjEvaluator* /*evaluator*/,
                                      base::Message* /*message*/) {
  TVSIM_ASSERT(region_ != nullptr);
  // One byte, written whole; the service reads it without a lock.
  *static_cast<volatile int8_t*>(region_->get_address()) =
      static_cast<int8_t>(PercentDone(state.percentage()));
  return true;
}

}  // namespace tvsim
