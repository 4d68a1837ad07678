#include "kvtest/xclient.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include "kvtest/wait.h"

namespace kvtest {

bool XClient::Connect(const std::string& display) {
  Close();
  x_ = XOpenDisplay(display.c_str());
  if (!x_) return false;
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  return true;
}

void XClient::Close() {
  if (x_) XCloseDisplay(x_);
  x_ = nullptr;
}

bool XClient::Viewable(XWindowId w) {
  XWindowAttributes a{};
  return x_ && w != 0 && XGetWindowAttributes(x_, w, &a) && a.map_state == IsViewable;
}

XWindowId XClient::WaitViewable(const std::function<XWindowId()>& look, int timeoutMs) {
  XWindowId w = 0;
  if (!WaitUntilHoldingClock([&] { return Viewable(w = look()); }, timeoutMs)) return 0;
  return w;
}

XWindowId XClient::Named(const std::string& title) {
  if (!x_) return 0;
  Window root = DefaultRootWindow(x_), parent = 0, *children = nullptr;
  unsigned n = 0;
  Window found = 0;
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

bool XClient::Size(XWindowId w, int* width, int* height) {
  XWindowAttributes a{};
  if (!x_ || !XGetWindowAttributes(x_, w, &a)) return false;
  *width = a.width;
  *height = a.height;
  return true;
}

namespace {

void sendButton(Display* x, XWindowId w, int type, int px, int py) {
  XEvent ev{};
  ev.xbutton.type = type;
  ev.xbutton.display = x;
  ev.xbutton.window = w;
  ev.xbutton.root = DefaultRootWindow(x);
  ev.xbutton.x = px;
  ev.xbutton.y = py;
  ev.xbutton.button = Button1;
  ev.xbutton.same_screen = True;
  XSendEvent(x, w, False, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &ev);
  XFlush(x);
}

}  // namespace

void XClient::Press(XWindowId w, int x, int y) { sendButton(x_, w, ButtonPress, x, y); }

void XClient::Click(XWindowId w, int x, int y) {
  sendButton(x_, w, ButtonPress, x, y);
  sendButton(x_, w, ButtonRelease, x, y);
}

void XClient::key(XWindowId w, XKeySymbol sym, unsigned state) {
  XEvent ev{};
  ev.xkey.type = KeyPress;
  ev.xkey.display = x_;
  ev.xkey.window = w;
  ev.xkey.root = DefaultRootWindow(x_);
  ev.xkey.keycode = XKeysymToKeycode(x_, sym);
  ev.xkey.state = state;
  ev.xkey.same_screen = True;
  XSendEvent(x_, w, False, KeyPressMask, &ev);
  XFlush(x_);
}

void XClient::Keys(XWindowId w, const std::vector<XKeySymbol>& keys, unsigned modifiers) {
  for (XKeySymbol sym : keys) key(w, sym, modifiers);
}

void XClient::Type(XWindowId w, const std::string& text) {
  for (char c : text) {
    const bool upper = c >= 'A' && c <= 'Z';
    KeySym sym = NoSymbol;
    if (upper)
      sym = XK_a + (c - 'A');
    else if (c == '-')
      sym = XK_minus;
    else if (c == '.')
      sym = XK_period;
    else if (c == ' ')
      sym = XK_space;
    else
      sym = XStringToKeysym(std::string(1, c).c_str());
    key(w, sym, upper ? ShiftMask : 0);
  }
}

unsigned long XClient::Pixel(XWindowId w, int x, int y) {
  XImage* img = x_ ? XGetImage(x_, w, x, y, 1, 1, AllPlanes, ZPixmap) : nullptr;
  if (!img) return ~0ul;
  unsigned long v = XGetPixel(img, 0, 0) & 0xFFFFFF;
  XDestroyImage(img);
  return v;
}

bool XClient::Pixels(XWindowId w, std::vector<uint32_t>* pixels, int* width, int* height) {
  if (!Size(w, width, height)) return false;
  XImage* img = XGetImage(x_, w, 0, 0, *width, *height, AllPlanes, ZPixmap);
  if (!img) return false;
  pixels->assign(size_t(*width) * size_t(*height), 0);
  for (int y = 0; y < *height; ++y)
    for (int x = 0; x < *width; ++x) (*pixels)[size_t(y) * size_t(*width) + x] = static_cast<uint32_t>(XGetPixel(img, x, y));
  XDestroyImage(img);
  return true;
}

}  // namespace kvtest
