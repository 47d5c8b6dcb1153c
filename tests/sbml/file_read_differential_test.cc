// A file read in batches must read as the same file read whole: generated
// models of several hundred to a few thousand elements, valid and damaged
// at many points, are read as they are and with a document type declared
// before the root, which makes the loader read them whole. Valid ones must
// give the simulator program the same CSV bytes, refused ones the same
// first error on the same line.

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "sbml/ode_model.h"
#include "sbml/ode_model_text.h"
#include "sbml/sbml_test_models.h"
#include "tools/build_tools.h"

namespace sbml {
namespace {

using sbml_test::Math;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The same file with a document type declared on the XML declaration's
// line, so that its lines keep their numbers.
std::string ReadWhole(const std::string& text) {
  const size_t root = text.find("?>") + 2;
  return text.substr(0, root) + "<!DOCTYPE sbml>" + text.substr(root);
}

struct Version {
  int level;
  int version;
};

// A model of a seeded random shape: species in two compartments, reactions
// between species anywhere in the lists (declared before or after them),
// kinetic laws that call a function, read local or model parameters; a
// rule, an initial assignment and an event that read late species; notes,
// annotations, metaids, SBO terms, unit references and comments here and
// there. Every element of the three large lists is a string of its own, so
// that a case can damage one.
class Generated {
 public:
  Generated(Version v, int num_species, int num_parameters, int num_reactions, unsigned seed)
      : v_(v), random_(seed) {
    for (int i = 0; i < num_species; ++i) species.push_back(Species(i));
    for (int i = 0; i < num_parameters; ++i) parameters.push_back(Parameter(i));
    // The parameter that the rule sets.
    parameters.push_back("<parameter id=\"total\" value=\"0\" constant=\"false\"/>");
    for (int i = 0; i < num_reactions; ++i) {
      reactions.push_back(Reaction(i, num_species, num_parameters));
    }
  }

  bool l3() const { return v_.level == 3; }

  std::string Text() const {
    const std::string ns = "http://www.sbml.org/sbml/level" + std::to_string(v_.level) +
                           "/version" + std::to_string(v_.version) + (l3() ? "/core" : "");
    const std::string s = prefix.empty() ? "" : prefix + ":";
    std::string text = declaration + "\n<" + s + "sbml xmlns=\"" + ns + "\"" +
                       (prefix.empty() ? "" : " xmlns:" + prefix + "=\"" + ns + "\"") +
                       " level=\"" + std::to_string(v_.level) + "\" version=\"" +
                       std::to_string(v_.version) + "\">\n<!-- generated -->\n<" + s +
                       "model id=\"m\">\n" + padding;
    text += "<listOfFunctionDefinitions>\n<functionDefinition id=\"f\">" +
            Math(
                "<lambda><bvar><ci>x</ci></bvar><bvar><ci>y</ci></bvar>"
                "<apply><times/><ci>x</ci><ci>y</ci></apply></lambda>") +
            "</functionDefinition>\n</listOfFunctionDefinitions>\n"
            "<listOfUnitDefinitions>\n<unitDefinition id=\"per_time\"><listOfUnits>"
            "<unit kind=\"second\" exponent=\"-1\" scale=\"0\" multiplier=\"1\"/></listOfUnits>"
            "</unitDefinition>\n</listOfUnitDefinitions>\n"
            "<listOfCompartments>\n" +
            Compartment("c0", "1") + Compartment("c1", "2") + "</listOfCompartments>\n";
    // The rule reads the last species and, in Level 3, the rate of the last
    // reaction: ids of later batches, the reaction's of a later list.
    const std::string last = "<ci>S" + std::to_string(species.size() - 1) + "</ci>";
    const std::string read = l3() ? "<apply><plus/>" + last + "<ci>R" +
                                        std::to_string(reactions.size() - 1) + "</ci></apply>"
                                  : last;
    text += List("listOfSpecies" + species_list_attributes, species, species_extras) +
            List("listOfParameters", parameters, "") +
            "<listOfInitialAssignments>\n<initialAssignment symbol=\"k0\">" +
            Math("<apply><times/><cn>2</cn><ci>k1</ci></apply>") +
            "</initialAssignment>\n</listOfInitialAssignments>\n<listOfRules>\n"
            "<assignmentRule variable=\"total\">" +
            Math("<apply><plus/><ci>S0</ci>" + read + "</apply>") + "</assignmentRule>\n" + rules +
            "</listOfRules>\n" + extra + List("listOfReactions", reactions, "") +
            "<listOfEvents>\n<event" + (l3() ? " useValuesFromTriggerTime=\"true\"" : "") +
            "><trigger" + (l3() ? " initialValue=\"false\" persistent=\"true\"" : "") + ">" +
            Math("<apply><gt/><ci>total</ci><cn>1e9</cn></apply>") + "</trigger>\n" +
            event_assignments + "</event>\n</listOfEvents>\n";
    return text + "</" + s + "model>\n</" + s + "sbml>\n";
  }

