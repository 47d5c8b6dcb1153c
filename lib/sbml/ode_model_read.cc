// The reading of an SBML file or document for OdeModelBuilder: whole, or cut
// into batches of its long lists, and the records it keeps of them.

#include "base/assert.h"
#include "base/interrupt.h"
#include "sbml/number_text.h"
#include "sbml/ode_model_builder.h"
#include "xml/model_xml.h"

namespace sbml {

namespace {

// The elements of a large list that a file's reader hands to libSBML at once:
// enough to keep its per-document cost small, few enough to keep the memory
// of a batch so.
const size_t kBatchSize = 256;

// Runs the checks of libSBML that the builder leaves to it on the document.
// Its general and MathML checks look ids up one by one through whole lists,
// which takes time quadratic in the model's size; the builder checks the
// references it follows itself. Units and modelling practice are not
// judged. Whether the model is overdetermined needs all of it, and is
// asked only of a whole document. The SBO checks judge the sboTerm
// attributes alone: a document without any (`sbo_terms` false) skips them
// and the setting up of their validator. False when a stop was requested as
// the check would begin: the check was left out, and the document is not to
// be used.
[[nodiscard]] bool CheckConsistency(SBMLDocument* document, bool whole, bool sbo_terms = true) {
  document->setConsistencyChecks(LIBSBML_CAT_GENERAL_CONSISTENCY, false);
  document->setConsistencyChecks(LIBSBML_CAT_MATHML_CONSISTENCY, false);
  document->setConsistencyChecks(LIBSBML_CAT_UNITS_CONSISTENCY, false);
  document->setConsistencyChecks(LIBSBML_CAT_MODELING_PRACTICE, false);
  if (!whole) document->setConsistencyChecks(LIBSBML_CAT_OVERDETERMINED_MODEL, false);
  if (!sbo_terms) document->setConsistencyChecks(LIBSBML_CAT_SBO_CONSISTENCY, false);
  const base::UnpollableCall checking(base::UnpollableCall::Kind::kCheck);
  if (checking.StopRequested()) return false;
  document->checkConsistency();
  return true;
}

// The elements under a core species, parameter or reaction that carries no
// package's plug-in, found without libSBML's general search (a list built
// through filters), into *below. False when the element is of another kind
// or it, or anything under it, carries a plug-in. Lists are named whether empty or
// not: a list filed needlessly can only make a clash more, which sends the
// file to the whole reader.
bool CoreElementsBelow(SBase* element, std::vector<SBase*>* below) {
  below->clear();
  if (element->getNumPlugins() > 0) return false;
  if (dynamic_cast<Species*>(element) != nullptr || dynamic_cast<Parameter*>(element) != nullptr) {
    return true;
  }
  Reaction* reaction = dynamic_cast<Reaction*>(element);
  if (reaction == nullptr) return false;
  for (ListOf* list :
       std::initializer_list<ListOf*>{reaction->getListOfReactants(), reaction->getListOfProducts(),
                                      reaction->getListOfModifiers()}) {
    below->push_back(list);
    for (unsigned int i = 0; i < list->size(); ++i) {
      SBase* reference = list->get(i);
      below->push_back(reference);
      SpeciesReference* stoichiometric = dynamic_cast<SpeciesReference*>(reference);
      if (stoichiometric != nullptr && stoichiometric->isSetStoichiometryMath()) {
        below->push_back(stoichiometric->getStoichiometryMath());
      }
    }
  }
  if (reaction->isSetKineticLaw()) {
    KineticLaw* law = reaction->getKineticLaw();
    below->push_back(law);
    for (ListOf* list : std::initializer_list<ListOf*>{law->getListOfParameters(),
                                                       law->getListOfLocalParameters()}) {
      below->push_back(list);
      for (unsigned int i = 0; i < list->size(); ++i) below->push_back(list->get(i));
    }
  }
  for (SBase* e : *below) {
    if (e->getNumPlugins() > 0) return false;
  }
  return true;
}

// Files the id and metaid of element and of the elements under it; false
// when one of them was filed before. Ids of kinetic-law parameters and of
// unit definitions, which have scopes of their own, are left out.
bool FileIds(SBase* element, std::unordered_set<std::string>* ids,
             std::unordered_set<std::string>* metaids) {
  auto file = [&](SBase* e) {
    if (e->isSetMetaId() && !metaids->insert(e->getMetaId()).second) return false;
    // Rules and assignments give their variable as their id.
    if (!e->isSetIdAttribute() || e->getTypeCode() == SBML_LOCAL_PARAMETER) return true;
    // Through the parents rather than libSBML's search for an ancestor of a
    // type, which compares package names at every step.
    const bool parameter = e->getTypeCode() == SBML_PARAMETER;
    for (SBase* above = e; above != nullptr; above = above->getParentSBMLObject()) {
      const int type = above->getTypeCode();
      if (type == SBML_UNIT_DEFINITION && dynamic_cast<UnitDefinition*>(above) != nullptr) {
        return true;
      }
      if (parameter && type == SBML_KINETIC_LAW && dynamic_cast<KineticLaw*>(above) != nullptr) {
        return true;
      }
    }
    return ids->insert(e->getIdAttribute()).second;
  };
  if (!file(element)) return false;
  std::vector<SBase*> core;
  core.reserve(16);
  if (CoreElementsBelow(element, &core)) {
    for (SBase* e : core) {
      if (!file(e)) return false;
    }
    return true;
  }
  // The list is a linked one, whose lookup by position walks it from its
  // start: it is walked once.
  std::unique_ptr<List> below(element->getAllElements());
  if (below == nullptr) return true;
  for (ListIterator it = below->begin(); it != below->end(); ++it) {
    if (!file(static_cast<SBase*>(*it))) return false;
  }
  return true;
}

}  // namespace

std::unique_ptr<OdeModel> OdeModelBuilder::Build(std::unique_ptr<SBMLDocument> document,
                                                 std::string* reason, const LoadLimits& limits) {
  TVSIM_ASSERT(reason);
  TVSIM_ASSERT(document);
  if (HasErrors(*document, reason)) return nullptr;
  OdeModelBuilder builder(reason, limits);
  return builder.Finish(std::move(document), nullptr);
}

std::unique_ptr<OdeModel> OdeModelBuilder::BuildFromFile(const std::string& path,
                                                         std::string* reason,
                                                         const LoadLimits& limits) {
  TVSIM_ASSERT(reason);
  // Read in batches, the file keeps a fraction of its size in memory. A
  // file that the batches or the skeleton find anything wrong with is read
  // again whole: its refusal, first error and line are then those of the
  // whole document, which the cutting cannot give in every case.
  SbmlSkeleton cut;
  std::string refusal;
  std::unique_ptr<OdeModel> model = BuildFromBatches(path, limits, &cut, &refusal);
  if (model != nullptr) return model;
  // The skeleton's text is not needed by the whole reading.
  std::string().swap(cut.document);
  if (base::InterruptRequested()) {
    *reason = base::kInterruptedText;
    return nullptr;
  }
  // libSBML reads a number by its leading digits ("2O" as 2) without a
  // word: the cutting judges every number it meets, and a file that it did
  // not read to its end has its numbers read through here, before a reader
  // takes it whole.
  *reason = cut.invalid_number;
  if (reason->empty() && !cut.read_through) *reason = FindInvalidNumberInFile(path);
  if (reason->empty()) *reason = cut.too_deep;
  if (reason->empty() && base::InterruptRequested()) *reason = base::kInterruptedText;
  if (!reason->empty()) return nullptr;
  std::unique_ptr<SBMLDocument> document(xml::ReadSbmlFile(path));
  if (document == nullptr) {
    *reason = base::InterruptRequested() ? base::kInterruptedText : "could not read " + path;
    return nullptr;
  }
  if (!refusal.empty()) {
    // The model was refused on its own merits: the whole document is only
    // checked for an error that comes first, not built again (which would
    // expand its math a second time).
    *reason = WholeDocumentError(std::move(document));
    if (reason->empty()) *reason = refusal;
    return nullptr;
  }
  return Build(std::move(document), reason, limits);
}

std::string OdeModelBuilder::WholeDocumentError(std::unique_ptr<SBMLDocument> document) {
  std::string reason;
  if (HasErrors(*document, &reason)) return reason;
  OdeModelBuilder builder(&reason, LoadLimits());
  builder.document_ = document.get();
  builder.model_ = document->getModel();
  if (builder.model_ == nullptr) {
    builder.Refuse("the document holds no model");
  } else if (builder.Take(*document->getModel(), document->getLevel())) {
    builder.CheckDocument(nullptr);
  }
  return reason;
}

std::unique_ptr<OdeModel> OdeModelBuilder::BuildFromBatches(const std::string& path,
                                                            const LoadLimits& limits,
                                                            SbmlSkeleton* cut,
                                                            std::string* refusal) {
  std::string reason;
  OdeModelBuilder builder(&reason, limits);
  // Each batch is checked as the whole document checks its elements; what
  // only the whole document shows is checked here: ids and metaids unique
  // across the batches and the skeleton.
  std::unordered_set<std::string> ids, metaids;
  bool sound = true;
  auto read_batch = [&](const std::string& batch) {
    if (base::InterruptRequested()) return false;
    // Straight from the string: the C call would copy it first.
    std::unique_ptr<SBMLDocument> document(xml::ReadSbmlText(batch, true));
    Model* model = document == nullptr ? nullptr : document->getModel();
    // No element of a batch without the attribute's name anywhere in its
    // text has an SBO term.
    static const char kSboTerm[] = "sboTerm";
    // A batch whose check was left out on a stop is taken no further.
    sound = model != nullptr && FirstError(*document) == nullptr &&
            CheckConsistency(
                document.get(), false,
                memmem(batch.data(), batch.size(), kSboTerm, sizeof kSboTerm - 1) != nullptr) &&
            FirstError(*document) == nullptr;
    for (unsigned int i = 0; sound && i < model->getNumSpecies(); ++i) {
      sound = FileIds(model->getSpecies(i), &ids, &metaids);
    }
    for (unsigned int i = 0; sound && i < model->getNumParameters(); ++i) {
      sound = FileIds(model->getParameter(i), &ids, &metaids);
    }
    for (unsigned int i = 0; sound && i < model->getNumReactions(); ++i) {
      sound = FileIds(model->getReaction(i), &ids, &metaids);
    }
    if (sound) sound = builder.Take(*model, document->getLevel());
    // What follows need not be read once the file is read whole.
    return sound;
  };
  SbmlSkeleton& skeleton = *cut;
  if (!SplitSbmlFileConcurrently(path, kBatchSize, read_batch, &skeleton) || !sound) {
    return nullptr;
  }
  std::unique_ptr<SBMLDocument> document(xml::ReadSbmlText(skeleton.document, true));
  if (document == nullptr) return nullptr;
  // The complaints about the lists that the cutting emptied are not the
  // file's; left in the log, they would also keep libSBML from checking
  // the skeleton.
  for (int i = 0; i < skeleton.emptied_lists; ++i) {
    document->getErrorLog()->remove(EmptyListElement);
  }
  if (FirstError(*document) != nullptr || document->getModel() == nullptr ||
      !FileIds(document->getModel(), &ids, &metaids)) {
    return nullptr;
  }
  // Every id is filed: the tables are not needed for the rest of the work.
  std::unordered_set<std::string>().swap(ids);
  std::unordered_set<std::string>().swap(metaids);
  std::unique_ptr<OdeModel> model = builder.Finish(std::move(document), &skeleton);
  if (model == nullptr && builder.document_checked_ && reason != base::kInterruptedText) {
    *refusal = reason;
  }
  return model;
}

bool OdeModelBuilder::Take(Model& model, unsigned int level) {
  auto value = [](bool set, double number) {
    Value v;
    v.set = set;
    if (set) v.value = number;
    return v;
  };
  for (unsigned int i = 0; i < model.getNumSpecies(); ++i) {
    const Species* s = model.getSpecies(i);
    SpeciesRecord record;
    record.id = s->getId();
    record.compartment = s->getCompartment();
    record.initial_amount = value(s->isSetInitialAmount(), s->getInitialAmount());
    record.initial_concentration =
        value(s->isSetInitialConcentration(), s->getInitialConcentration());
    record.only_substance_units = s->getHasOnlySubstanceUnits();
    record.boundary = s->getBoundaryCondition();
    record.constant = s->getConstant();
    record.conversion_factor = s->isSetConversionFactor();
    species_.push_back(std::move(record));
  }
  for (unsigned int i = 0; i < model.getNumParameters(); ++i) {
    const Parameter* p = model.getParameter(i);
    parameters_.push_back(ParameterRecord{p->getId(), value(p->isSetValue(), p->getValue())});
  }
  for (unsigned int i = 0; i < model.getNumReactions(); ++i) {
    const Reaction* reaction = model.getReaction(i);
    ReactionRecord record;
    record.id = reaction->getId();
    record.fast = reaction->isSetFast() && reaction->getFast();
    const KineticLaw* law = reaction->isSetKineticLaw() ? reaction->getKineticLaw() : nullptr;
    if (law != nullptr && law->isSetMath()) {
      // The law is held with its long sums flattened; so is the document's
      // (which is the builder's), which libSBML would otherwise free a
      // level per term.
      ASTNode* math = const_cast<ASTNode*>(law->getMath());
      if (!Shallow(math, "the kinetic law of " + Quoted(reaction->getId()))) return false;
      record.math = StoredMath::Copy(math);
      FlattenSums(math);
    }
    record.num_reactants = reaction->getNumReactants();
    const unsigned int references = reaction->getNumReactants() + reaction->getNumProducts();
    record.references.reserve(references);
    for (unsigned int j = 0; j < references; ++j) {
      const SpeciesReference* r = j < reaction->getNumReactants()
                                      ? reaction->getReactant(j)
                                      : reaction->getProduct(j - reaction->getNumReactants());
      ReferenceRecord reference;
      reference.species = r->getSpecies();
      if (r->isSetId()) reference.id = r->getId();
      reference.stoichiometry = value(r->isSetStoichiometry(), r->getStoichiometry());
      reference.constant = level < 3 || r->getConstant();
      reference.variable = r->isSetStoichiometryMath();
      record.references.push_back(std::move(reference));
    }
    // libSBML lists a Level 3 law's local parameters as its parameters too.
    for (unsigned int j = 0; law != nullptr && j < law->getNumParameters(); ++j) {
      const Parameter* p = law->getParameter(j);
      record.locals.push_back(ParameterRecord{p->getId(), value(p->isSetValue(), p->getValue())});
    }
    reactions_.push_back(std::move(record));
  }
  return true;
}

bool OdeModelBuilder::CheckDocument(const SbmlSkeleton* skeleton) {
  if (document_->getLevel() < 2) return Refuse("SBML Level 1 is not supported");
  // Level 3 packages that the document declares as required change what the
  // model means. libSBML also enables packages of its own: internal ones
  // under the core's namespace, and the annotation-based layout of Level 2.
  const XMLNamespaces* declared = document_->getNamespaces();
  for (unsigned int i = 0; document_->getLevel() >= 3 && i < document_->getNumPlugins(); ++i) {
    const SBasePlugin* plugin = document_->getPlugin(i);
    const std::string uri = plugin->getURI();
    if (uri == document_->getURI() || declared == nullptr || !declared->hasURI(uri)) continue;
    const std::string& package = plugin->getPackageName();
    if (document_->getPackageRequired(package)) {
      return Refuse("the SBML package " + Quoted(package) + " is not supported");
    }
  }
  // Invalid SBML is refused before it is interpreted. A skeleton lacks the
  // elements of its batches, which were checked on their own.
  if (!CheckConsistency(document_, skeleton == nullptr)) return Refuse(base::kInterruptedText);
  const SBMLError* error = FirstError(*document_);
  if (error == nullptr) return true;
  return Refuse(Describe(*error, static_cast<int>(error->getLine())));
}

}  // namespace sbml
