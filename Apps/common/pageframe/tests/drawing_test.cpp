// The pages' drawing routines at probe pixels at 1x and 3x, and the conversions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <future>
#include <thread>

#include "kvtest/kvtest.h"
#include "kvtest/wait.h"
#include "kvwin/driver.h"
#include "pageframe/pageframe.h"

namespace {

// Each routine's paint differs from the yellow ground, so a probe that reads kYellow shows that
// the routine left that pixel alone.
constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr COLORREF kBlue = RGB(0, 0, 255);
constexpr COLORREF kYellow = RGB(255, 255, 0);
constexpr COLORREF kLtGray = RGB(192, 192, 192);
constexpr COLORREF kGray = RGB(128, 128, 128);

// Set by a test and called on the window's thread during WM_PAINT. While it is empty, the canvas
// shows only the yellow ground and the list.
std::function<void(HDC)> g_paint;
constexpr int kListId = 50;
constexpr int kListTop = 84;

// Inserting an item sets only column 0, so the value needs a second message, which takes the row
// from wParam and the column from iSubItem. Both columns must exist before this is called.
void AddRow(HWND list, int row, const char16_t* label, const char16_t* value) {
  LVITEMW it{};
  it.mask = LVIF_TEXT;
  it.iItem = row;
  it.pszText = const_cast<LPWSTR>(label);
  SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&it));
  it.iSubItem = 1;
  it.pszText = const_cast<LPWSTR>(value);
  SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&it));
}

// The list is owner-drawn, so it sends WM_DRAWITEM here, to its parent, for each row; the result
// of DrawPageRow becomes the message's result.
LRESULT CALLBACK CanvasProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_CREATE) {
    // A page's two-column list below the drawing area, its rows drawn by DrawPageRow.
    HWND list = CreateWindowExW(0, u"SysListView32", u"",
                                WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_OWNERDRAWFIXED | LVS_NOCOLUMNHEADER, 0,
                                kListTop, 240, 36, h, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kListId)), nullptr,
                                nullptr);
    // The widths 100 and 140 fill the 240-pixel list, so column 1 starts at x = 100. The page row
    // test's probe points depend on this.
    LVCOLUMNW col{};
    col.mask = LVCF_WIDTH;
    col.cx = 100;
    SendMessageW(list, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&col));
    col.cx = 140;
    SendMessageW(list, LVM_INSERTCOLUMNW, 1, reinterpret_cast<LPARAM>(&col));
    AddRow(list, 0, u"Label:", u"Value");
    AddRow(list, 1, u"Second:", u"MMMM");
    // Row 1 is left selected and focused so that the page row test can show that selection does
    // not change how a row is drawn.
    LVITEMW st{};
    st.state = st.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageW(list, LVM_SETITEMSTATE, 1, reinterpret_cast<LPARAM>(&st));
    return 0;
  }
  if (m == WM_PAINT) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(h, &ps);
    RECT all{};
    GetClientRect(h, &all);
    HBRUSH yellow = CreateSolidBrush(kYellow);
    FillRect(dc, &all, yellow);
    DeleteObject(yellow);
    if (g_paint) g_paint(dc);
    EndPaint(h, &ps);
    return 0;
  }
  if (m == WM_DRAWITEM) return DrawPageRow(reinterpret_cast<const DRAWITEMSTRUCT*>(lp));
  return DefWindowProcW(h, m, wp, lp);
}

