/*
 * Tests BaseXMLHandler's state machine by writing small documents to a scratch directory and
 * reading them with BaseXMLParser and a toy handler. The toy handler registers numbered parse
 * states, start and end tag handlers, a character handler, ignored tags, catch-alls and an inner
 * handler. Its handlers append to a log, while the fixture captures standard error lines and holds
 * the base::Message that collects errors. Tests compare the log, the captured lines, the final
 * parsing state and the recorded error with what each document must give, including early stops,
 * thrown exceptions and files that cannot be read.
 */
#include "parsers/base_xml_handler.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/message.h"
#include "parsers/base_xml_parser.h"
#include "parsers/sax_test_util.h"
#include "xml/attribute.h"

namespace tvsim {
namespace {

// Records the raw events it receives as the inner handler of a state.
class RecordingInnerHandler : public BaseXMLHandler {
 public:
  // Trace is off; it reports through the same message as the toy handler.
  explicit RecordingInnerHandler(base::Message* message) : BaseXMLHandler(false, message) {}

  // Gets the local name in its written case, as the inner-handler test expects "<Foo"; returning
  // false for Refuse lets a test stop the parse from inside the inner state.
  bool startElementNs(void*, const unsigned char* localname, const unsigned char*,
                      const unsigned char*, int, const unsigned char**, int, int,
                      const unsigned char**) override {
    const std::string name = reinterpret_cast<const char*>(localname);
    log.push_back("<" + name);
    return name != "Refuse";
  }
  bool endElementNs(void*, const unsigned char* localname, const unsigned char*,
                    const unsigned char*) override {
    log.push_back("</" + std::string(reinterpret_cast<const char*>(localname)));
    return true;
  }
  bool characters(void*, const unsigned char* ch, int len) override {
    // Built from the pointer and length, so the entry holds exactly this callback's bytes.
    log.push_back("text:" + std::string(reinterpret_cast<const char*>(ch), len));
    return true;
  }

  std::vector<std::string> log;
};

// A reader with four states beside the base state:
//   "a" leads into PARSING_A (texts read there; "b" keeps the state; "skip"
//   ignored), "catch" into PARSING_CATCH (any content, silently), "inner"
//   into PARSING_INNER (content to the inner handler), and "doc" is ignored.
class ToyHandler : public BaseXMLHandler {
 public:
  // States are numbered in creation order; the tests see PARSING_A as 1, with 0 as the base state.
  ToyHandler(bool trace, base::Message* message) : BaseXMLHandler(trace, message), inner_(message) {
    a_ = NewParseState("PARSING_A");
    catch_ = NewParseState("PARSING_CATCH");
    inner_state_ = NewParseState("PARSING_INNER");

    // doc is ignored in the base state, so its children are read there without a warning.
    IgnoreTag(0, "doc");
    // Registered as "A" but matched by lower-cased name: the dispatch test sends both <A> and
    // <x:a> here.
    RegisterStartTag(0, "A", a_, static_cast<StartHandler>(&ToyHandler::StartA));
    RegisterEndTag(a_, "a", static_cast<EndHandler>(&ToyHandler::EndA));
    // Targets a_ itself, so content after <b> is still read in PARSING_A.
    RegisterStartTag(a_, "b", a_, static_cast<StartHandler>(&ToyHandler::StartB));
    // Repeated registrations keep the first.
    RegisterStartTag(a_, "B", 0, static_cast<StartHandler>(&ToyHandler::Other));
    RegisterEndTag(a_, "b", static_cast<EndHandler>(&ToyHandler::EndB));
    // OtherEnd also fits the character handler type; its "second registration" line never appears
    // in any test, which is how the keep-the-first rule is checked.
    RegisterEndTag(a_, "b", static_cast<EndHandler>(&ToyHandler::OtherEnd));
    RegisterCharacterParser(a_, static_cast<CharacterHandler>(&ToyHandler::Text));
    RegisterCharacterParser(a_, static_cast<CharacterHandler>(&ToyHandler::OtherEnd));
    IgnoreTag(a_, "skip");

    // With null handlers the tag only changes state, and the catch-alls take any element inside
    // without a call or a warning.
    RegisterStartTag(0, "catch", catch_, nullptr);
    RegisterEndTag(catch_, "catch", nullptr);
    RegisterStartCatchAll(catch_, nullptr);
    RegisterEndCatchAll(catch_, nullptr);

    RegisterStartTag(0, "inner", inner_state_, nullptr);
    RegisterEndTag(inner_state_, "inner", nullptr);
    // Everything between <inner> and </inner> goes to inner_ instead of this handler's tables.
    RegisterInternalXMLHandler(inner_state_, &inner_);
  }

