/*
 * Builds and holds MathML expression trees. A name table turns a tag into an element kind, and
 * GetElementFromChars turns the kind into a heap element of the fitting class: a number, a token
 * with a text body, a node with children, or a piecewise with its pieces and otherwise. Each
 * element owns its children and frees them through Dispose. Texts up to kInlineText bytes live
 * inside the element, and longer ones in a heap buffer flagged by kOwnsBuffer; attributes live in
 * one table for the process, keyed by the element's address. TreePacker copies a finished tree
 * into one block: Measure sizes it, and Pack lays out the objects first and the long texts after
 * them, with nodes finding their children by offsets.
 */
#include "mathml/element.h"

#include <stdlib.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>
#include <utility>

#include "base/assert.h"
#include "base/string.h"
#include "mathml/visitor.h"
#include "xml/attribute.h"

namespace mathml {

namespace {

// Maps each MathML tag name the reader knows to its element kind. Names must match exactly, case
// included, so "Plus" or "cn " finds nothing. TypeMap owns the map this returns.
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
  // Built from the name table, so every kind that has a name maps back to it; emplace would keep
  // the first name if two names shared a kind.
  auto* map = new std::map<Element::Type, std::string>();
  for (const auto& entry : types) map->emplace(entry.second, entry.first);
  return map;
}

const std::map<std::string, Element::Type>& TypeMap() {
  // Built on first use. C++ runs that first initialization once even when threads race, and the
  // unique_ptr frees the map at program exit.
  static const std::unique_ptr<std::map<std::string, Element::Type>> map(CreateTypeMap());
  return *map;
}

const std::map<Element::Type, std::string>& LiteralMap() {
  // Calling TypeMap here builds the name table before its inverse, whichever of the two is asked
  // for first.
  static const std::unique_ptr<std::map<Element::Type, std::string>> map(
      CreateLiteralMap(TypeMap()));
  return *map;
}

Element::Type GetTypeFromChars(const std::string& name) {
  const auto& map = TypeMap();
  auto found = map.find(name);
  // A name missing from the table, such as "mrow", gives kUnknown, which GetElementFromChars turns
  // into a null element.
  return found == map.end() ? Element::kUnknown : found->second;
}

// The kinds built as TokenElement, with a text body and no children. cn is not among them, since
// it has a class of its own, and NodeElement's constructor refuses every kind listed here.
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

// A number is its whole text in the decimal form, read in the C conventions
// ("1.5") whatever locale the host program has set: a text with anything
// after the number ("1O", "10,5") is a mistake in the model, not the number
// before it, and so are hexadecimal and a value beyond a double's range.
bool ReadDouble(const char* text, double* value) { return xml::ReadDecimal(text, value); }

// The exponent is read as an int and then widened, so a text beyond int's range fails here and
// never reaches the loops in GetValue.
bool ReadExponent(const char* text, long* value) {
  int exponent = 0;
  if (!xml::ReadInteger(text, &exponent)) return false;
  *value = exponent;
  return true;
}

// An absent text prints as empty: a null char* would put the stream (often
// std::cerr) into a failed state and silence everything written after it.
const char* Printable(const char* text) { return text ? text : ""; }

// The attributes of every element that has any, by element. Attributes are
// rare in models (a cn's number type, a csymbol's encoding), so they live
// here rather than in a field of every element.
class AttributeTable {
 public:
  using Attributes = std::vector<std::pair<std::string, std::string>>;

  static AttributeTable& Get() {
    // Never destroyed: elements may outlive the static objects.
    static AttributeTable* const table = new AttributeTable();
    // One table for the whole process, made on the first call.
    return *table;
  }

  // Under the lock, a name already set is replaced in place, so each name occurs at most once per
  // element and keeps its first position; a new name is appended. operator[] creates an empty list
  // for an element seen for the first time.
  void Set(const Element* element, const std::string& name, const std::string& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    Attributes& attributes = table_[element];
    for (auto& attribute : attributes) {
      if (attribute.first == name) {
        attribute.second = value;
        return;
      }
    }
    attributes.emplace_back(name, value);
  }

  // Empty both for an element without attributes and for a missing name, so an attribute set to ""
  // reads the same as one never set.
  std::string Find(const Element* element, const std::string& name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = table_.find(element);
    if (found == table_.end()) return std::string();
    for (const auto& attribute : found->second) {
      if (attribute.first == name) return attribute.second;
    }
    return std::string();
  }

