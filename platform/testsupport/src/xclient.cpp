/*
 * Acts as an X client for tests: it finds windows, sends them mouse and key input, reads their
 * pixels and changes who may connect. Connect opens the one connection, x_, that the other XClient
 * methods share; queries report failure without it, while the input methods need it open. A test
 * typically gets a window id from WaitViewable and passes it to Click or Type. Input goes straight
 * to that window as synthetic events, stamped from the counter time_ rather than a real clock, so
 * click spacing does not depend on machine speed.
 */
#include "kvtest/xclient.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/XKBlib.h>
#include <X11/keysym.h>

#include "kvtest/wait.h"
#include "kvtest/xvfb.h"
#include "kvwin/xauth.h"

namespace kvtest {

// Uses only the credentials Xlib finds by itself, unlike Connect, which is given an authority.
// False also covers a server that cannot be reached.
bool PlainClientAdmitted(const std::string& display) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return false;
  XCloseDisplay(d);
  return true;
}

void CloseDisplay(_XDisplay* display) {
  if (display) XCloseDisplay(display);
}

bool XClient::Connect(const std::string& display, const std::string& authority) {
  // Closing first lets one object connect repeatedly without leaking, and leaves x_ null when the
  // new attempt fails.
  Close();
  error_.clear();
  x_ = kvwin::OpenPrivateDisplay(display.c_str(), authority, &error_);
  if (!x_) return false;
  // Xlib's default handler ends the process on a protocol error, such as a query on a window that
  // has just been destroyed. With this one the failing call simply returns its failure value. The
  // handler applies to the whole process, not just this connection.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  return true;
}

bool XClient::Connect(const Xvfb& server) {
  // Xvfb::Stop clears the display name, so an empty name marks a server that is not running.
  if (server.display().empty()) {
    Close();
    error_ = "the X server does not run";
    return false;
  }
  return Connect(server.display(), server.authority());
}

void XClient::Close() {
  if (x_) XCloseDisplay(x_);
  x_ = nullptr;
}

// IsViewable requires the window and all its ancestors to be mapped, so a mapped child of an
// unmapped parent does not count.
bool XClient::Viewable(XWindowId w) {
  XWindowAttributes a{};
  return x_ && w != 0 && XGetWindowAttributes(x_, w, &a) && a.map_state == IsViewable;
}

XWindowId XClient::WaitViewable(const std::function<XWindowId()>& look, int timeoutMs) {
  XWindowId w = 0;
  // look runs again on each check, so the window may not exist yet when the wait starts. After a
  // timeout w may still hold a window that never became viewable, hence the explicit 0.
  if (!WaitUntilHoldingClock([&] { return Viewable(w = look()); }, timeoutMs)) return 0;
  return w;
}

XWindowId XClient::Root() { return x_ ? DefaultRootWindow(x_) : 0; }

XWindowId XClient::Named(const std::string& title) {
  if (!x_) return 0;
  Window root = DefaultRootWindow(x_), parent = 0, *children = nullptr;
  unsigned n = 0;
  Window found = 0;
  // Lists only the direct children of the root, from the bottom of the stack up; with equal titles
  // the lowest window wins.
  if (!XQueryTree(x_, root, &root, &parent, &children, &n)) return 0;
  for (unsigned i = 0; i < n && !found; ++i) {
    char* name = nullptr;
    if (XFetchName(x_, children[i], &name) && name) {
      if (title == name) found = children[i];
      XFree(name);
    }
  }
  if (children) XFree(children);
  return found;
}

bool XClient::SetAccessControl(bool on) {
  if (!x_) return false;
  if (on)
    XEnableAccessControl(x_);
  else
    XDisableAccessControl(x_);
  // Waits until the server has processed the change, so a client connecting afterwards meets the
  // new setting.
  XSync(x_, False);
  return true;
}

bool XClient::GrantHost(const std::string& entry, bool grant) {
  if (!x_) return false;
  XHostAddress host{};
  XServerInterpretedAddress si{};
  std::string type, value;
  if (entry == "LOCAL:") {
    host.family = 252;  // FamilyLocalHost: every client of this host
    host.address = const_cast<char*>("");
  } else if (entry.rfind("SI:", 0) == 0 && entry.find(':', 3) != std::string::npos) {
    // "SI:localuser:alice" has its second colon at 12, giving the type "localuser" (9 characters
    // from 3) and the value "alice". si points into these strings, so they are declared outside
    // the branch to live until the request is made.
    const size_t colon = entry.find(':', 3);
    type = entry.substr(3, colon - 3);
    value = entry.substr(colon + 1);
    si.type = type.data();
    si.typelength = static_cast<int>(type.size());
    si.value = value.data();
    si.valuelength = static_cast<int>(value.size());
    host.family = FamilyServerInterpreted;
    host.length = sizeof si;
    host.address = reinterpret_cast<char*>(&si);
  } else {
    return false;
  }
  if (grant)
    XAddHost(x_, &host);
  else
    XRemoveHost(x_, &host);
  XSync(x_, False);
  return true;
}

