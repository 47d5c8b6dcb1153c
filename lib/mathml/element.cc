#include "mathml/element.h"

#include <locale.h>
#include <stdlib.h>

#include <cmath>
#include <cstring>

#include "base/assert.h"
#include "base/string.h"
#include "mathml/visitor.h"

namespace mathml {

namespace {

std::map<std::string, Element::Type>* CreateTypeMap() {
  auto* map = new std::map<std::string, Element::Type>();
  map->emplace("abs", Element::kAbs);
  map->emplace("and", Element::kAnd);
  map->emplace("annotation", Element::kAnnotation);
  map->emplace("annotation-xml", Element::kAnnotationXml);
  map->emplace("apply", Element::kApply);
  map->emplace("approx", Element::kApprox);
  map->emplace("arccos", Element::kArccos);
  map->emplace("arccosh", Element::kArccosh);
  map->emplace("arccot", Element::kArccot);
  map->emplace("arccoth", Element::kArccoth);
  map->emplace("arccsc", Element::kArccsc);
  map->emplace("arccsch", Element::kArccsch);
  map->emplace("arcsec", Element::kArcsec);
  map->emplace("arcsech", Element::kArcsech);
  map->emplace("arcsin", Element::kArcsin);
  map->emplace("arcsinh", Element::kArcsinh);
  map->emplace("arctan", Element::kArctan);
  map->emplace("arctanh", Element::kArctanh);
  map->emplace("arg", Element::kArg);
  map->emplace("bvar", Element::kBvar);
  map->emplace("card", Element::kCard);
  map->emplace("cartesianproduct", Element::kCartesianproduct);
  map->emplace("ceiling", Element::kCeiling);
  map->emplace("ci", Element::kCi);
  map->emplace("cn", Element::kCn);
  map->emplace("codomain", Element::kCodomain);
  map->emplace("complexes", Element::kComplexes);
  map->emplace("compose", Element::kCompose);
  map->emplace("condition", Element::kCondition);
  map->emplace("conjugate", Element::kConjugate);
  map->emplace("cos", Element::kCos);
  map->emplace("cosh", Element::kCosh);
  map->emplace("cot", Element::kCot);
  map->emplace("coth", Element::kCoth);
  map->emplace("csc", Element::kCsc);
  map->emplace("csch", Element::kCsch);
  map->emplace("curl", Element::kCurl);
  map->emplace("declare", Element::kDeclare);
  map->emplace("degree", Element::kDegree);
  map->emplace("determinant", Element::kDeterminant);
  map->emplace("diff", Element::kDiff);
  map->emplace("divergence", Element::kDivergence);
  map->emplace("divide", Element::kDivide);
  map->emplace("domain", Element::kDomain);
  map->emplace("domainofapplication", Element::kDomainofapplication);
  map->emplace("emptyset", Element::kEmptyset);
  map->emplace("eq", Element::kEq);
  map->emplace("equivalent", Element::kEquivalent);
  map->emplace("eulergamma", Element::kEulergamma);
  map->emplace("exists", Element::kExists);
  map->emplace("exp", Element::kExp);
  map->emplace("exponentiale", Element::kExponentiale);
  map->emplace("factorial", Element::kFactorial);
  map->emplace("factorof", Element::kFactorof);
  map->emplace("false", Element::kFalse);
  map->emplace("floor", Element::kFloor);
  map->emplace("forall", Element::kForall);
  map->emplace("gcd", Element::kGcd);
  map->emplace("geq", Element::kGeq);
  map->emplace("grad", Element::kGrad);
  map->emplace("gt", Element::kGt);
  map->emplace("ident", Element::kIdent);
  map->emplace("image", Element::kImage);
  map->emplace("imaginary", Element::kImaginary);
  map->emplace("imaginaryi", Element::kImaginaryi);
  map->emplace("implies", Element::kImplies);
  map->emplace("in", Element::kIn);
  map->emplace("infinity", Element::kInfinity);
  map->emplace("int", Element::kInt);
  map->emplace("integers", Element::kIntegers);
  map->emplace("intersect", Element::kIntersect);
  map->emplace("interval", Element::kInterval);
  map->emplace("inverse", Element::kInverse);
  map->emplace("lambda", Element::kLambda);
  map->emplace("laplacian", Element::kLaplacian);
  map->emplace("lcm", Element::kLcm);
  map->emplace("leq", Element::kLeq);
  map->emplace("limit", Element::kLimit);
  map->emplace("list", Element::kList);
  map->emplace("ln", Element::kLn);
  map->emplace("log", Element::kLog);
  map->emplace("lowlimit", Element::kLowlimit);
  map->emplace("lt", Element::kLt);
  map->emplace("math", Element::kMath);
  map->emplace("matrix", Element::kMatrix);
  map->emplace("matrixrow", Element::kMatrixrow);
  map->emplace("max", Element::kMax);
  map->emplace("mean", Element::kMean);
  map->emplace("median", Element::kMedian);
  map->emplace("min", Element::kMin);
  map->emplace("minus", Element::kMinus);
  map->emplace("mode", Element::kMode);
  map->emplace("moment", Element::kMoment);
  map->emplace("momentabout", Element::kMomentabout);
  map->emplace("naturalnumbers", Element::kNaturalnumbers);
  map->emplace("neq", Element::kNeq);
  map->emplace("not", Element::kNot);
  map->emplace("notanumber", Element::kNotanumber);
  map->emplace("notin", Element::kNotin);
  map->emplace("notprsubset", Element::kNotprsubset);
  map->emplace("notsubset", Element::kNotsubset);
  map->emplace("or", Element::kOr);
  map->emplace("otherwise", Element::kOtherwise);
  map->emplace("outerproduct", Element::kOuterproduct);
  map->emplace("partialdiff", Element::kPartialdiff);
  map->emplace("pi", Element::kPi);
  map->emplace("piece", Element::kPiece);
  map->emplace("piecewise", Element::kPiecewise);
  map->emplace("plus", Element::kPlus);
  map->emplace("power", Element::kPower);
  map->emplace("primes", Element::kPrimes);
  map->emplace("product", Element::kProduct);
  map->emplace("prsubset", Element::kPrsubset);
  map->emplace("quotient", Element::kQuotient);
  map->emplace("rationals", Element::kRationals);
  map->emplace("real", Element::kReal);
  map->emplace("reals", Element::kReals);
  map->emplace("rem", Element::kRem);
  map->emplace("root", Element::kRoot);
  map->emplace("scalarproduct", Element::kScalarproduct);
  map->emplace("sdev", Element::kSdev);
  map->emplace("sec", Element::kSec);
  map->emplace("sech", Element::kSech);
  map->emplace("selector", Element::kSelector);
  map->emplace("semantics", Element::kSemantics);
  map->emplace("sep", Element::kSep);
  map->emplace("set", Element::kSet);
  map->emplace("setdiff", Element::kSetdiff);
  map->emplace("sin", Element::kSin);
  map->emplace("sinh", Element::kSinh);
  map->emplace("subset", Element::kSubset);
  map->emplace("sum", Element::kSum);
  map->emplace("tan", Element::kTan);
  map->emplace("tanh", Element::kTanh);
  map->emplace("tendsto", Element::kTendsto);
  map->emplace("times", Element::kTimes);
  map->emplace("transpose", Element::kTranspose);
  map->emplace("true", Element::kTrue);
  map->emplace("union", Element::kUnion);
  map->emplace("uplimit", Element::kUplimit);
  map->emplace("variance", Element::kVariance);
  map->emplace("vector", Element::kVector);
  map->emplace("vectorproduct", Element::kVectorproduct);
  map->emplace("xor", Element::kXor);
  map->emplace("csymbol", Element::kCsymbol);
  return map;
}

// The inverse of the name-to-kind table.
std::map<Element::Type, std::string>* CreateLiteralMap(
    const std::map<std::string, Element::Type>& types) {
  auto* map = new std::map<Element::Type, std::string>();
  for (const auto& entry : types) map->emplace(entry.second, entry.first);
  return map;
}

const std::map<std::string, Element::Type>& TypeMap() {
  static const std::unique_ptr<std::map<std::string, Element::Type>> map(CreateTypeMap());
  return *map;
}

const std::map<Element::Type, std::string>& LiteralMap() {
  static const std::unique_ptr<std::map<Element::Type, std::string>> map(
      CreateLiteralMap(TypeMap()));
  return *map;
}

Element::Type GetTypeFromChars(const std::string& name) {
  const auto& map = TypeMap();
  auto found = map.find(name);
  return found == map.end() ? Element::kUnknown : found->second;
}

bool IsTokenType(Element::Type type) {
  switch (type) {
    case Element::kCi:
    case Element::kComplexes:
    case Element::kEmptyset:
    case Element::kEulergamma:
    case Element::kExponentiale:
    case Element::kFalse:
    case Element::kImaginaryi:
    case Element::kInfinity:
    case Element::kIntegers:
    case Element::kNaturalnumbers:
    case Element::kNotanumber:
    case Element::kPi:
    case Element::kPrimes:
    case Element::kRationals:
    case Element::kReals:
    case Element::kSep:
    case Element::kTrue:
    case Element::kCsymbol:
      return true;
    default:
      return false;
  }
}

// Numbers in model files always use the C conventions ("1.5"), whatever
// locale the host program has set.
locale_t CLocale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  TVSIM_ASSERT(locale != static_cast<locale_t>(0));
  return locale;
}

// strtod in the C locale; false when no characters are consumed.
bool ReadDouble(const char* text, double* value) {
  char* end = nullptr;
  const double result = strtod_l(text, &end, CLocale());
  if (end == text) return false;
  *value = result;
  return true;
}

// strtol, base 10, in the C locale; false when no characters are consumed.
bool ReadLong(const char* text, long* value) {
  char* end = nullptr;
  const long result = strtol_l(text, &end, 10, CLocale());
  if (end == text) return false;
  *value = result;
  return true;
}

// An absent text prints as empty: a null char* would put the stream (often
// std::cerr) into a failed state and silence everything written after it.
const char* Printable(const char* text) { return text ? text : ""; }

}  // namespace

