#ifndef TVSIM_BENCH_MODEL_SHAPES_H_
#define TVSIM_BENCH_MODEL_SHAPES_H_

// TVML models of n objects in the shapes that large models take, beside the
// chain of bench/sbml_chain.h, for loads that must grow linearly in every
// one of them:
//   "wide-ports":     unit A holds n states x_i, each on an out-port i of
//                     its own; unit B reads them through n in-ports into
//                     u_i and holds n states y_i' = u_i - y_i.
//   "wide-readers":   unit A holds a state x on out-port 1; unit B reads
//                     in-port 1 into n readers u_i and holds n states
//                     y_i' = u_i - y_i.
//   "spread-readers": the readers of "wide-readers" spread over n units B_i
//                     of one reader u and one state y each.
//   "templates":      n template capsules of one unit each (a state
//                     x' = -x), every template with two instances.
//   "sbml-bridges":   one unit that imports an SBML model of n decaying
//                     parameters S_i and reads each into a quantity g_i
//                     through a bridge.
//   "descending-states": one unit of n states x_i, listed from the highest
//                     quantity id down.
// Every state decays from 1 (x' = -x). And SBML files, whose math holds n
// terms (SbmlShapeText):
//   "sbml-rule-terms": an assignment rule p = k_1 S_1 + ... + k_n S_n
//                     (Level 3);
//   "sbml-l2-modifiers": one reaction X -> Y of a Level 2 file whose kinetic
//                     law k M_1 + ... + k M_n reads n species named as its
//                     modifiers;
//   "sbml-law-calls": one reaction X -> Y whose kinetic law is the sum of n
//                     calls f(S_i) of the function f(x) = x * 1 (Level 3).

#include <string>

#include "sbml_chain.h"