  // Replaces whatever `to` held with a copy of `from`'s list, and leaves `to` as it was when
  // `from` has none. The list is copied out first because table_[to] may rehash the map and
  // invalidate `found`.
  void Copy(const Element* from, const Element* to) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = table_.find(from);
    if (found == table_.end()) return;
    Attributes copy = found->second;
    table_[to] = std::move(copy);
  }

  // Erasing an element that has no entry does nothing.
  void Erase(const Element* element) {
    std::lock_guard<std::mutex> lock(mutex_);
    table_.erase(element);
  }

 private:
  AttributeTable() {}

  // Mutable so that the const Find can lock it; every member holds the lock for its whole access.
  mutable std::mutex mutex_;
  // Keyed by address, so an entry must go when its element dies (see the Element destructor);
  // otherwise a new element at the same address would inherit it.
  std::unordered_map<const Element*, Attributes> table_;
};

}  // namespace

// ---------------------------------------------------------------------------
// Element

Element::~Element() {
  // The flag spares an element without attributes a lock and a lookup; SetAttribute and
  // TreePacker::Copy set it whenever they add an entry.
  if (flags_ & kHasAttributes) AttributeTable::Get().Erase(this);
}

// Returns a new heap element that the caller owns and frees with Dispose, or null for an unknown
// name. The checks go from the special classes to the general one: "cn" gives a CnElement, "pi" a
// TokenElement(kPi), and "apply" a NodeElement(kApply).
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

// Null is ignored. An element placed in a TreePacker block carries kInBlock and only has its
// destructor run, because its memory belongs to the block; any other element was made with new and
// is deleted.
void Element::Dispose(Element* element) {
  if (element == nullptr) return;
  if (element->flags_ & kInBlock) {
    element->~Element();
  } else {
    delete element;
  }
}

// The entry is stored before the flag is set; a name set twice keeps only the last value.
void Element::SetAttribute(const std::string& name, const std::string& value) {
  AttributeTable::Get().Set(this, name, value);
  flags_ |= kHasAttributes;
}

std::string Element::GetAttribute(const std::string& name) const {
  if (!(flags_ & kHasAttributes)) return std::string();
  return AttributeTable::Get().Find(this, name);
}

// Copies `size` bytes into `text`, inline when they fit in kInlineText and into a new heap buffer
// otherwise. The copy is made before the old text is freed, so `bytes` may point into it.
// `old_size` must be the size the old text was set with, because it decides whether the old text
// is a heap buffer.
void Element::SetText(Text& text, size_t old_size, const char* bytes, size_t size) {
  Text copy = {nullptr};
  if (size <= kInlineText) {
    if (size > 0) std::memcpy(copy.bytes, bytes, size);
  } else {
    copy.pointer = new char[size];
    std::memcpy(copy.pointer, bytes, size);
  }
  FreeText(text, old_size);
  text = copy;
  // A text longer than kInlineText sets the flag; a short text set later frees that buffer through
  // FreeText, which clears the flag, and leaves it clear.
  if (size > kInlineText) flags_ |= kOwnsBuffer;
}

void Element::FreeText(Text& text, size_t size) {
  // Inline texts, and texts that point into a packed block (which lack kOwnsBuffer), are never
  // freed. Clearing the flag makes a second call free nothing.
  if (size <= kInlineText || !(flags_ & kOwnsBuffer)) return;
  delete[] text.pointer;
  flags_ &= static_cast<uint8_t>(~kOwnsBuffer);
}

// Prints an element in parenthesised prefix form: its tag name, then its content as each class
// prints it, for example "(apply (plus) (cn 1) (ci x))". A kind without a name prints nothing,
// content included.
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
// TreePacker

size_t TreePacker::Measure(const Element& root) {
  // A packer with no block only counts: each element's Measure reports its object and text sizes,
  // and nothing is written.
  TreePacker packer(nullptr);
  packer.Count(root);
  // Objects and texts share one block, so this is the size to allocate before calling Pack.
  return RoundUp(packer.object_bytes_ + packer.text_bytes_);
}

