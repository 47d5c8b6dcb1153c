#!/usr/bin/env python3
"""Runs the benchmarks that the library is measured by and prints one line
per comparison:

  ratio NAME LIBRARY_NS HANDWRITTEN_NS RATIO
  perstep NAME NS
  peak NAME KB_PER_SPECIES
  growth NAME EXPONENT

Usage: summary.py BENCH_BINARY_DIR. Each benchmark program runs with its
console output shown; the times are its median of a few repetitions,
interleaved, or the least of them where a benchmark reports that ("min"):
the loads, each of which does the same work every time, so that a slow
spell of the machine during one repetition does not count.

Every program runs in several processes. A benchmark's time is the least
over all of them, and a ratio, which compares two benchmarks within one
process, the median of its processes' ratios. A load of 64000 modules
walks a heap of a few hundred megabytes, and its time depends on where the
pages of the process happen to lie: on a virtual machine the same load took
1.5 s in one process and 2.5 s in the next, each steady within 3% over its
own repetitions. The steps of the SBML chain, whose instruction count per
step is the same in every process, took 5.4 ns per state and step in one
process and 7.0 ns in the next. No repetition within one process evens
that out.

The guarded loads (BM_GuardedLoad) are of shapes whose load has grown
faster than linearly and may take minutes. A load whose first run took
longer than a few seconds is timed once more and not repeated (its entry
reports "once"), and one that ran past its budget reports the budget, a
bound from below ("over_budget"): its growth line reads ">= EXPONENT".
Neither runs in a further process, so that the whole summary stays within
minutes.
"""

import json
import math
import os
import subprocess
import sys
import tempfile

REPETITIONS = 5

# Processes each program runs in.
PROCESSES = 3

# program: repetitions in each process; the others run REPETITIONS.
SPREAD = {"sbml_load_bench": 2}

# The guarded loads: (shape, small size); the large size is 8 times it.
GUARDED = [
    # An assignment rule p = k_1 S_1 + ... + k_K S_K.
    ("sbml-rule-terms", 2000),
    # A Level 2 kinetic law of K terms k M_i, its species named as modifiers.
    ("sbml-l2-modifiers", 8000),
    # A kinetic law of K calls of f(x) = x * 1.
    ("sbml-law-calls", 1000),
    # A TVML unit of K states listed from the highest id down.
    ("descending-states", 8000),
]

# (program, benchmarks it runs)
RUNS = [
    ("driver_bench", ["BM_ChainDriverStep", "BM_ChainHandWrittenStep"]),
    ("integ_bench", ["BM_ChainRungeKuttaWholeRun", "BM_ChainRungeKuttaSteps",
                     "BM_ChainRungeKuttaHandWritten",
                     "BM_ChainAdamsMoultonSteps", "BM_ChainCvodeHandWritten"]),
    ("calc_bench", ["BM_Chain_Program", "BM_Chain_Native"]),
    ("sbml_chain_bench", ["BM_SbmlChainRungeKuttaStep", "BM_TvmlChainRungeKuttaStep"]),
    ("sbml_load_bench", ["BM_SbmlChainLoad/8000/real_time", "BM_TvmlChainLoad/8000/real_time",
                         "BM_LibsbmlChainRead/8000/real_time",
                         "BM_TvmlChainLoad/32000/real_time"]
     + ["BM_ShapeLoad/%s/%d/real_time" % (shape, size)
        for shape in ("wide-ports", "wide-readers", "spread-readers", "templates",
                      "sbml-bridges")
        for size in (8000, 64000)]),
    ("sbml_load_bench", ["BM_GuardedLoad/%s/%d/manual_time" % (shape, size)
                         for shape, small in GUARDED
                         for size in (small, 8 * small)]),
    # A TVML function that is a piecewise of K clauses: its whole
    # initialisation, byte code included.
    ("sbml_load_bench", ["BM_GuardedPiecewiseLoad/%d/manual_time" % size
                         for size in (8000, 64000)]),
    ("writers_bench", ["BM_WritersTvdf/real_time", "BM_WritersCsv/real_time",
                       "BM_WritersText/real_time"]),
]

# NAME: (library benchmark, hand-written benchmark)
RATIOS = [
    ("chain-euler-step", "BM_ChainDriverStep", "BM_ChainHandWrittenStep"),
    ("chain-rk-run", "BM_ChainRungeKuttaWholeRun", "BM_ChainRungeKuttaHandWritten"),
    # The steps alone, without the run's set-up and teardown.
    ("chain-rk-steps", "BM_ChainRungeKuttaSteps", "BM_ChainRungeKuttaHandWritten"),
    ("chain-am-steps", "BM_ChainAdamsMoultonSteps", "BM_ChainCvodeHandWritten"),
    ("calc-chain", "BM_Chain_Program", "BM_Chain_Native"),
    # The SBML chain's steps against the same chain as TVML modules.
    ("sbml-chain-rk-vs-tvml", "BM_SbmlChainRungeKuttaStep", "BM_TvmlChainRungeKuttaStep"),
    # The SBML chain's load against the same chain as TVML modules.
    ("sbml-load-8000", "BM_SbmlChainLoad/8000/real_time", "BM_TvmlChainLoad/8000/real_time"),
    # The same load against libSBML's own reading of the file.
    ("sbml-load-vs-libsbml-8000", "BM_SbmlChainLoad/8000/real_time",
     "BM_LibsbmlChainRead/8000/real_time"),
    # Whole runs writing every step as text against the same rows in TVDF.
    ("writers-csv", "BM_WritersCsv/real_time", "BM_WritersTvdf/real_time"),
    ("writers-text", "BM_WritersText/real_time", "BM_WritersTvdf/real_time"),
    # One wide unit against the same readers spread over a unit each.
    ("wide-unit-ports-vs-spread-64000", "BM_ShapeLoad/wide-ports/64000/real_time",
     "BM_ShapeLoad/spread-readers/64000/real_time"),
    ("wide-unit-readers-vs-spread-64000", "BM_ShapeLoad/wide-readers/64000/real_time",
     "BM_ShapeLoad/spread-readers/64000/real_time"),
]

