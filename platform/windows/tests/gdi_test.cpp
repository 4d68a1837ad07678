// Drawing: the primitives the statistics graph uses, owner-drawn buttons, list view rows and
// menu items, the colour messages, and snapshots of the sample dialog at 1x and 3x, checked
// at a few pixels each.
#include <cairo.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "plat/commctrl.h"
#include "plat/device.h"
#include "plat/gdi.h"
#include "plat/metrics.h"
#include "plat/sysinfo.h"
#include "sample_dialog.h"
#include "win_fixture.h"

using namespace wtest;

namespace {

constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kBlue = RGB(0, 0, 255);
constexpr COLORREF kGreen = RGB(0, 160, 0);
constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr COLORREF kYellow = RGB(255, 255, 0);
constexpr COLORREF kCyan = RGB(0, 255, 255);

// Counts the pixels of a colour within a rectangle of the client area.
int CountColour(const kvwin::Image& img, RECT r, COLORREF c) {
  int n = 0;
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) n += img.Pixel(x, y) == c;
  return n;
}

int CountDark(const kvwin::Image& img, RECT r) {
  int n = 0;
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) {
      COLORREF c = img.Pixel(x, y);
      n += GetRValue(c) < 110 && GetGValue(c) < 110 && GetBValue(c) < 110;
    }
  return n;
}

// A process that ends while a window thread of its draws text: the main thread returns (the
// process's static objects are destroyed) and its last exit handler has the window thread
// draw once more. Ends with 0 unless that drawing reads what the ending process freed.
struct EndingDraw {
  std::mutex m;
  std::condition_variable cv;
  int step = 0;  // 1: drawn once, 2: asked to draw again, 3: drawn again
  void Set(int s) {
    std::lock_guard<std::mutex> g(m);
    step = s;
    cv.notify_all();
  }
  bool Wait(int s) {
    std::unique_lock<std::mutex> l(m);
    return cv.wait_for(l, std::chrono::seconds(20), [&] { return step >= s; });
  }
};
EndingDraw* g_ending = nullptr;  // never freed: the exit handler uses it

KV_CHILD(draws_while_the_process_ends) {
  g_ending = new EndingDraw;
  // Registered before any text is drawn, so it runs after the drawing's own static objects
  // have been destroyed.
  std::atexit([] {
    g_ending->Set(2);
    g_ending->Wait(3);
  });
  std::thread([] {
    HWND w = CreateWindowExW(0, u"STATIC", u"drawn", WS_POPUP | WS_VISIBLE, 0, 0, 100, 20, nullptr, nullptr, nullptr,
                             nullptr);
    kvwin::Render(w, 1);
    g_ending->Set(1);
    g_ending->Wait(2);
    SetWindowTextW(w, u"drawn again");
    kvwin::Render(w, 1);
    g_ending->Set(3);
    g_ending->Wait(4);  // the process ends meanwhile
  }).detach();
  // The end of a program's main: the exit handlers and static destructors run.
  std::exit(g_ending->Wait(1) ? 0 : 2);
}

TEST(DrawingAtTheEnd, AWindowThreadDrawsTextWhileTheProcessEnds) {
  kvtest::TempDevice device;
  auto child = kvtest::StartChild("draws_while_the_process_ends");
  EXPECT_EQ(child.waitFor(60000), 0);
}

using GdiTest = DrawnWindowTest;

// The statistics graph's primitives: pens, brushes, rectangles, polylines, lines, fills, a
// memory bitmap copied with BitBlt, opaque text; the same pixels at 1x and 3x.
TEST_F(GdiTest, GraphPrimitivesLandOnTheirPixelsAtEveryScale) {
  Drawn::paint = [](HDC dc) {
    HPEN red = CreatePen(PS_SOLID, 1, kRed);
    HBRUSH blue = CreateSolidBrush(kBlue);
    HGDIOBJ oldPen = SelectObject(dc, red);
    HGDIOBJ oldBrush = SelectObject(dc, blue);
    Rectangle(dc, 10, 10, 50, 40);
    SelectObject(dc, oldBrush);
    // Deleting a selected pen leaves it drawing until it is replaced.
    HPEN green = CreatePen(PS_SOLID, 2, RGB(0, 160, 0));
    SelectObject(dc, green);
    DeleteObject(green);
    const POINT line[] = {{60, 20}, {100, 20}, {100, 60}};
    Polyline(dc, line, 3);
    SelectObject(dc, oldPen);
    MoveToEx(dc, 10, 60, nullptr);
    LineTo(dc, 50, 60);
    DeleteObject(red);
    DeleteObject(blue);

    HDC mem = CreateCompatibleDC(dc);
    HBITMAP bmp = CreateCompatibleBitmap(dc, 20, 10);
    HGDIOBJ oldBmp = SelectObject(mem, bmp);
    HBRUSH yellow = CreateSolidBrush(kYellow);
    SelectObject(mem, yellow);
    BitBlt(mem, 0, 0, 20, 10, nullptr, 0, 0, PATCOPY);
    BitBlt(dc, 120, 10, 20, 10, mem, 0, 0, SRCCOPY);
    SelectObject(mem, oldBmp);
    DeleteDC(mem);
    DeleteObject(bmp);
    DeleteObject(yellow);

    SetBkColor(dc, kCyan);
    RECT box{10, 80, 110, 100};
    ExtTextOutW(dc, 12, 82, ETO_OPAQUE, &box, u"Ag", 2, nullptr);
    RECT focus{120, 40, 140, 60};
    DrawFocusRect(dc, &focus);
    DrawFocusRect(dc, &focus);
  };
  HWND w = Make(160, 120);
  struct Probe {
    int x, y;
    COLORREF c;
    const char* what;
  };
  const Probe probes[] = {
      {10, 10, kRed, "rectangle's top left corner"},
      {49, 39, kRed, "rectangle's last pixel (right and bottom excluded)"},
      {50, 40, kWhite, "just outside the rectangle"},
      {30, 25, kBlue, "rectangle's fill"},
      {80, 19, kGreen, "2-pixel polyline, upper row"},
      {80, 20, kGreen, "2-pixel polyline, lower row"},
      {80, 22, kWhite, "below the polyline"},
      {100, 40, kGreen, "polyline's vertical segment"},
      {10, 60, kBlack, "line's first pixel"},
      {49, 60, kBlack, "line's last pixel"},
      {50, 60, kWhite, "line's end point is not drawn"},
      {30, 61, kWhite, "below the line"},
      {125, 15, kYellow, "bitmap copied with BitBlt"},
      {140, 15, kWhite, "right of the copied bitmap"},
      {105, 95, kCyan, "opaque text box"},
      {120, 40, kWhite, "focus rectangle drawn twice is gone"},
      {5, 110, kWhite, "class background"},
  };
  for (int scale : {1, 3}) {
    SCOPED_TRACE("scale " + std::to_string(scale));
    kvwin::Image img = kvwin::Render(w, scale);
    ASSERT_EQ(img.width, 160 * scale);
    ASSERT_EQ(img.height, 120 * scale);
    for (const Probe& p : probes) EXPECT_EQ(img.Pixel(p.x, p.y), p.c) << p.what;
    // The text drew dark pixels inside its box.
    EXPECT_GT(CountDark(img, RECT{12, 82, 30, 98}), 3);
  }
}