Element* TreePacker::Pack(const Element& root) {
  // Counting first gives the total of the object bytes, so the long texts can start after every
  // object and neither area runs into the other. The block at next_ must hold what Measure
  // reported.
  Count(root);
  texts_ = next_ + object_bytes_;
  return Copy(root);
}

// A bump allocation: objects follow one another, and each is rounded up by RoundUp so that the
// next one starts as aligned as this one.
void* TreePacker::TakeObject(size_t size) {
  void* object = next_;
  next_ += RoundUp(size);
  return object;
}

// An inline text travels inside the copied union. A long one is copied into the text area, and the
// copy points there without kOwnsBuffer, so FreeText leaves it to the block.
void TreePacker::CopyText(const Element::Text& from, size_t size, Element::Text* to) {
  if (size <= Element::kInlineText) {
    *to = from;
    return;
  }
  std::memcpy(texts_, from.pointer, size);
  to->pointer = texts_;
  texts_ += size;
}

// PackInto builds the copy in place, and kInBlock then limits its disposal to the destructor.
// Attributes are keyed by address, so the copy gets its own entry under its new address.
Element* TreePacker::Copy(const Element& element) {
  Element* copy = element.PackInto(*this);
  copy->flags_ |= Element::kInBlock;
  if (element.flags_ & Element::kHasAttributes) {
    AttributeTable::Get().Copy(&element, copy);
    copy->flags_ |= Element::kHasAttributes;
  }
  return copy;
}

// ---------------------------------------------------------------------------
// CnElement

CnElement::CnElement() : Element(kCn) {}

// length_ is the size of both texts together, which is the size SetText used.
CnElement::~CnElement() { FreeText(texts_, length_); }

// Reads the number's form from its "type" attribute; any other value, such as "real", leaves
// sub_kind_ as it was.
void CnElement::AttributesLoaded() {
  const std::string type = GetAttribute("type");
  if (type == "e-notation") {
    sub_kind_ = kENotation;
  } else if (type == "rational") {
    sub_kind_ = kRational;
  }
}

// The second text starts right after the first text's terminator. With the texts "3" and "7"
// stored, this returns "7".
const char* CnElement::second() const {
  if (!(flags_ & kHasSecond)) return nullptr;
  const char* texts = TextData(texts_, length_);
  return texts + std::strlen(texts) + 1;
}

// Keeps the first text and puts the trimmed chunk after it, each ending in its own NUL. For
// example, SetValue(" 3 ", 3) stores "3" and a NUL, with length_ 2; SetValue("7", 1) then adds "7"
// and a NUL, giving length_ 4 and setting kHasSecond. A third call replaces the second text.
void CnElement::SetValue(const char* text, int length) {
  TVSIM_ASSERT(length >= 0 && (text != nullptr || length == 0));
  // `length` need not end at a NUL, so the chunk is copied into a string of its own, which also
  // gives Trim a writable, terminated buffer.
  std::string chunk(text == nullptr ? "" : text, static_cast<size_t>(length));
  const char* trimmed = base::String::Trim(&chunk[0]);
  const size_t trimmed_size = std::strlen(trimmed) + 1;
  // The first text stays; the chunk becomes the first text or the second.
  const size_t first_size = first() == nullptr ? 0 : std::strlen(first()) + 1;
  std::string texts(first() == nullptr ? "" : first(), first_size);
  texts.append(trimmed, trimmed_size);
  TVSIM_ASSERT(texts.size() <= UINT32_MAX);
  SetText(texts_, length_, texts.data(), texts.size());
  length_ = static_cast<uint32_t>(texts.size());
  if (first_size > 0) flags_ |= kHasSecond;
}

// False when there is no text, when either text is not a whole decimal number, or when an
// e-notation value overflows. Rational "3" / "4" gives 0.75; e-notation "1.5" E "3" gives 1500 by
// three multiplications; "5" E "-2" gives 0.05 by two divisions.
bool CnElement::GetValue(double* value) const {
  if (first() == nullptr) return false;
  double result = 0.0;
  if (!ReadDouble(first(), &result)) return false;
  switch (sub_kind_) {
    case kPlain:
      break;
    case kRational: {
      double denominator = 0.0;
      if (second() == nullptr || !ReadDouble(second(), &denominator)) return false;
      // A zero denominator is left to floating point: an infinity or NaN.
      result /= denominator;
      break;
    }
    case kENotation: {
      long exponent = 0;
      if (second() == nullptr || !ReadExponent(second(), &exponent)) return false;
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
      // As for a plain number, one that overflows is no value.
      if (!std::isfinite(result)) return false;
      break;
    }
  }
  *value = result;
  return true;
}

