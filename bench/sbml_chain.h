#ifndef TVSIM_BENCH_SBML_CHAIN_H_
#define TVSIM_BENCH_SBML_CHAIN_H_

// The linear reaction chain as an SBML Level 3 document, built with libSBML:
// species S0 .. S(n-1) in one compartment "cell" of size 1, S0 starting at 1
// and the others at 0, and reactions Ri: Si -> S(i+1) with the kinetic law
// ki * Si, ki a model parameter of value kSbmlChainRate. So
//   dS0/dt = -k S0,  dSi/dt = k (S(i-1) - Si)  for 0 < i < n - 1,
//   dS(n-1)/dt = k S(n-2).
// Shared by the benchmarks that load such chains and those that step them.

#include <sbml/SBMLTypes.h>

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

}  // namespace bench
}  // namespace tvsim

#endif  // TVSIM_BENCH_SBML_CHAIN_H_