// Stock objects, rounded rectangles and pattern brushes, as the login dialog's frame, the
// page rows' highlights and the launcher's window use them: the outline inside the shape,
// the right and bottom edges left out, one pixel less without a pen; a hollow brush that
// leaves what is below; a pattern that starts at the brush origin.
TEST_F(GdiTest, StockObjectsRoundedShapesAndThePatternsOrigin) {
  static POINT oldOrigin{-1, -1};
  Drawn::paint = [](HDC dc) {
    HBRUSH yellow = CreateSolidBrush(kYellow);
    RECT all{0, 0, 160, 120};
    FillRect(dc, &all, yellow);
    DeleteObject(yellow);
    HPEN red = CreatePen(PS_SOLID, 1, kRed);
    HBRUSH blue = CreateSolidBrush(kBlue);
    HGDIOBJ oldPen = SelectObject(dc, red);
    HGDIOBJ oldBrush = SelectObject(dc, blue);
    RoundRect(dc, 10, 10, 50, 40, 12, 12);
    SelectObject(dc, GetStockObject(NULL_PEN));
    Rectangle(dc, 60, 10, 70, 20);
    SelectObject(dc, GetStockObject(HOLLOW_BRUSH));
    SelectObject(dc, GetStockObject(BLACK_PEN));
    Rectangle(dc, 80, 10, 100, 30);
    int x = 110;
    for (int stock : {LTGRAY_BRUSH, GRAY_BRUSH, BLACK_BRUSH, WHITE_BRUSH}) {
      RECT r{x, 10, x + 10, 20};
      FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(stock)));
      x += 10;
    }
    // A 4 x 4 pattern with one black pixel at its top left, started at (2, 4).
    HDC mem = CreateCompatibleDC(dc);
    HBITMAP bmp = CreateCompatibleBitmap(dc, 4, 4);
    HGDIOBJ oldBmp = SelectObject(mem, bmp);
    RECT tile{0, 0, 4, 4}, dot{0, 0, 1, 1};
    FillRect(mem, &tile, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    FillRect(mem, &dot, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    SelectObject(mem, oldBmp);
    DeleteDC(mem);
    HBRUSH pattern = CreatePatternBrush(bmp);
    DeleteObject(bmp);
    SetBrushOrgEx(dc, 2, 4, &oldOrigin);
    SelectObject(dc, pattern);
    SelectObject(dc, GetStockObject(NULL_PEN));
    RoundRect(dc, 10, 50, 42, 82, 8, 8);
    SetBrushOrgEx(dc, 0, 0, nullptr);
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBrush);
    DeleteObject(pattern);
    DeleteObject(red);
    DeleteObject(blue);
  };
  HWND w = Make(160, 120);
  // A child window whose class names the hollow brush: its ground is the parent's.
  loop_.Run([&] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = u"Hollow";
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(HOLLOW_BRUSH));
    RegisterClassW(&wc);
    CreateWindowExW(0, u"Hollow", u"", WS_CHILD | WS_VISIBLE, 100, 60, 40, 40, w, nullptr, nullptr, nullptr);
  });
  const COLORREF ltgray = RGB(192, 192, 192), gray = RGB(128, 128, 128);
  struct Probe {
    int x, y;
    COLORREF c;
    const char* what;
  };
  const Probe probes[] = {
      {10, 10, kYellow, "the rounded rectangle's corner stays out"},
      {49, 39, kYellow, "its opposite corner too"},
      {13, 13, kBlue, "filled inside the corner's curve"},
      {30, 10, kRed, "the top edge, drawn by the pen"},
      {10, 25, kRed, "the left edge"},
      {49, 25, kRed, "the right edge's last pixel"},
      {50, 25, kYellow, "the right edge itself is left out"},
      {30, 39, kRed, "the bottom edge's last row"},
      {30, 25, kBlue, "the brush fills"},
      {60, 10, kBlue, "without a pen: filled from the top left"},
      {68, 18, kBlue, "to one pixel before the last"},
      {69, 15, kYellow, "one pixel narrower"},
      {65, 19, kYellow, "one pixel lower"},
      {80, 10, kBlack, "a hollow brush's outline"},
      {90, 20, kYellow, "and what was below inside it"},
      {115, 15, ltgray, "LTGRAY_BRUSH"},
      {125, 15, gray, "GRAY_BRUSH"},
      {135, 15, kBlack, "BLACK_BRUSH"},
      {145, 15, kWhite, "WHITE_BRUSH"},
      {14, 60, kBlack, "the pattern's first pixel at the origin (2, 4) and every 4 pixels"},
      {18, 64, kBlack, "the next one"},
      {16, 60, kWhite, "not where an origin of (0, 0) puts it"},
      {15, 60, kWhite, "the pattern's white"},
      {10, 50, kYellow, "the pattern shape's rounded corner"},
      {41, 70, kYellow, "no pen: one pixel narrower"},
      {120, 80, kYellow, "the hollow class background leaves the parent's ground"},
  };
  for (int scale : {1, 3}) {
    SCOPED_TRACE("scale " + std::to_string(scale));
    kvwin::Image img = kvwin::Render(w, scale);
    for (const Probe& p : probes) EXPECT_EQ(img.Pixel(p.x, p.y), p.c) << p.what;
  }
  EXPECT_EQ(oldOrigin.x, 0);
  EXPECT_EQ(oldOrigin.y, 0);

  loop_.Run([&] {
    // The stock objects read back, never go away, and a context starts with two of them.
    LOGBRUSH lb{};
    EXPECT_EQ(GetObjectW(GetStockObject(HOLLOW_BRUSH), sizeof lb, &lb), static_cast<int>(sizeof lb));
    EXPECT_EQ(lb.lbStyle, static_cast<UINT>(BS_NULL));
    EXPECT_EQ(GetStockObject(NULL_BRUSH), GetStockObject(HOLLOW_BRUSH));
    GetObjectW(GetStockObject(LTGRAY_BRUSH), sizeof lb, &lb);
    EXPECT_EQ(lb.lbColor, ltgray);
    LOGPEN lp{};
    GetObjectW(GetStockObject(NULL_PEN), sizeof lp, &lp);
    EXPECT_EQ(lp.lopnStyle, static_cast<UINT>(PS_NULL));
    GetObjectW(GetStockObject(WHITE_PEN), sizeof lp, &lp);
    EXPECT_EQ(lp.lopnColor, kWhite);
    EXPECT_TRUE(DeleteObject(GetStockObject(GRAY_BRUSH)));
    EXPECT_EQ(GetObjectW(GetStockObject(GRAY_BRUSH), sizeof lb, &lb), static_cast<int>(sizeof lb)) << "still there";
    EXPECT_EQ(GetStockObject(3), nullptr);
    EXPECT_EQ(GetStockObject(99), nullptr);
    HDC dc = GetDC(w);
    EXPECT_EQ(SelectObject(dc, GetStockObject(GRAY_BRUSH)), GetStockObject(WHITE_BRUSH));
    EXPECT_EQ(SelectObject(dc, GetStockObject(NULL_PEN)), GetStockObject(BLACK_PEN));
    EXPECT_FALSE(SetBrushOrgEx(nullptr, 1, 1, nullptr));
    ReleaseDC(w, dc);
  });
}

// Text measures: the extent grows with the text, a bold font is wider, DT_CALCRECT measures
// without drawing, and the objects read back as they were made.
TEST_F(GdiTest, TextMeasuresAndObjectsReadBack) {
  HWND w = Make(100, 50);
  loop_.Run([&] {
    HDC dc = GetDC(w);
    SIZE one{}, two{};
    EXPECT_TRUE(GetTextExtentPoint32W(dc, u"W", 1, &one));
    EXPECT_TRUE(GetTextExtentPoint32W(dc, u"WW", 2, &two));
    EXPECT_GT(one.cx, 0);
    EXPECT_NEAR(two.cx, 2 * one.cx, 1);
    TEXTMETRICW tm{};
    EXPECT_TRUE(GetTextMetricsW(dc, &tm));
    EXPECT_EQ(tm.tmHeight, tm.tmAscent + tm.tmDescent);
    EXPECT_NEAR(tm.tmHeight, one.cy, 2);

    LOGFONTW lf{};
    lf.lfHeight = -11;
    lf.lfWeight = FW_BOLD;
    HFONT bold = CreateFontIndirectW(&lf);
    HGDIOBJ old = SelectObject(dc, bold);
    SIZE b{};
    GetTextExtentPoint32W(dc, u"Wide text", 9, &b);
    SelectObject(dc, old);
    SIZE n{};
    GetTextExtentPoint32W(dc, u"Wide text", 9, &n);
    EXPECT_GT(b.cx, n.cx);
    LOGFONTW back{};
    EXPECT_EQ(GetObjectW(bold, sizeof(back), &back), static_cast<int>(sizeof(LOGFONTW)));
    EXPECT_EQ(back.lfWeight, FW_BOLD);
    DeleteObject(bold);

    RECT r{0, 0, 0, 0};
    int h = DrawTextW(dc, u"&Name", -1, &r, DT_CALCRECT | DT_SINGLELINE);
    SIZE name{};
    GetTextExtentPoint32W(dc, u"Name", 4, &name);
    EXPECT_EQ(h, r.bottom);
    EXPECT_EQ(r.right, name.cx);  // the prefix takes no room

    // The objects a context starts with come back under one handle each time, and select back.
    HPEN pen = CreatePen(PS_DASH, 1, RGB(1, 2, 3));
    HGDIOBJ first = SelectObject(dc, pen);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(SelectObject(dc, first), pen);
    EXPECT_EQ(SelectObject(dc, pen), first);
    EXPECT_EQ(SelectObject(dc, first), pen);
    EXPECT_TRUE(DeleteObject(first));  // deleting a default does nothing
    EXPECT_EQ(SelectObject(dc, first), first);
    HDC mem = CreateCompatibleDC(dc);
    HBITMAP bmp = CreateCompatibleBitmap(dc, 4, 4);
    HGDIOBJ oneByOne = SelectObject(mem, bmp);
    ASSERT_NE(oneByOne, nullptr);
    BITMAP bm{};
    EXPECT_EQ(GetObjectW(oneByOne, sizeof bm, &bm), static_cast<int>(sizeof bm));
    EXPECT_EQ(bm.bmWidth, 1);
    EXPECT_EQ(SelectObject(mem, oneByOne), bmp);
    EXPECT_TRUE(DeleteDC(mem));
    EXPECT_TRUE(DeleteObject(bmp));
    LOGPEN lp{};
    EXPECT_EQ(GetObjectW(pen, sizeof(lp), &lp), static_cast<int>(sizeof(LOGPEN)));
    EXPECT_EQ(lp.lopnStyle, static_cast<UINT>(PS_DASH));
    EXPECT_EQ(lp.lopnColor, RGB(1, 2, 3));
    DeleteObject(pen);
    EXPECT_FALSE(DeleteObject(pen));
    EXPECT_EQ(GetObjectW(pen, sizeof(lp), &lp), 0);
    EXPECT_EQ(GetSysColor(COLOR_WINDOW), kWhite);
    EXPECT_EQ(GetSysColor(COLOR_WINDOW | SYS_COLOR_INDEX_FLAG), kWhite);
    EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSY), 96);
    EXPECT_EQ(ReleaseDC(w, dc), 1);
    EXPECT_EQ(ReleaseDC(w, dc), 0);
  });
}

