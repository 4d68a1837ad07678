// The device-wide window registry with real processes: another process finds the sample
// program's window by title and posts to it; the entry goes when the program ends or is
// killed. Windows owned by another process's window, and the texts and children of another
// process's windows read through its own loop within a bound.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "plat/clipboard.h"
#include "plat/device.h"
#include "plat/commdlg.h"
#include "plat/gcc_false_positive.h"
#include "plat/kernel_diag.h"
#include "plat/time.h"
#include "sample_dialog.h"
#include "plat/metrics.h"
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
  char hex[16];
  std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(h)));
  // The screen around the window (240 x 320), or with --window the window and its caption bar.
  for (auto [option, height] : {std::pair{"", 320u}, std::pair{" --window", 300u + 26u}}) {
    SCOPED_TRACE(option);
    auto out = device_.root() / (std::string("shots") + option);
    KV_GCC_FALSE_POSITIVE_BEGIN  // GCC 12: literal joined to a moved string
    std::string cmd = "'" + kvtest::BuiltProgram("kvsnap").string() + "' --device '" + device_.root().string() +
                      "' --out '" + out.string() + "' --title Sample" + option + " > /dev/null";
    KV_GCC_FALSE_POSITIVE_END
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    for (int scale : {1, 3}) {
      SCOPED_TRACE(scale);
      std::ifstream f(out / ("Sample-" + std::string(hex) + "@" + std::to_string(scale) + "x.png"), std::ios::binary);
      unsigned char head[24] = {};
      f.read(reinterpret_cast<char*>(head), 24);
      ASSERT_TRUE(f.good());
      EXPECT_EQ(std::string(reinterpret_cast<char*>(head) + 1, 3), "PNG");
      EXPECT_EQ((unsigned(head[18]) << 8) | head[19], 240u * scale);
      EXPECT_EQ((unsigned(head[22]) << 8) | head[23], height * scale);
    }
  }
  auto out = device_.root() / "shots";
  // Nothing matches: a failure the command says so.
  KV_GCC_FALSE_POSITIVE_BEGIN  // GCC 12: literal joined to a moved string
  std::string none = "'" + kvtest::BuiltProgram("kvsnap").string() + "' --device '" + device_.root().string() +
                     "' --out '" + out.string() + "' --title Nothing 2> /dev/null";
  KV_GCC_FALSE_POSITIVE_END
  EXPECT_NE(std::system(none.c_str()), 0);
  ASSERT_TRUE(PostMessageW(h, WM_CLOSE, 0, 0));
  EXPECT_EQ(child.wait(), IDCANCEL);
}

// A top-level window of its own at (10, 60), 200 x 200, that tells whether it is enabled in
// its title when asked (WM_USER + 7) and ends on WM_USER + 8, both taken from other processes
// once it has its title.
KV_CHILD(owner_window) {
  HWND w =
      CreateWindowExW(0, u"STATIC", u"", WS_POPUP | WS_VISIBLE, 10, 60, 200, 200, nullptr, nullptr, nullptr, nullptr);
  for (UINT m : {WM_USER + 7, WM_USER + 8}) ChangeWindowMessageFilterEx(w, m, MSGFLT_ALLOW, nullptr);
  SetWindowTextW(w, u"Owner Window");
  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0) > 0) {
    if (m.message == WM_USER + 7) {
      SetWindowTextW(w, IsWindowEnabled(w) ? u"enabled 1" : u"enabled 0");
      continue;
    }
    if (m.message == WM_USER + 8) break;
    DispatchMessageW(&m);
  }
  DestroyWindow(w);
  return 0;
}

INT_PTR CALLBACK EndingProc(HWND d, UINT m, WPARAM wp, LPARAM) {
  if (m == WM_COMMAND && (LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL)) {
    EndDialog(d, LOWORD(wp));
    return TRUE;
  }
  return m == WM_INITDIALOG;
}

