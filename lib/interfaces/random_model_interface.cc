#include "interfaces/random_model_interface.h"

#include <stdlib.h>

#include <boost/random/mersenne_twister.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid.hpp>
#include <cstdint>
#include <random>
#include <string>

#include "base/assert.h"
#include "base/message.h"
#include "calc_objs/calc_obj.h"
#include "core/sim_cur_state.h"
#include "data_objs/data_obj.h"
#include "data_objs/data_obj_set.h"
#include "data_vals/data_val_set.h"

namespace tvsim {

const char kRandMod[] = "rand_mod";

namespace {

const char kFile[] = "../../../lib/interfaces/random_model_interface";

// False, with an error, when the model would hold more objects than a set
// hands out ids for (the sum is taken in 64 bits: it may not fit an int).
bool CheckObjectCount(int num_states, int num_functions, base::Message* message) {
  const int64_t n = static_cast<int64_t>(num_states) + num_functions;
  if (n < DataObjSet::kMaxId) return true;
  if (message != nullptr) {
    message->Error(__LINE__, kFile,
                   "the random model's " + std::to_string(num_states) + " states and " +
                       std::to_string(num_functions) + " functions exceed the " +
                       std::to_string(DataObjSet::kMaxId - 1) + " objects a model may hold");
  }
  return false;
}

// A value in [lo, hi - 1]; lo when the range is empty.
int RandInt(int lo, int hi) {
  if (hi - lo > 0) return lo + static_cast<int>(random() % (hi - lo));
  return lo;
}

// A value in [lo, hi).
double RandDouble(double lo, double hi) {
  return (hi - lo) * static_cast<double>(random()) / 2147483648.0 + lo;
}

std::string ObjectName(int i, bool is_function) {
  return std::string(is_function ? "rand_func_" : "rand_state_") + std::to_string(i);
}

// The process-wide source of the model's uuid, made on first use.
boost::uuids::uuid DrawUuid() {
  static boost::random::mt19937 engine(std::random_device{}());
  static boost::uuids::basic_random_generator<boost::random::mt19937> generator(&engine);
  return generator();
}

}  // namespace

RandomModelInterface::RandomModelInterface(int num_states, int num_functions)
    : num_states_(num_states < 0 ? 0 : num_states),
      num_functions_(num_functions < 0 ? 0 : num_functions) {}

bool RandomModelInterface::Initialize(int /*debug_level*/, base::Message* message) {
  return CheckObjectCount(num_states_, num_functions_, message);
}

bool RandomModelInterface::CreateInitialObjects(DataObjSet& objects, DataValSet& values,
                                                SimCurState& state, base::Message* message) {
  if (!CheckObjectCount(num_states_, num_functions_, message)) return false;
  const boost::uuids::uuid uuid = DrawUuid();
  const int a = num_states_;
  const int n = a + num_functions_;
  const base::TimeStep& step = state.time_step();
  for (int i = 0; i < n; ++i) {
    const bool is_function = a < i;
    // A chain of 1 .. n-1 terms: earlier objects for a function (so that
    // functions never form a cycle), any object for a state.
    const int terms = RandInt(1, n);
    CalcObj* chain = nullptr;
    for (int k = 0; k < terms; ++k) {
      const int j = is_function ? RandInt(0, i) : RandInt(0, n);
      CalcObj* term = new CalcVarObj(GSimID(j), ObjectName(j, a < j));
      if (chain == nullptr) {
        chain = term;
        continue;
      }
      const CalcType op = RandInt(0, 2) == 1 ? PLUS_NARY : MINUS_BINARY;
      chain = CalcOperObj::Create2(op, term, chain);
    }

    const std::string name = ObjectName(i, is_function);
    GSimID id;
    if (!objects.GetNewID(name, uuid, uuid, kRandMod, "", &id, message)) {
      delete chain;
      return false;
    }
    // The chains above refer to objects by their position.
    TVSIM_ASSERT(id == GSimID(i));
    CalcObj* value = CalcOperObj::Create1(SIN_UNARY, chain);
    DataObj* obj = nullptr;
    if (is_function) {
      CalcObj* expression = CalcOperObj::Create2(ASSIGN_BINARY, new CalcVarObj(id, name), value);
      obj = new FunctionObj(id, expression, step);
    } else {
      CalcObj* init =
          CalcOperObj::Create2(ASSIGN_BINARY, new CalcVarObj(id, name),
                               new CalcConstObj(values.CreateDataValDouble(RandDouble(-1.0, 1.0))));
      CalcObj* derivative = CalcOperObj::Create2(ASSIGN_BINARY, new CalcVarObj(id, name), value);
      obj = new OrdinaryDiffEqObj(id, derivative, step, init);
    }
    objects[id] = obj;
  }
  return true;
}

}  // namespace tvsim
