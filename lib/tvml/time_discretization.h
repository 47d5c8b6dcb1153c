#ifndef TVSIM_TVML_TIME_DISCRETIZATION_H_
#define TVSIM_TVML_TIME_DISCRETIZATION_H_

#include <string>

#include <boost/rational.hpp>

#include "base/time_span.h"

namespace tvml {

// A unit and a step: the model's global time discretization, or a capsule's
// own one.
class TimeDiscretization {
 public:
  // Requires unit_id >= 0. The step starts as 1/1.
  explicit TimeDiscretization(int unit_id);

  // Reads the unit-id from the whole text as a decimal integer; a negative
  // id stands for the second. Null for a text that is no integer within the
  // int range. The caller owns the result.
  static TimeDiscretization* Create(const std::string& unit_id);

  // Reads the text of a <step>, trimmed: one decimal number above 0, kept
  // exactly. False otherwise, with the error in the model's words in *error.
  // Every reader of a model file takes a step through here.
  static bool ReadStep(const std::string& text, boost::rational<long>* step, std::string* error);

  int unit_id() const { return unit_id_; }
  const base::TimeStep& step() const { return step_; }
  // The line of the model file that gives the step (or, without a step, the
  // discretization); 0 when unknown.
  int line() const { return line_; }
  void set_line(int line) { line_ = line; }

  void set_step(const base::TimeStep& step) { step_ = step; }
  void set_step_min(double step_min) { step_min_ = step_min; }
  void set_step_max(double step_max) { step_max_ = step_max; }

 private:
  int unit_id_;
  int line_ = 0;
  base::TimeStep step_;
  // Carried from the model file; nothing in the library reads them.
  double step_min_;
  double step_max_;
};

}  // namespace tvml

#endif  // TVSIM_TVML_TIME_DISCRETIZATION_H_
