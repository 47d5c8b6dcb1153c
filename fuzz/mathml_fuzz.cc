// MathML content markup through the MathML reader, as the TVML reader hands
// it the content of each "math" element, and the statements it builds
// printed back.

#include "base/message.h"
#include "fixtures/math_host.h"
#include "fuzz_support.h"
#include "parsers/base_xml_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tvsim_fuzz::ScratchFile file("math.xml", data, size);
  base::Message message;
  tvsim::fixtures::MathHost host(&message);
  tvsim::BaseXMLParser().Parse(&host, file.path().c_str());
  return 0;
}
