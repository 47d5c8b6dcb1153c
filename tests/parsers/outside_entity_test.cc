// Every reader of a model file or text reads the model from its own bytes:
// a reference that would need something outside the model (an external
// entity, an external parameter entity, an entity only an outside DTD could
// declare) is refused at once, at the reference's line, in the same words,
// and nothing it names is opened; a DOCTYPE that names something outside
// that the model does not need reads as without it. A model, and a model it
// imports, is read from a regular file only.

#include <libxml/parser.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "base/message.h"
#include "data_vals/data_val_manager.h"
#include "parsers/base_xml_parser.h"
#include "parsers/outside_entity.h"
#include "parsers/sax_file.h"
#include "parsers/tvml_handler.h"
#include "pb/ipc.pb.h"
#include "sbml/ode_model.h"
#include "xml/model_config.h"
#include "xml/model_reader.h"
#include "xml/model_xml.h"

namespace outside_entity_test {
namespace {

using outside_entity::ExternalImport;
using outside_entity::InlineImport;
using outside_entity::SbmlDecay;
using outside_entity::TvmlDecay;
using outside_entity::TvmlDocument;

const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// The readers, each giving "" when it read the model and its refusal
// otherwise.
std::string TvmlRead(const std::string& path) {
  tvsim::DataValManager values;
  base::Message message;
  tvsim::TVMLHandler handler(values.GetDefaultSet(), false, path.c_str(), &message);
  tvsim::BaseXMLParser parser;
  if (parser.Parse(&handler, path.c_str())) return "";
  return message.GetError().empty() ? "refused without a message" : message.GetError();
}

std::string PreRead(const std::string& path, bool run_settings_only) {
  base::Message message;
  xml::ModelConfig config;
  xml::ModelReader reader(path.c_str(), &message);
  const bool read = run_settings_only ? reader.ParseRunSettings(&config) : reader.Parse(&config);
  const std::unique_ptr<ipc::ModelVariableTable> variables(config.variable_table());
  if (read) return "";
  return message.GetError().empty() ? "refused without a message" : message.GetError();
}

std::string SbmlFileRead(const std::string& path) {
  std::string reason;
  if (sbml::OdeModel::CreateFromFile(path, &reason) != nullptr) return "";
  return reason.empty() ? "refused without a reason" : reason;
}

std::string SbmlTextRead(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string reason;
  if (sbml::OdeModel::CreateFromText(text, &reason) != nullptr) return "";
  return reason.empty() ? "refused without a reason" : reason;
}

// One reader of the table and its model: `model(number)` is the model with
// `number` (MathML number text) where the entity's reference goes; the
// DOCTYPE goes into `file`'s line 2, whose root element is `root`.
struct Reader {
  const char* name;
  const char* file;
  const char* root;
  std::function<std::string(const std::string&)> model;
  // `file` for the readers that read it alone; the model file "model.tvml"
  // for those that come to it through its import.
  std::function<std::string(const std::string&)> read;
};

std::vector<Reader> Readers() {
  const auto sbml_file = [](const std::string& k) { return kDeclaration + SbmlDecay(k); };
  const auto tvml_file = [](const std::string& k) { return TvmlDocument(TvmlDecay(k)); };
  // The settings pre-read of a TVML file reads its header only: the number
  // goes into the step.
  const auto tvml_step = [](const std::string& step) {
    std::string text = TvmlDocument(TvmlDecay("0.5"));
    const std::string old_step = "<step>0.5</step>";
    return text.replace(text.find(old_step), old_step.size(), "<step>" + step + "</step>");
  };
  const auto pre_read = [](const std::string& path) { return PreRead(path, true); };
  const auto whole_pre_read = [](const std::string& path) { return PreRead(path, false); };
  return {
      {"TVML full read, MathML", "model.tvml", "tarvel-model", tvml_file, TvmlRead},
      {"TVML settings pre-read", "model.tvml", "tarvel-model", tvml_step, pre_read},
      {"TVML whole pre-read (the probe's)", "model.tvml", "tarvel-model", tvml_file,
       whole_pre_read},
      {"TVML inline SBML import", "model.tvml", "tarvel-model",
       [](const std::string& k) { return TvmlDocument(InlineImport(SbmlDecay(k))); }, TvmlRead},
      {"TVML external SBML import", "imported.xml", "sbml", sbml_file,
       [](const std::string& path) {
         const std::string model =
             (std::filesystem::path(path).parent_path() / "model.tvml").string();
         std::ofstream(model) << TvmlDocument(ExternalImport("imported.xml"));
         return TvmlRead(model);
       }},
      {"SBML settings pre-read", "model.xml", "sbml", sbml_file, pre_read},
      {"SBML file", "model.xml", "sbml", sbml_file, SbmlFileRead},
      {"SBML text", "model.xml", "sbml", sbml_file, SbmlTextRead},
  };
}

// Writes `text` to `path` and reads it with `reader` in a child process;
// false when the read did not end in time.
::testing::AssertionResult WriteAndRead(const Reader& reader, const std::string& path,
                                        const std::string& text, std::string* read) {
  std::ofstream(path) << text;
  return outside_entity::ReadInChild([&] { return reader.read(path); }, read);
}

// Each reader refuses each reference that would need a FIFO, a file
// outside the model's folder or /dev/zero at once, at the reference's line
// and in the same words, and reads the model where the DOCTYPE names them
// but the model does not need them; it opens none of them.
TEST(OutsideEntityTest, EveryReaderRefusesWhatWouldNeedSomethingOutsideAndReadsTheRest) {
  outside_entity::EntityTargets targets;
  for (const Reader& reader : Readers()) {
    const std::string path = (targets.ModelFolder() / reader.file).string();
    std::string read;
    ASSERT_TRUE(WriteAndRead(reader, path, reader.model("0.5"), &read)) << reader.name;
    EXPECT_EQ(read, "") << reader.name;

    for (const outside_entity::Form& form : outside_entity::Forms()) {
      for (const std::string& target : targets.Targets()) {
        const std::string text = outside_entity::WithForm(reader.model, reader.root, form, target);
        const std::string where = std::string(reader.name) + ", " + form.name + ": " + target;
        ASSERT_TRUE(WriteAndRead(reader, path, text, &read)) << where;
        if (form.refusal == nullptr) {
          EXPECT_EQ(read, "") << where;
        } else {
          const std::string refusal =
              "line " + std::to_string(form.line) + ": " + form.refusal(target);
          EXPECT_NE(read.find(refusal), std::string::npos) << where << "\n" << read;
        }
        EXPECT_FALSE(targets.Touched()) << where;
      }
    }
  }
}

// The internal entities a model declares: an unused one changes nothing
// anywhere; a reference to one reads as its text on every reader, libSBML's
// included, beside an outside DTD too.
TEST(OutsideEntityTest, InternalEntitiesReadAsTheirTextOnEveryReader) {
  outside_entity::EntityTargets targets;
  using outside_entity::InternalEntityDoctype;
  for (const Reader& reader : Readers()) {
    const std::string path = (targets.ModelFolder() / reader.file).string();
    std::string read;
    for (const std::string& dtd : {std::string(), std::string("model.dtd")}) {
      const std::string where = std::string(reader.name) + ", outside DTD \"" + dtd + "\"";
      const std::string doctype = InternalEntityDoctype(reader.root, dtd);
      ASSERT_TRUE(WriteAndRead(reader, path,
                               outside_entity::WithDoctype(reader.model("0.5"), doctype), &read))
          << where;
      EXPECT_EQ(read, "") << where;
      // Were the reference dropped, the number would be empty and refused.
      ASSERT_TRUE(WriteAndRead(reader, path,
                               outside_entity::WithDoctype(reader.model("&k;"), doctype), &read))
          << where;
      EXPECT_EQ(read, "") << where;
    }
  }
}

// The gate's own check, on a file and on a text, for the program's readers
// (entities substituted) and for libSBML's, beside the program's SAX pass
// over the same file, which must judge as the check does for its readers:
// only what would need something from outside is refused, at the line of
// the reference, wherever the reference is (text, attribute, an internal
// entity's text, an attribute default, the internal subset); the rest is
// the readers' to judge as any XML.
TEST(OutsideEntityTest, TheGateJudgesEveryReferenceAtItsLine) {
  outside_entity::EntityTargets targets;
  using outside_entity::EntityRefusal;
  using outside_entity::ParameterEntityRefusal;
  using outside_entity::UndeclaredRefusal;
  using outside_entity::UnsubstitutedRefusal;
  const std::string ext = "<!ENTITY e SYSTEM \"/dev/zero\">";
  const std::string refused = EntityRefusal("/dev/zero");
  const std::string img =
      "the external entity 'img' (\"i.png\") is refused: nothing outside the model file is read";
  const std::string pe_undeclared =
      "the parameter entity '%u' is not declared in the model file; nothing outside the model "
      "file is read";
  using Fault = xml::ModelXmlFault;
  const struct {
    std::string prolog;  // from line 2
    std::string root;    // the lines that follow
    Fault substituted;
    Fault unsubstituted;
  } cases[] = {
      // No reference could need anything from outside: the check ends at
      // the root element, whatever follows.
      {"", "<r>&e;<!DOCTYPE late SYSTEM \"/dev/zero\"></r>", {}, {}},
      {"<!DOCTYPE r>\n", "<r>&e;</r>", {}, {}},
      {"<!DOCTYPE r [ <!ENTITY k \"0.5\"> ]>\n", "<r a=\"&k;\">&k;</r>", {}, {}},
      {"<!-- <!DOCTYPE r SYSTEM \"/dev/zero\"> -->\n", "<r>&e;</r>", {}, {}},
      // Named and declared, but not needed.
      {"<!DOCTYPE r PUBLIC \"-//P//DTD R//EN\" \"/dev/zero\">\n", "<r>&lt;&#65;</r>", {}, {}},
      {"<!DOCTYPE r [\n" + ext + "\n<!ENTITY % p SYSTEM \"/dev/zero\">\n]>\n", "<r>\n</r>", {}, {}},
      {"<!DOCTYPE r [ <!ENTITY img SYSTEM \"i.png\" NDATA png> ]>\n", "<r a=\"img\"/>", {}, {}},
      // An external entity, wherever it is referred to.
      // libSBML's check refuses the internal entity that refers to it first.
      {"<!DOCTYPE r [\n<!ENTITY a \"1\">\n" + ext + "\n]>\n",
       "<r>\n\n&e;&a;</r>",
       {refused, 8},
       {refused, 8}},
      {"<!DOCTYPE r [\n<!ENTITY a \"1\">\n" + ext + "\n]>\n",
       "<r>\n\n&a;&e;</r>",
       {refused, 8},
       {UnsubstitutedRefusal("a"), 8}},
      {"<!DOCTYPE r [ " + ext + " ]>\n", "<r\nb=\"x&e;\"/>", {refused, 4}, {refused, 4}},
      {"<!DOCTYPE r [ " + ext + " <!ENTITY a \"x&e;y\"> ]>\n",
       "<r>\n<s>&a;</s></r>",
       {refused, 4},
       {UnsubstitutedRefusal("a"), 4}},
      {"<!DOCTYPE r [ " + ext + "\n<!ATTLIST r a CDATA \"&e;\"> ]>\n",
       "<r/>",
       {refused, 3},
       {refused, 3}},
      {"<!DOCTYPE r [ <!ENTITY img SYSTEM \"i.png\" NDATA png> ]>\n",
       "<r>&img;</r>",
       {img, 3},
       {img, 3}},
      {"<!DOCTYPE r [\n<!ENTITY % p SYSTEM \"/dev/zero\">\n%p;\n]>\n",
       "<r/>",
       {ParameterEntityRefusal("/dev/zero"), 4},
       {ParameterEntityRefusal("/dev/zero"), 4}},
      // The first declaration of a name holds; a later one refers to none.
      {"<!DOCTYPE r [ " + ext + " <!ENTITY e \"1\"> ]>\n", "<r/>", {}, {}},
      {"<!DOCTYPE r [ " + ext + " <!ENTITY e \"1\"> ]>\n",
       "<r>&e;</r>",
       {refused, 3},
       {refused, 3}},
      {"<!DOCTYPE r [ " + ext + " <!ENTITY lt \"&#38;#60;\"> ]>\n", "<r>&lt;</r>", {}, {}},
      // What an outside DTD or a parameter entity might have declared.
      {"<!DOCTYPE r SYSTEM \"r.dtd\">\n",
       "<r>\n0.&u;5</r>",
       {UndeclaredRefusal("u"), 4},
       {UndeclaredRefusal("u"), 4}},
      {"<!DOCTYPE r [ <!ENTITY % i \"<!ENTITY k '0.5'>\"> %i; ]>\n",
       "<r>&k;&u;</r>",
       {UndeclaredRefusal("u"), 3},
       {"the parameter entity '%i' is refused: the SBML reader substitutes no entity", 2}},
      {"<!DOCTYPE r [ %u; ]>\n", "<r/>", {pe_undeclared, 2}, {pe_undeclared, 2}},
      // Internal entities where libSBML would drop them.
      {"<!DOCTYPE r SYSTEM \"r.dtd\" [ <!ENTITY k \"0.5\"> ]>\n",
       "<r a=\"&k;\">\n&k;</r>",
       {},
       {UnsubstitutedRefusal("k"), 3}},
  };
  const std::string path = (targets.ModelFolder() / "m.xml").string();
  for (const auto& c : cases) {
    const std::string text = kDeclaration + c.prolog + c.root + "\n";
    std::ofstream(path) << text;
    for (const bool substituted : {true, false}) {
      const Fault& expected = substituted ? c.substituted : c.unsubstituted;
      for (const Fault& fault :
           {xml::CheckModelXmlFile(path, substituted), xml::CheckModelXmlText(text, substituted)}) {
        EXPECT_EQ(fault.reason, expected.reason) << substituted << " " << text;
        EXPECT_EQ(fault.line, expected.line) << substituted << " " << text;
      }
    }
    xmlTextReaderPtr reader = xml::OpenModelXmlReader(path);
    EXPECT_EQ(reader == nullptr, !c.unsubstituted.reason.empty()) << text;
    if (reader != nullptr) xmlFreeTextReader(reader);

    xmlSAXHandler sax;
    std::memset(&sax, 0, sizeof sax);
    sax.initialized = XML_SAX2_MAGIC;
    const tvsim::SaxFileResult pass =
        tvsim::RunSaxFile(path.c_str(), sax, [](xmlParserCtxtPtr) { return nullptr; });
    if (!c.substituted.reason.empty()) {
      EXPECT_EQ(pass.reason, c.substituted.reason) << text;
      EXPECT_EQ(pass.line, c.substituted.line) << text;
    } else {
      EXPECT_EQ(pass.reason.find("outside the model file"), std::string::npos) << text;
    }
  }
  EXPECT_FALSE(targets.Touched());
  // The reader options take out whatever would read outside the document.
  EXPECT_EQ(xml::ModelXmlOptions(XML_PARSE_NOENT | XML_PARSE_DTDLOAD | XML_PARSE_DTDATTR |
                                 XML_PARSE_DTDVALID | XML_PARSE_XINCLUDE | XML_PARSE_NOERROR),
            XML_PARSE_NONET | XML_PARSE_BIG_LINES | XML_PARSE_NOERROR);
}

// Internal entities that grow without bound, or refer to themselves, end
// the program's read at once; they never fill the memory.
TEST(OutsideEntityTest, EntitiesThatMultiplyAreRefusedAtOnce) {
  outside_entity::EntityTargets targets;
  std::string doctype = "<!DOCTYPE tarvel-model [\n<!ENTITY l0 \"0.5\">\n";
  for (int i = 1; i <= 9; ++i) {
    doctype += "<!ENTITY l" + std::to_string(i) + " \"";
    for (int j = 0; j < 10; ++j) doctype += "&l" + std::to_string(i - 1) + ";";
    doctype += "\">\n";
  }
  const std::string path = (targets.ModelFolder() / "model.tvml").string();
  for (const std::string& declarations : {doctype, std::string("<!DOCTYPE tarvel-model [\n"
                                                               "<!ENTITY l9 \"&l8;\">\n"
                                                               "<!ENTITY l8 \"&l9;\">\n")}) {
    std::ofstream(path) << outside_entity::WithDoctype(TvmlDocument(TvmlDecay("&l9;")),
                                                       declarations + "]>");
    std::string read;
    double cpu_seconds = 0;
    ASSERT_TRUE(outside_entity::ReadInChild([&] { return TvmlRead(path); }, &read,
                                            outside_entity::kReadSeconds, &cpu_seconds));
    EXPECT_NE(read.find("could not parse XML file"), std::string::npos) << read;
    // A refusal takes milliseconds; substituting 10^9 digits, far longer.
    EXPECT_LT(cpu_seconds, 5.0) << read;
  }
}

// The DOCTYPE of the bound's tests: "big" stands for 65536 blanks, 64
// references to it for the whole bound; "one" for one blank more; l9 for
// 10^9 digits through ten references to l8 and so on.
std::string BoundDoctype(const std::string& root) {
  std::string doctype = "<!DOCTYPE " + root + " [ <!ENTITY big \"" + std::string(65536, ' ') +
                        "\"> <!ENTITY one \" \"> <!ENTITY l0 \"0\">";
  for (int i = 1; i <= 9; ++i) {
    doctype += " <!ENTITY l" + std::to_string(i) + " \"";
    for (int j = 0; j < 10; ++j) doctype += "&l" + std::to_string(i - 1) + ";";
    doctype += "\">";
  }
  return doctype + " ]>";
}

std::string Repeated(const std::string& text, int count) {
  std::string repeated;
  for (int i = 0; i < count; ++i) repeated += text;
  return repeated;
}

// The text that references to internal entities add in one read is
// bounded on every reader, in text and attribute values together: up to the
// bound the model reads, past it the reference that crosses it is refused
// at once at its line, and so is a reference that would stand for 10^9
// bytes through entities within entities.
TEST(OutsideEntityTest, EveryReaderBoundsTheTextEntitiesAdd) {
  ASSERT_EQ(xml::kMaxEntityTextBytes, 64u * 65536u);
  outside_entity::EntityTargets targets;
  const auto refusal = [](const std::string& name) {
    return "line 3: the entity '" + name +
           "' is refused: the model file's entities would stand for more than 4194304 bytes of "
           "text, the most this program substitutes";
  };
  const struct {
    const char* name;
    std::string label;    // an attribute's value; no attribute when empty
    std::string number;   // the model's number text
    std::string refused;  // empty when the model reads
  } cases[] = {
      {"at the bound, in text and an attribute", Repeated("&big;", 32),
       Repeated("&big;", 32) + "0.5", ""},
      {"past the bound, in an attribute", Repeated("&big;", 64) + "&one;", "0.5", refusal("one")},
      {"past the bound, in text and an attribute", Repeated("&big;", 40),
       Repeated("&big;", 24) + "&one;0.5", refusal("one")},
      {"past the bound within entities", "", "&l9;", refusal("l9")},
  };
  for (const Reader& reader : Readers()) {
    const std::string path = (targets.ModelFolder() / reader.file).string();
    for (const auto& c : cases) {
      const std::string where = std::string(reader.name) + ", " + c.name;
      std::string text =
          outside_entity::WithDoctype(reader.model(c.number), BoundDoctype(reader.root));
      // SBML takes no attribute of another namespace on its root, but a
      // model's name.
      if (!c.label.empty() && std::string(reader.root) == "sbml") {
        text.insert(text.find("<model id=\"m\"") + 14, " name=\"" + c.label + "\"");
      } else if (!c.label.empty()) {
        const std::size_t at =
            text.find("<" + std::string(reader.root)) + 1 + std::strlen(reader.root);
        text.insert(at, " xmlns:t=\"urn:tvsim:test\" t:label=\"" + c.label + "\"");
      }
      std::string read;
      ASSERT_TRUE(WriteAndRead(reader, path, text, &read)) << where;
      if (c.refused.empty()) {
        EXPECT_EQ(read, "") << where;
      } else {
        EXPECT_NE(read.find(c.refused), std::string::npos) << where << "\n" << read;
      }
    }
  }
  // An attribute's default goes with each element that lacks it: its text
  // is bounded as well.
  for (const Reader& reader : Readers()) {
    const std::string path = (targets.ModelFolder() / reader.file).string();
    const std::string doctype = "<!DOCTYPE " + std::string(reader.root) + " [ <!ATTLIST " +
                                reader.root + " d CDATA \"" +
                                std::string(xml::kMaxEntityTextBytes + 1, 'd') + "\"> ]>";
    std::string read;
    ASSERT_TRUE(WriteAndRead(reader, path,
                             outside_entity::WithDoctype(reader.model("0.5"), doctype), &read))
        << reader.name;
    EXPECT_NE(read.find("line 3: the default of the attribute 'd' is refused: the model file's "
                        "attribute defaults would add more than 4194304 bytes of text, the most "
                        "this program takes"),
              std::string::npos)
        << reader.name << "\n"
        << read;
  }
}

// Elements nest at most 256 levels below the root element on every reader,
// also where an entity's text takes them deeper, and the refusal says so in
// the program's words at the element's line.
TEST(OutsideEntityTest, EveryReaderRefusesXmlNestedTooDeepInItsOwnWords) {
  outside_entity::EntityTargets targets;
  const std::string deeper =
      "is nested more than 256 levels of XML below the root element, more than this program "
      "reads";
  // The number sits a few levels below the root in every model; math
  // beside it 300 levels deep takes the elements past the bound, written
  // out or through an entity.
  const auto minus = [](int levels, const std::string& inner) {
    return Repeated("<apply><minus/>", levels) + inner + Repeated("</apply>", levels);
  };
  for (const Reader& reader : Readers()) {
    // The number is a cn's, or the step's in the settings.
    const std::string tag = reader.model("@").find("<step>@") != std::string::npos ? "step" : "cn";
    const auto beside = [&tag](const std::string& math) {
      return "0.5</" + tag + ">" + math + "<" + tag + ">0";
    };
    const std::string path = (targets.ModelFolder() / reader.file).string();
    const std::string written = reader.model(beside(minus(300, "<cn>1</cn>")));
    const std::string doctype = "<!DOCTYPE " + std::string(reader.root) + " [ <!ENTITY deep \"" +
                                minus(150, "<cn>1</cn>") + "\"> ]>";
    const std::string through_entity =
        outside_entity::WithDoctype(reader.model(beside(minus(150, "&deep;"))), doctype);
    for (const auto& [name, text, line] :
         {std::make_tuple("written out", written, 2),
          std::make_tuple("through an entity", through_entity, 3)}) {
      const std::string where = std::string(reader.name) + ", " + name;
      std::string read;
      ASSERT_TRUE(WriteAndRead(reader, path, text, &read)) << where;
      EXPECT_NE(read.find("line " + std::to_string(line) + ": "), std::string::npos)
          << where << "\n"
          << read;
      EXPECT_NE(read.find(deeper), std::string::npos) << where << "\n" << read;
      EXPECT_EQ(read.find("XML_PARSE_HUGE"), std::string::npos) << where << "\n" << read;
    }
  }
}

// Where the program's SAX pass places what goes wrong within an entity's
// text, and how deep it reads: at the line of the reference in the
// document, not at the line within the entity's text, and down to 256
// levels below the root, however the elements got there.
TEST(OutsideEntityTest, FaultsWithinEntitiesAreAtTheReferencesLine) {
  outside_entity::EntityTargets targets;
  const std::string path = (targets.ModelFolder() / "m.xml").string();
  std::string laughs = "<!ENTITY l0 \"lol\">\n";
  for (int i = 1; i <= 9; ++i) {
    laughs += "<!ENTITY l" + std::to_string(i) + " \"" +
              Repeated("&l" + std::to_string(i - 1) + ";", 10) + "\">\n";
  }
  const auto levels = [](int count, const std::string& inner) {
    return Repeated("<a>", count) + inner + Repeated("</a>", count);
  };
  const std::string deeper = xml::NestedTooDeepText("an element");
  const struct {
    const char* name;
    std::string text;    // after the XML declaration
    std::string reason;  // empty when it reads
    int line;
  } cases[] = {
      {"a billion laughs", "<!DOCTYPE r [\n" + laughs + "]>\n<r>\n\n&l9;</r>",
       "the entity 'l9' is refused: the model file's entities would stand for more than "
       "4194304 bytes of text, the most this program substitutes",
       16},
      {"an entity whose text is not well-formed",
       "<!DOCTYPE r [\n<!ENTITY bad \"\n\n<a>\">\n]>\n<r>\n\n\n\n&bad;</r>", "?", 11},
      {"256 levels below the root", "<r>" + levels(256, "") + "</r>", "", 0},
      {"257 levels below the root", "<r>\n" + levels(257, "") + "</r>", deeper, 3},
      {"257 levels through an entity",
       "<!DOCTYPE r [ <!ENTITY e \"" + levels(200, "") + "\"> ]>\n<r>" + levels(57, "\n&e;") +
           "</r>",
       deeper, 4},
      {"a long default, given to each element again",
       "<!DOCTYPE r [ <!ATTLIST a d CDATA \"" + std::string(65536, 'd') + "\"> ]>\n<r>" +
           Repeated("\n<a/>", 64) + "<a d=\"given\"/>\n<a/></r>",
       "the default of the attribute 'd' is refused: the model file's attribute defaults would "
       "add more than 4194304 bytes of text, the most this program takes",
       68},
      {"a long default up to the bound",
       "<!DOCTYPE r [ <!ATTLIST a d CDATA \"" + std::string(65536, 'd') + "\"> ]>\n<r>" +
           Repeated("\n<a/>", 64) + "<a d=\"given\"/></r>",
       "", 0},
      {"256 levels through an entity",
       "<!DOCTYPE r [ <!ENTITY e \"" + levels(200, "") + "\"> ]>\n<r>" + levels(56, "&e;") + "</r>",
       "", 0},
  };
  for (const auto& c : cases) {
    std::ofstream(path) << kDeclaration << c.text << "\n";
    xmlSAXHandler sax;
    std::memset(&sax, 0, sizeof sax);
    sax.initialized = XML_SAX2_MAGIC;
    const tvsim::SaxFileResult pass =
        tvsim::RunSaxFile(path.c_str(), sax, [](xmlParserCtxtPtr) { return nullptr; });
    if (c.reason.empty()) {
      EXPECT_TRUE(pass.well_formed) << c.name << ": " << pass.reason;
      continue;
    }
    EXPECT_FALSE(pass.well_formed) << c.name;
    if (c.reason != "?") {
      EXPECT_EQ(pass.reason, c.reason) << c.name;
    }
    EXPECT_EQ(pass.line, c.line) << c.name << ": " << pass.reason;
  }
}

// libSBML reads an SBML document whose entities are substituted with its
// elements at the document's lines: a fault it finds after a DOCTYPE of
// several lines and references to text of several lines is at its line.
TEST(OutsideEntityTest, SbmlMessagesNameTheDocumentsLinesAfterSubstitution) {
  outside_entity::EntityTargets targets;
  const std::string path = (targets.ModelFolder() / "model.xml").string();
  const std::string text = std::string(kDeclaration) +  // line 1
                           "<!DOCTYPE sbml [\n"
                           "<!ENTITY lines \"\n\n\n\">\n"  // lines 3 to 6
                           "<!ENTITY n \"m\">\n"
                           "]>\n"
                           "<sbml xmlns=\"http://www.sbml.org/sbml/level2/version4\" level=\"2\" "
                           "version=\"4\">\n"  // line 9
                           "<model id=\"&n;\">&lines;&lines;<listOfParameters>\n"
                           "<parameter id=\"k\" value=\"1\"/>&lines;\n"
                           "<parameter\nid=\"1k\"\nvalue=\"1\"/>\n"  // ends on line 14
                           "</listOfParameters></model></sbml>\n";
  std::ofstream(path) << text;
  for (const auto& read : {SbmlFileRead, SbmlTextRead}) {
    const std::string reason = read(path);
    EXPECT_EQ(reason.rfind("line 14: ", 0), 0u) << reason;
    EXPECT_NE(reason.find("'1k'"), std::string::npos) << reason;
  }
}

// A model is read from a regular file only, or a symbolic link to one: a
// model path or an import that names a FIFO, a folder or a device is
// refused at once and left unopened, by every reader of a file.
TEST(OutsideEntityTest, ModelsAndTheirImportsAreReadFromRegularFilesOnly) {
  outside_entity::EntityTargets targets;
  const std::filesystem::path folder = targets.ModelFolder();
  const std::string fifo = targets.Targets()[0];
  std::ofstream(folder / "decay.xml") << kDeclaration + SbmlDecay("0.5");
  std::filesystem::create_symlink("decay.xml", folder / "link.xml");
  const std::string model = (folder / "model.tvml").string();
  const auto import = [&](const std::string& iref) {
    std::ofstream(model) << TvmlDocument(ExternalImport(iref) + TvmlDecay("0.5"));
    return TvmlRead(model);
  };
  const auto refused_import = [&](const std::string& iref) {
    const std::filesystem::path file = iref[0] == '/' ? std::filesystem::path(iref) : folder / iref;
    return "\"" + iref + "\" (\"" + file.string() + "\") is not a file";
  };
  const struct {
    std::string what;
    std::function<std::string()> read;
    std::string error;  // found in the refusal; empty where the model reads
  } cases[] = {
      {"an import of a link to a regular file", [&] { return import("link.xml"); }, ""},
      {"an import of a FIFO", [&] { return import(fifo); }, refused_import(fifo)},
      {"an import of a folder", [&] { return import("."); }, refused_import(".")},
      {"an import of /dev/zero", [&] { return import("/dev/zero"); }, refused_import("/dev/zero")},
      {"an import of nothing", [&] { return import("none.xml"); }, refused_import("none.xml")},
      {"a TVML model in a FIFO", [&] { return TvmlRead(fifo); },
       "could not open XML file: " + fifo + ": not a regular file"},
      {"the settings of a model in a FIFO", [&] { return PreRead(fifo, true); },
       "could not open model file: " + fifo + ": not a regular file"},
      {"an SBML model in a FIFO", [&] { return SbmlFileRead(fifo); }, "not a regular file"},
      {"an SBML model in /dev/zero", [&] { return SbmlFileRead("/dev/zero"); },
       "not a regular file"},
  };
  for (const auto& c : cases) {
    std::string read;
    ASSERT_TRUE(outside_entity::ReadInChild(c.read, &read)) << c.what;
    if (c.error.empty()) {
      EXPECT_EQ(read, "") << c.what;
    } else {
      EXPECT_NE(read.find(c.error), std::string::npos) << c.what << "\n" << read;
    }
    EXPECT_FALSE(targets.Touched()) << c.what;
  }
  EXPECT_EQ(xml::KindOfFile(fifo), xml::FileKind::kOther);
  EXPECT_EQ(xml::KindOfFile("/dev/zero"), xml::FileKind::kOther);
  EXPECT_EQ(xml::KindOfFile((folder / "link.xml").string()), xml::FileKind::kRegular);
  EXPECT_EQ(xml::KindOfFile(folder.string()), xml::FileKind::kFolder);
  EXPECT_EQ(xml::KindOfFile((folder / "none.xml").string()), xml::FileKind::kNone);
}

}  // namespace
}  // namespace outside_entity_test
