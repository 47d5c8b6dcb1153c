#ifndef TVSIM_INTERFACES_RANDOM_MODEL_INTERFACE_H_
#define TVSIM_INTERFACES_RANDOM_MODEL_INTERFACE_H_

#include "interfaces/sim_interface.h"

namespace tvsim {

// Module name of every object of the random test model.
extern const char kRandMod[];

// A model plug-in that needs no model file: it fills the object set with a
// generated system of ODEs and algebraic functions over each other, with
// random structure and random initial values, to exercise the driver, the
// scheduler, the compiler and the integrators on models of any size.
//
// With a states and b functions asked for, the n = a + b objects are numbered
// 0 .. n-1 and object i is a function when i > a: with b >= 1 the model has
// a + 1 states "rand_state_<i>" and b - 1 functions "rand_func_<i>"; with
// b = 0 it has a states. Every derivative is the sine of a chain of sums and
// differences of randomly chosen objects; every function is the sine of such
// a chain over earlier objects only, so functions form no cycle. Initial
// states lie in [-1, 1).
//
// Random numbers come from the C library's random(), which this class never
// seeds: the caller's srandom() fixes structure and constants.
class RandomModelInterface : public ModelInterface {
 public:
  // Negative counts are taken as 0.
  RandomModelInterface(int num_states, int num_functions);
  ~RandomModelInterface() override {}

  // False, with an error, when the two counts together reach
  // DataObjSet::kMaxId objects; else true.
  bool Initialize(int debug_level, base::Message* message) override;
  // Builds the model into `objects`, which must hold no objects yet (the
  // objects refer to each other by the ids the set hands out in order).
  // The clock is only read: its step becomes every object's step. False,
  // with the error of Initialize, for counts too large; else true.
  bool CreateInitialObjects(DataObjSet& objects, DataValSet& values, SimCurState& state,
                            base::Message* message) override;

  int num_states() const { return num_states_; }
  int num_functions() const { return num_functions_; }

 private:
  int num_states_;
  int num_functions_;
};

}  // namespace tvsim

#endif  // TVSIM_INTERFACES_RANDOM_MODEL_INTERFACE_H_
