/*
 * Releases the objects that an algorithm and a numerical configuration own, and gives every setter
 * here one rule: passing the pointer already held does nothing, while any other pointer, null
 * included, deletes the old object before storing the new one.
 */
#include "tvml/numerical_configuration.h"

#include "base/assert.h"

namespace tvml {

Algorithm::~Algorithm() { delete random_generator_; }

void Algorithm::set_random_generator(RandomGenerator* random_generator) {
  // Without this early return, setting the held generator again would delete it and then keep a
  // dangling pointer; the other setters guard the same way.
  if (random_generator == random_generator_) return;
  delete random_generator_;
  random_generator_ = random_generator;
}

SimulationTimeSpan::SimulationTimeSpan(int unit_id) : unit_id_(unit_id), value_(0) {
  TVSIM_ASSERT(unit_id >= 0);
}

NumericalConfiguration::~NumericalConfiguration() {
  delete algorithm_;
  delete time_discretization_;
  delete simulation_time_span_;
}

void NumericalConfiguration::set_algorithm(Algorithm* algorithm) {
  if (algorithm == algorithm_) return;
  delete algorithm_;
  algorithm_ = algorithm;
}

void NumericalConfiguration::set_time_discretization(TimeDiscretization* time_discretization) {
  if (time_discretization == time_discretization_) return;
  delete time_discretization_;
  time_discretization_ = time_discretization;
}

void NumericalConfiguration::set_simulation_time_span(SimulationTimeSpan* simulation_time_span) {
  if (simulation_time_span == simulation_time_span_) return;
  delete simulation_time_span_;
  simulation_time_span_ = simulation_time_span;
}

}  // namespace tvml
