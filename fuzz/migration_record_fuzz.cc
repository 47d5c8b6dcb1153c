// A migration buffer (as a partitioner hands it over from another process)
// through the driver's UnpackObject, in place of an object that has just
// left; an object it accepts packs again.

#include <cstring>
#include <memory>
#include <vector>

#include "base/message.h"
#include "base/time_span.h"
#include "core/gsim_id.h"
#include "core/tvide_sim.h"
#include "fuzz_support.h"
#include "interfaces/euler_interface.h"
#include "interfaces/sim_interface.h"
#include "small_model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The buffer a partitioner hands over is never null: at least one byte.
  if (size < 2 || size > (1u << 20)) return 0;
  tvsim_fuzz::SmallModel model;
  tvsim::EulerInterface euler;
  base::Message message;
  std::unique_ptr<tvsim::TVIDE_Sim> run = tvsim_fuzz::StartRun(&model, &euler, &message);
  if (!run) return 0;
  tvsim::TVIDE_Sim& sim = *run;

  // The first byte names the object that leaves (0 to 4) or a free id.
  const tvsim::GSimID id(data[0] % 6);
  if (sim.obj_set().c_ptr(id) != nullptr) {
    int size_out = 0;
    TVSIM_FUZZ_CHECK(sim.GetObjectSizes(1, &id, &size_out));
    std::vector<char> gone(static_cast<size_t>(size_out));
    TVSIM_FUZZ_CHECK(sim.PackObject(id, size_out, gone.data()));
  }
  std::vector<char> buffer(data + 1, data + size);
  if (!sim.UnpackObject(id, static_cast<int>(buffer.size()), buffer.data())) return 0;
  TVSIM_FUZZ_CHECK(sim.obj_set().c_ptr(id) != nullptr);
  int again = 0;
  TVSIM_FUZZ_CHECK(sim.GetObjectSizes(1, &id, &again));
  std::vector<char> out(static_cast<size_t>(again));
  TVSIM_FUZZ_CHECK(sim.PackObject(id, again, out.data()));
  return 0;
}
