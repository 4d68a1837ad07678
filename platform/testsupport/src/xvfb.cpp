#include "kvtest/xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kvwin/xauth.h"

namespace kvtest {
namespace {

constexpr char kSilent[] = "Xvfb named no display in time";

}  // namespace

bool OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  const std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(start, end - start);
    candidate += '/';
    candidate += program;
    if (access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

bool Xvfb::Start(int timeoutMs) {
  // Once on a machine loaded far past its processors a server stayed silent past its time
  // while the next one came up at once: a silent server is replaced once.
  if (startOnce(timeoutMs)) return true;
  if (error_ != kSilent) return false;
  return startOnce(timeoutMs);
}

bool Xvfb::startOnce(int timeoutMs) {
  Stop();
  error_.clear();
  // The cookie in a folder of the test's own, which only the test's user can enter.
  const char* tmp = std::getenv("TMPDIR");
  std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/kvtest-xvfb.XXXXXX";
  if (!mkdtemp(folder.data())) {
    error_ = std::string("no folder for the X authority: ") + std::strerror(errno);
    return false;
  }
  folder_ = folder;
  authority_ = folder_ + "/Xauthority";
  if (!kvwin::WriteFreshAuthority(authority_, &error_)) {
    removeAuthority();
    return false;
  }
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    error_ = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  // The child gets the pipe's writing end as descriptor 3, where Xvfb writes its display
  // number followed by a newline once it is ready.
  constexpr int kDisplayFd = 3;
  std::vector<std::string> args = {"Xvfb", "-displayfd", std::to_string(kDisplayFd), "-screen", "0",
                                   "1280x1024x24", "-nolisten", "tcp"};
  if (access_ == Access::Cookie) args.insert(args.end(), {"-auth", authority_});
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The server ends with the test process however that ends (a crash or a kill included),
  // so none is left behind: the child asks for SIGTERM when its parent goes. Only calls
  // that are safe after fork until exec.
  const pid_t parent = getpid();
  const int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  pid_ = devnull < 0 ? -1 : fork();
  if (pid_ == 0) {
    if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent) _exit(127);
    if (dup2(fds[1], kDisplayFd) < 0 || dup2(devnull, 1) < 0 || dup2(devnull, 2) < 0) _exit(127);
    if (fds[1] == kDisplayFd) fcntl(kDisplayFd, F_SETFD, 0);
    execvp("Xvfb", argv.data());
    _exit(127);
  }
  const int spawnError = errno;
  if (devnull >= 0) close(devnull);
  close(fds[1]);
  if (pid_ < 0) {
    close(fds[0]);
    pid_ = -1;
    removeAuthority();
    error_ = std::string("Xvfb could not be started: ") + std::strerror(spawnError);
    return false;
  }
  std::string said;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (said.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      error_ = kSilent;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    const int n = poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) continue;
    char buf[32];
    const ssize_t got = read(fds[0], buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      error_ = "Xvfb ended before it named a display";
      break;
    }
    said.append(buf, static_cast<size_t>(got));
    if (said.size() > 16) {
      error_ = "Xvfb named no display";
      break;
    }
  }
  close(fds[0]);
  const size_t nl = said.find('\n');
  if (nl == 0 || nl == std::string::npos || said.find_first_not_of("0123456789") != nl) {
    if (error_.empty()) error_ = "Xvfb named no display";
    Stop();
    return false;
  }
  display_.assign(1, ':');
  display_.append(said, 0, nl);
  return true;
}

void Xvfb::Stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  pid_ = -1;
  display_.clear();
  removeAuthority();
}

void Xvfb::removeAuthority() {
  if (!authority_.empty()) unlink(authority_.c_str());
  if (!folder_.empty()) rmdir(folder_.c_str());
  authority_.clear();
  folder_.clear();
}

}  // namespace kvtest