// ---------------------------------------------------------------------------
// Element

Element::~Element() {}

Element* Element::GetElementFromChars(const std::string& name) {
  const Type type = GetTypeFromChars(name);
  if (type == kUnknown) return nullptr;
  if (type == kCn) return new CnElement();
  if (IsTokenType(type)) return new TokenElement(type);
  if (type == kOtherwise) return new OtherwiseElement();
  if (type == kPiece) return new PieceElement();
  if (type == kPiecewise) return new PiecewiseElement();
  return new NodeElement(type);
}

void Element::SetAttribute(const std::string& name, const std::string& value) {
  if (attributes_ == nullptr) attributes_.reset(new std::map<std::string, std::string>());
  (*attributes_)[name] = value;
}

std::string Element::GetAttribute(const std::string& name) const {
  if (attributes_ == nullptr) return std::string();
  auto found = attributes_->find(name);
  return found == attributes_->end() ? std::string() : found->second;
}

std::ostream& operator<<(std::ostream& out, const Element& element) {
  const auto& names = LiteralMap();
  auto found = names.find(element.type());
  if (found == names.end()) return out;
  out << "(" << found->second;
  element.PrintContent(out);
  out << ")";
  return out;
}

// ---------------------------------------------------------------------------
// CnElement

CnElement::CnElement() : Element(kCn) {}

