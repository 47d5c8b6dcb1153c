// Every reader of a model file or text refuses a DOCTYPE that names
// something outside the model (an external entity, an external parameter
// entity, an outside DTD) at once, in the same words, and opens nothing it
// names.

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/message.h"
#include "data_vals/data_val_manager.h"
#include "parsers/base_xml_parser.h"
#include "parsers/outside_entity.h"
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
  const auto pre_read = [](const std::string& path) { return PreRead(path, true); };
  const auto whole_pre_read = [](const std::string& path) { return PreRead(path, false); };
  return {
      {"TVML full read, MathML", "model.tvml", "tarvel-model", tvml_file, TvmlRead},
      {"TVML settings pre-read", "model.tvml", "tarvel-model", tvml_file, pre_read},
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

// Each reader refuses each DOCTYPE naming each target at once, in the same
// words, at the DOCTYPE's line, and opens none of them; without the DOCTYPE
// (and with the number in place of the reference) each reads the model.
TEST(OutsideEntityTest, EveryReaderRefusesADoctypeThatNamesSomethingOutside) {
  outside_entity::EntityTargets targets;
  for (const Reader& reader : Readers()) {
    const std::string path = (targets.ModelFolder() / reader.file).string();
    std::ofstream(path) << reader.model("0.5");
    std::string read;
    ASSERT_TRUE(outside_entity::ReadInChild([&] { return reader.read(path); }, &read))
        << reader.name;
    EXPECT_EQ(read, "") << reader.name;

    for (const outside_entity::Form& form : outside_entity::Forms()) {
      for (const std::string& target : targets.Targets()) {
        const std::string doctype = form.doctype(reader.root, target);
        std::ofstream(path) << outside_entity::WithDoctype(reader.model("&e;"), doctype);
        ASSERT_TRUE(outside_entity::ReadInChild([&] { return reader.read(path); }, &read))
            << reader.name << ": " << doctype;
        EXPECT_NE(read.find("line 2: " + form.refusal(target)), std::string::npos)
            << reader.name << ": " << doctype << "\n"
            << read;
        EXPECT_FALSE(targets.Touched()) << reader.name << ": " << doctype;
      }
    }
  }
}

// The gate's own DOCTYPE check, on a file and on a text: only a DOCTYPE
// that names something outside is refused, at its line; an internal
// entity, a DOCTYPE without an outside DTD, and what follows the root
// element's start are not its concern.
TEST(OutsideEntityTest, DoctypeCheckJudgesOnlyWhatTheDoctypeNamesOutside) {
  outside_entity::EntityTargets targets;
  const std::string root = "<r>&e;<!DOCTYPE late SYSTEM \"/dev/zero\"></r>\n";
  const struct {
    std::string prolog;
    std::string reason;
    int line;
  } cases[] = {
      {"", "", 0},
      {"<!DOCTYPE r>\n", "", 0},
      {"<!DOCTYPE r [ <!ENTITY e \"0.5\"> ]>\n", "", 0},
      {"<!-- <!DOCTYPE r SYSTEM \"/dev/zero\"> -->\n", "", 0},
      {"<!DOCTYPE r [\n<!ENTITY a \"1\">\n<!ENTITY e SYSTEM \"x\">\n]>\n",
       outside_entity::EntityRefusal("x"), 4},
      {"<!DOCTYPE r PUBLIC \"-//P//DTD R//EN\" \"r.dtd\">\n",
       outside_entity::OutsideDtdRefusal("r.dtd"), 2},
      {"<!DOCTYPE r [ <!ENTITY img SYSTEM \"i.png\" NDATA png> ]>\n",
       "the external entity 'img' (\"i.png\") is refused: nothing outside the model file is read",
       2},
  };
  for (const auto& c : cases) {
    const std::string text = kDeclaration + c.prolog + root;
    const std::string path = (targets.ModelFolder() / "m.xml").string();
    std::ofstream(path) << text;
    for (const xml::DoctypeFault& fault :
         {xml::CheckDoctypeOfFile(path), xml::CheckDoctypeOfText(text)}) {
      EXPECT_EQ(fault.reason, c.reason) << c.prolog;
      EXPECT_EQ(fault.line, c.line) << c.prolog;
    }
    xmlTextReaderPtr reader = xml::OpenModelXmlReader(path);
    EXPECT_EQ(reader == nullptr, !c.reason.empty()) << c.prolog;
    if (reader != nullptr) xmlFreeTextReader(reader);
  }
  EXPECT_EQ(xml::CheckDoctypeOfFile((targets.ModelFolder() / "none.xml").string()).reason, "");
  EXPECT_FALSE(targets.Touched());
  // The reader options take out whatever would read outside the document.
  EXPECT_EQ(xml::ModelXmlOptions(XML_PARSE_NOENT | XML_PARSE_DTDLOAD | XML_PARSE_DTDATTR |
                                 XML_PARSE_DTDVALID | XML_PARSE_XINCLUDE | XML_PARSE_NOERROR),
            XML_PARSE_NONET | XML_PARSE_NOERROR);
}

}  // namespace
}  // namespace outside_entity_test
