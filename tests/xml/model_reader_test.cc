/*
 * Tests the model pre-reader. ModelReader parses a TVML or SBML file into a ModelConfig: the
 * language, integration, time span and step with their unit names, the seed, the time-unit options
 * and a variable table. Failures go to a base::Message as "path:line: text". The helpers assemble
 * documents from strings, and the fixture writes them into a scratch directory. A file is read
 * either whole with Parse or only through the TVML header with ParseRunSettings. Every test
 * deletes the variable table that a read leaves in its config.
 */
#include "xml/model_reader.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <boost/rational.hpp>

#include "base/message.h"
#include "parsers/sax_test_util.h"
#include "units/dimension_scale.h"
#include "xml/model_config.h"
#include "xml/model_handler.h"

namespace xml {
namespace {

// A well-formed uuid. Row keys in the variable table are this id, a colon and the quantity's name.
const char kModuleId[] = "0123abcd-0000-4000-8000-00000000000a";

// A TVML document in the language's namespace around the given content.
std::string Tvml(const std::string& content) {
  return std::string("<?xml version='1.0'?>\n<tarvel-model xmlns='") + kTVMLNamespace + "'>" +
         content + "</tarvel-model>";
}

std::string Header(const std::string& numerical_configuration) {
  return "<header><numerical-configuration>" + numerical_configuration +
         "</numerical-configuration></header>";
}

// A module of the given uuid and name holding the given quantities.
std::string Module(const std::string& quantities, const std::string& name = "M",
                   const std::string& id = kModuleId) {
  // The module's name goes inside <property>. That name fills the "Module Name" column of each
  // row.
  return "<module-set><module module-id='" + id + "' type='functional-unit'><property><name>" +
         name + "</name></property><physical-quantity-set>" + quantities +
         "</physical-quantity-set></module></module-set>";
}

// Every quantity gets physical-quantity-id 1.
std::string Quantity(const std::string& type, const std::string& name,
                     const std::string& definition_type) {
  std::string implementation;
  // An empty definition type leaves out the implementation, giving a quantity with no definition.
  if (!definition_type.empty()) {
    implementation = "<implementation><definition type='" + definition_type +
                     "' format='mathml'><math><apply><eq/><ci>x</ci><cn>1</cn></apply></math>"
                     "</definition></implementation>";
  }
  // The name is inserted as given, so callers write entities such as &amp; themselves.
  return "<physical-quantity type='" + type + "' physical-quantity-id='1'><name>" + name +
         "</name>" + implementation + "</physical-quantity>";
}

using Rows = std::vector<std::pair<std::string, std::vector<std::string>>>;

class ModelReaderTest : public tvsim_test::ScratchDirTest {
 protected:
  // The fixture's own config may hold a table from Read. Tests that delete it earlier must set it
  // to null first, as RunSettingsStopAtTheEndOfTheHeader does.
  ~ModelReaderTest() override { delete config_.variable_table(); }

  bool Read(const std::string& document) {
    // stderr is captured during the parse so that tests can assert the reader printed nothing.
    path_ = WriteFile("model.xml", document);
    tvsim_test::CerrCapture capture;
    // Each call uses a new reader, but message_ is the fixture's own and is shared by every Read
    // in a test.
    const bool result = ModelReader(path_.c_str(), &message_).Parse(&config_);
    cerr_ = capture.text();
    return result;
  }

  Rows rows() const {
    Rows result;
    // A null table, as after a failed read or an unknown language, gives no rows.
    if (config_.variable_table() == nullptr) return result;
    for (const ipc::ModelVariable& v : config_.variable_table()->variable()) {
      result.emplace_back(v.key(), std::vector<std::string>(v.value().begin(), v.value().end()));
    }
    return result;
  }

  std::vector<std::string> columns() const {
    // This dereferences the table without a check, so callers must make sure it exists first.
    const auto& c = config_.variable_table()->column();
    return std::vector<std::string>(c.begin(), c.end());
  }

  std::vector<std::pair<std::string, boost::rational<long>>> options() const {
    std::vector<std::pair<std::string, boost::rational<long>>> result;
    const quantity::TimeOption* option = config_.time_unit_option();
    // The options are read by index through Choose, pairing each name with its scale.
    for (std::size_t i = 0; i < option->size(); ++i) {
      result.emplace_back(option->Choose(static_cast<int>(i))->name(),
                          option->Choose(static_cast<int>(i))->value());
    }
    return result;
  }

