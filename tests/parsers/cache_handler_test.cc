/*
 * Tests a handler that turns the SAX events it receives back into XML text that starts with an XML
 * declaration. ImportHost gives the CacheHandler the events inside an "import" element. At the
 * import's end tag it copies the text out and clears the handler. Reserialise writes a document to
 * a scratch file, parses it through ImportHost and returns that text. The tests check how it
 * escapes characters, that a second pass gives the same text, and that libSBML can read the
 * result.
 */
#include "parsers/cache_handler.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <sbml/SBMLTypes.h>

#include "base/message.h"
#include "parsers/base_xml_parser.h"
#include "parsers/sax_test_util.h"

namespace tvsim {
namespace {

// Hands the content of an "import" element to a re-serialiser, as the TVML
// reader does for an inline SBML import, and takes the text at its end.
class ImportHost : public BaseXMLHandler {
 public:
  explicit ImportHost(base::Message* message) : BaseXMLHandler(false, message), cache_(message) {
    // The start tag of "import" in state 0 moves the parse into this new state, whose end tag and
    // inner events are registered next.
    const int import = NewParseState("PARSING_IMPORT");
    IgnoreTag(0, "module");
    RegisterStartTag(0, "import", import, nullptr);
    RegisterEndTag(import, "import", static_cast<EndHandler>(&ImportHost::EndImport));
    RegisterInternalXMLHandler(import, &cache_);
  }

  bool EndImport(const std::string&) {
    // Copy before clearing, since clearing empties the handler's stream; without the clear a
    // second import would be appended to the first.
    text = cache_.toString();
    cache_.clear();
    return true;
  }

  std::string text;

 private:
  CacheHandler cache_;
};

class CacheHandlerTest : public tvsim_test::ScratchDirTest {
 protected:
  // The re-serialised content of the "import" element in the document.
  std::string Reserialise(const std::string& document) {
    base::Message message;
    ImportHost host(&message);
    // EXPECT rather than ASSERT so a failed parse still returns, with an empty text.
    EXPECT_TRUE(BaseXMLParser().Parse(&host, WriteFile("model.xml", document).c_str()));
    return host.text;
  }
};

const char kHeader[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

TEST_F(CacheHandlerTest, WritesElementsNamespacesAttributesAndEscapedText) {
  const std::string text = Reserialise(
      "<module xmlns:t='urn:outer'><import>"
      "<s:a xmlns:s='urn:s' xmlns='urn:d' s:k='1' empty=''>"
      "x &lt; y &amp;&amp; 'q' &quot;r&quot; &gt; z<b></b><c/></s:a>"
      "</import></module>");
  // Apostrophes in text come back as &apos;, the self-closing <c/> as an empty start and end pair,
  // and namespace declarations and the empty attribute keep their order.
  EXPECT_EQ(text, std::string(kHeader) +
                      "<s:a xmlns:s=\"urn:s\" xmlns=\"urn:d\" s:k=\"1\" empty=\"\">"
                      "x &lt; y &amp;&amp; &apos;q&apos; &quot;r&quot; &gt; z<b></b><c></c></s:a>");
}

TEST_F(CacheHandlerTest, TextReadsBackToTheSameValues) {
  // Attribute values arrive with references resolved; written back they must
  // read as the same characters, tabs and newlines included.
  const std::string first = Reserialise(
      "<module><import><r a='A &amp; B &lt;C&gt; &quot;D&quot; &#9;E&#10;F&#13;'>"
      "1 &lt; 2 &amp; 3&#13;</r></import></module>");
  const std::string second = Reserialise(
      "<module><import>" + first.substr(std::string(kHeader).size()) + "</import></module>");
  EXPECT_EQ(second, first);
  // Tab, line feed and carriage return must be written as character references, because XML would
  // turn them into spaces when it reads an attribute value.
  EXPECT_NE(first.find("a=\"A &amp; B &lt;C&gt; &quot;D&quot; &#9;E&#10;F&#13;\""),
            std::string::npos);

  // The re-serialiser alone, on the text it made, gives that text again.
  base::Message message;
  CacheHandler cache(&message);
  ASSERT_TRUE(BaseXMLParser().Parse(&cache, WriteFile("again.xml", first).c_str()));
  EXPECT_EQ(cache.toString(), first);
}

TEST_F(CacheHandlerTest, InlineSbmlReadsWithLibsbml) {
  const std::string text = Reserialise(
      "<module><import>"
      "<sbml xmlns='http://www.sbml.org/sbml/level2/version4' level='2' version='4'>"
      "<model id='m'><listOfCompartments><compartment id='c' size='1'/></listOfCompartments>"
      "<listOfSpecies><species id='s' name='A &amp; B &lt;1&gt;' compartment='c' "
      "initialAmount='2'/></listOfSpecies></model></sbml>"
      "</import></module>");
  std::unique_ptr<SBMLDocument> document(readSBMLFromString(text.c_str()));
  ASSERT_NE(document, nullptr);
  EXPECT_EQ(document->getNumErrors(LIBSBML_SEV_ERROR) + document->getNumErrors(LIBSBML_SEV_FATAL),
            0u);
  ASSERT_NE(document->getModel(), nullptr);
  ASSERT_EQ(document->getModel()->getNumSpecies(), 1u);
  // libSBML gives the name with its references resolved.
  EXPECT_EQ(document->getModel()->getSpecies(0)->getName(), "A & B <1>");
}

TEST(CacheHandlerClearTest, ClearEmptiesTheStreamButKeepsTheCachedText) {
  base::Message message;
  CacheHandler cache(&message);
  const unsigned char text[] = "abc";
  // The header is there before any start event; the context argument is not needed here.
  cache.characters(nullptr, text, 3);
  const std::string& cached = cache.toString();
  EXPECT_EQ(cached, std::string(kHeader) + "abc");
  // The reference bound at the earlier call still reads the old text after clear, while a new call
  // gives the header alone.
  cache.clear();
  EXPECT_EQ(cached, std::string(kHeader) + "abc");
  EXPECT_EQ(cache.toString(), kHeader);
}

}  // namespace
}  // namespace tvsim
