// A program of the suite (WYDiag, WYStatus, WYLaunch) started as its own process on a device
// whose host carries the core service: one host for the whole test suite, the processes a
// test started ended at its end, the policy event "QRLT_ENABLE", and the checks these
// programs share: the disabled check at start, the end once the policy watcher sees the
// event, the single instance and the versions record.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_fixture.h"
#include "kvtest/kvtest.h"
#include "plat/types.h"
#include "plat/windows.h"

namespace kvappstest {

class ProgramProcessTest : public ::testing::Test {
 protected:
  // name: the program's module name without ".exe" ("WYDiag"), which also names its
  // versions record.
  explicit ProgramProcessTest(std::u16string name) : name_(std::move(name)) {}

  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;
  void TearDown() override;

  // Starts the program; the test's processes are ended at TearDown.
  PROCESS_INFORMATION Start();
  // The exit code once the process has ended (the clock moving meanwhile), or -1.
  static long ExitCode(HANDLE process, int timeoutMs = 20000);
  // A visible top-level window of the device with this title once there is one, or NULL.
  static HWND DeviceWindow(const std::u16string& title);
  // Signals "QRLT_ENABLE" (the suite disabled); Enable resets it.
  void Disable();
  void Enable();

  // ---- Checks every program of the suite passes ----
  // Disabled before the start: the box "Error" with its text and no window titled mainTitle;
  // once the box is answered the program ends with 0.
  void ExpectDisabledBoxThenEnd(HANDLE program, const std::u16string& mainTitle);
  // Disabled while the program runs: the watcher's next round (one period of the device
  // clock) ends it with 0; nothing else moves the clock meanwhile.
  void ExpectEndsOnceDisabled(HANDLE program);
  // A second start ends with 0 while the first keeps running.
  void ExpectSecondStartEnds(HANDLE first);
  // The versions record holds the program's file version, its NUL counted in the size.
  void ExpectVersionRecord();

  // ---- The page-frame programs (WYDiag, WYStatus), by their main window's title ----
  // Disabled before the start: the box, and the end once it is answered.
  void CheckDisabledBeforeStart(const std::u16string& mainTitle);
  // Disabled while a page shows (opened through the program's live window under an Xvfb
  // of the test's own; skipped without Xvfb): the end at the watcher's next round.
  void CheckDisabledWhileAPageShows(const std::u16string& mainTitle);
  // A second start brings the first forward and ends; the versions record; the first ends
  // when its frame is closed (WM_CLOSE).
  void CheckSecondStartAndVersionRecord(const std::u16string& mainTitle);

  const std::u16string name_;

 private:
  static kvtest::TempDevice* device_;
  static wystest::DeviceHost* host_;
  static bool ok_;
  static std::string error_;
  std::vector<PROCESS_INFORMATION> started_;
  HANDLE policy_ = nullptr;
};

}  // namespace kvappstest
