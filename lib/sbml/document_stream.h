#ifndef TVSIM_SBML_DOCUMENT_STREAM_H_
#define TVSIM_SBML_DOCUMENT_STREAM_H_

#include <cstddef>
#include <functional>
#include <string>

namespace sbml {

// What SplitSbmlFile leaves of a file besides its batches.
struct SbmlSkeleton {
  // The file without the children of its split lists: each such list is
  // still there, with its attributes, notes and annotation, but empty.
  std::string document;
  // How many lists of the model held elements in the file and are empty in
  // the skeleton: as many complaints about empty lists are the cutting's.
  int emptied_lists = 0;
  // When the file nests its XML deeper than the XML reader takes: the
  // refusal, with the line and the element whose math nests so. No SBML
  // reader takes such a file (libSBML's would run out of stack on it), so
  // it is not to be read whole either.
  std::string too_deep;
  // The first MathML number of the file with text after it ("2O", "1,5"),
  // which an SBML reader would read by its leading digits, as
  // "line N: invalid number in <cn>: TEXT" (NumberTextCheck); the cutting
  // stops there. Empty when it met none.
  std::string invalid_number;
  // Whether the cutting read the file to its end, and so judged every
  // MathML number in it.
  bool read_through = false;
};

// Cuts the SBML file at path with a streaming reader, so that no whole
// document of it is ever held in memory. The children of the model's large
// lists (species, parameters, reactions) go into batches of at most
// batch_size elements, in file order: each a small document that repeats
// the start tags of <sbml>, <model> and the list with all their attributes
// and namespace declarations, and the model's unit definitions when they
// come before the list, so that an SBML reader reads and checks each
// element as it would in the whole file. on_batch gets them one by one. The
// rest of the file is the skeleton.
//
// Every MathML number is judged as it is cut (IsNumberText).
//
// False when the file does not lend itself to cutting (it cannot be read,
// nests too deep (then skeleton->too_deep says so), holds a number with
// text after it (skeleton->invalid_number),
// is not well-formed XML, declares a DTD, is not in UTF-8, is not SBML of
// Level 2 or later, repeats a split list, puts a split list's notes or
// annotation after its elements, or holds text, CDATA or entities between
// the elements that hold the lists): the caller then reads it whole, and
// the SBML reader says what is wrong with it. Batches may have been handed
// out by then. A stop asked for (base::RequestInterrupt) ends the cutting,
// false, at the next element of the lists' level; the copying of one element
// with its subtree (a whole list that is not cut, such as the rules) runs as
// a base::UnpollableCall.
bool SplitSbmlFile(const std::string& path, size_t batch_size,
                   const std::function<void(const std::string&)>& on_batch, SbmlSkeleton* skeleton);

// SplitSbmlFile with the cutting on a thread of its own, so that cutting
// the next batches and reading one overlap: on_batch runs on the caller's
// thread, in file order, at most two batches behind the cutting. Once
// on_batch returns false it gets no more batches (the cutting still runs
// to the file's end, to give the skeleton and the result).
bool SplitSbmlFileConcurrently(const std::string& path, size_t batch_size,
                               const std::function<bool(const std::string&)>& on_batch,
                               SbmlSkeleton* skeleton);

}  // namespace sbml

#endif  // TVSIM_SBML_DOCUMENT_STREAM_H_
