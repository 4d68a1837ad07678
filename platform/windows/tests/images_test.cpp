// Icons and bitmaps from the sample's resources (tests/images/make_images.py draws them: the
// icon is a red square with a green centre on a transparent ground, the bitmap blue and
// yellow halves with a black corner pixel), drawn by hand, by statics and through an image
// list in a list view's rows.
#include "plat/commctrl.h"
#include "plat/gdi.h"
#include "plat/metrics.h"
#include "plat/modules.h"
#include "plat/shellapi.h"
#include "sample_dialog.h"
#include "win_fixture.h"

using namespace wtest;

namespace {

constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kGreen = RGB(0, 255, 0);
constexpr COLORREF kBlue = RGB(0, 0, 255);
constexpr COLORREF kYellow = RGB(255, 255, 0);
constexpr COLORREF kBlack = RGB(0, 0, 0);

using ImagesTest = DrawnWindowTest;

TEST_F(ImagesTest, LoadedFromTheResourcesOrNullWithTheReason) {
  HICON icon = LoadIconW(nullptr, MAKEINTRESOURCEW(120));
  EXPECT_NE(icon, nullptr);
  EXPECT_TRUE(DestroyIcon(icon));
  EXPECT_FALSE(DestroyIcon(icon));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

  HBITMAP bmp = LoadBitmapW(nullptr, u"#103");
  ASSERT_NE(bmp, nullptr);
  BITMAP bm{};
  EXPECT_EQ(GetObjectW(bmp, sizeof bm, &bm), static_cast<int>(sizeof bm));
  EXPECT_EQ(bm.bmWidth, 24);
  EXPECT_EQ(bm.bmHeight, 12);
  EXPECT_TRUE(DeleteObject(bmp));

  struct Case {
    const char* what;
    std::function<HANDLE()> load;
    DWORD error;
  };
  const Case cases[] = {
      {"icon with a bitmap's id", [] { return reinterpret_cast<HANDLE>(LoadIconW(nullptr, MAKEINTRESOURCEW(103))); },
       ERROR_RESOURCE_NAME_NOT_FOUND},
      {"bitmap with an icon's id", [] { return reinterpret_cast<HANDLE>(LoadBitmapW(nullptr, MAKEINTRESOURCEW(120))); },
       ERROR_RESOURCE_NAME_NOT_FOUND},
      {"a name that is no number", [] { return LoadImageW(nullptr, u"banner", IMAGE_BITMAP, 0, 0, 0); },
       ERROR_RESOURCE_NAME_NOT_FOUND},
      {"from a file", [] { return LoadImageW(nullptr, u"\\a.png", IMAGE_ICON, 0, 0, LR_LOADFROMFILE); },
       ERROR_NOT_SUPPORTED},
      {"a cursor", [] { return LoadImageW(nullptr, MAKEINTRESOURCEW(120), 2, 0, 0, 0); }, ERROR_INVALID_PARAMETER},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetLastError(0);
    EXPECT_EQ(c.load(), nullptr);
    EXPECT_EQ(GetLastError(), c.error);
  }
}

// DrawIcon keeps what is under the icon's transparent parts, DrawIconEx stretches it, and a
// loaded bitmap is copied from a memory context with BitBlt; the same pixels at 1x and 3x.
TEST_F(ImagesTest, IconsAndBitmapsDrawAtTheirPixelsAtEveryScale) {
  Drawn::paint = [](HDC dc) {
    HICON icon = LoadIconW(nullptr, MAKEINTRESOURCEW(120));
    DrawIcon(dc, 0, 0, icon);
    DrawIconEx(dc, 20, 0, icon, 32, 32, 0, nullptr, DI_NORMAL);
    DestroyIcon(icon);
    HBITMAP bmp = LoadBitmapW(nullptr, MAKEINTRESOURCEW(103));
    HDC mem = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(mem, bmp);
    BitBlt(dc, 0, 40, 24, 12, mem, 0, 0, SRCCOPY);
    SelectObject(mem, old);
    DeleteDC(mem);
    DeleteObject(bmp);
  };
  HWND w = Make(60, 60);
  struct Probe {
    int x, y;
    COLORREF colour;
  };
  const Probe probes[] = {
      {0, 0, kWhite},   {1, 14, kWhite}, {2, 2, kRed},     {13, 13, kRed},    {7, 7, kGreen},     // the icon
      {21, 1, kWhite},  {24, 4, kRed},   {34, 14, kGreen}, {39, 19, kGreen},  {47, 27, kRed},     // stretched 2x
      {0, 40, kBlack},  {1, 40, kBlue},  {11, 51, kBlue},  {12, 40, kYellow}, {23, 51, kYellow},  // the bitmap
      {24, 45, kWhite},
  };
  for (int scale : {1, 3}) {
    kvwin::Image img = kvwin::Render(w, scale);
    for (auto& p : probes) {
      SCOPED_TRACE("scale " + std::to_string(scale) + " at " + std::to_string(p.x) + "," + std::to_string(p.y));
      EXPECT_EQ(img.Pixel(p.x, p.y), p.colour);
    }
  }
}

// A picture is decoded once per process, yet every load is a copy of its own at the size it
// asks: destroying one leaves the others drawing, and a sized load after a plain one is at
// its size.
TEST_F(ImagesTest, EveryLoadIsACopyOfItsOwn) {
  HICON first = LoadIconW(nullptr, MAKEINTRESOURCEW(120));
  HICON second = LoadIconW(nullptr, MAKEINTRESOURCEW(120));
  HICON sized = reinterpret_cast<HICON>(LoadImageW(nullptr, MAKEINTRESOURCEW(120), IMAGE_ICON, 32, 32, 0));
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  ASSERT_NE(sized, nullptr);
  EXPECT_NE(first, second);
  EXPECT_TRUE(DestroyIcon(first));
  Drawn::paint = [&](HDC dc) {
    DrawIcon(dc, 0, 0, second);
    DrawIconEx(dc, 20, 0, sized, 0, 0, 0, nullptr, DI_NORMAL);  // 0 x 0: the icon's own size
  };
  HWND w = Make(60, 60);
  kvwin::Image img = kvwin::Render(w, 1);
  EXPECT_EQ(img.Pixel(2, 2), kRed);
  EXPECT_EQ(img.Pixel(7, 7), kGreen);
  EXPECT_EQ(img.Pixel(24, 4), kRed);
  EXPECT_EQ(img.Pixel(39, 19), kGreen);
  EXPECT_EQ(img.Pixel(47, 27), kRed);
  Drawn::paint = nullptr;
  EXPECT_TRUE(DestroyIcon(second));
  EXPECT_TRUE(DestroyIcon(sized));
}

// ExtractIconExW reads another binary's icons from its file, without loading it: by position
// in the order of their ids, or by id with a negative index.
TEST_F(ImagesTest, IconsAreExtractedFromAnotherBinarysFile) {
  EXPECT_EQ(ExtractIconExW(u"KvIcons.dll", -1, nullptr, nullptr, 0), 2u);
  EXPECT_EQ(ExtractIconExW(u"KvTestMod.dll", -1, nullptr, nullptr, 0), 0u);  // no resources

  HICON byId = nullptr;
  HICON large[2] = {};
  HICON small[2] = {};
  EXPECT_EQ(ExtractIconExW(u"\\Windows\\KvIcons.dll", -9, nullptr, &byId, 1), 1u);
  EXPECT_EQ(ExtractIconExW(u"KvIcons.dll", 0, large, small, 2), 2u);
  EXPECT_EQ(GetModuleHandleW(u"KvIcons.dll"), nullptr);
  Drawn::paint = [&](HDC dc) {
    DrawIcon(dc, 0, 0, byId);       // id 9: the blue and yellow picture
    DrawIcon(dc, 20, 0, small[0]);  // first by id: 5, the red and green one
    DrawIcon(dc, 40, 0, small[1]);
    DrawIcon(dc, 0, 20, large[0]);
  };
  HWND w = Make(80, 60);
  kvwin::Image img = kvwin::Render(w, 1);
  struct Probe {
    int x, y;
    COLORREF colour;
  };
  const Probe probes[] = {
      {2, 8, kBlue},  {13, 8, kYellow},
      {22, 2, kRed},  {27, 7, kGreen},
      {42, 8, kBlue}, {53, 8, kYellow},
      {4, 24, kRed},  {GetSystemMetrics(SM_CXICON) / 2, 20 + GetSystemMetrics(SM_CYICON) / 2, kGreen}};
  for (auto& p : probes) {
    SCOPED_TRACE(std::to_string(p.x) + "," + std::to_string(p.y));
    EXPECT_EQ(img.Pixel(p.x, p.y), p.colour);
  }
  for (HICON icon : {byId, large[0], large[1], small[0], small[1]}) EXPECT_TRUE(DestroyIcon(icon));

  struct Case {
    const char* what;
    const char16_t* file;
    int index;
    DWORD error;
  };
  const Case failures[] = {
      {"no such file", u"NoSuchThing.dll", 0, ERROR_FILE_NOT_FOUND},
      {"no icon of that id", u"KvIcons.dll", -7, ERROR_RESOURCE_NAME_NOT_FOUND},
      {"past the last icon", u"KvIcons.dll", 2, ERROR_RESOURCE_NAME_NOT_FOUND},
      {"a file without resources", u"KvTestMod.dll", 0, ERROR_RESOURCE_NAME_NOT_FOUND},
  };
  for (const Case& c : failures) {
    SCOPED_TRACE(c.what);
    HICON icon = nullptr;
    SetLastError(0);
    EXPECT_EQ(ExtractIconExW(c.file, c.index, &icon, nullptr, 1), 0u);
    EXPECT_EQ(icon, nullptr);
    EXPECT_EQ(GetLastError(), c.error);
  }
}

// An image list holds copies of the icons at its size; a list view draws the small-icon
// list's picture at the start of each row, its text after it.
TEST_F(ImagesTest, ImageListsCountTheirIconsAndDrawInListViewRows) {
  HICON icon = LoadIconW(nullptr, MAKEINTRESOURCEW(120));
  HIMAGELIST big = ImageList_Create(8, 8, ILC_MASK | ILC_COLOR, 1, 0);
  ASSERT_NE(big, nullptr);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ImageList_AddIcon(big, icon), i) << "it grows past its first room";
  EXPECT_EQ(ImageList_AddIcon(big, nullptr), -1);
  EXPECT_EQ(ImageList_AddIcon(big, icon), 3) << "a refused icon takes no index";
  EXPECT_TRUE(ImageList_Destroy(big));
  EXPECT_EQ(ImageList_AddIcon(big, icon), -1);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(ImageList_Destroy(big));
  EXPECT_EQ(ImageList_Create(0, 16, ILC_MASK, 1, 0), nullptr);

