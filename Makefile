# Thin wrapper over CMake. `make run` builds the library and runs the main job;
# `make test` builds with the sanitizers and runs every test.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
RELEASE_DIR := build/release
TEST_DIR := build/test

FUZZ_DIR := build/fuzz
# Seconds each fuzz target runs, how many run at once, and which (default: all).
FUZZ_TIME ?= 60
FUZZ_JOBS ?= 3
FUZZ_TARGETS ?=

.PHONY: deps fuzz-deps run test fuzz clean

deps:
	bash scripts/install-deps.sh

run: deps
	cmake -S . -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=Release -DTVSIM_TESTS=OFF -DTVSIM_BENCH=OFF >/dev/null
	cmake --build $(RELEASE_DIR) -j $(JOBS)
	bash scripts/run-main.sh $(RELEASE_DIR)

test: deps
	cmake -S . -B $(TEST_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTVSIM_SANITIZE=ON >/dev/null
	cmake --build $(TEST_DIR) -j $(JOBS)
	cd $(TEST_DIR) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS)

fuzz-deps: deps
	bash scripts/install-deps.sh --fuzz

# The fuzz harnesses under clang with libFuzzer, ASan and UBSan, each run for
# FUZZ_TIME seconds; `make test` replays their kept inputs without libFuzzer.
fuzz: fuzz-deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DTVSIM_SANITIZE=ON -DTVSIM_FUZZ=ON -DTVSIM_BENCH=OFF \
	  -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >/dev/null
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzz_all
	bash fuzz/run.sh $(FUZZ_DIR) $(FUZZ_TIME) $(FUZZ_JOBS) $(FUZZ_TARGETS)

clean:
	rm -rf build