  // Runs after the state has changed, so parsing_state() reads 1; the id is empty when the
  // attribute is absent.
  bool StartA(const std::string& tag, int nb_attributes, const unsigned char** attributes) {
    log.push_back("start " + tag + " in " + std::to_string(parsing_state()) +
                  " id=" + xml::GetAttributeStringOfLocalname(nb_attributes, attributes, "id"));
    return true;
  }
  // Runs after the state is restored, so it logs 0.
  bool EndA(const std::string& tag) {
    log.push_back("end " + tag + " in " + std::to_string(parsing_state()));
    return true;
  }
  bool StartB(const std::string& tag, int nb_attributes, const unsigned char** attributes) {
    log.push_back("start " + tag);
    // The do attribute chooses the outcome: throw raises, error records an error and still returns
    // true, stop returns false.
    const std::string action = xml::GetAttributeStringOfLocalname(nb_attributes, attributes, "do");
    if (action == "throw") throw std::runtime_error("bad input");
    if (action == "error") message()->Error(__LINE__, "test", "refused b");
    return action != "stop";
  }
  bool EndB(const std::string& tag) {
    log.push_back("end " + tag);
    return true;
  }
  bool Text(const std::string& text) {
    log.push_back("text:" + text);
    return false;  // never stops the parse
  }
  bool Other(const std::string&, int, const unsigned char**) {
    log.push_back("second registration");
    return true;
  }
  bool OtherEnd(const std::string&) {
    log.push_back("second registration");
    return true;
  }

  int a() const { return a_; }
  RecordingInnerHandler& inner() { return inner_; }

  std::vector<std::string> log;

 private:
  // Owned by the toy handler, so it lives as long as the state that points at it.
  RecordingInnerHandler inner_;
  int a_;
  int catch_;
  int inner_state_;
};

class BaseXMLHandlerTest : public tvsim_test::ScratchDirTest {
 protected:
  // Parses the text with a fresh toy handler; standard error is captured.
  bool Parse(const std::string& xml, bool trace = false) {
    // A new handler each time, so states and logs never carry over; the message is the fixture's
    // and keeps what earlier calls recorded.
    handler_.reset(new ToyHandler(trace, &message_));
    tvsim_test::CerrCapture capture;
    // The text goes to doc.xml in the scratch directory, and warnings name that path and the
    // element's line.
    const bool result = BaseXMLParser().Parse(handler_.get(), WriteFile("doc.xml", xml).c_str());
    cerr_ = capture.lines();
    return result;
  }