  // The configuration still holds what its constructor gave it.
  void ExpectDefaults(ipc::ModelLanguage language) const {
    EXPECT_EQ(config_.language(), language);
    EXPECT_EQ(config_.integration(), ipc::EULER);
    // The constructor's defaults are Euler, length 100 and step 1/100, with no unit names and no
    // seed.
    EXPECT_EQ(config_.length(), base::TimeDuration(100));
    EXPECT_EQ(config_.step(), base::TimeStep(1, 100));
    EXPECT_EQ(config_.length_unit(), "");
    EXPECT_EQ(config_.step_unit(), "");
    EXPECT_FALSE(config_.has_seed());
  }

  base::Message message_;
  ModelConfig config_;
  std::string path_;
  std::string cerr_;
};

TEST_F(ModelReaderTest, TvmlWithoutNumericalConfigurationGetsTheDefaults) {
  // A module without quantities still gives a table with TVML's two columns, and the single option
  // "second" with scale 1.
  ASSERT_TRUE(Read(Tvml(Module(""))));
  ExpectDefaults(ipc::TVML);
  ASSERT_NE(config_.variable_table(), nullptr);
  EXPECT_EQ(columns(), (std::vector<std::string>{"Physical Quantity Name", "Module Name"}));
  EXPECT_EQ(options(), (std::vector<std::pair<std::string, boost::rational<long>>>{
                           {"second", boost::rational<long>(1)}}));
  EXPECT_EQ(cerr_, "");
}

TEST_F(ModelReaderTest, TvmlSettings) {
  ASSERT_TRUE(Read(
      Tvml(Header("<algorithm><integration name='4th-rungekutta'/>"
                  "<random-generator type='built-in' name='mt' seed='42'/></algorithm>"
                  "<simulation-time-span unit-id='3'>50</simulation-time-span>"
                  "<time-discretization unit-id='3'><step>0.01</step><step-min>1e-4</step-min>"
                  "</time-discretization>") +
           "<unit-set><unit unit-id='9'><name>minute</name><element unit-id='3' multiplier='60'/>"
           "</unit><unit unit-id='10'><name>gram</name><element unit-id='2' prefix='milli'/></unit>"
           "<unit unit-id='11'><name>ms</name><element unit-id='3' prefix='milli'/></unit>"
           "</unit-set>")));
  EXPECT_EQ(config_.language(), ipc::TVML);
  EXPECT_EQ(config_.integration(), ipc::RUNGE_KUTTA);
  EXPECT_EQ(config_.length(), base::TimeDuration(50));
  EXPECT_EQ(config_.length_unit(), "second");
  // The step 0.01 is read exactly as 1/100. The step-min shows nowhere in the values checked here.
  EXPECT_EQ(config_.step(), base::TimeStep(1, 100));
  EXPECT_EQ(config_.step_unit(), "second");
  EXPECT_TRUE(config_.has_seed());
  EXPECT_EQ(config_.seed(), 42);
  // The options start with "second" and add the user units built on unit-id 3: minute with
  // multiplier 60 and ms with prefix milli (1/1000). gram, built on unit-id 2, is not listed.
  EXPECT_EQ(options(), (std::vector<std::pair<std::string, boost::rational<long>>>{
                           {"second", boost::rational<long>(1)},
                           {"minute", boost::rational<long>(60)},
                           {"ms", boost::rational<long>(1, 1000)}}));
  EXPECT_EQ(config_.GetTimeScaleForLengthUnit(), boost::rational<long>(1));
  // Option 1 is minute, and minute over the step unit second is 60 / 1 = 60.
  EXPECT_EQ(config_.GetRelativeTimeScale(1), boost::rational<long>(60));
}

// The run settings alone end the pass with the TVML header: what follows
// it, a broken module and text that is no XML, is never read; a whole
// pre-read of the same file fails on it.
TEST_F(ModelReaderTest, RunSettingsStopAtTheEndOfTheHeader) {
  const std::string settings = Header(
      "<algorithm><integration name='4th-rungekutta'/>"
      "<random-generator type='built-in' name='mt' seed='7'/></algorithm>"
      "<simulation-time-span unit-id='3'>5</simulation-time-span>"
      "<time-discretization unit-id='3'><step>0.5</step></time-discretization>");
  // The body starts with a module of an unknown type and then leaves an element unclosed. The file
  // also never closes <tarvel-model>.
  const std::string body =
      "<module-set><module module-id='x' type='no-such-type'/></module-set><unclosed>";
  path_ = WriteFile("model.xml", std::string("<?xml version='1.0'?>\n<tarvel-model xmlns='") +
                                     kTVMLNamespace + "'>" + settings + body);
  ASSERT_TRUE(ModelReader(path_.c_str(), &message_).ParseRunSettings(&config_))
      << message_.GetError();
  // The run-settings pass succeeds with no error at all, because it stops before the body.
  EXPECT_EQ(message_.GetNumOfErrors(), 0);
  EXPECT_EQ(config_.language(), ipc::TVML);
  EXPECT_EQ(config_.integration(), ipc::RUNGE_KUTTA);
  EXPECT_EQ(config_.length(), base::TimeDuration(5));
  // The step 0.5 is read as 1/2.
  EXPECT_EQ(config_.step(), base::TimeStep(1, 2));
  EXPECT_EQ(config_.seed(), 7);
  // The table is deleted and nulled so that the fixture's destructor does not delete it again.
  delete config_.variable_table();
  config_.set_variable_table(nullptr);

  base::Message whole;
  ModelConfig whole_config;
  // The whole parse reaches the module and fails on its type.
  EXPECT_FALSE(ModelReader(path_.c_str(), &whole).Parse(&whole_config));
  EXPECT_NE(whole.GetError().find("unknown type for module"), std::string::npos)
      << whole.GetError();

  // Without a header, and for SBML, the pass reads the whole file.
  base::Message broken;
  ModelConfig broken_config;
  // Dropping the last five characters cuts the closing tag to "</tarvel-m". With no header to stop
  // at, the run-settings pass reads to the end and fails.
  path_ = WriteFile("model.xml", Tvml(Module("")).substr(0, Tvml(Module("")).size() - 5));
  EXPECT_FALSE(ModelReader(path_.c_str(), &broken).ParseRunSettings(&broken_config));
  EXPECT_NE(broken.GetError().find("could not parse model file"), std::string::npos)
      << broken.GetError();
}

TEST_F(ModelReaderTest, UnitNamesFollowTheUnitIds) {
  const struct {
    std::string span_unit;
    std::string step_unit;
    std::string length_unit_name;
    std::string step_unit_name;
  } kCases[] = {
      {"9", "0", "minute", "dimensionless"},
      {"3", "5", "second", ""},   // a base unit other than 0 and 3 names nothing
      {"12", "9", "", "minute"},  // an unknown user unit names nothing
  };
  // Every case has the same user unit 9, named minute. Unit-id 0 names "dimensionless", 3 names
  // "second" and 9 names "minute".
  for (const auto& c : kCases) {
    ModelConfig config;
    base::Message message;
    const std::string path = WriteFile(
        "units.xml", Tvml(Header("<simulation-time-span unit-id='" + c.span_unit +
                                 "'>5</simulation-time-span><time-discretization unit-id='" +
                                 c.step_unit + "'><step>1</step></time-discretization>") +
                          "<unit-set><unit unit-id='9'><name>minute</name>"
                          "<element unit-id='3' multiplier='60'/></unit></unit-set>"));
    ASSERT_TRUE(ModelReader(path.c_str(), &message).Parse(&config));
    EXPECT_EQ(config.length_unit(), c.length_unit_name) << c.span_unit;
    EXPECT_EQ(config.step_unit(), c.step_unit_name) << c.step_unit;
    // Each local config's table is deleted by hand, since only config_ is covered by the fixture.
    delete config.variable_table();
  }
}

// A length or step that is not wholly one decimal number is refused at its
// line, never run as the number before the mistake or as no setting.
TEST_F(ModelReaderTest, InvalidStepsAndLengthsAreRefused) {
  const std::string span = "<simulation-time-span unit-id='3'>";
  const std::string step = "<time-discretization unit-id='3'><step>";
  const struct {
    std::string header;
    std::string error;
  } kCases[] = {
      {span + "2O</simulation-time-span>", "could not read <simulation-time-span>: 2O"},
      {span + "abc</simulation-time-span>", "could not read <simulation-time-span>: abc"},
      {span + "0x10</simulation-time-span>", "could not read <simulation-time-span>: 0x10"},
      {step + "0</step></time-discretization>", "<step> must be a decimal number above 0: 0"},
      {step + "-1</step></time-discretization>", "<step> must be a decimal number above 0: -1"},
      {step + "abc</step></time-discretization>", "<step> must be a decimal number above 0: abc"},
      {step + "0,5</step></time-discretization>", "<step> must be a decimal number above 0: 0,5"},
      {step + "1</step><step-min>1e-4x</step-min></time-discretization>",
       "could not read <step-min>: 1e-4x"},
  };
  for (const auto& c : kCases) {
    ModelConfig config;
    base::Message message;
    const std::string path = WriteFile("steps.xml", Tvml(Header(c.header)));
    EXPECT_FALSE(ModelReader(path.c_str(), &message).Parse(&config)) << c.header;
    EXPECT_EQ(message.GetError(), path + ":2: " + c.error);
    delete config.variable_table();
  }
  // White space around a number is no mistake.
  ASSERT_TRUE(Read(Tvml(Header(span + " 2.5\n</simulation-time-span>" + step +
                               "\t0.25 </step></time-discretization>"))));
  // " 2.5\n" is read as 5/2 and "\t0.25 " as 1/4.
  EXPECT_EQ(config_.length(), base::TimeDuration(5, 2));
  EXPECT_EQ(config_.step(), base::TimeStep(1, 4));
}

TEST_F(ModelReaderTest, SeedTexts) {
  const struct {
    std::string attribute;
    bool has_seed;
    int seed;
  } kCases[] = {
      {"seed=''", false, 0},
      {"", false, 0},
      {"seed='42'", true, 42},
      {"seed=' -5 '", true, -5},
  };
  // An empty or missing seed attribute means no seed, with seed() reading 0. Spaces around a
  // signed integer are accepted.
  for (const auto& c : kCases) {
    ModelConfig config;
    base::Message message;
    const std::string path =
        WriteFile("seed.xml", Tvml(Header("<algorithm><random-generator type='external' name='g' " +
                                          c.attribute + "/></algorithm>")));
    ASSERT_TRUE(ModelReader(path.c_str(), &message).Parse(&config)) << c.attribute;
    EXPECT_EQ(config.has_seed(), c.has_seed) << c.attribute;
    EXPECT_EQ(config.seed(), c.seed) << c.attribute;
    delete config.variable_table();
  }
}

// Every number the pre-read takes from an attribute, and the unit texts: a
// text with anything after its number, or no number at all, fails the
// pre-read at its line, naming the element and the text, where it used to be
// read by its leading digits (or, for a unit's texts and a misspelt prefix,
// dropped). The lengths and steps are checked above.
TEST_F(ModelReaderTest, EveryNumberIsReadWhole) {
  // The element is left open, so each case finishes it with one attribute.
  const std::string unit = "<unit-set><unit unit-id='9'><name>u</name><element unit-id='3' ";
  const struct {
    std::string content;
    std::string error;
  } kCases[] = {
      {Header("<algorithm><random-generator type='built-in' seed='4x2'/></algorithm>"),
       "seed of <random-generator> must be an integer: 4x2"},
      {Header("<algorithm><random-generator type='built-in' seed='99999999999'/></algorithm>"),
       "seed of <random-generator> must be an integer: 99999999999"},
      {Header("<simulation-time-span unit-id='3x'>5</simulation-time-span>"),
       "invalid unit-id of <simulation-time-span>: 3x"},
      {Header("<time-discretization unit-id='3x'><step>0.5</step></time-discretization>"),
       "invalid unit-id of <time-discretization>: 3x"},
      {"<unit-set><unit unit-id='9O'><name>u</name></unit></unit-set>",
       "invalid unit-id of <unit>: 9O"},
      {"<unit-set><unit unit-id='9'><element unit-id='3x'/></unit></unit-set>",
       "invalid unit-id of <element>: 3x"},
      {unit + "multiplier='6O'/></unit></unit-set>", "invalid multiplier of <element>: 6O"},
      {unit + "prefix='mili'/></unit></unit-set>", "invalid prefix of <element>: mili"},
      {unit + "exponent='1x'/></unit></unit-set>", "invalid exponent of <element>: 1x"},
      {unit + "offset='0,5'/></unit></unit-set>", "invalid offset of <element>: 0,5"},
  };
  for (const auto& c : kCases) {
    ModelConfig config;
    base::Message message;
    const std::string path = WriteFile("numbers.xml", Tvml(c.content));
    EXPECT_FALSE(ModelReader(path.c_str(), &message).Parse(&config)) << c.content;
    EXPECT_EQ(message.GetError(), path + ":2: " + c.error);
    delete config.variable_table();
  }
  // The same texts written whole are read.
  ASSERT_TRUE(Read(Tvml(unit + "multiplier='60' prefix='milli' exponent='1' offset='0'/>"
                               "</unit></unit-set>")))
      << message_.GetError();
}

TEST_F(ModelReaderTest, VariableTableHoldsQuantitiesReadByAnEquation) {
  // In this document only x (state, ode), v (variable-parameter, reduction) and a&b
  // (variable-parameter, ae) get rows. The graph and func-expression definitions, the
  // static-parameter with an ode definition, and the quantity with no implementation are left out.
  // Names keep their spaces, and the entity is decoded to "a&b".
  ASSERT_TRUE(Read(Tvml(
      Module(Quantity("state", "x", "ode") + Quantity("variable-parameter", " v ", "reduction") +
             Quantity("state", "g", "graph") + Quantity("state", "f", "func-expression") +
             Quantity("static-parameter", "k", "ode") + Quantity("state", "bare", "") +
             Quantity("variable-parameter", "a&amp;b", "ae")))));
  // The key is the module id, a colon and the decoded name.
  const std::string key = std::string(kModuleId) + ":";
  EXPECT_EQ(
      rows(),
      (Rows{{key + "x", {"x", "M"}}, {key + " v ", {" v ", "M"}}, {key + "a&b", {"a&b", "M"}}}));
}

TEST_F(ModelReaderTest, OnlyADefinitionDirectlyInTheImplementationCounts) {
  // A definition inside <initial-value> does not count, so y gets no row.
  ASSERT_TRUE(Read(
      Tvml(Module(Quantity("state", "x", "ode") +
                  "<physical-quantity type='state' physical-quantity-id='2'><name>y</name>"
                  "<initial-value><definition type='ae'/></initial-value></physical-quantity>"))));
  EXPECT_EQ(rows(), (Rows{{std::string(kModuleId) + ":x", {"x", "M"}}}));
}

TEST_F(ModelReaderTest, SbmlVariables) {
  // In SBML, rows come from the compartment, both species, the model-level parameter and the
  // reaction. The local parameter and the kinetic-law parameter get none. A missing name gives an
  // empty second column.
  ASSERT_TRUE(Read(
      "<sbml xmlns='http://www.sbml.org/sbml/level3/version1/core' level='3' version='1'>"
      "<model id='m'><listOfCompartments><compartment id='c' name='cell'/></listOfCompartments>"
      "<listOfSpecies><species id='s1' name='A'/><species id='s2'/></listOfSpecies>"
      "<listOfParameters><parameter id='k1' name='rate'/></listOfParameters>"
      "<listOfReactions><reaction id='r1'><kineticLaw><listOfLocalParameters>"
      "<localParameter id='lp'/></listOfLocalParameters><listOfParameters>"
      "<parameter id='kl'/></listOfParameters></kineticLaw></reaction></listOfReactions>"
      "</model></sbml>"));
  ExpectDefaults(ipc::SBML);
  // SBML uses the columns "Id" and "Name" instead of TVML's two.
  EXPECT_EQ(columns(), (std::vector<std::string>{"Id", "Name"}));
  const std::string key = "00000000-0000-0000-0000-000000000000:/sbml:";
  EXPECT_EQ(rows(), (Rows{{key + "c", {"c", "cell"}},
                          {key + "s1", {"s1", "A"}},
                          {key + "s2", {"s2", ""}},
                          {key + "k1", {"k1", "rate"}},
                          {key + "r1", {"r1", ""}}}));
  // The SBML options hold only "dimensionless", with scale 1.
  EXPECT_EQ(options(), (std::vector<std::pair<std::string, boost::rational<long>>>{
                           {"dimensionless", boost::rational<long>(1)}}));
}

TEST_F(ModelReaderTest, LanguageDetection) {
  const struct {
    std::string document;
    ipc::ModelLanguage language;
  } kCases[] = {
      {"<tarvel-model/>", ipc::TVML},
      {"<sbml/>", ipc::SBML},
      {"<sbml xmlns='http://www.sbml.org/sbml/level1'/>", ipc::SBML},
      {"<sbml xmlns='http://www.sbml.org/sbml/level2/version4'/>", ipc::SBML},
      {"<x:tarvel-model xmlns:x='http://www.tarvel.org/ns/tarvelml/2'/>", ipc::TVML},
      // The first model element at any depth decides.
      {"<wrapper><other/><sbml/>text<tarvel-model/></wrapper>", ipc::SBML},
      {"<tarvel-model xmlns='http://www.sbml.org/sbml/level2'/>", ipc::UNKNOWN},
      {"<sbml xmlns='http://www.tarvel.org/ns/tarvelml'/>", ipc::UNKNOWN},
      {"<Tarvel-Model/>", ipc::UNKNOWN},
      {"<empty/>", ipc::UNKNOWN},
  };
  // The root's name and its namespace must both match. A missing namespace is accepted for both
  // languages, as are any SBML level and a prefixed TVML namespace. A swapped namespace or a
  // change of case gives UNKNOWN.
  for (const auto& c : kCases) {
    ModelConfig config;
    base::Message message;
    const std::string path = WriteFile("lang.xml", c.document);
    ASSERT_TRUE(ModelReader(path.c_str(), &message).Parse(&config)) << c.document;
    EXPECT_EQ(config.language(), c.language) << c.document;
    // An unknown language still parses successfully, but leaves no table, no options and the
    // default length and step.
    if (c.language == ipc::UNKNOWN) {
      EXPECT_EQ(config.variable_table(), nullptr);
      EXPECT_EQ(config.time_unit_option()->size(), 0u);
      EXPECT_EQ(config.length(), base::TimeDuration(100));
      EXPECT_EQ(config.step(), base::TimeStep(1, 100));
    }
    delete config.variable_table();
  }
}

TEST_F(ModelReaderTest, UnknownKeywordsAreErrors) {
  const struct {
    std::string content;
    std::string error;
  } kCases[] = {
      {Header("<algorithm><random-generator type='mt'/></algorithm>"),
       "unknown type for random-generator: \"mt\""},
      {Header("<algorithm><integration name='euler2'/></algorithm>"),
       "unknown name for integration: \"euler2\" (the names are \"euler\" and "
       "\"4th-rungekutta\")"},
      {"<module-set><module module-id='" + std::string(kModuleId) + "' type='box'/></module-set>",
       "unknown type for module: \"box\""},
      {Module("<physical-quantity type='spin'/>"), "unknown type for physical-quantity: \"spin\""},
      {Module(Quantity("state", "x", "pde2")), "unknown type for definition: \"pde2\""},
  };
  for (const auto& c : kCases) {
    ModelConfig config;
    base::Message message;
    const std::string path = WriteFile("bad.xml", Tvml(c.content));
    EXPECT_FALSE(ModelReader(path.c_str(), &message).Parse(&config)) << c.content;
    // The document's content is its second line.
    EXPECT_EQ(message.GetError(), path + ":2: " + c.error);
    // A failed parse leaves no table and the language UNKNOWN, even with a TVML root.
    EXPECT_EQ(config.variable_table(), nullptr);
    EXPECT_EQ(config.language(), ipc::UNKNOWN);
  }
}

// Documents that break the TVML structure are refused or skipped, never a
// reason to abort.
TEST_F(ModelReaderTest, MisplacedElementsAndBadIdsNeverAbort) {
  const struct {
    std::string document;
    std::string error;  // empty: the pre-read succeeds
  } kCases[] = {
      {Tvml("<algorithm><integration name='4th-rungekutta'/>"
            "<random-generator type='built-in' seed='1'/></algorithm>"
            "<simulation-time-span unit-id='3'>7</simulation-time-span>"
            "<unit><name>u</name><element unit-id='3'/></unit>"
            "<tarvel-model><numerical-configuration/></tarvel-model>"),
       ""},
      {Tvml(Header("<simulation-time-span unit-id='-2'>7</simulation-time-span>")),
       "invalid unit-id of <simulation-time-span>: -2"},
      {Tvml(Header("<time-discretization unit-id='-1'><step>0.5</step></time-discretization>")),
       ""},
      {Tvml("<unit-set><unit unit-id='-9'><name>u</name></unit></unit-set>"),
       "invalid unit-id of <unit>: -9"},
      {Tvml("<unit-set><unit unit-id='9'><element unit-id='-2'/></unit></unit-set>"),
       "invalid unit-id of <element>: -2"},
      {Tvml(Module(Quantity("state", "x", "ode"), "M", "not-a-uuid")),
       "invalid module-id of <module>: not-a-uuid"},
      {Tvml("<module-set><module><property><name>M</name></property></module></module-set>"),
       "invalid module-id of <module>: "},
      {"<wrapper><tarvel-model/>tail text<step>1</step></wrapper>", ""},
  };
  // In the first case, settings outside a header and a nested <tarvel-model> are ignored without
  // error. A negative unit-id is refused for the time span but accepted for the time
  // discretization. The module-id must parse as a uuid, and a missing one shows as empty text.
  // Text and elements after a wrapped root are ignored.
  for (const auto& c : kCases) {
    ModelConfig config;
    base::Message message;
    const std::string path = WriteFile("hostile.xml", c.document);
    EXPECT_EQ(ModelReader(path.c_str(), &message).Parse(&config), c.error.empty()) << c.document;
    EXPECT_EQ(message.GetError(), c.error.empty() ? "" : path + ":2: " + c.error) << c.document;
    delete config.variable_table();
  }
}

TEST_F(ModelReaderTest, MisplacedSettingsAreNotRead) {
  // Outside a numerical configuration nothing is read; the step of a negative
  // unit-id is read in seconds, like the full reader does.
  ASSERT_TRUE(Read(Tvml("<algorithm><integration name='4th-rungekutta'/></algorithm>" +
                        Header("<time-discretization unit-id='-1'><step>0.5</step>"
                               "</time-discretization>"))));
  // The integration outside the header is ignored, so Euler stays.
  EXPECT_EQ(config_.integration(), ipc::EULER);
  EXPECT_EQ(config_.step(), base::TimeStep(1, 2));
  EXPECT_EQ(config_.step_unit(), "second");
}

TEST_F(ModelReaderTest, UnreadableFilesFailWithAnError) {
  // The file ends before </header> is closed. The message begins with "could not parse model file"
  // and the path, and the config keeps every default with language UNKNOWN.
  EXPECT_FALSE(Read("<tarvel-model><header></tarvel-model>"));
  EXPECT_EQ(message_.GetError().rfind("could not parse model file " + path_, 0), 0u);
  ExpectDefaults(ipc::UNKNOWN);
  EXPECT_EQ(config_.variable_table(), nullptr);

  base::Message message;
  ModelConfig config;
  tvsim_test::CerrCapture capture;
  // A missing file and a directory fail at open, with the system's error text after the path.
  // Neither prints anything to stderr.
  EXPECT_FALSE(ModelReader(Path("missing.xml").c_str(), &message).Parse(&config));
  EXPECT_EQ(message.GetError(),
            "could not open model file: " + Path("missing.xml") + ": No such file or directory");
  base::Message directory;
  EXPECT_FALSE(ModelReader(Path("").c_str(), &directory).Parse(&config));
  EXPECT_EQ(directory.GetError(), "could not open model file: " + Path("") + ": Is a directory");
  EXPECT_EQ(capture.text(), "");
  EXPECT_EQ(config.language(), ipc::UNKNOWN);
}

TEST_F(ModelReaderTest, DeclaredEntitiesAreNeitherLoadedNorExpanded) {
  const std::string secret = WriteFile("secret.txt", "SECRET");
  // The document declares an external entity pointing at the scratch file and uses it in the
  // module name. The parse fails, the message never holds the file's text, and no table is left.
  EXPECT_FALSE(Read("<!DOCTYPE tarvel-model [<!ENTITY s SYSTEM 'file://" + secret +
                    "'>]><tarvel-model><module-set><module module-id='" + kModuleId +
                    "'><property><name>&s;</name></property><physical-quantity-set>" +
                    Quantity("state", "x", "ode") +
                    "</physical-quantity-set></module></module-set></tarvel-model>"));
  EXPECT_EQ(message_.GetError().find("SECRET"), std::string::npos);
  EXPECT_EQ(config_.variable_table(), nullptr);
}

TEST(ModelConfigTest, TimeScales) {
  ModelConfig config;
  // The time unit counts as unspecified until a step unit is set.
  EXPECT_TRUE(config.IsUnspecifiedOnTimeUnit());
  config.time_unit_option()->Add(new quantity::DimensionScale("second"));
  config.time_unit_option()->Add(
      new quantity::DimensionScale("ms", boost::rational<long>(1, 1000)));
  config.time_unit_option()->Add(new quantity::DimensionScale("zero", boost::rational<long>(0)));
  // No step unit: 1.
  EXPECT_EQ(config.GetRelativeTimeScale(0), boost::rational<long>(1));
  config.set_step_unit("ms");
  EXPECT_FALSE(config.IsUnspecifiedOnTimeUnit());
  // The step unit ms has scale 1/1000, so second over ms gives 1 ÷ 1/1000 = 1000.
  EXPECT_EQ(config.GetRelativeTimeScale(0), boost::rational<long>(1000));
  // An index past the options gives 1.
  EXPECT_EQ(config.GetRelativeTimeScale(7), boost::rational<long>(1));  // no such option
  EXPECT_EQ(config.GetTimeScaleForStepUnit(), boost::rational<long>(1, 1000));
  config.set_length_unit("hour");
  // An unknown length-unit name gives 0.
  EXPECT_EQ(config.GetTimeScaleForLengthUnit(), boost::rational<long>(0));
  config.set_step_unit("zero");
  // With the step unit "zero", whose scale is 0, option 1 gives 1 instead of a division by zero.
  EXPECT_EQ(config.GetRelativeTimeScale(1), boost::rational<long>(1));
}

// Mega-seconds over atto-seconds is 1e24, beyond 64 bits: refused, not wrapped.
TEST(ModelConfigTest, ARelativeScaleBeyondSixtyFourBitsIsRefused) {
  ModelConfig config;
  config.time_unit_option()->Add(
      new quantity::DimensionScale("Ms", boost::rational<long>(1000000)));
  config.time_unit_option()->Add(
      new quantity::DimensionScale("as", boost::rational<long>(1, 1000000000000000000)));
  config.set_step_unit("as");
  // The one-argument form gives 0 when the ratio does not fit.
  EXPECT_EQ(config.GetRelativeTimeScale(0), boost::rational<long>(0));
  base::Message message;
  boost::rational<long> ratio(5);
  // The three-argument form returns false, leaves ratio at 5 and writes both scales into the
  // message.
  EXPECT_FALSE(config.GetRelativeTimeScale(0, &ratio, &message));
  EXPECT_EQ(ratio, boost::rational<long>(5));
  EXPECT_EQ(message.GetError(),
            "time unit Ms (1000000/1) over the step unit as (1/1000000000000000000) is no exact "
            "64-bit ratio");
  // Option 1 over itself is 1, so the same call succeeds.
  EXPECT_TRUE(config.GetRelativeTimeScale(1, &ratio, &message));
  EXPECT_EQ(ratio, boost::rational<long>(1));
}

TEST(ModelReaderDeathTest, RequiresAPathAndAMessage) {
  base::Message message;
  // A null path aborts at construction, with "file_path" in the check's message. A null message
  // aborts with "message" by the time Parse runs.
  EXPECT_DEATH(ModelReader(nullptr, &message), "file_path");
  ModelConfig config;
  EXPECT_DEATH(ModelReader("/nonexistent.xml", nullptr).Parse(&config), "message");
}

}  // namespace
}  // namespace xml