// A message box and an open-file dialog (centred, as they are) and a dialog (at its
// template's place, counted from the owner's top left) owned by another process's window
// come over it and to the foreground; the owner is left enabled (it cannot be disabled from
// here), and each is answered here.
TEST_F(RegistryTest, WindowsOwnedByAnotherProcessComeOverItsWindow) {
  auto child = kvtest::StartChild("owner_window");
  HWND owner = nullptr;
  ASSERT_TRUE(
      kvtest::WaitUntilHoldingClock([&] { return (owner = FindWindowW(nullptr, u"Owner Window")) != nullptr; }));
  // The window is listed as soon as it is made, and comes to the foreground only when its
  // program shows it, just after: the windows it owns come over it once it has.
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return GetForegroundWindow() == owner; }));
  RECT o{};
  ASSERT_TRUE(GetWindowRect(owner, &o));
  int answer = 0;
  std::thread box([&] { answer = MessageBoxW(owner, u"Install the certificate?", u"Import", MB_YESNO); });
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([] { return kvwin::MessageBoxWindow() != nullptr; }));
  ASSERT_TRUE(kvwin::WaitIdle());
  HWND b = kvwin::MessageBoxWindow();
  EXPECT_EQ(GetWindow(b, GW_OWNER), owner);
  RECT r{};
  GetWindowRect(b, &r);
  EXPECT_EQ((r.left + r.right) / 2, (o.left + o.right) / 2);
  EXPECT_EQ((r.top + r.bottom) / 2, (o.top + o.bottom) / 2);
  EXPECT_EQ(GetForegroundWindow(), b);
  ASSERT_TRUE(PostMessageW(owner, WM_USER + 7, 0, 0));
  EXPECT_TRUE(kvtest::WaitUntilHoldingClock([&] {
    WCHAR t[32] = {};
    GetWindowTextW(owner, t, 32);
    return std::u16string(t) == u"enabled 1";
  })) << "the owner stays enabled";
  EXPECT_TRUE(kvwin::AnswerMessageBox(IDYES));
  box.join();
  EXPECT_EQ(answer, IDYES);

  INT_PTR result = 0;
  std::thread dialog([&] { result = DialogBoxParamW(nullptr, MAKEINTRESOURCEW(102), owner, EndingProc, 0); });
  HWND nested = nullptr;
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return (nested = kvwin::FindTopLevel(u"Nested")) != nullptr; }));
  ASSERT_TRUE(kvwin::WaitIdle());
  GetWindowRect(nested, &r);
  EXPECT_EQ(r.left, o.left + 20);
  EXPECT_EQ(r.top, o.top + 20);
  EXPECT_EQ(GetParent(nested), owner);
  EXPECT_EQ(GetForegroundWindow(), nested);
  kvwin::Click(GetDlgItem(nested, IDOK));
  dialog.join();
  EXPECT_EQ(result, IDOK);

  std::thread open([&] {
    WCHAR file[64] = u"";
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = owner;
    ofn.lpstrFile = file;
    ofn.nMaxFile = 64;
    GetOpenFileNameW(&ofn);
  });
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([] { return kvwin::OpenDialogWindow() != nullptr; }));
  ASSERT_TRUE(kvwin::WaitIdle());
  GetWindowRect(kvwin::OpenDialogWindow(), &r);
  EXPECT_EQ((r.left + r.right) / 2, (o.left + o.right) / 2);
  // Centred on the owner, but its caption bar kept below the task bar.
  const LONG centred = (o.top + o.bottom) / 2 - (r.bottom - r.top) / 2;
  EXPECT_EQ(r.top, std::max<LONG>(centred, 26 + GetSystemMetrics(SM_CYCAPTION)));
  EXPECT_EQ(GetForegroundWindow(), kvwin::OpenDialogWindow());
  kvwin::CancelOpenDialog();
  open.join();
  ASSERT_TRUE(PostMessageW(owner, WM_USER + 8, 0, 0));
  EXPECT_EQ(child.wait(), 0);
}

