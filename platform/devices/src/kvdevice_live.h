// kvdevice's live windows: `start --live` makes the device's programs show their windows on
// the user's X display, or on an Xvfb started for the device when there is none; `stop` ends
// that again. What it did is kept in run/live ("display=:N", "xvfb=PID", "scale=N").
#pragma once

#include <sys/types.h>

#include <string>

namespace kvdevice {

struct Live {
  int scale = 2;
  std::string display;  // ":0", ":7", ...
  pid_t xvfb = 0;       // the Xvfb started for the device, 0 on the user's display
  bool reused = false;  // the Xvfb of an earlier live start is kept
  bool wasLive = false;  // the device's settings made it live on this display already
};

// Chooses the display ($DISPLAY when an X server answers there; else the Xvfb of an earlier
// live start that still runs; else a new Xvfb, 1280x1024, no TCP, in a session of its own with
// its output in run/xvfb.log) and writes the device's live-window settings. False with *error
// when no display can be had.
bool StartLive(int scale, Live* live, std::string* error);

// Turns the device's live windows off after a live start: the settings say not live, the
// Xvfb started for the device ends. Returns what it did, one line each (nothing when the
// device was not started live).
std::string StopLive();

}  // namespace kvdevice