CnElement::~CnElement() {}

void CnElement::AttributesLoaded() {
  const std::string type = GetAttribute("type");
  if (type == "e-notation") {
    number_kind_ = kENotation;
  } else if (type == "rational") {
    number_kind_ = kRational;
  }
}

void CnElement::SetValue(const char* text, int length) {
  TVSIM_ASSERT(length >= 0 && (text != nullptr || length == 0));
  std::unique_ptr<char[]> buffer(new char[static_cast<size_t>(length) + 1]);
  if (length > 0) std::memcpy(buffer.get(), text, static_cast<size_t>(length));
  buffer[length] = '\0';
  const char* trimmed = base::String::Trim(buffer.get());
  Text& target = first_.text == nullptr ? first_ : second_;
  target.buffer = std::move(buffer);
  target.text = trimmed;
}

bool CnElement::GetValue(double* value) const {
  if (first_.text == nullptr) return false;
  double result = 0.0;
  if (!ReadDouble(first_.text, &result)) return false;
  switch (number_kind_) {
    case kPlain:
      break;
    case kRational: {
      double denominator = 0.0;
      if (second_.text == nullptr || !ReadDouble(second_.text, &denominator)) return false;
      // A zero denominator is left to floating point: an infinity or NaN.
      result /= denominator;
      break;
    }
    case kENotation: {
      long exponent = 0;
      if (second_.text == nullptr || !ReadLong(second_.text, &exponent)) return false;
      // One step per unit of the exponent. Once the value is 0, infinite or
      // NaN no further step changes it, so a huge exponent stops there.
      while (exponent > 0 && std::isfinite(result) && result != 0.0) {
        result *= 10;
        --exponent;
      }
      while (exponent < 0 && std::isfinite(result) && result != 0.0) {
        result /= 10;
        ++exponent;
      }
      break;
    }
  }
  *value = result;
  return true;
}

