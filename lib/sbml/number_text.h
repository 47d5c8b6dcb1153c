#ifndef TVSIM_SBML_NUMBER_TEXT_H_
#define TVSIM_SBML_NUMBER_TEXT_H_

#include <string>
#include <vector>

namespace sbml {

// Whether `parts`, the text of a MathML <cn> split at its <sep/>, is wholly
// the number that the cn's `type` attribute (empty when absent) names, read
// as the model's own files read numbers: white space around each part, a
// sign, and no text after the number. A real ("2.5", "1e3") is one decimal
// part; an integer one part without fraction or exponent; an e-notation a
// decimal mantissa and an integer exponent; a rational an integer numerator
// and denominator. An e-notation or rational of the first part alone is that
// part. libSBML reads a number by its leading digits ("2O" as 2, "1,5" as 1,
// "0x10" as 0) and says nothing, so that what a model means by a mistyped
// number is decided here. A type this program does not read is left to
// libSBML.
bool IsNumberText(const std::string& type, const std::vector<std::string>& parts);

// Follows the elements and text of an XML document as a reader meets them
// and keeps the first MathML <cn> whose text IsNumberText refuses.
class NumberTextCheck {
 public:
  // An element starts at `line`: its local name, namespace and, for a cn,
  // its type attribute.
  void Start(const char* name, const char* uri, const std::string& type, int line);
  // Character data, within elements or between them.
  void Characters(const char* text, size_t length);
  // The element started last ends.
  void End();

  // The first refusal, "invalid number in <cn>: TEXT"; empty when none.
  const std::string& fault() const { return fault_; }
  // The line of the cn of fault().
  int fault_line() const { return fault_line_; }

 private:
  int depth_ = 0;     // elements open
  int cn_depth_ = 0;  // depth_ of the cn being read; 0 when none
  int cn_line_ = 0;
  std::string type_;
  std::vector<std::string> parts_;
  std::string fault_;
  int fault_line_ = 0;
};

// The first cn of the XML file at path whose text is not its number, as
// "line N: invalid number in <cn>: TEXT"; empty when there is none or the
// file cannot be read (its reader then says why).
std::string FindInvalidNumberInFile(const std::string& path);

}  // namespace sbml

#endif  // TVSIM_SBML_NUMBER_TEXT_H_