  HWND w = Make(120, 60);
  HIMAGELIST small = ImageList_Create(16, 16, ILC_MASK, 7, 0);
  ASSERT_EQ(ImageList_AddIcon(small, icon), 0);
  EXPECT_TRUE(DestroyIcon(icon)) << "the list keeps its own copy";
  HWND view = loop_.Run([&] {
    HWND v = CreateWindowExW(0, WC_LISTVIEWW, u"", WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_NOCOLUMNHEADER, 0, 0, 120,
                             60, w, reinterpret_cast<HMENU>(7), nullptr, nullptr);
    LVCOLUMNW col{};
    col.mask = LVCF_WIDTH;
    col.cx = 120;
    SendMessageW(v, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&col));
    SendMessageW(v, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(small));
    for (int image : {0, 5}) {  // 5: no such picture, nothing drawn
      LVITEMW it{};
      it.mask = LVIF_TEXT | LVIF_IMAGE;
      it.iItem = image;
      it.iImage = image;
      it.pszText = const_cast<LPWSTR>(u"WWWW");
      SendMessageW(v, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&it));
    }
    return v;
  });
  RECT row{};
  row.left = LVIR_BOUNDS;
  SendMessageW(view, LVM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&row));
  EXPECT_EQ(row.top, 18) << "rows hold the icons";
  kvwin::Image img = kvwin::Render(w);
  EXPECT_EQ(img.Pixel(2 + 7, 1 + 7), kGreen);
  EXPECT_EQ(img.Pixel(2 + 2, 1 + 2), kRed);
  EXPECT_EQ(img.Pixel(2 + 7, 18 + 1 + 7), kWhite);
  // The text starts after the icon: nothing dark under it, dark pixels beyond it.
  auto dark = [&](int left, int right, int top) {
    int n = 0;
    for (int y = top; y < top + 18; ++y)
      for (int x = left; x < right; ++x) n += img.Pixel(x, y) == kBlack || GetRValue(img.Pixel(x, y)) < 100;
    return n;
  };
  EXPECT_EQ(dark(0, 20, 18), 0);
  EXPECT_GT(dark(20, 60, 0), 0);
  loop_.Run([&] { DestroyWindow(view); });
  EXPECT_TRUE(ImageList_Destroy(small));
}

