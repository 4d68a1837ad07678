// The input panel as a keyboard: its keys drawn with what they type, a tap on one typing into
// the focused control of the window in front (letters, digits, symbols, Shift, Backspace,
// Space, Enter), nothing to tap while it is off.
#include <cstdlib>
#include <string>
#include <vector>

#include "plat/device.h"
#include "plat/dialogs.h"
#include "plat/metrics.h"
#include "plat/sysinfo.h"
#include "win_fixture.h"

using namespace wtest;

namespace {

class InputPanelKeysTest : public WinTest {
 protected:
  void SetUp() override {
    WinTest::SetUp();
    // The process's panel docked above the menu bar, on (other tests move it).
    SIPINFO si{};
    si.cbSize = sizeof si;
    si.fdwFlags = SIPF_DOCKED | SIPF_ON;
    si.rcSipRect = RECT{0, 320 - 26 - 80, 240, 320 - 26};
    ASSERT_TRUE(SystemParametersInfoW(SPI_SETSIPINFO, 0, &si, 0));
    window_ = loop_.Run([&] {
      WNDCLASSW wc{};
      wc.lpfnWndProc = DefWindowProcW;
      wc.lpszClassName = u"PanelTest";
      wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
      RegisterClassW(&wc);
      HWND w = CreateWindowExW(0, u"PanelTest", u"Ping", WS_POPUP | WS_CAPTION | WS_VISIBLE, 0, 26, 240, 188, nullptr,
                               nullptr, nullptr, nullptr);
      edit_ = CreateWindowExW(0, u"EDIT", u"", WS_CHILD | WS_VISIBLE | ES_MULTILINE, 10, 10, 200, 60, w, nullptr,
                              nullptr, nullptr);
      SetFocus(edit_);
      return w;
    });
  }
  void TearDown() override {
    SipShowIM(SIPF_OFF);
    loop_.Run([&] { DestroyWindow(window_); });
    loop_.Quit();
    WinTest::TearDown();
  }
  // The key of that name as the panel shows it now.
  static kvwin::InputPanelKey KeyNamed(const std::u16string& name) {
    for (const auto& k : kvwin::InputPanelKeys())
      if (k.name == name) return k;
    ADD_FAILURE() << "no key " << plat::ToUtf8(name);
    return {};
  }
  static bool Tap(const std::u16string& name) {
    const RECT r = KeyNamed(name).rect;
    return kvwin::TapInputPanel(POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
  }
  std::u16string Text() { return kvwin::Read(edit_).text; }

  LoopThread loop_;
  HWND window_ = nullptr;
  HWND edit_ = nullptr;
};

// Taps on the keys type into the focused edit as a keyboard would.
TEST_F(InputPanelKeysTest, TheKeysTypeIntoTheFocusedControl) {
  const struct {
    std::vector<std::u16string> keys;
    std::u16string typed;
  } cases[] = {
      {{u"a", u"b", u"c", u"Space", u"1"}, u"abc 1"},
      {{u"Shift", u"h", u"i"}, u"Hi"},  // Shift lets go after one key
      {{u"Shift", u"1", u"Shift", u"/", u"Shift", u"Shift", u"/"}, u"!?/"},
      {{u"x", u"y", u"Backspace", u"z"}, u"xz"},
      {{u"`", u"-", u"=", u"[", u"]", u"\\", u";", u"'", u",", u".", u"0"}, u"`-=[]\\;',.0"},
      {{u"a", u"Enter", u"b"}, u"a\r\nb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(plat::ToUtf8(c.typed));
    loop_.Run([&] { SetWindowTextW(edit_, u""); });
    for (const auto& k : c.keys) ASSERT_TRUE(Tap(k)) << plat::ToUtf8(k);
    EXPECT_EQ(Text(), c.typed);
  }
}

// The keys show what they type: a character's key carries its character (Shift shows the
// shifted ones, and the Shift key lit); the space bar is blank. Between the keys and off the
// panel there is nothing to tap.
TEST_F(InputPanelKeysTest, TheKeysShowWhatTheyType) {
  const auto keys = kvwin::InputPanelKeys();
  ASSERT_FALSE(keys.empty());
  const kvwin::Image screen = kvwin::RenderScreen(window_, 1);
  // Whether a key's face (inside its frame) has ink on it.
  auto inked = [&](const RECT& r) {
    for (LONG y = r.top + 1; y < r.bottom - 1; ++y)
      for (LONG x = r.left + 1; x < r.right - 1; ++x)
        if (screen.Pixel(x, y) != GetSysColor(COLOR_WINDOW)) return true;
    return false;
  };
  for (const auto& k : keys) {
    SCOPED_TRACE(plat::ToUtf8(k.name));
    EXPECT_EQ(screen.Pixel(k.rect.left, k.rect.top), GetSysColor(COLOR_BTNSHADOW)) << "the key's frame";
    EXPECT_EQ(inked(k.rect), k.name != u"Space");
  }
  if (const char* keep = std::getenv("KV_SNAPSHOT_DIR"))
    for (int scale : {1, 3})
      kvwin::Snapshot(window_, scale, std::string(keep) + "/input-panel@" + std::to_string(scale) + "x.png");
  EXPECT_EQ(KeyNamed(u"q").label, u"q");
  EXPECT_EQ(KeyNamed(u"Backspace").label, u"\u2190");
  ASSERT_TRUE(Tap(u"Shift"));
  EXPECT_EQ(KeyNamed(u"q").label, u"Q");
  EXPECT_EQ(KeyNamed(u"2").label, u"@");
  const RECT shift = KeyNamed(u"Shift").rect;
  EXPECT_EQ(kvwin::RenderScreen(window_, 1).Pixel(shift.left + 2, shift.top + 2), GetSysColor(COLOR_HIGHLIGHT));

  // The gap between two keys, and a point above the panel.
  const RECT q = KeyNamed(u"q").rect;
  EXPECT_FALSE(kvwin::TapInputPanel(POINT{q.right, (q.top + q.bottom) / 2}));
  EXPECT_FALSE(kvwin::TapInputPanel(POINT{120, 100}));
  EXPECT_EQ(Text(), u"");
}

// Off, the panel has no keys and takes no taps; a Shift latched before it went off has let go.
TEST_F(InputPanelKeysTest, OffThePanelTypesNothing) {
  ASSERT_TRUE(Tap(u"Shift"));
  const RECT a = KeyNamed(u"a").rect;
  ASSERT_TRUE(SipShowIM(SIPF_OFF));
  EXPECT_TRUE(kvwin::InputPanelKeys().empty());
  EXPECT_FALSE(kvwin::TapInputPanel(POINT{(a.left + a.right) / 2, (a.top + a.bottom) / 2}));
  EXPECT_EQ(Text(), u"");
  ASSERT_TRUE(SipShowIM(SIPF_ON));
  ASSERT_TRUE(Tap(u"a"));
  EXPECT_EQ(Text(), u"a");
}

}  // namespace