// Owner-drawn list view rows and menu items: the owner answers WM_MEASUREITEM for their
// height and draws them in WM_DRAWITEM with the item data and the selection state.
TEST_F(GdiTest, OwnerDrawnRowsAndMenuItemsAreMeasuredAndDrawnByTheOwner) {
  static std::vector<std::string> seen;
  seen.clear();
  Drawn::proc = [](HWND h, UINT m, WPARAM, LPARAM lp, bool* handled) -> LRESULT {
    if (m == WM_MEASUREITEM) {
      auto* mi = reinterpret_cast<MEASUREITEMSTRUCT*>(lp);
      mi->itemHeight = mi->CtlType == ODT_MENU ? 25 : 30;
      mi->itemWidth = 90;
      seen.push_back("measure " + std::to_string(mi->CtlType));
      *handled = true;
      return TRUE;
    }
    if (m == WM_DRAWITEM) {
      auto* dis = reinterpret_cast<DRAWITEMSTRUCT*>(lp);
      HBRUSH b = CreateSolidBrush((dis->itemState & ODS_SELECTED) ? kBlack : static_cast<COLORREF>(dis->itemData));
      FillRect(dis->hDC, &dis->rcItem, b);
      DeleteObject(b);
      *handled = true;
      return TRUE;
    }
    if (m == WM_CONTEXTMENU) {
      HMENU menu = CreatePopupMenu();
      AppendMenuW(menu, MF_OWNERDRAW, 501, reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(kYellow)));
      AppendMenuW(menu, MF_OWNERDRAW, 502, reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(kCyan)));
      TrackPopupMenu(menu, TPM_RETURNCMD, 0, 0, 0, h, nullptr);
      DestroyMenu(menu);
      *handled = true;
      return 0;
    }
    return 0;
  };
  HWND w = Make(120, 120);
  HWND view = loop_.Run([&] {
    HWND v = CreateWindowExW(0, WC_LISTVIEWW, u"",
                             WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_OWNERDRAWFIXED | LVS_NOCOLUMNHEADER, 0, 0, 120,
                             100, w, reinterpret_cast<HMENU>(7), nullptr, nullptr);
    int row = 0;
    for (COLORREF c : {kRed, kBlue, kGreen}) {
      LVITEMW it{};
      it.mask = LVIF_PARAM;
      it.iItem = row++;
      it.lParam = static_cast<LPARAM>(c);
      SendMessageW(v, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&it));
    }
    return v;
  });
  EXPECT_EQ(seen, std::vector<std::string>{"measure 102"});
  kvwin::Image img = kvwin::Render(w);
  EXPECT_EQ(img.Pixel(60, 15), kRed);
  EXPECT_EQ(img.Pixel(60, 45), kBlue);  // rows are 30 pixels high
  EXPECT_EQ(img.Pixel(60, 75), kGreen);
  kvwin::SelectRow(view, 1);
  img = kvwin::Render(w);
  EXPECT_EQ(img.Pixel(60, 45), kBlack);
  EXPECT_EQ(img.Pixel(60, 15), kRed);

  kvwin::ContextMenu(w);
  HWND menu = kvwin::MenuWindow();
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "measure 1"), 2);
  RECT mr{};
  GetWindowRect(menu, &mr);
  EXPECT_EQ(mr.bottom - mr.top, 52) << "two items of 25 pixels in a frame of one";
  img = kvwin::Render(menu, 3);
  EXPECT_EQ(img.Pixel(40, 12), kYellow);
  EXPECT_EQ(img.Pixel(40, 37), kCyan);
  kvwin::CancelMenu();
}

