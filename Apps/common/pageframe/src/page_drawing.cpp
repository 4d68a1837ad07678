// The drawing routines and conversions the pages of both programs share.
#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "pageframe/pageframe.h"
#include "plat/timefmt.h"
#include "plat/wformat.h"

// Works in three steps: read the text's leading integer, clamp it into the range, and scale it to
// a pixel width. The early return on maximum <= minimum also keeps the clamp valid and the later
// division by the span away from zero.
void DrawValueBar(HDC dc, const RECT* rect, LPCWSTR text, int minimum, int maximum, COLORREF colour) {
  if (!rect || !text || maximum <= minimum) return;
  const RECT& r = *rect;
  const bool numeric = (text[0] >= u'0' && text[0] <= u'9') || text[0] == u'-';
  if (!numeric) {
    RECT t = r;
    DrawTextW(dc, text, -1, &t, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_LEFT);
    return;
  }
  // The text's leading integer.
  long long value = 0;
  // Reading stops at the first non-digit, so "85%" gives 85 and a lone "-" gives 0. The bound on
  // value ends the loop after at most ten significant digits, which can exceed an int but fits a
  // long long.
  size_t i = text[0] == u'-' ? 1 : 0;
  for (; text[i] >= u'0' && text[i] <= u'9' && value < 1000000000; ++i) value = value * 10 + (text[i] - u'0');
  if (text[0] == u'-') value = -value;
  value = std::clamp<long long>(value, minimum, maximum);
  const int width = r.right - r.left;
  // A rectangle of 25 pixels or less goes entirely to the number and leaves the bar no width.
  const int reserve = std::min(width, 25);
  HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(LTGRAY_BRUSH));
  HGDIOBJ oldPen = SelectObject(dc, GetStockObject(BLACK_PEN));
  Rectangle(dc, r.left, r.top + 1, r.right - reserve, r.bottom - 1);
  const long long inner = std::max(0, width - reserve - 2);
  const long long span = static_cast<long long>(maximum) - minimum;
  // Rounds up, so a value just above the minimum still shows a pixel. With width 100 and range 0
  // to 100, inner is 73: value 0 fills 0, 1 fills 1, 50 fills 37 and 100 fills 73.
  const int fill = static_cast<int>((inner * (value - minimum) + span - 1) / span);
  HBRUSH solid = CreateSolidBrush(colour);
  if (fill > 0) {
    const RECT part{r.left + 1, r.top + 2, r.left + 1 + fill, r.bottom - 2};
    FillRect(dc, &part, solid);
  }
  SelectObject(dc, oldBrush);
  SelectObject(dc, oldPen);
  DeleteObject(solid);
  RECT number{r.right - reserve + 2, r.top, r.right - 2, r.bottom};
  DrawTextW(dc, text, -1, &number, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_LEFT);
}

void DrawHighlight(HDC dc, const RECT* rect, const RECT* second) {
  if (!rect) return;
  HGDIOBJ oldBrush = SelectObject(dc, GetSysColorBrush(COLOR_HIGHLIGHT));
  HGDIOBJ oldPen = SelectObject(dc, GetStockObject(BLACK_PEN));
  SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
  RoundRect(dc, rect->left, rect->top, rect->right, rect->bottom, 5, 5);
  if (second) {
    // The return value is dropped on purpose: oldBrush must keep the caller's brush for the
    // restore below.
    SelectObject(dc, GetStockObject(GRAY_BRUSH));
    RoundRect(dc, second->left, second->top, second->right, second->bottom, 5, 5);
  }
  SelectObject(dc, oldBrush);
  SelectObject(dc, oldPen);
}

void DrawFocusFrame(HDC dc, const RECT* rect) {
  if (!rect) return;
  // The mask clears the high byte that the inversion sets, leaving a plain RGB value: white
  // 0x00FFFFFF becomes black 0.
  HPEN pen = CreatePen(PS_DOT, 0, ~GetSysColor(COLOR_WINDOW) & 0x00FFFFFF);
  HGDIOBJ oldBrush = SelectObject(dc, GetSysColorBrush(COLOR_WINDOW));
  HGDIOBJ oldPen = SelectObject(dc, pen);
  RoundRect(dc, rect->left, rect->top, rect->right, rect->bottom, 5, 5);
  SelectObject(dc, oldBrush);
  SelectObject(dc, oldPen);
  // The pen is owned here and must be out of the DC before deletion; the system colour brush is
  // shared and is not deleted.
  DeleteObject(pen);
}

