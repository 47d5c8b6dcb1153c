// MathML content markup through the MathML reader, as the TVML reader hands
// it the content of each "math" element, and the statements it builds
// printed back.

#include <sstream>
#include <string>

#include "base/message.h"
#include "fuzz_support.h"
#include "mathml/element.h"
#include "mathml/statement.h"
#include "parsers/base_xml_handler.h"
#include "parsers/base_xml_parser.h"
#include "parsers/mathml2_handler.h"

namespace {

// Any element outside "math" is passed over; the content of each "math"
// element goes to the MathML reader, whose statements are taken at its end
// (a null marker pushed at the start separates the blocks).
class MathHost : public tvsim::BaseXMLHandler {
 public:
  explicit MathHost(base::Message* message)
      : BaseXMLHandler(false, message), mathml_(false, message) {
    const int math = NewParseState("PARSING_MML");
    IgnoreTag(0, "doc");
    RegisterStartTag(0, "math", math, static_cast<StartHandler>(&MathHost::StartMath));
    RegisterEndTag(math, "math", static_cast<EndHandler>(&MathHost::EndMath));
    RegisterInternalXMLHandler(math, &mathml_);
  }

  bool StartMath(const std::string&, int, const unsigned char**) {
    mathml_.Clear();
    mathml_.Push(nullptr);
    open_ = true;
    return true;
  }

  // A "math" start inside a block goes to the MathML reader (which refuses
  // it), its end comes here: only the first end takes the block.
  bool EndMath(const std::string&) {
    if (!open_) return true;
    open_ = false;
    while (mathml::Statement* statement = mathml_.Pop()) {
      std::ostringstream out;
      out << *statement;
      delete statement;
    }
    return true;
  }

 private:
  tvsim::MathML2Handler mathml_;
  bool open_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tvsim_fuzz::ScratchFile file("math.xml", data, size);
  base::Message message;
  MathHost host(&message);
  tvsim::BaseXMLParser().Parse(&host, file.path().c_str());
  return 0;
}
