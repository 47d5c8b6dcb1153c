#ifndef TVSIM_TESTS_CORE_STOP_JOURNAL_H_
#define TVSIM_TESTS_CORE_STOP_JOURNAL_H_

// For the tests of stop requests (base::RequestInterrupt) made at known
// points from inside a load or a set-up: a journal of what the work did, in
// order, which asks for the stop at one of its entries, and a watch on the
// stages the work reports done (the "%,<stage>, <memory>" lines that
// base::PrintMemoryUsage writes to standard error at a high debug level).

#include <iostream>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/interrupt.h"

namespace tvsim_test {

// Entries are operations on an object (by the test's own index of it), or,
// with object -1, a plug-in's callback or a stage reported done. The stop is
// asked for at the `occurrence`-th entry equal to the trigger once the stage
// `armed_by` has been reported (at once when empty). The journal is the one
// logged to while it lives.
class StopJournal {
 public:
  struct Entry {
    std::string what;
    int object;
    bool operator==(const Entry& other) const {
      return what == other.what && object == other.object;
    }
  };

  StopJournal(std::string armed_by, Entry trigger, int occurrence = 1)
      : armed_by_(std::move(armed_by)),
        trigger_(std::move(trigger)),
        occurrence_(occurrence),
        armed_(armed_by_.empty()) {
    current_ = this;
  }
  ~StopJournal() { current_ = nullptr; }
  StopJournal(const StopJournal&) = delete;
  StopJournal& operator=(const StopJournal&) = delete;

  // Logs to the journal that lives, if any.
  static void Log(const std::string& what, int object) {
    if (current_ != nullptr) current_->Add({what, object});
  }

  // Checks that the stop was asked for and that nothing was done after it
  // but further work on the object at hand (nothing at all after a callback
  // or a stage). `what` names the case in failures.
  void ExpectNothingAfterTheStop(const std::string& what) const {
    ASSERT_GE(stopped_at_, 0) << what << ": the trigger was never met";
    for (size_t i = stopped_at_ + 1; i < entries_.size(); ++i) {
      if (trigger_.object < 0 || entries_[i].object != trigger_.object) {
        ADD_FAILURE() << what << ": went on to " << entries_[i].what << " " << entries_[i].object;
        return;
      }
    }
  }

  const std::vector<Entry>& entries() const { return entries_; }

 private:
  void Add(Entry entry) {
    if (entry.object == -1 && entry.what == armed_by_) armed_ = true;
    entries_.push_back(std::move(entry));
    if (stopped_at_ < 0 && armed_ && entries_.back() == trigger_ && ++seen_ == occurrence_) {
      stopped_at_ = static_cast<int>(entries_.size()) - 1;
      base::RequestInterrupt();
    }
  }

  static inline StopJournal* current_ = nullptr;
  std::string armed_by_;
  Entry trigger_;
  int occurrence_;
  bool armed_ = false;
  int seen_ = 0;
  int stopped_at_ = -1;
  std::vector<Entry> entries_;
};

// While it lives, logs each stage reported done on standard error as an
// entry of the journal instead of writing it, and passes every other line
// on to standard error as it was: a line that explains a failure still shows.
class StageReports : public std::streambuf {
 public:
  StageReports() : saved_(std::cerr.rdbuf(this)) {}
  ~StageReports() override {
    std::cerr.rdbuf(saved_);
    saved_->sputn(line_.data(), static_cast<std::streamsize>(line_.size()));
  }
  StageReports(const StageReports&) = delete;
  StageReports& operator=(const StageReports&) = delete;

 protected:
  int overflow(int c) override {
    if (c == traits_type::eof()) return traits_type::not_eof(c);
    if (c != '\n') {
      line_ += static_cast<char>(c);
      return c;
    }
    if (line_.compare(0, 2, "%,") == 0) {
      StopJournal::Log(line_.substr(2, line_.rfind(',') - 2), -1);
    } else {
      line_ += '\n';
      saved_->sputn(line_.data(), static_cast<std::streamsize>(line_.size()));
    }
    line_.clear();
    return c;
  }

 private:
  std::streambuf* saved_;
  std::string line_;
};

}  // namespace tvsim_test

#endif  // TVSIM_TESTS_CORE_STOP_JOURNAL_H_
