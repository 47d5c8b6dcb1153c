#include "interfaces/output_interface.h"

#include <boost/uuid/uuid_io.hpp>
#include <locale>
#include <sstream>

#include "base/assert.h"
#include "base/message.h"
#include "core/sim_cur_state.h"
#include "data_objs/data_obj.h"
#include "data_objs/data_obj_set.h"
#include "data_objs/data_obj_set_evaluator.h"
#include "data_vals/data_val_set.h"
#include "interfaces/writer_support.h"

namespace tvsim {

namespace {

constexpr char kFile[] = "../../../lib/interfaces/output_interface";

}  // namespace

void WriteFormattedLine(const std::string& format, const DataObjSet& set, const DataObj& object,
                        const std::string& time_text, const DataValSet& values,
                        FormatIdKind id_kind, std::ostream& out) {
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      out << format[i];
      continue;
    }
    // A lone '%' at the end ends the format.
    if (++i == format.size()) break;
    switch (format[i]) {
      case 'F':
        out << object.GetFullName(set);
        break;
      case 'M':
        out << boost::uuids::to_string(object.module_id(set));
        break;
      case 'N':
        out << object.object_name(set);
        break;
      case 'T':
        out << time_text;
        break;
      case 'V':
        out << values[object.lid()];
        break;
      case 'm':
        if (id_kind == FormatIdKind::kLocalId) {
          out << object.lid();
        } else {
          out << object.gid();
        }
        break;
      default:
        // Unknown directives, "%%" included, write nothing.
        break;
    }
  }
  out << '\n';
}

std::string FormatTime(double time) {
  std::ostringstream text;
  text.imbue(std::locale::classic());
  base::MaximizePrecision<double>(text);
  text << time;
  return text.str();
}

OutputInterface::OutputInterface(const std::string& format, const std::string& path,
                                 int granularity)
    : format_(format), path_(path), granularity_(granularity) {}

OutputInterface::~OutputInterface() { writers::CloseResultFile(file_, stream_buffer_, path_); }

bool OutputInterface::Initialize(InterfaceInitOptions& options, std::set<ObjSetRequest>& requests,
                                 base::Message* message) {
  if (!writers::CheckGranularity(granularity_, kFile, message)) return false;
  if (!writers::OpenResultFile(path_, std::ios_base::openmode(), file_, stream_buffer_, kFile,
                               message)) {
    return false;
  }
  options.RequestTimer("Output");
  request = kOutputRequest;
  requests.insert(request);
  return true;
}

bool OutputInterface::ObjectsRebalanced(DataObjSet& objects, DataValSet& /*values*/,
                                        const SimCurState& state, base::Message* message) {
  cycle_ = writers::MakeOutputCycle(granularity_, state, kFile, message);
  if (cycle_ == nullptr) return false;
  // Ids of an earlier selection may name other objects now.
  ids.clear();
  RemapKeys(objects);
  return true;
}

bool OutputInterface::AdvanceStep(DataObjSet& objects, DataValSet& values, const SimCurState& state,
                                  CalcObjEvaluator* /*evaluator*/, base::Message* message) {
  TVSIM_ASSERT(cycle_ != nullptr);  // ObjectsRebalanced must have run
  if (!cycle_->On()) return true;
  const std::string time_text = FormatTime(state.current_time());
  std::ostringstream lines;
  lines.imbue(std::locale::classic());
  base::MaximizePrecision<double>(lines);
  for (DataObjSetIter it = objects.begin(request); it != objects.end(request); ++it) {
    if (enabled && ids.count(it->lid()) == 0) continue;
    WriteFormattedLine(format_, objects, *it.operator->(), time_text, values,
                       FormatIdKind::kLocalId, lines);
  }
  const std::string text = lines.str();
  file_.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!file_.good()) {
    message->Error(__LINE__, kFile, "could not write data: " + path_);
    return false;
  }
  return true;
}

void OutputInterface::Finalize() {
  writers::CloseResultFile(file_, stream_buffer_, path_);
  cycle_.reset();
}

}  // namespace tvsim
