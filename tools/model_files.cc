#include "model_files.h"

#include <libxml/parser.h>

#include <cstring>
#include <filesystem>

#include "parsers/sax_file.h"

namespace tvsim {
namespace tools {

namespace {

// What the pass over a model file gathers.
struct ImportScan {
  std::filesystem::path folder;
  std::vector<std::string>* files;
};

bool Is(const xmlChar* text, const char* expected) {
  return text != nullptr && std::strcmp(reinterpret_cast<const char*>(text), expected) == 0;
}

// Takes the "iref" of every "import" element, by the local names of both,
// whatever their prefixes (as the model reader takes them).
void ImportStart(void* data, const xmlChar* localname, const xmlChar* /*prefix*/,
                 const xmlChar* /*uri*/, int /*nb_namespaces*/, const xmlChar** /*namespaces*/,
                 int nb_attributes, int /*nb_defaulted*/, const xmlChar** attributes) {
  if (!Is(localname, "import")) return;
  ImportScan* scan = static_cast<ImportScan*>(data);
  // Five pointers an attribute: local name, prefix, URI, value, value end.
  for (int i = 0; i < nb_attributes; ++i) {
    const xmlChar** attribute = attributes + 5 * i;
    if (!Is(attribute[0], "iref") || attribute[4] == attribute[3]) continue;
    const std::filesystem::path iref(
        std::string(reinterpret_cast<const char*>(attribute[3]),
                    static_cast<std::size_t>(attribute[4] - attribute[3])));
    scan->files->push_back((iref.is_absolute() ? iref : scan->folder / iref).string());
  }
}

xmlSAXHandler MakeImportHandler() {
  xmlSAXHandler sax;
  std::memset(&sax, 0, sizeof sax);
  sax.initialized = XML_SAX2_MAGIC;
  sax.startElementNs = ImportStart;
  return sax;
}

const xmlSAXHandler import_handler = MakeImportHandler();

}  // namespace

std::vector<std::string> ImportedFiles(const std::string& model_file) {
  std::vector<std::string> files;
  // The model reader's own pass, so that an iref reads here as it reads
  // there (entities, attribute defaults and all) and nothing outside the
  // file is read; it writes no message, as the load reports what is wrong.
  ImportScan scan{std::filesystem::path(model_file).parent_path(), &files};
  RunSaxFile(model_file.c_str(), import_handler,
             [&scan](xmlParserCtxtPtr) { return static_cast<void*>(&scan); });
  return files;
}

}  // namespace tools
}  // namespace tvsim
