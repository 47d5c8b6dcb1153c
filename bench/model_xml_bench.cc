// What the model gate (xml/model_xml.h) costs a read of a large model, for a
// document whose DOCTYPE names nothing outside it ("plain") and for the same
// document naming an outside DTD it does not need ("dtd"), the rare case in
// which a reference could need something from outside:
//
// BM_ProgramSaxPass is the program's own SAX pass (parsers/sax_file.h) over
// the TVML chain, which judges each reference as it meets it: no extra pass
// in either case. BM_GateCheck is the gate's check before a libxml2 text
// reader or libSBML reads the SBML chain: up to the root element for "plain",
// the whole document for "dtd", the extra pass of the rare case.
// BM_LibxmlSaxPass, the hand-written baseline, is a bare libxml2 SAX pass over
// the same file with no callbacks at all, the least any pass can cost.
// BM_SbmlLoad is the whole load of the SBML chain (ode model), which runs the
// check before each of its reads of the file (the number pre-read, the
// cutting into batches, libSBML's read) and, for a document with a DOCTYPE,
// reads the file whole rather than in batches.

#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

#include "parsers/sax_file.h"
#include "sbml/ode_model.h"
#include "sbml/sbml_test_models.h"
#include "sbml_chain.h"
#include "xml/model_xml.h"

namespace {

constexpr int kSpecies = 20000;
constexpr int kModules = 20000;

// `text` with a DOCTYPE naming the outside DTD "model.dtd" on its second
// line, for `form` "dtd"; as it stands for "plain".
std::string InForm(const std::string& text, const std::string& root, const std::string& form) {
  if (form != "dtd") return text;
  const std::size_t end = text.find("?>\n") + 3;
  return text.substr(0, end) + "<!DOCTYPE " + root + " SYSTEM \"model.dtd\">\n" + text.substr(end);
}

// The chain files, written at the first request, in a folder removed at
// exit.
class Files {
 public:
  const std::string& Get(const std::string& language, const std::string& form) {
    std::string& path = paths_[language + form];
    if (!path.empty()) return path;
    if (language == "sbml") {
      const std::unique_ptr<SBMLDocument> document = tvsim::bench::BuildSbmlChain(kSpecies);
      char* written = writeSBMLToString(document.get());
      const std::string sbml = written;
      std::free(written);
      path = dir_.Write("chain-" + form + ".xml", InForm(sbml, "sbml", form));
    } else {
      path = dir_.Write("chain-" + form + ".tvml",
                        InForm(tvsim::bench::TvmlChainText(kModules), "tarvel-model", form));
    }
    return path;
  }

 private:
  sbml_test::ScratchDir dir_;
  std::map<std::string, std::string> paths_;
};

Files& ChainFiles() {
  static Files files;
  return files;
}

const char* FormName(const benchmark::State& state) {
  return state.range(0) == 0 ? "plain" : "dtd";
}

xmlSAXHandler EmptyHandler() {
  xmlSAXHandler sax;
  std::memset(&sax, 0, sizeof sax);
  sax.initialized = XML_SAX2_MAGIC;
  return sax;
}

void BM_ProgramSaxPass(benchmark::State& state) {
  const std::string& path = ChainFiles().Get("tvml", FormName(state));
  const xmlSAXHandler sax = EmptyHandler();
  for (auto _ : state) {
    const tvsim::SaxFileResult result =
        tvsim::RunSaxFile(path.c_str(), sax, [](xmlParserCtxtPtr) { return nullptr; });
    if (!result.well_formed) state.SkipWithError(result.reason.c_str());
  }
  state.SetLabel(FormName(state));
}
BENCHMARK(BM_ProgramSaxPass)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_LibxmlSaxPass(benchmark::State& state) {
  const std::string& path =
      ChainFiles().Get(state.range(1) == 0 ? "tvml" : "sbml", FormName(state));
  xmlSAXHandler sax = EmptyHandler();
  for (auto _ : state) {
    xmlParserCtxtPtr context = xmlCreateFileParserCtxt(path.c_str());
    xmlFree(context->sax);
    context->sax = static_cast<xmlSAXHandlerPtr>(xmlMalloc(sizeof sax));
    std::memcpy(context->sax, &sax, sizeof sax);
    xmlCtxtUseOptions(context, XML_PARSE_NONET);
    xmlParseDocument(context);
    if (context->wellFormed == 0) state.SkipWithError("not well-formed");
    xmlFreeParserCtxt(context);
  }
  state.SetLabel(std::string(FormName(state)) + (state.range(1) == 0 ? " tvml" : " sbml"));
}
BENCHMARK(BM_LibxmlSaxPass)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond);

void BM_GateCheck(benchmark::State& state) {
  const std::string& path = ChainFiles().Get("sbml", FormName(state));
  for (auto _ : state) {
    const xml::ModelXmlFault fault = xml::CheckModelXmlFile(path, false);
    if (!fault.reason.empty()) state.SkipWithError(fault.reason.c_str());
  }
  state.SetLabel(FormName(state));
}
BENCHMARK(BM_GateCheck)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_SbmlLoad(benchmark::State& state) {
  const std::string& path = ChainFiles().Get("sbml", FormName(state));
  for (auto _ : state) {
    std::string reason;
    if (sbml::OdeModel::CreateFromFile(path, &reason) == nullptr) {
      state.SkipWithError(reason.c_str());
    }
  }
  state.SetLabel(FormName(state));
}
BENCHMARK(BM_SbmlLoad)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