  std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
  std::string prefix;   // of <sbml> and <model>, none when empty
  std::string padding;  // lines before the model's first list
  std::vector<std::string> species, parameters, reactions;
  std::string species_list_attributes;
  std::string species_extras = "<notes><p xmlns=\"http://www.w3.org/1999/xhtml\">all</p></notes>\n";
  std::string rules;  // more rules after the first
  std::string extra;  // more lists of the model, before the events
  std::string event_assignments = "<listOfEventAssignments><eventAssignment variable=\"S1\">" +
                                  Math("<cn>1</cn>") +
                                  "</eventAssignment></listOfEventAssignments>\n";

 private:
  bool Chance(int percent) { return std::uniform_int_distribution<int>(0, 99)(random_) < percent; }
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

  std::string Compartment(const std::string& id, const std::string& size) const {
    return "<compartment id=\"" + id + "\" size=\"" + size + "\"" +
           (l3() ? " spatialDimensions=\"3\" constant=\"true\"" : "") + "/>\n";
  }

  // Notes, an annotation or both, at random.
  std::string Extras(const std::string& id) {
    std::string text;
    if (Chance(10)) {
      text += "<notes><body xmlns=\"http://www.w3.org/1999/xhtml\"><p>about " + id +
              "</p></body></notes>";
    }
    if (Chance(10))
      text += "<annotation><tag xmlns=\"urn:tvsim:test\" of=\"" + id + "\"/></annotation>";
    return text;
  }

  std::string Attributes(const std::string& id, const std::string& sbo) {
    std::string text = " id=\"" + id + "\"";
    if (Chance(20)) text += " metaid=\"meta_" + id + "\"";
    if (Chance(10)) text += " sboTerm=\"" + sbo + "\"";
    // Start tags spread over lines and attribute values with line breaks.
    if (Chance(5)) text += "\n   name=\"" + id + "&#10;line\"";
    return text;
  }

  std::string Comment() { return Chance(5) ? "<!-- between -->\n" : ""; }

  std::string Species(int i) {
    const std::string id = "S" + std::to_string(i);
    const bool amount = Chance(50);
    std::string text = Comment() + "<species" + Attributes(id, "SBO:0000247") + " compartment=\"c" +
                       std::to_string(i % 2) + "\" " +
                       (amount ? "initialAmount" : "initialConcentration") + "=\"" +
                       std::to_string(1 + i % 7) + "\"";
    if (l3()) {
      text += std::string(" hasOnlySubstanceUnits=\"") + (amount ? "true" : "false") +
              "\" boundaryCondition=\"" + (Chance(10) ? "true" : "false") + "\" constant=\"false\"";
    }
    const std::string extras = Extras(id);
    return text + (extras.empty() ? "/>" : ">" + extras + "</species>");
  }

  std::string Parameter(int i) {
    const std::string id = "k" + std::to_string(i);
    std::string text = Comment() + "<parameter" + Attributes(id, "SBO:0000002") + " value=\"" +
                       std::to_string(0.01 * (1 + i % 5)) + "\"";
    if (Chance(20)) text += " units=\"per_time\"";
    if (l3()) text += " constant=\"true\"";
    const std::string extras = Extras(id);
    return text + (extras.empty() ? "/>" : ">" + extras + "</parameter>");
  }

