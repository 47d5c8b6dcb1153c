#ifndef TVSIM_BASE_INTERRUPT_H_
#define TVSIM_BASE_INTERRUPT_H_

namespace base {

class Message;

// A request, from a signal handler or another thread, that the work under
// way stop: a program's handler of SIGINT and SIGTERM makes one, and the
// loaders of models ask for it between elements, so that a long load ends
// within a fraction of a second through its own failure path
// (kInterruptedText) instead of running to its end. A request stays until
// it is cleared.
void RequestInterrupt();
bool InterruptRequested();
void ClearInterrupt();

// Marks, for its lifetime, a call into a dependency that cannot look for a
// stop request while it runs (libSBML reading or checking a whole document,
// seconds for a large model) and that writes nothing a run keeps. A program
// whose stop signal finds one under way may end at once instead of waiting
// for the call's end and the loader's next poll. Calls may nest and run on
// several threads at once.
//
// A request made after the loader's last poll but before the mark finds no
// call under way: the caller asks StopRequested() once the mark is made and
// does not begin a call that it may leave out (a read, a check or a copy,
// not the freeing of what it holds) when it is true. It then goes on as a
// poll that saw the request does: nothing it would have done with the
// call's result is done without it.
class UnpollableCall {
 public:
  // What the call does.
  enum class Kind {
    kRead,   // reads a whole document
    kCheck,  // checks a whole document
    kCopy,   // copies an element with its subtree out of a file
    kFree,   // frees what a document or a reader held
  };

  explicit UnpollableCall(Kind kind);
  ~UnpollableCall();
  UnpollableCall(const UnpollableCall&) = delete;
  UnpollableCall& operator=(const UnpollableCall&) = delete;

  // True when a stop has been requested, asked after the mark was made: no
  // request then falls between a poll and the mark, from whichever thread
  // it comes.
  bool StopRequested() const;
};

// For the tests that ask for a stop as a call of a kind would begin, a place
// that no poll reaches: called on the marking thread once each call is
// marked, before it asks StopRequested(). Null, the default, for none. Set
// only while no load runs.
using UnpollableCallWatch = void (*)(UnpollableCall::Kind kind);
void WatchUnpollableCalls(UnpollableCallWatch watch);

// True while an UnpollableCall is under way on any thread; safe in a
// signal handler.
bool InUnpollableCall();

// The reason a load that stopped on a request gives.
extern const char kInterruptedText[];

// True, with kInterruptedText as an error in message (when not null), when
// a stop is requested: the poll of a load and a set-up between their phases
// and between the elements of their walks. It costs a load of one flag.
bool Interrupted(int line, const char* file, Message* message);

}  // namespace base

#endif  // TVSIM_BASE_INTERRUPT_H_
