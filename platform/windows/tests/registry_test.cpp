// The device-wide window registry with real processes: another process finds the sample
// program's window by title and posts to it; the entry goes when the program ends or is
// killed.
#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "plat/clipboard.h"
#include "sample_dialog.h"
#include "win_fixture.h"

using namespace wtest;

namespace {

// Runs the sample program; exits with its dialog's result, plus 10 when a WM_CLOSE with
// 1000 arrived.
KV_CHILD(sample_program) {
  sample::Program p;
  p.Start();
  INT_PTR r = p.Join();
  auto log = p.Log();
  bool closed = std::find(log.begin(), log.end(), "close 1000") != log.end();
  return (closed ? 10 : 0) + static_cast<int>(r);
}

HWND WaitForSample() {
  HWND h = nullptr;
  kvtest::WaitUntilHoldingClock([&] { return (h = FindWindowW(nullptr, u"Sample")) != nullptr; });
  return h;
}

class RegistryTest : public WinTest {};

TEST_F(RegistryTest, AnotherProcessFindsTheWindowByTitleAndPostsToIt) {
  auto child = kvtest::StartChild("sample_program");
  HWND h = WaitForSample();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(FindWindowW(u"dialog", u"Sample"), h);
  EXPECT_EQ(FindWindowW(u"Dialog", u"Profile Entry"), nullptr);
  DWORD pid = 0;
  EXPECT_NE(GetWindowThreadProcessId(h, &pid), 0u);
  EXPECT_EQ(pid, static_cast<DWORD>(child.pid()));
  EXPECT_TRUE(IsWindow(h));
  EXPECT_TRUE(SetForegroundWindow(h));
  EXPECT_EQ(GetForegroundWindow(), h);
  // WM_CLOSE with a code: the program sees the code; unhandled, it cancels the dialog.
  ASSERT_TRUE(PostMessageW(h, WM_CLOSE, 1000, 0));
  EXPECT_EQ(child.wait(), 10 + IDCANCEL);
  EXPECT_EQ(FindWindowW(nullptr, u"Sample"), nullptr);
  EXPECT_FALSE(IsWindow(h));
}

TEST_F(RegistryTest, EntriesVanishWhenTheProcessIsKilled) {
  auto child = kvtest::StartChild("sample_program");
  HWND h = WaitForSample();
  ASSERT_NE(h, nullptr);
  child.kill(9);
  child.wait();
  EXPECT_EQ(FindWindowW(nullptr, u"Sample"), nullptr);
  EXPECT_FALSE(IsWindow(h));
  EXPECT_FALSE(PostMessageW(h, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
  // Window handles stay unique on the device: a window here never takes the dead one's.
  HWND mine = CreateWindowExW(0, u"STATIC", u"Sample", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  EXPECT_NE(mine, h);
  EXPECT_EQ(FindWindowW(nullptr, u"Sample"), mine);
  DestroyWindow(mine);
}

// The snapshot command asks a running program for its windows: the program's own loop
// draws them, at 1x and 3x, into PNG files the command puts in the folder given.
TEST_F(RegistryTest, TheSnapshotCommandGetsTheWindowsOfARunningProgram) {
  auto child = kvtest::StartChild("sample_program");
  HWND h = WaitForSample();
  ASSERT_NE(h, nullptr);
  auto out = device_.root() / "shots";
  std::string cmd = "'" + kvtest::BuiltProgram("kvsnap").string() + "' --device '" + device_.root().string() +
                    "' --out '" + out.string() + "' --title Sample > /dev/null";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  char hex[16];
  std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(h)));
  for (int scale : {1, 3}) {
    SCOPED_TRACE(scale);
    std::ifstream f(out / ("Sample-" + std::string(hex) + "@" + std::to_string(scale) + "x.png"), std::ios::binary);
    char head[24] = {};
    f.read(head, 24);
    ASSERT_TRUE(f.good());
    EXPECT_EQ(std::string(head + 1, 3), "PNG");
    unsigned width = (unsigned(static_cast<unsigned char>(head[18])) << 8) | static_cast<unsigned char>(head[19]);
    EXPECT_EQ(width, 240u * scale);
  }
  // Nothing matches: a failure the command says so.
  std::string none = "'" + kvtest::BuiltProgram("kvsnap").string() + "' --device '" + device_.root().string() +
                     "' --out '" + out.string() + "' --title Nothing 2> /dev/null";
  EXPECT_NE(std::system(none.c_str()), 0);
  ASSERT_TRUE(PostMessageW(h, WM_CLOSE, 0, 0));
  EXPECT_EQ(child.wait(), IDCANCEL);
}

// Puts a text on the clipboard and keeps the clipboard open until told to close it.
KV_CHILD(clipboard_holder) {
  HANDLE opened = CreateEventW(nullptr, TRUE, FALSE, u"kvtest.clip.opened");
  HANDLE close = CreateEventW(nullptr, TRUE, FALSE, u"kvtest.clip.close");
  if (!OpenClipboard(nullptr) || !EmptyClipboard()) return 1;
  std::u16string text = u"from another program";
  if (!SetClipboardData(CF_UNICODETEXT, reinterpret_cast<HANDLE>(text.data()))) return 2;
  SetEvent(opened);
  WaitForSingleObject(close, INFINITE);
  return CloseClipboard() ? 0 : 3;
}

// The clipboard is the device's: one program at a time opens it, and what one program puts
// there another reads.
TEST_F(RegistryTest, TheClipboardIsSharedByTheDevicesPrograms) {
  HANDLE opened = CreateEventW(nullptr, TRUE, FALSE, u"kvtest.clip.opened");
  HANDLE close = CreateEventW(nullptr, TRUE, FALSE, u"kvtest.clip.close");
  auto child = kvtest::StartChild("clipboard_holder");
  ASSERT_EQ(WaitForSingleObject(opened, INFINITE), WAIT_OBJECT_0);
  EXPECT_FALSE(OpenClipboard(nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  SetEvent(close);
  EXPECT_EQ(child.wait(), 0);
  ASSERT_TRUE(OpenClipboard(nullptr));
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_UNICODETEXT));
  auto text = reinterpret_cast<LPCWSTR>(GetClipboardData(CF_UNICODETEXT));
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::u16string(text), u"from another program");
  EXPECT_TRUE(CloseClipboard());
  CloseHandle(opened);
  CloseHandle(close);
}

}  // namespace
