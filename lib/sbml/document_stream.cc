#include "sbml/document_stream.h"

#include <libxml/tree.h>
#include <libxml/xmlreader.h>

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "base/interrupt.h"
#include "sbml/number_text.h"
#include "xml/model_xml.h"

namespace sbml {

namespace {

const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// The lists whose children go into batches; SBML reads each child of them
// on its own, whatever the other elements of the model are.
bool IsSplitList(const char* name) {
  return std::strcmp(name, "listOfSpecies") == 0 || std::strcmp(name, "listOfParameters") == 0 ||
         std::strcmp(name, "listOfReactions") == 0;
}

bool IsNotesOrAnnotation(const char* name) {
  return std::strcmp(name, "notes") == 0 || std::strcmp(name, "annotation") == 0;
}

// Whether the element keeps its text as written: MathML's text-bearing
// elements and the XML that MathML annotates with.
bool HoldsText(const char* name) {
  return std::strcmp(name, "ci") == 0 || std::strcmp(name, "cn") == 0 ||
         std::strcmp(name, "csymbol") == 0 || std::strcmp(name, "annotation-xml") == 0;
}

// Drops the whitespace that only lays out the elements of node's subtree:
// blank text beside child elements where an element holds no other text.
// An SBML reader skips it; it costs a token each all the same. Notes,
// annotations and the elements of HoldsText keep theirs.
void DropLayout(xmlNodePtr node) {
  if (node->type != XML_ELEMENT_NODE || node->name == nullptr) return;
  const char* name = reinterpret_cast<const char*>(node->name);
  if (IsNotesOrAnnotation(name) || HoldsText(name)) return;
  bool elements = false;
  for (xmlNodePtr child = node->children; child != nullptr; child = child->next) {
    if (child->type == XML_ELEMENT_NODE) {
      elements = true;
    } else if (child->type != XML_TEXT_NODE || !xmlIsBlankNode(child)) {
      // Text, CDATA or entities beside the elements: mixed content, kept.
      if (child->type != XML_COMMENT_NODE) return;
    }
  }
  if (!elements) return;
  for (xmlNodePtr child = node->children; child != nullptr;) {
    const xmlNodePtr next = child->next;
    if (child->type == XML_TEXT_NODE) {
      xmlUnlinkNode(child);
      xmlFreeNode(child);
    } else {
      DropLayout(child);
    }
    child = next;
  }
}

std::string Text(const xmlChar* text) {
  return text == nullptr ? std::string() : reinterpret_cast<const char*>(text);
}

const char kMathMl[] = "http://www.w3.org/1998/Math/MathML";

bool IsMathMlNumber(xmlNodePtr node) {
  return node->type == XML_ELEMENT_NODE && node->ns != nullptr &&
         xmlStrEqual(node->ns->href, BAD_CAST kMathMl) && xmlStrEqual(node->name, BAD_CAST "cn");
}

// Feeds the element and what it holds to check, as a reader meets them.
void FeedNumber(xmlNodePtr element, NumberTextCheck* check) {
  std::string type;
  if (IsMathMlNumber(element)) {
    xmlChar* value = xmlGetProp(element, BAD_CAST "type");
    type = Text(value);
    xmlFree(value);
  }
  check->Start(reinterpret_cast<const char*>(element->name),
               element->ns != nullptr ? reinterpret_cast<const char*>(element->ns->href) : nullptr,
               type, static_cast<int>(xmlGetLineNo(element)));
  // A number holds text and its separators, never deep markup.
  for (xmlNodePtr child = element->children; child != nullptr; child = child->next) {
    if (child->type == XML_ELEMENT_NODE) {
      FeedNumber(child, check);
    } else if ((child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) &&
               child->content != nullptr) {
      const char* text = reinterpret_cast<const char*>(child->content);
      check->Characters(text, std::strlen(text));
    }
  }
  check->End();
}

// Judges the MathML numbers of node's subtree, in document order, until
// check holds a fault.
void CheckNumbers(xmlNodePtr node, NumberTextCheck* check) {
  std::vector<xmlNodePtr> stack{node};
  while (!stack.empty() && check->fault().empty()) {
    const xmlNodePtr next = stack.back();
    stack.pop_back();
    if (next->type != XML_ELEMENT_NODE) continue;
    if (IsMathMlNumber(next)) {
      FeedNumber(next, check);
      continue;
    }
    for (xmlNodePtr child = next->last; child != nullptr; child = child->prev) {
      stack.push_back(child);
    }
  }
}

// How a refusal names the SBML element at the reader: those that hold math
// by their ids; empty for the others.
std::string Place(xmlTextReaderPtr reader) {
  const std::string name = Text(xmlTextReaderConstLocalName(reader));
  auto attribute = [reader](const char* attribute_name) {
    xmlChar* value = xmlTextReaderGetAttribute(reader, BAD_CAST attribute_name);
    const std::string text = value == nullptr ? "" : reinterpret_cast<const char*>(value);
    xmlFree(value);
    return "'" + text + "'";
  };
  if (name == "reaction") return "the reaction " + attribute("id");
  if (name == "rateRule") return "the rate rule for " + attribute("variable");
  if (name == "assignmentRule") return "the assignment rule for " + attribute("variable");
  if (name == "algebraicRule") return "an algebraic rule";
  if (name == "initialAssignment") return "the initial assignment to " + attribute("symbol");
  if (name == "event") return "the event " + attribute("id");
  if (name == "functionDefinition") return "the function " + attribute("id");
  if (name == "constraint") return "a constraint";
  return "";
}

// Reads the file through once more, element by element, to say where it
// nests deeper than libxml2 takes; empty when it does not.
std::string DeepNesting(const std::string& path) {
  xmlTextReaderPtr reader = xml::OpenModelXmlReader(path);
  if (reader == nullptr) return "";
  struct Found {
    bool deep = false;
    int line = 0;
  } found;
  xmlTextReaderSetStructuredErrorHandler(
      reader,
      [](void* data, xmlErrorPtr error) {
        Found* found = static_cast<Found*>(data);
        if (found->deep || error == nullptr || error->message == nullptr ||
            std::strstr(error->message, "depth") == nullptr) {
          return;
        }
        found->deep = true;
        found->line = error->line;
      },
      &found);
  // The places of the open elements, by depth.
  std::vector<std::string> places;
  while (!base::InterruptRequested() && xmlTextReaderRead(reader) == 1) {
    if (xmlTextReaderNodeType(reader) != XML_READER_TYPE_ELEMENT) continue;
    const int depth = xmlTextReaderDepth(reader);
    if (depth < 0) continue;
    places.resize(static_cast<size_t>(depth) + 1);
    places.back() = Place(reader);
  }
  xmlFreeTextReader(reader);
  if (!found.deep) return "";
  std::string where = "the model";
  for (const std::string& place : places) {
    if (!place.empty()) where = place;
  }
  return "line " + std::to_string(found.line) + ": " +
         xml::NestedTooDeepText("the math of " + where);
}

// Walks the file with libxml2's streaming reader: only the element at hand
// and its subtree are ever held.
class Splitter {
 public:
  Splitter(size_t batch_size, const std::function<void(const std::string&)>& on_batch,
           SbmlSkeleton* skeleton)
      : batch_size_(std::max<size_t>(batch_size, 1)),
        on_batch_(on_batch),
        skeleton_(skeleton),
        buffer_(xmlBufferCreate()) {}
  ~Splitter() {
    if (reader_ != nullptr) xmlFreeTextReader(reader_);
    if (buffer_ != nullptr) xmlBufferFree(buffer_);
  }
  Splitter(const Splitter&) = delete;
  Splitter& operator=(const Splitter&) = delete;

