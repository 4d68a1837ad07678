// The statistics graph window: a ring of the last 25 values of one statistics row, drawn as a
// line with axis and value labels. Used on the page's thread only (the ping worker posts its
// values to the page).
#include <cmath>

#include "page_util.h"
#include "plat/gdi.h"
#include "plat/wformat.h"

namespace wydiag {
namespace {

// Keeps recent values in a ring and paints them as a line in a small modeless dialog. The
// constructor passes the object to this procedure through WM_INITDIALOG; it is kept in DWLP_USER,
// and later messages go to Handle. AddSample stores a value and repaints at once, and Draw reads
// the ring back through Samples and Range. The object can outlive its window: once that is closed,
// window_ is null and values are still stored but not drawn.
INT_PTR CALLBACK GraphDlgProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  CGraphWnd* graph = nullptr;
  if (msg == WM_INITDIALOG) {
    graph = reinterpret_cast<CGraphWnd*>(lParam);
    SetWindowLongPtrW(h, DWLP_USER, lParam);
  } else {
    graph = PageOf<CGraphWnd>(h);
  }
  // Some messages, such as WM_SETFONT, arrive before WM_INITDIALOG, and others after the pointer
  // was cleared.
  if (!graph) return 0;
  return graph->Handle(h, msg, wParam, lParam);
}

// Draws a text on one line in a box from (x, y), the box sized to the text.
void Label(HDC dc, const std::u16string& text, int x, int y, int width, int height) {
  RECT box{x, y, x + width, y + height};
  // DT_CALCRECT only resizes the box to the text, so a label wider than the given width is not
  // clipped by the second call.
  DrawTextW(dc, text.c_str(), -1, &box, DT_SINGLELINE | DT_NOPREFIX | DT_CALCRECT);
  DrawTextW(dc, text.c_str(), -1, &box, DT_SINGLELINE | DT_NOPREFIX | DT_LEFT);
}

}  // namespace

// Multiplies by ten until the value is whole: 5.5 becomes 55 after one step and gives 1. The limit
// ends the loop for values such as one third.
int DecimalPlaces(double value) {
  int k = 0;
  while (k < 6 && std::floor(value) != value) {
    value *= 10;
    ++k;
  }
  return k;
}

std::u16string GraphLabel(double value) {
  WCHAR text[64] = {};
  swprintf(text, 64, u"%.*f", DecimalPlaces(value), value);
  return text;
}

// An empty unit also makes Draw leave out the "secs" label.
const WCHAR* GraphUnit(int kind) {
  if (kind == 0) return u" dBm";
  if (kind >= 3 && kind <= 5) return u" Pings";
  if (kind >= 6 && kind <= 9) return u" ms";
  if (kind >= 10 && kind <= 21) return u" Mbps";
  return u"";
}

CGraphWnd::CGraphWnd(HINSTANCE instance, HWND parent, LPCWSTR title, double minimum, double maximum, int kind)
    : instance_(instance), maximum_(maximum), minimum_(minimum), kind_(kind) {
  pen_ = CreatePen(PS_SOLID, 2, RGB(0, 0, 255));
  CreateDialogParamW(instance, MAKEINTRESOURCEW(121), parent, GraphDlgProc, reinterpret_cast<LPARAM>(this));
  // Handle sets window_ during WM_INITDIALOG, inside the create call, so null here means that no
  // dialog came up.
  if (!window_) return;
  SetWindowPos(window_, nullptr, 0, 0, kSize, kSize, SWP_NOMOVE | SWP_NOZORDER);
  ShowWindow(window_, SW_SHOW);
  SetWindowTextW(window_, title ? title : u"");
  InvalidateRect(window_, nullptr, TRUE);
  UpdateWindow(window_);
}

CGraphWnd::~CGraphWnd() {
  if (pen_) DeleteObject(pen_);
  if (window_) {
    HWND w = window_;
    window_ = nullptr;
    // Cleared before DestroyWindow, so that its messages no longer reach an object that is being
    // destroyed.
    SetWindowLongPtrW(w, DWLP_USER, 0);
    DestroyWindow(w);
  }
}

void CGraphWnd::AddSample(double value) {
  // Equal indices mean either empty or full, and hasData_ tells which. After 25 values both are 0;
  // the 26th moves start_ to 1 and overwrites slot 0.
  if (hasData_ && end_ == start_) start_ = (start_ + 1) % kRing;
  samples_[end_] = value;
  end_ = (end_ + 1) % kRing;
  hasData_ = 1;
  if (window_) {
    InvalidateRect(window_, nullptr, TRUE);
    UpdateWindow(window_);
  }
}

