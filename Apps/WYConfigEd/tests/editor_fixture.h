// The editor driven in its tests: its entry run on a thread of this process as the program's
// main thread runs it, a host for the profile editor as the editor's list windows open it,
// message boxes read and answered as a person does, the suite's own radio under it, and
// snapshots through kvsnap.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kvtest/kvtest.h"
#include "kvtest/wait.h"
#include "kvwin/driver.h"
#include "plat/dialogs.h"
#include "radio_scenario.h"
#include "wys/profile.h"

class CProfileWizard;

namespace edtest {

// Bounds, in milliseconds, of the waits for what the editor shows (real time, the device
// clock held: the editor's own timers run only when a test advances the clock).
inline constexpr int kShowBoundMs = 20000;

// WinMain on a thread of its own with a command line; Join waits for its exit code.
class EditorRun {
 public:
  explicit EditorRun(std::u16string commandLine = u"");
  ~EditorRun();
  EditorRun(const EditorRun&) = delete;
  EditorRun& operator=(const EditorRun&) = delete;
  // The exit code; kNotEnded when the entry did not return within the bound.
  static constexpr int kNotEnded = -1000;
  int Join(int boundMs = kShowBoundMs);
  bool Ended() const { return ended_; }

 private:
  std::u16string line_;
  std::thread thread_;
  std::atomic<bool> ended_{false};
  int code_ = 0;
};

// A message box as a person reads it.
struct Box {
  HWND hwnd = nullptr;
  std::u16string caption;
  std::u16string text;
  UINT icon = 0;            // MB_ICON* of the box, 0 without an icon
  std::vector<int> buttons;  // the ids of its buttons, left to right
};
Box ReadBox(HWND box);
// The newest message box of this process, once one shows (hwnd NULL when none within the
// bound).
Box WaitBox(int boundMs = kShowBoundMs);
// Answers the newest box with the button.
bool Answer(int button);

// The newest visible top-level window of this process with the title, once it shows.
HWND WaitWindow(const std::u16string& title, int boundMs = kShowBoundMs);
bool WaitGone(HWND window, int boundMs = kShowBoundMs);

// The text of a dialog's control.
std::u16string TextOf(HWND dlg, int id);
bool Visible(HWND dlg, int id);

// Runs a call that shows a message box on a thread of its own; its result comes with get().
std::future<int> Async(std::function<int()> call);

// Where snapshots go: KV_SNAPSHOT_DIR when set, else a folder of the device.
std::filesystem::path SnapshotDir();
// Snapshots through kvsnap of every visible window of the device titled `title` (of any
// process), at 1x and 3x, saved as <name>@1x.png and <name>@3x.png. False when kvsnap failed
// or wrote nothing.
bool KvSnap(const std::u16string& title, const std::string& name);

// A window thread of this process with the editor's state made as the start-up makes it (the
// services API, the platform, the radio capabilities, the options model, the wizard, the
// country list); Post runs a call on it. The tests' profile editor and the benchmarks run the
// editor's windows there.
class EditorThread {
 public:
  EditorThread();
  ~EditorThread();
  EditorThread(const EditorThread&) = delete;
  EditorThread& operator=(const EditorThread&) = delete;
  // False when the services API did not bind.
  bool ok() const { return ok_; }
  // Runs `call` on the thread (returns at once).
  void Post(std::function<void()> call);

 private:
  std::thread thread_;
  DWORD threadId_ = 0;
  bool ok_ = false;
};

// The profile editor as the editor's list windows run it, on an EditorThread: Open runs
// CProfileEntryDlg with a record.
class ProfileEditorHost {
 public:
  ProfileEditorHost() = default;
  ~ProfileEditorHost();
  ProfileEditorHost(const ProfileEditorHost&) = delete;
  ProfileEditorHost& operator=(const ProfileEditorHost&) = delete;
  // False when the services API did not bind.
  bool ok() const { return thread_.ok(); }
  // Runs the profile editor on the host's thread with the record (returns at once);
  // `before` runs there first (for example to change the radio capabilities snapshot).
  HWND Open(const WYS_Profile& record, std::function<void()> before = nullptr);
  // Waits for the editor to end and answers its result and cancelled flag.
  INT_PTR Wait(DWORD* cancelled = nullptr, int boundMs = kShowBoundMs);
  bool Running() const { return running_; }
  CProfileWizard& wizard();
  WYS_Profile Record();

 private:
  std::atomic<bool> running_{false};
  std::atomic<INT_PTR> result_{0};
  std::atomic<DWORD> cancelled_{0};
  EditorThread thread_;  // last: joined before the results above go
};

// The device under the editor: the suite's own radio (the scenario's device host and air) and
// the services API loaded in this process, started once for a test suite.
class EditorDeviceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;
  void TearDown() override;
  static ownradio::RadioScenario& radio() { return *radio_; }
  static wysapitest::WysApi& api() { return radio_->api(); }
  // A new profile record as WYS_InitProfile makes it.
  static WYS_Profile NewProfile();
  // Sets the access password through the services API ("" removes it).
  static bool SetPassword(const std::u16string& password);

 private:
  static kvtest::TempDevice* device_;
  static ownradio::RadioScenario* radio_;
};

}  // namespace edtest
