// The live window under Xvfb: the sample dialog shown in an X11 window, tapped and typed
// into through X events, which reach the program as the test driver's actions.
#include <unistd.h>

#include <cairo.h>

#include <algorithm>
#include <filesystem>

#include "kvtest/xclient.h"
#include "kvtest/xvfb.h"
#include "plat/commctrl.h"
#include "plat/device.h"
#include "plat/metrics.h"
#include "sample_dialog.h"
#include "win_fixture.h"
// X11/keysym.h only names the keys.
#include <X11/keysym.h>

using namespace wtest;

namespace {

class LiveTest : public WinTest {
 protected:
  void TearDown() override {
    kvwin::StopLiveWindows();
    if (program_) {
      if (IsWindow(dlg_)) PostMessageW(dlg_, WM_COMMAND, IDCANCEL, 0);
      program_->Join();
    }
    x_.Close();
    xvfb_.Stop();
    WinTest::TearDown();
  }
  // A control's centre in the X window, below the caption bar drawn above the dialog.
  POINT Centre(int id) {
    RECT r{}, d{};
    GetWindowRect(GetDlgItem(dlg_, id), &r);
    GetWindowRect(dlg_, &d);
    return POINT{(r.left + r.right) / 2 - d.left, (r.top + r.bottom) / 2 - d.top + GetSystemMetrics(SM_CYCAPTION)};
  }
  void XTap(kvtest::XWindowId w, POINT at, int scale) {
    x_.Press(w, kvtest::ScaledPixel(at.x, scale), kvtest::ScaledPixel(at.y, scale));
  }

  // Starts Xvfb, the sample program with a dialog and the live windows at `scale`; false
  // (with the test failed) when something does not come up.
  bool StartLive(int dialog, const char16_t* title, int scale) {
    if (!xvfb_.Start() || !x_.Connect(xvfb_)) {
      ADD_FAILURE() << "Xvfb did not start: " << xvfb_.error();
      return false;
    }
    program_ = std::make_unique<sample::Program>(dialog);
    program_->Start();
    if (!kvtest::WaitUntilHoldingClock([&] { return kvwin::FindTopLevel(title) != nullptr; }) || !kvwin::WaitIdle()) {
      ADD_FAILURE() << "no dialog";
      return false;
    }
    dlg_ = kvwin::FindTopLevel(title);
    scale_ = scale;
    if (!kvwin::StartLiveWindows(xvfb_.display().c_str(), scale, xvfb_.authority().c_str())) {
      ADD_FAILURE() << "no live windows";
      return false;
    }
    live_ = x_.WaitViewable([&] { return kvwin::LiveWindowOf(dlg_); });
    return live_ != 0;
  }
  // The X pixel of a point of the dialog's client area (below its caption bar).
  int XX(LONG x) const { return kvtest::ScaledPixel(x, scale_); }
  int XY(LONG y) const { return kvtest::ScaledPixel(y + GetSystemMetrics(SM_CYCAPTION), scale_); }
  // The client point of a control's centre.
  POINT Middle(HWND control) {
    RECT r{}, d{};
    GetWindowRect(control, &r);
    GetWindowRect(dlg_, &d);
    return POINT{(r.left + r.right) / 2 - d.left, (r.top + r.bottom) / 2 - d.top};
  }
  std::u16string Text(int id) { return kvwin::Read(GetDlgItem(dlg_, id)).text; }