// A window on a thread with a loop, painted by g_paint over a yellow ground.
class DrawingTest : public ::testing::Test {
 protected:
  // The window is created on the thread that runs its loop, because its messages are dispatched
  // only there. f.get() blocks until the handle has been handed over, so no test body sees a null
  // window_ merely because the thread is slow.
  void SetUp() override {
    kvtest::UseClock(kvtest::ClockMode::Virtual);
    std::promise<HWND> made;
    auto f = made.get_future();
    thread_ = std::thread([&made] {
      WNDCLASSW wc{};
      wc.lpfnWndProc = CanvasProc;
      wc.lpszClassName = u"Canvas";
      RegisterClassW(&wc);
      HWND w = CreateWindowExW(0, u"Canvas", u"Canvas", WS_POPUP | WS_VISIBLE, 0, 0, 240, 124, nullptr, nullptr,
                               nullptr, nullptr);
      made.set_value(w);
      MSG m;
      while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
      kvwin::EndThreadWindows();
    });
    window_ = f.get();
    kvwin::WaitIdle();
  }
  void TearDown() override {
    // GetMessageW returns 0 for WM_QUIT, which ends the loop. Without it the join below would wait
    // forever.
    PostMessageW(window_, WM_QUIT, 0, 0);
    PostThreadMessageW(GetWindowThreadProcessId(window_, nullptr), WM_QUIT, 0, 0);
    thread_.join();
    // Cleared after the join, when no WM_PAINT can still be calling it.
    g_paint = nullptr;
  }
  // Declared before thread_, so it is constructed before the window's thread starts and destroyed
  // after the thread object.
  kvtest::TempDevice device_;
  std::thread thread_;
  HWND window_ = nullptr;
};

// x and y are in the window's 1x units and are passed unchanged at both scales.
struct Probe {
  int x, y;
  COLORREF colour;
  const char* what;
};

// Renders once per scale and checks with EXPECT, so one wrong pixel does not hide the others; the
// trace and the probe's text identify the failure.
void ExpectProbes(HWND w, const std::vector<Probe>& probes) {
  for (int scale : {1, 3}) {
    SCOPED_TRACE("scale " + std::to_string(scale));
    kvwin::Image img = kvwin::Render(w, scale);
    for (const Probe& p : probes) EXPECT_EQ(img.Pixel(p.x, p.y), p.colour) << p.what;
  }
}

// Whether some pixel of the rectangle is dark (text was drawn there).
bool DarkPixelIn(HWND w, int scale, RECT r) {
  kvwin::Image img = kvwin::Render(w, scale);
  // The right and bottom edges are excluded, as usual for a RECT.
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) {
      COLORREF c = img.Pixel(x, y);
      // All three channels must be low, so the blue fill, the greys and the yellow ground do not
      // count as text. A black frame does count, so callers pass rectangles that avoid it.
      if (GetRValue(c) < 100 && GetGValue(c) < 100 && GetBValue(c) < 100) return true;
    }
  return false;
}

// -72 between -100 and 0 in a 125-pixel row: a 100-pixel frame whose 98 inner pixels are
// filled for ceiling(98 x 28 / 100) = 28, the number in the 25 pixels at the right.
TEST_F(DrawingTest, ValueBarFillsItsShareAndWritesTheNumber) {
  g_paint = [](HDC dc) {
    RECT r{0, 0, 125, 16};
    DrawValueBar(dc, &r, u"-72", -100, 0, kBlue);
  };
  // The inner pixels are x = 1 to 98. The exact share is 27.44, so rounding down would already
  // leave pixel 28 grey. Vertically the frame lies on rows 1 and 14, with the fill on rows 2 to
  // 13.
  ExpectProbes(window_, {
                            {0, 8, kBlack, "the frame's left edge"},
                            {99, 8, kBlack, "the frame's right edge, 100 pixels on"},
                            {100, 8, kYellow, "the number area is not framed"},
                            {50, 1, kBlack, "the frame's top at top + 1"},
                            {50, 14, kBlack, "its bottom at bottom - 2"},
                            {50, 0, kYellow, "nothing above the frame"},
                            {1, 8, kBlue, "the fill starts inside the frame"},
                            {28, 8, kBlue, "its 28th pixel"},
                            {29, 8, kLtGray, "and no more"},
                            {10, 2, kBlue, "from top + 2"},
                            {10, 13, kBlue, "to bottom - 3"},
                            {10, 14, kBlack, "the frame below it"},
                            {60, 8, kLtGray, "the rest of the bar"},
                        });
  // The rectangle starts right of the frame's edge at x = 99, so a dark pixel can only come from
  // the number.
  for (int scale : {1, 3}) EXPECT_TRUE(DarkPixelIn(window_, scale, RECT{102, 0, 123, 16})) << scale;
}

