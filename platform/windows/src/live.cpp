// The live presenter: an X11 window for each visible top-level window of the process, drawn
// through cairo's Xlib surface from the window's frame, whose taps and keys become the test
// driver's actions (kvwin/driver.h).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <cairo-xlib.h>
#include <cairo.h>
#include <sys/select.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "gdi_internal.h"
#include "internal.h"
#include "xkeys.h"
#include "kvwin/driver.h"
#include "kvwin/xauth.h"
#include "plat/device.h"
#include "plat/metrics.h"

namespace kvwin {
namespace {

struct Shown {
  ::Window xwin = 0;
  cairo_surface_t* surface = nullptr;
  int left = 0;  // device pixels on the screen of the X window's top left (the caption bar's)
  int top = 0;
  int width = 0;  // device pixels of the top-level window
  int height = 0;
  int bar = 0;    // device pixels of the caption bar drawn above it
  bool menu = false;  // a pop-up menu: the pointer is grabbed while it shows
  std::u16string title;
  std::vector<uint32_t> last;  // the picture shown, to draw only what changed
};

// The last press of the left button, for telling a double tap: the X server's time of it
// (0: none), where it was on the screen (device pixels) and on which window.
struct LastPress {
  Time time = 0;
  POINT at{};
  HWND top = nullptr;
};

struct Presenter {
  std::mutex lock;
  std::thread thread;
  std::atomic<bool> running{false};
  Display* display = nullptr;
  int scale = 1;
  std::map<HWND, Shown> shown;  // guarded by lock (the presenter thread writes it)
  ::Window grabbed = 0;         // the menu's X window holding the pointer grab
  // The input panel while this process's panel is on: an X window the presenter draws, and
  // the panel's look it shows (Shift latched or not).
  ::Window sip = 0;
  cairo_surface_t* sipSurface = nullptr;
  RECT sipRect{};
  unsigned sipLook = 0;
  LastPress press;              // the presenter thread's own
  std::atomic<unsigned> rests{0};  // counts the presenter's waits for input after drawing
};

// Never destroyed: a presenter started for a person runs until the process ends.
Presenter& P() {
  static Presenter* p = new Presenter;
  return *p;
}

std::u16string TitleOf(HWND h) {
  WCHAR buf[256];
  int n = GetWindowTextW(h, buf, 256);
  return std::u16string(buf, static_cast<size_t>(std::max(0, n)));
}

void Drop(Display* d, Shown& s) {
  if (s.surface) cairo_surface_destroy(s.surface);
  if (s.xwin) XDestroyWindow(d, s.xwin);
  s = Shown{};
}

int FloorDiv(int v, int d) { return v >= 0 ? v / d : -((-v + d - 1) / d); }

bool IsMenuWindow(HWND h) {
  WCHAR cls[16];
  const int n = GetClassNameW(h, cls, 16);
  return std::u16string(cls, static_cast<size_t>(std::max(0, n))) == u"Menu";
}

void DrawInputPanelNow(Presenter& p);

void DropInputPanel(Presenter& p) {
  if (p.sipSurface) cairo_surface_destroy(p.sipSurface);
  if (p.sip) XDestroyWindow(p.display, p.sip);
  p.sip = 0;
  p.sipSurface = nullptr;
  p.sipRect = RECT{};
}

// The input panel in its place while it is on (drawn by the presenter: it is no window).
void ShowInputPanel(Presenter& p) {
  Display* d = p.display;
  RECT r{};
  if (!plat::win::InputPanelShown(&r) || r.right <= r.left || r.bottom <= r.top) {
    if (p.sip) DropInputPanel(p);
    return;
  }
  if (p.sip && std::memcmp(&r, &p.sipRect, sizeof r) == 0) {
    if (p.sipLook != plat::win::InputPanelLook()) DrawInputPanelNow(p);
    return;
  }
  DropInputPanel(p);
  const int w = (r.right - r.left) * p.scale, h = (r.bottom - r.top) * p.scale;
  p.sip = XCreateSimpleWindow(d, DefaultRootWindow(d), r.left * p.scale, r.top * p.scale, w, h, 0,
                              BlackPixel(d, DefaultScreen(d)), WhitePixel(d, DefaultScreen(d)));
  XSelectInput(d, p.sip, ExposureMask | ButtonPressMask);
  XStoreName(d, p.sip, "Input Panel");
  XMapRaised(d, p.sip);
  p.sipSurface = cairo_xlib_surface_create(d, p.sip, DefaultVisual(d, DefaultScreen(d)), w, h);
  p.sipRect = r;
  DrawInputPanelNow(p);
}

// The panel is drawn into an image and the image put on its X window, as the windows'
// pictures are: cairo's Xlib backend keeps a source picture for each colour stroked on an X
// surface in a cache of the X connection that closing the connection never frees.
void DrawInputPanelNow(Presenter& p) {
  if (!p.sipSurface) return;
  p.sipLook = plat::win::InputPanelLook();
  const int w = cairo_xlib_surface_get_width(p.sipSurface), h = cairo_xlib_surface_get_height(p.sipSurface);
  cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  cairo_t* cr = cairo_create(img);
  cairo_scale(cr, p.scale, p.scale);
  cairo_translate(cr, -p.sipRect.left, -p.sipRect.top);
  plat::win::DrawInputPanel(cr, p.sipRect);
  cairo_destroy(cr);
  cairo_surface_flush(img);
  cr = cairo_create(p.sipSurface);
  cairo_set_source_surface(cr, img, 0, 0);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_destroy(img);
  cairo_surface_flush(p.sipSurface);
}

// Makes, resizes, renames and removes the X windows so that they follow the top-level
// windows, and draws those whose picture changed.
void Sync(Presenter& p) {
  Display* d = p.display;
  auto tops = TopLevelWindows();
  std::map<HWND, Shown> next;
  {
    std::lock_guard<std::mutex> g(p.lock);
    for (HWND h : tops) {
      auto it = p.shown.find(h);
      if (it != p.shown.end()) {
        next[h] = std::move(it->second);
        p.shown.erase(it);
      } else {
        next[h] = Shown{};
      }
    }
    for (auto& [h, s] : p.shown) Drop(d, s);
    p.shown.clear();
  }
  ::Window menuWindow = 0;
  for (auto& [h, s] : next) {
    // The caption bar (with its buttons) above the client area, as snapshots show it: the X
    // window starts that much higher, so the client area lies where the window is (a window
    // whose caption bar would lie above the screen shows it at the top, as snapshots do).
    RECT r{};
    int bar = 0;
    const int top = plat::win::PictureTop(h, &r, &bar), left = r.left;
    int w = std::max<LONG>(1, r.right - r.left), ht = std::max<LONG>(1, r.bottom - r.top);
    if (!s.xwin) {
      s.xwin = XCreateSimpleWindow(d, DefaultRootWindow(d), left * p.scale, top * p.scale, w * p.scale,
                                   (ht + bar) * p.scale, 0, BlackPixel(d, DefaultScreen(d)),
                                   WhitePixel(d, DefaultScreen(d)));
      XSelectInput(d, s.xwin, ExposureMask | ButtonPressMask | KeyPressMask);
      XMapWindow(d, s.xwin);
      s.left = left;
      s.top = top;
      s.menu = IsMenuWindow(h);
      // Windows kept above the others (menus, boxes asked to stay on top) come up over them.
      if (GetWindowLongW(h, GWL_EXSTYLE) & WS_EX_TOPMOST) XRaiseWindow(d, s.xwin);
    }
    if (left != s.left || top != s.top) {
      XMoveWindow(d, s.xwin, left * p.scale, top * p.scale);
      s.left = left;
      s.top = top;
    }
    if (s.menu) menuWindow = s.xwin;
    if (w != s.width || ht != s.height || bar != s.bar) {
      XResizeWindow(d, s.xwin, w * p.scale, (ht + bar) * p.scale);
      if (s.surface) cairo_surface_destroy(s.surface);
      s.surface =
          cairo_xlib_surface_create(d, s.xwin, DefaultVisual(d, DefaultScreen(d)), w * p.scale, (ht + bar) * p.scale);
      s.width = w;
      s.height = ht;
      s.bar = bar;
      s.last.clear();
    }
    std::u16string title = TitleOf(h);
    if (title != s.title) {
      std::string u8 = plat::ToUtf8(title);
      XStoreName(d, s.xwin, u8.c_str());
      s.title = title;
    }
    // The window's thread paints its tree and puts the caption bar above it, as snapshots do.
    plat::win::FrameImage img;
    plat::win::PaintRequest req{nullptr, &img, true};
    if (!SendMessageW(h, plat::win::kPaintTreeMessage, static_cast<WPARAM>(p.scale), reinterpret_cast<LPARAM>(&req)))
      continue;
    if (img.pixels.empty() || img.pixels == s.last) continue;
    cairo_surface_t* src = cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(img.pixels.data()), CAIRO_FORMAT_ARGB32, img.width, img.height, img.width * 4);
    cairo_t* cr = cairo_create(s.surface);
    cairo_set_source_surface(cr, src, 0, 0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(src);
    cairo_surface_flush(s.surface);
    s.last = std::move(img.pixels);
  }
  // A pop-up menu stays over the input panel when the panel comes up after it.
  const ::Window panelBefore = p.sip;
  ShowInputPanel(p);
  if (menuWindow && p.sip && p.sip != panelBefore) XRaiseWindow(d, menuWindow);
  // While a pop-up menu shows, the pointer is its: a press anywhere on the screen, over
  // another program's window too, reaches this process, and one outside the menu closes it.
  // The grab is taken once the menu's window can be seen (tried again until then).
  if (menuWindow != p.grabbed) {
    if (p.grabbed) XUngrabPointer(d, CurrentTime);
    p.grabbed = 0;
    if (menuWindow && XGrabPointer(d, menuWindow, True, ButtonPressMask, GrabModeAsync, GrabModeAsync, 0, 0,
                                   CurrentTime) == GrabSuccess)
      p.grabbed = menuWindow;
  }
  XFlush(d);
  std::lock_guard<std::mutex> g(p.lock);
  p.shown = std::move(next);
}

HWND TopOf(Presenter& p, ::Window xwin, int* bar) {
  std::lock_guard<std::mutex> g(p.lock);
  for (auto& [h, s] : p.shown)
    if (s.xwin == xwin) {
      *bar = s.bar;
      return h;
    }
  return nullptr;
}

// A key press as a keyboard gives it: the keys that move and edit as Key, Alt with a
// character as AltKey, and every key that types as KeyStroke (its virtual key and the
// characters it makes, with Shift, Caps Lock and the keypad's Num Lock applied).
void Press(XKeyEvent& ev) {
  char text[16] = {};
  KeySym sym = 0;
  XLookupString(&ev, text, sizeof text - 1, &sym, nullptr);
  const KeySym base = XLookupKeysym(&ev, 0);
  const bool shift = ev.state & ShiftMask;
  int vk = 0;
  switch (sym) {
    case XK_Tab:
    case XK_ISO_Left_Tab:
    case XK_KP_Tab:
      vk = VK_TAB;
      break;
    case XK_Return:
    case XK_KP_Enter:
      vk = VK_RETURN;
      break;
    case XK_Escape:
      vk = VK_ESCAPE;
      break;
    case XK_BackSpace:
      vk = VK_BACK;
      break;
    case XK_Delete:
    case XK_KP_Delete:
      vk = VK_DELETE;
      break;
    case XK_Insert:
    case XK_KP_Insert:
      vk = VK_INSERT;
      break;
    case XK_Left:
    case XK_KP_Left:
      vk = VK_LEFT;
      break;
    case XK_Right:
    case XK_KP_Right:
      vk = VK_RIGHT;
      break;
    case XK_Up:
    case XK_KP_Up:
      vk = VK_UP;
      break;
    case XK_Down:
    case XK_KP_Down:
      vk = VK_DOWN;
      break;
    case XK_Home:
    case XK_KP_Home:
      vk = VK_HOME;
      break;
    case XK_End:
    case XK_KP_End:
      vk = VK_END;
      break;
    case XK_Prior:
    case XK_KP_Prior:
      vk = VK_PRIOR;
      break;
    case XK_Next:
    case XK_KP_Next:
      vk = VK_NEXT;
      break;
    default:
      break;
  }
  if (vk) {
    Key(vk, shift);
    return;
  }
  if (ev.state & Mod1Mask) {
    // Alt with a character: the mnemonic and menu short cuts (WM_SYSCHAR).
    const char32_t c = plat::win::KeysymCharacter(sym);
    if (c > 0x20 && c < 0x10000) AltKey(static_cast<char16_t>(c));
    return;
  }
  const bool control = ev.state & ControlMask;
  const plat::win::TypedKey typed = plat::win::TranslateTypingKey(sym, base, control);
  if (!typed.vk && typed.chars.empty()) return;
  KeyStroke(typed.vk, typed.chars, (shift ? MOD_SHIFT : 0u) | (control ? MOD_CONTROL : 0u));
}

// A press of the left button: a tap at its point, or the second tap of a double tap when it
// comes within the system's double-tap time and distance of the last one on the same
// window (by the X server's times; a synthetic event without a time never makes one).
void LeftPress(Presenter& p, HWND top, const XButtonEvent& ev, POINT pt, POINT screen) {
  LastPress& last = p.press;
  const UINT dx = static_cast<UINT>(GetSystemMetrics(SM_CXDOUBLECLK)) / 2,
             dy = static_cast<UINT>(GetSystemMetrics(SM_CYDOUBLECLK)) / 2;
  const bool second = last.time != 0 && ev.time != 0 && last.top == top && ev.time >= last.time &&
                      ev.time - last.time <= GetDoubleClickTime() &&
                      static_cast<UINT>(std::abs(screen.x - last.at.x)) <= dx &&
                      static_cast<UINT>(std::abs(screen.y - last.at.y)) <= dy;
  if (second) {
    last = LastPress{};  // a third press starts again
    SecondTapAt(top, pt);
    return;
  }
  last = LastPress{ev.time, screen, top};
  TapAt(top, pt);
}

// How long the pictures wait for the programs to take the input just given (real time).
constexpr DWORD kInputSettleMs = 100;

void Run(Presenter& p) {
  // A person's keys and taps reach the programs as a keyboard's and a pointer's do, one after
  // another, without waiting for each to be handled.
  plat::win::SetInputWithoutWaiting(true);
  Display* d = p.display;
  int fd = ConnectionNumber(d);
  while (p.running) {
    // Input first (a person's key or tap reaches the program at once), then the pictures.
    bool gaveInput = false;
    while (XPending(d)) {
      XEvent ev;
      XNextEvent(d, &ev);
      gaveInput = gaveInput || ev.type == ButtonPress || ev.type == KeyPress;
      if (ev.type == Expose && ev.xexpose.window == p.sip) {
        DrawInputPanelNow(p);
      } else if (ev.type == ButtonPress && ev.xbutton.window == p.sip && p.sip) {
        // A tap on the input panel's key types it where the keyboard's keys go.
        if (ev.xbutton.button == Button1) {
          p.press = LastPress{};
          plat::win::PressInputPanel(POINT{p.sipRect.left + FloorDiv(ev.xbutton.x, p.scale),
                                           p.sipRect.top + FloorDiv(ev.xbutton.y, p.scale)});
        }
      } else if (ev.type == Expose) {
        std::lock_guard<std::mutex> g(p.lock);
        for (auto& [h, s] : p.shown)
          if (s.xwin == ev.xexpose.window) s.last.clear();
      } else if (ev.type == MappingNotify) {
        // The server's keyboard changed (a key given another character): read it again.
        XRefreshKeyboardMapping(&ev.xmapping);
      } else if (ev.type == ButtonPress && ev.xbutton.button == Button1) {
        // A tap in the caption bar is a tap on its buttons; below it, on the window. A press
        // outside the window (the grab of an open menu) goes where the pointer belongs.
        int bar = 0;
        if (HWND top = TopOf(p, ev.xbutton.window, &bar)) {
          POINT pt{FloorDiv(ev.xbutton.x, p.scale), FloorDiv(ev.xbutton.y, p.scale)};
          RECT r{};
          GetWindowRect(top, &r);
          const bool inside = pt.x >= 0 && pt.x < r.right - r.left && pt.y >= 0 && pt.y < r.bottom - r.top + bar;
          if (inside && pt.y < bar) {
            p.press = LastPress{};
            TapCaption(top, pt);
          } else {
            const POINT client{pt.x, pt.y - bar};
            LeftPress(p, top, ev.xbutton, client, POINT{r.left + client.x, r.top + client.y});
          }
        }
      } else if (ev.type == ButtonPress && ev.xbutton.button == Button3) {
        p.press = LastPress{};
        // The right button stands for a tap and hold: the gesture for a program that asks
        // the recogniser, else the context-menu request.
        int bar = 0;
        HWND top = TopOf(p, ev.xbutton.window, &bar);
        if (top && ev.xbutton.y / p.scale >= bar) {
          POINT pt{ev.xbutton.x / p.scale, ev.xbutton.y / p.scale - bar};
          if (!TapAndHold(top, pt)) ContextMenuAt(top, pt);
        }
      } else if (ev.type == KeyPress) {
        // The keys go where the window that took them has its keyboard focus.
        int bar = 0;
        plat::win::SetLiveKeyWindow(TopOf(p, ev.xkey.window, &bar));
        Press(ev.xkey);
        plat::win::SetLiveKeyWindow(nullptr);
      }
    }
    // The programs take their input before the pictures are asked of them (a picture is a
    // sent message, which a thread handles before what was posted to it), within a bound.
    if (gaveInput) plat::win::WaitIdleWithin(kInputSettleMs);
    Sync(p);
    // The presenter looks again after input or after a short while (a person's pace).
    if (XPending(d)) continue;
    p.rests.fetch_add(1, std::memory_order_release);
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    timeval tv{0, 40000};
    select(fd + 1, &set, nullptr, nullptr, &tv);
  }
}

}  // namespace

bool WaitLiveWindowsDrawn(int timeoutMs) {
  Presenter& p = P();
  if (!p.running) return false;
  const unsigned seen = p.rests.load(std::memory_order_acquire);
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // Two rests: the loop under way may have drawn before the caller's change.
  while (p.rests.load(std::memory_order_acquire) - seen < 2) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

bool StartLiveWindows(const char* display, int scale, const char* authority, std::string* error) {
  Presenter& p = P();
  std::string why;
  if (!error) error = &why;
  if (p.running) {
    *error = "the live windows run already";
    return false;
  }
  Display* d = OpenPrivateDisplay(display, authority && *authority ? authority : UserAuthority(), error);
  if (!d) return false;
  p.display = d;
  p.scale = std::clamp(scale, 1, 8);
  p.running = true;
  p.thread = std::thread([&p] { Run(p); });
  return true;
}

void StopLiveWindows() {
  Presenter& p = P();
  if (!p.running) return;
  p.running = false;
  p.thread.join();
  if (p.grabbed) XUngrabPointer(p.display, CurrentTime);
  p.grabbed = 0;
  p.press = LastPress{};
  DropInputPanel(p);
  for (auto& [h, s] : p.shown) Drop(p.display, s);
  p.shown.clear();
  XCloseDisplay(p.display);
  p.display = nullptr;
}

unsigned long LiveWindowOf(HWND top) {
  Presenter& p = P();
  std::lock_guard<std::mutex> g(p.lock);
  auto it = p.shown.find(top);
  return it == p.shown.end() || it->second.last.empty() ? 0 : it->second.xwin;
}

}  // namespace kvwin

namespace plat::win {

void StartLiveFromEnvironment() {
  static std::once_flag once;
  std::call_once(once, [] {
    // KOVANE_LIVE (the scale; "0" for none) decides for its own process; without it the
    // device's settings do, so that every program of a live device shows its windows:
    // "LiveWindows" (the scale, "0" or missing for none) on "LiveDisplay" (else $DISPLAY),
    // opened with the cookie of the Xauthority file "LiveAuthority" (else the user's own).
    const char* v = std::getenv("KOVANE_LIVE");
    std::string scaleText, display, authority;
    if (v && *v) {
      scaleText = v;
    } else {
      scaleText = plat::GetDeviceSetting("LiveWindows", "0");
      display = plat::GetDeviceSetting("LiveDisplay", "");
      authority = plat::GetDeviceSetting("LiveAuthority", "");
    }
    const int scale = std::atoi(scaleText.c_str());
    if (scale < 1) return;
    std::string error;
    if (!kvwin::StartLiveWindows(display.empty() ? nullptr : display.c_str(), std::min(scale, 8),
                                 authority.empty() ? nullptr : authority.c_str(), &error))
      std::fprintf(stderr, "live windows: %s; no live windows\n", error.c_str());
  });
}

}  // namespace plat::win