// The open menu tells where each item shows: an owner-drawn item as high as its owner
// answered, then a separator and a plain item of the platform's height, inside the frame. A tap
// at the centre of an item's rectangle picks that item.
TEST_F(GdiTest, AMenuTellsWhereItsItemsShowAndATapThereTakesThem) {
  static UINT picked = 0;
  picked = 0;
  Drawn::proc = [](HWND h, UINT m, WPARAM, LPARAM lp, bool* handled) -> LRESULT {
    if (m == WM_MEASUREITEM) {
      auto* mi = reinterpret_cast<MEASUREITEMSTRUCT*>(lp);
      mi->itemHeight = 25;
      mi->itemWidth = 90;
      *handled = true;
      return TRUE;
    }
    if (m == WM_CONTEXTMENU) {
      HMENU menu = CreatePopupMenu();
      AppendMenuW(menu, MF_OWNERDRAW, 701, nullptr);
      AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
      AppendMenuW(menu, MF_STRING, 702, u"Plain");
      AppendMenuW(menu, MF_STRING, 703, u"Last");
      picked = static_cast<UINT>(TrackPopupMenu(menu, TPM_RETURNCMD, 10, 10, 0, h, nullptr));
      DestroyMenu(menu);
      *handled = true;
      return 0;
    }
    return 0;
  };
  HWND w = Make(120, 120);
  for (size_t target : {size_t{0}, size_t{2}, size_t{3}}) {
    kvwin::ContextMenu(w);
    HWND menu = kvwin::MenuWindow();
    ASSERT_NE(menu, nullptr);
    RECT client{};
    GetClientRect(menu, &client);
    const std::vector<kvwin::MenuItemState> items = kvwin::MenuItemStates();
    ASSERT_EQ(items.size(), 4u);
    const LONG right = client.right - 1;
    auto edges = [](const RECT& r) { return std::vector<LONG>{r.left, r.top, r.right, r.bottom}; };
    EXPECT_EQ(edges(items[0].rect), (std::vector<LONG>{1, 1, right, 26}));
    EXPECT_EQ(edges(items[1].rect), (std::vector<LONG>{1, 26, right, 46}));
    EXPECT_EQ(edges(items[2].rect), (std::vector<LONG>{1, 46, right, 66}));
    EXPECT_EQ(edges(items[3].rect), (std::vector<LONG>{1, 66, right, 86}));
    EXPECT_EQ(client.bottom, 87) << "the frame of one below the last item";
    const RECT r = items[target].rect;
    kvwin::TapAt(menu, POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
    ASSERT_EQ(kvwin::MenuWindow(), nullptr) << "item " << target;
    EXPECT_EQ(picked, items[target].id);
  }
}

// A pop-up menu opened at the screen's edges and corners (the launcher's, right- and
// bottom-aligned at the screen's right edge above the menu bar; one flipped at the bottom right
// corner; one at the top left) lies on the screen with its whole frame: neither owner-drawn
// items, which fill their rectangles, nor a plain item drawn hot covers any edge of it, in the
// menu's picture and on the screen.
TEST_F(GdiTest, AMenuAtTheScreensEdgesShowsItsWholeFrame) {
  struct Open {
    UINT flags;
    int x, y;
    bool ownerDrawn;
  };
  static Open open{};
  Drawn::proc = [](HWND h, UINT m, WPARAM, LPARAM lp, bool* handled) -> LRESULT {
    if (m == WM_MEASUREITEM) {
      auto* mi = reinterpret_cast<MEASUREITEMSTRUCT*>(lp);
      mi->itemHeight = 22;
      mi->itemWidth = 150;
      *handled = true;
      return TRUE;
    }
    if (m == WM_DRAWITEM) {
      auto* dis = reinterpret_cast<DRAWITEMSTRUCT*>(lp);
      HBRUSH b = CreateSolidBrush(static_cast<COLORREF>(dis->itemData));
      FillRect(dis->hDC, &dis->rcItem, b);
      DeleteObject(b);
      *handled = true;
      return TRUE;
    }
    if (m != WM_CONTEXTMENU) return 0;
    HMENU menu = CreatePopupMenu();
    int id = 701;
    for (COLORREF c : {kYellow, kCyan, kRed}) {
      if (open.ownerDrawn)
        AppendMenuW(menu, MF_OWNERDRAW, id++, reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(c)));
      else
        AppendMenuW(menu, MF_STRING, id++, u"Item");
    }
    TrackPopupMenu(menu, open.flags | TPM_RETURNCMD, open.x, open.y, 0, h, nullptr);
    DestroyMenu(menu);
    *handled = true;
    return 0;
  };
  HWND w = Make(120, 120);
  const int screenW = GetSystemMetrics(SM_CXSCREEN), screenH = GetSystemMetrics(SM_CYSCREEN);
  const COLORREF frame = GetSysColor(COLOR_WINDOWFRAME);
  // The edges of the menu's picture that are not the frame's colour.
  auto frameFaults = [&](HWND menu, const char* when) {
    RECT m{};
    GetWindowRect(menu, &m);
    const int mw = m.right - m.left, mh = m.bottom - m.top;
    const kvwin::Image img = kvwin::Render(menu, 3);
    const kvwin::Image screen = kvwin::RenderScreen(w, 1);
    int faults = 0;
    for (int x = 0; x < mw; ++x)
      for (int y : {0, mh - 1}) {
        faults += img.Pixel(x, y) != frame;
        faults += screen.Pixel(m.left + x, m.top + y) != frame;
      }
    for (int y = 0; y < mh; ++y)
      for (int x : {0, mw - 1}) {
        faults += img.Pixel(x, y) != frame;
        faults += screen.Pixel(m.left + x, m.top + y) != frame;
      }
    EXPECT_EQ(faults, 0) << when;
  };
  const struct Case {
    const char* what;
    Open open;
    RECT expected;  // where the menu lies on the screen
  } cases[] = {
      {"owner-drawn, right and bottom aligned at the right edge above the menu bar",
       {TPM_RIGHTALIGN | TPM_BOTTOMALIGN, screenW, screenH - 26, true},
       {screenW - 152, screenH - 26 - 68, screenW, screenH - 26}},
      {"owner-drawn, opened at the bottom right corner and flipped",
       {TPM_LEFTALIGN | TPM_TOPALIGN, screenW - 1, screenH - 1, true},
       {screenW - 1 - 152, screenH - 1 - 68, screenW - 1, screenH - 1}},
      {"owner-drawn, at the top left corner", {TPM_LEFTALIGN | TPM_TOPALIGN, 0, 0, true}, {0, 0, 152, 68}},
      {"plain, opened at the bottom right corner and flipped",
       {TPM_LEFTALIGN | TPM_TOPALIGN, screenW - 1, screenH - 1, false},
       {screenW - 1 - 140, screenH - 1 - 62, screenW - 1, screenH - 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    open = c.open;
    kvwin::ContextMenu(w);
    HWND menu = kvwin::MenuWindow();
    ASSERT_NE(menu, nullptr);
    RECT m{};
    GetWindowRect(menu, &m);
    EXPECT_EQ(m.left, c.expected.left);
    EXPECT_EQ(m.top, c.expected.top);
    EXPECT_EQ(m.right, c.expected.right);
    EXPECT_EQ(m.bottom, c.expected.bottom);
    if (c.open.ownerDrawn) {
      const kvwin::Image img = kvwin::Render(menu, 3);
      EXPECT_EQ(img.Pixel(40, 1), kYellow) << "the first item starts inside the frame";
      EXPECT_EQ(img.Pixel(40, m.bottom - m.top - 2), kRed) << "the last item ends inside it";
      frameFaults(menu, "owner-drawn items");
    } else {
      // The first item hot, then (going round) the last.
      for (int key : {VK_DOWN, VK_UP}) {
        PostMessageW(menu, WM_KEYDOWN, static_cast<WPARAM>(key), 0);
        kvwin::WaitIdle();
        frameFaults(menu, key == VK_DOWN ? "the first item hot" : "the last item hot");
      }
    }
    kvwin::CancelMenu();
    ASSERT_EQ(kvwin::MenuWindow(), nullptr);
  }
}

// A menu bar's menu opens above the bar, where a docked input panel lies: on the screen the
// menu shows over the panel, and the panel shows again where the menu was once it closes.
TEST_F(GdiTest, APopUpMenuShowsOverTheInputPanel) {
  Drawn::proc = [](HWND h, UINT m, WPARAM, LPARAM lp, bool* handled) -> LRESULT {
    if (m == WM_MEASUREITEM) {
      auto* mi = reinterpret_cast<MEASUREITEMSTRUCT*>(lp);
      mi->itemHeight = 30;
      mi->itemWidth = 100;
      *handled = true;
      return TRUE;
    }
    if (m == WM_DRAWITEM) {
      auto* dis = reinterpret_cast<DRAWITEMSTRUCT*>(lp);
      HBRUSH b = CreateSolidBrush(kYellow);
      FillRect(dis->hDC, &dis->rcItem, b);
      DeleteObject(b);
      *handled = true;
      return TRUE;
    }
    if (m != WM_CONTEXTMENU) return 0;
    HMENU menu = CreatePopupMenu();
    AppendMenuW(menu, MF_OWNERDRAW, 801, nullptr);
    SIPINFO si{};
    si.cbSize = sizeof si;
    SystemParametersInfoW(SPI_GETSIPINFO, 0, &si, 0);
    TrackPopupMenu(menu, TPM_LEFTALIGN | TPM_BOTTOMALIGN | TPM_RETURNCMD, 0, si.rcSipRect.bottom, 0, h, nullptr);
    DestroyMenu(menu);
    *handled = true;
    return 0;
  };
  HWND w = Make(120, 120);
  ASSERT_TRUE(SipShowIM(SIPF_ON));
  SIPINFO si{};
  si.cbSize = sizeof si;
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETSIPINFO, 0, &si, 0));
  const POINT inMenu{40, si.rcSipRect.bottom - 10};  // inside the menu and the panel alike
  ASSERT_LT(si.rcSipRect.top, inMenu.y);
  const COLORREF panel = kvwin::RenderScreen(w).Pixel(inMenu.x, inMenu.y);
  EXPECT_NE(panel, kYellow);
  kvwin::ContextMenu(w);
  HWND menu = kvwin::MenuWindow();
  ASSERT_NE(menu, nullptr);
  RECT m{};
  GetWindowRect(menu, &m);
  EXPECT_EQ(m.bottom, si.rcSipRect.bottom);
  EXPECT_EQ(kvwin::RenderScreen(w).Pixel(inMenu.x, inMenu.y), kYellow) << "the menu over the panel";
  kvwin::CancelMenu();
  EXPECT_EQ(kvwin::RenderScreen(w).Pixel(inMenu.x, inMenu.y), panel) << "the panel again";
  SipShowIM(SIPF_OFF);
}

// The owner destroyed while its pop-up menu is open (from a message the menu's loop
// dispatches): the menu goes with it and the call answers 0.
TEST_F(GdiTest, OwnerDestroyedWhileItsMenuIsOpen) {
  // Written by the window's thread when the menu's call returns.
  static std::atomic<int> tracked{-1};
  tracked = -1;
  Drawn::proc = [](HWND h, UINT m, WPARAM, LPARAM, bool* handled) -> LRESULT {
    if (m == WM_CONTEXTMENU) {
      HMENU menu = CreatePopupMenu();
      AppendMenuW(menu, MF_STRING, 601, u"One");
      tracked = TrackPopupMenu(menu, 0, 0, 0, 0, h, nullptr);
      DestroyMenu(menu);
      *handled = true;
      return 0;
    }
    if (m == WM_APP + 1) {
      DestroyWindow(h);
      *handled = true;
      return 0;
    }
    return 0;
  };
  HWND w = Make(120, 120);
  kvwin::ContextMenu(w);
  ASSERT_NE(kvwin::MenuWindow(), nullptr);
  PostMessageW(w, WM_APP + 1, 0, 0);
  kvwin::WaitIdle();
  EXPECT_FALSE(IsWindow(w));
  EXPECT_EQ(kvwin::MenuWindow(), nullptr);
  // The call returns once its loop sees the menu gone, which may follow the idle point.
  EXPECT_TRUE(kvtest::WaitUntilHoldingClock([] { return tracked.load() != -1; }, 10000));
  EXPECT_EQ(tracked.load(), 0);
}