  kvtest::Xvfb xvfb_;
  kvtest::XClient x_;
  std::unique_ptr<sample::Program> program_;
  HWND dlg_ = nullptr;
  kvtest::XWindowId live_ = 0;
  int scale_ = 1;
};

#define SKIP_WITHOUT_XVFB()                                                                                     \
  if (!kvtest::OnPath("Xvfb"))                                                                                  \
  GTEST_SKIP() << "Xvfb is not installed (scripts/deps.sh installs the package xvfb): the live window is not tested"

TEST_F(LiveTest, TheSampleDialogIsShownInAnXWindowAndWorkedThroughIt) {
  if (!kvtest::OnPath("Xvfb"))
    GTEST_SKIP() << "Xvfb is not installed (scripts/deps.sh installs the package xvfb): the live window is not tested";
  ASSERT_TRUE(xvfb_.Start() && x_.Connect(xvfb_)) << "Xvfb did not start: " << xvfb_.error();
  program_ = std::make_unique<sample::Program>();
  program_->Start();
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return kvwin::FindTopLevel(u"Sample") != nullptr; }));
  ASSERT_TRUE(kvwin::WaitIdle());
  dlg_ = kvwin::FindTopLevel(u"Sample");

  const int scale = 2;
  ASSERT_TRUE(kvwin::StartLiveWindows(xvfb_.display().c_str(), scale, xvfb_.authority().c_str()));
  const kvtest::XWindowId w = x_.WaitViewable([&] { return kvwin::LiveWindowOf(dlg_); });
  ASSERT_NE(w, 0u);
  // The X window shows the dialog: the owner-drawn button in red.
  POINT owner = Centre(1042);
  EXPECT_TRUE(kvtest::WaitUntilHoldingClock([&] { return x_.Pixel(w, owner.x * scale, owner.y * scale) == 0xFF0000; }));

  // A tap on the check box in the X window checks it, as the driver's tap does.
  XTap(w, Centre(1010), scale);
  EXPECT_TRUE(kvtest::WaitUntilHoldingClock([&] { return kvwin::Read(GetDlgItem(dlg_, 1010)).check == BST_CHECKED; }));
  auto cmds = program_->LogOf("cmd 1010");
  EXPECT_NE(std::find(cmds.begin(), cmds.end(), "cmd 1010 BN_CLICKED"), cmds.end());

  // Keys typed into the X window reach the focused edit.
  XTap(w, Centre(1001), scale);
  EXPECT_TRUE(kvtest::WaitUntilHoldingClock([&] { return kvwin::Focus() == GetDlgItem(dlg_, 1001); }));
  x_.Keys(w, {XK_o, XK_k});
  EXPECT_TRUE(kvtest::WaitUntilHoldingClock([&] { return kvwin::Read(GetDlgItem(dlg_, 1001)).text == u"ok"; }));
  // The picture follows: the pushed-in state shows once the owner button is held down.
  SendMessageW(GetDlgItem(dlg_, 1042), BM_SETSTATE, TRUE, 0);
  EXPECT_TRUE(kvtest::WaitUntilHoldingClock([&] { return x_.Pixel(w, owner.x * scale, owner.y * scale) == 0x0000FF; }));
  SendMessageW(GetDlgItem(dlg_, 1042), BM_SETSTATE, FALSE, 0);
  // The caption bar above the dialog shows the close button once the dialog has one, and a
  // tap on it closes (the sample only records the close here).
  SetWindowLongW(dlg_, GWL_STYLE, GetWindowLongW(dlg_, GWL_STYLE) | WS_SYSMENU);
  const POINT cross{240 - 2 - 11, 2 + 11};
  EXPECT_TRUE(kvtest::WaitUntilHoldingClock([&] { return x_.Pixel(w, cross.x * scale, cross.y * scale) == 0xFFFFFF; }));
  program_->ignoreClose = true;
  program_->ClearLog();
  XTap(w, cross, scale);
  EXPECT_TRUE(kvtest::WaitUntilHoldingClock([&] { return !program_->LogOf("close").empty(); }));
  EXPECT_EQ(program_->LogOf("close"), (std::vector<std::string>{"close 0"}));
  program_->ignoreClose = false;
  // The whole window reads back from the X server (the caption bar and the dialog below it,
  // at 2x); KV_SNAPSHOT_DIR keeps it.
  EXPECT_TRUE(kvtest::WaitUntilHoldingClock([&] { return x_.Pixel(w, owner.x * scale, owner.y * scale) == 0xFF0000; }));
  std::vector<uint32_t> pixels;
  int width = 0, height = 0;
  ASSERT_TRUE(x_.Pixels(w, &pixels, &width, &height));
  RECT d{};
  GetWindowRect(dlg_, &d);
  EXPECT_EQ(width, (d.right - d.left) * scale);
  EXPECT_EQ(height, (d.bottom - d.top + GetSystemMetrics(SM_CYCAPTION)) * scale);
  EXPECT_EQ(pixels[size_t(owner.y * scale) * size_t(width) + size_t(owner.x * scale)] & 0xFFFFFF, 0xFF0000u);
  if (const char* keep = std::getenv("KV_SNAPSHOT_DIR")) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    auto* data = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(s));
    int stride = cairo_image_surface_get_stride(s) / 4;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) data[y * stride + x] = pixels[size_t(y) * size_t(width) + x];
    cairo_surface_mark_dirty(s);
    cairo_surface_write_to_png(s, (std::filesystem::path(keep) / "live-x11.png").c_str());
    cairo_surface_destroy(s);
  }
}

}  // namespace

