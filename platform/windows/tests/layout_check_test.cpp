// The programs' layout check against windows made for it: each case lays out one window with
// a known fault (or none) and the check must name exactly that.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kvwin/layout_check.h"
#include "kvwin/shell.h"
#include "plat/commctrl.h"
#include "plat/dialogs.h"
#include "win_fixture.h"

namespace {

using wtest::LoopThread;
using wtest::WinTest;

// One control of a case's window. The place reuses RECT as a plain holder of four numbers: right
// and bottom are a width and a height, so {150, 10, 60, 20} ends at x 210.
struct Child {
  const char16_t* cls;
  const char16_t* text;
  int id;
  DWORD style;
  RECT place;  // x, y, width, height in the parent's client area
  int parent = 0;  // 0: the window, else the id of a child made before
};

// Looks the parent up by id with GetDlgItem, which searches only the direct children of top. A
// parent must therefore stand earlier in the list and itself have parent 0, so nesting goes one
// level deep.
HWND MakeChild(HWND top, const Child& c) {
  HWND parent = c.parent ? GetDlgItem(top, c.parent) : top;
  return CreateWindowExW(0, c.cls, c.text, WS_CHILD | WS_VISIBLE | c.style, c.place.left, c.place.top, c.place.right,
                         c.place.bottom, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(c.id)), nullptr,
                         nullptr);
}

// One window to build and what the check must report for it. An empty expected list means that no
// fault at all may be found.
struct Case {
  const char* what;
  DWORD style;
  RECT place;  // x, y, width, height on the screen
  std::vector<Child> children;
  std::vector<std::string> expected;  // a phrase of each fault, in the order found
  bool menuBar = false;
  // Runs last in the building, on the loop's thread, for what the tables can't state: list view
  // content, or a size set after the menu bar is there.
  std::function<void(HWND)> fill = nullptr;
};

class LayoutCheck : public WinTest {};

