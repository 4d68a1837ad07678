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
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "gdi_internal.h"
#include "internal.h"
#include "kvwin/driver.h"
#include "plat/device.h"
#include "plat/metrics.h"

namespace kvwin {
namespace {

struct Shown {
  ::Window xwin = 0;
  cairo_surface_t* surface = nullptr;
  int width = 0;  // device pixels of the top-level window
  int height = 0;
  int bar = 0;    // device pixels of the caption bar drawn above it
  std::u16string title;
  std::vector<uint32_t> last;  // the picture shown, to draw only what changed
};

struct Presenter {
  std::mutex lock;
  std::thread thread;
  std::atomic<bool> running{false};
  Display* display = nullptr;
  int scale = 1;
  std::map<HWND, Shown> shown;  // guarded by lock (the presenter thread writes it)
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
  for (auto& [h, s] : next) {
    RECT r{};
    GetWindowRect(h, &r);
    int w = std::max<LONG>(1, r.right - r.left), ht = std::max<LONG>(1, r.bottom - r.top);
    // The caption bar (with its buttons) above the client area, as snapshots show it.
    const int bar = plat::win::HasCaptionBar(h) ? GetSystemMetrics(SM_CYCAPTION) : 0;
    if (!s.xwin) {
      s.xwin = XCreateSimpleWindow(d, DefaultRootWindow(d), r.left * p.scale, r.top * p.scale, w * p.scale,
                                   (ht + bar) * p.scale, 0, BlackPixel(d, DefaultScreen(d)),
                                   WhitePixel(d, DefaultScreen(d)));
      XSelectInput(d, s.xwin, ExposureMask | ButtonPressMask | KeyPressMask);
      XMapWindow(d, s.xwin);
    }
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

// A key press as the driver's keyboard actions.
void Press(XKeyEvent& ev) {
  char text[8] = {};
  KeySym sym = 0;
  int n = XLookupString(&ev, text, sizeof text - 1, &sym, nullptr);
  bool shift = ev.state & ShiftMask;
  int vk = 0;
  switch (sym) {
    case XK_Tab:
    case XK_ISO_Left_Tab:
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
      vk = VK_DELETE;
      break;
    case XK_Left:
      vk = VK_LEFT;
      break;
    case XK_Right:
      vk = VK_RIGHT;
      break;
    case XK_Up:
      vk = VK_UP;
      break;
    case XK_Down:
      vk = VK_DOWN;
      break;
    case XK_Home:
      vk = VK_HOME;
      break;
    case XK_End:
      vk = VK_END;
      break;
    default:
      break;
  }
  if (vk) {
    Key(vk, shift);
    return;
  }
  if (n <= 0) return;
  std::u16string typed = plat::ToUtf16(std::string(text, static_cast<size_t>(n)));
  if (typed.empty() || typed[0] < 0x20) return;
  if (ev.state & Mod1Mask)
    AltKey(typed[0]);
  else if (typed == u" ")
    Key(VK_SPACE);
  else
    Type(typed);
}

void Run(Presenter& p) {
  Display* d = p.display;
  int fd = ConnectionNumber(d);
  while (p.running) {
    Sync(p);
    while (XPending(d)) {
      XEvent ev;
      XNextEvent(d, &ev);
      if (ev.type == Expose) {
        std::lock_guard<std::mutex> g(p.lock);
        for (auto& [h, s] : p.shown)
          if (s.xwin == ev.xexpose.window) s.last.clear();
      } else if (ev.type == ButtonPress && ev.xbutton.button == Button1) {
        // A tap in the caption bar is a tap on its buttons; below it, on the window.
        int bar = 0;
        if (HWND top = TopOf(p, ev.xbutton.window, &bar)) {
          POINT pt{ev.xbutton.x / p.scale, ev.xbutton.y / p.scale};
          if (pt.y < bar)
            TapCaption(top, pt);
          else
            TapAt(top, POINT{pt.x, pt.y - bar});
        }
      } else if (ev.type == ButtonPress && ev.xbutton.button == Button3) {
        // The right button stands for a tap and hold: the gesture for a program that asks
        // the recogniser, else the context-menu request.
        int bar = 0;
        HWND top = TopOf(p, ev.xbutton.window, &bar);
        if (top && ev.xbutton.y / p.scale >= bar) {
          POINT pt{ev.xbutton.x / p.scale, ev.xbutton.y / p.scale - bar};
          if (!TapAndHold(top, pt)) {
            HWND at = ChildAt(top, pt);
            ContextMenu(at ? at : top);
          }
        }
      } else if (ev.type == KeyPress) {
        Press(ev.xkey);
      }
    }
    // The presenter looks again after input or after a short while (a person's pace).
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    timeval tv{0, 40000};
    select(fd + 1, &set, nullptr, nullptr, &tv);
  }
}

}  // namespace

bool StartLiveWindows(const char* display, int scale) {
  Presenter& p = P();
  if (p.running) return false;
  Display* d = XOpenDisplay(display);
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
    const char* v = std::getenv("KOVANE_LIVE");
    if (!v || !*v) return;
    int scale = std::atoi(v);
    if (!kvwin::StartLiveWindows(nullptr, scale >= 1 && scale <= 8 ? scale : 1))
      std::fprintf(stderr, "KOVANE_LIVE: the X display cannot be opened; no live windows\n");
  });
}

}  // namespace plat::win
