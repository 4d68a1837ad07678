// kvdevice's live windows: the display, the Xvfb started for a device without one, and the
// device settings that make every program of the device live.
#include "kvdevice_live.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "plat/device.h"
#include "plat/hostcontrol.h"

// Last: Xlib's macros (None, Status, ...) must not reach the headers above.
#include <X11/Xlib.h>

extern char** environ;

namespace kvdevice {
namespace {

namespace control = plat::devices::control;

std::filesystem::path livePath() { return plat::DeviceRoot() / "run" / "live"; }

// Whether an X server answers on the display.
bool answers(const std::string& display) {
  if (display.empty()) return false;
  Display* x = XOpenDisplay(display.c_str());
  if (!x) return false;
  XCloseDisplay(x);
  return true;
}

// The pid when it is still an Xvfb (a pid used again by another program does not count).
bool isXvfb(pid_t pid) {
  if (pid <= 0) return false;
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  return !ec && exe.filename() == "Xvfb";
}

Live readLive() {
  Live live;
  std::ifstream in(livePath());
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("display=", 0) == 0) live.display = line.substr(8);
    if (line.rfind("xvfb=", 0) == 0) live.xvfb = pid_t(std::atol(line.c_str() + 5));
    if (line.rfind("scale=", 0) == 0) live.scale = std::atoi(line.c_str() + 6);
  }
  return live;
}

bool writeLive(const Live& live) {
  const auto tmp = livePath().string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << "display=" << live.display << "\nxvfb=" << live.xvfb << "\nscale=" << live.scale << "\n";
    if (!out) return false;
  }
  ::chmod(tmp.c_str(), 0600);
  std::error_code ec;
  std::filesystem::rename(tmp, livePath(), ec);
  return !ec;
}

// Starts Xvfb on a display it picks itself (-displayfd), detached from this process, and
// waits (20 s at most) until it names the display it serves, which it does once it accepts
// connections.
bool startXvfb(Live* live, std::string* error) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    *error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  // The writing end goes to the server as descriptor 3; keep it clear of 0..3 here.
  const int writeEnd = ::fcntl(fds[1], F_DUPFD_CLOEXEC, 10);
  ::close(fds[1]);
  const std::string log = (plat::DeviceRoot() / "run" / "xvfb.log").string();
  std::vector<std::string> args = {"Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"};
  pid_t pid = 0;
  plat::devices::control::SpawnOptions options;
  options.searchPath = true;
  options.descriptor3 = writeEnd;
  const int rc = writeEnd < 0 ? EBADF : plat::devices::control::SpawnWithLog(args, log, options, &pid);
  if (writeEnd >= 0) ::close(writeEnd);
  if (rc != 0) {
    ::close(fds[0]);
    *error = std::string("there is no X display and Xvfb cannot be started (") + std::strerror(rc) +
             "); install the package xvfb, or set DISPLAY";
    return false;
  }
  std::string said;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (said.find('\n') == std::string::npos && said.size() < 16) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    pollfd p{fds[0], POLLIN, 0};
    const int n = ::poll(&p, 1, int(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) continue;
    char buf[16];
    const ssize_t got = ::read(fds[0], buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    said.append(buf, size_t(got));
  }
  ::close(fds[0]);
  const size_t nl = said.find('\n');
  if (nl == 0 || nl == std::string::npos || said.find_first_not_of("0123456789") != nl) {
    ::kill(pid, SIGTERM);
    *error = "Xvfb named no display (see " + log + ")";
    return false;
  }
  live->display.assign(1, ':');
  live->display.append(said, 0, nl);
  live->xvfb = pid;
  return true;
}

void endProcess(pid_t pid) {
  ::kill(pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (::kill(pid, 0) == 0 && isXvfb(pid)) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

bool StartLive(int scale, Live* live, std::string* error) {
  plat::MakePrivateDir(plat::DeviceRoot() / "run");
  Live before = readLive();
  live->scale = scale;
  const char* display = std::getenv("DISPLAY");
  if (display && answers(display)) {
    live->display = display;
  } else if (isXvfb(before.xvfb) && answers(before.display)) {
    live->display = before.display;
    live->xvfb = before.xvfb;
    live->reused = true;
  } else if (!startXvfb(live, error)) {
    return false;
  }
  live->wasLive = plat::GetDeviceSetting(control::kLiveWindowsSetting, control::kNotLive) != control::kNotLive &&
                  plat::GetDeviceSetting(control::kLiveDisplaySetting, "") == live->display;
  // An Xvfb of an earlier start that is no longer needed ends.
  if (isXvfb(before.xvfb) && before.xvfb != live->xvfb) endProcess(before.xvfb);
  if (!writeLive(*live) || !plat::SetDeviceSetting(control::kLiveDisplaySetting, live->display) ||
      !plat::SetDeviceSetting(control::kLiveWindowsSetting, std::to_string(scale))) {
    if (live->xvfb && !live->reused) endProcess(live->xvfb);
    *error = "cannot write the device's live-window settings";
    return false;
  }
  return true;
}

std::string StopLive() {
  std::error_code ec;
  if (!std::filesystem::exists(livePath(), ec)) return "";
  const Live live = readLive();
  std::string said;
  plat::SetDeviceSetting(control::kLiveWindowsSetting, control::kNotLive);
  plat::SetDeviceSetting(control::kLiveDisplaySetting, "");
  said += "live windows off\n";
  if (isXvfb(live.xvfb)) {
    endProcess(live.xvfb);
    said += "Xvfb " + live.display + " stopped\n";
  }
  std::filesystem::remove(livePath(), ec);
  return said;
}

}  // namespace kvdevice