XWindowId XClient::FirstShown() {
  if (!x_) return 0;
  Window root = DefaultRootWindow(x_), parent = 0, *children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(x_, root, &root, &parent, &children, &n)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < n && !found; ++i)
    if (Viewable(children[i])) found = children[i];
  if (children) XFree(children);
  return found;
}

bool XClient::Size(XWindowId w, int* width, int* height) {
  XWindowAttributes a{};
  if (!x_ || !XGetWindowAttributes(x_, w, &a)) return false;
  *width = a.width;
  *height = a.height;
  return true;
}

// Gives the position of the window's top left corner relative to the root, whatever parents lie
// between.
bool XClient::Place(XWindowId w, int* x, int* y) {
  Window child = 0;
  return x_ && XTranslateCoordinates(x_, w, DefaultRootWindow(x_), 0, 0, x, y, &child);
}

namespace {

void sendButton(Display* x, XWindowId w, int type, int px, int py, Time time, unsigned button = Button1) {
  XEvent ev{};
  ev.xbutton.type = type;
  ev.xbutton.display = x;
  ev.xbutton.window = w;
  ev.xbutton.root = DefaultRootWindow(x);
  ev.xbutton.time = time;
  ev.xbutton.x = px;
  ev.xbutton.y = py;
  ev.xbutton.button = button;
  ev.xbutton.same_screen = True;
  XSendEvent(x, w, False, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &ev);
  // No reply is awaited, so without the flush the event could stay in Xlib's buffer.
  XFlush(x);
}

// The modifier mask that Num Lock sets on this server (0 when no modifier carries it).
unsigned NumLockMask(Display* x) {
  const KeyCode numLock = XKeysymToKeycode(x, XK_Num_Lock);
  XModifierKeymap* map = XGetModifierMapping(x);
  unsigned mask = 0;
  // The map holds eight rows of max_keypermod keycodes, and row m stands for mask bit m. With 4
  // keys per row, a match at index 17 is in row 4 and gives 1 << 4 = 16, Mod2Mask. Unused slots
  // hold 0, so a missing Num Lock key must not be searched for.
  for (int m = 0; map && numLock && m < 8 && !mask; ++m)
    for (int k = 0; k < map->max_keypermod; ++k)
      if (map->modifiermap[m * map->max_keypermod + k] == numLock) mask = 1u << m;
  if (map) XFreeModifiermap(map);
  return mask;
}

// The keysym of a character (UTF-8 decoded): Latin-1 characters are their own keysyms,
// others the Unicode keysym 0x01000000 + U unless the server names them otherwise (the
// keysym a key of the server already carries for it).
KeySym KeysymOf(char32_t c) {
  if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return c;
  if (c == 0x20AC) return XK_EuroSign;
  // U+0416, for example, becomes 0x01000416.
  return 0x01000000ul | c;
}

std::u32string DecodeUtf8(const std::string& s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length, and the shifted mask strips its marker bits. E2 82 AC has n
    // = 3: 0xE2 & 0x0F = 2, then 0x82, then 0x20AC. Input is expected to be valid UTF-8; a
    // sequence cut off at the end stops at the last byte.
    const int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = n == 1 ? b : b & (0x7F >> n);
    for (int k = 1; k < n && i + k < s.size(); ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(c);
    i += n;
  }
  return out;
}

}  // namespace

unsigned long XClient::nextTime(unsigned long step) {
  // Starts well above 0, because a time of 0 means CurrentTime in X.
  if (time_ == 0) time_ = 1000000;
  time_ += step;
  return time_;
}

void XClient::Press(XWindowId w, int x, int y) { sendButton(x_, w, ButtonPress, x, y, nextTime(1000)); }

void XClient::Click(XWindowId w, int x, int y) {
  // A full second since the previous event keeps two separate clicks from being taken for a double
  // click. The release's extra 20 is not stored in time_, but the smallest step used, 50 in key,
  // still puts the next event after it.
  const Time t = nextTime(1000);
  sendButton(x_, w, ButtonPress, x, y, t);
  sendButton(x_, w, ButtonRelease, x, y, t + 20);
}

void XClient::RightClick(XWindowId w, int x, int y) {
  const Time t = nextTime(1000);
  sendButton(x_, w, ButtonPress, x, y, t, Button3);
  sendButton(x_, w, ButtonRelease, x, y, t + 20, Button3);
}

void XClient::DoubleClick(XWindowId w, int x, int y) {
  Click(w, x, y);
  // From a fresh counter the presses fall at 1001000 and 1001100, close enough for a usual
  // double-click limit.
  const Time t = nextTime(100);
  sendButton(x_, w, ButtonPress, x, y, t);
  sendButton(x_, w, ButtonRelease, x, y, t + 20);
}