TEST_F(DrawingTest, ValueBarCases) {
  struct Case {
    const char* what;
    const char16_t* text;
    int minimum, maximum;
    std::vector<Probe> probes;
    bool textAtLeft;
  };
  // With the range -100 to 0, -150 would give a share of -50 / 100 and 20 a share of 120 / 100;
  // they are held to 0 and to all 98 inner pixels. With 5 and 5 the span is 0, which leaves no
  // share to compute.
  const Case cases[] = {
      {"a letter draws only the text", u"Good", -100, 0, {{60, 8, kYellow, "no bar"}, {99, 8, kYellow, "no frame"}}, true},
      {"max equal to min draws nothing", u"-72", 5, 5, {{0, 8, kYellow, "no frame"}, {110, 8, kYellow, "no text"}}, false},
      {"a value below the minimum is clamped", u"-150", -100, 0, {{1, 8, kLtGray, "nothing filled"}}, false},
      {"a value above the maximum fills the bar", u"20", -100, 0, {{98, 8, kBlue, "the last inner pixel"}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_paint = [&c](HDC dc) {
      RECT r{0, 0, 125, 16};
      DrawValueBar(dc, &r, c.text, c.minimum, c.maximum, kBlue);
      // The calls with a null rectangle or null text follow the real one, so anything they drew
      // over the probed pixels would show.
      DrawValueBar(dc, nullptr, c.text, c.minimum, c.maximum, kBlue);
      DrawValueBar(dc, &r, nullptr, c.minimum, c.maximum, kBlue);
    };
    ExpectProbes(window_, c.probes);
    // This rectangle lies inside the frame's lines, so a bar without text at the left yields no
    // dark pixel.
    EXPECT_EQ(DarkPixelIn(window_, 1, RECT{2, 3, 40, 13}), c.textAtLeft);
  }
}

// The highlight: a rounded rectangle in the highlight colour outlined in black, the second
// one grey; the text colour is left at the highlight text colour. The focus frame: a rounded
// frame on the window background, dotted in the inverse of that colour.
TEST_F(DrawingTest, HighlightAndFocusFrame) {
  // Static, so the lambda can write it without a capture. It is read after ExpectProbes, whose
  // rendering has run the lambda.
  static COLORREF textColour = 0;
  g_paint = [](HDC dc) {
    RECT a{10, 20, 110, 36}, b{120, 20, 200, 36}, f{10, 60, 110, 76};
    // Starting from blue shows that the highlight text colour found afterwards was set by
    // DrawHighlight.
    SetTextColor(dc, kBlue);
    DrawHighlight(dc, &a, &b);
    textColour = GetTextColor(dc);
    DrawFocusFrame(dc, &f);
  };
  const COLORREF highlight = GetSysColor(COLOR_HIGHLIGHT);
  ExpectProbes(window_, {
                            {60, 28, highlight, "the highlight's inside"},
                            {60, 20, kBlack, "its outline"},
                            {10, 20, kYellow, "its rounded corner"},
                            {160, 28, kGray, "the second rectangle"},
                            {160, 20, kBlack, "outlined too"},
                            {60, 68, kWhite, "the focus frame's inside"},
                            {10, 60, kYellow, "its rounded corner"},
                        });
  EXPECT_EQ(textColour, GetSysColor(COLOR_HIGHLIGHTTEXT));
  // The outline is dotted: every other pixel along the top edge at 3x (at 1x the rounded
  // outline's dots fall on every pixel of that edge).
  kvwin::Image img = kvwin::Render(window_, 3);
  // Samples 20 pixels well away from the rounded corners. Black is the inverse of the white
  // background; white counts every pixel that is not black.
  int black = 0, white = 0;
  for (int x = 30; x < 50; ++x) (img.Pixel(x, 60) == kBlack ? black : white) += 1;
  EXPECT_EQ(black, 10);
  EXPECT_EQ(white, 10);
  EXPECT_EQ(kvwin::Render(window_, 1).Pixel(40, 60), kBlack);
}

// A page row: the row on the window background, the two columns' texts in their label
// rectangles, never highlighted even when selected.
TEST_F(DrawingTest, PageRowDrawsBothColumnsUnhighlighted) {
  HWND list = GetDlgItem(window_, kListId);
  ASSERT_NE(list, nullptr);
  RECT row0{}, row1{};
  // LVM_GETITEMRECT reads the wanted part from left, then overwrites the whole rectangle with its
  // answer.
  row0.left = row1.left = LVIR_BOUNDS;
  SendMessageW(list, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&row0));
  SendMessageW(list, LVM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&row1));
  const int top = kListTop;
  // Item rectangles are relative to the list, so kListTop is added to get window coordinates. The
  // list starts at x = 0, so x needs no shift.
  const int mid0 = top + (row0.top + row0.bottom) / 2, mid1 = top + (row1.top + row1.bottom) / 2;
  ExpectProbes(window_, {
                            {95, mid0, kWhite, "row 0 between its columns"},
                            {95, mid1, kWhite, "the selected row is not highlighted"},
                            {230, mid1, kWhite, "to the row's right end"},
                        });
  for (int scale : {1, 3}) {
    SCOPED_TRACE(scale);
    EXPECT_TRUE(DarkPixelIn(window_, scale, RECT{2, top + row0.top, 60, top + row0.bottom})) << "column 0";
    EXPECT_TRUE(DarkPixelIn(window_, scale, RECT{102, top + row0.top, 160, top + row0.bottom})) << "column 1";
    EXPECT_TRUE(DarkPixelIn(window_, scale, RECT{102, top + row1.top, 160, top + row1.bottom})) << "row 1";
  }
}

