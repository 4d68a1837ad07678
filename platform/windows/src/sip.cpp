// The input panel's keyboard: the keys laid out in the panel's rectangle, drawn with what they
// type, and a tap on one typed into the focus of the window in front as a keyboard's key is
// (kvwin::KeyStroke, kvwin::Key). Shift latches for the next key. The panel's state (on or
// off, its place) is metrics.cpp's; the live presenter and the screen's pictures draw it.
#include <cairo.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <string_view>
#include <vector>

#include "gdi_internal.h"
#include "internal.h"
#include "kvwin/driver.h"
#include "plat/metrics.h"
#include "plat/sysinfo.h"

namespace plat::win {
namespace {

enum class KeyKind { kCharacter, kBackspace, kEnter, kShift, kSpace };

// A key on a grid 15 units wide and 5 rows high: its place, what it types plain and with
// Shift, and its virtual key.
struct KeyDef {
  KeyKind kind;
  double at;     // units from the left
  double units;  // width
  char16_t plain;
  char16_t shifted;
  int vk;
};

constexpr double kColumns = 15;
constexpr int kRows = 5;

// The virtual key of a character key (its plain character).
int VirtualKeyOf(char16_t c) {
  if (c >= u'a' && c <= u'z') return c - u'a' + 'A';
  if (c >= u'0' && c <= u'9') return c;
  switch (c) {
    case u'`': return VK_OEM_3;
    case u'-': return VK_OEM_MINUS;
    case u'=': return VK_OEM_PLUS;
    case u'[': return VK_OEM_4;
    case u']': return VK_OEM_6;
    case u'\\': return VK_OEM_5;
    case u';': return VK_OEM_1;
    case u'\'': return VK_OEM_7;
    case u',': return VK_OEM_COMMA;
    case u'.': return VK_OEM_PERIOD;
    case u'/': return VK_OEM_2;
    default: return 0;
  }
}

// The rows as a keyboard has them: the digits and Backspace; q to p with the brackets; a to l
// with Enter; Shift either side of z to /; the space bar.
const std::vector<std::vector<KeyDef>>& Layout() {
  static const auto* rows = [] {
    auto* out = new std::vector<std::vector<KeyDef>>(kRows);
    auto characters = [&](int row, double at, std::u16string_view plain, std::u16string_view shifted) {
      for (size_t i = 0; i < plain.size(); ++i)
        (*out)[row].push_back({KeyKind::kCharacter, at + double(i), 1, plain[i], shifted[i], VirtualKeyOf(plain[i])});
    };
    characters(0, 0, u"`1234567890-=", u"~!@#$%^&*()_+");
    (*out)[0].push_back({KeyKind::kBackspace, 13, 2, 0, 0, VK_BACK});
    characters(1, 1, u"qwertyuiop[]\\", u"QWERTYUIOP{}|");
    characters(2, 1.5, u"asdfghjkl;'", u"ASDFGHJKL:\"");
    (*out)[2].push_back({KeyKind::kEnter, 12.5, 2.5, 0, 0, VK_RETURN});
    (*out)[3].push_back({KeyKind::kShift, 0, 2.5, 0, 0, VK_SHIFT});
    characters(3, 2.5, u"zxcvbnm,./", u"ZXCVBNM<>?");
    (*out)[3].push_back({KeyKind::kShift, 12.5, 2.5, 0, 0, VK_SHIFT});
    (*out)[4].push_back({KeyKind::kSpace, 3, 9, u' ', u' ', VK_SPACE});
    return out;
  }();
  return *rows;
}

// The latched Shift and a count that moves on with it (the panel's look).
std::mutex g_lock;
bool g_shift = false;
std::atomic<unsigned> g_look{1};

struct PlacedKey {
  const KeyDef* def;
  RECT rect;  // device pixels on the screen
};

// The keys laid out in the panel: a grid inside its face, a pixel apart, below its shadow line.
std::vector<PlacedKey> Place(const RECT& panel) {
  std::vector<PlacedKey> out;
  const double left = panel.left + 1, top = panel.top + 2;
  const double unit = (panel.right - panel.left - 2) / kColumns, row = (panel.bottom - panel.top - 3) / double(kRows);
  auto px = [](double v) { return static_cast<LONG>(std::lround(v)); };
  for (int r = 0; r < kRows; ++r)
    for (const KeyDef& k : Layout()[static_cast<size_t>(r)])
      out.push_back({&k, RECT{px(left + k.at * unit), px(top + r * row), px(left + (k.at + k.units) * unit) - 1,
                              px(top + (r + 1) * row) - 1}});
  return out;
}

std::u16string LabelOf(const KeyDef& k, bool shift) {
  switch (k.kind) {
    case KeyKind::kBackspace: return u"\u2190";  // a left arrow
    case KeyKind::kEnter: return u"\u21B5";      // a return arrow
    case KeyKind::kShift: return u"Shift";
    case KeyKind::kSpace: return u"";
    case KeyKind::kCharacter: break;
  }
  return std::u16string(1, shift ? k.shifted : k.plain);
}

std::u16string NameOf(const KeyDef& k) {
  switch (k.kind) {
    case KeyKind::kBackspace: return u"Backspace";
    case KeyKind::kEnter: return u"Enter";
    case KeyKind::kShift: return u"Shift";
    case KeyKind::kSpace: return u"Space";
    case KeyKind::kCharacter: break;
  }
  return std::u16string(1, k.plain);
}

bool Latched() {
  std::lock_guard<std::mutex> g(g_lock);
  return g_shift;
}

void SetShift(bool on) {
  std::lock_guard<std::mutex> g(g_lock);
  if (g_shift == on) return;
  g_shift = on;
  g_look.fetch_add(1);
}

}  // namespace

bool InputPanelShown(RECT* rect) {
  SIPINFO si{};
  si.cbSize = sizeof si;
  if (!SystemParametersInfoW(SPI_GETSIPINFO, 0, &si, 0) || !(si.fdwFlags & SIPF_ON)) return false;
  *rect = si.rcSipRect;
  return true;
}

void DrawInputPanel(cairo_t* cr, const RECT& r) {
  auto fill = [&](const RECT& x, COLORREF c) {
    cairo_set_source_rgb(cr, GetRValue(c) / 255.0, GetGValue(c) / 255.0, GetBValue(c) / 255.0);
    cairo_rectangle(cr, x.left, x.top, x.right - x.left, x.bottom - x.top);
    cairo_fill(cr);
  };
  fill(r, GetSysColor(COLOR_BTNFACE));
  fill(RECT{r.left, r.top, r.right, r.top + 1}, GetSysColor(COLOR_BTNSHADOW));
  const bool shift = Latched();
  for (const PlacedKey& k : Place(r)) {
    const bool lit = shift && k.def->kind == KeyKind::kShift;
    fill(k.rect, GetSysColor(COLOR_BTNSHADOW));
    const RECT face{k.rect.left + 1, k.rect.top + 1, k.rect.right - 1, k.rect.bottom - 1};
    fill(face, GetSysColor(lit ? COLOR_HIGHLIGHT : COLOR_WINDOW));
    const int pixels = std::max(6, static_cast<int>((k.rect.bottom - k.rect.top) * 0.7));
    DrawTextCentred(cr, LabelOf(*k.def, shift), face, pixels, GetSysColor(lit ? COLOR_HIGHLIGHTTEXT : COLOR_BTNTEXT));
  }
}

unsigned InputPanelLook() { return g_look.load(); }

void ResetInputPanel() { SetShift(false); }

bool PressInputPanel(POINT screen) {
  RECT panel{};
  if (!InputPanelShown(&panel)) return false;
  const KeyDef* key = nullptr;
  for (const PlacedKey& k : Place(panel))
    if (screen.x >= k.rect.left && screen.x < k.rect.right && screen.y >= k.rect.top && screen.y < k.rect.bottom)
      key = k.def;
  if (!key) return false;
  if (key->kind == KeyKind::kShift) {
    SetShift(!Latched());
    return true;
  }
  const bool shift = Latched();
  SetShift(false);
  // The keys go where the keyboard's would: the focus of the process's window in front.
  RegistryEntry front;
  SetLiveKeyWindow(RegistryFront(true, &front) ? front.hwnd : nullptr);
  switch (key->kind) {
    case KeyKind::kBackspace:
    case KeyKind::kEnter:
      kvwin::Key(key->vk, shift);
      break;
    default:
      kvwin::KeyStroke(key->vk, std::u16string(1, shift ? key->shifted : key->plain), shift ? MOD_SHIFT : 0u);
      break;
  }
  SetLiveKeyWindow(nullptr);
  return true;
}

}  // namespace plat::win

namespace kvwin {

std::vector<InputPanelKey> InputPanelKeys() {
  std::vector<InputPanelKey> out;
  RECT panel{};
  if (!plat::win::InputPanelShown(&panel)) return out;
  const bool shift = plat::win::Latched();
  for (const auto& k : plat::win::Place(panel))
    out.push_back({plat::win::NameOf(*k.def), plat::win::LabelOf(*k.def, shift), k.rect});
  return out;
}

bool TapInputPanel(POINT screen) {
  const bool hit = plat::win::PressInputPanel(screen);
  WaitIdle();
  return hit;
}

}  // namespace kvwin