// A pop-up menu under the stylus and the keys: the stylus down on an enabled command makes it
// hot (drawn highlighted), lifted on it picks it; lifted elsewhere, or on a greyed item or a
// separator, picks nothing. The arrows move the hot item over the enabled commands (going
// round) and Enter picks it.
TEST_F(GdiTest, MenuItemsHotAndPickedByTapsAndKeys) {
  static int tracked = -1;
  tracked = -1;
  Drawn::proc = [](HWND h, UINT m, WPARAM, LPARAM, bool* handled) -> LRESULT {
    if (m != WM_CONTEXTMENU) return 0;
    HMENU menu = CreatePopupMenu();
    AppendMenuW(menu, MF_STRING, 601, u"One");
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING | MF_GRAYED, 602, u"Two");
    AppendMenuW(menu, MF_STRING, 603, u"Three");
    tracked = TrackPopupMenu(menu, TPM_RETURNCMD, 0, 0, 0, h, nullptr);
    DestroyMenu(menu);
    *handled = true;
    return 0;
  };
  HWND w = Make(160, 160);
  auto itemY = [](int i) { return 20 * i + 10; };  // plain items are 20 pixels high
  auto hotRows = [&](HWND menu) {
    kvwin::Image img = kvwin::Render(menu);
    std::vector<int> hot;
    for (int i = 0; i < 4; ++i)
      if (img.Pixel(4, itemY(i)) == GetSysColor(COLOR_HIGHLIGHT)) hot.push_back(i);
    return hot;
  };
  auto post = [](HWND menu, UINT m, WPARAM wp, int y) {
    PostMessageW(menu, m, wp, MAKELPARAM(20, y));
    kvwin::WaitIdle();
  };
  kvwin::ContextMenu(w);
  HWND menu = kvwin::MenuWindow();
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(hotRows(menu), std::vector<int>{});

  struct Step {
    const char* what;
    UINT msg;
    WPARAM wp;
    int item;  // the item under the stylus (-1: a key)
    std::vector<int> hot;
  };
  const Step steps[] = {
      {"down on One", WM_LBUTTONDOWN, 1, 0, {0}},
      {"lifted on Three, away from One", WM_LBUTTONUP, 0, 3, {}},
      {"down on the greyed Two", WM_LBUTTONDOWN, 1, 2, {}},
      {"lifted on Two", WM_LBUTTONUP, 0, 2, {}},
      {"down on the separator", WM_LBUTTONDOWN, 1, 1, {}},
      {"moved down to Three", WM_MOUSEMOVE, 1, 3, {3}},
      {"lifted below the items", WM_LBUTTONUP, 0, 6, {}},
      {"Down: One", WM_KEYDOWN, VK_DOWN, -1, {0}},
      {"Down: past the separator and Two", WM_KEYDOWN, VK_DOWN, -1, {3}},
      {"Down: round to One", WM_KEYDOWN, VK_DOWN, -1, {0}},
      {"Up: round to Three", WM_KEYDOWN, VK_UP, -1, {3}},
  };
  for (const auto& st : steps) {
    post(menu, st.msg, st.wp, st.item >= 0 ? itemY(st.item) : 0);
    ASSERT_EQ(kvwin::MenuWindow(), menu) << st.what << ": nothing picked";
    EXPECT_EQ(hotRows(menu), st.hot) << st.what;
  }
  post(menu, WM_KEYDOWN, VK_RETURN, 0);
  EXPECT_EQ(kvwin::MenuWindow(), nullptr);
  EXPECT_EQ(tracked, 603) << "Enter picks the hot item";
  if (kvwin::MenuWindow()) kvwin::CancelMenu();

  // A tap (down and up) on an item picks it.
  kvwin::ContextMenu(w);
  menu = kvwin::MenuWindow();
  ASSERT_NE(menu, nullptr);
  kvwin::TapAt(menu, POINT{20, itemY(0)});
  EXPECT_EQ(kvwin::MenuWindow(), nullptr);
  EXPECT_EQ(tracked, 601);
  if (kvwin::MenuWindow()) kvwin::CancelMenu();
}

class SampleDrawingTest : public WinTest {
 protected:
  void SetUp() override {
    WinTest::SetUp();
    Open(101, u"Sample");
  }
  void Open(int dialog, const char16_t* title) {
    if (program_) {
      PostMessageW(dlg_, WM_COMMAND, IDCANCEL, 0);
      program_->Join();
    }
    program_ = std::make_unique<sample::Program>(dialog);
    program_->Start();
    ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return kvwin::FindTopLevel(title) != nullptr; }));
    ASSERT_TRUE(kvwin::WaitIdle());
    dlg_ = kvwin::FindTopLevel(title);
  }
  void TearDown() override {
    if (IsWindow(dlg_)) PostMessageW(dlg_, WM_COMMAND, IDCANCEL, 0);
    program_->Join();
    WinTest::TearDown();
  }
  // A control's rectangle in the dialog's client coordinates.
  RECT At(int id) {
    RECT r{};
    HWND c = GetDlgItem(dlg_, id);
    GetWindowRect(c, &r);
    MapWindowPoints(nullptr, dlg_, reinterpret_cast<POINT*>(&r), 2);
    return r;
  }
  std::unique_ptr<sample::Program> program_;
  HWND dlg_ = nullptr;
};

// The owner-drawn button is drawn by the dialog with its state; the label takes the colours
// the dialog answers to WM_CTLCOLORSTATIC; the standard controls keep the system colours.
TEST_F(SampleDrawingTest, OwnerDrawAndColourMessagesShowInTheSnapshot) {
  RECT owner = At(1042), label = At(1050), edit = At(1001), ok = At(IDOK);
  for (int scale : {1, 3}) {
    SCOPED_TRACE("scale " + std::to_string(scale));
    kvwin::Image img = kvwin::Render(dlg_, scale);
    ASSERT_EQ(img.width, 240 * scale);
    EXPECT_EQ(img.Pixel((owner.left + owner.right) / 2, (owner.top + owner.bottom) / 2), kRed);
    EXPECT_EQ(img.Pixel(label.right - 2, label.bottom - 2), kGreen);
    EXPECT_GT(CountColour(img, label, kWhite), 0);  // the text in white
    EXPECT_EQ(img.Pixel(edit.right - 5, (edit.top + edit.bottom) / 2), kWhite);
    EXPECT_EQ(img.Pixel(edit.left, edit.top), kBlack);      // the edit's border
    EXPECT_EQ(img.Pixel(ok.left + 1, ok.top + 1), kBlack);  // the default button's double border
    EXPECT_EQ(img.Pixel(5, 290), kWhite);                   // the dialog's background
  }
  // Pressed: drawn blue; tapped: it has the focus (a white bar along its bottom).
  SendMessageW(GetDlgItem(dlg_, 1042), BM_SETSTATE, TRUE, 0);
  kvwin::Image img = kvwin::Render(dlg_);
  EXPECT_EQ(img.Pixel((owner.left + owner.right) / 2, (owner.top + owner.bottom) / 2), kBlue);
  SendMessageW(GetDlgItem(dlg_, 1042), BM_SETSTATE, FALSE, 0);
  kvwin::Click(GetDlgItem(dlg_, 1042));
  img = kvwin::Render(dlg_);
  EXPECT_EQ(img.Pixel((owner.left + owner.right) / 2, owner.bottom - 1), kWhite);
  EXPECT_EQ(img.Pixel((owner.left + owner.right) / 2, (owner.top + owner.bottom) / 2), kRed);
}

uint32_t Be32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// Snapshots at 1x and 3x: PNG files of the screen as a person sees it (the default), or of
// the window alone (its caption bar and client area); a checked box shows in them.
// KV_SNAPSHOT_DIR, when set, keeps them for a person to look at.
TEST_F(SampleDrawingTest, SnapshotsAt1xAnd3xArePngFilesOfTheScreenOrTheWholeWindow) {
  kvwin::Click(GetDlgItem(dlg_, 1010));
  kvwin::Click(GetDlgItem(dlg_, 1001));
  kvwin::Type(u"Ada");
  const char* keep = std::getenv("KV_SNAPSHOT_DIR");
  std::filesystem::path dir = keep ? std::filesystem::path(keep) : device_.root();
  struct Case {
    const char* name;
    kvwin::SnapshotView view;
    unsigned height;
  };
  for (const Case& c : {Case{"sample-screen", kvwin::SnapshotView::Screen, 320u},
                        Case{"sample", kvwin::SnapshotView::Window, 300u + 26u}}) {  // the caption bar above
    for (int scale : {1, 3}) {
      SCOPED_TRACE(std::string(c.name) + " scale " + std::to_string(scale));
      auto path = dir / (std::string(c.name) + "@" + std::to_string(scale) + "x.png");
      ASSERT_TRUE(kvwin::Snapshot(dlg_, scale, path.string(), c.view));
      std::ifstream f(path, std::ios::binary);
      unsigned char head[24] = {};
      f.read(reinterpret_cast<char*>(head), 24);
      ASSERT_EQ(std::string(reinterpret_cast<char*>(head) + 1, 3), "PNG");
      EXPECT_EQ(Be32(head + 16), 240u * scale);
      EXPECT_EQ(Be32(head + 20), c.height * scale);
    }
  }
  EXPECT_FALSE(kvwin::Snapshot(dlg_, 1, (dir / "no-such-dir" / "x.png").string()));
  EXPECT_FALSE(kvwin::Snapshot(reinterpret_cast<HWND>(0x12345678), 1, (dir / "x.png").string()));
}

