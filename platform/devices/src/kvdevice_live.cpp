// kvdevice's live windows: the display, the Xvfb started for a device without one (with the
// cookie that is its only way in), and the device settings that make every program of the
// device live.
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

#include "kvwin/xauth.h"
#include "plat/device.h"
#include "plat/hostcontrol.h"

// Last: Xlib's macros (None, Status, ...) must not reach the headers above.
#include <X11/Xlib.h>

extern char** environ;

namespace kvdevice {
namespace {

namespace control = plat::devices::control;

std::filesystem::path livePath() { return plat::DeviceRoot() / "run" / "live"; }

// Whether the device opens the display with the cookie the Xauthority file holds for it, on a
// server that admits nobody else; the reason in *why when not.
bool reachable(const std::string& display, const std::string& authority, std::string* why) {
  if (display.empty()) {
    *why = "no display";
    return false;
  }
  Display* x = kvwin::OpenPrivateDisplay(display.c_str(), authority, why);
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

void removeDeviceAuthority() {
  std::error_code ec;
  std::filesystem::remove(DeviceAuthority(), ec);
}

// Starts Xvfb on a display it picks itself (-displayfd), detached from this process, with a
// fresh cookie in DeviceAuthority() as the only way in, and waits (20 s at most) until it
// names the display it serves, which it does once it accepts connections.
bool startXvfb(Live* live, std::string* error) {
  // The server reads its cookie as the first client comes (and again whenever it resets),
  // so the file is whole before it starts.
  const std::string authority = DeviceAuthority().string();
  if (!kvwin::WriteFreshAuthority(authority, error)) return false;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    *error = std::string("pipe: ") + std::strerror(errno);
    removeDeviceAuthority();
    return false;
  }
  // The writing end goes to the server as descriptor 3; keep it clear of 0..3 here.
  const int writeEnd = ::fcntl(fds[1], F_DUPFD_CLOEXEC, 10);
  ::close(fds[1]);
  const std::string log = (plat::DeviceRoot() / "run" / "xvfb.log").string();
  std::vector<std::string> args = {"Xvfb",     "-displayfd", "3",   "-screen", "0", "1280x1024x24",
                                   "-nolisten", "tcp",       "-auth", authority};
  pid_t pid = 0;
  plat::devices::control::SpawnOptions options;
  options.searchPath = true;
  options.descriptor3 = writeEnd;
  const int rc = writeEnd < 0 ? EBADF : plat::devices::control::SpawnWithLog(args, log, options, &pid);
  if (writeEnd >= 0) ::close(writeEnd);
  if (rc != 0) {
    ::close(fds[0]);
    removeDeviceAuthority();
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
    removeDeviceAuthority();
    *error = "Xvfb named no display (see " + log + ")";
    return false;
  }
  live->display.assign(1, ':');
  live->display.append(said, 0, nl);
  live->authority = authority;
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

std::filesystem::path DeviceAuthority() { return plat::DeviceRoot() / "run" / "Xauthority"; }

bool StartLive(int scale, Live* live, std::string* error) {
  plat::MakePrivateDir(plat::DeviceRoot() / "run");
  const Live before = readLive();
  const bool earlierXvfb = isXvfb(before.xvfb);
  live->scale = scale;
  std::string why;
  const char* display = std::getenv("DISPLAY");
  if (display && *display) {
    // The user's own display, reached with the user's own X authority, which the device's
    // programs (started from anywhere) find by its full path.
    std::string authority = kvwin::UserAuthority();
    std::error_code ec;
    if (!authority.empty()) authority = std::filesystem::absolute(authority, ec).string();
    if (!reachable(display, authority, &why)) {
      *error = std::string("no live windows on DISPLAY=") + display + ": " + why +
               "; unset DISPLAY to have the device start an X server of its own";
      return false;
    }
    live->display = display;
    live->authority = authority;
    if (earlierXvfb) {
      endProcess(before.xvfb);
      removeDeviceAuthority();
    }
  } else if (earlierXvfb && reachable(before.display, DeviceAuthority().string(), &why)) {
    live->display = before.display;
    live->authority = DeviceAuthority().string();
    live->xvfb = before.xvfb;
    live->reused = true;
  } else {
    // An Xvfb of an earlier start that the device no longer reaches ends before its cookie
    // is replaced (it would read the new one at its next reset).
    if (earlierXvfb) endProcess(before.xvfb);
    if (!startXvfb(live, error)) return false;
    if (!reachable(live->display, live->authority, &why)) {
      endProcess(live->xvfb);
      removeDeviceAuthority();
      *error = "the device's Xvfb on " + live->display + " cannot be used: " + why + " (see " +
               (plat::DeviceRoot() / "run" / "xvfb.log").string() + ")";
      return false;
    }
  }
  live->wasLive = plat::GetDeviceSetting(control::kLiveWindowsSetting, control::kNotLive) != control::kNotLive &&
                  plat::GetDeviceSetting(control::kLiveDisplaySetting, "") == live->display &&
                  plat::GetDeviceSetting(control::kLiveAuthoritySetting, "") == live->authority;
  if (!writeLive(*live) || !plat::SetDeviceSetting(control::kLiveAuthoritySetting, live->authority) ||
      !plat::SetDeviceSetting(control::kLiveDisplaySetting, live->display) ||
      !plat::SetDeviceSetting(control::kLiveWindowsSetting, std::to_string(scale))) {
    if (live->xvfb && !live->reused) {
      endProcess(live->xvfb);
      removeDeviceAuthority();
    }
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
  plat::SetDeviceSetting(control::kLiveAuthoritySetting, "");
  said += "live windows off\n";
  if (isXvfb(live.xvfb)) {
    endProcess(live.xvfb);
    said += "Xvfb " + live.display + " stopped\n";
  }
  removeDeviceAuthority();
  std::filesystem::remove(livePath(), ec);
  return said;
}

}  // namespace kvdevice
