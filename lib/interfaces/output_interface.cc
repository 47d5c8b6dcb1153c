/*
 * Builds and writes formatted text results. WriteFormattedLine expands the format for one object
 * into one line. OutputInterface opens the file in Initialize, and in ObjectsRebalanced it
 * reselects its ids and recounts the shared names. In AdvanceStep, on steps the ResultFile reports
 * as due, it walks the request in plan order, formats each covered object into one buffer and
 * hands that buffer to a single write.
 */
#include "interfaces/output_interface.h"

#include <boost/uuid/uuid_io.hpp>
#include <sstream>

#include "core/sim_cur_state.h"
#include "data_objs/data_obj.h"
#include "data_objs/data_obj_set.h"
#include "data_objs/data_obj_set_evaluator.h"
#include "data_vals/data_val_set.h"

namespace tvsim {

namespace {

constexpr char kFile[] = "../../../lib/interfaces/output_interface";

}  // namespace

void WriteFormattedLine(const std::string& format, const DataObjSet& set, const DataObj& object,
                        const OutputNames& names, const std::string& time_text,
                        const DataValSet& values, FormatIdKind id_kind, std::string* out) {
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      out->push_back(format[i]);
      continue;
    }
    // A lone '%' at the end ends the format.
    if (++i == format.size()) break;
    // Here i indexes the directive, and the loop's ++i moves past it. Example: "%N=%V" for an
    // object named x holding 0.5 gives "x=0.5\n".
    switch (format[i]) {
      // The full name as the TVDF file gives it: a template copy's carries
      // the label of its instance.
      case 'F':
        out->append(object.GetLabeledFullName(set));
        break;
      case 'M':
        out->append(boost::uuids::to_string(object.module_id(set)));
        break;
      case 'N':
        // As the CSV file names its column.
        out->append(names.Get(set, object));
        break;
      case 'T':
        out->append(time_text);
        break;
      case 'V':
        writers::AppendNumber(values[object.lid()], out);
        break;
      case 'm':
        if (id_kind == FormatIdKind::kLocalId) {
          out->append(std::to_string(object.lid()));
        } else {
          std::ostringstream id;
          // Printed through GSimID's stream operator, which gives the form shown in FormatIdKind.
          id << object.gid();
          out->append(id.str());
        }
        break;
      default:
        // Unknown directives, "%%" included, write nothing.
        break;
    }
  }
  out->push_back('\n');
}

std::string FormatTime(double time) {
  std::string text;
  writers::AppendNumber(time, &text);
  return text;
}

OutputInterface::OutputInterface(const std::string& format, const std::string& path,
                                 int granularity)
    : format_(format), path_(path), result_(granularity, kFile) {}

bool OutputInterface::Initialize(InterfaceInitOptions& options, std::set<ObjSetRequest>& requests,
                                 base::Message* message) {
  if (!result_.Open(path_, std::ios_base::openmode(), message)) return false;
  options.RequestTimer("Output");
  RequestOutputObjects(request, requests);
  return true;
}

bool OutputInterface::ObjectsRebalanced(DataObjSet& objects, DataValSet& /*values*/,
                                        const SimCurState& state, base::Message* message) {
  if (!result_.StartCycle(state, message)) return false;
  // Ids of an earlier selection may name other objects now.
  ids.clear();
  RemapKeys(objects);
  // Recounted on every rebalance, so %N follows the objects the set holds now.
  names_.Count(objects);
  return true;
}

bool OutputInterface::AdvanceStep(DataObjSet& objects, DataValSet& values, const SimCurState& state,
                                  CalcObjEvaluator* /*evaluator*/, base::Message* message) {
  // A step that is not due returns true at once, so skipping output never fails the step.
  if (!result_.OutputDue(state)) return true;
  // Formatted once per step and shared by every line of that step.
  const std::string time_text = FormatTime(state.current_time());
  lines_.clear();
  for (DataObjSetIter it = objects.begin(request); it != objects.end(request); ++it) {
    // The filter is applied per object rather than by walking ids. Disabled, it covers every
    // non-internal object; enabled, only those whose local id RemapKeys stored in ids.
    if (it->internal() || (enabled && ids.count(it->lid()) == 0)) continue;
    WriteFormattedLine(format_, objects, *it.operator->(), names_, time_text, values,
                       FormatIdKind::kLocalId, &lines_);
  }
  // All lines of the step go out in one write; when no object is covered, the buffer passed is
  // empty.
  return result_.WriteData(lines_, message);
}

void OutputInterface::Finalize() {
  result_.Close();
  // Swapping with an empty string releases the buffer's memory, which clear would keep.
  std::string().swap(lines_);
}

}  // namespace tvsim