// Prints "(cn 3/4)" for a rational and "(cn 1.5E3)" for e-notation; a missing text prints as
// empty.
void CnElement::PrintContent(std::ostream& out) const {
  out << " " << Printable(first());
  if (sub_kind_ == kENotation) {
    out << "E" << Printable(second());
  } else if (sub_kind_ == kRational) {
    out << "/" << Printable(second());
  }
}

bool CnElement::Accept(Visitor& visitor) const { return visitor.Process(this); }

// One object, plus both texts counted together under length_.
void CnElement::Measure(TreePacker& packer) const {
  packer.CountObject(sizeof(CnElement));
  packer.CountText(length_);
}

// Of the flags, only kHasSecond is taken: kOwnsBuffer must not follow the text into the block, and
// TreePacker::Copy sets kInBlock and kHasAttributes itself.
Element* CnElement::PackInto(TreePacker& packer) const {
  auto* copy = new (packer.TakeObject(sizeof(CnElement))) CnElement();
  copy->sub_kind_ = sub_kind_;
  copy->flags_ |= flags_ & kHasSecond;
  packer.CopyText(texts_, length_, &copy->texts_);
  copy->length_ = length_;
  return copy;
}

// ---------------------------------------------------------------------------
// TokenElement

TokenElement::TokenElement(Type type) : Element(type) { TVSIM_ASSERT(IsTokenType(type)); }

// The body's length is explicit, so a body may hold any bytes, NULs included.
TokenElement::TokenElement(Type type, const std::string& body) : Element(type) {
  TVSIM_ASSERT(IsTokenType(type));
  set_body(body);
}

TokenElement::~TokenElement() { FreeText(body_, length_); }

// Built from length_ rather than a terminator, because a stored body carries none; PrintContent
// writes it by length for the same reason.
std::string TokenElement::body() const { return std::string(TextData(body_, length_), length_); }

void TokenElement::set_body(const std::string& body) {
  TVSIM_ASSERT(body.size() <= UINT32_MAX);
  SetText(body_, length_, body.data(), body.size());
  length_ = static_cast<uint32_t>(body.size());
}

void TokenElement::PrintContent(std::ostream& out) const {
  out << " ";
  out.write(TextData(body_, length_), static_cast<std::streamsize>(length_));
}

bool TokenElement::Accept(Visitor& visitor) const { return visitor.Process(this); }

void TokenElement::Measure(TreePacker& packer) const {
  packer.CountObject(sizeof(TokenElement));
  packer.CountText(length_);
}

// Only the kind and the body are taken; see CnElement::PackInto for how the flags are handled.
Element* TokenElement::PackInto(TreePacker& packer) const {
  auto* copy = new (packer.TakeObject(sizeof(TokenElement))) TokenElement(type());
  packer.CopyText(body_, length_, &copy->body_);
  copy->length_ = length_;
  return copy;
}

// ---------------------------------------------------------------------------
// NodeElement

NodeElement::NodeElement(Type type) : Element(type) { TVSIM_ASSERT(!IsTokenType(type)); }

// Children are disposed whether they sit in a heap array or in a block; the array itself is
// deleted only when the node allocated it.
NodeElement::~NodeElement() {
  for (Element* child : children()) Dispose(child);
  if (flags_ & kOwnsBuffer) delete[] children_;
}

// A packed node stores int32 offsets from its own address instead of pointers; ElementList reads
// either form.
ElementList NodeElement::children() const {
  if (flags_ & kPackedChildren) {
    return ElementList(reinterpret_cast<const char*>(this), offsets(), length_);
  }
  return ElementList(children_, length_);
}

// The size of a packed node with `count` children. The offsets overlay children_ and run past the
// end of the object. With 8-byte pointers, two offsets fit exactly where the pointer was, so up to
// two children cost no more than sizeof(NodeElement), and three cost four bytes more.
size_t NodeElement::PackedSize(size_t count) {
  // children_ is the last field, and the offsets start where it does.
  constexpr size_t kOffsetsAt = sizeof(NodeElement) - sizeof(Element**);
  const size_t size = kOffsetsAt + count * sizeof(int32_t);
  return size < sizeof(NodeElement) ? sizeof(NodeElement) : size;
}

