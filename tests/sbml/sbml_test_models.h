#ifndef TVSIM_TESTS_SBML_SBML_TEST_MODELS_H_
#define TVSIM_TESTS_SBML_SBML_TEST_MODELS_H_

// Small SBML documents written by the tests themselves, and a scratch
// directory to put them in.

#include <boost/filesystem.hpp>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace sbml_test {

// Whether the tests run under the sanitizers, which make the program several
// times slower and its frames larger: the long models of the run tests are
// smaller there, though still far beyond what a fault of a level per term or
// of a lookup by position would let through.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// An SBML Level 3 document of the given version whose model, with the given
// further attributes, holds `content`.
inline std::string L3(const std::string& content, int version = 1,
                      const std::string& model_attributes = "") {
  const std::string v = std::to_string(version);
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<sbml xmlns=\"http://www.sbml.org/sbml/level3/version" +
         v + "/core\" level=\"3\" version=\"" + v + "\">\n<model id=\"m\" " + model_attributes +
         ">\n" + content + "\n</model>\n</sbml>\n";
}

// A MathML math element around `content`.
inline std::string Math(const std::string& content) {
  return "<math xmlns=\"http://www.w3.org/1998/Math/MathML\">" + content + "</math>";
}

// MathML pieces: a name, a number, an operator (its element, as "<plus/>")
// applied to operands, a call of a function definition.
inline std::string Ci(const std::string& id) { return "<ci>" + id + "</ci>"; }
inline std::string Cn(const std::string& number) { return "<cn>" + number + "</cn>"; }
inline std::string Apply(const std::string& op, const std::string& operands) {
  return "<apply>" + op + operands + "</apply>";
}
inline std::string Call(const std::string& function, const std::string& arguments) {
  return Apply(Ci(function), arguments);
}

// A parameter, constant or not, with the value unless `value` is empty.
inline std::string Parameter(const std::string& id, const std::string& value,
                             bool constant = false) {
  return "<parameter id=\"" + id + "\" " + (value.empty() ? "" : "value=\"" + value + "\" ") +
         "constant=\"" + (constant ? "true" : "false") + "\"/>";
}

// Rules and initial assignments of `math` for the variable.
inline std::string RateRule(const std::string& id, const std::string& math) {
  return "<rateRule variable=\"" + id + "\">" + Math(math) + "</rateRule>";
}
inline std::string AssignmentRule(const std::string& id, const std::string& math) {
  return "<assignmentRule variable=\"" + id + "\">" + Math(math) + "</assignmentRule>";
}
inline std::string InitialAssignment(const std::string& id, const std::string& math) {
  return "<initialAssignment symbol=\"" + id + "\">" + Math(math) + "</initialAssignment>";
}

// A function definition of the bound variables and the body.
inline std::string Function(const std::string& id, const std::vector<std::string>& variables,
                            const std::string& body) {
  std::string lambda;
  for (const std::string& variable : variables) lambda += "<bvar>" + Ci(variable) + "</bvar>";
  return "<functionDefinition id=\"" + id + "\">" + Math("<lambda>" + lambda + body + "</lambda>") +
         "</functionDefinition>";
}

// The csymbol of the simulated time.
inline std::string Time() {
  return "<csymbol encoding=\"text\" "
         "definitionURL=\"http://www.sbml.org/sbml/symbols/time\">t</csymbol>";
}

// An event with the given trigger and assignments (see Assign).
inline std::string Event(const std::string& trigger, const std::string& assignments,
                         const std::string& initial_value = "true") {
  return "<event useValuesFromTriggerTime=\"true\"><trigger initialValue=\"" + initial_value +
         "\" persistent=\"true\">" + Math(trigger) + "</trigger><listOfEventAssignments>" +
         assignments + "</listOfEventAssignments></event>";
}

// An event with an id, triggered when `trigger` turns true (false at the
// start), with the given assignments.
inline std::string EventWithId(const std::string& id, const std::string& trigger,
                               const std::string& assignments) {
  return "<event id=\"" + id +
         "\" useValuesFromTriggerTime=\"true\"><trigger initialValue=\"false\" "
         "persistent=\"true\">" +
         Math(trigger) + "</trigger><listOfEventAssignments>" + assignments +
         "</listOfEventAssignments></event>";
}

// The condition time >= when.
inline std::string TimeAtLeast(const std::string& when) {
  return "<apply><geq/>" + Time() + "<cn>" + when + "</cn></apply>";
}

// One event assignment of `math` to `id`.
inline std::string Assign(const std::string& id, const std::string& math) {
  return "<eventAssignment variable=\"" + id + "\">" + Math(math) + "</eventAssignment>";
}

// The comma-separated fields of one line of a results file.
inline std::vector<std::string> CsvFields(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  for (std::string field; std::getline(in, field, ',');) fields.push_back(field);
  return fields;
}

// A TVML model of one module, stepped by 0.01, that holds `import` (an
// SBML import element).
inline std::string TvmlWithImport(const std::string& import) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<tarvel-model xmlns=\"http://www.tarvel.org/ns/tarvelml\"><header>"
         "<numerical-configuration><time-discretization unit-id=\"3\"><step>0.01</step>"
         "</time-discretization></numerical-configuration></header><module-set>"
         "<module module-id=\"00000000-0000-0000-0000-000000000001\" type=\"functional-unit\">" +
         import + "</module></module-set></tarvel-model>\n";
}

// The columns of a results file's text by name, "/sbml:" dropped from the
// names of SBML variables.
inline std::map<std::string, std::vector<double>> CsvColumns(const std::string& text) {
  std::map<std::string, std::vector<double>> columns;
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line)) return columns;
  const std::vector<std::string> header = CsvFields(line);
  while (std::getline(in, line)) {
    const std::vector<std::string> row = CsvFields(line);
    for (size_t i = 0; i < header.size() && i < row.size(); ++i) {
      const std::string name = header[i].rfind("/sbml:", 0) == 0 ? header[i].substr(6) : header[i];
      columns[name].push_back(std::stod(row[i]));
    }
  }
  return columns;
}

// A directory of its own under the system's temporary directory, removed
// with everything in it when the object goes.
class ScratchDir {
 public:
  ScratchDir()
      : path_(boost::filesystem::temp_directory_path() /
              boost::filesystem::unique_path("tvsim-sbml-%%%%-%%%%-%%%%")) {
    boost::filesystem::create_directories(path_);
  }
  ~ScratchDir() {
    boost::system::error_code error;
    boost::filesystem::remove_all(path_, error);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  std::string path() const { return path_.string(); }

  // Writes `text` into the file `name` and returns its path.
  std::string Write(const std::string& name, const std::string& text) const {
    const boost::filesystem::path file = path_ / name;
    std::ofstream out(file.string(), std::ios::binary);
    out << text;
    return file.string();
  }

 private:
  boost::filesystem::path path_;
};

}  // namespace sbml_test

#endif  // TVSIM_TESTS_SBML_SBML_TEST_MODELS_H_
