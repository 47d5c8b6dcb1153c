#ifndef TVSIM_BENCH_SBML_CHAIN_H_
#define TVSIM_BENCH_SBML_CHAIN_H_

// The linear reaction chain as an SBML Level 3 document, built with libSBML:
// species S0 .. S(n-1) in one compartment "cell" of size 1, S0 starting at 1
// and the others at 0, and reactions Ri: Si -> S(i+1) with the kinetic law
// ki * Si, ki a model parameter of value kSbmlChainRate. So
//   dS0/dt = -k S0,  dSi/dt = k (S(i-1) - Si)  for 0 < i < n - 1,
//   dS(n-1)/dt = k S(n-2).
// Beside it, the same chain written as TVML modules (TvmlChainText).
// Shared by the benchmarks that load such chains and those that step them.

#include <sbml/SBMLTypes.h>

#include <cstdio>
#include <memory>
#include <string>

namespace tvsim {
namespace bench {

constexpr double kSbmlChainRate = 0.5;

// The chain of `species` species (at least 1) as a new document.
inline std::unique_ptr<SBMLDocument> BuildSbmlChain(int species) {
  std::unique_ptr<SBMLDocument> document(new SBMLDocument(3, 1));
  Model* model = document->createModel();
  model->setId("chain");
  Compartment* cell = model->createCompartment();
  cell->setId("cell");
  cell->setSize(1);
  cell->setSpatialDimensions(3.0);
  cell->setConstant(true);
  for (int i = 0; i < species; ++i) {
    Species* s = model->createSpecies();
    s->setId("S" + std::to_string(i));
    s->setCompartment("cell");
    s->setInitialConcentration(i == 0 ? 1.0 : 0.0);
    s->setHasOnlySubstanceUnits(false);
    s->setBoundaryCondition(false);
    s->setConstant(false);
  }
  for (int i = 0; i + 1 < species; ++i) {
    const std::string k = "k" + std::to_string(i);
    Parameter* parameter = model->createParameter();
    parameter->setId(k);
    parameter->setValue(kSbmlChainRate);
    parameter->setConstant(true);

    Reaction* reaction = model->createReaction();
    reaction->setId("R" + std::to_string(i));
    reaction->setReversible(false);
    reaction->setFast(false);
    SpeciesReference* reactant = reaction->createReactant();
    reactant->setSpecies("S" + std::to_string(i));
    reactant->setStoichiometry(1);
    reactant->setConstant(true);
    SpeciesReference* product = reaction->createProduct();
    product->setSpecies("S" + std::to_string(i + 1));
    product->setStoichiometry(1);
    product->setConstant(true);
    KineticLaw* law = reaction->createKineticLaw();
    ASTNode* rate = SBML_parseL3Formula((k + " * S" + std::to_string(i)).c_str());
    law->setMath(rate);
    delete rate;
  }
  return document;
}

// Writes the chain of `species` species to `path`; false when the file
// cannot be written.
inline bool WriteSbmlChain(int species, const std::string& path) {
  std::unique_ptr<SBMLDocument> document = BuildSbmlChain(species);
  return writeSBMLToFile(document.get(), path.c_str()) != 0;
}

// A module or edge id of the TVML chain.
inline std::string TvmlChainUuid(int n, int kind) {
  char text[40];
  std::snprintf(text, sizeof text, "6d1c2f3e-5a4b-4c8d-9e%02x-%012d", kind, n);
  return text;
}

// An equation name = value in MathML.
inline std::string TvmlChainMath(const std::string& name, const std::string& value) {
  return "<math xmlns=\"http://www.w3.org/1998/Math/MathML\"><apply><eq/>" + name + value +
         "</apply></math>";
}

// The same chain as TVML modules: module i holds the state S with
// S' = k u - k S (S' = -k S in the first), u read from module i - 1 through a
// port, S starting at 1 in the first module and at 0 in the others.
inline std::string TvmlChainText(int n) {
  const std::string rate = std::to_string(bench::kSbmlChainRate);
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<tarvel-model xmlns=\"http://www.tarvel.org/ns/tarvelml\"><header><model-name>chain"
      "</model-name><numerical-configuration><algorithm><integration name=\"euler\"/>"
      "</algorithm><simulation-time-span unit-id=\"3\">1</simulation-time-span>"
      "<time-discretization unit-id=\"3\"><step>0.01</step></time-discretization>"
      "</numerical-configuration></header><module-set>";
  for (int i = 0; i < n; ++i) {
    const std::string decay = "<apply><times/><ci>k</ci><ci>S</ci></apply>";
    const std::string rhs = i == 0 ? "<apply><minus/>" + decay + "</apply>"
                                   : "<apply><minus/><apply><times/><ci>k</ci><ci>u</ci>"
                                     "</apply>" +
                                         decay + "</apply>";
    text += "<module module-id=\"" + TvmlChainUuid(i, 0) +
            "\" type=\"functional-unit\"><property><name>m" + std::to_string(i) +
            "</name></property><port-set><port port-id=\"1\" direction=\"out\" "
            "ref-physical-quantity-id=\"1\"><name>out</name></port>";
    if (i > 0) text += "<port port-id=\"2\" direction=\"in\"><name>in</name></port>";
    text +=
        "</port-set><physical-quantity-set><physical-quantity physical-quantity-id=\"1\" "
        "type=\"state\"><name>S</name><dimension type=\"scalar\"/><implementation>"
        "<definition type=\"ode\" format=\"mathml\">" +
        TvmlChainMath("<apply><diff/><bvar><ci>time</ci></bvar><ci>S</ci></apply>", rhs) +
        "</definition></implementation><initial-value><definition type=\"ae\" "
        "format=\"mathml\">" +
        TvmlChainMath("<ci>S</ci>", i == 0 ? "<cn>1</cn>" : "<cn>0</cn>") +
        "</definition></initial-value></physical-quantity><physical-quantity "
        "physical-quantity-id=\"3\" type=\"static-parameter\"><name>k</name><dimension "
        "type=\"scalar\"/><implementation><definition type=\"ae\" format=\"mathml\">" +
        TvmlChainMath("<ci>k</ci>", "<cn>" + rate + "</cn>") +
        "</definition></implementation></physical-quantity>";
    if (i > 0) {
      text +=
          "<physical-quantity physical-quantity-id=\"2\" type=\"variable-parameter\"><name>u"
          "</name><dimension type=\"scalar\"/><implementation><definition type=\"assign\" "
          "sub-type=\"port\" format=\"reference\"><reference port-id=\"2\"/></definition>"
          "</implementation></physical-quantity>";
    }
    text += "</physical-quantity-set></module>";
  }
  text += "</module-set><edge-set>";
  for (int i = 0; i + 1 < n; ++i) {
    text += "<edge edge-id=\"" + TvmlChainUuid(i, 0x70) +
            "\" type=\"functional\"><tail module-id=\"" + TvmlChainUuid(i, 0) +
            "\" port-id=\"1\"/><head module-id=\"" + TvmlChainUuid(i + 1, 0) +
            "\" port-id=\"2\"/></edge>";
  }
  return text + "</edge-set></tarvel-model>\n";
}

}  // namespace bench
}  // namespace tvsim

#endif  // TVSIM_BENCH_SBML_CHAIN_H_
