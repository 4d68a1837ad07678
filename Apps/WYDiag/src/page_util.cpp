/*
 * Wraps string resources, list cells, control text, waits and combo box histories for the pages,
 * and draws the rows of the statistics lists. Text passes through buffers of bounded size, so a
 * longer string is cut and a failed read comes out empty. What SetCell stores in a list,
 * DrawStatisticsRow reads back through Cell and paints. The two history functions share a combo
 * box and a stored value.
 */
#include "page_util.h"

#include <arpa/inet.h>

#include <cstring>

#include "plat/dialogs.h"
#include "plat/gdi.h"
#include "plat/hostlookup.h"
#include "plat/kernel.h"

namespace wydiag {

std::u16string LoadText(UINT id) {
  WCHAR buf[256] = {};
  LoadStringW(Instance(), id, buf, 256);
  return buf;
}

// The row travels in wParam, so iItem stays unset. The send returns only once the list has handled
// it, so a text that lives just for the call is enough.
void SetCell(HWND list, int row, int column, const std::u16string& text) {
  LVITEMW it{};
  it.iSubItem = column;
  it.pszText = const_cast<LPWSTR>(text.c_str());
  SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&it));
}

std::u16string Cell(HWND list, int row, int column) {
  WCHAR buf[256] = {};
  LVITEMW it{};
  it.iSubItem = column;
  it.pszText = buf;
  it.cchTextMax = 256;
  SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&it));
  return buf;
}

// units counts the terminator too: with 256, at most 255 characters come back, and the resize cuts
// the zeros behind them.
std::u16string ControlText(HWND control, int units) {
  std::u16string text(static_cast<size_t>(units), u'\0');
  const int n = GetWindowTextW(control, text.data(), units);
  text.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return text;
}

INT_PTR StaticColours(HDC dc) {
  SetTextColor(dc, GetSysColor(COLOR_STATICTEXT));
  SetBkMode(dc, TRANSPARENT);
  return reinterpret_cast<INT_PTR>(GetSysColorBrush(COLOR_STATIC));
}

INT_PTR DialogBrush() { return reinterpret_cast<INT_PTR>(GetSysColorBrush(COLOR_STATIC)); }

// The wake mask of 0 keeps posted input from ending the wait. With no object the call can only
// time out, so INFINITE must not be passed then.
DWORD WaitOnPageThread(HANDLE object, DWORD ms) {
  const DWORD r = object ? MsgWaitForMultipleObjects(1, &object, FALSE, ms, 0)
                         : MsgWaitForMultipleObjects(0, nullptr, FALSE, ms, 0);
  if (object && r == WAIT_OBJECT_0 + 1) return WAIT_TIMEOUT;  // the queue: never, with no wake mask
  return r;
}

bool LockObtained(DWORD waitResult) { return waitResult == WAIT_OBJECT_0 || waitResult == WAIT_ABANDONED; }

int FrameWidth(HWND page) {
  RECT rc{};
  if (!GetWindowRect(GetParent(page), &rc)) return 240;
  return rc.right - rc.left;
}

void Place(HWND page, int id, int x, int y, int width, int height) {
  SetWindowPos(GetDlgItem(page, id), nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW);
}

void LoadHistoryInto(HWND combo, const WCHAR* value) {
  SendMessageW(combo, CB_RESETCONTENT, 0, 0);
  for (const auto& entry : ReadHistory(value))
    SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(entry.c_str()));
}

// The search from -1 covers the whole list, which stands for the stored value here: the box must
// have been loaded from the same value, or the check misses texts already stored.
void AddToHistory(HWND combo, const WCHAR* value, const std::u16string& text) {
  if (SendMessageW(combo, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(text.c_str())) !=
      CB_ERR)
    return;
  SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
  AppendHistory(value, text);
}

std::string NarrowLow(const std::u16string& text) {
  std::string out;
  out.reserve(text.size());
  for (char16_t c : text) out.push_back(static_cast<char>(c & 0xFF));
  return out;
}

ULONG ResolveAddress(const std::string& text, HANDLE stop, bool* cancelled) {
  *cancelled = false;
  const in_addr_t direct = ::inet_addr(text.c_str());
  if (direct != kNoAddress) return direct;
  IPAddr address = kNoAddress;
  const DWORD result = plat::iphlp::LookupHostAddress(text.c_str(), stop, kLookupBoundMs, &address);
  // A timeout or an unknown name leaves *cancelled false, so the caller can tell a failure to
  // report from a stop.
  if (result == ERROR_CANCELLED) *cancelled = true;
  return result == ERROR_SUCCESS ? address : kNoAddress;
}

void DrawStatisticsRow(const DRAWITEMSTRUCT* item, const ValueBar& value) {
  HWND list = item->hwndItem;
  HDC dc = item->hDC;
  const RECT& rc = item->rcItem;
  const int row = static_cast<int>(item->itemID);
  HPEN pen = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_WINDOW));
  HGDIOBJ oldBrush = SelectObject(dc, GetSysColorBrush(COLOR_WINDOW));
  HGDIOBJ oldPen = SelectObject(dc, pen);
  Rectangle(dc, rc.left, rc.top, rc.right, rc.bottom);
  // The old pen goes back first, because a pen still selected into a device context can't be
  // deleted. The system brush is shared and isn't deleted.
  SelectObject(dc, oldBrush);
  SelectObject(dc, oldPen);
  DeleteObject(pen);
  SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
  if (item->itemState & ODS_FOCUS) DrawFocusFrame(dc, &rc);
  if (item->itemState & ODS_SELECTED) {
    const int first = static_cast<int>(SendMessageW(list, LVM_GETCOLUMNWIDTH, 0, 0));
    const RECT second{first - 3, rc.top, rc.right, rc.bottom};
    DrawHighlight(dc, &rc, &second);
  }
  const int mode = SetBkMode(dc, TRANSPARENT);
  RECT label{};
  // The message takes the wanted part's code in left and overwrites the rectangle with its answer;
  // the sub-item message below also takes the column number in top.
  label.left = LVIR_LABEL;
  SendMessageW(list, LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&label));
  label.left += 2;
  const std::u16string text = Cell(list, row, 0);
  DrawTextW(dc, text.c_str(), -1, &label, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_LEFT);
  RECT cell{};
  cell.top = 1;
  cell.left = LVIR_BOUNDS;
  SendMessageW(list, LVM_GETSUBITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&cell));
  const std::u16string shown = Cell(list, row, 1);
  if (value.bar) {
    DrawValueBar(dc, &cell, shown.c_str(), value.minimum, value.maximum, value.colour);
  } else {
    cell.left += 2;
    DrawTextW(dc, shown.c_str(), -1, &cell, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_LEFT);
  }
  SetBkMode(dc, mode);
}

}  // namespace wydiag
