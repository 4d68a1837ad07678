/*
 * Shows the program's windows on an Xvfb display and works them with X clicks and keys, as a
 * person would. A tap starts from a point in a window, adds the height of the caption bar if the X
 * window has one, scales the result and clicks there. When a window has no bar of its own, its
 * caption is looked for on the task bar, which is started on a thread when first needed. Start
 * must succeed before any of this, and Stop takes the parts down again.
 */
#include "kvtest/live_screen.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "kvtest/wait.h"
#include "kvwin/driver.h"
#include "kvwin/shell.h"
#include "plat/metrics.h"

namespace kvtest {

namespace {
// The height of a combo box's field, as the platform draws it.
constexpr LONG kComboFieldHeight = 20;
}  // namespace

// Each step needs the one before: the connection and the live windows both use the display of the
// running server. A failure leaves the reason in error_ and the earlier parts running until Stop.
bool LiveScreen::Start() {
  if (!xvfb_.Start()) {
    error_ = "Xvfb did not start: " + xvfb_.error();
    return false;
  }
  if (!x_.Connect(xvfb_)) {
    error_ = "no connection to Xvfb on " + xvfb_.display() + ": " + x_.error();
    return false;
  }
  std::string why;
  if (!kvwin::StartLiveWindows(xvfb_.display().c_str(), scale_, xvfb_.authority().c_str(), &why)) {
    error_ = "the live windows did not start on " + xvfb_.display() + ": " + why;
    return false;
  }
  live_ = true;
  return true;
}

void LiveScreen::Stop() {
  if (live_) kvwin::StopLiveWindows();
  live_ = false;
  // The join lasts until RunTaskBar returns, which the posted WM_CLOSE asks for.
  if (taskBar_.joinable()) {
    if (HWND bar = FindWindowW(u"HHTaskBar", nullptr)) PostMessageW(bar, WM_CLOSE, 0, 0);
    taskBar_.join();
  }
  x_.Close();
  xvfb_.Stop();
}

XWindowId LiveScreen::Live(HWND top, int timeoutMs) {
  return x_.WaitViewable([&] { return kvwin::LiveWindowOf(top); }, timeoutMs);
}

bool LiveScreen::PixelOf(HWND top, POINT client, XWindowId* w, int* x, int* y) {
  int bar = 0;
  if (!Bar(top, w, &bar)) return false;
  *x = ScaledPixel(client.x, scale_);
  *y = ScaledPixel(client.y + bar, scale_);
  return true;
}

bool LiveScreen::Bar(HWND top, XWindowId* w, int* bar) {
  *w = Live(top);
  // No X window became viewable within the time-out.
  if (!*w) return false;
  // The X window is the client area with the caption bar (if any) above it; after a window
  // changes its size the X window follows at the presenter's next round.
  const int caption = GetSystemMetrics(SM_CYCAPTION);
  return WaitUntilHoldingClock([&] {
    RECT r{};
    int width = 0, height = 0;
    // The bar changes only the height, so the width must match exactly; until it does, the X
    // window still has an old size.
    if (!GetWindowRect(top, &r) || !x_.Size(*w, &width, &height) || width != (r.right - r.left) * scale_) return false;
    *bar = height / scale_ - (r.bottom - r.top);
    // For a window 268 high at scale 2, an X window 588 high gives 588 / 2 - 268 = 26, accepted
    // only if the caption height is 26. Any other result means the sizes do not belong together
    // yet, and the poll goes on.
    return *bar == 0 || *bar == caption;
  }, 5000);
}

POINT LiveScreen::CentreOf(HWND top, HWND control) {
  RECT all{};
  GetClientRect(control, &all);
  // A combo box's window also holds the room its list drops into (the height its dialog gave
  // it): a person taps the field drawn at its top.
  std::u16string cls = kvwin::Read(control).cls;
  // Window class names do not depend on case, so "ComboBox" has to match as well.
  for (char16_t& c : cls) c = (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
  // A combo box of 100 by 120 is tapped at (50, 10), not at (50, 60), which lies in the room for
  // the list.
  if (cls == u"COMBOBOX") all.bottom = std::min<LONG>(all.bottom, kComboFieldHeight);
  return PartOf(top, control, all);
}

POINT LiveScreen::PartOf(HWND top, HWND control, const RECT& part) {
  // Goes from the control to the screen and then to the corner of top. The part (0, 0, 40, 20) has
  // its centre at (20, 10); with the control at (100, 80) on the screen and top at (30, 50), the
  // result is (90, 40). The caption bar is left out, as PixelOf adds it.
  POINT p{(part.left + part.right) / 2, (part.top + part.bottom) / 2};
  ClientToScreen(control, &p);
  RECT t{};
  GetWindowRect(top, &t);
  return POINT{p.x - t.left, p.y - t.top};
}

bool LiveScreen::TapAt(HWND top, POINT client) {
  XWindowId w = 0;
  int x = 0, y = 0;
  if (!PixelOf(top, client, &w, &x, &y)) return false;
  x_.Click(w, x, y);
  return true;
}

bool LiveScreen::DoubleTapAt(HWND top, POINT client) {
  XWindowId w = 0;
  int x = 0, y = 0;
  if (!PixelOf(top, client, &w, &x, &y)) return false;
  x_.DoubleClick(w, x, y);
  return true;
}

bool LiveScreen::HoldAt(HWND top, POINT client) {
  XWindowId w = 0;
  int x = 0, y = 0;
  if (!PixelOf(top, client, &w, &x, &y)) return false;
  // A hold is sent as a right click, not as a long press.
  x_.RightClick(w, x, y);
  return true;
}

HWND LiveScreen::TaskBar() {
  if (HWND bar = FindWindowW(u"HHTaskBar", nullptr)) return bar;
  // The thread was started before but its window is not there: the answer is null rather than a
  // second task bar.
  if (taskBar_.joinable()) return nullptr;
  taskBar_ = std::thread([] { kvwin::shell::RunTaskBar(); });
  HWND bar = nullptr;
  // The window is made on the other thread, so it appears some time after the start.
  WaitUntilHoldingClock([&] { return (bar = FindWindowW(u"HHTaskBar", nullptr)) != nullptr; }, 10000);
  return bar;
}

// Finds the X window that shows the caption of top, and a point in it. The point is in unscaled
// pixels, so callers scale it before the click.
bool LiveScreen::CaptionPoint(HWND top, bool title, kvwin::CaptionButton which, XWindowId* w, POINT* at) {
  int bar = 0;
  if (!Bar(top, w, &bar)) return false;
  RECT r{};
  if (bar > 0) {
    // The window's own caption bar, at the top of its X window.
    if (title) {
      *at = POINT{10, bar / 2};
      return true;
    }
    if (!kvwin::CaptionButtonRect(top, which, &r)) return false;
  } else {
    // The caption is the task bar's while the window is in front.
    HWND taskBar = TaskBar();
    // Until the task bar shows top, its buttons belong to another window's caption. The same wait
    // fills r, with the whole bar for a title or with the one button otherwise.
    if (!taskBar || !WaitUntilHoldingClock([&] {
          const kvwin::shell::TaskBarFront shown = kvwin::shell::TaskBarShows();
          if (shown.window != top) return false;
          if (title) return GetClientRect(taskBar, &r) != FALSE;
          return kvwin::shell::TaskBarButtonRect(taskBar, which, &r);
        }, 5000))
      return false;
    *w = Live(taskBar);
    if (!*w) return false;
    if (title) {
      *at = POINT{10, (r.bottom - r.top) / 2};
      return true;
    }
  }
  *at = POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  return true;
}

bool LiveScreen::TapCaptionButton(HWND top, kvwin::CaptionButton which) {
  XWindowId w = 0;
  POINT at{};
  if (!CaptionPoint(top, false, which, &w, &at)) return false;
  x_.Click(w, ScaledPixel(at.x, scale_), ScaledPixel(at.y, scale_));
  return true;
}

bool LiveScreen::TapCaptionTitle(HWND top) {
  XWindowId w = 0;
  POINT at{};
  // The button is only there to fill the parameter; with title set it is not looked at.
  if (!CaptionPoint(top, true, kvwin::CaptionButton::Close, &w, &at)) return false;
  x_.Click(w, ScaledPixel(at.x, scale_), ScaledPixel(at.y, scale_));
  return true;
}

bool LiveScreen::Keys(HWND top, const std::vector<XKeySymbol>& keys, unsigned modifiers) {
  const XWindowId w = Live(top);
  if (!w) return false;
  x_.Keys(w, keys, modifiers);
  return true;
}

bool LiveScreen::Type(HWND top, const std::string& text) {
  const XWindowId w = Live(top);
  if (!w) return false;
  x_.Type(w, text);
  return true;
}

bool LiveScreen::Snap(HWND top, const std::string& name) {
  const char* dir = std::getenv("KV_SNAPSHOT_DIR");
  // Without KV_SNAPSHOT_DIR no pictures are wanted, which counts as success.
  if (!dir || !*dir) return true;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  bool ok = true;
  for (int scale : {1, 3})
    ok = kvwin::Snapshot(top, scale, (std::filesystem::path(dir) / (name + "@" + std::to_string(scale) + "x.png")).string()) && ok;
  return ok;
}

}  // namespace kvtest