  std::string Reference(const std::string& species, const std::string& stoichiometry) {
    return "<speciesReference species=\"" + species + "\" stoichiometry=\"" + stoichiometry + "\"" +
           (l3() ? " constant=\"true\"" : "") + "/>";
  }

  std::string Reaction(int i, int num_species, int num_parameters) {
    const std::string id = "R" + std::to_string(i);
    const std::string from = "S" + std::to_string(Pick(num_species));
    const std::string to = "S" + std::to_string(Pick(num_species));
    const std::string k = "k" + std::to_string(Pick(num_parameters));
    std::string law;
    std::string locals;
    switch (Pick(3)) {
      case 0:
        law = "<apply><ci>f</ci><ci>" + k + "</ci><ci>" + from + "</ci></apply>";
        break;
      case 1:
        law = "<apply><times/><ci>kl</ci><ci>" + from + "</ci></apply>";
        locals = l3() ? "<listOfLocalParameters><localParameter id=\"kl\" value=\"0.02\"/>"
                        "</listOfLocalParameters>"
                      : "<listOfParameters><parameter id=\"kl\" value=\"0.02\"/>"
                        "</listOfParameters>";
        break;
      default:
        law = "<apply><times/><ci>" + k + "</ci><ci>" + from + "</ci></apply>";
    }
    std::string text =
        Comment() + "<reaction" + Attributes(id, "SBO:0000176") + " reversible=\"false\"" +
        (v_.level == 3 && v_.version == 1 ? " fast=\"false\"" : "") + ">" + Extras(id) +
        "<listOfReactants>" + Reference(from, "1") + "</listOfReactants><listOfProducts>" +
        Reference(to, "2") + "</listOfProducts><kineticLaw>" + Math(law) + locals +
        "</kineticLaw></reaction>";
    return text;
  }

  std::string List(const std::string& name, const std::vector<std::string>& elements,
                   const std::string& extras) const {
    std::string text = "<" + name + ">\n" + extras;
    for (const std::string& element : elements) text += element + "\n";
    return text + "</" + name.substr(0, name.find(' ')) + ">\n";
  }