std::vector<double> CGraphWnd::Samples() const {
  std::vector<double> out;
  if (!hasData_) return out;
  DWORD i = start_;
  // The test comes last because a full ring starts with i equal to end_.
  do {
    out.push_back(samples_[i]);
    i = (i + 1) % kRing;
  } while (i != end_);
  return out;
}

// Worked out anew from the values held, so the range narrows again once an extreme value drops out
// of the ring.
void CGraphWnd::Range(double* lo, double* hi) const {
  *lo = minimum_;
  *hi = maximum_;
  for (double v : Samples()) {
    if (v < *lo) *lo = v;
    if (v > *hi) *hi = v;
  }
}

INT_PTR CGraphWnd::Handle(HWND h, UINT msg, WPARAM wParam, LPARAM) {
  switch (msg) {
    case WM_INITDIALOG:
      window_ = h;
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps{};
      HDC dc = BeginPaint(h, &ps);
      RECT rc{};
      GetClientRect(h, &rc);
      Draw(dc, rc);
      EndPaint(h, &ps);
      return TRUE;  // painted: the dialog's own handling must not paint over it
    }
    case WM_KEYUP:
      if (wParam == VK_ESCAPE && DestroyWindow(h)) window_ = nullptr;
      return 0;
    case WM_COMMAND:
      if (LOWORD(wParam) == IDCANCEL && DestroyWindow(h)) window_ = nullptr;
      return 0;
    case WM_CTLCOLORDLG:
      return DialogBrush();
    case WM_CTLCOLORSTATIC: {
      HDC dc = reinterpret_cast<HDC>(wParam);
      return StaticColours(dc);
    }
    case WM_DESTROY:
      // Closed by whatever means: the object stays with its page.
      if (window_ == h) window_ = nullptr;
      // Later messages of the dying window then find no object.
      SetWindowLongPtrW(h, DWLP_USER, 0);
      return 0;
    default:
      return 0;
  }
}

void CGraphWnd::Draw(HDC dc, const RECT& rc) {
  const int l = rc.left, t = rc.top, r = rc.right, b = rc.bottom;
  double lo = minimum_, hi = maximum_;
  Range(&lo, &hi);
  // The inverse of the window colour stands out against it: white gives black. The mask clears the
  // top byte, which is not part of an RGB value.
  HPEN axisPen = CreatePen(PS_SOLID, 1, ~GetSysColor(COLOR_WINDOW) & 0x00FFFFFF);
  HGDIOBJ oldPen = SelectObject(dc, axisPen);
  const int mode = SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
  Label(dc, GraphLabel(hi), l, t, 30, 15);
  Label(dc, GraphLabel(lo), l, b - 15, 30, 15);
  const std::u16string unit = GraphUnit(kind_);
  if (!unit.empty()) {
    RECT box{l, b / 2, l + 120, b / 2 + 15};
    DrawTextW(dc, unit.c_str(), -1, &box, DT_SINGLELINE | DT_NOPREFIX | DT_LEFT);
    RECT secs{r / 2, b - 15, r / 2 + 120, b};
    DrawTextW(dc, u"secs", -1, &secs, DT_SINGLELINE | DT_NOPREFIX | DT_LEFT);
  }
  MoveToEx(dc, l + 30, t + 15, nullptr);
  LineTo(dc, l + 30, b - 15);
  LineTo(dc, r - 30, b - 15);

  const int left = l + 30, top = t + 15, right = r - 30, bottom = b - 15;
  const double step = (right - left) * 0.04;
  // A range without height would divide by zero. With 120 pixels for 0 to 100 the scale is 1.2,
  // and 50 lies 60 pixels above the bottom.
  const double scale = hi == lo ? 1.0 : (bottom - top) / (hi - lo);
  const std::vector<double> values = Samples();
  if (!values.empty()) {
    SelectObject(dc, pen_);
    auto yOf = [&](double v) { return bottom - static_cast<int>((v - lo) * scale); };
    // Cut to whole pixels: a width of 90 gives 3.6, so 3, and 25 values span 72.
    const int stepPx = static_cast<int>(step);
    int x = left;
    MoveToEx(dc, x, yOf(values[0]), nullptr);
    int labelX = left;
    // A single point has no line to draw, so it gets a stub one step long.
    if (values.size() == 1) {
      LineTo(dc, x + stepPx, yOf(values[0]));
    } else {
      for (size_t i = 1; i < values.size(); ++i) {
        x += stepPx;
        LineTo(dc, x, yOf(values[i]));
      }
      labelX = x;
    }
    Label(dc, GraphLabel(values.back()), labelX + 2, yOf(values.back()) - 10, 28, 15);
  }
  SetBkMode(dc, mode);
  // Deselects the pens first, as a pen still selected into a device context must not be deleted.
  SelectObject(dc, oldPen);
  DeleteObject(axisPen);
}

}  // namespace wydiag
