// Benchmark cases guarded against a failed run, for every benchmark program.
//
// Google Benchmark 1.7.1 computes a case's aggregates (mean, median, ...) with the list of
// statistics it keeps in the report of the case's first repetition, and it keeps that list only
// in the report of a repetition without an error. When the first repetition fails
// (SkipWithError) and two or more later ones pass, it follows an unset pointer while it
// aggregates, before it reports anything: the program crashes, or prints garbage.
//
// A guarded case never gets there: once a run of it has failed, every later run of it in the
// process fails at once with "not measured: an earlier run of this case failed", without
// running. The run that failed keeps its own message in its row, and the case reports no
// aggregates. Cases registered together (one family: its arguments, its thread counts) share
// the record. A case that never fails runs and reports as it would unguarded.
//
//   KV_BENCHMARK(BM_Connect)->Apply(Shape);                  in place of BENCHMARK(BM_Connect)
//   kvtest::RegisterGuardedBenchmark("BM_Connect", BM_Connect);  in place of RegisterBenchmark
#pragma once

#include <benchmark/benchmark.h>

#include <string>

namespace kvtest {

using BenchmarkFunction = void (*)(benchmark::State&);

// The message of a guarded case's run after a failed one.
inline constexpr const char* kNotMeasuredAfterFailure = "not measured: an earlier run of this case failed";

// benchmark::RegisterBenchmark(name, function), guarded.
benchmark::internal::Benchmark* RegisterGuardedBenchmark(const std::string& name, BenchmarkFunction function);

}  // namespace kvtest

// BENCHMARK(function), guarded.
#define KV_BENCHMARK(function) \
  BENCHMARK_PRIVATE_DECLARE(_kv_benchmark_) = ::kvtest::RegisterGuardedBenchmark(#function, function)
