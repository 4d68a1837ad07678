// What the kit's benchmarks share: how each runs, and the device they run on.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "kvtest/kvtest.h"
#include "plat/time.h"

namespace kitbench {

// At least a second per repetition, seven repetitions, real time for the iterations and the
// process's processor time over all its threads (the kit's port thread, NDIS, the air) as
// the CPU column. The machine is shared: real time includes the waits for a processor, so
// the processor time and the minimum are the figures to compare.
// A program that registers its cases at run time may take the repetitions from its command line.
inline void Shape(benchmark::internal::Benchmark* b, int repetitions) {
  b->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->MeasureProcessCPUTime()
      ->MinTime(1.0)
      ->Repetitions(repetitions)
      ->ReportAggregatesOnly(true)
      ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
}
inline void Shape(benchmark::internal::Benchmark* b) { Shape(b, 7); }

// A device of the process's own, on the virtual clock.
inline void OnDevice() {
  static kvtest::TempDevice device;
  plat::clock::SetVirtual(true);
}

}  // namespace kitbench
