// Helpers the pages share: strings, list cells, colours, waits on the page's thread, the
// address histories in their combo boxes, and the rows of the two statistics pages.
#pragma once

#include <string>

#include "pageframe/pageframe.h"
#include "plat/commctrl.h"
#include "plat/resources.h"
#include "wydiag/wydiag.h"

namespace wydiag {

std::u16string LoadText(UINT id);

// A list view cell's text, and setting it.
void SetCell(HWND list, int row, int column, const std::u16string& text);
std::u16string Cell(HWND list, int row, int column);
// A control's text (at most units - 1 characters).
std::u16string ControlText(HWND control, int units = 256);

// The dialog's page object kept in its user data.
template <class T>
T* PageOf(HWND h) {
  return reinterpret_cast<T*>(GetWindowLongPtrW(h, DWLP_USER));
}

// The colours the pages answer for their statics and background (the frame's).
INT_PTR StaticColours(HDC dc);
INT_PTR DialogBrush();

// A wait on the page's thread: no input is taken meanwhile, but messages that other threads
// send to its windows are answered (a worker writing the page's list is never left hanging).
// WAIT_OBJECT_0 / WAIT_ABANDONED / WAIT_TIMEOUT as WaitForSingleObject; without an object it
// only lets the time pass.
DWORD WaitOnPageThread(HANDLE object, DWORD ms);
// A wait on the WYSAPI lock that counts as obtained: signalled, or abandoned (a thread ended
// holding it; the caller owns it now and releases it as usual).
bool LockObtained(DWORD waitResult);

// The frame's window width (240 when its rectangle cannot be read).
int FrameWidth(HWND page);
// Places a control (z-order unchanged, shown).
void Place(HWND page, int id, int x, int y, int width, int height);

// The address history of a combo box: loads the value's strings into its list (emptied
// first), and adds a text to the list and the value unless the list holds it (in any letter
// case).
void LoadHistoryInto(HWND combo, const WCHAR* value);
void AddToHistory(HWND combo, const WCHAR* value, const std::u16string& text);

// What ResolveAddress answers for a text that names no address.
inline constexpr ULONG kNoAddress = 0xFFFFFFFF;
// The bound of a host-name lookup on the device clock.
inline constexpr DWORD kLookupBoundMs = 5000;

// Narrows a text to 8-bit characters, keeping each unit's low byte.
std::string NarrowLow(const std::u16string& text);
// The IPv4 address of a dotted address or host name: inet_addr, then the device's host-name
// lookup (plat/hostlookup.h), bounded by kLookupBoundMs and ended at once by `stop`.
// kNoAddress when neither gives one ("255.255.255.255" among them), with *cancelled set
// when `stop` ended the lookup (an auto-reset `stop` is consumed then).
ULONG ResolveAddress(const std::string& text, HANDLE stop, bool* cancelled);

// The statistics rows of the ping pages.
inline constexpr int kFullRows = 22;
inline constexpr int kFirstRateRow = 10;
// Draws one statistics row: the ground, focus and highlight, the label, and the value as a
// bar or plain text as `bar` says.
struct ValueBar {
  bool bar = false;
  int minimum = 0;
  int maximum = 0;
  COLORREF colour = 0;
};
void DrawStatisticsRow(const DRAWITEMSTRUCT* item, const ValueBar& value);

}  // namespace wydiag
