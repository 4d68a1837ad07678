// A program of the suite started as its own process with its windows live on the test's
// Xvfb, as a person's X programs open it, and the wait for a window of it in the device's
// table.
#pragma once

#include <cstdlib>
#include <string>

#include "kvtest/wait.h"
#include "kvtest/xvfb.h"
#include "kvwin/driver.h"
#include "plat/windows.h"

namespace kvappstest {

// While the object lives, a process started from this one opens the display of xvfb with
// its cookie ($DISPLAY and $XAUTHORITY) and shows its windows live ($KOVANE_LIVE). This
// process's own DISPLAY and XAUTHORITY come back afterwards, and KOVANE_LIVE is unset.
class LiveDisplay {
 public:
  explicit LiveDisplay(const kvtest::Xvfb& xvfb) {
    const char* display = std::getenv("DISPLAY");
    const char* authority = std::getenv("XAUTHORITY");
    hadDisplay_ = display != nullptr;
    hadAuthority_ = authority != nullptr;
    keptDisplay_ = display ? display : "";
    keptAuthority_ = authority ? authority : "";
    setenv("DISPLAY", xvfb.display().c_str(), 1);
    setenv("XAUTHORITY", xvfb.authority().c_str(), 1);
    setenv("KOVANE_LIVE", "1", 1);
  }
  ~LiveDisplay() {
    unsetenv("KOVANE_LIVE");
    if (hadDisplay_)
      setenv("DISPLAY", keptDisplay_.c_str(), 1);
    else
      unsetenv("DISPLAY");
    if (hadAuthority_)
      setenv("XAUTHORITY", keptAuthority_.c_str(), 1);
    else
      unsetenv("XAUTHORITY");
  }
  LiveDisplay(const LiveDisplay&) = delete;
  LiveDisplay& operator=(const LiveDisplay&) = delete;

 private:
  bool hadDisplay_ = false, hadAuthority_ = false;
  std::string keptDisplay_, keptAuthority_;
};

// A visible top-level window of the device with this title (of the process pid, when it is
// not 0) once there is one (kvtest::WaitUntil), or NULL.
inline HWND WaitDeviceWindow(const std::u16string& title, DWORD pid = 0) {
  HWND found = nullptr;
  kvtest::WaitUntil([&] {
    for (const auto& w : kvwin::DeviceWindows())
      if (w.visible && (pid == 0 || w.pid == pid) && w.title == title) found = w.hwnd;
    return found != nullptr;
  });
  return found;
}

}  // namespace kvappstest
