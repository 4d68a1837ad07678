// How the built-in controls look: each paints itself in WM_PAINT with the colours its
// parent answers to WM_CTLCOLOR*, or asks its parent to draw it (WM_DRAWITEM).
#include <algorithm>

#include "gdi_internal.h"
#include "internal.h"
#include "plat/commctrl.h"
#include "plat/resources.h"

namespace plat::win {

// The drawn flag is set only with a DC and when HasFrame agrees. The paint functions test dc first
// and drawn later, so messages to the parent can still go out when nothing is drawn. The control's
// own font is selected here, so measuring and drawing use the same one.
Painter::Painter(HWND hwnd) : h(hwnd) {
  dc = BeginPaint(h, &ps);
  GetClientRect(h, &rc);
  drawn = dc && HasFrame(h);
  if (HFONT f = reinterpret_cast<HFONT>(SendMessageW(h, WM_GETFONT, 0, 0)); f && dc) SelectObject(dc, f);
}

// Runs on each early return of a paint function, which is why they can leave anywhere after the
// Painter is made. EndPaint is paired only with a BeginPaint that gave a DC.
Painter::~Painter() {
  if (dc) EndPaint(h, &ps);
}

// The system colours go into the DC before the parent is asked, so whatever the parent sets while
// answering wins. A null answer, or no parent, falls back to the system brush. Callers only fill
// with the result and do not delete it.
HBRUSH CtlColor(HWND h, HDC dc, UINT msg, int bkIndex, int textIndex) {
  SetTextColor(dc, GetSysColor(textIndex));
  SetBkColor(dc, GetSysColor(bkIndex));
  HWND parent = GetParent(h);
  auto b = parent ? reinterpret_cast<HBRUSH>(
                        SendMessageW(parent, msg, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(h)))
                  : nullptr;
  return b ? b : GetSysColorBrush(bkIndex);
}

void FillColor(HDC dc, const RECT& r, COLORREF c) {
  HBRUSH b = CreateSolidBrush(c);
  FillRect(dc, &r, b);
  DeleteObject(b);
}

// Four fills inside the rectangle, overlapping at the corners. Right and bottom are exclusive:
// with width 2, a span of 0 to 10 paints pixels 0, 1, 8 and 9.
void FrameColor(HDC dc, const RECT& r, COLORREF c, int width) {
  FillColor(dc, RECT{r.left, r.top, r.right, r.top + width}, c);
  FillColor(dc, RECT{r.left, r.bottom - width, r.right, r.bottom}, c);
  FillColor(dc, RECT{r.left, r.top, r.left + width, r.bottom}, c);
  FillColor(dc, RECT{r.right - width, r.top, r.right, r.bottom}, c);
}

// Takes the rectangle by value and puts the colour and background mode back, so a caller's DC is
// unchanged. Transparent mode keeps the background already painted under the letters.
void DrawLabel(HDC dc, const std::u16string& text, RECT r, UINT format, COLORREF color) {
  COLORREF old = SetTextColor(dc, color);
  int mode = SetBkMode(dc, TRANSPARENT);
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, format);
  SetBkMode(dc, mode);
  SetTextColor(dc, old);
}

