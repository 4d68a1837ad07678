/*
 * Keeps processors occupied with forked children that spin until they are killed. FromCommandLine
 * takes its own options out of argv and, when asked, builds a load of one child per online
 * processor. The constructor keeps the pid of each successful fork, and the destructor kills and
 * reaps those pids. Moving a load empties the source, so the children have a single owner.
 */
#include "kvtest/busy.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kvtest {
namespace {

// The child of a fork in a process with threads: system calls only, then the spin.
[[noreturn]] void spin(pid_t parent, int nice) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(0);  // the benchmark ended before the line above
  // Nothing of the benchmark's stays open here (a pipe its output goes to ends with it).
  const int null = ::open("/dev/null", O_RDWR);
  for (int fd = 0; fd < 3; ++fd) ::dup2(null, fd);
  ::syscall(SYS_close_range, 3u, ~0u, 0u);
  ::setpriority(PRIO_PROCESS, 0, nice);
  volatile unsigned long n = 0;
  for (;;) n = n + 1;
}

// Accepts the bare name (value becomes null) or name=text (value points after the sign). A longer
// option that only begins with name is refused, so --kv_busy does not swallow --kv_busy_nice=5.
bool takeOption(const char* arg, const char* name, const char** value) {
  const size_t n = std::strlen(name);
  if (std::strncmp(arg, name, n) != 0) return false;
  if (arg[n] == '\0') {
    *value = nullptr;
    return true;
  }
  if (arg[n] != '=') return false;
  *value = arg + n + 1;
  return true;
}

}  // namespace

BusyLoad::BusyLoad(int processes, int nice) : nice_(nice), asked_(processes) {
  const pid_t self = ::getpid();
  for (int i = 0; i < processes; ++i) {
    const pid_t pid = ::fork();
    if (pid == 0) spin(self, nice);
    if (pid < 0) {
      std::fprintf(stderr, "busy load: fork failed (%s); %d of %d processes\n", std::strerror(errno), i, processes);
      break;
    }
    pids_.push_back(pid);
  }
}

BusyLoad::BusyLoad(BusyLoad&& other) noexcept
    : pids_(std::move(other.pids_)), nice_(other.nice_), asked_(other.asked_) {
  other.pids_.clear();
}

BusyLoad::~BusyLoad() {
  // Every child is signalled before the first wait, so none goes on spinning while another is
  // reaped.
  for (pid_t pid : pids_) ::kill(pid, SIGKILL);
  for (pid_t pid : pids_) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

std::optional<BusyLoad> BusyLoad::FromCommandLine(int* argc, char** argv) {
  bool busy = false;
  int nice = 0;
  int kept = 1;
  for (int i = 1; i < *argc; ++i) {
    const char* value = nullptr;
    // An argument such as --kv_busy=3 carries a value, fails this test and stays in argv.
    if (takeOption(argv[i], "--kv_busy", &value) && value == nullptr) {
      busy = true;
      continue;
    }
    if (takeOption(argv[i], "--kv_busy_nice", &value)) {
      char* end = nullptr;
      const long n = value ? std::strtol(value, &end, 10) : -1;
      // The null test must come first, since end is set only when a value was parsed. A rejected
      // value is still removed from argv but does not turn the load on.
      if (value == nullptr || *value == '\0' || *end != '\0' || n < 0 || n > 19) {
        std::fprintf(stderr, "busy load: --kv_busy_nice takes a nice value from 0 to 19; ignored\n");
      } else {
        busy = true;
        nice = static_cast<int>(n);
      }
      continue;
    }
    argv[kept++] = argv[i];
  }
  for (int i = kept; i < *argc; ++i) argv[i] = nullptr;
  *argc = kept;
  if (!busy) return std::nullopt;
  const long cpus = ::sysconf(_SC_NPROCESSORS_ONLN);
  std::optional<BusyLoad> load;
  // sysconf returns -1 on failure; the load then falls back to one process.
  load.emplace(cpus > 0 ? static_cast<int>(cpus) : 1, nice);
  std::fprintf(stderr, "busy load: %s\n", load->Describe().c_str());
  return load;
}

std::string BusyLoad::Describe() const {
  return std::to_string(processes()) + " spinning processes (" +
         (processes() == asked_ ? std::string("one per processor") : "of " + std::to_string(asked_) + " asked") +
         ") at nice " + std::to_string(nice_);
}

}  // namespace kvtest
