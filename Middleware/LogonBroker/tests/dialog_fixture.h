// The login service in the test's process as the services host runs it (its module loaded by
// name, PWD_Init with context 0), the core service in a device host on the virtual clock (its
// message sink records the credential records the dialog sends), and this process writing
// login messages into "WYS_TO_PWD" as the credential cache does. The windows are read and
// worked through the test driver.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "host_fixture.h"
#include "kvtest/kvtest.h"
#include "kvtest/wait.h"
#include "kvwin/driver.h"
#include "logonbroker/resource_ids.h"
#include "pwd_module.h"
#include "wys/credentials.h"
#include "wys/login_message.h"

namespace pwdtest {

// How long (real time, the clock held) a test waits for what the dialog shows.
inline constexpr int kShowBoundMs = 20000;

WYS_LoginMessage Message(DWORD kind, DWORD flags, const std::u16string& text = u"", const std::u16string& key = u"");
std::u16string Text(const WCHAR* units, size_t max);

// A control as a person sees it, by id.
struct Shown {
  bool visible = false;
  std::u16string text;
  RECT rect{};  // in the dialog's client coordinates
};

class LoginDialogTest : public ::testing::Test {
 protected:
  // The device and the core service's host, once for the suite (a suite's own
  // SetUpTestSuite may start it with device settings of its own, or without the service).
  static void SetUpTestSuite() { StartSuite(true, {}); }
  static void TearDownTestSuite();
  static void StartSuite(bool withService, const std::map<std::string, std::string>& settings);
  // Device settings a test wants while the service starts (written before PWD_Init and
  // removed after PWD_Deinit).
  virtual std::map<std::string, std::string> Settings() const { return {}; }
  void SetUp() override;
  void TearDown() override;

  // Writes messages into the login queue and waits until the service has handled them all.
  void Write(std::initializer_list<WYS_LoginMessage> messages) { Write(std::vector<WYS_LoginMessage>(messages)); }
  void Write(const std::vector<WYS_LoginMessage>& messages);
  void WriteRaw(const void* bytes, DWORD size);
  // Waits until the queue thread has taken every message written and the windows are idle.
  void Settle();
  // The open dialog (NULL when none shows within the bound).
  HWND WaitDialog(int boundMs = kShowBoundMs);
  bool WaitClosed(int boundMs = kShowBoundMs);
  HWND Dialog() const { return kvwin::FindTopLevel(u"Network Login"); }
  HWND Item(int id) const { return GetDlgItem(Dialog(), id); }
  Shown Read(int id) const;
  // Every record the service received since the last call.
  std::vector<WYS_Credentials> TakeSent();
  // Waits until the service has received n records more than were taken.
  bool WaitSent(size_t n, int boundMs = kShowBoundMs);
  // The newest message box of this process, once one shows (NULL when none).
  HWND WaitBox(int boundMs = kShowBoundMs);
  // This process's debug output so far, and a wait for a line that contains `text` (counted
  // from the start of the test).
  std::vector<std::string> DebugLines() const;
  bool WaitDebugLine(const std::string& text, int boundMs = kShowBoundMs, int nth = 1);
  // A prompt as the credential cache writes it for a connect: the profile read-only and
  // required, user name, password and domain editable (user name required), the status line
  // (of the time given), the Log Off button hidden.
  static std::vector<WYS_LoginMessage> ConnectPrompt(bool confirmCancel = true, const std::u16string& profile = u"Corp",
                                                     const std::u16string& key = kCorpKey,
                                                     const std::u16string& time = u"3:04 PM");
  void WriteConnectPrompt(bool confirmCancel = true) { Write(ConnectPrompt(confirmCancel)); }
  static constexpr char16_t kCorpKey[] = u"{6A1E0000-0000-0000-0000-000000000001}";
  // Snapshots into KV_SNAPSHOT_DIR (or a folder of the device) at 1x and 3x.
  void Snap(HWND window, const std::string& name);
  static std::filesystem::path SnapshotDir();

  static kvtest::TempDevice* device_;
  static wystest::DeviceHost* host_;
  static HANDLE writer_;
  PwdModule pwd_;
  DWORD_PTR context_ = 0;
  size_t sentTaken_ = 0;
  std::vector<WYS_Credentials> startSent_;  // what the service sent as it started
  size_t debugStart_ = 0;
};

}  // namespace pwdtest