namespace tvsim {
namespace bench {

inline std::string ShapeHeader() {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<tarvel-model xmlns=\"http://www.tarvel.org/ns/tarvelml\"><header><model-name>shape"
         "</model-name><numerical-configuration><algorithm><integration name=\"euler\"/>"
         "</algorithm><simulation-time-span unit-id=\"3\">1</simulation-time-span>"
         "<time-discretization unit-id=\"3\"><step>0.01</step></time-discretization>"
         "</numerical-configuration></header><module-set>";
}

inline std::string ShapeCi(const std::string& name) { return "<ci>" + name + "</ci>"; }

// A state `name` with the rate given in MathML, starting at 1.
inline std::string ShapeState(int id, const std::string& name, const std::string& rate) {
  return "<physical-quantity physical-quantity-id=\"" + std::to_string(id) +
         "\" type=\"state\"><name>" + name +
         "</name><dimension type=\"scalar\"/><implementation><definition type=\"ode\" "
         "format=\"mathml\">" +
         TvmlChainMath("<apply><diff/><bvar><ci>time</ci></bvar>" + ShapeCi(name) + "</apply>",
                       rate) +
         "</definition></implementation><initial-value><definition type=\"ae\" "
         "format=\"mathml\">" +
         TvmlChainMath(ShapeCi(name), "<cn>1</cn>") +
         "</definition></initial-value></physical-quantity>";
}

// x' = -x.
inline std::string ShapeDecay(int id, const std::string& name) {
  return ShapeState(id, name, "<apply><minus/>" + ShapeCi(name) + "</apply>");
}

// y' = u - y.
inline std::string ShapeFollower(int id, const std::string& name, const std::string& input) {
  return ShapeState(id, name, "<apply><minus/>" + ShapeCi(input) + ShapeCi(name) + "</apply>");
}

// A quantity `name` that reads in-port `port`.
inline std::string ShapeReader(int id, const std::string& name, int port) {
  return "<physical-quantity physical-quantity-id=\"" + std::to_string(id) +
         "\" type=\"variable-parameter\"><name>" + name +
         "</name><dimension type=\"scalar\"/><implementation><definition type=\"assign\" "
         "sub-type=\"port\" format=\"reference\"><reference port-id=\"" +
         std::to_string(port) + "\"/></definition></implementation></physical-quantity>";
}

inline std::string ShapeOutPort(int port, int quantity) {
  return "<port port-id=\"" + std::to_string(port) + "\" direction=\"out\" " +
         "ref-physical-quantity-id=\"" + std::to_string(quantity) + "\"/>";
}

inline std::string ShapeInPort(int port) {
  return "<port port-id=\"" + std::to_string(port) + "\" direction=\"in\"/>";
}

// A module with the given inner text (ports, quantities, an import), inside
// the capsule `capsule` unless that is empty.
inline std::string ShapeModule(const std::string& uuid, const char* type, const std::string& name,
                               const std::string& inner, const std::string& capsule = "") {
  std::string text = "<module module-id=\"" + uuid + "\" type=\"" + type + "\"><property><name>" +
                     name + "</name></property>";
  if (!capsule.empty()) {
    text += "<capsulation><capsulated-by module-id=\"" + capsule + "\"/></capsulation>";
  }
  return text + inner + "</module>";
}

inline std::string ShapeEdge(int n, const std::string& tail, int tail_port, const std::string& head,
                             int head_port) {
  return "<edge edge-id=\"" + TvmlChainUuid(n, 0x70) + "\" type=\"functional\"><tail module-id=\"" +
         tail + "\" port-id=\"" + std::to_string(tail_port) + "\"/><head module-id=\"" + head +
         "\" port-id=\"" + std::to_string(head_port) + "\"/></edge>";
}

// Unit B of "wide-ports" (one in-port per reader) or "wide-readers" (one
// in-port for all): readers u_i, followers y_i.
inline std::string ShapeWideReaders(int n, bool port_each) {
  std::string ports = "<port-set>";
  std::string quantities = "<physical-quantity-set>";
  for (int i = 1; i <= n; ++i) {
    if (port_each || i == 1) ports += ShapeInPort(i);
    const std::string u = "u" + std::to_string(i);
    quantities += ShapeReader(2 * i - 1, u, port_each ? i : 1);
    quantities += ShapeFollower(2 * i, "y" + std::to_string(i), u);
  }
  return ShapeModule(TvmlChainUuid(1, 1), "functional-unit", "B",
                     ports + "</port-set>" + quantities + "</physical-quantity-set>");
}

inline std::string WidePortsText(int n) {
  std::string ports = "<port-set>";
  std::string quantities = "<physical-quantity-set>";
  std::string edges = "<edge-set>";
  for (int i = 1; i <= n; ++i) {
    ports += ShapeOutPort(i, i);
    quantities += ShapeDecay(i, "x" + std::to_string(i));
    edges += ShapeEdge(i, TvmlChainUuid(0, 1), i, TvmlChainUuid(1, 1), i);
  }
  return ShapeHeader() +
         ShapeModule(TvmlChainUuid(0, 1), "functional-unit", "A",
                     ports + "</port-set>" + quantities + "</physical-quantity-set>") +
         ShapeWideReaders(n, true) + "</module-set>" + edges + "</edge-set></tarvel-model>\n";
}

// Unit A of the reader shapes: x on out-port 1.
inline std::string ShapeSource() {
  return ShapeModule(TvmlChainUuid(0, 1), "functional-unit", "A",
                     "<port-set>" + ShapeOutPort(1, 1) + "</port-set><physical-quantity-set>" +
                         ShapeDecay(1, "x") + "</physical-quantity-set>");
}

inline std::string WideReadersText(int n) {
  return ShapeHeader() + ShapeSource() + ShapeWideReaders(n, false) + "</module-set><edge-set>" +
         ShapeEdge(1, TvmlChainUuid(0, 1), 1, TvmlChainUuid(1, 1), 1) +
         "</edge-set></tarvel-model>\n";
}

inline std::string SpreadReadersText(int n) {
  std::string modules = ShapeSource();
  std::string edges = "<edge-set>";
  for (int i = 1; i <= n; ++i) {
    modules += ShapeModule(TvmlChainUuid(i, 2), "functional-unit", "B" + std::to_string(i),
                           "<port-set>" + ShapeInPort(1) + "</port-set><physical-quantity-set>" +
                               ShapeReader(1, "u", 1) + ShapeFollower(2, "y", "u") +
                               "</physical-quantity-set>");
    edges += ShapeEdge(i, TvmlChainUuid(0, 1), 1, TvmlChainUuid(i, 2), 1);
  }
  return ShapeHeader() + modules + "</module-set>" + edges + "</edge-set></tarvel-model>\n";
}

inline std::string TemplatesText(int n) {
  std::string modules;
  std::string templates = "<template-set>";
  std::string instances = "<instance-set>";
  for (int i = 0; i < n; ++i) {
    const std::string capsule = TvmlChainUuid(i, 3);
    modules +=
        ShapeModule(capsule, "capsule", "T" + std::to_string(i), "<template state=\"true\"/>");
    modules += ShapeModule(
        TvmlChainUuid(i, 4), "functional-unit", "U" + std::to_string(i),
        "<physical-quantity-set>" + ShapeDecay(1, "x") + "</physical-quantity-set>", capsule);
    const std::string template_id = TvmlChainUuid(i, 5);
    templates +=
        "<template template-id=\"" + template_id + "\" ref-module-id=\"" + capsule + "\"/>";
    for (int copy = 0; copy < 2; ++copy) {
      instances += "<instance module-id=\"" + TvmlChainUuid(i, 6 + copy) + "\" label=\"c" +
                   std::to_string(i) + "_" + std::to_string(copy) +
                   "\"><instance-of template-id=\"" + template_id + "\"/></instance>";
    }
  }
  return ShapeHeader() + modules + "</module-set><edge-set/>" + templates + "</template-set>" +
         instances + "</instance-set></tarvel-model>\n";
}

inline std::string SbmlBridgesText(int n) {
  const std::string math = "<math xmlns=\"http://www.w3.org/1998/Math/MathML\">";
  std::string parameters = "<listOfParameters>";
  std::string rules = "<listOfRules>";
  std::string quantities = "<physical-quantity-set>";
  for (int i = 1; i <= n; ++i) {
    const std::string s = "S" + std::to_string(i);
    parameters += "<parameter id=\"" + s + "\" value=\"1\" constant=\"false\"/>";
    rules += "<rateRule variable=\"" + s + "\">" + math + "<apply><minus/>" + ShapeCi(s) +
             "</apply></math></rateRule>";
    quantities += "<physical-quantity physical-quantity-id=\"" + std::to_string(i) +
                  "\" type=\"variable-parameter\"><name>g" + std::to_string(i) +
                  "</name><dimension type=\"scalar\"/><implementation><definition "
                  "type=\"assign\" sub-type=\"bridge\"/><bridge type=\"sbml\" sub-type=\"k\" "
                  "direction=\"get\"><connector type=\"k\">" +
                  s + "</connector></bridge></implementation></physical-quantity>";
  }
  const std::string import =
      "<import format=\"sbml\" type=\"internal\"><sbml "
      "xmlns=\"http://www.sbml.org/sbml/level3/version1/core\" level=\"3\" version=\"1\">"
      "<model id=\"m\">" +
      parameters + "</listOfParameters>" + rules + "</listOfRules></model></sbml></import>";
  return ShapeHeader() +
         ShapeModule(TvmlChainUuid(0, 1), "functional-unit", "A",
                     quantities + "</physical-quantity-set>" + import) +
         "</module-set><edge-set/></tarvel-model>\n";
}

inline std::string DescendingStatesText(int n) {
  std::string quantities = "<physical-quantity-set>";
  for (int i = n; i >= 1; --i) quantities += ShapeDecay(i, "x" + std::to_string(i));
  return ShapeHeader() +
         ShapeModule(TvmlChainUuid(0, 1), "functional-unit", "A",
                     quantities + "</physical-quantity-set>") +
         "</module-set><edge-set/></tarvel-model>\n";
}

// Whether the shape is an SBML file rather than a TVML model.
inline bool IsSbmlShape(const std::string& shape) {
  return shape == "sbml-rule-terms" || shape == "sbml-l2-modifiers" || shape == "sbml-law-calls";
}

// A species in compartment c, of amount 1; `level3` writes the attributes
// Level 3 requires.
inline std::string SbmlShapeSpecies(const std::string& id, bool level3) {
  return "<species id=\"" + id + "\" compartment=\"c\" initialAmount=\"1\"" +
         (level3 ? " hasOnlySubstanceUnits=\"true\" boundaryCondition=\"false\" "
                   "constant=\"false\"/>"
                 : "/>");
}

// Species `prefix`1 .. `prefix`n.
inline std::string SbmlShapeSpeciesRun(const std::string& prefix, int n, bool level3) {
  std::string text;
  for (int i = 1; i <= n; ++i) text += SbmlShapeSpecies(prefix + std::to_string(i), level3);
  return text;
}

// The reaction X -> Y with the kinetic law `law` (MathML inside <math>) and
// the inner text `modifiers`.
inline std::string SbmlShapeReaction(const std::string& law, const std::string& modifiers,
                                     bool level3) {
  const std::string reference = level3 ? "\" constant=\"true\"/>" : "\"/>";
  return std::string("<listOfReactions><reaction id=\"R\" reversible=\"false\"") +
         (level3 ? " fast=\"false\"" : "") +
         "><listOfReactants><speciesReference species=\"X\" stoichiometry=\"1" + reference +
         "</listOfReactants><listOfProducts><speciesReference species=\"Y\" "
         "stoichiometry=\"1" +
         reference + "</listOfProducts>" + modifiers +
         "<kineticLaw><math xmlns=\"http://www.w3.org/1998/Math/MathML\">" + law +
         "</math></kineticLaw></reaction></listOfReactions>";
}

// The SBML file of the shape, of n terms; empty for a shape of no such name.
inline std::string SbmlShapeText(const std::string& shape, int n) {
  const bool level3 = shape != "sbml-l2-modifiers";
  const std::string head =
      level3 ? "<sbml xmlns=\"http://www.sbml.org/sbml/level3/version1/core\" level=\"3\" "
               "version=\"1\"><model id=\"shape\">"
             : "<sbml xmlns=\"http://www.sbml.org/sbml/level2/version4\" level=\"2\" "
               "version=\"4\"><model id=\"shape\">";
  const std::string compartments = std::string("<listOfCompartments><compartment id=\"c\" ") +
                                   "size=\"1\"" + (level3 ? " constant=\"true\"" : "") +
                                   "/></listOfCompartments>";
  const std::string tail = "</model></sbml>\n";
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + head;
  std::string terms = "<apply><plus/>";
  if (shape == "sbml-rule-terms") {
    std::string parameters = "<listOfParameters>";
    for (int i = 1; i <= n; ++i) {
      const std::string k = "k" + std::to_string(i);
      parameters += "<parameter id=\"" + k + "\" value=\"0.5\" constant=\"true\"/>";
      terms += "<apply><times/>" + ShapeCi(k) + ShapeCi("S" + std::to_string(i)) + "</apply>";
    }
    parameters += "<parameter id=\"p\" value=\"0\" constant=\"false\"/></listOfParameters>";
    return text + compartments + "<listOfSpecies>" + SbmlShapeSpeciesRun("S", n, true) +
           "</listOfSpecies>" + parameters +
           "<listOfRules><assignmentRule variable=\"p\"><math "
           "xmlns=\"http://www.w3.org/1998/Math/MathML\">" +
           terms + "</apply></math></assignmentRule></listOfRules>" + tail;
  }
  const std::string ends = SbmlShapeSpecies("X", level3) + SbmlShapeSpecies("Y", level3);
  if (shape == "sbml-l2-modifiers") {
    std::string modifiers = "<listOfModifiers>";
    for (int i = 1; i <= n; ++i) {
      const std::string m = "M" + std::to_string(i);
      modifiers += "<modifierSpeciesReference species=\"" + m + "\"/>";
      terms += "<apply><times/>" + ShapeCi("k") + ShapeCi(m) + "</apply>";
    }
    return text + compartments + "<listOfSpecies>" + ends + SbmlShapeSpeciesRun("M", n, false) +
           "</listOfSpecies><listOfParameters><parameter id=\"k\" value=\"0.001\"/>"
           "</listOfParameters>" +
           SbmlShapeReaction(terms + "</apply>", modifiers + "</listOfModifiers>", false) + tail;
  }
  if (shape == "sbml-law-calls") {
    for (int i = 1; i <= n; ++i) {
      terms += "<apply>" + ShapeCi("f") + ShapeCi("S" + std::to_string(i)) + "</apply>";
    }
    return text +
           "<listOfFunctionDefinitions><functionDefinition id=\"f\"><math "
           "xmlns=\"http://www.w3.org/1998/Math/MathML\"><lambda><bvar><ci>x</ci></bvar>"
           "<apply><times/><ci>x</ci><cn>1</cn></apply></lambda></math></functionDefinition>"
           "</listOfFunctionDefinitions>" +
           compartments + "<listOfSpecies>" + ends + SbmlShapeSpeciesRun("S", n, true) +
           "</listOfSpecies>" + SbmlShapeReaction(terms + "</apply>", "", true) + tail;
  }
  return "";
}

// The model of the shape, of n objects; empty for a shape of no such name.
inline std::string ShapeText(const std::string& shape, int n) {
  if (shape == "descending-states") return DescendingStatesText(n);
  if (shape == "wide-ports") return WidePortsText(n);
  if (shape == "wide-readers") return WideReadersText(n);
  if (shape == "spread-readers") return SpreadReadersText(n);
  if (shape == "templates") return TemplatesText(n);
  if (shape == "sbml-bridges") return SbmlBridgesText(n);
  return "";
}

}  // namespace bench
}  // namespace tvsim

#endif  // TVSIM_BENCH_MODEL_SHAPES_H_