  bool Run(const std::string& path);

 private:
  // The start tag of the reader's element with all its attributes and
  // namespace declarations, closed with "/>" when `empty`.
  std::string StartTag(bool empty);
  // The end tag of an element whose start tag is `tag`, prefix and all;
  // on a line of its own when `line`.
  static std::string EndTag(const std::string& tag, bool line = true);
  // The reader's element with its subtree, as XML text, without the
  // whitespace that lays out its elements when `compact`; false when it
  // cannot be read, holds a MathML number with text after it (then in
  // skeleton_->invalid_number), or a stop was requested as the copy would
  // begin (then nothing of it was read or judged).
  bool Subtree(bool compact, std::string* text);
  // Whether the file is in the encoding the SBML reader reads, UTF-8.
  bool InUtf8();
  void FlushBatch();

  size_t batch_size_;
  const std::function<void(const std::string&)>& on_batch_;
  SbmlSkeleton* skeleton_;
  xmlBufferPtr buffer_;
  xmlTextReaderPtr reader_ = nullptr;

  std::string core_;  // the namespace of <sbml>, that of the core elements
  std::string root_tag_, model_tag_, list_tag_;
  // The model's unit definitions, which the elements' unit references are
  // checked against.
  std::string unit_definitions_;
  std::string list_extras_;  // the notes and annotation of the list at hand
  size_t list_elements_ = 0;
  std::string batch_;  // empty when no batch is open
  size_t batch_elements_ = 0;
  // Every element that the cutting writes out passes through a subtree:
  // the file's numbers are judged there, with no reading of their own.
  NumberTextCheck numbers_;
};

std::string Splitter::StartTag(bool empty) {
  std::string tag = "<" + Text(xmlTextReaderConstName(reader_));
  if (xmlTextReaderMoveToFirstAttribute(reader_) == 1) {
    do {
      tag += " " + Text(xmlTextReaderConstName(reader_)) + "=\"";
      const xmlChar* value = xmlTextReaderConstValue(reader_);
      if (value != nullptr) xml::AppendEscapedXml(reinterpret_cast<const char*>(value), true, &tag);
      tag += "\"";
    } while (xmlTextReaderMoveToNextAttribute(reader_) == 1);
    xmlTextReaderMoveToElement(reader_);
  }
  tag += empty ? "/>" : ">";
  return tag;
}

std::string Splitter::EndTag(const std::string& tag, bool line) {
  const size_t end = tag.find_first_of(" \t\n\r/>", 1);
  return "</" + tag.substr(1, end == std::string::npos ? std::string::npos : end - 1) +
         (line ? ">\n" : ">");
}

bool Splitter::InUtf8() {
  const xmlChar* declared = xmlTextReaderConstEncoding(reader_);
  if (declared != nullptr) {
    return xmlStrcasecmp(declared, BAD_CAST "UTF-8") == 0 ||
           xmlStrcasecmp(declared, BAD_CAST "UTF8") == 0;
  }
  return true;
}

bool Splitter::Subtree(bool compact, std::string* text) {
  // libxml2 reads the whole subtree in one call: a list that is not cut
  // into batches (the model's rules, say) is read, judged and written out
  // whole, with no element boundary to ask for a stop at.
  const base::UnpollableCall copying(base::UnpollableCall::Kind::kCopy);
  if (copying.StopRequested()) return false;
  xmlNodePtr node = xmlTextReaderExpand(reader_);
  if (node == nullptr || buffer_ == nullptr) return false;
  CheckNumbers(node, &numbers_);
  if (!numbers_.fault().empty()) {
    skeleton_->invalid_number =
        "line " + std::to_string(numbers_.fault_line()) + ": " + numbers_.fault();
    return false;
  }
  if (compact) DropLayout(node);
  xmlBufferEmpty(buffer_);
  if (xmlNodeDump(buffer_, node->doc, node, 0, 0) < 0) return false;
  text->assign(reinterpret_cast<const char*>(xmlBufferContent(buffer_)),
               static_cast<size_t>(xmlBufferLength(buffer_)));
  return true;
}

void Splitter::FlushBatch() {
  if (batch_.empty()) return;
  batch_ += EndTag(list_tag_, false) + EndTag(model_tag_, false) + EndTag(root_tag_, false);
  on_batch_(batch_);
  batch_.clear();
  batch_elements_ = 0;
}

bool Splitter::Run(const std::string& path) {
  reader_ = xml::OpenModelXmlReader(path);
  if (reader_ == nullptr || buffer_ == nullptr) return false;
  // The whole-file reader that takes over reports what is wrong.
  xmlTextReaderSetStructuredErrorHandler(
      reader_, [](void*, xmlErrorPtr) {}, nullptr);
  std::string& out = skeleton_->document;
  out = kDeclaration;
  // Lists already split: a second one of a kind is the whole reader's to
  // judge.
  std::set<std::string> split;
  bool in_model = false;
  bool in_list = false;
  bool seen_root = false;
  bool seen_model = false;
  int status = xmlTextReaderRead(reader_);
  while (status == 1) {
    // A load asked to stop need not be cut to its end.
    if (base::InterruptRequested()) return false;
    const int type = xmlTextReaderNodeType(reader_);
    const int depth = xmlTextReaderDepth(reader_);
    if (type == XML_READER_TYPE_DOCUMENT_TYPE) return false;
    const bool element = type == XML_READER_TYPE_ELEMENT;
    const bool end = type == XML_READER_TYPE_END_ELEMENT;
    // Text between the elements that hold the lists, an entity or CDATA,
    // would be lost in the cutting.
    if (type == XML_READER_TYPE_TEXT || type == XML_READER_TYPE_CDATA ||
        type == XML_READER_TYPE_ENTITY_REFERENCE) {
      return false;
    }
    if (!element && !end) {
      status = xmlTextReaderRead(reader_);
      continue;
    }
    const char* name = reinterpret_cast<const char*>(xmlTextReaderConstLocalName(reader_));
    const bool empty = element && xmlTextReaderIsEmptyElement(reader_) == 1;
    const bool core = Text(xmlTextReaderConstNamespaceUri(reader_)) == core_;
    if (depth == 0) {
      if (end) {
        out += EndTag(root_tag_);
      } else {
        // The batches are written in UTF-8 whatever the file's encoding.
        if (seen_root || std::strcmp(name, "sbml") != 0 || !InUtf8()) return false;
        seen_root = true;
        xmlChar* level = xmlTextReaderGetAttribute(reader_, BAD_CAST "level");
        const int number = level == nullptr ? 0 : std::atoi(reinterpret_cast<char*>(level));
        xmlFree(level);
        if (number < 2 || empty) return false;
        core_ = Text(xmlTextReaderConstNamespaceUri(reader_));
        root_tag_ = StartTag(false);
        out += root_tag_ + "\n";
      }
    } else if (depth == 1 && element && core && std::strcmp(name, "model") == 0) {
      if (seen_model) return false;
      seen_model = true;
      model_tag_ = StartTag(false);
      out += (empty ? StartTag(true) : model_tag_) + "\n";
      in_model = !empty;
    } else if (depth == 1 && end && in_model) {
      out += EndTag(model_tag_);
      in_model = false;
    } else if (depth == 2 && in_model && element && !in_list && core && IsSplitList(name)) {
      if (!split.insert(name).second) return false;
      if (empty) {
        out += StartTag(true) + "\n";
        status = xmlTextReaderRead(reader_);
        continue;
      }
      list_tag_ = StartTag(false);
      list_extras_.clear();
      list_elements_ = 0;
      in_list = true;
    } else if (depth == 2 && in_list && end) {
      FlushBatch();
      if (list_elements_ > 0) ++skeleton_->emptied_lists;
      // Where the list was: its start tag, notes and annotation.
      out += list_tag_ + list_extras_ + EndTag(list_tag_);
      in_list = false;
    } else if (element && depth >= 1 && depth <= 3) {
      // A batch is read by a program, not by people: it goes without the
      // whitespace that lays its elements out.
      const bool batched = depth == 3 && in_list && !(core && IsNotesOrAnnotation(name));
      std::string text;
      if (!Subtree(batched, &text)) return false;
      if (batched) {
        if (batch_.empty()) {
          batch_ = kDeclaration + root_tag_ + model_tag_ + unit_definitions_ + list_tag_;
        }
        batch_ += text;
        ++list_elements_;
        if (++batch_elements_ >= batch_size_) FlushBatch();
      } else if (depth == 3 && in_list) {
        // The skeleton puts them before the list's elements, where SBML
        // wants them: put elsewhere, they are the whole reader's to judge.
        if (list_elements_ > 0) return false;
        list_extras_ += text;
      } else {
        out += text + "\n";
        if (depth == 2 && in_model && core && std::strcmp(name, "listOfUnitDefinitions") == 0) {
          if (!Subtree(true, &text)) return false;
          unit_definitions_ += text;
        }
      }
      // Past the subtree, which the reader frees as it goes: a whole list's
      // takes as long as its copying.
      {
        const base::UnpollableCall freeing(base::UnpollableCall::Kind::kFree);
        status = xmlTextReaderNext(reader_);
      }
      continue;
    }
    status = xmlTextReaderRead(reader_);
  }
  return status == 0 && seen_root && !in_model && !in_list;
}

// The batches on their way from the cutting thread to the reading one.
class BatchQueue {
 public:
  // Waits for room, then queues a copy of the batch; drops it once the
  // reader has stopped.
  void Push(const std::string& batch) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return stopped_ || batches_.size() < kCapacity; });
    if (stopped_) return;
    batches_.push_back(batch);
    changed_.notify_all();
  }
  // Waits for a batch and moves it into *batch; false once the cutting is
  // done and every batch taken.
  bool Pop(std::string* batch) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return closed_ || !batches_.empty(); });
    if (batches_.empty()) return false;
    *batch = std::move(batches_.front());
    batches_.pop_front();
    changed_.notify_all();
    return true;
  }
  // The cutting is done.
  void Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }
  // The reader takes no more batches.
  void Stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    batches_.clear();
    changed_.notify_all();
  }

 private:
  static constexpr size_t kCapacity = 2;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> batches_;
  bool closed_ = false;
  bool stopped_ = false;
};

}  // namespace

