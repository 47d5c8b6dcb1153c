#ifndef TVSIM_MATHML_ELEMENT_H_
#define TVSIM_MATHML_ELEMENT_H_

#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace mathml {

class Visitor;

// One node of a MathML content-markup tree: one object per XML element.
// A composite element owns everything attached to it; an element made by the
// factory or a constructor belongs to its creator until it is attached to a
// parent or a statement.
class Element {
 public:
  // Element kinds: 0 to 143 are the element names in ascending byte order,
  // 144 is csymbol. kUnknown is what a name lookup gives for a name outside
  // the table; no element carries it.
  enum Type {
    kAbs = 0,
    kAnd = 1,
    kAnnotation = 2,
    kAnnotationXml = 3,
    kApply = 4,
    kApprox = 5,
    kArccos = 6,
    kArccosh = 7,
    kArccot = 8,
    kArccoth = 9,
    kArccsc = 10,
    kArccsch = 11,
    kArcsec = 12,
    kArcsech = 13,
    kArcsin = 14,
    kArcsinh = 15,
    kArctan = 16,
    kArctanh = 17,
    kArg = 18,
    kBvar = 19,
    kCard = 20,
    kCartesianproduct = 21,
    kCeiling = 22,
    kCi = 23,
    kCn = 24,
    kCodomain = 25,
    kComplexes = 26,
    kCompose = 27,
    kCondition = 28,
    kConjugate = 29,
    kCos = 30,
    kCosh = 31,
    kCot = 32,
    kCoth = 33,
    kCsc = 34,
    kCsch = 35,
    kCurl = 36,
    kDeclare = 37,
    kDegree = 38,
    kDeterminant = 39,
    kDiff = 40,
    kDivergence = 41,
    kDivide = 42,
    kDomain = 43,
    kDomainofapplication = 44,
    kEmptyset = 45,
    kEq = 46,
    kEquivalent = 47,
    kEulergamma = 48,
    kExists = 49,
    kExp = 50,
    kExponentiale = 51,
    kFactorial = 52,
    kFactorof = 53,
    kFalse = 54,
    kFloor = 55,
    kForall = 56,
    kGcd = 57,
    kGeq = 58,
    kGrad = 59,
    kGt = 60,
    kIdent = 61,
    kImage = 62,
    kImaginary = 63,
    kImaginaryi = 64,
    kImplies = 65,
    kIn = 66,
    kInfinity = 67,
    kInt = 68,
    kIntegers = 69,
    kIntersect = 70,
    kInterval = 71,
    kInverse = 72,
    kLambda = 73,
    kLaplacian = 74,
    kLcm = 75,
    kLeq = 76,
    kLimit = 77,
    kList = 78,
    kLn = 79,
    kLog = 80,
    kLowlimit = 81,
    kLt = 82,
    kMath = 83,
    kMatrix = 84,
    kMatrixrow = 85,
    kMax = 86,
    kMean = 87,
    kMedian = 88,
    kMin = 89,
    kMinus = 90,
    kMode = 91,
    kMoment = 92,
    kMomentabout = 93,
    kNaturalnumbers = 94,
    kNeq = 95,
    kNot = 96,
    kNotanumber = 97,
    kNotin = 98,
    kNotprsubset = 99,
    kNotsubset = 100,
    kOr = 101,
    kOtherwise = 102,
    kOuterproduct = 103,
    kPartialdiff = 104,
    kPi = 105,
    kPiece = 106,
    kPiecewise = 107,
    kPlus = 108,
    kPower = 109,
    kPrimes = 110,
    kProduct = 111,
    kPrsubset = 112,
    kQuotient = 113,
    kRationals = 114,
    kReal = 115,
    kReals = 116,
    kRem = 117,
    kRoot = 118,
    kScalarproduct = 119,
    kSdev = 120,
    kSec = 121,
    kSech = 122,
    kSelector = 123,
    kSemantics = 124,
    kSep = 125,
    kSet = 126,
    kSetdiff = 127,
    kSin = 128,
    kSinh = 129,
    kSubset = 130,
    kSum = 131,
    kTan = 132,
    kTanh = 133,
    kTendsto = 134,
    kTimes = 135,
    kTranspose = 136,
    kTrue = 137,
    kUnion = 138,
    kUplimit = 139,
    kVariance = 140,
    kVector = 141,
    kVectorproduct = 142,
    kXor = 143,
    kCsymbol = 144,
    kUnknown = 145,
  };

  Element(const Element&) = delete;
  Element& operator=(const Element&) = delete;
  virtual ~Element();

  // A new element for a MathML local name (exact, case-sensitive), or null
  // when the name is not a known kind. The caller owns the result.
  static Element* GetElementFromChars(const std::string& name);

  Type type() const { return type_; }

  // Sets the attribute, replacing an earlier value of the same name.
  void SetAttribute(const std::string& name, const std::string& value);
  // The attribute's value; empty when the element has no such attribute.
  std::string GetAttribute(const std::string& name) const;

  // Walks this element with the visitor; true when the whole walk ran and
  // every hook returned true. The first false stops the walk at once.
  virtual bool Accept(Visitor& visitor) const = 0;
  // Called once by the builder after all attributes of the start tag are set
  // and before any character data or child arrives.
  virtual void AttributesLoaded() = 0;
  // Writes what stands between the kind name and the closing parenthesis of
  // the printed form.
  virtual void PrintContent(std::ostream& out) const = 0;

