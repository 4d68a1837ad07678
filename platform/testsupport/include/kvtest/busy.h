// Every processor kept busy while a benchmark runs, so that its figures under load come from
// one command on any machine: one process per processor that only spins, started by the
// benchmark itself and ended (by its pid) when the benchmark ends. The load runs in processes
// of its own, so the benchmark's processor time (CLOCK_PROCESS_CPUTIME_ID) does not count it.
//
// A benchmark program takes the option in its main, before Google Benchmark reads the rest:
//   --kv_busy            one spinning process per processor, at the benchmark's own priority
//   --kv_busy_nice=N     the same, the load at nice N (0..19) instead
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace kvtest {

class BusyLoad {
 public:
  // Starts `processes` spinning processes at nice `nice` (each dies with this process, and is
  // ended by the destructor). Fewer start when the system refuses a fork.
  BusyLoad(int processes, int nice);
  ~BusyLoad();
  BusyLoad(const BusyLoad&) = delete;
  BusyLoad& operator=(const BusyLoad&) = delete;

  // Takes the options above out of argv; a load of one process per online processor when
  // one of them was given. A malformed nice value is reported on stderr and ignored.
  static std::optional<BusyLoad> FromCommandLine(int* argc, char** argv);

  int processes() const { return static_cast<int>(pids_.size()); }
  int nice() const { return nice_; }
  // "8 spinning processes (one per processor) at nice 0".
  std::string Describe() const;

  BusyLoad(BusyLoad&& other) noexcept;

 private:
  std::vector<pid_t> pids_;
  int nice_ = 0;
  int asked_ = 0;
};

}  // namespace kvtest
