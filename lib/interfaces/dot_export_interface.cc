#include "interfaces/dot_export_interface.h"

#include <sstream>
#include <string_view>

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

DotExportInterface::DotExportInterface() : counter_(0), request_(kRequest), file_(1, kFile) {}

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
  // A graph still held from an earlier export goes out before the next.
  if (!WriteHeldGraph(message)) return false;
  // Only the root process writes the graph file. It is opened here, so that
  // a file that cannot be written fails the start, and written with the
  // run's first step: a run that ends before it leaves the file as it was.
  const bool root = state.IsRootNode();
  std::string graph;
  if (root) {
    const std::string file_name = file_prefix_ + "_" + std::to_string(counter_) + ".dot";
    if (!file_.Open(file_name, std::ios_base::out, message)) return false;
    graph = "digraph {\n";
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

  // Processes other than the root have no file: their blocks go nowhere.
  SyncOutstream out;
  out.Write(cluster.str());
  out.Write(edges.str());
  std::ostringstream blocks;
  out.Flush(blocks);

  if (root) {
    graph += blocks.str();
    graph += "}\n";
    file_.WriteHeader(graph);
    held_ = true;
  }
  ++counter_;
  return true;
}

bool DotExportInterface::WriteHeldGraph(base::Message* message) {
  if (!held_) return true;
  held_ = false;
  // The graph is the file's one "header": empty data put it out.
  const bool written = file_.WriteData(std::string_view(), message);
  file_.Close();
  if (!written) return false;
  // A graph cut short (a full disk) must not pass for the model's.
  if (!file_.close_error().empty()) {
    message->Error(__LINE__, kFile, file_.close_error());
    return false;
  }
  return true;
}

bool DotExportInterface::AdvanceStep(DataObjSet& /*objects*/, DataValSet& /*values*/,
                                     const SimCurState& /*state*/, CalcObjEvaluator* /*evaluator*/,
                                     base::Message* message) {
  return WriteHeldGraph(message);
}

void DotExportInterface::Finalize() {
  // A run that ended before its first step writes no graph.
  held_ = false;
  file_.Close();
}

}  // namespace tvsim
