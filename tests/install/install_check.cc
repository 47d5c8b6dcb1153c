// Runs the decay model A -> B (k = 0.5, from A = 1) under Runge-Kutta for
// t = 0 to 10 through the installed library and checks A(10) = exp(-5).
// Usage: install_check MODEL.tvml RESULT.csv. Exit status 0 when the run and
// its result are right.

#include <cmath>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "base/message.h"
#include "core/tvide_sim.h"
#include "interfaces/multivariate_interface.h"
#include "interfaces/runge_kutta_interface.h"
#include "interfaces/tvml2_interface.h"
#include "pb/ipc.pb.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: install_check MODEL.tvml RESULT.csv\n";
    return 2;
  }
  // The generated protobuf classes are part of the installed headers.
  ipc::MultivariateInterfaceParameter csv_parameter;
  csv_parameter.set_url(argv[2]);

  tvsim::SimInitOptions options;
  options.set_sim_length(base::TimeDuration(10));
  options.set_sim_step(base::TimeStep(1, 100));
  tvsim::TVML2Interface model(argv[1], false);
  tvsim::RungeInterface integrator;
  tvsim::MultivariateInterface csv(csv_parameter.url(), 100);
  base::Message message;
  bool ok = false;
  {
    tvsim::TVIDE_Sim sim(options);
    sim.set_model_interface(&model);
    sim.RegisterInterface(&integrator);
    sim.RegisterInterface(&csv);
    ok = sim.Initialize(&message);
    while (ok && !sim.IsSimDone()) ok = sim.AdvanceStep(&message);
    sim.Finalize();
  }
  if (!ok || !csv.close_error().empty()) {
    std::cerr << "install_check: " << message.GetError() << csv.close_error() << "\n";
    return 1;
  }
  // The last line: "10,<A>,<B>".
  std::ifstream in(argv[2]);
  std::string line;
  std::string last;
  while (std::getline(in, line)) last = line;
  double t = 0.0;
  double a = 0.0;
  char comma = 0;
  std::istringstream fields(last);
  if (!(fields >> t >> comma >> a) || t != 10.0 || std::fabs(a - std::exp(-5.0)) > 1e-9) {
    std::cerr << "install_check: unexpected last row: " << last << "\n";
    return 1;
  }
  std::cout << "install_check: A(10) = " << a << "\n";
  return 0;
}