// The caption bar's buttons: none for a window without WS_SYSMENU or WS_EX_CONTEXTHELP; with
// them the close button (rightmost) and the help button, drawn in the caption text's colour at
// 1x and 3x in the snapshot; a tap on one sends WM_CLOSE or WM_HELP, and a disabled window
// (a nested dialog over it) ignores taps.
TEST_F(SampleDrawingTest, CaptionButtonsShowInTheSnapshotAndAnswerTaps) {
  const char* keep = std::getenv("KV_SNAPSHOT_DIR");
  std::filesystem::path dir = keep ? std::filesystem::path(keep) : device_.root();
  // The centre of the close button and the left edge of the help button, in the bar.
  const POINT cross{240 - 2 - 11, 2 + 11}, helpEdge{240 - 2 - 22 - 2 - 22, 2 + 11};
  auto barPixel = [&](const std::string& name, int scale, POINT at) {
    auto path = dir / (name + "@" + std::to_string(scale) + "x.png");
    EXPECT_TRUE(kvwin::Snapshot(dlg_, scale, path.string(), kvwin::SnapshotView::Window));
    cairo_surface_t* s = cairo_image_surface_create_from_png(path.string().c_str());
    EXPECT_EQ(cairo_surface_status(s), CAIRO_STATUS_SUCCESS);
    const auto* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    const uint32_t px =
        *reinterpret_cast<const uint32_t*>(data + (at.y * scale + scale / 2) * stride + 4 * (at.x * scale + scale / 2));
    cairo_surface_destroy(s);
    return static_cast<COLORREF>(RGB((px >> 16) & 0xFF, (px >> 8) & 0xFF, px & 0xFF));
  };
  const COLORREF caption = GetSysColor(COLOR_ACTIVECAPTION), text = GetSysColor(COLOR_CAPTIONTEXT);
  EXPECT_FALSE(kvwin::HasCaptionButton(dlg_, kvwin::CaptionButton::Close));
  EXPECT_FALSE(kvwin::TapCaptionButton(dlg_, kvwin::CaptionButton::Close));
  for (int scale : {1, 3}) {
    EXPECT_EQ(barPixel("caption-plain", scale, cross), caption) << scale;
    EXPECT_EQ(barPixel("caption-plain", scale, helpEdge), caption) << scale;
  }

  SetWindowLongW(dlg_, GWL_STYLE, GetWindowLongW(dlg_, GWL_STYLE) | WS_SYSMENU);
  SetWindowLongW(dlg_, GWL_EXSTYLE, GetWindowLongW(dlg_, GWL_EXSTYLE) | WS_EX_CONTEXTHELP);
  EXPECT_TRUE(kvwin::HasCaptionButton(dlg_, kvwin::CaptionButton::Close));
  EXPECT_TRUE(kvwin::HasCaptionButton(dlg_, kvwin::CaptionButton::Help));
  for (int scale : {1, 3}) {
    EXPECT_EQ(barPixel("caption-buttons", scale, cross), text) << scale;
    EXPECT_EQ(barPixel("caption-buttons", scale, helpEdge), text) << scale;
  }

  program_->ignoreClose = true;
  program_->ClearLog();
  EXPECT_TRUE(kvwin::TapCaptionButton(dlg_, kvwin::CaptionButton::Close));
  EXPECT_TRUE(kvwin::TapCaptionButton(dlg_, kvwin::CaptionButton::Help));
  EXPECT_FALSE(kvwin::TapCaption(dlg_, POINT{10, 10})) << "the title is no button";
  EXPECT_TRUE(kvwin::TapCaption(dlg_, cross));
  EXPECT_EQ(program_->Log(), (std::vector<std::string>{"close 0", "help window", "close 0"}));

  // A nested dialog disables its owner: taps on the owner's caption change nothing.
  kvwin::Click(GetDlgItem(dlg_, 1040));
  HWND nested = kvwin::FindTopLevel(u"Nested");
  ASSERT_NE(nested, nullptr);
  program_->ClearLog();
  EXPECT_TRUE(kvwin::TapCaptionButton(dlg_, kvwin::CaptionButton::Close));
  EXPECT_TRUE(program_->Log().empty());
  PostMessageW(nested, WM_COMMAND, IDCANCEL, 0);
  ASSERT_TRUE(kvwin::WaitIdle());
  program_->ignoreClose = false;
}

// The other controls draw their state: the selected list box row and list view row in the
// highlight colour, the progress bar filled to its position, the current tab raised, the
// combo box's arrow button. KV_SNAPSHOT_DIR keeps the pictures.
TEST_F(SampleDrawingTest, ListsProgressTabsAndListViewsDrawTheirState) {
  const COLORREF highlight = GetSysColor(COLOR_HIGHLIGHT), face = GetSysColor(COLOR_BTNFACE);
  const char* keep = std::getenv("KV_SNAPSHOT_DIR");
  Open(104, u"Lists");
  kvwin::Select(GetDlgItem(dlg_, 1070), 1);
  SendMessageW(GetDlgItem(dlg_, 1090), PBM_SETPOS, 3, 0);  // of 0..5
  kvwin::SelectTab(GetDlgItem(dlg_, 1091), 1);
  kvwin::Image img = kvwin::Render(dlg_);
  RECT list = At(1070), progress = At(1090), tab = At(1091), combo = At(1080);
  EXPECT_EQ(img.Pixel(list.left + 60, list.top + 1 + 16 + 8), highlight);  // row 1
  EXPECT_EQ(img.Pixel(list.left + 60, list.top + 1 + 8), kWhite);          // row 0
  LONG filled = progress.left + 1 + (progress.right - progress.left - 2) * 3 / 5;
  EXPECT_EQ(img.Pixel(filled - 3, (progress.top + progress.bottom) / 2), highlight);
  EXPECT_EQ(img.Pixel(filled + 3, (progress.top + progress.bottom) / 2), kWhite);
  EXPECT_EQ(img.Pixel(tab.left + 60 + 3, tab.top + 3), kWhite);  // the current tab, the second
  EXPECT_EQ(img.Pixel(tab.left + 3, tab.top + 3), face);
  EXPECT_EQ(img.Pixel(combo.right - 3, combo.top + 3), face);  // the arrow button
  if (keep) kvwin::Snapshot(dlg_, 2, (std::filesystem::path(keep) / "lists@2x.png").string());

  Open(105, u"Profiles");
  kvwin::SelectRow(GetDlgItem(dlg_, 1016), 1);
  img = kvwin::Render(dlg_);
  RECT view = At(1016);
  EXPECT_EQ(img.Pixel(view.left + 100, view.top + 5), face);                 // the header
  EXPECT_EQ(img.Pixel(view.left + 180, view.top + 20 + 16 + 8), highlight);  // row 1
  EXPECT_EQ(img.Pixel(view.left + 180, view.top + 20 + 8), kWhite);          // row 0
  if (keep) kvwin::Snapshot(dlg_, 2, (std::filesystem::path(keep) / "profiles@2x.png").string());
}

// A dotted pen (PS_DOT) draws every other pixel of a line, at 1x and at 3x; a solid pen of
// the same colour draws them all.
TEST_F(GdiTest, DottedPenDrawsEveryOtherPixel) {
  Drawn::paint = [](HDC dc) {
    RECT all{0, 0, 40, 20};
    HBRUSH white = CreateSolidBrush(kWhite);
    FillRect(dc, &all, white);
    DeleteObject(white);
    HPEN dot = CreatePen(PS_DOT, 0, kRed);
    HGDIOBJ old = SelectObject(dc, dot);
    MoveToEx(dc, 0, 5, nullptr);
    LineTo(dc, 20, 5);
    HPEN solid = CreatePen(PS_SOLID, 0, kRed);
    SelectObject(dc, solid);
    MoveToEx(dc, 0, 10, nullptr);
    LineTo(dc, 20, 10);
    SelectObject(dc, old);
    DeleteObject(dot);
    DeleteObject(solid);
  };
  HWND w = Make(40, 20);
  for (int scale : {1, 3}) {
    SCOPED_TRACE("scale " + std::to_string(scale));
    kvwin::Image img = kvwin::Render(w, scale);
    for (int x = 0; x < 10; ++x) {
      EXPECT_EQ(img.Pixel(x, 5), x % 2 == 0 ? kRed : kWhite) << x;
      EXPECT_EQ(img.Pixel(x, 10), kRed) << x;
    }
  }
}

}  // namespace

namespace {

// A message box draws the picture of its icon kind at its top left (an error's red disc, a
// question's and an information's blue disc, a warning's yellow triangle); a box without an
// icon shows none.
TEST_F(WinTest, MessageBoxIconsAreDrawn) {
  struct Case {
    UINT icon;
    COLORREF top;  // a pixel in the picture's upper part
  };
  const Case cases[] = {{MB_ICONHAND, RGB(200, 0, 0)},
                        {MB_ICONQUESTION, RGB(0, 82, 156)},
                        {MB_ICONEXCLAMATION, RGB(240, 190, 0)},
                        {MB_ICONASTERISK, RGB(0, 82, 156)},
                        {0, RGB(255, 255, 255)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.icon);
    auto shown = std::async(std::launch::async, [&] {
      int r = MessageBoxW(nullptr, u"Text", u"Box", MB_OK | c.icon);
      kvwin::EndThreadWindows();
      return r;
    });
    HWND box = nullptr;
    ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return (box = kvwin::MessageBoxWindow()) != nullptr; }));
    ASSERT_TRUE(kvwin::WaitIdle());
    for (int scale : {1, 3}) {
      kvwin::Image img = kvwin::Render(box, scale);
      // The picture sits at (8, 8), 32 x 32: its middle column near the top, and near the
      // bottom for the triangle.
      // Without an icon the text takes the column: below its line the column stays white.
      EXPECT_EQ(img.Pixel(8 + 16, 8 + (c.icon == MB_ICONEXCLAMATION || !c.icon ? 26 : 5)), c.top) << scale;
    }
    EXPECT_TRUE(kvwin::AnswerMessageBox(IDOK));
    EXPECT_EQ(shown.get(), IDOK);
  }
}

}  // namespace