TEST(PageConversions, TimeToSystemTime) {
  SYSTEMTIME t{};
  ASSERT_TRUE(TimeToSystemTime(0, &t));
  EXPECT_EQ(t.wYear, 1970);
  EXPECT_EQ(t.wMonth, 1);
  EXPECT_EQ(t.wDay, 1);
  EXPECT_EQ(t.wHour, 0);
  EXPECT_EQ(t.wMinute, 0);
  EXPECT_EQ(t.wSecond, 0);
  // 1700000000 is 19675 days and 80000 seconds, and 80000 seconds are 22 h 13 min 20 s.
  ASSERT_TRUE(TimeToSystemTime(1700000000, &t));  // 2023-11-14 22:13:20 UTC
  EXPECT_EQ(t.wYear, 2023);
  EXPECT_EQ(t.wMonth, 11);
  EXPECT_EQ(t.wDay, 14);
  EXPECT_EQ(t.wHour, 22);
  EXPECT_EQ(t.wMinute, 13);
  EXPECT_EQ(t.wSecond, 20);
  // Exactly one day before the epoch: a negative time must step back into the previous year.
  ASSERT_TRUE(TimeToSystemTime(-86400, &t));
  EXPECT_EQ(t.wYear, 1969);
  EXPECT_EQ(t.wDay, 31);
  EXPECT_FALSE(TimeToSystemTime(0, nullptr));
}

TEST(PageConversions, TextRoutinesCutAtTheirBuffers) {
  WCHAR buf[8];
  // "12) Signal" has 10 characters; 8 places hold 7 and the terminator. The result is the count
  // written, not the length the full text needs.
  EXPECT_EQ(PageFramePrint(buf, 8, u"%d) %s", 12, u"Signal"), 7);
  EXPECT_EQ(std::u16string(buf), u"12) Sig");
  // In a wide format %S takes a narrow string.
  EXPECT_EQ(PageFramePrint(buf, 8, u"%S", "ab"), 2);
  EXPECT_EQ(std::u16string(buf), u"ab");
  WidenText("\xE9t\xE9 long", buf, 8);
  EXPECT_EQ(std::u16string(buf), std::u16string(u"\u00E9t\u00E9 lon"));
  char narrow[6];
  // Narrowing keeps the low byte: U+0141 becomes 0x41, the letter A. Five characters and the
  // terminator fill the 6 places.
  NarrowText(u"\u0141ong text", narrow, 6);
  EXPECT_EQ(std::string(narrow), std::string("\x41ong "));
}

}  // namespace
