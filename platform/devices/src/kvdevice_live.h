// kvdevice's live windows: `start --live` makes the device's programs show their windows on
// the user's X display, or on an Xvfb started for the device when there is none; `stop` ends
// that again. What it did is kept in run/live ("display=:N", "xvfb=PID", "scale=N"). The
// device's Xvfb admits only the holders of the cookie in run/Xauthority, which the device's
// programs open it with; no display is used that the device cannot open with its cookie.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace kvdevice {

struct Live {
  int scale = 2;
  std::string display;    // ":0", ":7", ...
  std::string authority;  // the Xauthority file the device's programs open the display with
  pid_t xvfb = 0;         // the Xvfb started for the device, 0 on the user's display
  bool reused = false;    // the Xvfb of an earlier live start is kept
  bool wasLive = false;   // the device's settings made it live on this display already
};

// The Xauthority file of the device's Xvfb: <root>/run/Xauthority, owner-only.
std::filesystem::path DeviceAuthority();

// Chooses the display and writes the device's live-window settings. With $DISPLAY set: that
// display with the user's own X authority ($XAUTHORITY, else ~/.Xauthority), refused when the
// device cannot open it with the cookie found there or when its server lets other users in.
// Without it: the Xvfb of an earlier live start that still admits the device with its cookie;
// else a new Xvfb (1280x1024, no TCP, a fresh cookie in DeviceAuthority() as the only way in,
// in a session of its own with its output in run/xvfb.log). False with *error when no display
// can be had; the device's settings and a running Xvfb are then left as they were.
bool StartLive(int scale, Live* live, std::string* error);

// Turns the device's live windows off after a live start: the settings say not live, the
// Xvfb started for the device ends and its cookie is removed. Returns what it did, one line
// each (nothing when the device was not started live).
std::string StopLive();

}  // namespace kvdevice
