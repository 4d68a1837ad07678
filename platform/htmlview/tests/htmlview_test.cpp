// The HTML view control loaded by name as programs load it: the class, pages of the device's
// file system shown as text, the record of addresses, and a device without the library.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "plat/device.h"
#include "plat/htmlctrl.h"
#include "plat/modules.h"
#include "win_fixture.h"

namespace {

using InitFn = BOOL (*)(HINSTANCE);

class HtmlViewTest : public wtest::WinTest {
 protected:
  void SetUp() override {
    WinTest::SetUp();
    library_ = LoadLibraryW(u"HTMLView.DLL");
    ASSERT_NE(library_, nullptr);
    init_ = reinterpret_cast<InitFn>(GetProcAddress(library_, "InitHTMLControl"));
    ASSERT_NE(init_, nullptr);
  }
  void TearDown() override {
    if (library_ != nullptr) FreeLibrary(library_);
    WinTest::TearDown();
  }
  // Writes a file of the device's file system (a path below \).
  static void Page(const std::string& path, const std::string& text) {
    const std::filesystem::path file = plat::DeviceRoot() / "fs" / path;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << text;
  }
  static std::string Navigations() {
    std::ifstream log(plat::DeviceRoot() / "run" / "htmlview" / "navigations.log");
    std::stringstream all;
    all << log.rdbuf();
    return all.str();
  }
  // A view made in a top-level window of this thread, navigated to the address; its text.
  std::u16string Show(const std::u16string& address) {
    EXPECT_TRUE(init_(GetModuleHandleW(nullptr)));
    HWND top = CreateWindowExW(0, u"STATIC", u"host", WS_POPUP | WS_VISIBLE, 0, 0, 240, 200, nullptr, nullptr,
                               nullptr, nullptr);
    HWND view = CreateWindowExW(0, WC_HTML, nullptr, WS_CHILD | WS_VISIBLE, 0, 0, 240, 200, top, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
    EXPECT_NE(view, nullptr);
    SendMessageW(view, DTM_NAVIGATE, 0, reinterpret_cast<LPARAM>(address.c_str()));
    WCHAR text[1024] = {};
    GetWindowTextW(view, text, 1024);
    image_ = kvwin::Render(top);
    DestroyWindow(top);
    return text;
  }
  HMODULE library_ = nullptr;
  InitFn init_ = nullptr;
  kvwin::Image image_;
};

TEST_F(HtmlViewTest, AFileOfTheDeviceIsShownAsTextWithoutItsMarkup) {
  Page("windows/Help.htm",
       "<html><head><title>Not shown</title><style>p {}</style></head>\n<body><h3>Network  Login</h3>"
       "<p>Type your\n  name &amp; password.</p><p>Tap <b>OK</b>.<br>Done</p><script>x()</script></body></html>");
  EXPECT_EQ(Show(u"file:///windows/Help.htm"), u"Network Login\nType your name & password.\nTap OK.\nDone");
  EXPECT_EQ(Navigations(), "file:///windows/Help.htm\n");
  // The text is drawn: dark pixels in its first line, white beside it.
  bool dark = false;
  for (int x = 4; x < 80 && !dark; ++x)
    for (int y = 4; y < 16 && !dark; ++y) dark = GetRValue(image_.Pixel(x, y)) < 100;
  EXPECT_TRUE(dark);
  EXPECT_EQ(image_.Pixel(230, 190), RGB(255, 255, 255));
}

// Nothing to show: an empty view, the address recorded all the same.
TEST_F(HtmlViewTest, MissingFilesAndOtherAddressesShowAnEmptyView) {
  struct Case {
    std::u16string address;
  };
  const Case cases[] = {{u"file:///windows/Missing.htm"}, {u"file:///../../etc/passwd"}, {u"http://example.org/"}};
  std::string expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(plat::ToUtf8(c.address));
    EXPECT_EQ(Show(c.address), u"");
    expected += plat::ToUtf8(c.address) + "\n";
  }
  EXPECT_EQ(Navigations(), expected);
}

TEST_F(HtmlViewTest, TheClassCanBeRegisteredAgain) {
  EXPECT_TRUE(init_(GetModuleHandleW(nullptr)));
  EXPECT_TRUE(init_(GetModuleHandleW(nullptr)));
}

// A device without the library: loading it by name fails, as programs expect.
TEST(HtmlViewDevice, TheSettingZeroLeavesTheLibraryOut) {
  kvtest::TempDevice device;
  ASSERT_TRUE(plat::SetDeviceSetting("HtmlView", "0"));
  EXPECT_EQ(LoadLibraryW(u"HTMLView.DLL"), nullptr);
  ASSERT_TRUE(plat::SetDeviceSetting("HtmlView", "1"));
  HMODULE h = LoadLibraryW(u"HTMLView.DLL");
  EXPECT_NE(h, nullptr);
  if (h != nullptr) FreeLibrary(h);
}

}  // namespace
