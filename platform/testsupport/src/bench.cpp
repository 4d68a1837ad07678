#include "kvtest/bench.h"

#include <atomic>
#include <memory>

namespace kvtest {

benchmark::internal::Benchmark* RegisterGuardedBenchmark(const std::string& name, BenchmarkFunction function) {
  // Set by the first run that ends with an error; the threads of one run may set it together.
  auto failed = std::make_shared<std::atomic<bool>>(false);
  return benchmark::RegisterBenchmark(name.c_str(), [function, failed](benchmark::State& state) {
    if (failed->load()) {
      state.SkipWithError(kNotMeasuredAfterFailure);
      return;
    }
    function(state);
    if (state.error_occurred()) failed->store(true);
  });
}

}  // namespace kvtest
