#ifndef TVSIM_TESTS_PARSERS_OUTSIDE_ENTITY_H_
#define TVSIM_TESTS_PARSERS_OUTSIDE_ENTITY_H_

// What the tests of model files whose DOCTYPE names something outside the
// file share: the things such a DOCTYPE names (a FIFO that nobody writes,
// a file outside the model's folder, /dev/zero), a watch that tells whether
// anything opened the first two, the DOCTYPEs with and without references
// that would need what they name, the refusals, and a bounded run of a
// reader in a child process, since a reader that opened the FIFO would
// wait for a writer for ever.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace outside_entity {

// How long a reader may take to refuse a model before it counts as hung;
// generous, since a refusal takes milliseconds and the machine may be busy.
constexpr double kReadSeconds = 60;

// A scratch folder holding the model's folder "model" and beside it
// "outside", with a file ("0.5", which a model would read as its number)
// and a FIFO that nobody writes. Both are watched for being opened or read.
class EntityTargets {
 public:
  EntityTargets() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tvsim-entity-XXXXXX").string();
    EXPECT_NE(::mkdtemp(&pattern[0]), nullptr);
    root_ = pattern;
    std::filesystem::create_directory(root_ / "model");
    std::filesystem::create_directory(root_ / "outside");
    std::ofstream(root_ / "outside" / "secret.txt") << "0.5";
    EXPECT_EQ(::mkfifo((root_ / "outside" / "fifo").c_str(), 0600), 0);
    watch_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    EXPECT_GE(watch_, 0);
    for (const char* name : {"secret.txt", "fifo"}) {
      EXPECT_GE(
          ::inotify_add_watch(watch_, (root_ / "outside" / name).c_str(), IN_OPEN | IN_ACCESS), 0)
          << name;
    }
  }
  ~EntityTargets() {
    if (watch_ >= 0) ::close(watch_);
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  EntityTargets(const EntityTargets&) = delete;
  EntityTargets& operator=(const EntityTargets&) = delete;

  // Where the models go.
  std::filesystem::path ModelFolder() const { return root_ / "model"; }

  // What the entities name: the FIFO by its absolute path, the outside file
  // relative to the model's folder, and /dev/zero.
  std::vector<std::string> Targets() const {
    return {(root_ / "outside" / "fifo").string(), "../outside/secret.txt", "/dev/zero"};
  }

  // True when anything opened or read the FIFO or the outside file since
  // the last call.
  bool Touched() {
    char events[4096];
    bool touched = false;
    while (::read(watch_, events, sizeof events) > 0) touched = true;
    return touched;
  }

 private:
  std::filesystem::path root_;
  int watch_ = -1;
};

// `document`, which begins with an XML declaration line, with `doctype` on
// the line after it (line 2).
inline std::string WithDoctype(const std::string& document, const std::string& doctype) {
  const std::size_t end = document.find("?>\n");
  return document.substr(0, end + 3) + doctype + "\n" + document.substr(end + 3);
}

// DOCTYPEs of the root element `root` that name `target`: as the external
// entity "e", as the external parameter entity "p" (with or without a
// reference to it, which a DOCTYPE can only make at once), and as the
// outside DTD; and one that declares the internal entity "k" ("0.5") beside
// the outside DTD `target`, or, for an empty `target`, alone.
inline std::string EntityDoctype(const std::string& root, const std::string& target) {
  return "<!DOCTYPE " + root + " [ <!ENTITY e SYSTEM \"" + target + "\"> ]>";
}
inline std::string ParameterEntityDoctype(const std::string& root, const std::string& target) {
  return "<!DOCTYPE " + root + " [ <!ENTITY % p SYSTEM \"" + target + "\"> %p; ]>";
}
inline std::string UnusedParameterEntityDoctype(const std::string& root,
                                                const std::string& target) {
  return "<!DOCTYPE " + root + " [ <!ENTITY % p SYSTEM \"" + target + "\"> ]>";
}
inline std::string OutsideDtdDoctype(const std::string& root, const std::string& target) {
  return "<!DOCTYPE " + root + " SYSTEM \"" + target + "\">";
}
inline std::string InternalEntityDoctype(const std::string& root, const std::string& target) {
  return "<!DOCTYPE " + root + (target.empty() ? "" : " SYSTEM \"" + target + "\"") +
         " [ <!ENTITY k \"0.5\"> ]>";
}

