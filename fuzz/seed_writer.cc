// Writes the seed inputs of the record harnesses with the library's own
// writers, from runs of the bundled models and of the harnesses' small
// model: seed_writer <source dir> <corpus dir>. The model-file seeds are the
// bundled models themselves plus a few shapes they lack.

#include <cstdint>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/message.h"
#include "base/time_span.h"
#include "calc_objs/calc_obj_factory.h"
#include "core/gsim_id.h"
#include "core/sim_cur_state.h"
#include "core/tvide_sim.h"
#include "data_objs/data_obj.h"
#include "data_objs/data_obj_set.h"
#include "data_vals/data_val_factory.h"
#include "interfaces/euler_interface.h"
#include "interfaces/pack.h"
#include "interfaces/sbml_interface.h"
#include "interfaces/tvml2_interface.h"
#include "pb/ipc.pb.h"
#include "small_model.h"

using namespace std::string_literals;  // NOLINT: byte prefixes of the seeds

namespace {

// The corpus directory, set once in main before any Write; each seed goes to corpus/target/name.
std::string corpus;

// The target subdirectory must already exist, since the stream does not create it; a file that
// cannot be written is reported and the other seeds are still written.
void Write(const std::string& target, const std::string& name, const std::string& bytes) {
  std::ofstream out(corpus + "/" + target + "/" + name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) std::cerr << "could not write " << target << "/" << name << "\n";
}

// The whole file as raw bytes; a missing file gives an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Prefixes the part with its size in two big-endian bytes, as the harnesses' LongPart reads it; a
// 300-byte part starts 0x01 0x2C, and sizes above 65535 keep only their low 16 bits.
std::string LongPart(const std::string& part) {
  return std::string(1, static_cast<char>(part.size() >> 8 & 0xff)) +
         std::string(1, static_cast<char>(part.size() & 0xff)) + part;
}

// An empty string when Pack returns null.
std::string Frame(const ipc::Envelope& envelope) {
  unsigned long size = 0;
  std::unique_ptr<char[]> frame(Pack(envelope, &size));
  return frame ? std::string(frame.get(), size) : std::string();
}

// Records of every object of a run of `model`, named after `label`.
void ObjectRecords(const std::string& label, tvsim::ModelInterface* model, bool migrate) {
  tvsim::EulerInterface euler;
  base::Message message;
  std::unique_ptr<tvsim::TVIDE_Sim> run = tvsim_fuzz::StartRun(model, &euler, &message);
  // A run that fails to start or to take its first step writes no seeds for this model.
  if (!run || !run->AdvanceStep(&message)) {
    std::cerr << label << ": " << message.GetError() << "\n";
    return;
  }
  tvsim::TVIDE_Sim& sim = *run;
  tvsim::DataValSet& values = sim.default_value_set();
  tvsim::GSimIDSet ids;
  sim.obj_set().GetGIDs(static_cast<tvsim::DataObjType>(0xffff), ids);
  tvsim::DataValFactory factory;
  for (const tvsim::GSimID& id : ids) {
    const tvsim::DataObj* object = sim.obj_set().c_ptr(id);
    const std::string name = label + "-" + std::to_string(id.gid());
    std::ostringstream record;
    if (tvsim::DataObjFactory::SerializeDataObj(object, values, record)) {
      Write("data_obj_record", name, record.str());
    }
    std::ostringstream tree;
    if (object->calc_obj() != nullptr &&
        tvsim::CalcObjFactory::SerializeCalcObj(object->calc_obj(), values, tree)) {
      Write("calc_obj_record", name, tree.str());
    }
    std::ostringstream value;
    if (factory.SerializeDataVal(id, values, value)) Write("data_val_record", name, value.str());
    // Ids below 6 match the migration harness, which picks the id as its first byte modulo 6.
    if (migrate && id.gid() < 6) {
      int size = 0;
      if (!sim.GetObjectSizes(1, &id, &size)) continue;
      std::vector<char> buffer(static_cast<size_t>(size));
      if (!sim.PackObject(id, size, buffer.data())) continue;
      // The first byte of the record is the object's id, then the packed buffer, which is the
      // layout the migration harness takes apart.
      Write(
          "migration_record", name,
          std::string(1, static_cast<char>(id.gid())) + std::string(buffer.begin(), buffer.end()));
      // Unpacks the buffer into the same id right after packing it, the same pack-then-unpack
      // order the migration harness uses.
      sim.UnpackObject(id, size, buffer.data());
    }
  }
  ipc::SpaceTable spaces;
  ipc::NameTable names;
  ipc::ScopeTable scopes;
  ipc::SymbolTable symbols;
  sim.obj_set().StoreTables(&spaces, &names, &scopes, &symbols);
  // The leading zero byte selects the full parse in the naming-tables harness, whose first byte
  // picks the partial parse only when its low bit is set.
  Write("naming_tables", label,
        std::string(1, '\0') + LongPart(spaces.SerializeAsString()) +
            LongPart(names.SerializeAsString()) + LongPart(scopes.SerializeAsString()) +
            LongPart(symbols.SerializeAsString()));
  std::ostringstream clock;
  sim.sim_state().Serialize(clock);
  // The first byte tags the form of a time record: 0 for text, 1 for binary spans, 2 for a clock
  // record, as TimeRecords writes them too.
  Write("time_record", "clock-" + label, std::string(1, '\2') + clock.str());
  sim.Finalize();
}

void TimeRecords() {
  const char* texts[] = {"0.01", "1e-3 s", "12.5e+2ms", "-7/2", "100", "0.000000001"};
  int n = 0;
  // The s suffix keeps the zero byte; a plain "\0" would convert to an empty string.
  for (const char* text : texts) Write("time_record", "text-" + std::to_string(n++), "\0"s + text);
  std::ostringstream binary;
  base::TimeSpan(-3, 7).Serialize(binary);
  base::TimeScale(1000, 1).Serialize(binary);
  base::TimeStep(1, 100).Serialize(binary);
  base::TimeDuration(10).Serialize(binary);
  Write("time_record", "binary", "\1"s + binary.str());
  tvsim::SimCurState clock(base::TimeDuration(7, 2), base::TimeStep(1, 4));
  clock.set_cycle_ratio(3);
  // Advanced once with ++ before it is written.
  ++clock;
  std::ostringstream record;
  clock.Serialize(record);
  Write("time_record", "clock-quarter", "\2"s + record.str());
}

void Messages(const std::string& tvml) {
  ipc::Envelope put;
  put.set_type(ipc::Envelope::MODEL_PUT_REQUEST);
  // Only the first 2000 bytes of the model go in, keeping the serialized envelope well within the
  // two-byte size that LongPart can state.
  put.mutable_model_put_request()->set_body(tvml.substr(0, 2000));
  ipc::Envelope probe;
  probe.set_type(ipc::Envelope::MODEL_PROBE_REQUEST);
  probe.mutable_model_probe_request()->set_url("morix:///6d1c2f3e-5a4b-4c8d-9e0f-112233445566");
  ipc::Envelope cancel;
  cancel.set_type(ipc::Envelope::SIMULATION_CANCEL_REQUEST);
  cancel.mutable_simulation_cancel_request()->set_simulation_id(
      "0f8e4c2a-5b1d-4e6f-9a3c-7d2b1e0f4a58");
  ipc::Envelope list;
  list.set_type(ipc::Envelope::SIMULATION_LIST_REQUEST);
  list.mutable_simulation_list_request()->set_type(ipc::SimulationListRequest::ALL);
  ipc::Envelope progress;
  progress.set_type(ipc::Envelope::SIMULATION_PROGRESS);
  ipc::Envelope ping;
  ping.set_type(ipc::Envelope::PING_REQUEST);
  ipc::Envelope exit;
  exit.set_type(ipc::Envelope::EXIT_NOTIFICATION);

  // Length-prefixed envelopes one after another, with the put request twice.
  Write("service_request", "put-put-probe",
        LongPart(put.SerializeAsString()) + LongPart(put.SerializeAsString()) +
            LongPart(probe.SerializeAsString()));
  Write("service_request", "cancel-list",
        LongPart(cancel.SerializeAsString()) + LongPart(list.SerializeAsString()));
  int n = 0;
  for (const ipc::Envelope* e : {&put, &probe, &cancel, &list, &progress, &ping, &exit}) {
    // Each frame is followed by a ping frame, so the frame harness's loop reaches a second frame
    // after the first.
    Write("message_frame", "frame-" + std::to_string(n++), Frame(*e) + Frame(ping));
  }
}

// <doc><math>...</math></doc> around each math block of the text, and one
// document with all of them.
void MathBlocks(const std::string& label, const std::string& text) {
  std::string all = "<doc>";
  int n = 0;
  // The search resumes at the closing tag of the last block; a block without "</math>" ends the
  // scan.
  for (size_t at = text.find("<math"); at != std::string::npos; at = text.find("<math", at)) {
    const size_t end = text.find("</math>", at);
    if (end == std::string::npos) break;
    // The 7 is the length of "</math>", so the block includes its closing tag.
    const std::string block = text.substr(at, end + 7 - at);
    Write("mathml", label + "-" + std::to_string(n++), "<doc>" + block + "</doc>");
    all += block;
    at = end;
  }
  // Written even when no block was found, as an empty "<doc></doc>".
  Write("mathml", label + "-all", all + "</doc>");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: seed_writer <source dir> <corpus dir>\n";
    return 2;
  }
  const std::string source = argv[1];
  corpus = argv[2];
  const std::string tvml_path = source + "/models/decay.tvml";
  const std::string sbml_path = source + "/models/decay_sbml.xml";
  const std::string tvml = ReadFile(tvml_path);
  const std::string sbml = ReadFile(sbml_path);

  tvsim_fuzz::SmallModel small;
  // Only the small model writes migration records.
  ObjectRecords("small", &small, true);
  tvsim::TVML2Interface tvml_model(tvml_path, false);
  ObjectRecords("decay-tvml", &tvml_model, false);
  tvsim::SBMLInterface sbml_model(sbml_path);
  ObjectRecords("decay-sbml", &sbml_model, false);
  TimeRecords();
  Messages(tvml);
  MathBlocks("decay-tvml", tvml);
  MathBlocks("decay-sbml", sbml);
  // The bundled model files go in unchanged, as seeds for both the model harnesses and the
  // settings harness.
  Write("tvml_model", "decay.tvml", tvml);
  Write("sbml_model", "decay_sbml.xml", sbml);
  Write("model_settings", "decay.tvml", tvml);
  Write("model_settings", "decay_sbml.xml", sbml);
  return 0;
}