// Fills only a selected row; for the others the caller must have painted the background already.
void DrawRowText(HDC dc, const std::u16string& text, RECT r, bool selected) {
  if (selected) FillColor(dc, r, GetSysColor(COLOR_HIGHLIGHT));
  RECT t{r.left + 2, r.top, r.right - 2, r.bottom};
  DrawLabel(dc, text, t, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS,
            GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
}

namespace {

// The buffer has one unit more than the length for the terminator, then shrinks to what was really
// copied: "Add" needs 4 units and returns 3. A negative count becomes an empty string.
std::u16string WindowText(HWND h) {
  int n = GetWindowTextLengthW(h);
  std::u16string t(static_cast<size_t>(n) + 1, u'\0');
  t.resize(static_cast<size_t>(std::max(0, GetWindowTextW(h, t.data(), n + 1))));
  return t;
}

}  // namespace

void PaintButton(HWND h) {
  DWORD style = StyleOf(h);
  DWORD type = style & BS_TYPEMASK;
  Painter p(h);
  if (!p.dc) return;
  LRESULT st = SendMessageW(h, BM_GETSTATE, 0, 0);
  bool enabled = IsWindowEnabled(h);
  bool focused = GetFocus() == h;
  HWND parent = GetParent(h);
  // Comes before the test of p.drawn, so the parent gets WM_DRAWITEM whenever there is a DC.
  // Without a parent nothing is painted.
  if (type == BS_OWNERDRAW) {
    DRAWITEMSTRUCT dis{};
    dis.CtlType = ODT_BUTTON;
    dis.CtlID = static_cast<UINT>(IdOf(h));
    dis.itemAction = ODA_DRAWENTIRE;
    dis.itemState = ((st & BST_PUSHED) ? ODS_SELECTED : 0) | (focused ? ODS_FOCUS : 0) | (enabled ? 0 : ODS_DISABLED);
    dis.hwndItem = h;
    dis.hDC = p.dc;
    dis.rcItem = p.rc;
    if (parent) SendMessageW(parent, WM_DRAWITEM, dis.CtlID, reinterpret_cast<LPARAM>(&dis));
    return;
  }
  bool push = type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON;
  // Asked before the test of p.drawn, so the parent hears the colour message even if nothing is
  // drawn. The text colour it leaves in the DC is read back below, unless the button is disabled.
  HBRUSH brush = push ? CtlColor(h, p.dc, WM_CTLCOLORBTN, COLOR_BTNFACE, COLOR_BTNTEXT)
                      : CtlColor(h, p.dc, WM_CTLCOLORSTATIC, COLOR_STATIC, COLOR_STATICTEXT);
  if (!p.drawn) return;
  COLORREF text = enabled ? GetTextColor(p.dc) : GetSysColor(COLOR_GRAYTEXT);
  std::u16string label = WindowText(h);
  RECT rc = p.rc;
  if (push) {
    bool pushed = st & BST_PUSHED;
    if (pushed) {
      FillColor(p.dc, rc, GetSysColor(COLOR_HIGHLIGHT));
      text = GetSysColor(COLOR_HIGHLIGHTTEXT);
    } else {
      FillRect(p.dc, &rc, brush);
    }
    FrameColor(p.dc, rc, GetSysColor(COLOR_WINDOWFRAME), type == BS_DEFPUSHBUTTON ? 2 : 1);
    DrawLabel(p.dc, label, rc, DT_CENTER | DT_VCENTER | DT_SINGLELINE, text);
    if (focused) {
      // Three pixels in, clear of even the two-pixel frame of a default button.
      RECT f{rc.left + 3, rc.top + 3, rc.right - 3, rc.bottom - 3};
      DrawFocusRect(p.dc, &f);
    }
    return;
  }
  if (type == BS_GROUPBOX) {
    SIZE sz{};
    GetTextExtentPoint32W(p.dc, label.c_str(), static_cast<int>(label.size()), &sz);
    // The frame's top edge runs through the middle of the label: a label 14 high puts it 7 pixels
    // down.
    int mid = sz.cy / 2;
    FrameColor(p.dc, RECT{rc.left, rc.top + mid, rc.right, rc.bottom}, GetSysColor(COLOR_BTNSHADOW));
    RECT t{rc.left + 6, rc.top, rc.left + 10 + sz.cx, rc.top + sz.cy};
    // Must follow the frame, since it wipes the part of the top edge behind the label. With
    // rc.left 0 and a label 40 wide it clears 6 to 50 and the text takes 8 to 48, leaving 2 pixels
    // each side.
    FillRect(p.dc, &t, brush);
    t.left += 2;
    DrawLabel(p.dc, label, t, DT_LEFT | DT_SINGLELINE, text);
    return;
  }
  // Check boxes and radio buttons: the mark, then the text beside it.
  FillRect(p.dc, &rc, brush);
  int box = 12;
  // Centres the mark: in a control 20 high it spans 4 to 16.
  int top = (rc.bottom - rc.top - box) / 2;
  RECT mark{rc.left, top, rc.left + box, top + box};
  // Both low bits are compared, so the indeterminate state does not count as checked.
  bool checked = (st & 3) == BST_CHECKED;
  bool radio = type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON;
  if (radio) {
    // Order makes the ring: a disc of radius 6, then one of radius 5 over it, leaves a one-pixel
    // edge, and the dot goes on top.
    DrawDisc(p.dc, mark.left + box / 2.0, mark.top + box / 2.0, box / 2.0, GetSysColor(COLOR_WINDOWFRAME));
    DrawDisc(p.dc, mark.left + box / 2.0, mark.top + box / 2.0, box / 2.0 - 1, GetSysColor(COLOR_WINDOW));
    if (checked) DrawDisc(p.dc, mark.left + box / 2.0, mark.top + box / 2.0, 3, GetSysColor(COLOR_WINDOWTEXT));
  } else {
    FillColor(p.dc, mark, GetSysColor(COLOR_WINDOW));
    FrameColor(p.dc, mark, GetSysColor(COLOR_WINDOWFRAME));
    if (checked) {
      // A tick: a filled square would read as the indeterminate state.
      HPEN pen = CreatePen(PS_SOLID, 2, GetSysColor(COLOR_WINDOWTEXT));
      HGDIOBJ old = SelectObject(p.dc, pen);
      const POINT tick[] = {{mark.left + 2, mark.top + 6}, {mark.left + 5, mark.top + 9}, {mark.left + 10, mark.top + 3}};
      Polyline(p.dc, tick, 3);
      // The pen has to leave the DC before it can be deleted.
      SelectObject(p.dc, old);
      DeleteObject(pen);
    }
  }
  RECT t{rc.left + box + 4, rc.top, rc.right, rc.bottom};
  DrawLabel(p.dc, label, t, DT_LEFT | DT_VCENTER | DT_SINGLELINE, text);
  if (focused && !label.empty()) {
    RECT ext{0, 0, 0, 0};
    // Only measures; the focus rectangle then goes one pixel round the text and stops at the
    // control's right edge. Text 14 high in a control 20 high gives 2 to 18.
    DrawTextW(p.dc, label.c_str(), static_cast<int>(label.size()), &ext, DT_CALCRECT | DT_SINGLELINE);
    LONG th = ext.bottom;
    RECT f{t.left - 1, (rc.bottom - th) / 2 - 1, std::min<LONG>(t.left + ext.right + 1, rc.right),
           (rc.bottom + th) / 2 + 1};
    DrawFocusRect(p.dc, &f);
  }
}

void PaintStatic(HWND h) {
  DWORD style = StyleOf(h);
  Painter p(h);
  if (!p.dc) return;
  HBRUSH brush = CtlColor(h, p.dc, WM_CTLCOLORSTATIC, COLOR_STATIC, COLOR_STATICTEXT);
  if (!p.drawn) return;
  FillRect(p.dc, &p.rc, brush);
  DWORD type = style & SS_TYPEMASK;
  if (type == SS_BITMAP) {
    // The bitmap is only borrowed from the control: it is selected into a memory DC for the copy
    // and taken out again, not deleted.
    auto bmp = reinterpret_cast<HBITMAP>(SendMessageW(h, STM_GETIMAGE, 0 /* a bitmap */, 0));
    BITMAP bm{};
    if (bmp && GetObjectW(bmp, sizeof(bm), &bm)) {
      HDC mem = CreateCompatibleDC(p.dc);
      HGDIOBJ old = SelectObject(mem, bmp);
      BitBlt(p.dc, 0, 0, bm.bmWidth, bm.bmHeight, mem, 0, 0, SRCCOPY);
      SelectObject(mem, old);
      DeleteDC(mem);
    }
    return;
  }
  // An icon static, or a message box's icon (whose style carries the box's icon kind).
  auto icon = reinterpret_cast<HICON>(SendMessageW(h, STM_GETIMAGE, IMAGE_ICON, 0));
  int cx = 0, cy = 0;
  // The sizes are not used; IconSize serves as the test of whether the image is an icon. SS_ICON
  // without an image leaves just the background.
  if (type == SS_ICON || (icon && IconSize(icon, &cx, &cy))) {
    if (icon) DrawIcon(p.dc, 0, 0, icon);
    return;
  }
  UINT fmt = DT_WORDBREAK |
             (type == SS_CENTER  ? DT_CENTER
              : type == SS_RIGHT ? DT_RIGHT
                                 : DT_LEFT) |
             ((style & SS_NOPREFIX) ? DT_NOPREFIX : 0);
  // After CtlColor, so that grey replaces the colour the parent chose.
  if (!IsWindowEnabled(h)) SetTextColor(p.dc, GetSysColor(COLOR_GRAYTEXT));
  std::u16string text = WindowText(h);
  RECT r = p.rc;
  DrawTextW(p.dc, text.c_str(), static_cast<int>(text.size()), &r, fmt);
}

// The caret and anchor are indexes into display, clamped here if past its end. For a single line,
// *first carries the scroll position from one paint to the next and must not be null; a multi-line
// edit leaves it alone.
void PaintEdit(HWND h, const std::u16string& display, size_t caret, size_t anchor, size_t* first) {
  DWORD style = StyleOf(h);
  Painter p(h);
  if (!p.dc) return;
  bool enabled = IsWindowEnabled(h);
  bool plain = (style & ES_READONLY) || !enabled;
  HBRUSH brush = CtlColor(h, p.dc, plain ? WM_CTLCOLORSTATIC : WM_CTLCOLOREDIT, plain ? COLOR_STATIC : COLOR_WINDOW,
                          COLOR_WINDOWTEXT);
  if (!p.drawn) return;
  FillRect(p.dc, &p.rc, brush);
  if (style & WS_BORDER) FrameColor(p.dc, p.rc, GetSysColor(COLOR_WINDOWFRAME));
  if (!enabled) SetTextColor(p.dc, GetSysColor(COLOR_GRAYTEXT));
  RECT t{p.rc.left + kEditInset, p.rc.top + 1, p.rc.right - kEditInset, p.rc.bottom - 1};
  const bool caretShown = GetFocus() == h && !(style & ES_READONLY);
  if (style & ES_MULTILINE) {
    DrawTextW(p.dc, display.c_str(), static_cast<int>(display.size()), &t, DT_NOPREFIX | DT_WORDBREAK);
    if (caretShown) {
      // The caret after the text.
      SIZE sz{};
      GetTextExtentPoint32W(p.dc, display.c_str(), static_cast<int>(display.size()), &sz);
      LONG x = std::min<LONG>(t.left + sz.cx, t.right - 1);
      FillColor(p.dc, RECT{x, t.top + 1, x + 1, t.bottom - 1}, GetSysColor(COLOR_WINDOWTEXT));
    }
    return;
  }
  // A single line shows from its first visible character, moved as little as keeps the caret
  // inside the field, and back as far as the text's end still fits.
  caret = std::min(caret, display.size());
  // Needs from <= to <= display.size(), because the difference is unsigned; the clamps on caret,
  // anchor and f keep to that.
  auto widthOf = [&](size_t from, size_t to) {
    SIZE sz{};
    GetTextExtentPoint32W(p.dc, display.data() + from, static_cast<int>(to - from), &sz);
    return sz.cx;
  };
  // One pixel is held back for the caret.
  const LONG room = std::max<LONG>(0, t.right - t.left - 1);
  // With characters 10 wide, room 59 and the caret after the 8th, f goes from 0 to 3, where 50
  // pixels fit. If the text is then cut to 4 characters, the second loop brings f back to 0.
  size_t f = std::min(*first, caret);
  while (f < caret && widthOf(f, caret) > room) ++f;
  while (f > 0 && widthOf(f - 1, display.size()) <= room) --f;
  *first = f;
  DrawTextW(p.dc, display.c_str() + f, static_cast<int>(display.size() - f), &t,
            DT_NOPREFIX | DT_SINGLELINE | DT_VCENTER);
  // The selection, while the field has the focus (or keeps it shown), in the highlight colours:
  // text that the next key replaces looks so.
  anchor = std::min(anchor, display.size());
  // The part scrolled off to the left is dropped: anchor 1, caret 6 and f 3 highlight 3 to 6. A
  // selection wholly before f gives lo >= hi and draws nothing.
  const size_t lo = std::max(std::min(anchor, caret), f), hi = std::max(anchor, caret);
  if (lo < hi && (GetFocus() == h || (style & ES_NOHIDESEL))) {
    const LONG x0 = t.left + widthOf(f, lo), x1 = std::min<LONG>(t.left + widthOf(f, hi), t.right);
    if (x0 < x1) {
      RECT sel{x0, t.top, x1, t.bottom};
      FillColor(p.dc, sel, GetSysColor(COLOR_HIGHLIGHT));
      const COLORREF ink = SetTextColor(p.dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
      const int mode = SetBkMode(p.dc, TRANSPARENT);
      RECT at{x0, t.top, t.right, t.bottom};
      // Draws the selected characters a second time, over the highlight that has just covered
      // them.
      DrawTextW(p.dc, display.c_str() + lo, static_cast<int>(hi - lo), &at, DT_NOPREFIX | DT_SINGLELINE | DT_VCENTER);
      SetBkMode(p.dc, mode);
      SetTextColor(p.dc, ink);
    }
  }
  if (caretShown) {
    // Drawn last so the highlight cannot hide it, and held to the last pixel column of the text
    // area.
    LONG x = std::min<LONG>(t.left + widthOf(f, caret), t.right - 1);
    FillColor(p.dc, RECT{x, t.top + 1, x + 1, t.bottom - 1}, GetSysColor(COLOR_WINDOWTEXT));
  }
}

// The inverse of PaintEdit's layout, so first must be the value PaintEdit stored.
size_t EditCharAt(HWND h, const std::u16string& display, size_t first, POINT pt) {
  // A multi-line edit draws its caret after the text.
  if (StyleOf(h) & ES_MULTILINE) return display.size();
  HDC dc = GetDC(h);
  if (!dc) return std::min(first, display.size());
  if (HFONT f = reinterpret_cast<HFONT>(SendMessageW(h, WM_GETFONT, 0, 0))) SelectObject(dc, f);
  // The text starts where PaintEdit draws it, kEditInset pixels in, from its first character
  // shown; the answer is the character boundary nearest to the point.
  first = std::min(first, display.size());
  const LONG x = pt.x - kEditInset;
  size_t at = display.size();
  LONG before = 0;
  // Each width is measured from first, as PaintEdit measures, not summed per character. A point
  // left of the text answers first; one past the end keeps display.size().
  for (size_t i = first + 1; i <= display.size(); ++i) {
    SIZE sz{};
    GetTextExtentPoint32W(dc, display.data() + first, static_cast<int>(i - first), &sz);
    if (sz.cx > x) {
      // With characters 10 wide, x = 14 is 4 from the boundary at 10 and 6 from the one at 20, so
      // it takes the left one; at 15 the tie goes right.
      at = x - before < sz.cx - x ? i - 1 : i;
      break;
    }
    before = sz.cx;
  }
  ReleaseDC(h, dc);
  return at;
}

void PaintComboBox(HWND h) {
  // CBS_DROPDOWNLIST has both low bits set, so the masked value is compared whole; a test for a
  // nonzero bit would match the other combo styles too.
  bool list = (StyleOf(h) & 3) == CBS_DROPDOWNLIST;
  Painter p(h);
  if (!p.dc) return;
  HBRUSH brush = CtlColor(h, p.dc, list ? WM_CTLCOLORSTATIC : WM_CTLCOLOREDIT, COLOR_WINDOW, COLOR_WINDOWTEXT);
  if (!p.drawn) return;
  // The field and its arrow button (the dropped list is a window of its own).
  RECT field{0, 0, p.rc.right, std::min<LONG>(p.rc.bottom, kComboFieldHeight)};
  FillRect(p.dc, &field, brush);
  FrameColor(p.dc, field, GetSysColor(COLOR_WINDOWFRAME));
  RECT arrow{field.right - kComboArrowWidth, field.top, field.right, field.bottom};
  FillColor(p.dc, arrow, GetSysColor(COLOR_BTNFACE));
  FrameColor(p.dc, arrow, GetSysColor(COLOR_WINDOWFRAME));
  LONG cx = (arrow.left + arrow.right) / 2, cy = (arrow.top + arrow.bottom) / 2;
  // Four rows, 7, 5, 3 and 1 pixels wide, make a triangle pointing down: with cx 50 the first
  // covers 47 to 53 and the last only 50.
  for (int i = 0; i < 4; ++i) FillColor(p.dc, RECT{cx - 3 + i, cy - 2 + i, cx + 4 - i, cy - 1 + i}, 0);
  std::u16string text = WindowText(h);
  RECT t{field.left + 3, field.top, arrow.left - 2, field.bottom};
  DrawTextW(p.dc, text.c_str(), static_cast<int>(text.size()), &t, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
}

}  // namespace plat::win
