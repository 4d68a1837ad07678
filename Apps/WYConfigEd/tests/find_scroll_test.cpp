// Find WLANs on the suite's own radio is narrower than its four columns: the user scrolls the
// list sideways with the stylus to read the signal of each network.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "editor_fixture.h"
#include "find_wlans.h"
#include "plat/commctrl.h"
#include "plat/metrics.h"
#include "plat/time.h"
#include "resource_ids.h"

using namespace edtest;
using namespace wyconfiged;

namespace {

constexpr int kSignalColumn = 3;

// Lets the scan timer tick and waits, moving the device clock, until the collection ended
// (the wait cursor gone).
bool Collect() {
  const HCURSOR wait = LoadCursorW(nullptr, IDC_WAIT);
  plat::clock::Advance(kScanTimerMs);
  if (!kvtest::WaitUntilHoldingClock([&] { return kvwin::ShownCursor() == wait; }, kShowBoundMs)) return false;
  if (!kvtest::WaitUntil([&] { return kvwin::ShownCursor() != wait || kvwin::MessageBoxWindow() != nullptr; }, 20000))
    return false;
  kvwin::WaitIdle();
  return kvwin::MessageBoxWindow() == nullptr;
}

SCROLLINFO Sideways(HWND list) {
  SCROLLINFO si{};
  si.cbSize = sizeof si;
  si.fMask = SIF_ALL;
  EXPECT_TRUE(GetScrollInfo(list, SB_HORZ, &si));
  return si;
}

// The Signal cell of a row, in the list's client area as scrolled.
RECT SignalCell(HWND list, int row) {
  RECT r{LVIR_BOUNDS, kSignalColumn, 0, 0};
  EXPECT_TRUE(SendMessageW(list, LVM_GETSUBITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&r)));
  return r;
}

class FindScroll : public EditorDeviceTest {};

TEST_F(FindScroll, TheSignalColumnIsReachedBySidewaysScrolling) {
  EditorRun run(u"-I FIND");
  HWND dlg = WaitWindow(u"Find WLANs");
  ASSERT_NE(dlg, nullptr);
  ASSERT_TRUE(Collect());
  HWND list = GetDlgItem(dlg, IDC_NETWORK_LIST);
  const auto rows = kvwin::Read(list).rows;
  ASSERT_EQ(rows.size(), radio().Networks().size());
  RECT client{};
  GetClientRect(list, &client);

  // Cut off at first: the columns are wider than the list, and the bar says so.
  SCROLLINFO si = Sideways(list);
  EXPECT_EQ(si.nPos, 0);
  ASSERT_GT(si.nMax + 1, static_cast<int>(si.nPage)) << "the columns are wider than the list";
  EXPECT_GT(SignalCell(list, 0).right, client.right) << "the Signal column runs past the right edge";
  EXPECT_TRUE(KvSnap(u"Find WLANs", "find_scroll_before"));

  // The stylus on the bar's trough right of the thumb, a page at a time, until the end.
  RECT at{}, top{};
  GetWindowRect(list, &at);
  GetWindowRect(dlg, &top);
  const int bar = GetSystemMetrics(SM_CYHSCROLL), arrow = bar;
  const POINT trough{at.left - top.left + static_cast<int>(si.nPage) - arrow - 3, at.top - top.top + client.bottom - bar / 2};
  for (int tap = 0; tap < 8 && Sideways(list).nPos < si.nMax + 1 - static_cast<int>(si.nPage); ++tap)
    kvwin::TapAt(dlg, trough);
  const SCROLLINFO end = Sideways(list);
  EXPECT_EQ(end.nPos, end.nMax + 1 - static_cast<int>(end.nPage)) << "scrolled to the columns' end";
  EXPECT_TRUE(KvSnap(u"Find WLANs", "find_scroll_after"));

  // Every row's signal now shows whole inside the list, where a tap finds it.
  const std::regex dbm("-[0-9]{2} dBm");
  for (int row = 0; row < static_cast<int>(rows.size()); ++row) {
    SCOPED_TRACE("row " + std::to_string(row));
    const std::u16string& cell = rows[static_cast<size_t>(row)].cells[kSignalColumn];
    EXPECT_TRUE(std::regex_match(std::string(cell.begin(), cell.end()), dbm));
    const RECT r = SignalCell(list, row);
    EXPECT_GE(r.left, 0);
    EXPECT_LE(r.right, static_cast<LONG>(end.nPage));
    LVHITTESTINFO ht{};
    ht.pt = POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    EXPECT_EQ(SendMessageW(list, LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&ht)), row);
    EXPECT_EQ(ht.iSubItem, kSignalColumn);
  }
  kvwin::SelectRow(list, 1);
  EXPECT_EQ(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED), 1);
  EXPECT_EQ(Sideways(list).nPos, end.nPos) << "selecting a row keeps the view sideways";

  PostMessageW(dlg, WM_CLOSE, 0, 0);
  EXPECT_TRUE(kvtest::WaitUntil([&] { return run.Ended(); }, 20000));
  EXPECT_EQ(run.Join(), 0);
}

}  // namespace