// Another process reads the sample program's windows as the launcher reads the networking
// pop-up: its title and class, its children and their texts (cut at the buffer), all
// answered by the program's own loop; sending to it stays refused.
TEST_F(RegistryTest, AnotherProcessReadsTheTextsOfTheSamplesChildren) {
  auto child = kvtest::StartChild("sample_program");
  HWND h = WaitForSample();
  ASSERT_NE(h, nullptr);
  WCHAR buf[64] = {};
  EXPECT_EQ(GetWindowTextW(h, buf, 64), 6);
  EXPECT_EQ(std::u16string(buf), u"Sample");
  EXPECT_EQ(GetClassNameW(h, buf, 64), 6);
  EXPECT_EQ(std::u16string(buf), u"Dialog");
  std::vector<HWND> kids;
  EXPECT_TRUE(EnumChildWindows(
      h,
      [](HWND c, LPARAM p) {
        reinterpret_cast<std::vector<HWND>*>(p)->push_back(c);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&kids)));
  ASSERT_EQ(kids.size(), 18u);
  std::vector<std::u16string> texts, classes;
  for (HWND k : kids) {
    WCHAR t[64] = {}, c[64] = {};
    GetWindowTextW(k, t, 64);
    GetClassNameW(k, c, 64);
    texts.push_back(t);
    classes.push_back(c);
  }
  EXPECT_EQ(texts[0], u"&Name:");
  EXPECT_EQ(classes[0], u"STATIC");
  EXPECT_EQ(classes[1], u"EDIT");
  EXPECT_EQ(texts[6], u"&Remember");
  EXPECT_EQ(classes[6], u"BUTTON");
  EXPECT_EQ(texts[16], u"OK");
  EXPECT_EQ(texts[17], u"Cancel");
  EXPECT_EQ(GetWindowTextW(kids[6], buf, 4), 3);
  EXPECT_EQ(std::u16string(buf), u"&Re") << "cut at the buffer";
  // Enumeration stops when the callback says so.
  int seen = 0;
  EnumChildWindows(
      h,
      [](HWND, LPARAM p) {
        ++*reinterpret_cast<int*>(p);
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&seen));
  EXPECT_EQ(seen, 1);
  SetLastError(0);
  EXPECT_EQ(SendMessageW(h, WM_GETTEXT, 64, reinterpret_cast<LPARAM>(buf)), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE)) << "sending stays within a process";
  ASSERT_TRUE(PostMessageW(h, WM_CLOSE, 0, 0));
  EXPECT_EQ(child.wait(), IDCANCEL);
  EXPECT_EQ(GetWindowTextW(kids[0], buf, 64), 0) << "its process has ended";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

