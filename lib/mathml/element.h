#ifndef TVSIM_MATHML_ELEMENT_H_
#define TVSIM_MATHML_ELEMENT_H_

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

namespace mathml {

class TreePacker;
class Visitor;

// One node of a MathML content-markup tree: one object per XML element.
// A composite element owns everything attached to it; an element made by the
// factory or a constructor belongs to its creator until it is attached to a
// parent or a statement. A statement made from a parsed tree holds a copy of
// it laid out in one block (TreePacker): its elements are freed with the
// block, never one by one.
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

  // Frees an element that its holder owns: deletes one made by a constructor
  // or the factory, and only destroys one laid out in a statement's block
  // (whose memory the statement frees). Null is allowed.
  static void Dispose(Element* element);

  Type type() const { return static_cast<Type>(type_); }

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
  friend class TreePacker;

  // Bits of flags_.
  enum Flag : uint8_t {
    kInBlock = 1,          // laid out in a statement's block: never deleted
    kOwnsBuffer = 2,       // the subclass's array or text is on the heap, owned
    kHasAttributes = 4,    // has an entry in the attribute table
    kHasSecond = 8,        // a cn's second text follows its first
    kPackedChildren = 16,  // a node's children are offsets laid out in its block
  };

  // The text of a token or cn: up to kInlineText bytes in place, longer ones
  // in the block or, when kOwnsBuffer is set, on the heap.
  static constexpr size_t kInlineText = 8;
  union Text {
    char* pointer;
    char bytes[kInlineText];
  };
  static const char* TextData(const Text& text, size_t size) {
    return size <= kInlineText ? text.bytes : text.pointer;
  }
  // Replaces the `old_size` bytes held in `text` by a copy of `bytes`.
  void SetText(Text& text, size_t old_size, const char* bytes, size_t size);
  // Frees the text when it is on the heap.
  void FreeText(Text& text, size_t size);

  explicit Element(Type type) : type_(static_cast<uint8_t>(type)) {}

  // Copies this element (and what it holds) into the packer's block.
  virtual Element* PackInto(TreePacker& packer) const = 0;
  // Adds the bytes that PackInto takes to the packer's totals.
  virtual void Measure(TreePacker& packer) const = 0;

  // A model holds many elements, so the fields are packed: the kind in one
  // byte, flags, and a length whose meaning each subclass gives.
  const uint8_t type_;
  uint8_t flags_ = 0;
  uint8_t sub_kind_ = 0;  // the number kind of a cn
  // The child count of a node, the body length of a token, the size of a
  // cn's texts.
  uint32_t length_ = 0;
};

// Prints "(" kind-name content ")", e.g. (apply (plus) (ci x) (cn 1)); prints
// nothing for a kind without a name. Attributes are never printed.
std::ostream& operator<<(std::ostream& out, const Element& element);

// Lays out copies of element trees in one block: every element, child array
// and text of a tree in a single allocation that its statement owns.
class TreePacker {
 public:
  // The bytes a copy of the tree takes; a multiple of 8.
  static size_t Measure(const Element& root);

  // `block` must be 8-aligned and hold Measure(root) bytes.
  explicit TreePacker(void* block) : next_(static_cast<char*>(block)) {}
  TreePacker(const TreePacker&) = delete;
  TreePacker& operator=(const TreePacker&) = delete;

  // Copies the tree into the block; the copy belongs to whoever frees the
  // block, after Element::Dispose on the copy's root.
  Element* Pack(const Element& root);

  // Used by the element classes.
  void Count(const Element& element) { element.Measure(*this); }
  void CountObject(size_t size) { object_bytes_ += RoundUp(size); }
  void CountText(size_t size) { text_bytes_ += size > Element::kInlineText ? size : 0; }
  void* TakeObject(size_t size);
  // Copies a text of `size` bytes as Element::Text holds it.
  void CopyText(const Element::Text& from, size_t size, Element::Text* to);
  Element* Copy(const Element& element);

 private:
  static size_t RoundUp(size_t size) { return (size + 7) & ~static_cast<size_t>(7); }

  size_t object_bytes_ = 0;
  size_t text_bytes_ = 0;
  char* next_ = nullptr;   // the next object
  char* texts_ = nullptr;  // the next text, after all the objects
};

// The children of a node: a view of its array of pointers, or of the byte
// offsets from the node at which a block holds them; valid while the node is
// not changed.
class ElementList {
 private:
  // Where the children are: an array of pointers, or offsets from a base.
  struct Source {
    Element* const* pointers;
    const char* base;
    const int32_t* offsets;

    Element* At(size_t i) const {
      if (pointers != nullptr) return pointers[i];
      return reinterpret_cast<Element*>(const_cast<char*>(base) + offsets[i]);
    }
  };

 public:
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Element*;
    using difference_type = std::ptrdiff_t;
    using pointer = Element* const*;
    using reference = Element*;

    Iterator(const Source& source, size_t index) : source_(source), index_(index) {}
    Element* operator*() const { return source_.At(index_); }
    Iterator& operator++() {
      ++index_;
      return *this;
    }
    bool operator==(const Iterator& other) const { return index_ == other.index_; }
    bool operator!=(const Iterator& other) const { return index_ != other.index_; }