// `document` with a reference to the entity "e" in an attribute value of
// the start tag of its root element `root`.
inline std::string WithAttributeReference(const std::string& document, const std::string& root) {
  const std::size_t at = document.find("<" + root) + 1 + root.size();
  return document.substr(0, at) + " xmlns:t=\"urn:tvsim:test\" t:label=\"&e;\"" +
         document.substr(at);
}

// Small models with the MathML number text `k` where a model would refer
// to the entity: an SBML document (no XML declaration) whose x decays at
// the rate k from 1, a TVML file of one module holding `body`, and the body
// of a TVML module whose state x decays at the rate of its parameter k.
inline std::string SbmlDecay(const std::string& k) {
  return "<sbml xmlns=\"http://www.sbml.org/sbml/level3/version1/core\" level=\"3\" "
         "version=\"1\"><model id=\"m\"><listOfParameters><parameter id=\"x\" value=\"1\" "
         "constant=\"false\"/></listOfParameters><listOfRules><rateRule variable=\"x\"><math "
         "xmlns=\"http://www.w3.org/1998/Math/MathML\"><apply><times/><apply><minus/><cn>" +
         k + "</cn></apply><ci>x</ci></apply></math></rateRule></listOfRules></model></sbml>";
}

inline std::string TvmlDocument(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<tarvel-model xmlns=\"http://www.tarvel.org/ns/tarvelml\"><header>"
         "<numerical-configuration><simulation-time-span unit-id=\"3\">1</simulation-time-span>"
         "<time-discretization unit-id=\"3\"><step>0.5</step></time-discretization>"
         "</numerical-configuration></header><module-set><module "
         "module-id=\"00000000-0000-0000-0000-000000000001\" type=\"functional-unit\">" +
         body + "</module></module-set></tarvel-model>\n";
}

inline std::string TvmlDecay(const std::string& k) {
  const std::string math = "<math xmlns=\"http://www.w3.org/1998/Math/MathML\">";
  return "<property><name>m</name></property><physical-quantity-set>"
         "<physical-quantity physical-quantity-id=\"1\" type=\"state\"><name>x</name>"
         "<dimension type=\"scalar\"/><implementation><definition type=\"ode\" "
         "format=\"mathml\">" +
         math +
         "<apply><eq/><apply><diff/><bvar><ci>time</ci></bvar><ci>x</ci></apply><apply><minus/>"
         "<apply><times/><ci>k</ci><ci>x</ci></apply></apply></apply></math></definition>"
         "</implementation><initial-value><definition type=\"ae\" format=\"mathml\">" +
         math +
         "<apply><eq/><ci>x</ci><cn>1</cn></apply></math></definition></initial-value>"
         "</physical-quantity><physical-quantity physical-quantity-id=\"2\" "
         "type=\"static-parameter\"><name>k</name><dimension type=\"scalar\"/>"
         "<implementation><definition type=\"ae\" format=\"mathml\">" +
         math + "<apply><eq/><ci>k</ci><cn>" + k +
         "</cn></apply></math></definition></implementation></physical-quantity>"
         "</physical-quantity-set>";
}

inline std::string InlineImport(const std::string& document) {
  return "<import format=\"sbml\" type=\"internal\">" + document + "</import>";
}

inline std::string ExternalImport(const std::string& iref) {
  return "<import format=\"sbml\" type=\"external\" iref=\"" + iref + "\"/>";
}

// The refusals, as every reader words them.
inline std::string EntityRefusal(const std::string& target) {
  return "the external entity 'e' (\"" + target +
         "\") is refused: nothing outside the model file is read";
}
inline std::string ParameterEntityRefusal(const std::string& target) {
  return "the external parameter entity '%p' (\"" + target +
         "\") is refused: nothing outside the model file is read";
}
inline std::string UndeclaredRefusal(const std::string& name) {
  return "the entity '" + name +
         "' is not declared in the model file; nothing outside the model file is read";
}
// Where libSBML would drop a reference to an internal entity.
inline std::string UnsubstitutedRefusal(const std::string& name) {
  return "the entity '" + name + "' is refused: the SBML reader substitutes no entity";
}

