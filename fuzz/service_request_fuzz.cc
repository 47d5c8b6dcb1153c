// Service requests that start no process, as the daemon hands them over:
// model puts into a pool (and the pooled model's address read back), pool
// addresses as a probe request names them, cancels of simulations this
// supervisor never started, and the list of running simulations.

#include <fstream>
#include <iterator>
#include <string>

#include "base/uuid_generator.h"
#include "fuzz_support.h"
#include "pb/ipc.pb.h"
#include "sys/pool.h"
#include "sys/simulation_supervisor.h"

namespace {

std::string FileText(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

// A run of envelopes, each preceded by its two-byte big-endian length.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tvsim_fuzz::Bytes bytes(data, size);
  Pool pool(tvsim_fuzz::ScratchDir());
  base::UuidGenerator uuids;
  SimulationSupervisor supervisor("/nonexistent/tvsim-simulator", uuids, nullptr,
                                  "/nonexistent/mpiexec");
  while (bytes.size() > 0) {
    ipc::Envelope envelope;
    if (!envelope.ParseFromString(bytes.LongPart())) continue;
    switch (envelope.type()) {
      case ipc::Envelope::MODEL_PUT_REQUEST: {
        if (!envelope.has_model_put_request()) break;
        const std::string& body = envelope.model_put_request().body();
        ipc::ModelPutResponse response;
        if (pool.PutModel(body, &response) != 1) break;
        TVSIM_FUZZ_CHECK(response.status() == ipc::ModelPutResponse::OK);
        char* path = nullptr;
        TVSIM_FUZZ_CHECK(pool.GetModelPath(response.url().c_str(), &path) == 1);
        TVSIM_FUZZ_CHECK(FileText(path) == body);
        break;
      }
      case ipc::Envelope::MODEL_PROBE_REQUEST: {
        if (!envelope.has_model_probe_request()) break;
        char* path = nullptr;
        if (pool.GetModelPath(envelope.model_probe_request().url().c_str(), &path) == 1) {
          TVSIM_FUZZ_CHECK(path != nullptr);
        }
        break;
      }
      case ipc::Envelope::SIMULATION_CANCEL_REQUEST: {
        if (!envelope.has_simulation_cancel_request()) break;
        ipc::SimulationCancelResponse response;
        TVSIM_FUZZ_CHECK(supervisor.KillSimulation(
                             envelope.simulation_cancel_request().simulation_id(), &response) ==
                         -1);
        break;
      }
      case ipc::Envelope::SIMULATION_LIST_REQUEST: {
        ipc::SimulationListResponse response;
        supervisor.GetAllSimulations(&response);
        TVSIM_FUZZ_CHECK(response.profile_size() == 0);
        break;
      }
      default:
        break;
    }
  }
  return 0;
}
