#include "program_process.h"

#include <algorithm>
#include <string>

#include "child_texts.h"
#include "kvapps/policy.h"
#include "kvapps/version_key.h"
#include "kvtest/wait.h"
#include "kvtest/xclient.h"
#include "kvtest/xvfb.h"
#include "kvwin/driver.h"
#include "live_program.h"
#include "plat/kernel.h"
#include "plat/registry.h"
#include "plat/threads.h"
#include "plat/time.h"

namespace kvappstest {

kvtest::TempDevice* ProgramProcessTest::device_ = nullptr;
wystest::DeviceHost* ProgramProcessTest::host_ = nullptr;
bool ProgramProcessTest::ok_ = false;
std::string ProgramProcessTest::error_;

void ProgramProcessTest::SetUpTestSuite() {
  kvtest::UseClock(kvtest::ClockMode::Virtual);
  device_ = new kvtest::TempDevice();
  host_ = new wystest::DeviceHost();
  error_.clear();
  ok_ = host_->Start(wystest::HostOptions{}, &error_);
}

void ProgramProcessTest::TearDownTestSuite() {
  if (host_) {
    EXPECT_TRUE(host_->Stop());
  }
  delete host_;
  host_ = nullptr;
  delete device_;
  device_ = nullptr;
}

void ProgramProcessTest::SetUp() { ASSERT_TRUE(ok_) << error_; }

void ProgramProcessTest::TearDown() {
  for (auto& pi : started_) {
    if (WaitForSingleObject(pi.hProcess, 0) != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 9);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
  }
  started_.clear();
  if (policy_) {
    ResetEvent(policy_);
    CloseHandle(policy_);
    policy_ = nullptr;
  }
  kvwin::EndThreadWindows();
}

PROCESS_INFORMATION ProgramProcessTest::Start() {
  PROCESS_INFORMATION pi{};
  const std::u16string file = name_ + u".exe";
  EXPECT_TRUE(CreateProcessW(file.c_str(), nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi));
  started_.push_back(pi);
  return pi;
}

long ProgramProcessTest::ExitCode(HANDLE process, int timeoutMs) {
  if (!kvtest::WaitUntil([&] { return WaitForSingleObject(process, 0) == WAIT_OBJECT_0; }, timeoutMs)) return -1;
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  return static_cast<long>(code);
}

HWND ProgramProcessTest::DeviceWindow(const std::u16string& title) { return WaitDeviceWindow(title); }

void ProgramProcessTest::Disable() {
  if (!policy_) policy_ = CreateEventW(nullptr, TRUE, FALSE, kvapps::kPolicyEventName);
  ASSERT_NE(policy_, nullptr);
  SetEvent(policy_);
}

void ProgramProcessTest::Enable() {
  if (policy_) ResetEvent(policy_);
}

void ProgramProcessTest::ExpectDisabledBoxThenEnd(HANDLE program, const std::u16string& mainTitle) {
  HWND box = DeviceWindow(u"Error");
  ASSERT_NE(box, nullptr);
  // The box's texts, read from its own process.
  const std::vector<std::u16string> texts = ChildTexts(box);
  EXPECT_NE(std::find(texts.begin(), texts.end(), u"Qorlat has disabled WLAN. Please contact the Administrator"),
            texts.end());
  EXPECT_EQ(FindWindowW(nullptr, mainTitle.c_str()), nullptr);
  ASSERT_TRUE(PostMessageW(box, WM_COMMAND, IDOK, 0));
  EXPECT_EQ(ExitCode(program), 0);
}

void ProgramProcessTest::ExpectEndsOnceDisabled(HANDLE program) {
  Disable();
  // The watcher's round ends within one period of the device clock, whatever the program's
  // threads were doing: the clock moves exactly that far and waits for them to settle.
  ASSERT_TRUE(plat::clock::AdvanceSettled(kvapps::kPolicyWatchPeriodMs));
  // Its end is real work only (a sanitized process's exit takes seconds on a busy machine):
  // the clock is held, the wait bounded in real time.
  EXPECT_TRUE(kvtest::WaitUntilHoldingClock([&] { return WaitForSingleObject(program, 0) == WAIT_OBJECT_0; }, 120000))
      << "the program did not end at the policy watcher's round";
  DWORD code = 0;
  GetExitCodeProcess(program, &code);
  EXPECT_EQ(code, 0u);
}

void ProgramProcessTest::ExpectSecondStartEnds(HANDLE first) {
  const PROCESS_INFORMATION second = Start();
  EXPECT_EQ(ExitCode(second.hProcess), 0);
  EXPECT_EQ(WaitForSingleObject(first, 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

void ProgramProcessTest::ExpectVersionRecord() {
  HKEY key = nullptr;
  const std::u16string path = u"Software\\Ordane Technologies, Inc.\\Versions\\Kovane\\" + name_;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
  WCHAR value[64] = {};
  DWORD type = 0, size = sizeof value;
  ASSERT_EQ(RegQueryValueExW(key, u"Version", nullptr, &type, reinterpret_cast<BYTE*>(value), &size), ERROR_SUCCESS);
  RegCloseKey(key);
  WCHAR expected[64] = {};
  ASSERT_EQ(kvapps::GetFileVersionText((name_ + u".exe").c_str(), expected, 64), 0u);
  EXPECT_EQ(std::u16string(value), std::u16string(expected));
  EXPECT_EQ(size, (std::char_traits<char16_t>::length(expected) + 1) * sizeof(WCHAR));
}

void ProgramProcessTest::CheckDisabledBeforeStart(const std::u16string& mainTitle) {
  Disable();
  ExpectDisabledBoxThenEnd(Start().hProcess, mainTitle);
}

void ProgramProcessTest::CheckDisabledWhileAPageShows(const std::u16string& mainTitle) {
  // Another process cannot ask the frame for a page (its requests carry addresses, which a
  // window never takes from outside): the page is opened as a person opens it, its row's
  // digit typed into the program's live window.
  if (!kvtest::OnPath("Xvfb"))
    GTEST_SKIP() << "Xvfb is not installed (scripts/deps.sh installs the package xvfb): no page can be opened";
  kvtest::Xvfb xvfb;
  kvtest::XClient x;
  ASSERT_TRUE(xvfb.Start() && x.Connect(xvfb)) << "Xvfb did not start: " << xvfb.error();
  // The program opens the display as its user's X programs do, with the cookie $XAUTHORITY
  // names.
  HANDLE program = nullptr;
  {
    LiveDisplay live(xvfb);
    program = Start().hProcess;
  }
  HWND main = DeviceWindow(mainTitle);
  ASSERT_NE(main, nullptr);
  std::string title;
  for (char16_t c : mainTitle) title += static_cast<char>(c);
  const kvtest::XWindowId live = x.WaitViewable([&] { return x.Named(title); });
  ASSERT_NE(live, 0u) << "the program's live window";
  x.Type(live, "1");
  // The first page has slid in once the frame's title names its row.
  ASSERT_TRUE(kvtest::WaitUntil([&] {
    for (const std::u16string& t : ChildTexts(main))
      if (t.rfind(u"1) ", 0) == 0) return true;
    return false;
  })) << "the first page did not open";
  ExpectEndsOnceDisabled(program);
}

void ProgramProcessTest::CheckSecondStartAndVersionRecord(const std::u16string& mainTitle) {
  HANDLE first = Start().hProcess;
  HWND main = DeviceWindow(mainTitle);
  ASSERT_NE(main, nullptr);
  HWND other = CreateWindowExW(0, u"STATIC", u"Other", WS_POPUP | WS_VISIBLE, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                               nullptr);
  SetForegroundWindow(other);
  ExpectSecondStartEnds(first);
  EXPECT_EQ(GetForegroundWindow(), main);
  DestroyWindow(other);
  kvwin::EndThreadWindows();

  ExpectVersionRecord();
  ASSERT_TRUE(PostMessageW(main, WM_CLOSE, 0, 0));
  EXPECT_EQ(ExitCode(first), 0);
}

}  // namespace kvappstest
