/*
 * Gives tests a temporary device root, child processes and the paths of built programs. StartChild
 * runs the test's own executable again with "--kv-child=" and a name; in the new process
 * MaybeRunChild looks that name up in the table filled by RegisterChild and returns the function's
 * result. Registration must therefore happen in the new process too, before MaybeRunChild is
 * called.
 */
#include "kvtest/kvtest.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>

#include "plat/device.h"

extern char** environ;

namespace kvtest {
namespace {

// Built on first use, so RegisterChild may run from static initialisers in other source files,
// whatever their order.
std::map<std::string, ChildMain>& children() {
  static std::map<std::string, ChildMain> m;
  return m;
}

std::string selfExe() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  // readlink writes no terminating zero, so the string is built from the returned length.
  return n > 0 ? std::string(buf, n) : std::string();
}

}  // namespace

TempDevice::TempDevice() {
  std::string base = std::filesystem::temp_directory_path() / "kvdev.XXXXXX";
  // mkdtemp replaces the X characters in place, so it needs a writable buffer that ends in a zero.
  std::vector<char> tmpl(base.begin(), base.end());
  tmpl.push_back('\0');
  char* made = ::mkdtemp(tmpl.data());
  root_ = made ? std::filesystem::path(made) : std::filesystem::path(base);
  plat::SetDeviceRoot(root_);
  root_ = plat::DeviceRoot();
}

TempDevice::~TempDevice() {
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

bool RegisterChild(const char* name, ChildMain fn) {
  children()[name] = std::move(fn);
  return true;
}

Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    // The child held so far is ended and reaped first, since its pid is about to be overwritten.
    if (pid_ > 0) kill();
    pid_ = o.pid_;
    // The source gives up the pid, or its destructor would kill the child that has just moved.
    o.pid_ = -1;
  }
  return *this;
}

Child::~Child() {
  if (pid_ > 0) {
    kill();
  }
}

int Child::wait() {
  if (pid_ <= 0) return -1;
  int st = 0;
  while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  if (WIFEXITED(st)) return WEXITSTATUS(st);
  if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
  return -1;
}

// Polls at least once, even with a time-out of 0. When time runs out pid_ stays set, so the caller
// can wait again or kill the child.
int Child::waitFor(int timeoutMs) {
  if (pid_ <= 0) return -1;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      pid_ = -1;
      if (WIFEXITED(st)) return WEXITSTATUS(st);
      if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
      return -1;
    }
    if (std::chrono::steady_clock::now() >= end) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Also reaps the child, with no time limit, so sig has to be a signal that really ends it.
void Child::kill(int sig) {
  if (pid_ <= 0) return;
  ::kill(pid_, sig);
  wait();
}

Child StartChild(const std::string& name, const std::vector<std::string>& args) {
  std::string exe = selfExe();
  std::vector<std::string> argvS{exe, "--kv-child=" + name};
  argvS.insert(argvS.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers lead into the strings of argvS, which must not change from here until the
  // spawn.
  for (auto& s : argvS) argv.push_back(s.data());
  argv.push_back(nullptr);
  // The child finds the device through KOVANE_DEVICE, which SetDeviceRoot exported.
  plat::DeviceRoot();
  Child c;
  pid_t pid = -1;
  if (::posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), environ) == 0) c.pid_ = pid;
  return c;
}

int RunChild(const std::string& name, const std::vector<std::string>& args) {
  Child c = StartChild(name, args);
  return c.wait();
}

std::filesystem::path BuiltProgram(const std::string& name) {
  // KV_BUILD_DIR wins without a look at the disk: with /b, the name kvhost gives /b/bin/kvhost.
  if (const char* b = std::getenv("KV_BUILD_DIR"); b && *b) return std::filesystem::path(b) / "bin" / name;
  // Tests sit in the build's bin/ beside the programs; benchmarks in bench/ beside bin/.
  const auto own = std::filesystem::path(selfExe()).parent_path();
  std::error_code ec;
  if (std::filesystem::exists(own / name, ec)) return own / name;
  const auto beside = own.parent_path() / "bin" / name;
  return std::filesystem::exists(beside, ec) ? beside : own / name;
}

ProgramRun Kvdevice(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"--device", plat::DeviceRoot().string()};
  all.insert(all.end(), args.begin(), args.end());
  return RunProgram(BuiltProgram("kvdevice"), all);
}

int MaybeRunChild(int argc, char** argv) {
  // -1 tells main that this is an ordinary test run; 11 is the length of "--kv-child=".
  if (argc < 2 || std::strncmp(argv[1], "--kv-child=", 11) != 0) return -1;
  std::string name = argv[1] + 11;
  std::vector<std::string> args(argv + 2, argv + argc);
  auto it = children().find(name);
  if (it == children().end()) return 127;
  // A child function must return 0 or more, because main takes a negative result for "not a child"
  // and would run the tests.
  return it->second(args);
}

}  // namespace kvtest
