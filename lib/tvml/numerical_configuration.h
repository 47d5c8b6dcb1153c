#ifndef TVSIM_TVML_NUMERICAL_CONFIGURATION_H_
#define TVSIM_TVML_NUMERICAL_CONFIGURATION_H_

#include <string>

#include "base/time_span.h"
#include "tvml/time_discretization.h"

namespace tvml {

// The random number generator a model asks for; the seed is kept as the
// model file wrote it.
class RandomGenerator {
 public:
  enum Type : int {
    kBuiltIn = 0,   // "built-in"
    kExternal = 1,  // "external"
  };

  RandomGenerator(Type type, const std::string& name, const std::string& seed)
      : type_(type), name_(name), seed_(seed) {}

  const std::string& seed() const { return seed_; }

 private:
  Type type_;
  std::string name_;
  std::string seed_;
};

// The integration method of a model and its random generator.
class Algorithm {
 public:
  enum Integration : int {
    kEuler = 0,        // "euler"
    kRungeKutta4 = 1,  // "4th-rungekutta"
  };

  // No random generator; Euler until set_integration says otherwise.
  Algorithm() : random_generator_(nullptr), integration_(kEuler) {}
  ~Algorithm();
  Algorithm(const Algorithm&) = delete;
  Algorithm& operator=(const Algorithm&) = delete;

  RandomGenerator* random_generator() const { return random_generator_; }
  // Takes ownership and releases the generator it replaces.
  void set_random_generator(RandomGenerator* random_generator);

  Integration integration() const { return integration_; }
  void set_integration(Integration integration) { integration_ = integration; }

 private:
  RandomGenerator* random_generator_;  // owned
  Integration integration_;
};

// The simulated length of a run, in a unit of the model.
class SimulationTimeSpan {
 public:
  // Requires unit_id >= 0. The length starts at 0.
  explicit SimulationTimeSpan(int unit_id);

  int unit_id() const { return unit_id_; }
  const base::TimeDuration& value() const { return value_; }
  void set_value(const base::TimeDuration& value) { value_ = value; }

 private:
  int unit_id_;
  base::TimeDuration value_;
};

// How a model is simulated: the algorithm, the global time discretization and
// the simulated length. Owns its three parts; every setter releases the part
// it replaces.
class NumericalConfiguration {
 public:
  NumericalConfiguration()
      : algorithm_(nullptr), time_discretization_(nullptr), simulation_time_span_(nullptr) {}
  ~NumericalConfiguration();
  NumericalConfiguration(const NumericalConfiguration&) = delete;
  NumericalConfiguration& operator=(const NumericalConfiguration&) = delete;

  Algorithm* algorithm() const { return algorithm_; }
  TimeDiscretization* time_discretization() const { return time_discretization_; }
  SimulationTimeSpan* simulation_time_span() const { return simulation_time_span_; }

  void set_algorithm(Algorithm* algorithm);
  void set_time_discretization(TimeDiscretization* time_discretization);
  void set_simulation_time_span(SimulationTimeSpan* simulation_time_span);

 private:
  Algorithm* algorithm_;                      // owned
  TimeDiscretization* time_discretization_;   // owned
  SimulationTimeSpan* simulation_time_span_;  // owned
};

}  // namespace tvml

#endif  // TVSIM_TVML_NUMERICAL_CONFIGURATION_H_