// Sends the press alone, with no release. For "A" on a key giving "a" and "A", the keysym is found
// on the second level and ShiftMask is added to the caller's modifiers.
void XClient::key(XWindowId w, XKeySymbol sym, unsigned state) {
  XEvent ev{};
  ev.xkey.type = KeyPress;
  ev.xkey.display = x_;
  ev.xkey.window = w;
  ev.xkey.root = DefaultRootWindow(x_);
  ev.xkey.time = nextTime(50);
  ev.xkey.keycode = XKeysymToKeycode(x_, sym);
  // The level of the key that gives the keysym: the second is Shift's, or Num Lock's on the
  // keypad.
  if (ev.xkey.keycode && XkbKeycodeToKeysym(x_, static_cast<KeyCode>(ev.xkey.keycode), 0, 0) != sym &&
      XkbKeycodeToKeysym(x_, static_cast<KeyCode>(ev.xkey.keycode), 0, 1) == sym)
    state |= IsKeypadKey(sym) ? NumLockMask(x_) : ShiftMask;
  ev.xkey.state = state;
  ev.xkey.same_screen = True;
  XSendEvent(x_, w, False, KeyPressMask, &ev);
  XFlush(x_);
}

void XClient::Keys(XWindowId w, const std::vector<XKeySymbol>& keys, unsigned modifiers) {
  for (XKeySymbol sym : keys) key(w, sym, modifiers);
}

void XClient::Type(XWindowId w, const std::string& text) {
  for (char32_t c : DecodeUtf8(text)) {
    const KeySym sym = KeysymOf(c);
    if (!XKeysymToKeycode(x_, sym)) {
      // No key gives it: the highest key without a keysym gets it.
      int lo = 0, hi = 0, per = 0;
      XDisplayKeycodes(x_, &lo, &hi);
      KeySym* map = XGetKeyboardMapping(x_, static_cast<KeyCode>(lo), hi - lo + 1, &per);
      int spare = 0;
      // Rows of the map start at keycode lo, hence k - lo. Real keycodes start at 8, so spare == 0
      // can mean that none was found; the character is then skipped.
      for (int k = hi; map && k >= lo && !spare; --k) {
        bool empty = true;
        for (int l = 0; l < per; ++l) empty = empty && map[(k - lo) * per + l] == NoSymbol;
        if (empty) spare = k;
      }
      if (map) XFree(map);
      if (!spare) continue;
      // Filling both levels makes the key give sym without Shift. With one keysym alone, X would
      // derive a lower and upper case pair for a letter. The mapping stays, so a repeated
      // character reuses its key.
      KeySym both[2] = {sym, sym};
      XChangeKeyboardMapping(x_, spare, 2, both, 1);
      // The server must have the new mapping before key looks up the keycode.
      XSync(x_, False);
    }
    key(w, sym, 0);
  }
}

bool XClient::PointerGrabbedElsewhere() {
  if (!x_) return false;
  // The only way to learn of another client's grab is to try one. A successful try is undone at
  // once, and other refusals do not count as grabbed.
  const int r = XGrabPointer(x_, DefaultRootWindow(x_), False, ButtonPressMask, GrabModeAsync, GrabModeAsync, 0, 0,
                             CurrentTime);
  if (r == GrabSuccess) {
    XUngrabPointer(x_, CurrentTime);
    XSync(x_, False);
  }
  return r == AlreadyGrabbed;
}

unsigned long XClient::Pixel(XWindowId w, int x, int y) {
  XImage* img = x_ ? XGetImage(x_, w, x, y, 1, 1, AllPlanes, ZPixmap) : nullptr;
  // Real results are masked to 24 bits, so this value cannot be mistaken for a colour.
  if (!img) return ~0ul;
  unsigned long v = XGetPixel(img, 0, 0) & 0xFFFFFF;
  XDestroyImage(img);
  return v;
}

bool XClient::Pixels(XWindowId w, std::vector<uint32_t>* pixels, int* width, int* height) {
  if (!Size(w, width, height)) return false;
  XImage* img = XGetImage(x_, w, 0, 0, *width, *height, AllPlanes, ZPixmap);
  if (!img) return false;
  // Row by row from the top: at width 640, the pixel x = 3, y = 2 is at index 1283. Values are
  // stored without Pixel's 24-bit mask, so compare the two with care.
  pixels->assign(size_t(*width) * size_t(*height), 0);
  for (int y = 0; y < *height; ++y)
    for (int x = 0; x < *width; ++x) (*pixels)[size_t(y) * size_t(*width) + x] = static_cast<uint32_t>(XGetPixel(img, x, y));
  XDestroyImage(img);
  return true;
}

}  // namespace kvtest