// Another process's addresses mean nothing here: a post whose parameters the receiver would
// follow is refused where it is sent, and, written straight into the program's inbox, again
// where it is drained, so the program keeps running. Numbers still travel.
TEST_F(RegistryTest, PostsFromAnotherProcessCarryNumbersOnly) {
  auto child = kvtest::StartChild("sample_program");
  HWND h = WaitForSample();
  ASSERT_NE(h, nullptr);
  HWND edit = nullptr;
  EnumChildWindows(
      h,
      [](HWND c, LPARAM p) {
        WCHAR cls[16] = {};
        GetClassNameW(c, cls, 16);
        if (std::u16string(cls) != u"EDIT") return TRUE;
        *reinterpret_cast<HWND*>(p) = c;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&edit));
  ASSERT_NE(edit, nullptr);
  const LPARAM bogus = 0x41414140;
  struct Refused {
    UINT msg;
    WPARAM wp;
    LPARAM lp;
    DWORD error;
  };
  const Refused refused[] = {
      {WM_SETTEXT, 0, bogus, ERROR_MESSAGE_SYNC_ONLY},
      {WM_GETTEXT, 64, bogus, ERROR_MESSAGE_SYNC_ONLY},
      {0x004A /* WM_COPYDATA */, 0, bogus, ERROR_MESSAGE_SYNC_ONLY},
      {WM_TIMER, 1, bogus, ERROR_MESSAGE_SYNC_ONLY},
      {WM_NOTIFY, 1, bogus, ERROR_MESSAGE_SYNC_ONLY},
      {WM_DRAWITEM, 1, bogus, ERROR_MESSAGE_SYNC_ONLY},
      {WM_SETFONT, static_cast<WPARAM>(bogus), 1, ERROR_MESSAGE_SYNC_ONLY},
      {WM_USER + 0x3F10 /* the window system's paint request */, 1, bogus, ERROR_ACCESS_DENIED},
      {WM_USER + 0x3F12 /* a read of a window */, 1, bogus, ERROR_ACCESS_DENIED},
      {WM_APP + 0x201 /* a program message the dialog does not take from outside */, 0, bogus, ERROR_ACCESS_DENIED},
      {0x10000, 0, 0, ERROR_INVALID_PARAMETER},
  };
  for (const auto& r : refused) {
    SetLastError(0);
    EXPECT_FALSE(PostMessageW(h, r.msg, r.wp, r.lp)) << std::hex << r.msg;
    EXPECT_EQ(GetLastError(), r.error) << std::hex << r.msg;
  }
  // The same, and worse, written into the program's inbox as a hostile process could.
  ForeignInbox inbox(child.pid());
  ASSERT_TRUE(inbox.ok());
  std::vector<PostedRecord> forged;
  for (const auto& r : refused)
    forged.push_back({static_cast<DWORD>(reinterpret_cast<uintptr_t>(h)), r.msg, r.wp, static_cast<long long>(r.lp)});
  const DWORD top = static_cast<DWORD>(reinterpret_cast<uintptr_t>(h));
  const DWORD control = static_cast<DWORD>(reinterpret_cast<uintptr_t>(edit));
  forged.push_back({top, WM_USER + 0x3F11 /* snapshot */, 9, 2});  // past 8x: refused, nothing painted
  forged.push_back({top, WM_USER + 0x3F11 /* snapshot */, 1, 1});  // numbers: harmless, answered
  forged.push_back({control, WM_SETTEXT, 0, bogus});                 // a control, with an address
  forged.push_back({control, 0x00C4 /* EM_GETLINE */, 0, bogus});
  forged.push_back({control, WM_USER + 7, 0, bogus});  // a control's own message
  forged.push_back({0, WM_QUIT, 0, 0});                // no window: the reader's own thread
  forged.push_back({top ^ 0x00400000u, WM_CLOSE, 7, 0});  // another slot's window
  for (const auto& m : forged) ASSERT_TRUE(inbox.Write(m));
  const char shortRecord[10] = {};
  ASSERT_TRUE(inbox.Write(shortRecord, sizeof shortRecord));
  // The answered snapshot is written after the refused one would have been.
  char shot[64];
  const auto shots = device_.root() / "run" / "snapshots";
  std::snprintf(shot, sizeof shot, "%08x-1@1x.png", static_cast<unsigned>(top));
  EXPECT_TRUE(kvtest::WaitUntilHoldingClock([&] { return std::filesystem::exists(shots / shot); }));
  std::snprintf(shot, sizeof shot, "%08x-2@9x.png", static_cast<unsigned>(top));
  EXPECT_FALSE(std::filesystem::exists(shots / shot)) << "a snapshot at 9x";
  // Numbers still travel, after everything above: the program sees the code and cancels.
  ASSERT_TRUE(PostMessageW(h, WM_CLOSE, 1000, 0));
  EXPECT_EQ(child.wait(), 10 + IDCANCEL);
}

// Holds the window table's lock until told to let go, as a hung or hostile process would.
KV_CHILD(table_lock_holder) {
  HANDLE lock = CreateMutexW(nullptr, FALSE, u"kvwin.registry.lock");
  HANDLE held = CreateEventW(nullptr, TRUE, FALSE, u"kvtest.lockholder.held");
  HANDLE go = CreateEventW(nullptr, TRUE, FALSE, u"kvtest.lockholder.go");
  if (WaitForSingleObject(lock, INFINITE) != WAIT_OBJECT_0) return 1;
  SetEvent(held);
  WaitForSingleObject(go, INFINITE);
  ReleaseMutex(lock);
  return 0;
}

