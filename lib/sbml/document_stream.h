#ifndef TVSIM_SBML_DOCUMENT_STREAM_H_
#define TVSIM_SBML_DOCUMENT_STREAM_H_

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace sbml {

// A document cut out of an SBML file: its text and where its lines come from.
class DocumentPart {
 public:
  const std::string& text() const { return text_; }
  // The line of the file that line `line` of the text (from 1) comes from;
  // 0 for 0 and for the lines the cutting added.
  int FileLine(int line) const;

  // Appends text that starts at line `file_line` of the file (0: added).
  void Append(const std::string& text, int file_line);
  void Append(const char* text, int file_line);

 private:
  std::string text_;
  int line_ = 1;  // the line the end of text_ is on
  // The lines of text_ where a piece begins, with the file's line of it.
  std::vector<std::pair<int, int>> starts_;
};

// What SplitSbmlFile leaves of a file besides its batches.
struct SbmlSkeleton {
  // The file without the children of its split lists: each such list is
  // still there, with its attributes, notes and annotation, but empty.
  DocumentPart document;
  // True when a list of the model was empty in the file already: the
  // complaints about empty lists in the skeleton are then the file's own.
  bool had_empty_list = false;
};

// Cuts the SBML file at path with a streaming reader, so that no whole
// document of it is ever held in memory. The children of the model's large
// lists (species, parameters, reactions) go into batches of at most
// batch_size elements, in file order: each a small document that repeats
// the start tags of <sbml>, <model> and the list with all their attributes
// and namespace declarations, so that an SBML reader reads each element as
// it would in the whole file. on_batch gets them one by one. The rest of
// the file is the skeleton.
//
// False when the file does not lend itself to cutting (it cannot be read,
// is not well-formed XML, declares a DTD, is not SBML of Level 2 or later,
// repeats a split list, or holds text, CDATA or entities between the
// elements that hold the lists): the caller then reads it whole, and the
// SBML reader says what is wrong with it. Batches may have been handed out
// by then.
bool SplitSbmlFile(const std::string& path, size_t batch_size,
                   const std::function<void(const DocumentPart&)>& on_batch,
                   SbmlSkeleton* skeleton);

// SplitSbmlFile with the cutting on a thread of its own, so that cutting
// the next batches and reading one overlap: on_batch runs on the caller's
// thread, in file order, at most two batches behind the cutting. Once
// on_batch returns false it gets no more batches (the cutting still runs
// to the file's end, to give the skeleton and the result).
bool SplitSbmlFileConcurrently(const std::string& path, size_t batch_size,
                               const std::function<bool(const DocumentPart&)>& on_batch,
                               SbmlSkeleton* skeleton);

}  // namespace sbml

#endif  // TVSIM_SBML_DOCUMENT_STREAM_H_