void NodeElement::AddChild(Element* child) {
  TVSIM_ASSERT(child);
  TVSIM_ASSERT(length_ < UINT32_MAX);
  // A heap array is full when the count is a power of two; children laid
  // out in a block move to the heap.
  const uint32_t size = length_;
  // Grows when the node has no heap array of its own (a new node or a packed one) or when the
  // count is a power of two, which means the array is full. The new capacity is the smallest power
  // of two above the count: adding a fifth child (size 4) grows the array to 8, and a sixth finds
  // room. A packed node with three children moves to a heap array of 4.
  if (!(flags_ & kOwnsBuffer) || (size & (size - 1)) == 0) {
    uint32_t capacity = 1;
    while (capacity <= size) capacity *= 2;
    auto** grown = new Element*[capacity];
    // The old list is read before children_ is reassigned, because in a packed node the bytes of
    // children_ are the first offsets, and the copy loop needs them intact.
    const ElementList old = children();
    for (uint32_t i = 0; i < size; ++i) grown[i] = old[i];
    if (flags_ & kOwnsBuffer) delete[] children_;
    children_ = grown;
    // The node now owns a heap array and is no longer packed, so its destructor deletes the array
    // while still disposing the children that sit in the block.
    flags_ = static_cast<uint8_t>((flags_ | kOwnsBuffer) & ~kPackedChildren);
  }
  children_[size] = child;
  length_ = size + 1;
}

void NodeElement::PrintContent(std::ostream& out) const {
  for (const Element* child : children()) out << " " << *child;
}

// Pre-order with a closing step: Preprocess, each child in order, then Postprocess. The first
// false stops the walk and is returned up through every ancestor.
bool NodeElement::Accept(Visitor& visitor) const {
  if (!visitor.Preprocess(this)) return false;
  for (const Element* child : children()) {
    if (!child->Accept(visitor)) return false;
  }
  return visitor.Postprocess(this);
}

// The node's own size depends on its child count, through PackedSize.
void NodeElement::Measure(TreePacker& packer) const {
  packer.CountObject(PackedSize(length_));
  for (const Element* child : children()) packer.Count(*child);
}

// The children follow their node in the block, so each lies at a small
// positive offset from it: four bytes a child instead of a pointer and an
// array.
Element* NodeElement::PackInto(TreePacker& packer) const {
  // The node is placed before its children, so every descendant lands above it in the block and
  // each offset is positive; the assert checks that the distance fits an int32.
  auto* copy = new (packer.TakeObject(PackedSize(length_))) NodeElement(type());
  copy->flags_ |= kPackedChildren;
  const char* base = reinterpret_cast<const char*>(copy);
  int32_t* offsets = copy->offsets();
  const ElementList list = children();
  for (uint32_t i = 0; i < length_; ++i) {
    const char* child = reinterpret_cast<const char*>(packer.Copy(*list[i]));
    TVSIM_ASSERT(child > base && child - base <= INT32_MAX);
    offsets[i] = static_cast<int32_t>(child - base);
  }
  copy->length_ = length_;
  return copy;
}

// ---------------------------------------------------------------------------
// PieceElement

PieceElement::PieceElement() : Element(kPiece) {}

// A piece owns both of its parts, and either may be null.
PieceElement::~PieceElement() {
  Dispose(condition_);
  Dispose(consequent_);
}

// Replacing disposes the old consequent, so the element passed in must not be the one already
// held.
void PieceElement::SetConsequent(Element* consequent) {
  Dispose(consequent_);
  consequent_ = consequent;
}

void PieceElement::SetCondition(Element* condition) {
  Dispose(condition_);
  condition_ = condition;
}

// Prints the value, then the condition; "nan" and "undef" stand for a missing value or condition.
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

// The value comes before the condition, with Midprocess between them, so that a visitor can tell
// the two apart.
bool PieceElement::Accept(Visitor& visitor) const {
  if (!visitor.Preprocess(this)) return false;
  if (consequent_ && !consequent_->Accept(visitor)) return false;
  if (!visitor.Midprocess(this)) return false;
  if (condition_ && !condition_->Accept(visitor)) return false;
  return visitor.Postprocess(this);
}

