/*
 * Makes network namespaces and small networks for tests. EnterNetns moves the caller into a new
 * namespace, while a Netns keeps another one alive through a forked child that does nothing but
 * pause, and Shell enters that one by the child's pid. TwoHopNet links the caller's namespace to a
 * router and the router to a destination. Its client end is made wherever the caller is, so
 * EnterNetns comes first if the machine's own network is to stay as it was.
 */
#include "kvtest/netns.h"

#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>

#include "kvtest/run.h"

namespace kvtest {
namespace {

bool OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  const std::string dirs = path ? path : "/usr/sbin:/usr/bin:/sbin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    if (::access((dirs.substr(start, end - start) + "/" + program).c_str(), X_OK) == 0) return true;
    // Moves past the colon; after the last directory start exceeds the size and the loop ends.
    // "/a:/b" is tried at 0 and 3, then start is 6.
    start = end + 1;
  }
  return false;
}

// Never creates a file, and sends the text in a single write, as the id map files under /proc
// require. A short write counts as failure.
bool WriteFile(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

// The namespaces this process may make: a network namespace alone as root, else with a user
// namespace of its own. 0, or the errno of the refusal.
int Unshare() {
  if (::geteuid() == 0 && ::unshare(CLONE_NEWNET) == 0) return 0;
  // Read before unshare: in a new user namespace without a map both calls would give the overflow
  // id.
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return errno;
  // The kernel refuses an unprivileged write to gid_map until setgroups is denied, so this comes
  // first. If it fails, the write of gid_map shows it.
  WriteFile("/proc/self/setgroups", "deny");
  // "0 1000 1" makes user 1000 outside appear as root inside, for a range of one id.
  if (!WriteFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
      !WriteFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
    return EPERM;
  return 0;
}

bool LoopbackUp() {
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  ifreq r{};
  std::strncpy(r.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ::ioctl(s, SIOCGIFFLAGS, &r) == 0;
  // Adds to the flags just read, so that the others of the interface are kept.
  r.ifr_flags = static_cast<short>(r.ifr_flags | IFF_UP | IFF_RUNNING);
  ok = ok && ::ioctl(s, SIOCSIFFLAGS, &r) == 0;
  ::close(s);
  return ok;
}

}  // namespace

// An empty text means namespaces can be made. The check runs once per process, and later calls
// return the same answer.
std::string NetnsUnavailable() {
  static std::once_flag once;
  static std::string reason;
  std::call_once(once, [] {
    for (const char* program : {"ip", "nsenter", "unshare"})
      if (!OnPath(program)) {
        reason = std::string("the program \"") + program + "\" is not installed";
        return;
      }
    std::string out;
    // Having the programs is not enough, as the kernel may refuse; only a real attempt shows it.
    if (!RunCommand({"unshare", ::geteuid() == 0 ? "-n" : "-rn", "true"}, &out))
      reason = "this user cannot make network namespaces here (unshare -rn fails: " + out + ")";
  });
  return reason;
}

bool EnterNetns(std::string* error) {
  if (const int e = Unshare(); e != 0) {
    *error = std::string("unshare: ") + std::strerror(e);
    return false;
  }
  if (!LoopbackUp()) {
    *error = "loopback cannot be brought up";
    return false;
  }
  return true;
}

bool RunCommand(const std::vector<std::string>& argv, std::string* output) {
  if (argv.empty()) return false;
  const ProgramRun r = RunProgram(argv[0], std::vector<std::string>(argv.begin() + 1, argv.end()));
  // Filled in on failure too, so that callers can put the command's own message in their error.
  if (output) *output = r.output;
  return r.code == 0;
}

Netns::~Netns() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    // Reaps the holder so that no zombie stays; the loop repeats a wait broken off by a signal.
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}

// Returns true only after the child reports its own namespace; before that, entering by its pid
// would lead into the parent's. The death signal follows the thread that forked, so that thread
// must live as long as the namespace is needed.
bool Netns::Start(std::string* error) {
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) {
    *error = "pipe";
    return false;
  }
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only system calls from here: the parent may have threads.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The death signal covers only a parent that ends after prctl. One that ended earlier shows as
    // a changed parent pid.
    if (::getppid() != parent) ::_exit(1);
    const char ok = ::unshare(CLONE_NEWNET) == 0 ? 1 : 0;
    if (::write(ready[1], &ok, 1) != 1 || !ok) ::_exit(1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char ok = 0;
  // The parent's write end is closed by now, so a child that dies without a word gives end of file
  // here instead of a read that never returns.
  const bool started = pid > 0 && ::read(ready[0], &ok, 1) == 1 && ok == 1;
  ::close(ready[0]);
  // Kept even when the start failed, so that the destructor reaps the child.
  if (pid > 0) pid_ = pid;
  if (!started) {
    *error = "a namespace holder did not start";
    return false;
  }
  return true;
}

bool Netns::Shell(const std::string& commands, std::string* output) {
  return RunCommand({"nsenter", "--net=/proc/" + std::to_string(pid_) + "/ns/net", "sh", "-c", commands}, output);
}

// The name is a path below /proc/sys/net, such as ipv4/ip_forward, and the setting belongs to the
// caller's network namespace.
bool SetNetSysctl(const std::string& name, const std::string& value) {
  return WriteFile("/proc/sys/net/" + name, value);
}

bool TwoHopNet::Build(std::string* error) {
  if (!router.Start(error) || !destination.Start(error)) return false;
  std::string out;
  // Captures out by reference, so the message carries the output of the command that failed last.
  auto fail = [&](const char* what) {
    *error = std::string(what) + ": " + out;
    return false;
  };
  // ip takes a pid as the name of a namespace, which puts the far end of each veth pair straight
  // into its holder.
  const std::string r = std::to_string(router.pid()), d = std::to_string(destination.pid());
  if (!RunCommand({"ip", "link", "add", "kvc0", "type", "veth", "peer", "name", "kvr0", "netns", r}, &out))
    return fail("veth client-router");
  if (!RunCommand({"ip", "addr", "add", std::string(kClient) + "/24", "dev", "kvc0"}, &out) ||
      !RunCommand({"ip", "link", "set", "kvc0", "up"}, &out) ||
      !RunCommand({"ip", "route", "add", "default", "via", kRouter}, &out))
    return fail("client");
  if (!router.Shell("ip link set lo up && ip addr add " + std::string(kRouter) +
                        "/24 dev kvr0 && ip link set kvr0 up && echo 1 > /proc/sys/net/ipv4/ip_forward && "
                        "ip route add blackhole 10.49.3.0/24 && "
                        "ip link add kvr1 type veth peer name kvd0 netns " + d +
                        " && ip addr add 10.49.2.1/24 dev kvr1 && ip link set kvr1 up",
                    &out))
    return fail("router");
  // The default route leads back through the router; without it, replies to the client's network
  // would have no way out.
  if (!destination.Shell("ip link set lo up && ip addr add " + std::string(kDestination) +
                             "/24 dev kvd0 && ip link set kvd0 up && ip route add default via 10.49.2.1",
                         &out))
    return fail("destination");
  return true;
}

}  // namespace kvtest