// A process that holds the window table's lock and never lets go holds nobody up for longer
// than the bound: another program still makes its window, and others find it and post to it.
TEST_F(RegistryTest, AHeldWindowTableLockHoldsNobodyUpPastItsBound) {
  HANDLE held = CreateEventW(nullptr, TRUE, FALSE, u"kvtest.lockholder.held");
  HANDLE go = CreateEventW(nullptr, TRUE, FALSE, u"kvtest.lockholder.go");
  auto holder = kvtest::StartChild("table_lock_holder");
  ASSERT_EQ(WaitForSingleObject(held, INFINITE), WAIT_OBJECT_0);
  auto child = kvtest::StartChild("sample_program");
  const ULONGLONG start = plat::clock::NowMs();
  const auto realStart = std::chrono::steady_clock::now();
  HWND h = nullptr;
  // Every wait for the lock ends on the device clock, which moves while the look goes on. The
  // clock runs fast here (100 ms every 2 ms), so the look gives up only once 20 s have passed
  // on the device clock and in real time: a loaded machine may take longer than the clock's
  // 20 s merely to start the program.
  kvtest::RunAdvancing(
      [&]() -> DWORD {
        while (!(h = FindWindowW(nullptr, u"Sample")) &&
               (plat::clock::NowMs() - start < 20000 ||
                std::chrono::steady_clock::now() - realStart < std::chrono::seconds(20)))
          Sleep(50);
        return 0;
      },
      100);
  ASSERT_NE(h, nullptr) << "the program's window was never listed";
  // Once a wait ran out, the next look only tries the lock: it returns with the clock held.
  std::atomic<bool> looked{false};
  std::thread again([&] {
    EXPECT_EQ(FindWindowW(nullptr, u"Sample"), h);
    looked = true;
  });
  EXPECT_TRUE(kvtest::WaitUntilHoldingClock([&] { return looked.load(); }, 10000)) << "it waited for the lock again";
  if (!looked) plat::clock::Advance(1000);
  again.join();
  ASSERT_TRUE(PostMessageW(h, WM_CLOSE, 1000, 0));
  EXPECT_EQ(child.wait(), 10 + IDCANCEL);
  SetEvent(go);
  EXPECT_EQ(holder.wait(), 0);
  CloseHandle(held);
  CloseHandle(go);
}

// Takes the window table's lock for just under its bound (990 ms of the device clock) and
// lets it go for 5 ms, again and again until told to stop, as a hostile process could.
KV_CHILD(table_lock_cycler) {
  HANDLE lock = CreateMutexW(nullptr, FALSE, u"kvwin.registry.lock");
  HANDLE held = CreateEventW(nullptr, TRUE, FALSE, u"kvtest.lockcycler.held");
  HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, u"kvtest.lockcycler.stop");
  while (WaitForSingleObject(stop, 0) == WAIT_TIMEOUT) {
    if (WaitForSingleObject(lock, INFINITE) != WAIT_OBJECT_0) return 1;
    SetEvent(held);
    Sleep(990);
    ReleaseMutex(lock);
    Sleep(5);
  }
  return 0;
}

// A holder that lets the lock go just before every wait for it would run out is waited for
// once: the calls after that only try the lock while it keeps doing so, so a program that
// looks at the table now and then (here every 20 ms) is not held up a second at each look.
TEST_F(RegistryTest, ALockHeldJustUnderItsBoundTimeAfterTimeIsWaitedForOnce) {
  HANDLE held = CreateEventW(nullptr, TRUE, FALSE, u"kvtest.lockcycler.held");
  HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, u"kvtest.lockcycler.stop");
  auto cycler = kvtest::StartChild("table_lock_cycler");
  ASSERT_EQ(WaitForSingleObject(held, INFINITE), WAIT_OBJECT_0);
  constexpr int kLooks = 10;
  std::vector<ULONGLONG> waited;
  std::atomic<bool> done{false};
  std::thread program([&] {
    for (int i = 0; i < kLooks; ++i) {
      const ULONGLONG before = plat::clock::NowMs();
      EXPECT_EQ(FindWindowW(nullptr, u"Nowhere"), nullptr);
      waited.push_back(plat::clock::NowMs() - before);
      Sleep(20);
    }
    done = true;
  });
  // The clock moves while the program and the holder wait (to the end of whichever sleep
  // comes first), in small steps otherwise.
  EXPECT_TRUE(kvtest::WaitUntil([&] { return done.load(); }, 4 * kLooks * 1000));
  kvtest::RunAdvancing(
      [&] {
        program.join();
        return DWORD(0);
      },
      100);
  // A look that waited for a holder at all waited most of a second; the others none, but for
  // the clock's small steps while the program ran.
  const auto longWaits = std::count_if(waited.begin(), waited.end(), [](ULONGLONG ms) { return ms >= 500; });
  EXPECT_LE(longWaits, 2) << "looks held up: " << longWaits << " of " << kLooks;
  SetEvent(stop);
  int status = -1;
  EXPECT_TRUE(kvtest::WaitUntil([&] { return (status = cycler.waitFor(0)) != -1; }));
  EXPECT_EQ(status, 0);
  CloseHandle(held);
  CloseHandle(stop);
}

