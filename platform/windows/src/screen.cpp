// The device's screen as a person sees it around a process's windows: the task bar across the
// top (the title and buttons of the process's window in front, the device's icons), the
// process's visible top-level windows where they lie (those with a caption bar of their own
// with it above them), its menu bars along the bottom and its input panel while it is on.
// Snapshots write it; the live presenter places its X windows by the same rules.
#include <cairo.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "gdi_internal.h"
#include "internal.h"
#include "kvwin/driver.h"
#include "plat/device.h"
#include "plat/metrics.h"
#include "plat/sysinfo.h"

namespace plat::win {
namespace {

void Fill(cairo_t* cr, double x, double y, double w, double h, COLORREF c) {
  cairo_set_source_rgb(cr, GetRValue(c) / 255.0, GetGValue(c) / 255.0, GetBValue(c) / 255.0);
  cairo_rectangle(cr, x, y, w, h);
  cairo_fill(cr);
}

// A picture of device pixels (premultiplied ARGB words) drawn at (x, y), each pixel a block
// of the context's scale.
void Blit(cairo_t* cr, const uint32_t* pixels, int width, int height, double x, double y) {
  cairo_surface_t* s = cairo_image_surface_create_for_data(
      const_cast<unsigned char*>(reinterpret_cast<const unsigned char*>(pixels)), CAIRO_FORMAT_ARGB32, width, height,
      width * 4);
  cairo_save(cr);
  cairo_set_source_surface(cr, s, x, y);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
  cairo_paint(cr);
  cairo_restore(cr);
  cairo_surface_destroy(s);
}

bool IsTopMost(HWND h) { return (GetWindowLongW(h, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0; }

// A pop-up menu's window (TrackPopupMenu's, of class "Menu").
bool IsPopUpMenu(HWND h) {
  WCHAR cls[8] = {};
  return GetClassNameW(h, cls, 8) == 4 && std::u16string_view(cls) == u"Menu";
}

}  // namespace

LONG PictureTop(HWND top, RECT* rect, int* bar) {
  RECT r{};
  GetWindowRect(top, &r);
  const int b = HasCaptionBar(top) ? GetSystemMetrics(SM_CYCAPTION) : 0;
  if (rect) *rect = r;
  if (bar) *bar = b;
  return std::max<LONG>(0, r.top - b);
}

FrameImage ComposeScreen(int scale) {
  FrameImage out;
  scale = std::clamp(scale, 1, 8);
  const int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width * scale, height * scale);
  cairo_t* cr = cairo_create(s);
  cairo_scale(cr, scale, scale);
  Fill(cr, 0, 0, width, height, GetSysColor(COLOR_BACKGROUND));
  // The task bar as the device's shows it while this process's window is in front.
  DrawTaskBarStrip(cr, width, true);
  // The windows, oldest first and those kept on top last, each painted by its own thread; the
  // input panel over them, and pop-up menus over the panel (a menu bar's menu opens above the
  // bar, where a docked panel lies).
  std::vector<HWND> windows = kvwin::TopLevelWindows();
  std::stable_partition(windows.begin(), windows.end(), [](HWND h) { return !IsTopMost(h); });
  const auto menus = std::stable_partition(windows.begin(), windows.end(), [](HWND h) { return !IsPopUpMenu(h); });
  RECT sip{};
  const bool panel = InputPanelShown(&sip);
  for (auto it = windows.begin(); it != windows.end(); ++it) {
    if (it == menus && panel) DrawInputPanel(cr, sip);
    HWND h = *it;
    FrameImage img;
    PaintRequest req{nullptr, &img, true};
    if (!SendMessageW(h, kPaintTreeMessage, static_cast<WPARAM>(scale), reinterpret_cast<LPARAM>(&req)) ||
        img.pixels.empty())
      continue;
    RECT r{};
    const LONG y = PictureTop(h, &r, nullptr);
    cairo_save(cr);
    cairo_identity_matrix(cr);
    Blit(cr, img.pixels.data(), img.width, img.height, r.left * scale, y * scale);
    cairo_restore(cr);
  }
  if (panel && menus == windows.end()) DrawInputPanel(cr, sip);
  cairo_destroy(cr);
  cairo_surface_flush(s);
  out.width = width * scale;
  out.height = height * scale;
  out.scale = scale;
  out.pixels.resize(static_cast<size_t>(out.width) * static_cast<size_t>(out.height));
  const int stride = cairo_image_surface_get_stride(s);
  const unsigned char* data = cairo_image_surface_get_data(s);
  for (int y = 0; y < out.height; ++y)
    std::memcpy(&out.pixels[static_cast<size_t>(y) * static_cast<size_t>(out.width)], data + y * stride,
                static_cast<size_t>(out.width) * 4);
  cairo_surface_destroy(s);
  return out;
}

bool WriteScreenPng(int scale, const std::string& path) {
  const FrameImage img = ComposeScreen(scale);
  std::vector<unsigned char> file;
  if (!kvwin::EncodePng(img.pixels.data(), img.width, img.height, img.width * 4, &file)) return false;
  const std::string tmp = path + ".part";
  std::FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(file.data(), 1, file.size(), f) == file.size();
  ok = std::fclose(f) == 0 && ok;
  if (ok) ok = std::rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) std::remove(tmp.c_str());
  return ok;
}

}  // namespace plat::win