bool SplitSbmlFile(const std::string& path, size_t batch_size,
                   const std::function<void(const std::string&)>& on_batch,
                   SbmlSkeleton* skeleton) {
  *skeleton = SbmlSkeleton();
  Splitter splitter(batch_size, on_batch, skeleton);
  if (splitter.Run(path)) {
    skeleton->read_through = true;
    return true;
  }
  if (skeleton->invalid_number.empty() && !base::InterruptRequested()) {
    skeleton->too_deep = DeepNesting(path);
  }
  return false;
}

bool SplitSbmlFileConcurrently(const std::string& path, size_t batch_size,
                               const std::function<bool(const std::string&)>& on_batch,
                               SbmlSkeleton* skeleton) {
  // libxml2's global state is set up here, once, before two threads parse.
  xmlInitParser();
  BatchQueue queue;
  bool split = false;
  std::thread cutter([&] {
    split = SplitSbmlFile(
        path, batch_size, [&queue](const std::string& batch) { queue.Push(batch); }, skeleton);
    queue.Close();
  });
  // The cutter is joined on every way out, an exception from on_batch too;
  // stopping the queue first keeps it from waiting for room.
  struct Joiner {
    BatchQueue& queue;
    std::thread& thread;
    void Join() {
      queue.Stop();
      if (thread.joinable()) thread.join();
    }
    ~Joiner() { Join(); }
  } joiner{queue, cutter};
  std::string batch;
  while (queue.Pop(&batch)) {
    if (!on_batch(batch)) queue.Stop();
  }
  // The result and the skeleton are the cutter's until it has ended.
  joiner.Join();
  return split;
}

}  // namespace sbml