// A model whose DOCTYPE names a target, and what becomes of it.
struct Form {
  const char* name;
  std::string (*doctype)(const std::string& root, const std::string& target);
  // The model's number text, where the model may refer to an entity; 0.5
  // read as it stands.
  const char* number;
  // Whether the model also refers to "e" in an attribute value.
  bool attribute;
  // The refusal of the target, at the line `line`; null when the model
  // reads and runs as it does without the DOCTYPE.
  std::string (*refusal)(const std::string& target);
  int line;
};

inline std::string Undeclared(const std::string& /*target*/) { return UndeclaredRefusal("e"); }

// The DOCTYPEs of a model file (an XML declaration on line 1, the DOCTYPE
// on line 2, the root element on line 3): what would need the target is
// refused at the reference's line, what does not need it reads.
inline std::vector<Form> Forms() {
  return {
      {"an external entity referred to in text", EntityDoctype, "&e;", false, EntityRefusal, 3},
      {"an external entity referred to in an attribute", EntityDoctype, "0.5", true, EntityRefusal,
       3},
      {"an external parameter entity referred to", ParameterEntityDoctype, "0.5", false,
       ParameterEntityRefusal, 2},
      {"an undeclared entity beside an outside DTD", OutsideDtdDoctype, "0.&e;5", false, Undeclared,
       3},
      {"an external entity never referred to", EntityDoctype, "0.5", false, nullptr, 0},
      {"an external parameter entity never referred to", UnusedParameterEntityDoctype, "0.5", false,
       nullptr, 0},
      {"an outside DTD that is not needed", OutsideDtdDoctype, "0.5", false, nullptr, 0},
  };
}

// The model `model` (of its number text) with `form`'s DOCTYPE naming
// `target` on line 2, the root element being `root`.
template <class Model>
std::string WithForm(const Model& model, const std::string& root, const Form& form,
                     const std::string& target) {
  std::string document = WithDoctype(model(form.number), form.doctype(root, target));
  return form.attribute ? WithAttributeReference(document, root) : document;
}

// Runs `read` in a child process and gives the text it returns, and in
// *cpu_seconds (when given) the processor time the child took, which a busy
// machine does not stretch as it does the time on the clock; fails when the
// child has not ended within `seconds` (it is killed then) or did not end
// normally.
inline ::testing::AssertionResult ReadInChild(const std::function<std::string()>& read,
                                              std::string* text, double seconds = kReadSeconds,
                                              double* cpu_seconds = nullptr) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return ::testing::AssertionFailure() << "no pipe";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    const std::string result = read();
    for (std::size_t at = 0; at < result.size();) {
      const ssize_t written = ::write(fds[1], result.data() + at, result.size() - at);
      if (written <= 0) ::_exit(2);
      at += static_cast<std::size_t>(written);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  text->clear();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  bool open = true;
  while (open && std::chrono::steady_clock::now() < deadline) {
    pollfd ready{fds[0], POLLIN, 0};
    if (::poll(&ready, 1, 100) <= 0) continue;
    char buffer[4096];
    const ssize_t count = ::read(fds[0], buffer, sizeof buffer);
    if (count > 0) text->append(buffer, static_cast<std::size_t>(count));
    open = count > 0;
  }
  ::close(fds[0]);
  if (open) ::kill(pid, SIGKILL);
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  if (cpu_seconds != nullptr) {
    *cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
  }
  if (open)
    return ::testing::AssertionFailure() << "the reader did not end within " << seconds << " s";
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return ::testing::AssertionFailure() << "the reader ended with wait status " << status;
  }
  return ::testing::AssertionSuccess();
}

}  // namespace outside_entity

#endif  // TVSIM_TESTS_PARSERS_OUTSIDE_ENTITY_H_