BOOL DrawPageRow(const DRAWITEMSTRUCT* item) {
  if (!item) return TRUE;
  HWND list = item->hwndItem;
  HDC dc = item->hDC;
  RECT first{}, second{};
  // Both rectangle messages read their request from the RECT they fill: left names the part wanted
  // and, for the subitem message, top names the column.
  first.left = LVIR_LABEL;
  SendMessageW(list, LVM_GETITEMRECT, item->itemID, reinterpret_cast<LPARAM>(&first));
  second.top = 1;
  second.left = LVIR_LABEL;
  SendMessageW(list, LVM_GETSUBITEMRECT, item->itemID, reinterpret_cast<LPARAM>(&second));
  // Rectangle outlines with the current pen, so a pen in the window colour leaves no visible
  // border.
  HPEN pen = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_WINDOW));
  HGDIOBJ oldBrush = SelectObject(dc, GetSysColorBrush(COLOR_WINDOW));
  HGDIOBJ oldPen = SelectObject(dc, pen);
  Rectangle(dc, item->rcItem.left, item->rcItem.top, item->rcItem.right, item->rcItem.bottom);
  SelectObject(dc, oldBrush);
  SelectObject(dc, oldPen);
  DeleteObject(pen);
  SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
  SetBkMode(dc, TRANSPARENT);
  for (int column = 0; column < 2; ++column) {
    WCHAR text[256] = {};
    LVITEMW it{};
    it.iSubItem = column;
    it.pszText = text;
    it.cchTextMax = 256;
    SendMessageW(list, LVM_GETITEMTEXTW, item->itemID, reinterpret_cast<LPARAM>(&it));
    RECT r = column == 0 ? first : second;
    r.left += 2;
    DrawTextW(dc, text, -1, &r, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_LEFT);
  }
  return TRUE;
}

BOOL TimeToSystemTime(LONG seconds, SYSTEMTIME* time) {
  if (!time) return FALSE;
  // FILETIME counts 100 ns steps from 1601; the constant is 1970-01-01 on that scale. Even the
  // lowest LONG stays positive after the addition, so times before 1970 convert too.
  const long long ticks = static_cast<long long>(seconds) * 10000000LL + 116444736000000000LL;
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(static_cast<unsigned long long>(ticks) & 0xFFFFFFFFu);
  ft.dwHighDateTime = static_cast<DWORD>(static_cast<unsigned long long>(ticks) >> 32);
  return FileTimeToSystemTime(&ft, time) ? TRUE : FALSE;
}

int PageFramePrint(WCHAR* buffer, size_t units, LPCWSTR format, ...) {
  if (!buffer || !units) return -1;
  WCHAR out[1024] = {};
  va_list args;
  va_start(args, format);
  const int n = wvsprintfW(out, format, args);
  va_end(args);
  if (n < 0) {
    buffer[0] = 0;
    return -1;
  }
  // The result is the length stored, not the length formatted: "12345" into 4 units stores "123"
  // and returns 3.
  const size_t copy = std::min(static_cast<size_t>(n), units - 1);
  std::memcpy(buffer, out, copy * sizeof(WCHAR));
  buffer[copy] = 0;
  return static_cast<int>(copy);
}

void WidenText(const char* text, WCHAR* out, size_t units) {
  if (!out || !units) return;
  size_t i = 0;
  // Going through unsigned char prevents sign extension: byte 0xE9 becomes 0x00E9, not 0xFFE9. A
  // null text yields an empty string.
  for (; text && text[i] && i + 1 < units; ++i) out[i] = static_cast<WCHAR>(static_cast<unsigned char>(text[i]));
  out[i] = 0;
}

void NarrowText(const WCHAR* text, char* out, size_t units) {
  if (!out || !units) return;
  size_t i = 0;
  // Lossy above 0xFF: 0x20AC becomes 0xAC.
  for (; text && text[i] && i + 1 < units; ++i) out[i] = static_cast<char>(text[i] & 0xFF);
  out[i] = 0;
}