namespace {

// A combo box's window is its field; its dropped list is a pop-up window of its own, inside
// the work area, with as many rows as fit there, its scroll bar, and the current item in
// view. The field keeps the keys: arrows and End move the list's choice, Escape closes the
// list unchanged and Return takes the choice, neither reaching the dialog's buttons. A tap
// on a row takes that row; the bar scrolls the list.
TEST_F(SampleDrawingTest, ADroppedComboListFitsTheScreenScrollsAndTakesItsKeys) {
  Open(104, u"Lists");
  HWND combo = GetDlgItem(dlg_, 1080), below = GetDlgItem(dlg_, 1081);
  const RECT c = At(1080), b = At(1081);
  EXPECT_LE(c.bottom - c.top, 20) << "the combo box's window is its field";
  EXPECT_EQ(kvwin::ChildAt(dlg_, POINT{b.left + 10, b.top + 5}), below);
  SendMessageW(combo, CB_RESETCONTENT, 0, 0);
  for (int i = 0; i < 40; ++i) {
    const std::u16string item = u"Item " + std::u16string(1, u'0' + i / 10) + std::u16string(1, u'0' + i % 10);
    SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str()));
  }
  SendMessageW(combo, CB_SETCURSEL, 30, 0);
  program_->ClearLog();

  kvwin::Click(combo);
  ASSERT_TRUE(SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0));
  HWND list = FindWindowW(u"ComboLBox", nullptr);
  ASSERT_NE(list, nullptr);
  RECT field{}, lr{}, work{};
  GetWindowRect(combo, &field);
  GetWindowRect(list, &lr);
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
  EXPECT_GE(lr.top, work.top);
  EXPECT_LE(lr.bottom, work.bottom);
  EXPECT_EQ(lr.left, field.left);
  // The combo box's window is its field (the template's 60 units are its list's room): the
  // list drops right below the field, and what lies below the field stays in reach.
  EXPECT_EQ(field.bottom - field.top, 20);
  const int rows = static_cast<int>(lr.bottom - lr.top - 2) / 16;
  if (lr.top >= field.bottom) {
    EXPECT_EQ(lr.top, field.bottom);
    EXPECT_EQ(rows, std::min<int>(40, static_cast<int>(work.bottom - field.bottom - 2) / 16)) << "as many as fit";
  } else {
    EXPECT_EQ(lr.bottom, field.top);
  }
  ASSERT_GT(rows, 3);
  ASSERT_LT(rows, 40);
  auto top = [&] { return static_cast<int>(SendMessageW(list, LB_GETTOPINDEX, 0, 0)); };
  auto choice = [&] { return static_cast<int>(SendMessageW(list, LB_GETCURSEL, 0, 0)); };
  EXPECT_LE(top(), 30);
  EXPECT_LT(30, top() + rows) << "the current item is in view";
  SCROLLINFO si{};
  si.cbSize = sizeof si;
  si.fMask = SIF_ALL;
  ASSERT_TRUE(GetScrollInfo(list, SB_VERT, &si));
  EXPECT_EQ(si.nMax, 39);
  EXPECT_EQ(static_cast<int>(si.nPage), rows);
  EXPECT_EQ(si.nPos, top());
  kvwin::Image img = kvwin::Render(list);
  const int width = img.width;
  const int rowEnd = width - GetSystemMetrics(SM_CXVSCROLL) - 3;  // right of the row's text, left of the bar
  EXPECT_EQ(img.Pixel(rowEnd, 1 + (30 - top()) * 16 + 8), GetSysColor(COLOR_HIGHLIGHT)) << "the current row";
  EXPECT_EQ(img.Pixel(rowEnd, 1 + (29 - top()) * 16 + 8), kWhite) << "the row above it";
  EXPECT_EQ(img.Pixel(width - 3, 1 + 16 * 3), GetSysColor(COLOR_SCROLLBAR)) << "the bar's trough";

  kvwin::Key(VK_DOWN);
  EXPECT_EQ(choice(), 31);
  EXPECT_EQ(kvwin::Read(combo).current, 30) << "only the list's choice moves";
  kvwin::Key(VK_END);
  EXPECT_EQ(choice(), 39);
  EXPECT_EQ(top(), 40 - rows) << "scrolled to the last row, the page full";
  kvwin::Key(VK_ESCAPE);
  EXPECT_FALSE(SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0));
  EXPECT_FALSE(IsWindow(list));
  EXPECT_TRUE(IsWindow(dlg_)) << "Escape closed the list, not the dialog";
  EXPECT_EQ(kvwin::Read(combo).current, 30);
  EXPECT_EQ(program_->LogOf("cmd 1080"),
            (std::vector<std::string>{"cmd 1080 CBN_SETFOCUS", "cmd 1080 CBN_DROPDOWN", "cmd 1080 CBN_SELENDCANCEL",
                                      "cmd 1080 CBN_CLOSEUP"}));

  program_->ClearLog();
  kvwin::Click(combo);
  list = FindWindowW(u"ComboLBox", nullptr);
  ASSERT_NE(list, nullptr);
  kvwin::Key(VK_UP);
  kvwin::Key(VK_RETURN);
  EXPECT_FALSE(SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0));
  EXPECT_EQ(kvwin::Read(combo).current, 29);
  EXPECT_EQ(program_->LogOf("cmd"),
            (std::vector<std::string>{"cmd 1080 CBN_DROPDOWN", "cmd 1080 CBN_SELCHANGE", "cmd 1080 CBN_SELENDOK",
                                      "cmd 1080 CBN_CLOSEUP"}))
      << "Return took the choice and pressed nothing else";

  kvwin::Click(combo);
  list = FindWindowW(u"ComboLBox", nullptr);
  ASSERT_NE(list, nullptr);
  GetWindowRect(list, &lr);
  const int before = top();
  kvwin::TapAt(list, POINT{lr.right - lr.left - 4, lr.bottom - lr.top - 5});  // the bar's down arrow
  EXPECT_EQ(top(), before + 1);
  kvwin::TapAt(list, POINT{10, 1 + 2 * 16 + 8});
  EXPECT_FALSE(SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0));
  EXPECT_EQ(kvwin::Read(combo).current, before + 3) << "the third row shown";
}

// A drop-down combo box's field is an edit: a tap on its text gives it the focus and drops
// nothing (so the next tap elsewhere reaches its target), typing goes into it; a tap on its
// arrow drops the list, a second tap there closes it. A drop-down list drops wherever tapped.
TEST_F(SampleDrawingTest, ADropDownComboDropsItsListOnlyFromItsArrow) {
  Open(104, u"Lists");
  HWND editable = GetDlgItem(dlg_, 1081), fixed = GetDlgItem(dlg_, 1080);
  SendMessageW(editable, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"first"));
  SendMessageW(editable, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"second"));
  const RECT e = At(1081), f = At(1080);
  auto dropped = [](HWND combo) { return SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0) != 0; };
  kvwin::TapAt(dlg_, POINT{e.left + 10, e.top + 8});
  EXPECT_EQ(kvwin::Focus(), editable);
  EXPECT_FALSE(dropped(editable)) << "a tap on the text";
  EXPECT_EQ(FindWindowW(u"ComboLBox", nullptr), nullptr);
  kvwin::Type(u"typed");
  EXPECT_EQ(kvwin::Read(editable).text, u"typed");
  kvwin::TapAt(dlg_, POINT{e.right - 4, e.top + 8});
  EXPECT_TRUE(dropped(editable)) << "a tap on the arrow";
  kvwin::TapAt(dlg_, POINT{e.right - 4, e.top + 8});
  EXPECT_FALSE(dropped(editable)) << "the arrow again closes it";
  EXPECT_EQ(kvwin::Read(editable).text, u"typed") << "closed without a choice";
  kvwin::TapAt(dlg_, POINT{f.left + 10, f.top + 8});
  EXPECT_TRUE(dropped(fixed)) << "a drop-down list's field drops it anywhere";
  kvwin::Key(VK_ESCAPE);
  EXPECT_FALSE(dropped(fixed));
}