// Keys typed in the X window reach the edit as a keyboard types them: a blank, characters on
// shifted keys, the keypad's digits (Num Lock on), and characters beyond ASCII that the X
// keyboard gives (Latin-1, a legacy keysym, one put on a spare key), each after its key
// down; Backspace takes the last one back.
TEST_F(LiveTest, KeysTypeTheirCharactersAsAKeyboardDoes) {
  SKIP_WITHOUT_XVFB();
  ASSERT_TRUE(StartLive(101, u"Sample", 2));
  HWND edit = GetDlgItem(dlg_, 1001);
  const POINT at = Middle(edit);
  x_.Click(live_, XX(at.x), XY(at.y));
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return kvwin::Focus() == edit; }));
  x_.Type(live_, "Home WPA2 ");
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return Text(1001) == u"Home WPA2 "; })) << plat::ToUtf8(Text(1001));
  x_.Type(live_, "!@#$%^&*()_+{}:\"<>?~|");
  const std::u16string shifted = u"Home WPA2 !@#$%^&*()_+{}:\"<>?~|";
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return Text(1001) == shifted; })) << plat::ToUtf8(Text(1001));
  x_.Keys(live_, {XK_KP_4, XK_KP_2, XK_KP_Decimal, XK_KP_7});
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return Text(1001) == shifted + u"42.7"; }))
      << plat::ToUtf8(Text(1001));
  x_.Type(live_, "\xC3\xA9\xE2\x82\xAC\xD0\xB6");  // é (Latin-1), € (a legacy keysym), ж (Unicode keysym)
  const std::u16string all = shifted + u"42.7\u00E9\u20AC\u0436";
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return Text(1001) == all; })) << plat::ToUtf8(Text(1001));
  x_.Keys(live_, {XK_BackSpace});
  EXPECT_TRUE(kvtest::WaitUntilHoldingClock([&] { return Text(1001) == all.substr(0, all.size() - 1); }));
  // The keys went down before their characters: the edit's changes came one by one.
  EXPECT_EQ(program_->LogOf("cmd 1001 EN_CHANGE").size(), all.size() + 1);
}

