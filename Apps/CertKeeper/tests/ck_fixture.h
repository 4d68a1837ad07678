// CertKeeper's tests: one device per test process with the core service and the radio
// TALVEX10 in the device host (no test PAC store there), PacVault in the services host, the
// test certificate authority on loopback; the program run in this process through WinMain on
// a thread of its own and worked through the window test driver; real processes of the
// program and of an editor stand-in where processes matter.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "certkeeper/app_state.h"
#include "cm/pss_records.h"
#include "kvtest/kvtest.h"
#include "kvtest/test_ca.h"
#include "kvwin/driver.h"
#include "plat/threads.h"
#include "test_certs.h"
#include "wysapi_client.h"

namespace cktest {

using kvcerts::Bytes;

// ---- The device -------------------------------------------------------------------------------

// Starts the test process's device on first use (false with the reason in *error); it stays
// until the process ends.
bool StartDevice(std::string* error);
kvtest::TestCa& Ca();
wysapitest::WysApi& Api();

// The passwords the tests use, which must never reach any debug output.
inline constexpr const char* kSecrets[] = {"s3cret", "pfx pass", "open sesame", "enrol-pw-77", "pa ss-w/rd"};

// A test that uses the device: it is started (once) and put back to a known state before each
// test (empty certificate stores and PAC store, no access password, no crypto-UI value, no
// programs or stand-ins left).
class CertKeeperTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

// ---- The program in this process ----------------------------------------------------------------

class Program {
 public:
  // Runs WinMain with the command line on a thread of its own.
  explicit Program(const std::u16string& commandLine);
  // Closes what is still open and waits for the end.
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  // Waits (device clock) until WinMain returned.
  bool WaitEnded(int timeoutMs = 20000);
  bool ended() const { return done_; }
  // Answers boxes with Cancel/No and cancels dialogs until the program ends.
  void CloseAll();

 private:
  std::thread thread_;
  std::atomic<bool> done_{false};
};

// Waits for a visible top-level window of this process with the title.
HWND WaitForWindow(const std::u16string& title, int timeoutMs = 20000);
// Waits for a message box; its caption and text.
struct Box {
  HWND window = nullptr;
  std::u16string caption, text;
};
Box WaitForBox(int timeoutMs = 20000);
// Answers the newest message box and waits until the program handled it.
void Answer(int button);
// The titles of this process's visible top-level windows that have one.
std::vector<std::u16string> WindowTitles();

// Sends a command to a dialog as a tap of a button without a control (the menu's commands).
void Command(HWND dlg, UINT id);
// The controls of a dialog by id.
HWND Item(HWND dlg, int id);

// A PNG of the window at 1x and 3x: into $KV_SNAPSHOT_DIR as NAME@1x.png and NAME@3x.png
// when set, else into the device (written and checked, then dropped).
void Shot(HWND window, const std::string& name);

// ---- Stores -------------------------------------------------------------------------------------

void AddCert(const char16_t* store, const Bytes& der);
void ClearStore(const char16_t* store);
std::vector<Bytes> StoreCerts(const char16_t* store);
// A self-issued certificate (a root when ca) named cn.
Bytes SelfIssued(const std::string& cn, bool ca, int key = 3, long serial = 1);
// The test CA's root and a user certificate it issued (in MY with a key), for lists.
bool WriteDeviceFile(const std::u16string& path, const Bytes& bytes);

// PACs in the store, in the store's order.
std::vector<PSS_PacDescriptor> Pacs();
std::string Text(const BYTE* p, DWORD n);

// The options' access password (empty: none), set through the services API.
bool SetAccessPassword(const std::u16string& password);

// ---- Other processes ---------------------------------------------------------------------------

// The editor stand-in: a process with top-level windows of the given titles that records the
// WM_CERTS_CHANGED each receives.
class EditorStandIn {
 public:
  EditorStandIn() = default;
  ~EditorStandIn() { Stop(); }
  bool Start(const std::vector<std::string>& titles);
  void Stop();
  // The messages received so far ("<title> <wParam> <lParam>").
  std::vector<std::string> Messages() const;
  HWND Window(const std::u16string& title) const;
  DWORD pid() const { return pid_; }

 private:
  HANDLE process_ = nullptr;
  DWORD pid_ = 0;
  std::string log_;
};

// Starts the program "CertKeeper.exe" with a command line; its process handle and id.
bool StartCertKeeperProcess(const std::u16string& commandLine, PROCESS_INFORMATION* pi);
// The exit code of a process that ended within the time (device clock), else -1.
int WaitProcess(HANDLE process, int timeoutMs = 20000);
// Top-level windows of another process with the title.
HWND WaitForDeviceWindow(DWORD pid, const std::u16string& title, int timeoutMs = 20000);
// The texts of another process's window's children.
std::vector<std::u16string> ChildTexts(HWND top);

// The help topics the help viewer was started with on this device.
std::vector<std::string> HelpTopics();

}  // namespace cktest
