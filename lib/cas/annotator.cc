/*
 * Translates the MathML tree of one statement into annotations, then into a map of equations by
 * variable name. A visitor walk calls Process on leaves and Preprocess, Midprocess and Postprocess
 * on nodes. Each step takes the annotations its children left in element_annotations_ or
 * statement_annotations_ (Take), combines them through Annotation operations, and stores the
 * result under its own element or statement (Annotate). state_ switches between kEquation and
 * kCondition, so that <eq> is an assignment in an equation and an equality test in a condition.
 * FormEquations runs the walk and hands the single void result's equations to the caller; Clear
 * frees whatever a failed walk left behind.
 */
#include "cas/annotator.h"

#include <algorithm>
#include <memory>
#include <set>
#include <sstream>

#include "base/assert.h"
#include "base/message.h"
#include "cas/calc_obj_clone.h"
#include "core/gsim_id.h"
#include "data_vals/data_val_set.h"
#include "tvml/module.h"
#include "tvml/physical_quantity.h"

namespace cas {

namespace {

// File label passed to the collector with every error, next to the source line given by __LINE__.
const char kFile[] = "../../../lib/cas/annotator";

// Names that begin with this prefix become variable leaves with an undefined id instead of being
// looked up as physical quantities. sizeof minus 1 leaves out the terminating null, so the compare
// calls check only the prefix characters.
const char kSbmlPrefix[] = "/sbml:";

// Values of <eulergamma/>, <exponentiale/> and <pi/>; AnnotateConstant stores them as double
// constants in the data value set.
const double kEulerGamma = 0.5772156649015329;
const double kE = 2.718281828459045;
const double kPi = 3.141592653589793;

// The kind word that operator<< writes for the annotation, such as "scalar" or "vector", for use
// in error texts.
std::string KindWord(const Annotation& annotation) {
  std::ostringstream out;
  out << annotation;
  return out.str();
}

// Any printable value as a string; used to quote elements and statements in error messages.
template <typename T>
std::string Printed(const T& printable) {
  std::ostringstream out;
  out << printable;
  return out.str();
}

// Frees an annotation that still holds its trees.
struct WithTrees {
  // Deleter that frees the annotation together with every tree it refers to, for the early returns
  // of the post-processing steps.
  void operator()(const Annotation* annotation) const { DeleteWithTrees(annotation); }
};

// Held<T> owns an annotation whose trees no node has taken over yet. Once its tree has been moved
// into a node, the code calls release() and deletes the bare annotation, so that the tree is not
// freed as well.
template <typename T>
using Held = std::unique_ptr<T, WithTrees>;

}  // namespace

// Deletes every annotation of the list (not their trees, which the result of
// the operation holds) and leaves the list empty.
void DeleteAndClear(std::vector<const Annotation*>& list) {
  // Only the annotation objects are deleted here. Their trees now belong to the nodes of the
  // operation's result, so freeing them would leave that result with freed trees.
  for (const Annotation* entry : list) delete entry;
  list.clear();
}

namespace {

// Frees a list whose trees no node holds: the arguments of a refused
// application, or the sources of a selection, which holds copies.
void DiscardAndClear(std::vector<const Annotation*>& list) {
  for (const Annotation* entry : list) DeleteWithTrees(entry);
  list.clear();
}

// Releases the arguments of an operation that leaves them alive: deleted
// alone when the result took over their trees, with their trees when the
// operation refused them.
void Release(const Annotation* result, std::vector<const Annotation*>& list) {
  // Either branch leaves the list empty, which PostprocessApply asserts after every successful
  // application.
  if (result) {
    DeleteAndClear(list);
  } else {
    DiscardAndClear(list);
  }
}

}  // namespace

// ------------------------------------------------- csymbol keywords

// A keyword operation reads its arguments and returns a new annotation, or
// null after an error; the caller deletes the arguments.
typedef const Annotation* (*KeywordOperation)(const std::string& keyword,
                                              const std::vector<const Annotation*>& params,
                                              base::Message* message);
// Keyword text to its operation; CreateKeywordMap builds it, and both users keep it in a
// function-local static.
typedef std::map<std::string, KeywordOperation> KeywordMap;

// Records an error with the keyword and both counts. For example, gamma_variate with three
// arguments gives "expects 2 arguments, but got 3".
bool IsValidArity(const std::string& keyword, size_t expected,
                  const std::vector<const Annotation*>& params, base::Message* message) {
  if (params.size() == expected) return true;
  message->Error(__LINE__, kFile,
                 "<csymbol>" + keyword + "</csymbol> expects " + std::to_string(expected) +
                     " arguments, but got " + std::to_string(params.size()));
  return false;
}

namespace {

// A variate node over the arguments' trees, in order, after checking the
// count and that every argument is a scalar.
const Annotation* ApplyVariate(const std::string& keyword,
                               const std::vector<const Annotation*>& params, base::Message* message,
                               tvsim::CalcType type, const std::vector<const char*>& names) {
  // Ordinal words for the error text. Four are enough because the arity check below has already
  // made params.size() equal names.size(), and the longest names list (uniform_variate) has four
  // entries.
  static const char* const kOrdinals[] = {"1st", "2nd", "3rd", "4th"};
  // The arity is checked first so that i stays inside both kOrdinals and names in the loop below.
  if (!IsValidArity(keyword, names.size(), params, message)) return nullptr;
  for (size_t i = 0; i < params.size(); ++i) {
    if (params[i]->type() != Annotation::kScalar) {
      message->Error(__LINE__, kFile,
                     keyword + "'s " + kOrdinals[i] + " argument \"" + names[i] +
                         "\" must be scalar, but: " + KindWord(*params[i]));
      return nullptr;
    }
  }
  // The node is built only after every argument has passed. A refused call therefore leaves all
  // argument trees unattached, and Release frees them with their annotations. On success the trees
  // go to the node, and the caller deletes the bare argument annotations.
  auto* node = new tvsim::CalcOperObj(type);
  for (const Annotation* param : params) {
    node->AddOperand(static_cast<const ScalarAnnotation*>(param)->calc_obj());
  }
  return new ScalarAnnotation(message, node);
}

}  // namespace

// Delegated to the first argument's own Delay: a scalar accepts a scalar amount, while a vector or
// matrix records an error and returns null.
const Annotation* ApplyDelay(const std::string& keyword,
                             const std::vector<const Annotation*>& params, base::Message* message) {
  if (!IsValidArity(keyword, 2, params, message)) return nullptr;
  return params[0]->Delay(params[1]);
}

const Annotation* ApplyExponentialVariate(const std::string& keyword,
                                          const std::vector<const Annotation*>& params,
                                          base::Message* message) {
  return ApplyVariate(keyword, params, message, tvsim::EXPONENTIAL_VARIATE, {"lambda"});
}

const Annotation* ApplyGammaVariate(const std::string& keyword,
                                    const std::vector<const Annotation*>& params,
                                    base::Message* message) {
  return ApplyVariate(keyword, params, message, tvsim::GAMMA_VARIATE, {"alpha", "beta"});
}

const Annotation* ApplyGaussVariate(const std::string& keyword,
                                    const std::vector<const Annotation*>& params,
                                    base::Message* message) {
  return ApplyVariate(keyword, params, message, tvsim::GAUSS_VARIATE,
                      {"mean", "standard deviation"});
}

const Annotation* ApplyPoissonVariate(const std::string& keyword,
                                      const std::vector<const Annotation*>& params,
                                      base::Message* message) {
  return ApplyVariate(keyword, params, message, tvsim::POISSON_VARIATE, {"mean"});
}

const Annotation* ApplyUniformVariate(const std::string& keyword,
                                      const std::vector<const Annotation*>& params,
                                      base::Message* message) {
  return ApplyVariate(keyword, params, message, tvsim::UNIFORM_VARIATE,
                      {"minimum", "maximum", "left open", "right open"});
}

const Annotation* ApplyConstructSSM(const std::string& keyword,
                                    const std::vector<const Annotation*>&, base::Message* message) {
  // Refused whatever it is given; FindApplicationFault reports the same text through arity -1
  // before any annotation is built.
  message->Error(__LINE__, kFile, keyword + " is not yet implemented");
  return nullptr;
}

// The keys must match the keywords accepted by KeywordArity, or FindApplicationFault and the
// application disagree on what is known.
KeywordMap* CreateKeywordMap() {
  auto* keywords = new KeywordMap;
  (*keywords)["Delay"] = ApplyDelay;
  (*keywords)["exponential_variate"] = ApplyExponentialVariate;
  (*keywords)["gamma_variate"] = ApplyGammaVariate;
  (*keywords)["gauss_variate"] = ApplyGaussVariate;
  (*keywords)["poisson_variate"] = ApplyPoissonVariate;
  (*keywords)["uniform_variate"] = ApplyUniformVariate;
  (*keywords)["ConstructSSM"] = ApplyConstructSSM;
  return keywords;
}

namespace {

// The number of arguments each keyword takes; -1 for one that is refused
// whatever it is given.
int KeywordArity(const std::string& keyword) {
  // A keyword missing from this table yields -2, which FindApplicationFault reports as an unknown
  // keyword.
  static const std::map<std::string, int> kArities = {
      {"Delay", 2},         {"exponential_variate", 1}, {"gamma_variate", 2},
      {"gauss_variate", 2}, {"poisson_variate", 1},     {"uniform_variate", 4},
      {"ConstructSSM", -1}};
  const auto found = kArities.find(keyword);
  return found == kArities.end() ? -2 : found->second;
}

// The element name of an operator that takes exactly one argument; null for
// any other.
const char* UnaryName(mathml::Element::Type type) {
  // The same fifteen operators that CreateFromApplication's first switch sends to
  // CreateFromUnaryFunction. <minus> is not here because it also takes two arguments.
  switch (type) {
    case mathml::Element::kAbs:
      return "abs";
    case mathml::Element::kArccos:
      return "arccos";
    case mathml::Element::kArcsin:
      return "arcsin";
    case mathml::Element::kArctan:
      return "arctan";
    case mathml::Element::kCeiling:
      return "ceiling";
    case mathml::Element::kCos:
      return "cos";
    case mathml::Element::kCosh:
      return "cosh";
    case mathml::Element::kExp:
      return "exp";
    case mathml::Element::kFloor:
      return "floor";
    case mathml::Element::kLn:
      return "ln";
    case mathml::Element::kRoot:
      return "root";
    case mathml::Element::kSin:
      return "sin";
    case mathml::Element::kSinh:
      return "sinh";
    case mathml::Element::kTan:
      return "tan";
    case mathml::Element::kTanh:
      return "tanh";
    default:
      return nullptr;
  }
}

// The type of a quantity that the translation makes no variable of, as the
// file writes it; null for a simulated one.
const char* UnsimulatedKind(tvml::PhysicalQuantity::Type type) {
  // Annotate(element, name) refuses a quantity of these types with an error naming the type,
  // before CreateFromPhysicalQuantity is reached.
  switch (type) {
    case tvml::PhysicalQuantity::kFuncExpression:
      return "func-expression";
    case tvml::PhysicalQuantity::kNominal:
      return "nominal";
    case tvml::PhysicalQuantity::kMorphology:
      return "morphology";
    default:
      return nullptr;
  }
}

// Whether the translation applies the element as an operator
// (CreateFromApplication): the unary functions, the arithmetic, the
// comparisons and logic of conditions, the vector operations and the
// csymbol keywords.
bool Applies(mathml::Element::Type type) {
  // Has to list the same operators that CreateFromApplication handles. PostprocessApply uses this
  // result to decide whether the default branch has already reported the operator.
  if (UnaryName(type) != nullptr) return true;
  switch (type) {
    case mathml::Element::kAnd:
    case mathml::Element::kOr:
    case mathml::Element::kXor:
    case mathml::Element::kGt:
    case mathml::Element::kGeq:
    case mathml::Element::kLt:
    case mathml::Element::kLeq:
    case mathml::Element::kEq:
    case mathml::Element::kMinus:
    case mathml::Element::kPlus:
    case mathml::Element::kTimes:
    case mathml::Element::kDivide:
    case mathml::Element::kQuotient:
    case mathml::Element::kRem:
    case mathml::Element::kPower:
    case mathml::Element::kDiff:
    case mathml::Element::kMax:
    case mathml::Element::kMean:
    case mathml::Element::kMin:
    case mathml::Element::kOuterproduct:
    case mathml::Element::kScalarproduct:
    case mathml::Element::kVectorproduct:
    case mathml::Element::kSelector:
    case mathml::Element::kTranspose:
    case mathml::Element::kCsymbol:
      return true;
    default:
      return false;
  }
}

// The element's MathML name as the file writes it: "arccosh" for
// <arccosh/>.
std::string TagName(const mathml::Element& element) {
  // Skips the first printed character and stops before the first blank or ')' after it; when
  // neither follows, the rest of the text is taken. Printed text that is empty gives "?".
  const std::string printed = Printed(element);
  const size_t end = printed.find_first_of(" )", 1);
  return printed.empty() ? std::string("?") : printed.substr(1, end - 1);
}

// "does not support <arccosh> yet": an operator the translation does not take.
std::string UnsupportedText(const mathml::Element& op) {
  return "does not support <" + TagName(op) + "> yet";
}

// The fault of a Delay's arguments: the first names the quantity whose past
// is read, and the amount is a scalar expression the evaluator can compute
// (no piecewise, vector or matrix at its top).
std::string FindDelayFault(const mathml::ElementList& children) {
  // children[0] is the csymbol itself. Indices 1 and 2 exist because the caller has already
  // matched Delay's arity of 2.
  if (children[1]->type() != mathml::Element::kCi) {
    return "<csymbol>Delay</csymbol> reads the past of a physical quantity: its first argument "
           "must be a <ci>, but got <" +
           TagName(*children[1]) + ">";
  }
  // Only the top element of the amount is checked; such elements nested deeper pass this test.
  switch (children[2]->type()) {
    case mathml::Element::kPiecewise:
    case mathml::Element::kVector:
    case mathml::Element::kMatrix:
      return "does not support <" + TagName(*children[2]) +
             "> as the amount of <csymbol>Delay</csymbol> yet";
    default:
      return std::string();
  }
}

}  // namespace

// Checks an application by element types and argument counts alone, before any annotation exists,
// and returns the error text or an empty string. |comparison| is true where <eq> stands in a
// condition and so takes any count.
std::string FindApplicationFault(const mathml::NodeElement& apply, bool comparison) {
  const mathml::ElementList children = apply.children();
  if (children.empty()) return "<apply> without an operator";
  const mathml::Element* op = children[0];
  if (!Applies(op->type())) return UnsupportedText(*op);
  const size_t n = children.size() - 1;
  const std::string count = std::to_string(n);
  // <degree> is refused before the count check, because a degree child would otherwise count as a
  // second argument of a unary <root>.
  if (op->type() == mathml::Element::kRoot) {
    for (size_t i = 1; i < children.size(); ++i) {
      if (children[i]->type() == mathml::Element::kDegree) {
        return "does not support <root> with <degree> yet";
      }
    }
  }
  if (const char* name = UnaryName(op->type())) {
    if (n == 0) return std::string("<") + name + "> without arguments";
    if (n > 1) return std::string("<") + name + "> with " + count + " arguments";
    return std::string();
  }
  switch (op->type()) {
    case mathml::Element::kEq:
      // In a condition, <eq> becomes an n-ary equality test through CreateFromCompare; only the
      // equation form must have two sides.
      if (!comparison && n != 2) return "<eq> is binary, but got " + count + " arguments";
      return std::string();
    case mathml::Element::kMinus:
      // One argument is a negation and two are a difference, matching the two branches of
      // CreateFromApplication.
      if (n != 1 && n != 2) return "<minus> with " + count + " arguments";
      return std::string();
    case mathml::Element::kDivide:
      if (n != 2) return "<divide> is binary, but got " + count + " arguments";
      return std::string();
    case mathml::Element::kQuotient:
    case mathml::Element::kRem:
    case mathml::Element::kPower: {
      const char* name = op->type() == mathml::Element::kRem        ? "rem"
                         : op->type() == mathml::Element::kQuotient ? "quotient"
                                                                    : "power";
      if (n != 2) return std::string("<") + name + "> with " + count + " arguments";
      return std::string();
    }
    case mathml::Element::kDiff:
      if (n != 2) return "<diff> is binary, but got " + count + " arguments";
      return std::string();
    case mathml::Element::kCsymbol: {
      const auto* token = dynamic_cast<const mathml::TokenElement*>(op);
      // A csymbol that is not a token has no keyword text to check.
      if (token == nullptr) return std::string();
      const std::string keyword = token->body();
      const int arity = KeywordArity(keyword);
      if (arity == -2) return "unknown keyword: " + keyword;
      if (arity == -1) return keyword + " is not yet implemented";
      // arity is not negative here, so the cast to size_t cannot wrap.
      if (n != static_cast<size_t>(arity)) {
        return "<csymbol>" + keyword + "</csymbol> expects " + std::to_string(arity) +
               " arguments, but got " + count;
      }
      if (keyword == "Delay") return FindDelayFault(children);
      return std::string();
    }
    default:
      return std::string();
  }
}

// False for "time" and for prefixed SBML names, which Annotate(element, name) turns into variable
// leaves without any lookup. For example, "/sbml:x" gives false, while "v" gives true.
bool NamesQuantity(const std::string& name) {
  return name != "time" && name.compare(0, sizeof(kSbmlPrefix) - 1, kSbmlPrefix) != 0;
}

// ------------------------------------------------------------- Annotator

Annotator::Annotator(tvml::Module* module, tvsim::DataValSet& set, base::Message* message)
    : module_(module), message_(message), state_(kEquation), data_val_set_(set) {
  // The walk starts in kEquation, so an outermost <eq> is read as an assignment.
  TVSIM_ASSERT(module);
  TVSIM_ASSERT(message);
}

Annotator::~Annotator() { Clear(); }

// Frees everything both maps still own, trees included, and resets the state. The destructor calls
// it, so annotations left by a failed walk are released.
void Annotator::Clear() {
  state_ = kEquation;
  for (const auto& entry : statement_annotations_) DeleteWithTrees(entry.second);
  statement_annotations_.clear();
  for (const auto& entry : element_annotations_) DeleteWithTrees(entry.second);
  element_annotations_.clear();
}

void Annotator::Error(int line, const std::string& text) { message_->Error(line, kFile, text); }

// Appends the current quantity name when one is set. For example, "<and/> without operands in
// physical quantity v".
void Annotator::EmptyNode(const std::string& what) {
  Error(__LINE__, what + " without operands" +
                      (quantity_name_.empty() ? "" : " in physical quantity " + quantity_name_));
}

const Annotation* Annotator::Annotate(const mathml::Element* element,
                                      const Annotation* annotation) {
  TVSIM_ASSERT(element);
  TVSIM_ASSERT(annotation);
  // operator[] creates a null slot on first use. A different annotation already stored there is
  // freed with its trees, while storing the same pointer again keeps it.
  const Annotation*& slot = element_annotations_[element];
  if (slot && slot != annotation) DeleteWithTrees(slot);
  slot = annotation;
  return annotation;
}

const Annotation* Annotator::Annotate(const mathml::Statement* statement,
                                      const Annotation* annotation) {
  TVSIM_ASSERT(statement);
  TVSIM_ASSERT(annotation);
  const Annotation*& slot = statement_annotations_[statement];
  if (slot && slot != annotation) DeleteWithTrees(slot);
  slot = annotation;
  return annotation;
}

const Annotation* Annotator::Lookup(const mathml::Statement* statement) const {
  auto it = statement_annotations_.find(statement);
  return it == statement_annotations_.end() ? nullptr : it->second;
}

// Hands ownership to the caller and erases the entry, so Clear will not free it and each
// annotation is taken at most once.
const Annotation* Annotator::Take(const mathml::Element* element) {
  auto it = element_annotations_.find(element);
  if (it == element_annotations_.end()) return nullptr;
  const Annotation* annotation = it->second;
  element_annotations_.erase(it);
  return annotation;
}

const Annotation* Annotator::Take(const mathml::Statement* statement) {
  auto it = statement_annotations_.find(statement);
  if (it == statement_annotations_.end()) return nullptr;
  const Annotation* annotation = it->second;
  statement_annotations_.erase(it);
  return annotation;
}

void Annotator::AnnotateConstant(const mathml::Element* element, double x) {
  // The constant lives in the data value set; the leaf only refers to it.
  auto* leaf = new tvsim::CalcConstObj(data_val_set_.CreateDataValDouble(x));
  Annotate(element, new ScalarAnnotation(message_, leaf));
}

// Only statement annotations are printed; element annotations still waiting to be taken are left
// out.
std::ostream& operator<<(std::ostream& out, const Annotator& annotator) {
  out << "for statements:" << std::endl;
  for (const auto& entry : annotator.statement_annotations_) {
    out << " " << *entry.first << " ... " << *entry.second << std::endl;
  }
  return out;
}

// --------------------------------------------------- names and leaves

const Annotation* Annotator::Annotate(const mathml::Element* element, const std::string& name) {
  // "time" becomes the leaf with TIME_VAR_ID, a prefixed SBML name becomes a leaf with an
  // undefined id and the full name, and any other name becomes a quantity found through names_ or
  // the module.
  const Annotation* annotation = nullptr;
  if (name == "time") {
    annotation = new ScalarAnnotation(message_, new tvsim::CalcVarObj(tvsim::TIME_VAR_ID, "time"));
  } else if (name.compare(0, sizeof(kSbmlPrefix) - 1, kSbmlPrefix) == 0) {
    annotation =
        new ScalarAnnotation(message_, new tvsim::CalcVarObj(tvsim::UNDEFINED_VAR_ID, name));
  } else {
    const tvml::PhysicalQuantity* pq =
        names_ ? names_->Find(name) : module_->GetPhysicalQuantityWithName(name);
    if (!pq) {
      Error(__LINE__, "could not find physical quantity with name " + name);
      return nullptr;
    }
    if (const char* kind = UnsimulatedKind(pq->type())) {
      Error(__LINE__, std::string("physical quantity ") + name + " is of type " + kind + ", and " +
                          kind + " quantities are not simulated: no equation can read them");
      return nullptr;
    }
    annotation = CreateFromPhysicalQuantity(pq);
    if (!annotation) return nullptr;
  }
  // Only reached with a non-null annotation; every failure above has recorded an error and stored
  // nothing.
  return Annotate(element, annotation);
}

Annotation* Annotator::CreateFromPhysicalQuantity(const tvml::PhysicalQuantity* pq) {
  TVSIM_ASSERT(pq);
  const tvml::Dimension* dimension = pq->dimension();
  const std::string& name = pq->name();
  if (!dimension) {
    Error(__LINE__, "physical quantity " + name + " has no dimension");
    return nullptr;
  }
  const int rows = dimension->row();
  const int cols = dimension->col();
  // Every element becomes a variable of its own; a count beyond the bound
  // would exhaust the memory instead of making a model.
  if (dimension->type() == tvml::Dimension::kMatrix ||
      dimension->type() == tvml::Dimension::kVector) {
    // A matrix counts rows × cols in long long, so 100000 × 100000 = 10^10 does not overflow int.
    // A vector counts the larger side, because one side is its length.
    const long long count = dimension->type() == tvml::Dimension::kMatrix
                                ? static_cast<long long>(rows) * cols
                                : std::max(rows, cols);
    if (count > kMaxElementCount) {
      Error(__LINE__, "physical quantity " + name + " has " + std::to_string(count) +
                          " elements, more than " + std::to_string(kMaxElementCount));
      return nullptr;
    }
  }
  // Each element is an unresolved variable leaf named like GetName produces, such as "m[2][3]" for
  // a matrix element or "v[2]" for a vector element.
  auto element_leaf = [](const std::string& element_name) {
    return new tvsim::CalcVarObj(tvsim::UNDEFINED_VAR_ID, element_name);
  };
  switch (dimension->type()) {
    case tvml::Dimension::kMatrix: {
      if (rows <= 0 || cols <= 0) {
        Error(__LINE__, "physical quantity " + name + " has a matrix dimension of " +
                            std::to_string(rows) + " rows and " + std::to_string(cols) +
                            " columns");
        return nullptr;
      }
      auto* matrix = new MatrixAnnotation(message_, rows, cols, name);
      for (int i = 1; i <= rows; ++i) {
        for (int j = 1; j <= cols; ++j) {
          matrix->SetCalcObj(i, j, element_leaf(matrix->GetName(i, j)));
        }
      }
      return matrix;
    }
    case tvml::Dimension::kVector: {
      // A 1×3 dimension gives a row vector of 3 and a 3×1 dimension a column vector of 3. A 2×2
      // dimension counts as a column of size 2, because rows is not less than cols.
      const bool row_vector = rows < cols;
      const int size = row_vector ? cols : rows;
      if (size <= 0) {
        Error(__LINE__, "physical quantity " + name + " has a vector dimension of " +
                            std::to_string(rows) + " rows and " + std::to_string(cols) +
                            " columns");
        return nullptr;
      }
      auto* vector = new VectorAnnotation(
          message_, row_vector ? VectorAnnotation::kRow : VectorAnnotation::kColumn, size, name);
      for (int i = 1; i <= size; ++i) vector->AddCalcObj(element_leaf(vector->GetName(i)));
      return vector;
    }
    default:
      // A scalar quantity keeps its name, so that Assign can make it the left side of an equation.
      return new ScalarAnnotation(message_, element_leaf(name), name);
  }
}

bool Annotator::Process(const mathml::CnElement* element) {
  TVSIM_ASSERT(element->type() == mathml::Element::kCn);
  double value = 0;
  if (!element->GetValue(&value)) {
    Error(__LINE__, "could not get value of <cn>");
    return false;
  }
  // Create sets value() to the number truncated toward zero, so <cn>2</cn> can later serve as a
  // selector index.
  Annotate(element, ScalarAnnotation::Create(message_, value, data_val_set_));
  return true;
}

bool Annotator::Process(const mathml::TokenElement* element) {
  TVSIM_ASSERT(element);
  switch (element->type()) {
    case mathml::Element::kCi:
      // Null when the name could not be resolved; Annotate has already recorded why.
      return Annotate(element, element->body()) != nullptr;
    case mathml::Element::kCsymbol: {
      // The enclosing application applies the keyword; the token itself
      // stands for nothing.
      static const KeywordMap* const keywords = CreateKeywordMap();
      if (keywords->count(element->body()) == 0) {
        Error(__LINE__, "unknown keyword: " + element->body());
        return false;
      }
      return true;
    }
    case mathml::Element::kEulergamma:
      AnnotateConstant(element, kEulerGamma);
      return true;
    case mathml::Element::kExponentiale:
      AnnotateConstant(element, kE);
      return true;
    case mathml::Element::kPi:
      AnnotateConstant(element, kPi);
      return true;
    default:
      // The error shows the element type's numeric value.
      Error(__LINE__, "the MathML's element is not supported yet: " +
                          std::to_string(static_cast<int>(element->type())));
      return false;
  }
}

// ---------------------------------------------------------- builders

const Annotation* Annotator::CreateFromUnaryFunction(const std::string& name, tvsim::CalcType type,
                                                     std::vector<const Annotation*>& params) {
  // The same count checks as FindApplicationFault. On refusal the entries stay in params, and
  // PostprocessApply frees them with their trees.
  if (params.empty()) {
    Error(__LINE__, "<" + name + "> without arguments");
    return nullptr;
  }
  if (params.size() > 1) {
    Error(__LINE__, "<" + name + "> with " + std::to_string(params.size()) + " arguments");
    return nullptr;
  }
  const Annotation* entry = params.front();
  // The list is cleared before the call, so the entry is owned here alone. On success its tree is
  // inside the result and only the annotation is deleted; on refusal the tree is freed with it.
  params.clear();
  const Annotation* result = entry->CreateWithUnaryFunction(type);
  if (result) {
    delete entry;
  } else {
    DeleteWithTrees(entry);
  }
  return result;
}

const Annotation* Annotator::CreateFromLogicalOperator(tvsim::CalcType type,
                                                       const mathml::Element& op,
                                                       std::vector<const Annotation*>& params) {
  // Logical operators combine booleans into one boolean.
  return CreateTruth(type, op, Annotation::kBoolean, params);
}

const Annotation* Annotator::CreateFromCompare(tvsim::CalcType type, const mathml::Element& op,
                                               std::vector<const Annotation*>& params) {
  // Comparisons take scalars but still give a boolean.
  return CreateTruth(type, op, Annotation::kScalar, params);
}

const Annotation* Annotator::CreateTruth(tvsim::CalcType type, const mathml::Element& op,
                                         Annotation::Type operands,
                                         std::vector<const Annotation*>& params) {
  // Nothing to combine or compare has no truth value. The operator is
  // printed only for the error: a model of many comparisons makes many.
  if (params.empty()) {
    EmptyNode(Printed(op));
    return nullptr;
  }
  // The unique_ptr frees the node on the error return below.
  std::unique_ptr<tvsim::CalcOperObj> node(new tvsim::CalcOperObj(type));
  // Taken front to back; what an error leaves behind stays for the caller.
  size_t taken = 0;
  for (; taken < params.size(); ++taken) {
    const Annotation* entry = params[taken];
    if (entry->type() != operands) {
      Error(__LINE__, std::string("annotation must be ") +
                          (operands == Annotation::kBoolean ? "boolean" : "scalar") + ": " +
                          KindWord(*entry));
      // Removes the entries already consumed (deleted above). For example, with scalar operands
      // and params [s1, s2, b3, s4], s1 and s2 are gone and the caller is left with [b3, s4].
      params.erase(params.begin(), params.begin() + taken);
      return nullptr;
    }
    node->AddOperand(operands == Annotation::kBoolean
                         ? static_cast<const BooleanAnnotation*>(entry)->calc_obj()
                         : static_cast<const ScalarAnnotation*>(entry)->calc_obj());
    delete entry;
  }
  params.clear();
  // Whatever the operand kind, the result is a condition.
  return new BooleanAnnotation(message_, node.release());
}

// ---------------------------------------------------- operator dispatch

bool Annotator::Preprocess(const mathml::NodeElement*) { return true; }

bool Annotator::Postprocess(const mathml::NodeElement* element) {
  TVSIM_ASSERT(element);
  switch (element->type()) {
    case mathml::Element::kApply:
      return PostprocessApply(element);
    case mathml::Element::kBvar:
      return PostprocessWrapper(element, "could not find annotation of argument 0 of <bvar>: ");
    case mathml::Element::kMath:
      return PostprocessWrapper(element, "could not find annotation of arugment 0 of <math>: ");
    case mathml::Element::kMatrix:
      return PostprocessMatrix(element);
    case mathml::Element::kVector:
      return PostprocessVector(element);
    default:
      // "matrixrow" is read by its matrix; qualifiers other than "bvar" carry
      // no annotation, so an application that holds one lacks an argument.
      return true;
  }
}

bool Annotator::PostprocessApply(const mathml::NodeElement* element) {
  // children[0] is the operator; the arguments start at index 1.
  const mathml::ElementList children = element->children();
  if (children.empty()) {
    Error(__LINE__, "<apply> without an operator");
    return false;
  }
  std::vector<const Annotation*> operands;
  for (size_t i = 1; i < children.size(); ++i) {
    const Annotation* operand = Take(children[i]);
    if (!operand) {
      Error(__LINE__, "could not find annotation of argument " + std::to_string(i) +
                          " of <apply>: " + Printed(*element));
      // Annotations already taken are no longer in the map, so they are freed here with their
      // trees.
      DiscardAndClear(operands);
      return false;
    }
    operands.push_back(operand);
  }
  // Recorded so the failure branch can tell whether CreateFromApplication has already reported the
  // refusal.
  const int errors_before = message_->GetNumOfErrors();
  const Annotation* result = CreateFromApplication(children[0], operands);
  if (!result) {
    // An operator the translation does not take has said so already.
    if (!Applies(children[0]->type()) && message_->GetNumOfErrors() > errors_before) {
      DiscardAndClear(operands);
      return false;
    }
    // Every other refusal gets this line on top of any error the operation recorded. Entries still
    // in the list are freed with their trees.
    Error(__LINE__, "could not create annotation of <apply>: " + Printed(*element));
    DiscardAndClear(operands);
    return false;
  }
  TVSIM_ASSERT(operands.empty());
  Annotate(element, result);
  return true;
}

bool Annotator::PostprocessWrapper(const mathml::NodeElement* element,
                                   const std::string& missing_text) {
  const mathml::ElementList children = element->children();
  // Only child 0 is read; a <bvar> or <math> passes its child's annotation up unchanged.
  const Annotation* annotation = children.empty() ? nullptr : Take(children[0]);
  if (!annotation) {
    Error(__LINE__, missing_text + Printed(*element));
    return false;
  }
  Annotate(element, annotation);
  return true;
}

bool Annotator::PostprocessMatrix(const mathml::NodeElement* element) {
  const mathml::ElementList rows = element->children();
  if (rows.empty()) {
    Error(__LINE__, "<matrix> has no rows: " + Printed(*element));
    return false;
  }
  // Held frees the matrix, with the trees already set, on any early return; the cells those trees
  // came from have already been deleted.
  Held<MatrixAnnotation> matrix;
  size_t ncols = 0;
  // Rows are counted from 1, as MatrixAnnotation expects.
  for (size_t i = 1; i <= rows.size(); ++i) {
    const auto* row = dynamic_cast<const mathml::NodeElement*>(rows[i - 1]);
    if (!row || row->type() != mathml::Element::kMatrixrow) {
      Error(__LINE__, "matrix's child must be matrixrow: " + Printed(*rows[i - 1]));
      return false;
    }
    const mathml::ElementList cells = row->children();
    // The first row fixes the column count. A later row with more cells has only its first ncols
    // taken, so the rest stay in the element map, where FormEquations reports them as leftover
    // elements.
    if (i == 1) {
      ncols = cells.size();
      if (ncols == 0) {
        Error(__LINE__, "matrix's first row has no elements: " + Printed(*element));
        return false;
      }
      matrix.reset(
          new MatrixAnnotation(message_, static_cast<int>(rows.size()), static_cast<int>(ncols)));
    }
    if (cells.size() < ncols) {
      Error(__LINE__, "matrix's row " + std::to_string(i) +
                          " has fewer elements than its first row: " + Printed(*row));
      return false;
    }
    for (size_t j = 1; j <= ncols; ++j) {
      // Held frees the cell's tree on an early return, because it is not in the matrix yet.
      Held<const Annotation> cell(Take(cells[j - 1]));
      if (!cell) {
        Error(__LINE__, "could not find annotation of element of column " + std::to_string(j - 1) +
                            " of <matrix>: " + Printed(*cells[j - 1]));
        return false;
      }
      if (cell->type() != Annotation::kScalar) {
        Error(__LINE__, "matrix's element must be scalar: " + KindWord(*cell));
        return false;
      }
      matrix->SetCalcObj(static_cast<int>(i), static_cast<int>(j),
                         static_cast<const ScalarAnnotation*>(cell.get())->calc_obj());
      // The tree now belongs to the matrix, so only the bare annotation is deleted.
      delete cell.release();
    }
  }
  Annotate(element, matrix.release());
  return true;
}

bool Annotator::PostprocessVector(const mathml::NodeElement* element) {
  const mathml::ElementList children = element->children();
  if (children.empty()) {
    Error(__LINE__, "<vector> has no elements: " + Printed(*element));
    return false;
  }
  // The size is fixed up front to the child count, so a finished vector holds exactly size()
  // elements.
  Held<VectorAnnotation> vector(new VectorAnnotation(message_, VectorAnnotation::kUnspecified,
                                                     static_cast<int>(children.size())));
  for (size_t k = 0; k < children.size(); ++k) {
    Held<const Annotation> child(Take(children[k]));
    if (!child) {
      Error(__LINE__, "could not find annotation of index " + std::to_string(k) +
                          " of <vector>: " + Printed(*children[k]));
      return false;
    }
    if (child->type() != Annotation::kScalar) {
      Error(__LINE__, "vector's element must be scalar: " + KindWord(*child));
      return false;
    }
    vector->AddCalcObj(static_cast<const ScalarAnnotation*>(child.get())->calc_obj());
    delete child.release();
  }
  Annotate(element, vector.release());
  return true;
}

// On success params ends empty. On null, whatever is still in params is freed with its trees by
// PostprocessApply.
const Annotation* Annotator::CreateFromApplication(mathml::Element* op,
                                                   std::vector<const Annotation*>& params) {
  const size_t n = params.size();
  const std::string count = std::to_string(n);
  // The result of an operation that leaves its arguments alive; the
  // arguments are released either way.
  auto released = [&params](const Annotation* result) {
    Release(result, params);
    return result;
  };
  switch (op->type()) {
    case mathml::Element::kAbs:
      return CreateFromUnaryFunction("abs", tvsim::ABS_UNARY, params);
    case mathml::Element::kArccos:
      return CreateFromUnaryFunction("arccos", tvsim::ACOS_UNARY, params);
    case mathml::Element::kArcsin:
      return CreateFromUnaryFunction("arcsin", tvsim::ASIN_UNARY, params);
    case mathml::Element::kArctan:
      return CreateFromUnaryFunction("arctan", tvsim::ATAN_UNARY, params);
    case mathml::Element::kCeiling:
      return CreateFromUnaryFunction("ceiling", tvsim::CEILING_UNARY, params);
    case mathml::Element::kCos:
      return CreateFromUnaryFunction("cos", tvsim::COS_UNARY, params);
    case mathml::Element::kCosh:
      return CreateFromUnaryFunction("cosh", tvsim::COSH_UNARY, params);
    case mathml::Element::kExp:
      return CreateFromUnaryFunction("exp", tvsim::EXP_UNARY, params);
    case mathml::Element::kFloor:
      return CreateFromUnaryFunction("floor", tvsim::FLOOR_UNARY, params);
    case mathml::Element::kLn:
      return CreateFromUnaryFunction("ln", tvsim::LN_UNARY, params);
    case mathml::Element::kRoot:
      return CreateFromUnaryFunction("root", tvsim::ROOT_UNARY, params);
    case mathml::Element::kSin:
      return CreateFromUnaryFunction("sin", tvsim::SIN_UNARY, params);
    case mathml::Element::kSinh:
      return CreateFromUnaryFunction("sinh", tvsim::SINH_UNARY, params);
    case mathml::Element::kTan:
      return CreateFromUnaryFunction("tan", tvsim::TAN_UNARY, params);
    case mathml::Element::kTanh:
      return CreateFromUnaryFunction("tanh", tvsim::TANH_UNARY, params);

    default:
      break;
  }
  switch (op->type()) {
    case mathml::Element::kAnd:
      return CreateFromLogicalOperator(tvsim::AND_NARY, *op, params);
    case mathml::Element::kOr:
      return CreateFromLogicalOperator(tvsim::OR_NARY, *op, params);
    case mathml::Element::kXor:
      return CreateFromLogicalOperator(tvsim::XOR_NARY, *op, params);

    case mathml::Element::kGt:
      return CreateFromCompare(tvsim::GT_NARY, *op, params);
    case mathml::Element::kGeq:
      return CreateFromCompare(tvsim::GEQ_NARY, *op, params);
    case mathml::Element::kLt:
      return CreateFromCompare(tvsim::LT_NARY, *op, params);
    case mathml::Element::kLeq:
      return CreateFromCompare(tvsim::LEQ_NARY, *op, params);

    case mathml::Element::kEq:
      // state_ is kCondition while a piece's condition or a clause's condition is walked; there
      // <eq> is an n-ary equality test.
      if (state_ == kCondition) return CreateFromCompare(tvsim::EQ_NARY, *op, params);
      if (n != 2) {
        Error(__LINE__, "<eq> is binary, but got " + count + " arguments");
        return nullptr;
      }
      // The left side is normally a named scalar, vector or matrix from a <ci>. The result is a
      // void annotation of equations.
      return released(params[0]->Assign(params[1]));

    case mathml::Element::kMinus:
      // Unary minus is a one-operand node handled like the named unary functions.
      if (n == 1) return CreateFromUnaryFunction("minus", tvsim::MINUS_UNARY, params);
      if (n == 2) return released(params[0]->Minus(params[1]));
      Error(__LINE__, "<minus> with " + count + " arguments");
      return nullptr;

    case mathml::Element::kPlus: {
      // An empty sum is the constant 0 and an empty product the constant 1; no arguments need
      // freeing.
      if (n == 0) return ScalarAnnotation::Create(message_, 0.0, data_val_set_);
      const Annotation* first = params[0];
      // The first argument's kind picks the reduction. Vector and matrix sums require every entry
      // to have the first one's shape, and what a refusal leaves in params is freed by the caller.
      switch (first->type()) {
        case Annotation::kScalar:
          return ScalarAnnotation::Plus(message_, params);
        case Annotation::kVector: {
          const auto* v = static_cast<const VectorAnnotation*>(first);
          return VectorAnnotation::Plus(message_, v->roc(), v->size(), params);
        }
        case Annotation::kMatrix: {
          const auto* m = static_cast<const MatrixAnnotation*>(first);
          return MatrixAnnotation::Plus(message_, m->nrows(), m->ncols(), params);
        }
        default:
          Error(__LINE__, "scalar/vector/matrix expected, but got " + KindWord(*first));
          return nullptr;
      }
    }

    case mathml::Element::kTimes: {
      if (n == 0) return ScalarAnnotation::Create(message_, 1.0, data_val_set_);
      std::vector<const Annotation*> operands;
      // After the swap, params is empty and this case frees everything itself. The fold runs left
      // to right: a, b, c gives (a × b) × c.
      operands.swap(params);
      const Annotation* accumulator = operands[0];
      for (size_t k = 1; k < operands.size(); ++k) {
        const Annotation* product = accumulator->Times(operands[k]);
        if (!product) {
          // The failed step's right operand is at index k, so the loop frees it together with
          // every operand not yet folded.
          DeleteWithTrees(accumulator);
          for (size_t rest = k; rest < operands.size(); ++rest) DeleteWithTrees(operands[rest]);
          return nullptr;
        }
        // Both trees now belong to the product, so only the annotation objects go.
        delete accumulator;
        delete operands[k];
        accumulator = product;
      }
      return accumulator;
    }

    case mathml::Element::kDivide:
    case mathml::Element::kQuotient:
    case mathml::Element::kRem: {
      const bool divide = op->type() == mathml::Element::kDivide;
      if (n != 2) {
        if (divide) {
          Error(__LINE__, "<divide> is binary, but got " + count + " arguments");
        } else {
          const char* name = op->type() == mathml::Element::kRem ? "rem" : "quotient";
          Error(__LINE__, std::string("<") + name + "> with " + count + " arguments");
        }
        return nullptr;
      }
      // Divide and Remainder take a ScalarAnnotation*, so the kind is checked here before the
      // cast.
      if (params[1]->type() != Annotation::kScalar) {
        Error(__LINE__, "divisor must be scalar: " + KindWord(*params[1]));
        return nullptr;
      }
      const auto* divisor = static_cast<const ScalarAnnotation*>(params[1]);
      // A quotient is a plain division, not an integer quotient.
      if (op->type() == mathml::Element::kRem) return released(params[0]->Remainder(divisor));
      return released(params[0]->Divide(divisor));
    }

    case mathml::Element::kPower:
      if (n != 2) {
        Error(__LINE__, "<power> with " + count + " arguments");
        return nullptr;
      }
      if (params[1]->type() != Annotation::kScalar) {
        Error(__LINE__, "<power> expects scalar, but got " + KindWord(*params[1]));
        return nullptr;
      }
      return released(params[0]->Power(static_cast<const ScalarAnnotation*>(params[1])));

    case mathml::Element::kDiff:
      // By position: the first argument (the bvar when written first) is the
      // variable, the second the expression differentiated.
      if (n != 2) {
        Error(__LINE__, "<diff> is binary, but got " + count + " arguments");
        return nullptr;
      }
      if (params[0]->type() != Annotation::kScalar) {
        Error(__LINE__, "<diff>'s first argument must be scalar: " + KindWord(*params[0]));
        return nullptr;
      }
      // For <apply><diff/><bvar><ci>t</ci></bvar><ci>x</ci></apply>, params is [t, x], and the
      // result is x.DiffBy(t), still named x.
      return released(params[1]->DiffBy(static_cast<const ScalarAnnotation*>(params[0])));

    case mathml::Element::kMax:
    case mathml::Element::kMean:
    case mathml::Element::kMin: {
      const std::string name = op->type() == mathml::Element::kMax    ? "max"
                               : op->type() == mathml::Element::kMean ? "mean"
                                                                      : "min";
      if (n < 1) {
        Error(__LINE__, "<" + name + "> needs at least one argument");
        return nullptr;
      }
      // Only the first argument is checked here; a later non-scalar is reported by the reduction
      // itself, which leaves it in params.
      if (params[0]->type() != Annotation::kScalar) {
        Error(__LINE__, "<" + name + "> with vector/matrix parameter: " + KindWord(*params[0]));
        return nullptr;
      }
      if (op->type() == mathml::Element::kMax) return ScalarAnnotation::Max(message_, params);
      if (op->type() == mathml::Element::kMean) return ScalarAnnotation::Mean(message_, params);
      return ScalarAnnotation::Min(message_, params);
    }

    case mathml::Element::kOuterproduct:
    case mathml::Element::kScalarproduct:
    case mathml::Element::kVectorproduct: {
      const std::string name = op->type() == mathml::Element::kOuterproduct    ? "outerproduct"
                               : op->type() == mathml::Element::kScalarproduct ? "scalarproduct"
                                                                               : "vectorproduct";
      if (n != 2) {
        Error(__LINE__, "<" + name + "> with " + count + " arguments");
        return nullptr;
      }
      // Both arguments must be vectors before the static casts below.
      for (const Annotation* param : params) {
        if (param->type() != Annotation::kVector) {
          Error(__LINE__, "<" + name + "> expectes vector, but " + KindWord(*param));
          return nullptr;
        }
      }
      const auto* v = static_cast<const VectorAnnotation*>(params[0]);
      const auto* w = static_cast<const VectorAnnotation*>(params[1]);
      if (op->type() == mathml::Element::kOuterproduct) return released(v->Outerproduct(w));
      if (op->type() == mathml::Element::kScalarproduct) return released(v->Scalarproduct(w));
      return released(v->Vectorproduct(w));
    }

    case mathml::Element::kSelector: {
      // A selection holds copies of what it selects, so the arguments go
      // with their trees.
      const Annotation* result = nullptr;
      // Two arguments select an element or range of a vector, or a row or rows of a matrix. Three
      // arguments select a matrix element by row and column.
      if (n == 2) {
        if (params[0]->type() == Annotation::kVector) {
          result = static_cast<const VectorAnnotation*>(params[0])->Selector(params[1]);
        } else if (params[0]->type() == Annotation::kMatrix) {
          result = static_cast<const MatrixAnnotation*>(params[0])->Selector(params[1]);
        } else {
          Error(__LINE__, "<selector> expectes vector or matrix, but " + KindWord(*params[0]));
          return nullptr;
        }
      } else if (n == 3) {
        if (params[0]->type() != Annotation::kMatrix) {
          Error(__LINE__, "<selector> with 3 arguments, which first one must be matrix, but got " +
                              KindWord(*params[0]));
          return nullptr;
        }
        result = static_cast<const MatrixAnnotation*>(params[0])->Selector(params[1], params[2]);
      } else {
        Error(__LINE__, "<selector> with " + count + " arguments");
        return nullptr;
      }
      // Reached on success and failure alike; the result holds copies, so the sources and indices
      // go with their trees.
      DiscardAndClear(params);
      return result;
    }

    case mathml::Element::kTranspose:
      if (n == 0) {
        Error(__LINE__, "<transpose> without arguments");
        return nullptr;
      }
      if (n > 1) {
        Error(__LINE__, "<transpose> with " + count + " arguments");
        return nullptr;
      }
      return released(params[0]->Transpose());

    case mathml::Element::kCsymbol: {
      const auto* t_element = dynamic_cast<const mathml::TokenElement*>(op);
      TVSIM_ASSERT(t_element);
      static const KeywordMap* const keywords = CreateKeywordMap();
      auto it = keywords->find(t_element->body());
      if (it == keywords->end()) {
        Error(__LINE__, "unknown keyword: " + t_element->body());
        return nullptr;
      }
      // Each keyword operation checks its own arity, and Release frees the arguments after either
      // outcome.
      return released(it->second(t_element->body(), params, message_));
    }

    default:
      // PostprocessApply sees this error and adds no second one when Applies is false for the
      // operator.
      Error(__LINE__, UnsupportedText(*op));
      return nullptr;
  }
}

// ----------------------------------------------- piecewise expressions

bool Annotator::Preprocess(const mathml::PieceElement*) {
  // The consequent is walked first in equation state; Midprocess switches to condition state
  // before the condition is walked.
  state_ = kEquation;
  return true;
}

bool Annotator::Midprocess(const mathml::PieceElement*) {
  state_ = kCondition;
  return true;
}

bool Annotator::Postprocess(const mathml::PieceElement* element) {
  if (!element->HasConsequent()) {
    Error(__LINE__, "missing consequent of <piece>: " + Printed(*element));
    return false;
  }
  if (!element->HasCondition()) {
    Error(__LINE__, "missing condition of <piece>: " + Printed(*element));
    return false;
  }
  // Held frees both the consequent and the condition with their trees on any of the error returns
  // below.
  Held<const Annotation> consequent(Take(element->GetConsequent()));
  if (!consequent) {
    Error(__LINE__, "could not find annotation of consequent: " + Printed(*element));
    return false;
  }
  if (consequent->type() != Annotation::kScalar) {
    Error(__LINE__, "<piece>'s consequent has other type than scalar: " + Printed(*element));
    return false;
  }
  Held<const Annotation> condition(Take(element->GetCondition()));
  if (!condition) {
    Error(__LINE__, "could not find annotation of codition: " + Printed(*element));
    return false;
  }
  if (condition->type() != Annotation::kBoolean) {
    Error(__LINE__, "<piece>'s condition has other type than boolean: " + Printed(*element));
    return false;
  }
  // The condition comes first and the consequent second; ownership of both trees passes to the
  // node.
  tvsim::CalcObj* if_then = tvsim::CalcOperObj::Create2(
      tvsim::IF_THEN_BINARY, static_cast<const BooleanAnnotation*>(condition.get())->calc_obj(),
      static_cast<const ScalarAnnotation*>(consequent.get())->calc_obj());
  delete condition.release();
  delete consequent.release();
  Annotate(element, new ScalarAnnotation(message_, if_then));
  return true;
}

bool Annotator::Preprocess(const mathml::OtherwiseElement*) {
  state_ = kEquation;
  return true;
}

bool Annotator::Postprocess(const mathml::OtherwiseElement* element) {
  const Annotation* child = element->HasChild() ? Take(element->GetChild()) : nullptr;
  if (!child) {
    Error(__LINE__, "could not find annotation of child of <otherwise>: " + Printed(*element));
    return false;
  }
  Annotate(element, child);
  return true;
}

bool Annotator::Preprocess(const mathml::PiecewiseElement*) { return true; }

bool Annotator::Postprocess(const mathml::PiecewiseElement* element) {
  // A piecewise with neither pieces nor an otherwise has no value.
  if (element->pieces().empty() && !element->HasOtherwise()) {
    EmptyNode(Printed(*element));
    return false;
  }
  // The operands come in piece order, each an if-then, with the otherwise's value last when
  // present.
  std::unique_ptr<tvsim::CalcOperObj> cond(new tvsim::CalcOperObj(tvsim::COND_NARY));
  for (const mathml::PieceElement* piece : element->pieces()) {
    // Every piece left its if-then value, or the walk had ended.
    const Annotation* value = Take(piece);
    TVSIM_ASSERT(value && value->type() == Annotation::kScalar);
    cond->AddOperand(static_cast<const ScalarAnnotation*>(value)->calc_obj());
    delete value;
  }
  if (element->HasOtherwise()) {
    Held<const Annotation> otherwise(Take(element->GetOtherwise()));
    TVSIM_ASSERT(otherwise);
    if (otherwise->type() != Annotation::kScalar) {
      Error(__LINE__,
            "<otherwise>'s child has other type than scalar: " + Printed(*element->GetOtherwise()));
      return false;
    }
    cond->AddOperand(static_cast<const ScalarAnnotation*>(otherwise.get())->calc_obj());
    delete otherwise.release();
  }
  Annotate(element, new ScalarAnnotation(message_, cond.release()));
  // Without an <otherwise>, the last piece's Midprocess left kCondition, so the state is reset for
  // the enclosing expression.
  state_ = kEquation;
  return true;
}

// -------------------------------------------------------------- statements

bool Annotator::Preprocess(const mathml::ElementStatement*) { return true; }

bool Annotator::Postprocess(const mathml::ElementStatement* statement) {
  // A statement takes its element's annotation as its own.
  const Annotation* annotation = Take(statement->element());
  if (!annotation) {
    Error(__LINE__, "could not find annotation of element: " + Printed(*statement));
    return false;
  }
  Annotate(statement, annotation);
  return true;
}

bool Annotator::Preprocess(const mathml::ClauseStatement*) {
  // The condition is walked first in condition state; Midprocess switches back before the guarded
  // statement is walked.
  state_ = kCondition;
  return true;
}

bool Annotator::Midprocess(const mathml::ClauseStatement*) {
  state_ = kEquation;
  return true;
}

bool Annotator::Postprocess(const mathml::ClauseStatement* statement) {
  // Owned here until the first guarded equation takes it; freed at return when nothing takes it.
  std::unique_ptr<tvsim::CalcObj> condition;
  if (const mathml::Statement* condition_statement = statement->condition()) {
    Held<const Annotation> annotation(Take(condition_statement));
    if (!annotation) {
      Error(__LINE__, "could not find condition: " + Printed(*condition_statement));
      return false;
    }
    if (annotation->type() != Annotation::kBoolean) {
      Error(__LINE__, "condition's annotation must be boolean: " + Printed(*condition_statement));
      return false;
    }
    condition.reset(static_cast<const BooleanAnnotation*>(annotation.get())->calc_obj());
    delete annotation.release();
  }
  const mathml::Statement* body_statement = statement->statement();
  // Lookup rather than Take: on an error return the body stays in the map, and Clear frees it with
  // its trees.
  const Annotation* body = Lookup(body_statement);
  if (!body) {
    Error(__LINE__, "could not find statement: " + Printed(*body_statement));
    return false;
  }
  if (body->type() != Annotation::kVoid) {
    Error(__LINE__, "statement's annotation must be void: " + Printed(*body_statement));
    return false;
  }
  auto* result = new VoidAnnotation(message_);
  // Each guarded equation gets a condition tree of its own.
  SharedTree guard(condition.get());
  for (const auto& equation : static_cast<const VoidAnnotation*>(body)->equations()) {
    tvsim::CalcObj* tree = equation.second;
    // Each equation becomes if-then(condition, equation) under the same name. For example, a body
    // defining x and y gives two if-then nodes.
    if (condition) tree = tvsim::CalcOperObj::Create2(tvsim::IF_THEN_BINARY, guard.Take(), tree);
    result->AddEquation(equation.first, tree);
  }
  // The first use took the condition itself; without equations it is unused.
  if (condition && !static_cast<const VoidAnnotation*>(body)->equations().empty()) {
    condition.release();
  }
  // Removed from the map and deleted alone, because its trees now sit in the result's equations.
  delete Take(body_statement);
  Annotate(statement, result);
  return true;
}

bool Annotator::Preprocess(const mathml::ConditionalStatement*) { return true; }

bool Annotator::Postprocess(const mathml::ConditionalStatement* statement) {
  // Merges the clauses' equations into one conditional node per variable, in byte-wise name order,
  // because names is a std::set.
  std::vector<const VoidAnnotation*> clauses;
  std::set<std::string> names;
  for (const mathml::ClauseStatement* branch : statement->branches()) {
    // Every clause left its equations, or the walk had ended.
    const Annotation* clause = Lookup(branch);
    TVSIM_ASSERT(clause && clause->type() == Annotation::kVoid);
    clauses.push_back(static_cast<const VoidAnnotation*>(clause));
    for (const auto& equation : clauses.back()->equations()) names.insert(equation.first);
  }
  // A variable that one clause leaves undefined would have no value there.
  for (const std::string& name : names) {
    // For example, if clause 1 defines x and y but clause 2 defines only x, the error names y and
    // quotes clause 2.
    for (size_t k = 0; k < clauses.size(); ++k) {
      if (!clauses[k]->GetCalcObj(name)) {
        Error(__LINE__, "variable " + name + " is not defined in every clause: " +
                            Printed(*statement->branches()[k]));
        return false;
      }
    }
  }
  auto* result = new VoidAnnotation(message_);
  for (const std::string& name : names) {
    auto* cond = new tvsim::CalcOperObj(tvsim::COND_NARY);
    // The operands follow branch order, one per clause.
    for (const VoidAnnotation* clause : clauses) cond->AddOperand(clause->GetCalcObj(name));
    result->AddEquation(name, cond);
  }
  // The clause annotations are deleted alone, because their trees now belong to the new
  // conditional nodes.
  for (const mathml::ClauseStatement* branch : statement->branches()) delete Take(branch);
  Annotate(statement, result);
  return true;
}

bool Annotator::FormEquations(const mathml::Statement* statement,
                              std::map<std::string, tvsim::CalcObj*>* equations) {
  // Accept walks the statement with this annotator as the visitor. Any error already in the
  // collector, including errors from before this call, makes the result false.
  const bool walked = statement->Accept(*this);
  if (message_->GetNumOfErrors() > 0) return false;
  if (!walked) {
    Error(__LINE__,
          "An unknown error occurred in analysing a MathML statement. It may indicate a bug "
          "dropping information about what happened.");
    return false;
  }
  // A leftover element annotation is one that no parent step consumed.
  if (!element_annotations_.empty()) {
    Error(__LINE__, "it should not remain elements: " + Printed(*statement));
    return false;
  }
  // Exactly one statement annotation must remain, and it must belong to |statement|.
  if (statement_annotations_.size() != 1) {
    Error(__LINE__, "it should result in only one statement: " + Printed(*statement));
    return false;
  }
  auto it = statement_annotations_.find(statement);
  if (it == statement_annotations_.end()) {
    Error(__LINE__, "could not find annotation for " + Printed(*statement));
    return false;
  }
  if (it->second->type() != Annotation::kVoid) {
    // A value where an equation belongs: the <math> says what, not which
    // quantity it gives.
    Error(__LINE__, "the <math> holds a value, not an equation: write it as <apply><eq/><ci>" +
                        (quantity_name_.empty() ? std::string("name") : quantity_name_) +
                        "</ci>...</apply>, the value after the name it gives (" +
                        Printed(*statement) + ")");
    return false;
  }
  const auto* result = static_cast<const VoidAnnotation*>(it->second);
  *equations = result->equations();
  delete result;
  statement_annotations_.erase(it);
  state_ = kEquation;
  return true;
}

}  // namespace cas
