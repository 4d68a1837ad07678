// The program's own messages across processes: another process's post of one reaches a
// window only when its program said the window takes it (ChangeWindowMessageFilterEx), or
// when it is the callback message of an icon the window owns, while the icon is there. The
// poster hears a refusal at once; whatever is written straight into the inbox instead is
// judged again by the receiving process, which takes only what it allowed.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "plat/device.h"
#include "plat/shellapi.h"
#include "win_fixture.h"

using namespace wtest;

namespace {

constexpr LPARAM kBogus = 0x41414140;  // an address nothing is mapped at
constexpr UINT kTakenUser = WM_USER + 5;
constexpr UINT kTakenApp = WM_APP + 9;
constexpr UINT kIconCallback = WM_APP + 0x33;
constexpr UINT kIconCallbackChanged = WM_APP + 0x34;
constexpr UINT kChangeIcon = 1, kRemoveIcon = 2;  // WM_COMMAND ids the recorder acts on

std::vector<std::string> g_received;
std::string g_logPath;

NOTIFYICONDATAW Icon(HWND owner, UINT callback) {
  NOTIFYICONDATAW d{};
  d.cbSize = sizeof d;
  d.hWnd = owner;
  d.uID = 1;
  d.uFlags = NIF_MESSAGE;
  d.uCallbackMessage = callback;
  return d;
}

LRESULT RecorderProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg >= WM_USER) {
    char line[32];
    std::snprintf(line, sizeof line, "%04X %lu", msg, static_cast<unsigned long>(wp));
    g_received.push_back(line);
    return 0;
  }
  if (msg == WM_COMMAND && LOWORD(wp) == kChangeIcon) {
    NOTIFYICONDATAW d = Icon(h, kIconCallbackChanged);
    Shell_NotifyIconW(NIM_MODIFY, &d);
    SetWindowTextW(h, u"Recorder changed");
    return 0;
  }
  if (msg == WM_COMMAND && LOWORD(wp) == kRemoveIcon) {
    NOTIFYICONDATAW d = Icon(h, 0);
    Shell_NotifyIconW(NIM_DELETE, &d);
    SetWindowTextW(h, u"Recorder removed");
    return 0;
  }
  if (msg == WM_CLOSE) {
    std::ofstream out(g_logPath);
    for (const auto& line : g_received) out << line << '\n';
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(h, msg, wp, lp);
}

// A top-level window (with a child) that takes kTakenUser and kTakenApp from other processes
// and owns an icon whose callback is kIconCallback; it records the number and wParam of every
// program message it gets and writes them to the file args[0] when it closes. Its title
// becomes "Recorder" once all that is in place.
KV_CHILD(program_message_recorder) {
  g_logPath = args.at(0);
  WNDCLASSW wc{};
  wc.lpfnWndProc = RecorderProc;
  wc.lpszClassName = u"KvRecorder";
  if (!RegisterClassW(&wc)) return 2;
  HWND h = CreateWindowExW(0, u"KvRecorder", u"", WS_POPUP | WS_VISIBLE, 0, 26, 100, 100, nullptr, nullptr, nullptr,
                           nullptr);
  HWND kid = CreateWindowExW(0, u"KvRecorder", u"", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, h, nullptr, nullptr, nullptr);
  if (!h || !kid) return 3;
  for (HWND w : {h, kid})
    for (UINT m : {kTakenUser, kTakenApp})
      if (!ChangeWindowMessageFilterEx(w, m, MSGFLT_ALLOW, nullptr)) return 4;
  NOTIFYICONDATAW icon = Icon(h, kIconCallback);
  if (!Shell_NotifyIconW(NIM_ADD, &icon)) return 5;
  SetWindowTextW(h, u"Recorder");
  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
  DestroyWindow(h);
  return 0;
}

HWND WaitForTitle(const char16_t* title) {
  HWND h = nullptr;
  kvtest::WaitUntilHoldingClock([&] { return (h = FindWindowW(nullptr, title)) != nullptr; });
  return h;
}