// A window whose process does not run its loop (it waits on an event).
KV_CHILD(stuck_window) {
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, u"kvtest.stuck.ready");
  HANDLE go = CreateEventW(nullptr, TRUE, FALSE, u"kvtest.stuck.go");
  HWND w =
      CreateWindowExW(0, u"STATIC", u"Stuck", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, nullptr, nullptr, nullptr, nullptr);
  SetEvent(ready);
  WaitForSingleObject(go, INFINITE);
  DestroyWindow(w);
  return 0;
}

// A process that does not answer leaves the reader waiting exactly the bound (1000 ms on the
// device clock), then with nothing.
TEST_F(RegistryTest, AReaderWaitsForAnUnansweringProcessNoLongerThanTheBound) {
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, u"kvtest.stuck.ready");
  HANDLE go = CreateEventW(nullptr, TRUE, FALSE, u"kvtest.stuck.go");
  auto child = kvtest::StartChild("stuck_window");
  ASSERT_EQ(WaitForSingleObject(ready, INFINITE), WAIT_OBJECT_0);
  HWND h = FindWindowW(nullptr, u"Stuck");
  ASSERT_NE(h, nullptr);
  // The child's own wait comes first, so that the count of waiting threads below moves only
  // with the reader's.
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return plat::kernel::WaitersOf(go) == 1; }));
  struct Read {
    const char* what;
    std::function<int()> call;
  };
  const Read reads[] = {
      {"its text",
       [&] {
         WCHAR t[16] = u"x";
         int n = GetWindowTextW(h, t, 16);
         return n == 0 && t[0] == 0 ? 0 : 1;
       }},
      {"its class",
       [&] {
         WCHAR t[16] = u"x";
         return GetClassNameW(h, t, 16);
       }},
      {"its children",
       [&] {
         return EnumChildWindows(
                    h, [](HWND, LPARAM) { return TRUE; }, 0)
                    ? 1
                    : 0;
       }},
  };
  for (const Read& read : reads) {
    SCOPED_TRACE(read.what);
    const int before = plat::kernel::WaitingThreads();
    std::atomic<bool> done{false};
    ULONGLONG start = 0, end = 0;
    int result = -1;
    DWORD error = 0;
    std::thread reader([&] {
      start = plat::clock::NowMs();
      result = read.call();
      error = GetLastError();
      end = plat::clock::NowMs();
      done = true;
    });
    // The clock moves only once the reader waits for the answer.
    ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return plat::kernel::WaitingThreads() > before; }));
    plat::clock::Advance(999);
    EXPECT_FALSE(kvtest::WaitUntilHoldingClock([&] { return done.load(); }, 100)) << "still waiting at 999 ms";
    plat::clock::Advance(1);
    EXPECT_TRUE(kvtest::WaitUntilHoldingClock([&] { return done.load(); }));
    // The read is bounded on the device clock: after a failure above, move the clock until
    // it ends rather than waiting for it for ever.
    for (int step = 0; !done && step < 100; ++step) {
      plat::clock::Advance(100);
      kvtest::WaitUntilHoldingClock([&] { return done.load(); }, 50);
    }
    reader.join();
    EXPECT_EQ(result, 0) << "nothing answered";
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_TIMEOUT));
    EXPECT_EQ(end - start, 1000u);
  }
  SetEvent(go);
  EXPECT_EQ(child.wait(), 0);
  CloseHandle(ready);
  CloseHandle(go);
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
