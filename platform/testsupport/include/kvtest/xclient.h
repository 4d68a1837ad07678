// The X side of the live-window tests: a connection to the test's own X server (Xvfb), the
// wait until the server shows a window, and taps, clicks and keys sent to a window as X
// events, pixels read back. The X headers stay out of this header: their macros (None,
// True, ...) would hit GoogleTest's names.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct _XDisplay;

namespace kvtest {

using XWindowId = unsigned long;  // an X Window
using XKeySymbol = unsigned long;  // an X KeySym (X11/keysym.h names them)

// The X pixel of a point of a window drawn at scale: the middle of the point's block.
constexpr int ScaledPixel(int v, int scale) { return v * scale + scale / 2; }

class XClient {
 public:
  XClient() = default;
  ~XClient() { Close(); }
  XClient(const XClient&) = delete;
  XClient& operator=(const XClient&) = delete;

  // Connects to the display (":N"). A look at a window the live layer has just replaced
  // fails with BadWindow: an answer to look again, never a reason to end the process.
  bool Connect(const std::string& display);
  void Close();
  _XDisplay* display() const { return x_; }

  // Whether the server shows the window (mapped and viewable).
  bool Viewable(XWindowId w);
  // Asks look() for the window until the server shows what it answers (events sent before
  // the server has mapped a window are lost, and a window may be replaced while it
  // settles); 0 when none is shown within timeoutMs of real time. The device clock is held.
  XWindowId WaitViewable(const std::function<XWindowId()>& look, int timeoutMs = 20000);
  // The screen's root window (0 without a connection): its pixels are the screen's.
  XWindowId Root();
  // The top-level X window whose name is title, or 0.
  XWindowId Named(const std::string& title);
  // The window's size in pixels; false when there is no such window.
  bool Size(XWindowId w, int* width, int* height);
  // Where the window's top left lies on the screen; false when there is no such window.
  bool Place(XWindowId w, int* x, int* y);

  // Button 1 pressed at a pixel of the window (which may lie outside it: what the server
  // reports to a window that holds the pointer grab); Click releases it too. Each press
  // carries a server time a second after the one before, so two separate clicks never make
  // a double click; DoubleClick's two clicks are 100 ms apart.
  void Press(XWindowId w, int x, int y);
  void Click(XWindowId w, int x, int y);
  void DoubleClick(XWindowId w, int x, int y);
  // Button 3 clicked: the live windows' tap and hold.
  void RightClick(XWindowId w, int x, int y);
  // Key presses, one after another, with the modifiers held (X's key state mask: ShiftMask,
  // Mod1Mask for Alt, ...). A keysym that a key gives at its second level gets that level's
  // modifier added (Shift, or Num Lock for the keypad's digits).
  void Keys(XWindowId w, const std::vector<XKeySymbol>& keys, unsigned modifiers = 0);
  // Key presses typing text (UTF-8) as a keyboard of the server types it: each character on
  // the key that gives it, with Shift where the key gives it shifted; a character that no
  // key of the server gives is first put on a spare key (the server's keyboard mapping
  // changes, as a person's layout would give it).
  void Type(XWindowId w, const std::string& text);
  // Whether another client holds the pointer grab now (a grab of this client's own is
  // tried and let go at once).
  bool PointerGrabbedElsewhere();

  // A pixel's colour (0xRRGGBB), ~0 when it cannot be read; the whole window's pixels, one
  // row after another (false when the window is not shown wholly on the screen: the server
  // answers such a read with BadMatch).
  unsigned long Pixel(XWindowId w, int x, int y);
  bool Pixels(XWindowId w, std::vector<uint32_t>* pixels, int* width, int* height);

 private:
  void key(XWindowId w, XKeySymbol sym, unsigned state);
  unsigned long nextTime(unsigned long step);
  _XDisplay* x_ = nullptr;
  unsigned long time_ = 0;  // the server time the last synthetic event carried
};

}  // namespace kvtest