# NAME: (benchmark, counter in nanoseconds)
PERSTEP = [
    ("sbml-chain-rk", "BM_SbmlChainRungeKuttaStep", "ns_per_state_step"),
]

# NAME: (benchmark, counter in KB per species)
PEAK = [
    ("sbml-load-8000", "BM_SbmlChainLoad/8000/real_time", "peak_kb_per_species"),
    # KB per module.
    ("tvml-load-32000", "BM_TvmlChainLoad/32000/real_time", "peak_kb_per_species"),
]

# NAME: (benchmark at the small size, at the large size, size factor); the
# exponent e of time ~ size^e between them, 1 for a load that grows linearly.
GROWTH = [
    ("wide-unit-ports", "BM_ShapeLoad/wide-ports/8000/real_time",
     "BM_ShapeLoad/wide-ports/64000/real_time", 8),
    ("wide-unit-readers", "BM_ShapeLoad/wide-readers/8000/real_time",
     "BM_ShapeLoad/wide-readers/64000/real_time", 8),
    ("templates", "BM_ShapeLoad/templates/8000/real_time",
     "BM_ShapeLoad/templates/64000/real_time", 8),
    ("sbml-bridges", "BM_ShapeLoad/sbml-bridges/8000/real_time",
     "BM_ShapeLoad/sbml-bridges/64000/real_time", 8),
    ("tvml-piecewise", "BM_GuardedPiecewiseLoad/8000/manual_time",
     "BM_GuardedPiecewiseLoad/64000/manual_time", 8),
] + [(shape, "BM_GuardedLoad/%s/%d/manual_time" % (shape, small),
      "BM_GuardedLoad/%s/%d/manual_time" % (shape, 8 * small), 8)
     for shape, small in GUARDED]

UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def run_once(directory, program, names, repetitions):
    """The entries of the named benchmarks, by name, from one process: the
    least of their repetitions where they report it, else their median."""
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        command = [os.path.join(directory, program),
                   "--benchmark_filter=^(" + "|".join(names) + ")$",
                   "--benchmark_repetitions=%d" % repetitions,
                   # Repetitions of the compared benchmarks alternate, so
                   # that a slow spell of the machine hits both alike.
                   "--benchmark_enable_random_interleaving=true",
                   "--benchmark_report_aggregates_only=true",
                   "--benchmark_out=" + out.name, "--benchmark_out_format=json"]
        subprocess.run(command, check=True)
        with open(out.name) as f:
            report = json.load(f)
    entries = {}
    for entry in report["benchmarks"]:
        aggregate = entry.get("aggregate_name")
        if aggregate == "min" or (aggregate == "median" and entry["run_name"] not in entries):
            entries[entry["run_name"]] = entry
    return entries


def entry_ns(entry):
    return entry["real_time"] * UNIT_NS[entry["time_unit"]]


def run(directory, program, names):
    """The entries of the named benchmarks, by name: of each, the entry of
    the least time over the program's processes; and each process's
    entries, by name."""
    repetitions = SPREAD.get(program, REPETITIONS)
    entries = {}
    processes = []
    for _ in range(PROCESSES):
        # A load measured once stands as it is.
        names = [name for name in names
                 if not entries.get(name, {}).get("once")]
        if not names:
            break
        processes.append(run_once(directory, program, names, repetitions))
        for name, entry in processes[-1].items():
            kept = entries.get(name)
            if kept is None or entry_ns(entry) < entry_ns(kept):
                entries[name] = entry
    return entries, processes


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    directory = sys.argv[1]
    results = {}
    processes = []
    for program, names in RUNS:
        least, each = run(directory, program, names)
        results.update(least)
        processes.extend(each)

    def ns(name):
        return entry_ns(results[name])

    print()
    # A ratio compares the two benchmarks within one process, whose
    # repetitions alternate, and stands as its median over the processes.
    for name, library, handwritten in RATIOS:
        pairs = sorted((entry_ns(entries[library]) / entry_ns(entries[handwritten]),
                        entry_ns(entries[library]), entry_ns(entries[handwritten]))
                       for entries in processes
                       if library in entries and handwritten in entries)
        ratio, lib_ns, hand_ns = pairs[(len(pairs) - 1) // 2]
        print("ratio %s %.1f %.1f %.2f" % (name, lib_ns, hand_ns, ratio))
    for name, benchmark, counter in PERSTEP:
        print("perstep %s %.1f" % (name, results[benchmark][counter]))
    for name, benchmark, counter in PEAK:
        print("peak %s %.1f" % (name, results[benchmark][counter]))
    for name, small, large, factor in GROWTH:
        if small not in results or large not in results:
            print("growth %s failed" % name)
            continue
        exponent = math.log(ns(large) / ns(small)) / math.log(factor)
        if results[small].get("over_budget"):
            print("growth %s unknown (its smaller load ran past %.0f s)" % (name, ns(small) / 1e9))
        elif results[large].get("over_budget"):
            print("growth %s >= %.2f (its larger load ran past %.0f s)"
                  % (name, exponent, ns(large) / 1e9))
        else:
            print("growth %s %.2f" % (name, exponent))


if __name__ == "__main__":
    main()