// A list box with more rows than fit scrolls: its bar (taps on the arrows and in the trough,
// the thumb dragged), LB_SETTOPINDEX as far as the last page goes, the selection brought
// into view by the keys and by the program, and GetScrollInfo.
TEST_F(SampleDrawingTest, AListBoxScrollsToItsRowsAndSelection) {
  Open(104, u"Lists");
  HWND list = GetDlgItem(dlg_, 1070);
  SendMessageW(list, LB_RESETCONTENT, 0, 0);
  for (int i = 0; i < 30; ++i) {
    const std::u16string row = u"Row " + std::u16string(1, u'0' + i / 10) + std::u16string(1, u'0' + i % 10);
    SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(row.c_str()));
  }
  RECT client{};
  GetClientRect(list, &client);
  const int page = static_cast<int>(client.bottom - 2) / 16;
  ASSERT_LT(page, 30);
  auto top = [&] { return static_cast<int>(SendMessageW(list, LB_GETTOPINDEX, 0, 0)); };
  EXPECT_EQ(SendMessageW(list, LB_SETTOPINDEX, 29, 0), LB_OKAY);
  EXPECT_EQ(top(), 30 - page) << "the last page stays full";
  EXPECT_EQ(SendMessageW(list, LB_SETTOPINDEX, 30, 0), LB_ERR);
  SendMessageW(list, LB_SETCURSEL, 2, 0);
  EXPECT_EQ(top(), 2) << "the program's selection is brought into view";
  SCROLLINFO si{};
  si.cbSize = sizeof si;
  si.fMask = SIF_ALL;
  ASSERT_TRUE(GetScrollInfo(list, SB_VERT, &si));
  EXPECT_EQ(si.nMax, 29);
  EXPECT_EQ(static_cast<int>(si.nPage), page);
  EXPECT_EQ(si.nPos, 2);

  kvwin::Select(list, 2);
  kvwin::Key(VK_END);
  EXPECT_EQ(kvwin::Read(list).current, 29);
  EXPECT_EQ(top(), 30 - page) << "the keys' selection is brought into view";
  kvwin::Key(VK_HOME);
  EXPECT_EQ(top(), 0);

  const RECT l = At(1070);
  const LONG barX = l.left + client.right - 4;
  kvwin::TapAt(dlg_, POINT{barX, l.top + client.bottom - 5});  // the down arrow
  EXPECT_EQ(top(), 1);
  kvwin::TapAt(dlg_, POINT{barX, l.top + client.bottom - 22});  // the trough below the thumb
  EXPECT_EQ(top(), 1 + page);
  kvwin::TapAt(dlg_, POINT{barX, l.top + 4});  // the up arrow
  EXPECT_EQ(top(), page);
  kvwin::Image img = kvwin::Render(dlg_);
  EXPECT_EQ(img.Pixel(barX, l.top + client.bottom - 3), GetSysColor(COLOR_BTNFACE)) << "the down arrow's box";
  EXPECT_NE(img.Pixel(barX - 20, l.top + client.bottom - 3), GetSysColor(COLOR_BTNFACE)) << "left of the bar: rows";
  SendMessageW(list, WM_VSCROLL, SB_BOTTOM, 0);
  EXPECT_EQ(top(), 30 - page);
}

// A single-line edit keeps its caret in view: typed past its width it shows the text's end,
// Home shows the beginning again, and the caret is drawn where it stands.
TEST_F(SampleDrawingTest, ASingleLineEditScrollsToItsCaret) {
  HWND edit = GetDlgItem(dlg_, 1001);
  const RECT e = At(1001);
  const std::u16string path = u"\\Application\\WYS_PROFILE_CorpPEAP.reg";
  kvwin::Click(edit);
  kvwin::Type(path);
  ASSERT_EQ(kvwin::Read(edit).text, path);
  // Only the edit's own pixels count (the caret's column moves with it).
  auto field = [&] {
    kvwin::Image img = kvwin::Render(dlg_);
    std::vector<COLORREF> px;
    for (LONG y = e.top + 2; y < e.bottom - 2; ++y)
      for (LONG x = e.left + 2; x < e.right - 2; ++x) px.push_back(img.Pixel(x, y));
    return px;
  };
  auto inkRightOf = [&](const std::vector<COLORREF>& px, LONG from) {
    const LONG w = e.right - e.left - 4;
    for (size_t i = 0; i < px.size(); ++i)
      if (static_cast<LONG>(i % static_cast<size_t>(w)) >= from && GetRValue(px[i]) < 100) return true;
    return false;
  };
  const auto atEnd = field();
  kvwin::Key(VK_HOME);
  const auto atHome = field();
  EXPECT_NE(atEnd, atHome) << "Home scrolls the field back to the text's beginning";
  SetWindowTextW(edit, u"\\Application");
  SendMessageW(edit, EM_SETSEL, 0, 0);
  const auto shortText = field();
  EXPECT_FALSE(inkRightOf(shortText, (e.right - e.left) / 2)) << "a short text leaves the right half blank";
  kvwin::Key(VK_END);
  kvwin::Type(u"\\WYS_PROFILE_CorpPEAP.reg");
  EXPECT_EQ(field(), atEnd) << "the same text with the caret at its end shows the same";
}

// A field's selection shows in the highlight colours while it has the focus: the text a dialog
// selects when the focus comes to the field (which the next key replaces) can be seen.
TEST_F(SampleDrawingTest, ASelectionShowsWhileTheFieldHasTheFocus) {
  HWND edit = GetDlgItem(dlg_, 1001);
  const RECT e = At(1001);
  auto highlighted = [&] {
    kvwin::Image img = kvwin::Render(dlg_);
    int n = 0;
    for (LONG y = e.top + 2; y < e.bottom - 2; ++y)
      for (LONG x = e.left + 2; x < e.right - 2; ++x) n += img.Pixel(x, y) == GetSysColor(COLOR_HIGHLIGHT);
    return n;
  };
  SetWindowTextW(edit, u"KOVANE-WPA2");
  kvwin::Click(GetDlgItem(dlg_, 1003));
  kvwin::Key(VK_TAB, true);  // back to the password field,
  kvwin::Key(VK_TAB, true);  // and to the name: the dialog selects its text
  ASSERT_EQ(kvwin::Focus(), edit);
  DWORD lo = 0, hi = 0;
  SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&lo), reinterpret_cast<LPARAM>(&hi));
  ASSERT_EQ(hi - lo, 11u);
  EXPECT_GT(highlighted(), 50) << "the selected name shows so";
  SendMessageW(edit, EM_SETSEL, 11, 11);
  EXPECT_EQ(highlighted(), 0) << "no selection, no highlight";
  SendMessageW(edit, EM_SETSEL, 0, 6);
  const int part = highlighted();
  EXPECT_GT(part, 20);
  kvwin::Click(GetDlgItem(dlg_, 1003));
  EXPECT_EQ(highlighted(), 0) << "a field without the focus hides its selection";
  kvwin::Click(edit);
  SendMessageW(edit, EM_SETSEL, 0, -1);
  EXPECT_GT(highlighted(), part);
}

// A checked check box shows a tick, not a filled square (which reads as indeterminate).
TEST_F(SampleDrawingTest, ACheckedBoxShowsATick) {
  HWND box = GetDlgItem(dlg_, 1010);
  const RECT b = At(1010);
  const LONG top = b.top + (b.bottom - b.top - 12) / 2;
  SendMessageW(box, BM_SETCHECK, BST_CHECKED, 0);
  kvwin::Image img = kvwin::Render(dlg_);
  // Both strokes of the tick are ink; the square's upper middle and lower corners are not.
  EXPECT_LT(GetRValue(img.Pixel(b.left + 4, top + 8)), 100);
  EXPECT_LT(GetRValue(img.Pixel(b.left + 7, top + 6)), 100);
  EXPECT_EQ(img.Pixel(b.left + 5, top + 3), kWhite);
  EXPECT_EQ(img.Pixel(b.left + 9, top + 9), kWhite);
  EXPECT_EQ(img.Pixel(b.left + 2, top + 10), kWhite);
}

// The colour depth of the display is the device setting "BitsPerPixel"; palette displays
// tell their number of colours.
TEST_F(GdiTest, TheColourDepthFollowsTheDeviceSetting) {
  struct Case {
    const char* setting;
    int bits;
    int colours;
  };
  const Case cases[] = {{"", 16, -1}, {"4", 4, 16}, {"8", 8, 256}, {"24", 24, -1}, {"0", 16, -1}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.setting);
    ASSERT_TRUE(plat::SetDeviceSetting("BitsPerPixel", *k.setting ? k.setting : "16"));
    HDC dc = GetDC(nullptr);
    EXPECT_EQ(GetDeviceCaps(dc, BITSPIXEL), k.bits);
    EXPECT_EQ(GetDeviceCaps(dc, NUMCOLORS), k.colours);
    ReleaseDC(nullptr, dc);
  }
}

}  // namespace

// A mnemonic's underline is one device pixel high at every scale (at 2x the font's own line,
// a fraction of a pixel, fell between the image's pixels and the live window at 2x showed
// none): the button "Ne&sted" differs from "Nested" by one line under the "s" alone.
TEST_F(SampleDrawingTest, MnemonicUnderlinesShowAtEveryScale) {
  HWND nested = GetDlgItem(dlg_, 1040);
  const RECT r = At(1040);
  for (int scale : {1, 2, 3}) {
    SCOPED_TRACE("scale " + std::to_string(scale));
    SetWindowTextW(nested, u"Ne&sted");
    const kvwin::Image marked = kvwin::Render(dlg_, scale);
    SetWindowTextW(nested, u"Nested");
    const kvwin::Image plain = kvwin::Render(dlg_, scale);
    ASSERT_EQ(marked.pixels.size(), plain.pixels.size());
    int top = -1, bottom = -1, left = marked.width, right = -1;
    for (int y = r.top * scale; y < r.bottom * scale; ++y)
      for (int x = r.left * scale; x < r.right * scale; ++x) {
        const size_t at = static_cast<size_t>(y) * static_cast<size_t>(marked.width) + static_cast<size_t>(x);
        if (marked.pixels[at] == plain.pixels[at]) continue;
        if (top < 0) top = y;
        bottom = y;
        left = std::min(left, x);
        right = std::max(right, x);
      }
    ASSERT_GE(top, 0) << "no underline";
    EXPECT_EQ(bottom - top + 1, scale) << "one device pixel high";
    EXPECT_GE(right - left + 1, 3 * scale) << "as wide as the letter";
  }
  SetWindowTextW(nested, u"Ne&sted");
}