void PieceElement::Measure(TreePacker& packer) const {
  packer.CountObject(sizeof(PieceElement));
  if (consequent_) packer.Count(*consequent_);
  if (condition_) packer.Count(*condition_);
}

// The consequent is copied before the condition, the same order in which Measure counted them.
Element* PieceElement::PackInto(TreePacker& packer) const {
  auto* copy = new (packer.TakeObject(sizeof(PieceElement))) PieceElement();
  if (consequent_) copy->consequent_ = packer.Copy(*consequent_);
  if (condition_) copy->condition_ = packer.Copy(*condition_);
  return copy;
}

// ---------------------------------------------------------------------------
// OtherwiseElement

OtherwiseElement::OtherwiseElement() : Element(kOtherwise) {}

OtherwiseElement::~OtherwiseElement() { Dispose(child_); }

// The same rule as for a piece: the old child is disposed first, so the new one must not be the
// one already held.
void OtherwiseElement::SetChild(Element* child) {
  Dispose(child_);
  child_ = child;
}

void OtherwiseElement::PrintContent(std::ostream& out) const {
  if (child_) out << " " << *child_;
}

bool OtherwiseElement::Accept(Visitor& visitor) const {
  if (!visitor.Preprocess(this)) return false;
  if (child_ && !child_->Accept(visitor)) return false;
  return visitor.Postprocess(this);
}

void OtherwiseElement::Measure(TreePacker& packer) const {
  packer.CountObject(sizeof(OtherwiseElement));
  if (child_) packer.Count(*child_);
}

Element* OtherwiseElement::PackInto(TreePacker& packer) const {
  auto* copy = new (packer.TakeObject(sizeof(OtherwiseElement))) OtherwiseElement();
  if (child_) copy->child_ = packer.Copy(*child_);
  return copy;
}

// ---------------------------------------------------------------------------
// PiecewiseElement

PiecewiseElement::PiecewiseElement() : Element(kPiecewise) {}

PiecewiseElement::~PiecewiseElement() {
  for (PieceElement* piece : pieces_) Dispose(piece);
  Dispose(otherwise_);
}

// Pieces keep the order they were added in, and Accept and printing visit them in that order.
void PiecewiseElement::AddPiece(PieceElement* piece) {
  TVSIM_ASSERT(piece);
  pieces_.push_back(piece);
}

// Disposes the old otherwise, so the new one must not be the one already held.
void PiecewiseElement::SetOtherwise(OtherwiseElement* otherwise) {
  Dispose(otherwise_);
  otherwise_ = otherwise;
}

void PiecewiseElement::PrintContent(std::ostream& out) const {
  for (const PieceElement* piece : pieces_) out << " " << *piece;
  if (otherwise_) out << " " << *otherwise_;
}

// Each piece in order, then the otherwise, between Preprocess and Postprocess; a false from any of
// them stops the walk.
bool PiecewiseElement::Accept(Visitor& visitor) const {
  if (!visitor.Preprocess(this)) return false;
  for (const PieceElement* piece : pieces_) {
    if (!piece->Accept(visitor)) return false;
  }
  if (otherwise_ && !otherwise_->Accept(visitor)) return false;
  return visitor.Postprocess(this);
}

// The pieces' list stays a vector on the heap: piecewise elements are few.
void PiecewiseElement::Measure(TreePacker& packer) const {
  packer.CountObject(sizeof(PiecewiseElement));
  for (const PieceElement* piece : pieces_) packer.Count(*piece);
  if (otherwise_) packer.Count(*otherwise_);
}

Element* PiecewiseElement::PackInto(TreePacker& packer) const {
  // The copy's vector allocates its array outside the block; Dispose runs the copy's destructor,
  // which frees that array.
  auto* copy = new (packer.TakeObject(sizeof(PiecewiseElement))) PiecewiseElement();
  copy->pieces_.reserve(pieces_.size());
  for (const PieceElement* piece : pieces_) {
    // Copy returns an Element*; the static_cast is exact because PieceElement::PackInto builds a
    // PieceElement.
    copy->pieces_.push_back(static_cast<PieceElement*>(packer.Copy(*piece)));
  }
  if (otherwise_) copy->otherwise_ = static_cast<OtherwiseElement*>(packer.Copy(*otherwise_));
  return copy;
}

}  // namespace mathml