// Keys typed right after a tap go where the tap puts the focus, though the program is still
// busy when they come (a person does not wait for the program): the keyboard's input names its
// window when the program takes it. The same for keys after a Tab.
TEST_F(LiveTest, KeysTypedWhileTheProgramIsBusyGoWhereTheFocusIsWhenItTakesThem) {
  SKIP_WITHOUT_XVFB();
  ASSERT_TRUE(StartLive(101, u"Sample", 1));
  HWND name = GetDlgItem(dlg_, 1001), number = GetDlgItem(dlg_, 1003);
  SetFocus(name);
  ASSERT_TRUE(kvwin::WaitIdle());
  ASSERT_EQ(kvwin::Focus(), name);

  // Busy until the key is queued: the tap on the number field is not handled when it comes.
  PostMessageW(dlg_, sample::Program::kBusyUntilKeyUp, 0, 0);
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return !program_->LogOf("busy").empty(); }));
  const POINT at = Middle(number);
  x_.Click(live_, XX(at.x), XY(at.y));
  x_.Type(live_, "7");
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return Text(1003) == u"7"; })) << plat::ToUtf8(Text(1003));
  EXPECT_EQ(Text(1001), u"");

  // Busy again: a tap on the name, Tab on to the password field, and a digit there.
  program_->ClearLog();
  PostMessageW(dlg_, sample::Program::kBusyUntilKeyUp, 0, 0);
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return !program_->LogOf("busy").empty(); }));
  const POINT first = Middle(name);
  x_.Click(live_, XX(first.x), XY(first.y));
  x_.Keys(live_, {XK_Tab, XK_8});
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return Text(1002) == u"8"; })) << plat::ToUtf8(Text(1002));
  EXPECT_EQ(Text(1001), u"");
  EXPECT_EQ(Text(1003), u"7");
}

// Two clicks within the double-tap time and distance make a double tap (the list view's
// NM_DBLCLK comes from WM_LBUTTONDBLCLK); two clicks a second apart stay two taps.
TEST_F(LiveTest, TwoClicksInTimeAreADoubleTap) {
  SKIP_WITHOUT_XVFB();
  ASSERT_TRUE(StartLive(105, u"Profiles", 2));
  HWND view = GetDlgItem(dlg_, 1016);
  auto rowPoint = [&](int row) {
    RECT r{};
    r.left = LVIR_BOUNDS;
    SendMessageW(view, LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&r));
    POINT p{r.left + 8, (r.top + r.bottom) / 2};
    MapWindowPoints(view, dlg_, &p, 1);
    return p;
  };
  program_->ClearLog();
  const POINT one = rowPoint(1);
  x_.DoubleClick(live_, XX(one.x), XY(one.y));
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return !program_->LogOf("lv NM_DBLCLK").empty(); }));
  EXPECT_EQ(program_->LogOf("lv NM_DBLCLK"), (std::vector<std::string>{"lv NM_DBLCLK 1"}));
  program_->ClearLog();
  const POINT two = rowPoint(2);
  x_.Click(live_, XX(two.x), XY(two.y));
  x_.Click(live_, XX(two.x), XY(two.y));
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return program_->LogOf("lv NM_CLICK").size() == 2; }));
  ASSERT_TRUE(kvwin::WaitIdle());
  EXPECT_TRUE(program_->LogOf("lv NM_DBLCLK").empty());
}

