#include "interfaces/dot_export_interface.h"

#include <cerrno>
#include <fstream>
#include <sstream>

#include "base/message.h"
#include "core/sim_cur_state.h"
#include "core/sim_timer.h"
#include "data_objs/data_obj.h"
#include "data_objs/data_obj_set.h"
#include "data_objs/data_obj_set_evaluator.h"
#include "interfaces/writer_support.h"

namespace tvsim {

namespace {

const char kFile[] = "../../../lib/interfaces/dot_export_interface";

// Fill colours by process rank; other ranks get none.
std::string ColorOfRank(int rank) {
  switch (rank) {
    case 0:
      return "white";
    case 1:
      return "red";
    case 2:
      return "blue";
    case 3:
      return "orange";
    default:
      return "";
  }
}

const char* ShapeOf(const DataObj& object) {
  if (object.IsType(ODE_OBJ | ODE_DELAY_OBJ)) return "box";
  if (object.IsType(FUNC_OBJ | FUNC_DELAY_OBJ)) return "ellipse";
  return "trapezium";
}

}  // namespace

std::string EscapeDotString(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

DotExportInterface::DotExportInterface() : counter_(0), request_(kRequest) {}

bool DotExportInterface::Initialize(InterfaceInitOptions& options,
                                    std::set<ObjSetRequest>& requests, base::Message* /*message*/) {
  counter_ = 0;
  file_prefix_ = "export_sim";
  request_ = kRequest;
  requests.insert(request_);
  fill_color_ = ColorOfRank(options.rank());
  return true;
}

bool DotExportInterface::ObjectsRebalanced(DataObjSet& objects, DataValSet& /*values*/,
                                           const SimCurState& state, base::Message* message) {
  std::ofstream file;
  // Only the root process writes the graph file.
  std::string file_name;
  if (state.IsRootNode()) {
    file_name = file_prefix_ + "_" + std::to_string(counter_) + ".dot";
    errno = 0;
    file.open(file_name, std::ios::out | std::ios::trunc);
    if (!file) {
      message->Error(__LINE__, kFile, writers::OpenErrorText(file_name, errno));
      return false;
    }
    file << "digraph {"
         << "\n";
  }

  const int rank = state.GetNodeRank();
  std::ostringstream cluster;
  cluster << "subgraph cluster" << rank << " {\n";
  cluster << "\tlabel = \"Processor " << rank << "\";\n";
  for (DataObjSetIter it = objects.begin(request_); it != objects.end(request_); ++it) {
    const DataObj* object = it.operator->();
    cluster << "\t" << object->gid() << " [label=\""
            << EscapeDotString(object->GetFullName(objects)) << "\" fillcolor=\"" << fill_color_
            << "\" shape=\"" << ShapeOf(*object) << "\"];\n";
  }
  cluster << "}";

  // An edge from every object depended on to its dependent.
  std::ostringstream edges;
  for (DataObjSetIter it = objects.begin(request_); it != objects.end(request_); ++it) {
    GSimIDSet deps;
    it->GetDependencies(deps);
    for (const GSimID& dep : deps) edges << dep << " -> " << it->gid() << ";\n";
  }

  // Processes other than the root have no open file: their blocks go nowhere.
  SyncOutstream out;
  out.Write(cluster.str());
  out.Write(edges.str());
  out.Flush(file);

  if (state.IsRootNode()) {
    file << "}"
         << "\n";
    file.close();
    // A graph cut short (a full disk) must not pass for the model's.
    if (file.fail()) {
      message->Error(__LINE__, kFile, writers::WriteErrorText(file_name));
      return false;
    }
  }
  ++counter_;
  return true;
}

bool DotExportInterface::AdvanceStep(DataObjSet& /*objects*/, DataValSet& /*values*/,
                                     const SimCurState& /*state*/, CalcObjEvaluator* /*evaluator*/,
                                     base::Message* /*message*/) {
  return true;
}

}  // namespace tvsim
