/*
 * Runs a host program as a child process of the test. Start writes the registry entries, spawns
 * the program and waits until the pid file for its role names that child; Stop ends it with
 * SIGTERM and collects its exit status. The role set by Start also selects the log and the status
 * query, so the other methods refer to the host started last. pid_ tells whether there is a
 * process to stop, while last_ outlives it for the search in the debug logs.
 */
#include "kvtest/hosts.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "kvtest/kvtest.h"
#include "plat/device.h"
#include "plat/hostcontrol.h"
#include "plat/gcc_false_positive.h"
#include "plat/time.h"

extern char** environ;

namespace kvtest {
namespace {

using plat::devices::HostRole;

std::filesystem::path logPath(HostRole role) {
  return plat::DeviceRoot() / "run" / (std::string(plat::devices::RoleName(role)) + ".log");
}

// A missing, empty or non-numeric file gives 0, which matches no child's pid.
pid_t readyPid(HostRole role) {
  std::ifstream in(plat::devices::HostPidPath(role));
  long pid = 0;
  return (in >> pid) && pid > 0 ? pid_t(pid) : 0;
}

// The child's exit status once it has ended (-1 while it runs); 128+signal when killed.
int reap(pid_t pid, bool block) {
  int st = 0;
  pid_t r;
  do {
    r = ::waitpid(pid, &st, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  // With WNOHANG, waitpid gives 0 for a child still running, so that case ends here too.
  if (r != pid) return -1;
  if (WIFEXITED(st)) return WEXITSTATUS(st);
  // A host ended by SIGKILL (9) gives 137, which no caller can mistake for the clean 0.
  if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
  return -1;
}

}  // namespace

// Stops at the first write that fails; values written before it stay in the registry.
bool WriteEntry(const ModuleEntry& e) {
  bool ok = SetText(e.key, u"Dll", e.dll) && SetText(e.key, u"Prefix", e.prefix);
  if (e.index) ok = ok && SetDword(e.key, u"Index", *e.index);
  if (e.order) ok = ok && SetDword(e.key, u"Order", *e.order);
  for (const auto& [name, value] : e.values) ok = ok && SetValue(e.key, name, value);
  return ok;
}

bool Host::Start(const HostOptions& options, std::string* error) {
  // One object holds one process: without this a second Start would overwrite pid_ and lose the
  // running host.
  Stop();
  role_ = options.role;
  for (const ModuleEntry& e : options.entries) {
    if (!WriteEntry(e)) {
      *error = "cannot write the registry entry " + plat::ToUtf8(e.key);
      return false;
    }
  }
  UseClock(options.clock);
  plat::MakePrivateDir(plat::DeviceRoot() / "run");
  const std::string exe = BuiltProgram(options.program).string();
  const std::string log = logPath(role_).string();
  std::vector<std::string> args = {exe, "--device", plat::DeviceRoot().string()};
  if (options.program == "kvhost") args.insert(args.end(), {"--role", plat::devices::RoleName(role_)});
  pid_t child = -1;
  plat::devices::control::SpawnOptions spawn;
  spawn.ownSession = false;  // it stays in the test's session
  const int rc = plat::devices::control::SpawnWithLog(args, log, spawn, &child);
  if (rc != 0) {
    *error = "cannot start " + exe;
    return false;
  }
  pid_ = last_ = child;
  int ended = -1;
  // The clock moves only while the host rests: its drivers' start-up waits (a radio's 100 ms
  // for its card) must not pass while the host is only short of processor time.
  bool ready = WaitUntilResting(
      [&] {
        // The pid must be this child's: a file left by an earlier host would otherwise count as
        // ready.
        if (readyPid(role_) == child) return true;
        // A status can be collected only once, so it is kept in ended for the check after the
        // wait.
        ended = reap(child, false);
        return ended >= 0;
      },
      child, options.readyTimeoutMs);
  // Looked at before ready, because the wait also returns true when the child has ended.
  if (ended >= 0) {
    // The child is already reaped; a later Stop must not signal a pid the system may have given to
    // another process.
    pid_ = -1;
    *error = "the " + std::string(plat::devices::RoleName(role_)) + " host ended at start (status " +
             std::to_string(ended) + "):\n" + Log();
    return false;
  }
  if (!ready) {
    Stop();
    *error = "the " + std::string(plat::devices::RoleName(role_)) + " host did not get ready:\n" + Log();
    return false;
  }
  return true;
}

bool Host::Stop() {
  if (pid_ <= 0) return true;
  ::kill(pid_, SIGTERM);
  int status = -1;
  // A host's drivers may wait on the device clock as they stop: a virtual clock moves on.
  if (!WaitUntil([&] { return (status = reap(pid_, false)) >= 0; }, 60000)) {
    ::kill(pid_, SIGKILL);
    // SIGKILL cannot be caught, so a blocking wait is enough here. The status becomes 137 and Stop
    // returns false.
    status = reap(pid_, true);
  }
  pid_ = -1;
  return status == 0;
}

bool Host::Loaded(const std::string& deviceName) const {
  plat::devices::HostStatus status;
  if (!plat::devices::QueryHostStatus(role_, &status)) return false;
  for (const auto& e : status.entries)
    if (e.name == deviceName && e.loaded) return true;
  return false;
}

std::string Host::Log() const {
  std::ifstream in(logPath(role_));
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> Host::DebugLines() const {
  std::vector<std::string> lines;
  // With an error code, a missing debug directory gives an empty loop and so no lines, not an
  // exception.
  std::error_code ec;
  KV_GCC_FALSE_POSITIVE_BEGIN  // GCC 12: literal joined to a moved string
  const std::string suffix = "." + std::to_string(last_) + ".log";
  KV_GCC_FALSE_POSITIVE_END
  for (auto& entry : std::filesystem::directory_iterator(plat::DeviceRoot() / "run" / "debug", ec)) {
    const std::string name = entry.path().filename().string();
    // The length is tested first because the unsigned subtraction would wrap on a shorter name.
    // The leading dot keeps pids apart: ".12.log" does not match "a.112.log".
    if (name.size() < suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
    std::ifstream in(entry.path());
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
  }
  return lines;
}

}  // namespace kvtest
