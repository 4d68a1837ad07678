// Network namespaces for tests that send packets beyond loopback: a test never sends to a
// network that is not its own, so it runs those cases in a child process that has a network
// namespace of its own, joined by veth pairs to further namespaces it makes.
//
// Use: the parent skips with NetnsUnavailable()'s reason when it is not empty, else runs a
// KV_CHILD function whose first act (while the child has one thread) is EnterNetns, and
// which then builds what it needs (TwoHopNet) and runs its cases. Every namespace ends with
// the child.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace kvtest {

// Why this machine cannot give a test a network namespace of its own ("" when it can): no
// user or network namespaces for this user, or no "ip", "nsenter" or "unshare" program.
// Checked once per process.
std::string NetnsUnavailable();

// Moves the calling process into a new network namespace (and a user namespace of its own
// when it is not root) with loopback up. Call it first thing in a child, while the process
// has a single thread. False with *error.
bool EnterNetns(std::string* error);

// Runs a program (argv[0] found on PATH) and waits for it; true when it exits with 0. Its
// output and errors go to *output when given.
bool RunCommand(const std::vector<std::string>& argv, std::string* output = nullptr);

// A further network namespace, held by a sleeping process of its own.
class Netns {
 public:
  Netns() = default;
  ~Netns();
  Netns(const Netns&) = delete;
  Netns& operator=(const Netns&) = delete;
  bool Start(std::string* error);
  pid_t pid() const { return pid_; }
  // Runs a shell command line inside the namespace; true when it exits with 0.
  bool Shell(const std::string& commands, std::string* output = nullptr);

 private:
  pid_t pid_ = -1;
};

// Client, router and destination joined by veth pairs. The calling process's namespace is
// the client, 10.49.1.2/24, routed through the router 10.49.1.1; the router forwards to
// the destination 10.49.2.2 (its side 10.49.2.1) and drops 10.49.3.0/24 without a word (a
// blackhole route). Loopback is up everywhere.
struct TwoHopNet {
  static constexpr const char* kClient = "10.49.1.2";
  static constexpr const char* kRouter = "10.49.1.1";
  static constexpr const char* kDestination = "10.49.2.2";
  static constexpr const char* kSilent = "10.49.3.1";

  bool Build(std::string* error);
  Netns router;
  Netns destination;
};

// Writes a sysctl of the calling process's namespace (name as a path below
// /proc/sys/net, for example "ipv4/ping_group_range"); false when it cannot be written.
bool SetNetSysctl(const std::string& name, const std::string& value);

}  // namespace kvtest