// Each case's window is built and destroyed on the loop's thread, while the check runs from the
// test's own thread in between.
TEST_F(LayoutCheck, NamesEachFaultOfAWindow) {
  constexpr DWORD kCaption = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE;
  // The width of a label's text in the window system's font.
  const LONG confirm = [] {
    // No font is selected into the memory DC and none is sent to the label, so both use the
    // default one. Measuring here keeps the touching-label case exact whatever that font's widths
    // are.
    HDC dc = CreateCompatibleDC(nullptr);
    SIZE size{};
    GetTextExtentPoint32W(dc, u"Confirm:", 8, &size);
    DeleteDC(dc);
    return size.cx;
  }();
  // The numbers put each fault just over a limit. A caption bar is 26 high and lies above its
  // window: at y 26 it fills the task bar's 0 to 26, at y 40 it starts at 14. Faults give screen
  // coordinates, so button 11 at y 20 in a window at y 60 is reported at y 80; it ends at x 70
  // while button 12 starts at 60. The group box around both must not count as an overlap.
  const std::vector<Case> cases = {
      {"a full-screen window of the work area, its caption in the task bar, above its menu bar",
       kCaption,
       {0, 26, 240, 268},
       {{u"STATIC", u"Name:", 1, SS_LEFT, {4, 4, 60, 16}},
        {u"EDIT", u"", 2, WS_BORDER, {66, 2, 170, 20}},
        {u"BUTTON", u"Settings", 3, BS_GROUPBOX, {2, 30, 236, 80}},
        {u"BUTTON", u"Long Preamble", 4, BS_AUTOCHECKBOX, {8, 48, 150, 16}},
        {u"BUTTON", u"OK", 5, BS_DEFPUSHBUTTON, {80, 240, 80, 24}}},
       {},
       true},
      {"a dialog whose caption bar lies over the task bar", kCaption, {40, 40, 160, 160}, {}, {"caption bar at y 14"}},
      {"a window below the menu bar's top",
       kCaption,
       {0, 60, 240, 200},
       {},
       {"outside the work area"},
       true,
       [](HWND top) { SetWindowPos(top, nullptr, 0, 0, 240, 260, SWP_NOMOVE | SWP_NOZORDER); }},
      {"a window past the screen's right edge", WS_POPUP | WS_VISIBLE, {100, 60, 160, 100}, {},
       {"outside the work area"}},
      {"a control outside its parent",
       kCaption,
       {0, 60, 200, 100},
       {{u"BUTTON", u"Far", 7, BS_PUSHBUTTON, {150, 10, 60, 20}}},
       {"control 7 BUTTON \"Far\": lies at"}},
      {"a control inside a child that it runs out of",
       kCaption,
       {0, 60, 200, 100},
       {{u"STATIC", u"", 8, SS_LEFT, {10, 10, 100, 40}}, {u"BUTTON", u"In", 9, BS_PUSHBUTTON, {60, 10, 60, 20}, 8}},
       {"control 9 BUTTON \"In\": lies at"}},
      {"two buttons that overlap, a group box around both",
       kCaption,
       {0, 60, 200, 100},
       {{u"BUTTON", u"Group", 10, BS_GROUPBOX, {0, 0, 200, 100}},
        {u"BUTTON", u"One", 11, BS_PUSHBUTTON, {10, 20, 60, 20}},
        {u"BUTTON", u"Two", 12, BS_PUSHBUTTON, {60, 30, 60, 20}}},
       {"control 11 BUTTON \"One\": at (10,80)-(70,100) overlaps control 12"}},
      {"a label that touches nothing but is too narrow for its text",
       kCaption,
       {0, 60, 200, 100},
       {{u"STATIC", u"Confirm:", 13, SS_LEFT, {12, 20, 20, 15}}},
       {"\"Confirm:\" (its longest word) needs"}},
      {"a label whose text touches the edit after it",
       kCaption,
       {0, 60, 200, 100},
       {{u"STATIC", u"Confirm:", 17, SS_LEFT, {12, 20, confirm, 15}},
        {u"EDIT", u"", 18, WS_BORDER, {12 + confirm + 1, 18, 100, 20}}},
       {"control 17 STATIC \"Confirm:\": its text ends at x " + std::to_string(12 + confirm) + ", touching control 18"}},
      {"a label whose lines need more height than it has",
       kCaption,
       {0, 60, 200, 100},
       {{u"STATIC", u"These fields are optional", 14, SS_LEFT, {12, 20, 80, 15}}},
       {"its lines need"}},
      {"a check box whose text does not fit beside its mark",
       kCaption,
       {0, 60, 200, 100},
       {{u"BUTTON", u"Validate Server Cert", 15, BS_AUTOCHECKBOX, {12, 20, 70, 15}}},
       {"\"Validate Server Cert\" needs"}},
      {"a list view cell cut by its column",
       kCaption,
       {0, 60, 200, 100},
       {{u"SysListView32", u"", 16, LVS_REPORT, {0, 0, 200, 100}}},
       {"\"11 (2462 MHz)\" (row 0, column 1) needs"},
       false,
       [](HWND top) {
         HWND list = GetDlgItem(top, 16);
         LVCOLUMNW col{};
         col.mask = LVCF_TEXT | LVCF_WIDTH;
         col.cx = 80;
         col.pszText = const_cast<LPWSTR>(u"SSID");
         SendMessageW(list, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&col));
         // Half the first column's width, so that only the second column's longer text is cut.
         col.cx = 40;
         col.pszText = const_cast<LPWSTR>(u"Ch");
         SendMessageW(list, LVM_INSERTCOLUMNW, 1, reinterpret_cast<LPARAM>(&col));
         LVITEMW item{};
         item.mask = LVIF_TEXT;
         item.pszText = const_cast<LPWSTR>(u"KOVANE");
         SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
         // An item is inserted with subitem 0; its other columns are filled afterwards. The
         // message's WPARAM picks row 0, iSubItem the column.
         item.iSubItem = 1;
         item.pszText = const_cast<LPWSTR>(u"11 (2462 MHz)");
         SendMessageW(list, LVM_SETITEMTEXTW, 0, reinterpret_cast<LPARAM>(&item));
       }},
  };
  LoopThread loop;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HWND top = loop.Run([&] {
      WNDCLASSW wc{};
      wc.lpfnWndProc = DefWindowProcW;
      wc.lpszClassName = u"LayoutProbe";
      wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
      // Repeated for each case with the result ignored: once the class exists, the first
      // registration serves the later windows.
      RegisterClassW(&wc);
      HWND h = CreateWindowExW(0, u"LayoutProbe", u"Probe", c.style, c.place.left, c.place.top, c.place.right,
                               c.place.bottom, nullptr, nullptr, nullptr, nullptr);
      for (const Child& k : c.children) MakeChild(h, k);
      if (c.menuBar) kvwin::shell::CreateEmptyMenuBar(h, false);
      if (c.fill) c.fill(h);  // after the bar, which takes its room from the window
      return h;
    });
    ASSERT_NE(top, nullptr);
    // The check is given no window, so a window left from an earlier case would add its faults to
    // this one's.
    const std::vector<std::string> faults = kvwin::layout::CheckAllWindows();
    // Must stop the test on a mismatch, because the loop below uses one index for both lists.
    ASSERT_EQ(faults.size(), c.expected.size()) << kvwin::layout::Describe(faults);
    for (size_t i = 0; i < faults.size(); ++i) {
      EXPECT_NE(faults[i].find(c.expected[i]), std::string::npos) << faults[i];
      // rfind from position 0 matches only at the start: each fault must open with the window's
      // quoted title.
      EXPECT_EQ(faults[i].rfind("\"Probe\"", 0), 0u) << faults[i];
    }
    // A window can be destroyed only by the thread that created it, hence the loop.
    loop.Run([&] { DestroyWindow(top); });
  }
}

}  // namespace
