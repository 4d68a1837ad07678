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

class Xvfb;

using XWindowId = unsigned long;  // an X Window
using XKeySymbol = unsigned long;  // an X KeySym (X11/keysym.h names them)

// Whether the display admits this process as any X client opens it: a plain XOpenDisplay,
// with the X authority its environment names ($XAUTHORITY, else ~/.Xauthority). For child
// processes that stand for other clients of the user's, or other users.
bool PlainClientAdmitted(const std::string& display);
// Closes a connection opened elsewhere (kvwin::OpenPrivateDisplay); nothing for NULL.
void CloseDisplay(_XDisplay* display);

// The X pixel of a point of a window drawn at scale: the middle of the point's block.
constexpr int ScaledPixel(int v, int scale) { return v * scale + scale / 2; }

class XClient {
 public:
  XClient() = default;
  ~XClient() { Close(); }
  XClient(const XClient&) = delete;
  XClient& operator=(const XClient&) = delete;

  // Connects to the display (":N") with the cookie the Xauthority file holds for it (the
  // connection is kept only when the server admits nobody else, kvwin/xauth.h), or to the
  // test's own X server with its cookie. False with the reason in error(). A look at a
  // window the live layer has just replaced fails with BadWindow: an answer to look again,
  // never a reason to end the process.
  bool Connect(const std::string& display, const std::string& authority);
  bool Connect(const Xvfb& server);
  const std::string& error() const { return error_; }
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
  // The first top-level X window the server shows (mapped and viewable), or 0.
  XWindowId FirstShown();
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
  // The server's access control turned on or off (`xhost -`, `xhost +`), and an entry of its
  // host list granted or taken back as `xhost` names it ("LOCAL:", "SI:localuser:NAME");
  // false without a connection or for an entry of another form. The server takes a change
  // only from a client of its own host, and an entry only when it knows the user or group
  // named; what it refuses goes unreported, as every X error of this client.
  bool SetAccessControl(bool on);
  bool GrantHost(const std::string& entry, bool grant);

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
  std::string error_;
};

}  // namespace kvtest
