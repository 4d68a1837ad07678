// Test support shared by every test program: a temporary device per test, and child
// processes that run a named function of the same test program.
//
// A child is the test program itself started again with "--kv-child=NAME args...": its
// main runs the function registered with KV_CHILD(NAME) instead of the tests, with the
// parent's device root, and exits with the function's result.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "kvtest/run.h"

namespace kvtest {

// A fresh, owner-only device root for the lifetime of the object; it becomes the process's
// device root and is removed afterwards.
class TempDevice {
 public:
  TempDevice();
  ~TempDevice();
  TempDevice(const TempDevice&) = delete;
  TempDevice& operator=(const TempDevice&) = delete;
  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
};

using ChildMain = std::function<int(const std::vector<std::string>& args)>;

// Registers a child function under a name (use KV_CHILD).
bool RegisterChild(const char* name, ChildMain fn);

// A running child process.
class Child {
 public:
  Child() = default;
  Child(Child&& o) noexcept : pid_(o.pid_) { o.pid_ = -1; }
  Child& operator=(Child&& o) noexcept;
  ~Child();
  pid_t pid() const { return pid_; }
  // Waits for the child and returns its exit status (128+signal when killed).
  int wait();
  // Waits at most timeoutMs of real time; returns -1 when the child is still running.
  int waitFor(int timeoutMs);
  void kill(int sig = 9);

 private:
  friend Child StartChild(const std::string&, const std::vector<std::string>&);
  pid_t pid_ = -1;
};

// Starts the named child function in a new process of this test program.
Child StartChild(const std::string& name, const std::vector<std::string>& args = {});

// Runs a child to completion and returns its exit status.
int RunChild(const std::string& name, const std::vector<std::string>& args = {});

// Path of a program built by the project (build/bin/NAME), for tests and benchmarks that
// start them: under KV_BUILD_DIR when it is set, else beside the running program or in the
// bin/ folder beside its own (a benchmark in build/bench).
std::filesystem::path BuiltProgram(const std::string& name);

// The built kvdevice run on this process's device ("--device" and the device root, then
// args): its exit status and output (standard error included).
ProgramRun Kvdevice(const std::vector<std::string>& args);

// Called by the test main: runs a child function when argv asks for one. Returns -1 when
// this process is not a child.
int MaybeRunChild(int argc, char** argv);

}  // namespace kvtest

#define KV_CHILD_CAT2(a, b) a##b
#define KV_CHILD_CAT(a, b) KV_CHILD_CAT2(a, b)
#define KV_CHILD(name)                                                                       \
  static int kv_child_##name(const std::vector<std::string>& args);                         \
  static const bool KV_CHILD_CAT(kv_child_reg_, name) = ::kvtest::RegisterChild(#name, kv_child_##name); \
  static int kv_child_##name([[maybe_unused]] const std::vector<std::string>& args)