   private:
    Source source_;
    size_t index_;
  };

  ElementList(Element* const* pointers, size_t size)
      : source_{pointers, nullptr, nullptr}, size_(size) {}
  ElementList(const char* base, const int32_t* offsets, size_t size)
      : source_{nullptr, base, offsets}, size_(size) {}

  Iterator begin() const { return Iterator(source_, 0); }
  Iterator end() const { return Iterator(source_, size_); }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  Element* operator[](size_t i) const { return source_.At(i); }
  Element* front() const { return source_.At(0); }
  Element* back() const { return source_.At(size_ - 1); }

 private:
  Source source_;
  size_t size_;
};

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
  // is absent or is not wholly one decimal number (xml::ReadDecimal; the
  // exponent of an e-notation number an int), or when the value overflows.
  // A rational's zero denominator gives an infinity.
  bool GetValue(double* value) const;

  bool IsENotation() const { return sub_kind_ == kENotation; }
  bool IsRational() const { return sub_kind_ == kRational; }

  bool Accept(Visitor& visitor) const override;
  // Reads the number kind from the "type" attribute: "e-notation" or
  // "rational"; any other value, or none, means a plain number.
  void AttributesLoaded() override;
  void PrintContent(std::ostream& out) const override;

 protected:
  Element* PackInto(TreePacker& packer) const override;
  void Measure(TreePacker& packer) const override;

 private:
  // Null while absent.
  const char* first() const { return length_ == 0 ? nullptr : TextData(texts_, length_); }
  const char* second() const;

  // length_ bytes: the first text, NUL-terminated, then the second one when
  // kHasSecond is set.
  Text texts_ = {nullptr};
};

// A leaf carrying a text body: ci, csymbol, sep and the constant kinds.
class TokenElement : public Element {
 public:
  // The kind must be one of the 18 token kinds.
  explicit TokenElement(Type type);
  TokenElement(Type type, const std::string& body);
  ~TokenElement() override;

  std::string body() const;
  void set_body(const std::string& body);

  bool Accept(Visitor& visitor) const override;
  void AttributesLoaded() override {}
  void PrintContent(std::ostream& out) const override;

 protected:
  Element* PackInto(TreePacker& packer) const override;
  void Measure(TreePacker& packer) const override;

 private:
  Text body_ = {nullptr};  // length_ bytes
};

// Every container, operator, relation, function and qualifier kind.
class NodeElement : public Element {
 public:
  // The kind must not be a token kind.
  explicit NodeElement(Type type);
  ~NodeElement() override;

  // Appends the non-null child and takes ownership.
  void AddChild(Element* child);
  ElementList children() const;

  bool Accept(Visitor& visitor) const override;
  void AttributesLoaded() override {}
  void PrintContent(std::ostream& out) const override;

 protected:
  Element* PackInto(TreePacker& packer) const override;
  void Measure(TreePacker& packer) const override;

 private:
  // The bytes of a node laid out in a block with `count` children.
  static size_t PackedSize(size_t count);
  // With kPackedChildren: where the offsets of the children start, in place
  // of the pointer to the array and running on past the object.
  const int32_t* offsets() const { return reinterpret_cast<const int32_t*>(&children_); }
  int32_t* offsets() { return reinterpret_cast<int32_t*>(&children_); }

  // length_ children, owned, in document order. On the heap (kOwnsBuffer)
  // the array's capacity is the least power of two not below the count.
  Element** children_ = nullptr;
};

// One piece of a piecewise: a consequent (the value) and its condition,
// either of which may be absent.
class PieceElement : public Element {
 public:
  PieceElement();
  ~PieceElement() override;

  // Take ownership; an element already held in that place is disposed of.
  void SetConsequent(Element* consequent);
  void SetCondition(Element* condition);
  bool HasConsequent() const { return consequent_ != nullptr; }
  bool HasCondition() const { return condition_ != nullptr; }
  // Null when absent.
  Element* GetConsequent() const { return consequent_; }
  Element* GetCondition() const { return condition_; }

  bool Accept(Visitor& visitor) const override;
  void AttributesLoaded() override {}
  void PrintContent(std::ostream& out) const override;

 protected:
  Element* PackInto(TreePacker& packer) const override;
  void Measure(TreePacker& packer) const override;

 private:
  Element* consequent_ = nullptr;  // owned
  Element* condition_ = nullptr;   // owned; disposed of before the consequent
};

// The otherwise branch of a piecewise; its child may be absent.
class OtherwiseElement : public Element {
 public:
  OtherwiseElement();
  ~OtherwiseElement() override;

  // Takes ownership; a child already held is disposed of.
  void SetChild(Element* child);
  bool HasChild() const { return child_ != nullptr; }
  Element* GetChild() const { return child_; }  // null when absent

  bool Accept(Visitor& visitor) const override;
  void AttributesLoaded() override {}
  void PrintContent(std::ostream& out) const override;

 protected:
  Element* PackInto(TreePacker& packer) const override;
  void Measure(TreePacker& packer) const override;

 private:
  Element* child_ = nullptr;  // owned
};

class PiecewiseElement : public Element {
 public:
  PiecewiseElement();
  ~PiecewiseElement() override;

  // Appends the non-null piece and takes ownership.
  void AddPiece(PieceElement* piece);
  const std::vector<PieceElement*>& pieces() const { return pieces_; }
  // Takes ownership; an otherwise branch already held is disposed of.
  void SetOtherwise(OtherwiseElement* otherwise);
  bool HasOtherwise() const { return otherwise_ != nullptr; }
  OtherwiseElement* GetOtherwise() const { return otherwise_; }  // null when absent

  bool Accept(Visitor& visitor) const override;
  void AttributesLoaded() override {}
  void PrintContent(std::ostream& out) const override;

 protected:
  Element* PackInto(TreePacker& packer) const override;
  void Measure(TreePacker& packer) const override;

 private:
  std::vector<PieceElement*> pieces_;      // owned, in document order
  OtherwiseElement* otherwise_ = nullptr;  // owned
};

}  // namespace mathml

#endif  // TVSIM_MATHML_ELEMENT_H_
