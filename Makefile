# Thin wrapper over CMake. `make run` builds the library and runs the main job;
# `make test` runs every test under the sanitizers, then in a plain Release build,
# then builds a small program against an installed copy of the library.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
RELEASE_DIR := build/release
TEST_DIR := build/test
TEST_RELEASE_DIR := build/test-release
# ccache speeds up rebuilds where it is installed; nothing needs it.
LAUNCHER := $(shell command -v ccache 2>/dev/null)
CMAKE_LAUNCHER := $(if $(LAUNCHER),-DCMAKE_CXX_COMPILER_LAUNCHER=$(LAUNCHER))

BENCH_DIR := build/bench
FUZZ_DIR := build/fuzz
# Seconds each fuzz target runs, how many run at once, and which (default: all).
FUZZ_TIME ?= 60
FUZZ_JOBS ?= 3
FUZZ_TARGETS ?=

.PHONY: deps fuzz-deps run test bench fuzz clean

deps:
	bash scripts/install-deps.sh

run: deps
	cmake -S . -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=Release -DTVSIM_TESTS=OFF -DTVSIM_BENCH=OFF $(CMAKE_LAUNCHER) >/dev/null
	cmake --build $(RELEASE_DIR) -j $(JOBS)
	bash scripts/run-main.sh $(RELEASE_DIR)

# A test that hangs is ended after CTEST_TIMEOUT seconds: far above what the longest suites
# take under the sanitizers on a busy machine (about 260 s with two busy loops per core), so
# that only a hang meets it. A failed test gets one more run; every retry is shown in the
# output, and no test needs one.
CTEST_TIMEOUT ?= 900
CTEST_FLAGS ?= --timeout $(CTEST_TIMEOUT) --repeat until-pass:2

# The suite runs twice: under the sanitizers, and in a plain Release build, where faults that
# depend on memory layout show that the sanitizers' own layout can hide.
# Neither tree builds the benchmarks: no test runs them, and `make bench` has a tree of its own.
test: deps
	cmake -S . -B $(TEST_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTVSIM_SANITIZE=ON -DTVSIM_BENCH=OFF $(CMAKE_LAUNCHER) >/dev/null
	cmake --build $(TEST_DIR) -j $(JOBS)
	cd $(TEST_DIR) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS) $(CTEST_FLAGS)
	cmake -S . -B $(TEST_RELEASE_DIR) -DCMAKE_BUILD_TYPE=Release -DTVSIM_SANITIZE=OFF -DTVSIM_BENCH=OFF $(CMAKE_LAUNCHER) >/dev/null
	cmake --build $(TEST_RELEASE_DIR) -j $(JOBS)
	cd $(TEST_RELEASE_DIR) && ctest --output-on-failure -j $(JOBS) $(CTEST_FLAGS)
	bash scripts/check-install.sh $(TEST_RELEASE_DIR) $(JOBS)

# The --fuzz run checks every base package as well.
fuzz-deps:
	bash scripts/install-deps.sh --fuzz

# The fuzz harnesses under clang with libFuzzer, ASan and UBSan, each run for
# FUZZ_TIME seconds; `make test` replays their kept inputs without libFuzzer.
fuzz: fuzz-deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DTVSIM_SANITIZE=ON -DTVSIM_FUZZ=ON -DTVSIM_BENCH=OFF $(CMAKE_LAUNCHER) \
	  -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >/dev/null
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzz_all
	bash fuzz/run.sh $(FUZZ_DIR) $(FUZZ_TIME) $(FUZZ_JOBS) $(FUZZ_TARGETS)

# Builds the benchmarks in a Release tree, runs them, and prints the
# library's time against the hand-written baselines, one line each.
bench: deps
	cmake -S . -B $(BENCH_DIR) -DCMAKE_BUILD_TYPE=Release -DTVSIM_SANITIZE=OFF -DTVSIM_TESTS=OFF -DTVSIM_BENCH=ON $(CMAKE_LAUNCHER) >/dev/null
	cmake --build $(BENCH_DIR) -j $(JOBS) --target driver_bench integ_bench calc_bench sbml_chain_bench sbml_load_bench writers_bench
	python3 bench/summary.py $(BENCH_DIR)/bench

clean:
	rm -rf build
