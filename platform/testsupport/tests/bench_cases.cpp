// The benchmark program of kvtest_bench_tests: three repetitions of one iteration each of a
// guarded case whose first run fails and whose later runs pass, of a guarded case that always
// passes, and of the failing case unguarded (Google Benchmark 1.7.1 follows an unset pointer
// aggregating it: run it alone, --benchmark_filter=Unguarded, to see the library's fault).
#include <benchmark/benchmark.h>

#include "kvtest/bench.h"

namespace {

void FailFirstRun(benchmark::State& state, int& runs) {
  const bool first = runs++ == 0;
  for (auto _ : state) {
    if (first) {
      state.SkipWithError("the first run fails");
      break;
    }
  }
  state.counters["runs"] = double(runs);
}

void BM_FailsFirstRunGuarded(benchmark::State& state) {
  static int runs = 0;
  FailFirstRun(state, runs);
}

void BM_FailsFirstRunUnguarded(benchmark::State& state) {
  static int runs = 0;
  FailFirstRun(state, runs);
}

void BM_PassesGuarded(benchmark::State& state) {
  static int runs = 0;
  ++runs;
  for (auto _ : state) benchmark::DoNotOptimize(runs);
  state.counters["runs"] = double(runs);
}

// Aggregates only, as most programs ask: the library still lists a case's runs when it has no
// aggregates to show.
void Shape(benchmark::internal::Benchmark* b) { b->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true); }

}  // namespace

KV_BENCHMARK(BM_FailsFirstRunGuarded)->Apply(Shape);
KV_BENCHMARK(BM_PassesGuarded)->Apply(Shape);
BENCHMARK(BM_FailsFirstRunUnguarded)->Apply(Shape);

BENCHMARK_MAIN();
