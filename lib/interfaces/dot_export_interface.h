#ifndef TVSIM_INTERFACES_DOT_EXPORT_INTERFACE_H_
#define TVSIM_INTERFACES_DOT_EXPORT_INTERFACE_H_

#include <set>
#include <string>

#include "core/gsim_id.h"
#include "interfaces/sim_interface.h"
#include "interfaces/writer_support.h"

namespace tvsim {

// Writes the data objects and their dependencies as a Graphviz dot file each
// time the objects are (re)distributed, for viewing the model's structure:
// "export_sim_<n>.dot" in the working directory, n counting the exports of the
// run from 0. The file is opened when the objects are distributed and
// written whole with the next step (or the next export), as every result
// file replaces what its path held only once the run has results (see
// writers::ResultFile): a run that ends before its first step leaves an
// earlier file of that name as it was.
//
// Each process formats its objects as one cluster labelled "Processor <rank>"
// and coloured by rank (0 white, 1 red, 2 blue, 3 orange, others none); ODEs
// are boxes, functions ellipses and every other kind a trapezium. Every
// dependency is an edge from the object depended on to its dependent. Ghost
// objects (time among them) get no node, but edges from them appear. Only the
// root process writes the file, so of a run with several processes only the
// root's cluster reaches it.
class DotExportInterface : public SimInterface {
 public:
  // Every kind except the two ghost kinds, no communication.
  static constexpr ObjSetRequest kRequest{static_cast<DataObjType>(0xFCFF), NO_COMM};

  DotExportInterface();

  using SimInterface::Initialize;
  // Resets the export counter, asks for kRequest and picks the colour from
  // the process rank. No timer. Always true.
  bool Initialize(InterfaceInitOptions& options, std::set<ObjSetRequest>& requests,
                  base::Message* message) override;
  // Makes the next graph, held for the next step, after writing one still
  // held. False, with "could not open file: <name>; <reason>" in message and
  // the counter unchanged, when the root cannot open its file, or with
  // "could not write data: <name>" when writing the held one fails.
  bool ObjectsRebalanced(DataObjSet& objects, DataValSet& values, const SimCurState& state,
                         base::Message* message) override;
  // Writes the graph held, if any, and closes its file. False, with "could
  // not write data: <name>", when writing or closing it fails.
  bool AdvanceStep(DataObjSet& objects, DataValSet& values, const SimCurState& state,
                   CalcObjEvaluator* evaluator, base::Message* message) override;
  // Drops a graph still held and closes its file, which keeps what it held.
  void Finalize() override;

 private:
  // Writes the held graph and closes its file; true when none is held.
  bool WriteHeldGraph(base::Message* message);

  int counter_;
  std::string file_prefix_;
  std::string fill_color_;
  ObjSetRequest request_;
  // The file of the graph held for the next step.
  writers::ResultFile file_;
  bool held_ = false;
};

// `text` as the body of a double-quoted dot string: every double quote and
// backslash gets a backslash before it, so a name cannot end the string or
// add attributes.
std::string EscapeDotString(const std::string& text);

}  // namespace tvsim

#endif  // TVSIM_INTERFACES_DOT_EXPORT_INTERFACE_H_