  base::Message message_;
  std::unique_ptr<ToyHandler> handler_;
  std::vector<std::string> cerr_;
};

TEST_F(BaseXMLHandlerTest, DispatchesByLowerCasedLocalNameInAnyNamespace) {
  ASSERT_TRUE(
      Parse("<doc xmlns:x='urn:other'><A id='1'><B/></A><x:a id='2'><x:b></x:b></x:a></doc>"));
  EXPECT_EQ(handler_->log,
            (std::vector<std::string>{"start a in 1 id=1", "start b", "end b", "end a in 0",
                                      "start a in 1 id=2", "start b", "end b", "end a in 0"}));
  EXPECT_TRUE(cerr_.empty());
  EXPECT_EQ(handler_->parsing_state(), 0);
}

TEST_F(BaseXMLHandlerTest, UnknownTagsWarnAndTheParseGoesOn) {
  // "catch" belongs to the base state only; "zzz" to no state. Each unknown
  // element gives one line at its place, its content and end none.
  ASSERT_TRUE(Parse("<doc><a><catch/>\n<Zzz>t<b/><y><z/></y></Zzz></a></doc>"));
  const std::string doc = Path("doc.xml");
  EXPECT_EQ(cerr_, (std::vector<std::string>{
                       doc + ":1: Warning: Unknown start tag <catch> while in parsing state "
                             "PARSING_A.",
                       doc + ":2: Warning: Unknown start tag <zzz> while in parsing state "
                             "PARSING_A."}));
  // The log still ends with a's end, so the unknown elements neither stopped the parse nor changed
  // the state.
  EXPECT_EQ(handler_->log.back(), "end a in 0");
  EXPECT_EQ(message_.GetNumOfErrors(), 0);
}

TEST_F(BaseXMLHandlerTest, ChildrenOfAnIgnoredElementStayInTheEnclosingState) {
  // Inside skip, b is handled by PARSING_A while q warns as unknown there.
  ASSERT_TRUE(Parse("<doc><a><skip><b/><q/></skip></a></doc>"));
  EXPECT_EQ(handler_->log,
            (std::vector<std::string>{"start a in 1 id=", "start b", "end b", "end a in 0"}));
  EXPECT_EQ(cerr_, (std::vector<std::string>{
                       Path("doc.xml") +
                       ":1: Warning: Unknown start tag <q> while in parsing state PARSING_A."}));
}

TEST_F(BaseXMLHandlerTest, EmptyCatchAllsSwallowAnySubtreeAndTheEndRestoresTheState) {
  ASSERT_TRUE(Parse("<doc><catch><x><y><a/></y></x></catch><a/></doc>"));
  EXPECT_TRUE(cerr_.empty());
  // Only the "a" after the catch-all state reaches the base state's entry.
  EXPECT_EQ(handler_->log, (std::vector<std::string>{"start a in 1 id=", "end a in 0"}));
}

TEST_F(BaseXMLHandlerTest, InnerHandlerGetsTheStateContentAsWritten) {
  // The entity arrives decoded and names keep their case; the a inside is not routed to StartA,
  // and </inner> brings back state 0.
  ASSERT_TRUE(Parse("<doc><inner><Foo k='v'>t&amp;u</Foo><a/></inner></doc>"));
  EXPECT_EQ(handler_->inner().log,
            (std::vector<std::string>{"<Foo", "text:t&u", "</Foo", "<a", "</a"}));
  EXPECT_TRUE(handler_->log.empty());
  EXPECT_EQ(handler_->parsing_state(), 0);
}

TEST_F(BaseXMLHandlerTest, TraceWritesOneLinePerElementEvent) {
  // With no doc, <a> is read in the base state, traced as PARSING_BASE_DOC; an end tag is traced
  // under the state it closes.
  ASSERT_TRUE(Parse("<a><b/></a>", true));
  EXPECT_EQ(cerr_, (std::vector<std::string>{"PARSING_BASE_DOC: <a>", "PARSING_A: <b>",
                                             "PARSING_A: </b>", "PARSING_A: </a>"}));
}

TEST_F(BaseXMLHandlerTest, TextNodesArriveWholeAndTrimmed) {
  const std::string long_text(5000, 'x');
  // Blank-only text becomes "", surrounding blanks are trimmed, UTF-8 bytes stay as they are, 5000
  // characters arrive in one call, and &#48; joins the 1 to give "10".
  ASSERT_TRUE(Parse("<doc><a> \n <b/> one &amp; two <b/>Ca\xC2\xB2\xE2\x81\xBA<b/>" + long_text +
                    "<b/>1&#48;</a></doc>"));
  std::vector<std::string> texts;
  for (const std::string& entry : handler_->log) {
    if (entry.compare(0, 5, "text:") == 0) texts.push_back(entry.substr(5));
  }
  EXPECT_EQ(texts,
            (std::vector<std::string>{"", "one & two", "Ca\xC2\xB2\xE2\x81\xBA", long_text, "10"}));
}

TEST_F(BaseXMLHandlerTest, StartHandlerReturningFalseStopsAtOnce) {
  // The first b's start handler returns false: nothing after it runs, not even end handlers, and a
  // stop records no error.
  EXPECT_FALSE(Parse("<doc><a><b do='stop'/><b/></a><a/></doc>"));
  EXPECT_EQ(handler_->log, (std::vector<std::string>{"start a in 1 id=", "start b"}));
  EXPECT_EQ(message_.GetNumOfErrors(), 0);
}

TEST_F(BaseXMLHandlerTest, InnerHandlerReturningFalseStopsTheParse) {
  EXPECT_FALSE(Parse("<doc><inner><Refuse/><More/></inner><a/></doc>"));
  EXPECT_EQ(handler_->inner().log, (std::vector<std::string>{"<Refuse"}));
  EXPECT_TRUE(handler_->log.empty());
}

TEST_F(BaseXMLHandlerTest, ErrorsRecordedByHandlersFailTheParseAfterTheWholeDocument) {
  // The error is recorded inside b, yet the parse reaches the last element; only after that does
  // Parse return false.
  EXPECT_FALSE(Parse("<doc><a><b do='error'/></a><a id='later'/></doc>"));
  EXPECT_EQ(handler_->log.back(), "end a in 0");
  EXPECT_EQ(message_.GetError(), "refused b");
}

TEST_F(BaseXMLHandlerTest, ErrorsRecordedBeforeTheParseDoNotFailIt) {
  // An error already in the message before Parse does not by itself make it fail.
  message_.Error(__LINE__, "test", "earlier problem");
  EXPECT_TRUE(Parse("<doc><a/></doc>"));
}

TEST_F(BaseXMLHandlerTest, AnExceptionFromAHandlerBecomesAnError) {
  EXPECT_FALSE(Parse("<doc>\n<a>\n<b do='throw'/><b/></a></doc>"));
  EXPECT_EQ(handler_->log, (std::vector<std::string>{"start a in 1 id=", "text:", "start b"}));
  EXPECT_EQ(message_.GetError(), "XML reading failed at line 3: bad input");
}

TEST_F(BaseXMLHandlerTest, UnreadableOrMalformedFilesFailWithAnError) {
  // An unclosed a fails the parse with a recorded error and writes nothing to standard error.
  EXPECT_FALSE(Parse("<doc><a></doc>"));
  EXPECT_NE(message_.GetError().find("could not parse XML file "), std::string::npos);
  EXPECT_TRUE(cerr_.empty());

  base::Message message;
  ToyHandler handler(false, &message);
  tvsim_test::CerrCapture capture;
  // The recorded error ends with the system's text for the failed open.
  EXPECT_FALSE(BaseXMLParser().Parse(&handler, Path("missing.xml").c_str()));
  EXPECT_EQ(message.GetError(),
            "could not open XML file: " + Path("missing.xml") + ": No such file or directory");
  // A directory names no document.
  base::Message directory;
  ToyHandler directory_handler(false, &directory);
  // Path("") names the scratch directory itself.
  EXPECT_FALSE(BaseXMLParser().Parse(&directory_handler, Path("").c_str()));
  EXPECT_EQ(directory.GetError(), "could not open XML file: " + Path("") + ": Is a directory");
  EXPECT_EQ(capture.text(), "");
}

TEST(BaseXMLHandlerDeathTest, RequiresAMessage) {
  // A null message must end the process with output containing "message".
  EXPECT_DEATH(ToyHandler(false, nullptr), "message");
}

}  // namespace
}  // namespace tvsim