class MessageFilterTest : public WinTest {};

// The recorder takes from outside exactly what it allowed and its icon's callback: posts of
// other program messages are refused at once; every number of the programs' ranges written
// into its inbox with an address as lParam reaches it only where allowed, and never through
// its child. A changed or removed icon takes its callback message with it.
TEST_F(MessageFilterTest, AProgramMessageCrossesOnlyWhereItsWindowTakesIt) {
  const std::string log = (device_.root() / "recorder.log").string();
  auto child = kvtest::StartChild("program_message_recorder", {log});
  HWND h = WaitForTitle(u"Recorder");
  ASSERT_NE(h, nullptr);
  std::vector<HWND> kids;
  EnumChildWindows(
      h,
      [](HWND c, LPARAM p) {
        reinterpret_cast<std::vector<HWND>*>(p)->push_back(c);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&kids));
  ASSERT_EQ(kids.size(), 1u);
  const HWND kid = kids[0];

  struct Post {
    UINT msg;
    bool taken;
  };
  const Post posts[] = {
      {kTakenUser, true},  {kTakenApp, true},      {kIconCallback, true}, {WM_USER, false},
      {WM_USER + 6, false}, {WM_APP, false},        {WM_APP + 0x201, false}, {0xC000, false},
      {0xFFFF, false},      {WM_USER + 0x3EFF, false},
  };
  for (const Post& p : posts) {
    SetLastError(0);
    EXPECT_EQ(PostMessageW(h, p.msg, 1, kBogus) != FALSE, p.taken) << std::hex << p.msg;
    if (!p.taken) {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED)) << std::hex << p.msg;
    }
  }
  // Only a window's own program says what it takes.
  EXPECT_FALSE(ChangeWindowMessageFilterEx(h, WM_USER + 6, MSGFLT_ALLOW, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

  ForeignInbox inbox(child.pid());
  ASSERT_TRUE(inbox.ok());
  auto forgeRanges = [&](WPARAM wp) {
    for (UINT first : {UINT(WM_USER), UINT(WM_APP), 0xC000u})
      for (UINT msg = first; msg < first + 0x800; ++msg) {
        ASSERT_TRUE(inbox.Write({HandleValue(h), msg, wp, kBogus}));
        ASSERT_TRUE(inbox.Write({HandleValue(kid), msg, wp + 100, kBogus}));
      }
  };
  // A post the window takes, made once the flood of forged records has left room in its
  // inbox (a full inbox refuses posts, as a full queue does).
  auto postTaken = [&](UINT msg, WPARAM wp) {
    return kvtest::WaitUntilHoldingClock([&] { return PostMessageW(h, msg, wp, 0) != FALSE; });
  };
  forgeRanges(2);

  ASSERT_TRUE(postTaken(WM_COMMAND, kChangeIcon));
  ASSERT_NE(WaitForTitle(u"Recorder changed"), nullptr);
  EXPECT_FALSE(PostMessageW(h, kIconCallback, 4, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(postTaken(kIconCallbackChanged, 4));
  forgeRanges(5);

  ASSERT_TRUE(postTaken(WM_COMMAND, kRemoveIcon));
  ASSERT_NE(WaitForTitle(u"Recorder removed"), nullptr);
  EXPECT_FALSE(PostMessageW(h, kIconCallbackChanged, 6, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  forgeRanges(7);

  ASSERT_TRUE(postTaken(WM_CLOSE, 0));
  EXPECT_EQ(child.wait(), 0);
  std::vector<std::string> received;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) received.push_back(line);
  const std::vector<std::string> expected = {
      "0405 1", "8009 1", "8033 1",  // posted
      "0405 2", "8009 2", "8033 2",  // written into the inbox
      "8034 4",                      // posted once the icon's callback changed
      "0405 5", "8009 5", "8034 5",  //
      "0405 7", "8009 7",            // with the icon gone
  };
  EXPECT_EQ(received, expected);
}

// What a program may say about its windows, and what it hears back.
TEST_F(MessageFilterTest, AWindowsListOfMessagesTakenFromOutside) {
  HWND top = CreateWindowExW(0, u"STATIC", u"Filter", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  HWND kid = CreateWindowExW(0, u"STATIC", u"", WS_CHILD, 0, 0, 5, 5, top, nullptr, nullptr, nullptr);
  ASSERT_TRUE(top && kid);
  struct Call {
    const char* what;
    HWND h;
    UINT msg;
    DWORD action;
    bool ok;
    DWORD statusOrError;
  };
  const Call calls[] = {
      {"allowed", top, WM_USER + 1, MSGFLT_ALLOW, true, MSGFLTINFO_NONE},
      {"allowed again", top, WM_USER + 1, MSGFLT_ALLOW, true, MSGFLTINFO_ALREADYALLOWED_FORWND},
      {"refused, never allowed", top, WM_USER + 2, MSGFLT_DISALLOW, true, MSGFLTINFO_ALREADYDISALLOWED_FORWND},
      {"refused", top, WM_USER + 1, MSGFLT_DISALLOW, true, MSGFLTINFO_NONE},
      {"a registered message", top, 0xC123, MSGFLT_ALLOW, true, MSGFLTINFO_NONE},
      {"a child's", kid, WM_APP + 1, MSGFLT_ALLOW, true, MSGFLTINFO_NONE},
      {"a system message of numbers", top, WM_CLOSE, MSGFLT_ALLOW, false, ERROR_INVALID_PARAMETER},
      {"a system message of addresses", top, WM_SETTEXT, MSGFLT_ALLOW, false, ERROR_INVALID_PARAMETER},
      {"the window system's own", top, WM_USER + 0x3F11, MSGFLT_ALLOW, false, ERROR_INVALID_PARAMETER},
      {"past 0xFFFF", top, 0x10000, MSGFLT_ALLOW, false, ERROR_INVALID_PARAMETER},
      {"an unknown action", top, WM_USER + 1, 3, false, ERROR_INVALID_PARAMETER},
      {"no window", nullptr, WM_USER + 1, MSGFLT_ALLOW, false, ERROR_INVALID_WINDOW_HANDLE},
  };
  for (const Call& c : calls) {
    SCOPED_TRACE(c.what);
    CHANGEFILTERSTRUCT info{sizeof info, 99};
    SetLastError(0);
    EXPECT_EQ(ChangeWindowMessageFilterEx(c.h, c.msg, c.action, &info) != FALSE, c.ok);
    EXPECT_EQ(c.ok ? info.ExtStatus : GetLastError(), c.statusOrError);
  }
  CHANGEFILTERSTRUCT bad{sizeof(CHANGEFILTERSTRUCT) + 4, 0};
  EXPECT_FALSE(ChangeWindowMessageFilterEx(top, WM_USER + 3, MSGFLT_ALLOW, &bad));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // A window lists a few messages at most (one is listed already); a reset empties its list.
  for (UINT i = 1; i < static_cast<UINT>(kMessageFilterEntries); ++i)
    EXPECT_TRUE(ChangeWindowMessageFilterEx(top, WM_APP + i, MSGFLT_ALLOW, nullptr));
  EXPECT_FALSE(ChangeWindowMessageFilterEx(top, WM_APP + 100, MSGFLT_ALLOW, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
  EXPECT_TRUE(ChangeWindowMessageFilterEx(top, 0, MSGFLT_RESET, nullptr));
  CHANGEFILTERSTRUCT info{sizeof info, 99};
  EXPECT_TRUE(ChangeWindowMessageFilterEx(top, WM_APP + 100, MSGFLT_ALLOW, &info));
  EXPECT_EQ(info.ExtStatus, static_cast<DWORD>(MSGFLTINFO_NONE));
  DestroyWindow(top);
}

}  // namespace