 protected:
  explicit Element(Type type) : type_(type) {}

 private:
  const Type type_;
  // Made at the first attribute: most elements have none, and a model holds
  // many elements.
  std::unique_ptr<std::map<std::string, std::string>> attributes_;
};

// Prints "(" kind-name content ")", e.g. (apply (plus) (ci x) (cn 1)); prints
// nothing for a kind without a name. Attributes are never printed.
std::ostream& operator<<(std::ostream& out, const Element& element);

// A number literal (cn). Its character data arrives in chunks: the chunk
// before a sep is the first text, a later chunk the second text (the exponent
// of an e-notation number or the denominator of a rational).
class CnElement : public Element {
 public:
  enum NumberKind { kPlain = 0, kENotation = 1, kRational = 2 };

  CnElement();
  ~CnElement() override;

  // Stores one chunk of character data, trimmed of white space at both ends.
  // The first chunk becomes the first text; every later chunk replaces the
  // second text. A chunk of white space only is stored as an empty text.
  // `text` may be null only when `length` is 0.
  void SetValue(const char* text, int length);
  // The numeric value, read independently of the process locale. True with
  // *value written on success; false with *value untouched when a needed text
  // is absent or does not begin with a number.
  bool GetValue(double* value) const;

  bool IsENotation() const { return number_kind_ == kENotation; }
  bool IsRational() const { return number_kind_ == kRational; }

  bool Accept(Visitor& visitor) const override;
  // Reads the number kind from the "type" attribute: "e-notation" or
  // "rational"; any other value, or none, means a plain number.
  void AttributesLoaded() override;
  void PrintContent(std::ostream& out) const override;

 private:
  // An owned, trimmed, NUL-terminated text; `text` is null while absent.
  struct Text {
    std::unique_ptr<char[]> buffer;
    const char* text = nullptr;  // the trimmed start inside buffer
  };

  NumberKind number_kind_ = kPlain;
  Text first_;
  Text second_;
};

// A leaf carrying a text body: ci, csymbol, sep and the constant kinds.
class TokenElement : public Element {
 public:
  // The kind must be one of the 18 token kinds.
  explicit TokenElement(Type type);
  TokenElement(Type type, const std::string& body);
  ~TokenElement() override;

  const std::string& body() const { return body_; }
  void set_body(const std::string& body) { body_ = body; }

  bool Accept(Visitor& visitor) const override;
  void AttributesLoaded() override {}
  void PrintContent(std::ostream& out) const override;

 private:
  std::string body_;
};

// Every container, operator, relation, function and qualifier kind.
class NodeElement : public Element {
 public:
  // The kind must not be a token kind.
  explicit NodeElement(Type type);
  ~NodeElement() override;

  // Appends the non-null child and takes ownership.
  void AddChild(Element* child);
  const std::vector<Element*>& children() const { return children_; }

  bool Accept(Visitor& visitor) const override;
  void AttributesLoaded() override {}
  void PrintContent(std::ostream& out) const override;

 private:
  std::vector<Element*> children_;  // owned, in document order
};

// One piece of a piecewise: a consequent (the value) and its condition,
// either of which may be absent.
class PieceElement : public Element {
 public:
  PieceElement();
  ~PieceElement() override;

  // Take ownership; an element already held in that place is deleted.
  void SetConsequent(Element* consequent);
  void SetCondition(Element* condition);
  bool HasConsequent() const { return consequent_ != nullptr; }
  bool HasCondition() const { return condition_ != nullptr; }
  // Null when absent.
  Element* GetConsequent() const { return consequent_.get(); }
  Element* GetCondition() const { return condition_.get(); }

  bool Accept(Visitor& visitor) const override;
  void AttributesLoaded() override {}
  void PrintContent(std::ostream& out) const override;

 private:
  // Declared so that the condition is deleted before the consequent.
  std::unique_ptr<Element> consequent_;
  std::unique_ptr<Element> condition_;
};

// The otherwise branch of a piecewise; its child may be absent.
class OtherwiseElement : public Element {
 public:
  OtherwiseElement();
  ~OtherwiseElement() override;

  // Takes ownership; a child already held is deleted.
  void SetChild(Element* child);
  bool HasChild() const { return child_ != nullptr; }
  Element* GetChild() const { return child_.get(); }  // null when absent

  bool Accept(Visitor& visitor) const override;
  void AttributesLoaded() override {}
  void PrintContent(std::ostream& out) const override;

 private:
  std::unique_ptr<Element> child_;
};

class PiecewiseElement : public Element {
 public:
  PiecewiseElement();
  ~PiecewiseElement() override;

  // Appends the non-null piece and takes ownership.
  void AddPiece(PieceElement* piece);
  const std::vector<PieceElement*>& pieces() const { return pieces_; }
  // Takes ownership; an otherwise branch already held is deleted.
  void SetOtherwise(OtherwiseElement* otherwise);
  bool HasOtherwise() const { return otherwise_ != nullptr; }
  OtherwiseElement* GetOtherwise() const { return otherwise_.get(); }  // null when absent

  bool Accept(Visitor& visitor) const override;
  void AttributesLoaded() override {}
  void PrintContent(std::ostream& out) const override;

 private:
  std::vector<PieceElement*> pieces_;  // owned, in document order
  std::unique_ptr<OtherwiseElement> otherwise_;
};

}  // namespace mathml

#endif  // TVSIM_MATHML_ELEMENT_H_