 private:
  Version v_;
  std::mt19937 random_;
};

// The loader's model of the file, as text, or its reason when refused.
struct Loaded {
  bool model = false;
  std::vector<std::string> text;
  std::string reason;
};

Loaded Load(const std::string& path) {
  Loaded loaded;
  const std::unique_ptr<OdeModel> model = OdeModel::CreateFromFile(path, &loaded.reason);
  loaded.model = model != nullptr;
  if (model != nullptr) loaded.text = sbml_test::Describe(*model);
  return loaded;
}

// The CSV that the simulator program writes for the model at path; empty,
// with a failure, when it does not run.
std::string Run(const sbml_test::ScratchDir& dir, const std::string& model,
                const std::string& name) {
  const std::string out = dir.path() + "/" + name + ".csv";
  const std::string err = dir.path() + "/" + name + ".err";
  const std::string command = build_tools::SimulatorPath() + " --model " + model + " --csv " + out +
                              " --integrator runge-kutta --length 0.05 --step 0.01 >/dev/null 2>" +
                              err;
  const int status = std::system(command.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << name << ": " << ReadFile(err);
  return ReadFile(out);
}

struct Shape {
  Version v;
  int species, parameters, reactions;
};

// Sizes that put the ends of batches everywhere, lists of exactly one and
// one more than a batch among them.
const std::vector<Shape> kShapes = {
    {{3, 1}, 257, 256, 300},
    {{2, 4}, 513, 40, 255},
    {{3, 2}, 256, 2, 600},
    {{3, 1}, 800, 257, 513},
};

Generated Make(const Shape& shape, unsigned seed) {
  return Generated(shape.v, shape.species, shape.parameters, shape.reactions, seed);
}

// Writes the model both ways and expects the same model of each, or the
// same reason, which it returns; `run` runs a valid one through the
// simulator program both ways too.
std::string ExpectSameReading(
    const std::string& name, const std::string& text, bool run,
    const std::function<std::string(const std::string&)>& encode = [](const std::string& t) {
      return t;
    }) {
  sbml_test::ScratchDir dir;
  const std::string batched = dir.Write("batched.xml", encode(text));
  const std::string whole = dir.Write("whole.xml", encode(ReadWhole(text)));
  const Loaded a = Load(batched);
  const Loaded b = Load(whole);
  EXPECT_EQ(a.model, b.model) << name << ": " << a.reason << " | " << b.reason;
  EXPECT_EQ(a.reason, b.reason) << name;
  EXPECT_EQ(a.text, b.text) << name;
  if (run && a.model && b.model) {
    const std::string csv = Run(dir, batched, "batched");
    EXPECT_NE(csv, "") << name;
    EXPECT_EQ(csv, Run(dir, whole, "whole")) << name;
  }
  return a.reason;
}

// One damage to a generated model, at the element `at` picks of the list it
// names.
struct Damage {
  std::string name;
  std::function<void(Generated&, size_t)> apply;
};

std::string& Element(std::vector<std::string>& list, size_t at) { return list[at % list.size()]; }

// Inserts `text` after the element's name in its start tag.
void AddToTag(std::string& element, const std::string& text) {
  const size_t open =
      element.find('<', element.find("-->") == std::string::npos ? 0 : element.find("-->") + 3);
  element.insert(element.find_first_of(" />", open + 1), text);
}

void SetAttribute(std::string& element, const std::string& name, const std::string& value) {
  const size_t at = element.find(" " + name + "=\"");
  if (at == std::string::npos) {
    AddToTag(element, " " + name + "=\"" + value + "\"");
    return;
  }
  const size_t begin = at + name.size() + 3;
  element.replace(begin, element.find('"', begin) - begin, value);
}

const std::vector<Damage> kDamages = {
    {"an unreadable value",
     [](Generated& g, size_t at) { SetAttribute(Element(g.species, at), "initialAmount", "x"); }},
    {"an unknown attribute",
     [](Generated& g, size_t at) { AddToTag(Element(g.reactions, at), " colour=\"red\""); }},
    {"broken XML",
     [](Generated& g, size_t at) { AddToTag(Element(g.parameters, at), " value=\"1"); }},
    {"an id declared twice",
     [](Generated& g, size_t at) {
       // The id of an element half the list away, in another batch.
       const size_t other = (at + g.species.size() / 2) % g.species.size();
       SetAttribute(Element(g.species, at), "id", "S" + std::to_string(other));
     }},
    {"a species named as a parameter",
     [](Generated& g, size_t at) { SetAttribute(Element(g.species, at), "id", "k0"); }},
    {"a metaid twice",
     [](Generated& g, size_t at) {
       SetAttribute(Element(g.species, at), "metaid", "same");
       SetAttribute(Element(g.reactions, at * 7), "metaid", "same");
     }},
    {"a dangling unit",
     [](Generated& g, size_t at) { SetAttribute(Element(g.parameters, at), "units", "nothing"); }},
    {"an SBO term of bad syntax",
     [](Generated& g, size_t at) { SetAttribute(Element(g.reactions, at), "sboTerm", "SBO:12"); }},
    {"an SBO term of another branch",
     [](Generated& g, size_t at) {
       SetAttribute(Element(g.reactions, at), "sboTerm", "SBO:0000247");
     }},
    {"a name of blanks in a law",
     [](Generated& g, size_t at) {
       std::string& r = Element(g.reactions, at);
       const size_t name = r.find("<ci>", r.find("<kineticLaw>")) + 4;
       r.replace(name, r.find("</ci>", name) - name, " \n ");
     }},
    {"text beside the elements of a reaction",
     [](Generated& g, size_t at) {
       std::string& r = Element(g.reactions, at);
       r.insert(r.find("<listOfReactants>") + 17, "x");
     }},
    {"an undeclared name in a law",
     [](Generated& g, size_t at) {
       std::string& r = Element(g.reactions, at);
       r.insert(r.find("<ci>", r.find("<kineticLaw>")) + 4, "nothing_");
     }},
    {"a required attribute missing",
     [](Generated& g, size_t at) {
       std::string& s = Element(g.species, at);
       s.erase(s.find(" compartment=\""),
               14 + s.substr(s.find(" compartment=\"") + 14).find('"') + 1);
     }},
    {"an empty list of the file's own",
     [](Generated& g, size_t) { g.extra = "<listOfConstraints/>\n"; }},
    {"an event without assignments",
     [](Generated& g, size_t) { g.event_assignments = "<listOfEventAssignments/>\n"; }},
    {"notes after the elements of a list",
     [](Generated& g, size_t) {
       g.species.push_back(g.species_extras);
       g.species_extras.clear();
     }},
    {"an unknown attribute on a split list",
     [](Generated& g, size_t) { g.species_list_attributes = " colour=\"red\""; }},
    {"bad notes of a split list",
     [](Generated& g, size_t) { g.species_extras = "<notes><p>no namespace</p></notes>\n"; }},
    {"two rules for one parameter",
     [](Generated& g, size_t) {
       g.rules = "<assignmentRule variable=\"total\">" + Math("<cn>1</cn>") + "</assignmentRule>\n";
     }},
    {"a rule for a species that reactions change",
     [](Generated& g, size_t at) {
       g.rules = "<assignmentRule variable=\"S" + std::to_string(at % g.species.size()) + "\">" +
                 Math("<cn>1</cn>") + "</assignmentRule>\n";
     }},
    {"a rate rule for a constant parameter of a late batch",
     [](Generated& g, size_t at) {
       g.rules = "<rateRule variable=\"k" + std::to_string(at % (g.parameters.size() - 1)) + "\">" +
                 Math("<cn>1</cn>") + "</rateRule>\n";
     }},
    {"an event that sets what a rule sets",
     [](Generated& g, size_t) {
       g.event_assignments = "<listOfEventAssignments><eventAssignment variable=\"total\">" +
                             Math("<cn>1</cn>") + "</eventAssignment></listOfEventAssignments>\n";
     }},
};

TEST(FileReadDifferentialTest, ModelsReadTheSameBothWays) {
  unsigned seed = 1;
  for (const Shape& shape : kShapes) {
    const Generated g = Make(shape, seed);
    // The simulator runs the first model.
    EXPECT_EQ(ExpectSameReading("valid model of seed " + std::to_string(seed), g.Text(), seed == 1),
              "");
    ++seed;
  }
  // Each damage on models of two levels, which change from one damage to
  // the next, at places of their own.
  const std::vector<Shape> shapes = {
      {{2, 4}, 257, 30, 60}, {{3, 1}, 60, 257, 40}, {{3, 2}, 100, 20, 257}};
  std::mt19937 random(2024);
  for (size_t d = 0; d < kDamages.size(); ++d) {
    const Damage& damage = kDamages[d];
    for (size_t level = d; level < d + 2; ++level) {
      Generated g = Make(shapes[level % shapes.size()], seed++);
      const size_t at = random();
      damage.apply(g, at);
      // Another damage now and then, to see which one is reported first.
      std::string name = damage.name;
      if (random() % 4 == 0) {
        const Damage& second = kDamages[random() % kDamages.size()];
        second.apply(g, random());
        name += " and " + second.name;
      }
      ExpectSameReading(name + " at " + std::to_string(at) + " of seed " + std::to_string(seed - 1),
                        g.Text(), false);
    }
  }
}

// Blanks and line breaks between the tags inside the elements of the lists,
// as writers lay them out, in notes and around the parts of a number too.
TEST(FileReadDifferentialTest, LaidOutModelsReadTheSameBothWays) {
  auto lay_out = [](std::string& element) {
    for (size_t at = element.find("><"); at != std::string::npos; at = element.find("><", at)) {
      element.insert(at + 1, "\n    ");
    }
  };
  unsigned seed = 30;
  for (const Version v : {Version{2, 4}, Version{3, 1}}) {
    Generated g(v, 300, 260, 270, seed++);
    for (std::string& r : g.reactions) {
      const size_t times = r.find("<times/>");
      if (times != std::string::npos) {
        r.insert(times + 8, "<cn type=\"e-notation\"> 1 <sep/> 0 </cn>");
      }
    }
    for (auto* list : {&g.species, &g.parameters, &g.reactions}) {
      for (std::string& element : *list) lay_out(element);
    }
    EXPECT_EQ(
        ExpectSameReading("laid out, level " + std::to_string(v.level), g.Text(), v.level == 3),
        "");
  }
}

TEST(FileReadDifferentialTest, PrefixedRootAndModelReadTheSameBothWays) {
  // The lists keep the core namespace as the default one. libSBML takes
  // such a model of Level 3 and refuses one of Level 2, both ways.
  for (const Version v : {Version{2, 4}, Version{3, 1}, Version{3, 2}}) {
    Generated g(v, 257, 5, 20, 7);
    g.prefix = "s";
    const std::string reason =
        ExpectSameReading("prefixed, level " + std::to_string(v.level), g.Text(), v.version == 1);
    if (v.level == 3) {
      EXPECT_EQ(reason, "");
    }
  }
}

TEST(FileReadDifferentialTest, FilesNotInUtf8AreRefusedBothWays) {
  Generated latin({3, 1}, 300, 10, 20, 8);
  latin.declaration = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>";
  latin.species[280].insert(latin.species[280].find(" compartment"), " name=\"caf\xe9\"");
  EXPECT_NE(ExpectSameReading("ISO-8859-1", latin.Text(), false), "");

  Generated wide({2, 4}, 300, 10, 20, 9);
  wide.declaration = "<?xml version=\"1.0\" encoding=\"UTF-16\"?>";
  // Little-endian, after a byte order mark.
  auto utf16 = [](const std::string& text) {
    std::string wide = "\xff\xfe";
    for (char c : text) wide += std::string(1, c) + '\0';
    return wide;
  };
  EXPECT_NE(ExpectSameReading("UTF-16", wide.Text(), false, utf16), "");
}

// The line of the file that the first `needle` is on.
int LineOf(const std::string& text, const std::string& needle) {
  const size_t at = text.find(needle);
  return at == std::string::npos
             ? 0
             : 1 + static_cast<int>(std::count(text.begin(), text.begin() + at, '\n'));
}

TEST(FileReadDifferentialTest, ErrorsNameTheirLineInTheFile) {
  struct Case {
    std::string name;
    std::function<void(Generated&)> damage;
    std::string needle;  // the text on the line of the error
  };
  const std::vector<Case> cases = {
      {"past line 65535, with no blank after the element",
       [](Generated& g) {
         g.padding = std::string(70000, '\n');
         g.species[280].insert(g.species[280].find(" compartment"), " bad=\"1\"");
         g.species[280] += g.species[281];
         g.species.erase(g.species.begin() + 281);
       },
       " bad=\"1\""},
      {"after line breaks given in an attribute and a start tag over lines",
       [](Generated& g) {
         std::string& r = g.reactions[258];
         r.insert(r.find('>', r.find("<reaction")) + 1,
                  "<notes><p\n xmlns=\"http://www.w3.org/1999/xhtml\"\n title=\"a&#10;b\"\n>x</p>"
                  "</notes>");
         r.insert(r.find(" species=", r.find("<listOfProducts>")), "\n bad=\"1\"");
       },
       " bad=\"1\""},
      {"on a split list's own tag", [](Generated& g) { g.species_list_attributes = " bad=\"1\""; },
       "<listOfSpecies bad"},
      // libSBML names the line of the list for its notes.
      {"the first of two, the second in an earlier batch's list",
       [](Generated& g) {
         g.species_extras = "<notes><p>no namespace</p></notes>\n";
         g.parameters[5].insert(g.parameters[5].find(" value"), " bad=\"1\"");
       },
       "<listOfSpecies"},
      {"before a list of the file's own that is empty",
       [](Generated& g) {
         g.event_assignments = "<listOfEventAssignments/>\n";
         g.reactions[258].insert(g.reactions[258].find(" reversible"), " bad=\"1\"");
       },
       " bad=\"1\""},
  };
  for (const Case& c : cases) {
    for (const Version v : {Version{2, 4}, Version{3, 1}}) {
      Generated g(v, 300, 10, 260, 11);
      c.damage(g);
      const std::string text = g.Text();
      const std::string name = c.name + ", level " + std::to_string(v.level);
      const std::string reason = ExpectSameReading(name, text, false);
      EXPECT_EQ(reason.substr(0, reason.find(':')),
                "line " + std::to_string(LineOf(text, c.needle)))
          << name << ": " << reason;
    }
  }
}

}  // namespace
}  // namespace sbml
