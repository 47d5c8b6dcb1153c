// A stop asked for while a file streams through the SAX reader
// (base::RequestInterrupt, as the programs' signal handlers ask) ends the
// parse at the next element: the caller's callbacks see no element after
// the request, and the parse ends as interrupted at that element's line.

#include <cstring>
#include <string>

#include <gtest/gtest.h>
#include <libxml/parser.h>

#include "base/interrupt.h"
#include "parsers/sax_file.h"
#include "parsers/sax_test_util.h"

namespace tvsim {
namespace {

// What the caller's start-element callback saw: it asks for the stop at
// the `stop_at`-th element it is given (never when 0).
struct Starts {
  int stop_at = 0;
  int seen = 0;
};

void CountingStart(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*, int, const xmlChar**,
                   int, int, const xmlChar**) {
  Starts* starts = static_cast<Starts*>(ctx);
  if (++starts->seen == starts->stop_at) base::RequestInterrupt();
}

class SaxStopTest : public tvsim_test::ScratchDirTest {
 protected:
  void TearDown() override {
    base::ClearInterrupt();
    ScratchDirTest::TearDown();
  }
};

TEST_F(SaxStopTest, AStopEndsTheParseAtTheNextElement) {
  // The declaration on line 1, the root on line 2, then one empty element
  // a line: element n (the root is element 1) is on line n + 1.
  constexpr int kElements = 2000;
  std::string text = "<?xml version=\"1.0\"?>\n<r>\n";
  for (int i = 1; i < kElements; ++i) text += "<e i=\"" + std::to_string(i) + "\"/>\n";
  text += "</r>\n";
  const std::string path = WriteFile("many.xml", text);
  xmlSAXHandler sax;
  std::memset(&sax, 0, sizeof sax);
  sax.initialized = XML_SAX2_MAGIC;
  sax.startElementNs = CountingStart;

  const struct {
    const char* what;
    bool before;  // asked for before the parse
    int stop_at;
  } cases[] = {
      {"before the parse", true, 0},
      {"at the root", false, 1},
      {"half way", false, kElements / 2},
      {"at the last but one element", false, kElements - 1},
  };
  for (const auto& c : cases) {
    Starts starts;
    starts.stop_at = c.stop_at;
    if (c.before) base::RequestInterrupt();
    const SaxFileResult result =
        RunSaxFile(path.c_str(), sax, [&starts](xmlParserCtxtPtr) { return &starts; });
    EXPECT_EQ(result.status, SaxFileResult::kParsed) << c.what;
    EXPECT_FALSE(result.well_formed) << c.what;
    EXPECT_EQ(result.reason, base::kInterruptedText) << c.what;
    // Stopped at the element after the request, which the caller never saw.
    EXPECT_EQ(starts.seen, c.stop_at) << c.what;
    EXPECT_EQ(result.line, c.stop_at + 2) << c.what;
    base::ClearInterrupt();
  }
}

}  // namespace
}  // namespace tvsim
