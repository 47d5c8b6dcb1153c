#include "model_files.h"

#include <libxml/xmlreader.h>

#include <filesystem>
#include <memory>

#include "xml/model_xml.h"

namespace tvsim {
namespace tools {

namespace {

struct ReaderDeleter {
  void operator()(xmlTextReader* reader) const { xmlFreeTextReader(reader); }
};

// Keeps the pre-scan's parse errors off standard error.
void IgnoreError(void* /*arg*/, const char* /*text*/, xmlParserSeverities /*severity*/,
                 xmlTextReaderLocatorPtr /*locator*/) {}

bool Is(const xmlChar* text, const char* expected) {
  return text != nullptr && xmlStrEqual(text, reinterpret_cast<const xmlChar*>(expected)) != 0;
}

}  // namespace

std::vector<std::string> ImportedFiles(const std::string& model_file) {
  std::vector<std::string> files;
  // The model's own options, so that nothing outside the file is read;
  // quiet, as the load reports what is wrong.
  std::unique_ptr<xmlTextReader, ReaderDeleter> reader(
      xml::OpenModelXmlReader(model_file, XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  if (reader == nullptr) return files;
  xmlTextReaderSetErrorHandler(reader.get(), IgnoreError, nullptr);
  const std::filesystem::path folder = std::filesystem::path(model_file).parent_path();
  while (xmlTextReaderRead(reader.get()) == 1) {
    if (xmlTextReaderNodeType(reader.get()) != XML_READER_TYPE_ELEMENT ||
        !Is(xmlTextReaderConstLocalName(reader.get()), "import")) {
      continue;
    }
    // The reader takes the attribute by its local name, whatever its prefix.
    for (int more = xmlTextReaderMoveToFirstAttribute(reader.get()); more == 1;
         more = xmlTextReaderMoveToNextAttribute(reader.get())) {
      if (!Is(xmlTextReaderConstLocalName(reader.get()), "iref")) continue;
      const xmlChar* value = xmlTextReaderConstValue(reader.get());
      if (value == nullptr || *value == '\0') continue;
      const std::filesystem::path iref(reinterpret_cast<const char*>(value));
      files.push_back((iref.is_absolute() ? iref : folder / iref).string());
    }
    xmlTextReaderMoveToElement(reader.get());
  }
  return files;
}

}  // namespace tools
}  // namespace tvsim