// Lists made from a bitmap strip: cut into pictures of the list's width, transparent where
// the mask bitmap is light or where the strip has the mask colour; drawn normal or selected
// (the highlight colour laid over the picture at one half, the ground left as it was).
TEST_F(ImagesTest, ImageListsFromBitmapStripsDrawNormalAndSelected) {
  HIMAGELIST strip = ImageList_LoadBitmap(nullptr, MAKEINTRESOURCEW(142), 16, 0, RGB(255, 0, 255));
  ASSERT_NE(strip, nullptr);
  EXPECT_EQ(ImageList_GetImageCount(strip), 2);
  HIMAGELIST opaque = ImageList_LoadBitmap(nullptr, MAKEINTRESOURCEW(142), 16, 0, CLR_NONE);
  HIMAGELIST corner = ImageList_LoadBitmap(nullptr, MAKEINTRESOURCEW(142), 16, 0, CLR_DEFAULT);
  HIMAGELIST masked = ImageList_Create(16, 16, ILC_MASK | ILC_COLOR, 4, 0);
  HBITMAP aps = LoadBitmapW(nullptr, MAKEINTRESOURCEW(143)), mask = LoadBitmapW(nullptr, MAKEINTRESOURCEW(144));
  EXPECT_EQ(ImageList_Add(masked, aps, mask), 0);
  EXPECT_EQ(ImageList_Add(masked, aps, nullptr), 4) << "the index of the first picture added";
  EXPECT_EQ(ImageList_GetImageCount(masked), 8);
  HIMAGELIST wide = ImageList_Create(100, 16, ILC_MASK, 1, 0);
  SetLastError(0);
  EXPECT_EQ(ImageList_Add(wide, aps, mask), -1);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << "narrower than one picture";
  EXPECT_EQ(ImageList_Add(wide, reinterpret_cast<HBITMAP>(static_cast<ULONG_PTR>(0x99999)), nullptr), -1);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_TRUE(ImageList_Destroy(wide));
  DeleteObject(aps);
  DeleteObject(mask);
  EXPECT_EQ(ImageList_LoadImageW(nullptr, MAKEINTRESOURCEW(142), 16, 0, CLR_NONE, IMAGE_ICON, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  EXPECT_EQ(ImageList_LoadBitmap(nullptr, MAKEINTRESOURCEW(999), 16, 0, CLR_NONE), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));

  static BOOL badIndex = TRUE;
  Drawn::paint = [&](HDC dc) {
    ImageList_Draw(strip, 0, dc, 0, 0, ILD_NORMAL);
    ImageList_Draw(strip, 1, dc, 20, 0, ILD_TRANSPARENT);
    ImageList_Draw(strip, 0, dc, 40, 0, ILD_SELECTED);
    ImageList_Draw(opaque, 0, dc, 60, 0, ILD_NORMAL);
    ImageList_Draw(corner, 0, dc, 80, 0, ILD_NORMAL);
    ImageList_Draw(masked, 2, dc, 0, 20, ILD_NORMAL);
    ImageList_Draw(masked, 6, dc, 20, 20, ILD_NORMAL);  // the same picture without its mask
    badIndex = ImageList_Draw(strip, 2, dc, 0, 40, ILD_NORMAL);
  };
  HWND w = Make(100, 60);
  const COLORREF magenta = RGB(255, 0, 255), orange = RGB(255, 128, 0), highlight = GetSysColor(COLOR_HIGHLIGHT);
  for (int scale : {1, 3}) {
    SCOPED_TRACE("scale " + std::to_string(scale));
    kvwin::Image img = kvwin::Render(w, scale);
    EXPECT_EQ(img.Pixel(1, 1), kWhite) << "the mask colour is transparent";
    EXPECT_EQ(img.Pixel(4, 4), kBlue);
    EXPECT_EQ(img.Pixel(7, 7), kWhite) << "the picture's own white";
    EXPECT_EQ(img.Pixel(24, 4), RGB(0, 160, 0));
    EXPECT_EQ(img.Pixel(27, 7), kBlack);
    COLORREF sel = img.Pixel(44, 4);
    EXPECT_NEAR(GetRValue(sel), (0 + GetRValue(highlight)) / 2, 1);
    EXPECT_NEAR(GetGValue(sel), (0 + GetGValue(highlight)) / 2, 1);
    EXPECT_NEAR(GetBValue(sel), (255 + GetBValue(highlight)) / 2, 1);
    EXPECT_EQ(img.Pixel(41, 1), kWhite) << "selected, the ground stays";
    EXPECT_EQ(img.Pixel(61, 1), magenta) << "CLR_NONE: no mask";
    EXPECT_EQ(img.Pixel(81, 1), kWhite) << "CLR_DEFAULT: the top left pixel's colour";
    EXPECT_EQ(img.Pixel(7, 27), orange);
    EXPECT_EQ(img.Pixel(1, 21), kWhite) << "light in the mask";
    EXPECT_EQ(img.Pixel(21, 21), kBlack) << "without the mask the strip's black shows";
  }
  EXPECT_FALSE(badIndex);
  for (HIMAGELIST l : {strip, opaque, corner, masked}) EXPECT_TRUE(ImageList_Destroy(l));
}

class ImageStaticsTest : public WinTest {};

// SS_ICON and SS_BITMAP statics of a template show the resources their text names.
TEST_F(ImageStaticsTest, TemplateStaticsShowTheirResources) {
  sample::Program program(107);
  program.Start();
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return kvwin::FindTopLevel(u"Images") != nullptr; }));
  ASSERT_TRUE(kvwin::WaitIdle());
  HWND dlg = kvwin::FindTopLevel(u"Images");
  EXPECT_NE(SendDlgItemMessageW(dlg, 1100, STM_GETIMAGE, IMAGE_ICON, 0), 0);
  kvwin::Image img = kvwin::Render(dlg);
  EXPECT_EQ(img.Pixel(4 + 7, 4 + 7), kGreen);
  EXPECT_EQ(img.Pixel(4 + 2, 4 + 2), kRed);
  EXPECT_EQ(img.Pixel(4, 4), GetSysColor(COLOR_STATIC)) << "the static's ground under the mask";
  EXPECT_EQ(img.Pixel(30, 4), kBlack);
  EXPECT_EQ(img.Pixel(31, 4), kBlue);
  EXPECT_EQ(img.Pixel(30 + 13, 4 + 5), kYellow);
  PostMessageW(dlg, WM_COMMAND, IDCANCEL, 0);
  program.Join();
}

}  // namespace