void CnElement::PrintContent(std::ostream& out) const {
  out << " " << Printable(first_.text);
  if (number_kind_ == kENotation) {
    out << "E" << Printable(second_.text);
  } else if (number_kind_ == kRational) {
    out << "/" << Printable(second_.text);
  }
}

bool CnElement::Accept(Visitor& visitor) const { return visitor.Process(this); }

// ---------------------------------------------------------------------------
// TokenElement

TokenElement::TokenElement(Type type) : Element(type) { TVSIM_ASSERT(IsTokenType(type)); }

TokenElement::TokenElement(Type type, const std::string& body) : Element(type), body_(body) {
  TVSIM_ASSERT(IsTokenType(type));
}

TokenElement::~TokenElement() {}

void TokenElement::PrintContent(std::ostream& out) const { out << " " << body_; }

bool TokenElement::Accept(Visitor& visitor) const { return visitor.Process(this); }

// ---------------------------------------------------------------------------
// NodeElement

NodeElement::NodeElement(Type type) : Element(type) { TVSIM_ASSERT(!IsTokenType(type)); }

NodeElement::~NodeElement() {
  for (Element* child : children_) delete child;
}

void NodeElement::AddChild(Element* child) {
  TVSIM_ASSERT(child);
  children_.push_back(child);
}

void NodeElement::PrintContent(std::ostream& out) const {
  for (const Element* child : children_) out << " " << *child;
}

bool NodeElement::Accept(Visitor& visitor) const {
  if (!visitor.Preprocess(this)) return false;
  for (const Element* child : children_) {
    if (!child->Accept(visitor)) return false;
  }
  return visitor.Postprocess(this);
}

// ---------------------------------------------------------------------------
// PieceElement

PieceElement::PieceElement() : Element(kPiece) {}

PieceElement::~PieceElement() {}

void PieceElement::SetConsequent(Element* consequent) { consequent_.reset(consequent); }

void PieceElement::SetCondition(Element* condition) { condition_.reset(condition); }

void PieceElement::PrintContent(std::ostream& out) const {
  if (consequent_) {
    out << " " << *consequent_;
  } else {
    out << " nan";
  }
  if (condition_) {
    out << " " << *condition_;
  } else {
    out << " undef";
  }
}

bool PieceElement::Accept(Visitor& visitor) const {
  if (!visitor.Preprocess(this)) return false;
  if (consequent_ && !consequent_->Accept(visitor)) return false;
  if (!visitor.Midprocess(this)) return false;
  if (condition_ && !condition_->Accept(visitor)) return false;
  return visitor.Postprocess(this);
}

// ---------------------------------------------------------------------------
// OtherwiseElement

OtherwiseElement::OtherwiseElement() : Element(kOtherwise) {}

OtherwiseElement::~OtherwiseElement() {}

void OtherwiseElement::SetChild(Element* child) { child_.reset(child); }

void OtherwiseElement::PrintContent(std::ostream& out) const {
  if (child_) out << " " << *child_;
}

bool OtherwiseElement::Accept(Visitor& visitor) const {
  if (!visitor.Preprocess(this)) return false;
  if (child_ && !child_->Accept(visitor)) return false;
  return visitor.Postprocess(this);
}

// ---------------------------------------------------------------------------
// PiecewiseElement

PiecewiseElement::PiecewiseElement() : Element(kPiecewise) {}

PiecewiseElement::~PiecewiseElement() {
  for (PieceElement* piece : pieces_) delete piece;
  otherwise_.reset();
}

void PiecewiseElement::AddPiece(PieceElement* piece) {
  TVSIM_ASSERT(piece);
  pieces_.push_back(piece);
}

void PiecewiseElement::SetOtherwise(OtherwiseElement* otherwise) { otherwise_.reset(otherwise); }

void PiecewiseElement::PrintContent(std::ostream& out) const {
  for (const PieceElement* piece : pieces_) out << " " << *piece;
  if (otherwise_) out << " " << *otherwise_;
}

bool PiecewiseElement::Accept(Visitor& visitor) const {
  if (!visitor.Preprocess(this)) return false;
  for (const PieceElement* piece : pieces_) {
    if (!piece->Accept(visitor)) return false;
  }
  if (otherwise_ && !otherwise_->Accept(visitor)) return false;
  return visitor.Postprocess(this);
}

}  // namespace mathml
