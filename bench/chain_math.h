#ifndef TVSIM_BENCH_CHAIN_MATH_H_
#define TVSIM_BENCH_CHAIN_MATH_H_

// The linear chain written by hand: n states, a constant source feeding the
// first, each state relaxing toward its predecessor at rate k:
//   dy_0/dt = k (source - y_0),  dy_i/dt = k (y_{i-1} - y_i)  for i >= 1.
// The baseline that benchmarks of the byte code (and of the driver) compare
// against: the same math, evaluated natively.

namespace tvsim {
namespace bench {

constexpr double kChainRate = 0.5;    // k
constexpr double kChainSource = 1.0;  // the value feeding y_0

// y and dydt point at n consecutive doubles (they may be the state slots of
// a value buffer).
inline void ChainRhs(const double* y, double* dydt, int n, double k = kChainRate,
                     double source = kChainSource) {
  dydt[0] = k * (source - y[0]);
  for (int i = 1; i < n; ++i) dydt[i] = k * (y[i - 1] - y[i]);
}

}  // namespace bench
}  // namespace tvsim

#endif  // TVSIM_BENCH_CHAIN_MATH_H_