// A pop-up menu opened by the right button near the screen's corner is kept inside the
// screen, flipped to the point's other side; while it shows, the live windows hold the
// pointer, and a press outside it (on the dialog's own X window, its caption bar included, or
// anywhere: the grab reports it to the menu's window) closes it with nothing picked and goes
// no further.
TEST_F(LiveTest, PopUpMenusStayOnTheScreenAndATapOutsideClosesThem) {
  SKIP_WITHOUT_XVFB();
  ASSERT_TRUE(StartLive(101, u"Sample", 2));
  RECT d{};
  GetWindowRect(dlg_, &d);
  const int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
  const POINT corner{d.right - d.left - 4, d.bottom - d.top - 4};
  auto openMenu = [&]() -> HWND {
    program_->ClearLog();
    x_.RightClick(live_, XX(corner.x), XY(corner.y));
    HWND menu = nullptr;
    kvtest::WaitUntilHoldingClock([&] { return (menu = kvwin::MenuWindow()) != nullptr; });
    return menu;
  };
  HWND menu = openMenu();
  ASSERT_NE(menu, nullptr);
  RECT m{};
  GetWindowRect(menu, &m);
  EXPECT_GE(m.left, 0);
  EXPECT_LE(m.right, width);
  EXPECT_GE(m.top, 0);
  EXPECT_LE(m.bottom, height);
  EXPECT_EQ(m.right, d.left + corner.x) << "flipped to the left of the point";
  EXPECT_EQ(m.bottom, d.top + corner.y) << "flipped above the point";
  const kvtest::XWindowId menuX = x_.WaitViewable([&] { return kvwin::LiveWindowOf(menu); });
  ASSERT_NE(menuX, 0u);
  EXPECT_TRUE(kvtest::WaitUntilHoldingClock([&] { return x_.PointerGrabbedElsewhere(); })) << "the menu holds the pointer";

  // A press outside the menu as the grab reports it: on the menu's window, beyond its edge.
  x_.Press(menuX, -10 * scale_, -10 * scale_);
  EXPECT_TRUE(kvtest::WaitUntilHoldingClock([&] { return kvwin::MenuWindow() == nullptr; }));
  EXPECT_TRUE(kvtest::WaitUntilHoldingClock([&] { return !program_->LogOf("menu").empty(); }));
  EXPECT_EQ(program_->LogOf("menu"), (std::vector<std::string>{"menu 0"}));
  EXPECT_TRUE(kvtest::WaitUntilHoldingClock([&] { return !x_.PointerGrabbedElsewhere(); })) << "the grab ends with it";

  // A tap on the dialog outside the menu, on the check box: the menu closes, the box stays.
  ASSERT_NE(openMenu(), nullptr);
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return x_.PointerGrabbedElsewhere(); }));
  const POINT box = Middle(GetDlgItem(dlg_, 1010));
  x_.Click(live_, XX(box.x), XY(box.y));
  EXPECT_TRUE(kvtest::WaitUntilHoldingClock([&] { return kvwin::MenuWindow() == nullptr; }));
  ASSERT_TRUE(kvwin::WaitIdle());
  EXPECT_EQ(kvwin::Read(GetDlgItem(dlg_, 1010)).check, static_cast<UINT>(BST_UNCHECKED));
  EXPECT_EQ(program_->LogOf("menu"), (std::vector<std::string>{"menu 0"}));

  // A press on the dialog's caption bar, on its title: the menu closes.
  ASSERT_NE(openMenu(), nullptr);
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return x_.PointerGrabbedElsewhere(); }));
  x_.Click(live_, XX(10), kvtest::ScaledPixel(GetSystemMetrics(SM_CYCAPTION) / 2, scale_));
  EXPECT_TRUE(kvtest::WaitUntilHoldingClock([&] { return kvwin::MenuWindow() == nullptr; }));
  if (kvwin::MenuWindow()) kvwin::CancelMenu();
  ASSERT_TRUE(kvwin::WaitIdle());
  EXPECT_EQ(program_->LogOf("menu"), (std::vector<std::string>{"menu 0"}));
  EXPECT_TRUE(IsWindowVisible(dlg_));
}

// Whether windows are live is the device's: a program started on a device whose setting
// "LiveWindows" is on shows its windows on the setting's display without KOVANE_LIVE.
TEST_F(LiveTest, EveryProgramOfALiveDeviceShowsItsWindows) {
  SKIP_WITHOUT_XVFB();
  ASSERT_TRUE(xvfb_.Start() && x_.Connect(xvfb_)) << "Xvfb did not start: " << xvfb_.error();
  unsetenv("KOVANE_LIVE");
  ASSERT_TRUE(plat::SetDeviceSetting("LiveWindows", "1"));
  ASSERT_TRUE(plat::SetDeviceSetting("LiveDisplay", xvfb_.display()));
  ASSERT_TRUE(plat::SetDeviceSetting("LiveAuthority", xvfb_.authority()));
  auto child = kvtest::StartChild("sample_program");
  HWND h = nullptr;
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return (h = FindWindowW(nullptr, u"Sample")) != nullptr; }));
  EXPECT_NE(x_.WaitViewable([&] { return x_.Named("Sample"); }), 0u);
  PostMessageW(h, WM_COMMAND, IDCANCEL, 0);
  EXPECT_EQ(child.wait(), IDCANCEL);
}
