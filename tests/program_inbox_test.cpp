// Every graphical program of the suite as a process of its own on one device: the services
// host (PacVault and the login service) with its "Network Login" dialog shown, WYStatus,
// WYDiag, CertKeeper's Security Manager, the configuration editor with Manage Profiles over
// its main dialog, and WYLaunch. Another process of the device's owner (this test) posts every
// number of the programs' own message ranges to every window of theirs, with an address
// nothing is mapped at as wParam and lParam, and writes the same straight into each program's
// inbox, past every check of the posting side. A program follows no address that came from
// another process: the posts are refused but where a window takes the message from outside
// (numbers by its program's contract), what was written into the inboxes is dropped there,
// and every program runs on and answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "certkeeper/certkeeper.h"
#include "host_fixture.h"
#include "kvtest/hosts.h"
#include "kvtest/kvtest.h"
#include "kvtest/wait.h"
#include "kvwin/driver.h"
#include "plat/device.h"
#include "plat/devices.h"
#include "plat/hostcontrol.h"
#include "plat/msgqueue.h"
#include "plat/threads.h"
#include "plat/windows.h"
#include "resource_ids.h"
#include "wylaunch/wylaunch.h"
#include "wys/login_message.h"

namespace {

constexpr ULONG_PTR kBogus = 0x41414140;  // an address nothing is mapped at
// The programs' own message ranges: WM_USER's and WM_APP's.
constexpr std::pair<UINT, UINT> kRanges[] = {{WM_USER, WM_USER + 0x800}, {WM_APP, WM_APP + 0x800}};

// A message as it travels to another process's inbox.
struct PostedRecord {
  DWORD hwnd;
  UINT msg;
  unsigned long long wParam;
  long long lParam;
};
static_assert(sizeof(PostedRecord) == 24);

unsigned long long StartTimeOf(DWORD pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::istringstream in(s.substr(s.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 22 && in >> field; ++i) {
  }
  return std::stoull(field);
}

DWORD Value(HWND h) { return static_cast<DWORD>(reinterpret_cast<uintptr_t>(h)); }

// Whether the process is there and has not ended (a zombie has).
bool Alive(DWORD pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const auto close = s.rfind(')');
  return close != std::string::npos && close + 2 < s.size() && s[close + 2] != 'Z';
}

// Writes a record into an inbox; a full inbox is waited for while its reader drains it (real
// time, the clock held: draining needs no device time).
bool WriteWaiting(HANDLE inbox, const PostedRecord& r) {
  bool written = false;
  kvtest::WaitUntilHoldingClock([&] {
    written = WriteMsgQueue(inbox, const_cast<PostedRecord*>(&r), sizeof r, 0, 0) != FALSE;
    return written || GetLastError() != ERROR_TIMEOUT;
  });
  return written;
}

WYS_LoginMessage LoginMessage(DWORD kind, DWORD flags, const std::u16string& text = u"") {
  WYS_LoginMessage m{};
  m.dwSize = WYS_LOGIN_MESSAGE_SIZE;
  m.dwKind = kind;
  m.dwFlags = flags;
  std::copy_n(text.begin(), std::min(text.size(), WYS_LOGIN_TEXT_UNITS - 1), m.szText);
  return m;
}

// One program of the device: its process and, once it is up, its windows (top-level ones
// first, then their descendants).
struct Program {
  std::string name;
  DWORD pid = 0;
  HANDLE process = nullptr;  // none for the services host (a kvtest::Host)
  std::vector<HWND> topLevel;
  std::vector<HWND> windows;
};

class ProgramInboxTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    kvtest::UseClock(kvtest::ClockMode::Virtual);
    device_ = new kvtest::TempDevice();
    host_ = new wystest::DeviceHost();
    services_ = new kvtest::Host();
    std::string error;
    wystest::HostOptions options;
    options.pacStore = false;  // PacVault runs in the services host
    ok_ = host_->Start(options, &error);
    // The login service and PacVault as a new device gets them, in the services host.
    namespace control = plat::devices::control;
    control::Configuration config;
    for (const char* file : {"LogonBroker.kvdev", "PacVault.kvdev"})
      ok_ = ok_ && control::LoadConfiguration(control::ConfigurationDir() / file, &config, &error);
    ok_ = ok_ && control::WriteConfiguration(config, true, nullptr, &error);
    kvtest::HostOptions services;
    services.role = plat::devices::HostRole::Services;
    ok_ = ok_ && services_->Start(services, &error);
    error_ = error;
  }
  static void TearDownTestSuite() {
    if (services_) services_->Stop();
    if (host_) host_->Stop();
    delete services_;
    delete host_;
    delete device_;
    services_ = nullptr;
    host_ = nullptr;
    device_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(ok_) << error_; }
  void TearDown() override {
    for (Program& p : programs_) {
      if (!p.process) continue;
      if (WaitForSingleObject(p.process, 0) != WAIT_OBJECT_0) TerminateProcess(p.process, 9);
      CloseHandle(p.process);
    }
    if (loginQueue_) CloseMsgQueue(loginQueue_);
  }

  // Starts a program of the device; its process id (0 when it did not start).
  Program& Start(const std::string& name, const std::u16string& commandLine) {
    Program p;
    p.name = name;
    std::u16string line = plat::ToUtf16(name) + u".exe" + (commandLine.empty() ? u"" : u" " + commandLine);
    PROCESS_INFORMATION pi{};
    if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi)) {
      CloseHandle(pi.hThread);
      p.process = pi.hProcess;
      p.pid = pi.dwProcessId;
    }
    programs_.push_back(p);
    return programs_.back();
  }
  // A top-level window of the process with the title once it shows (the clock moving), or NULL.
  static HWND WaitWindow(DWORD pid, const std::u16string& title) {
    HWND found = nullptr;
    kvtest::WaitUntil([&] {
      for (const auto& w : kvwin::DeviceWindows())
        if (w.pid == pid && w.title == title) found = w.hwnd;
      return found != nullptr;
    });
    return found;
  }
  // Shows the login dialog as the credential cache asks for it: a connect prompt written into
  // the login queue.
  bool ShowLoginDialog() {
    MSGQUEUEOPTIONS o{sizeof(MSGQUEUEOPTIONS), MSGQUEUE_ALLOW_BROKEN, WYS_LOGIN_QUEUE_MESSAGES,
                      DWORD(WYS_LOGIN_MESSAGE_SIZE), FALSE};
    loginQueue_ = CreateMsgQueue(WYS_LOGIN_QUEUE_NAME, &o);
    if (!loginQueue_) return false;
    for (WYS_LoginMessage m : {LoginMessage(PWD_MSG_DIALOG, PWD_FLAG_SHOW),
                               LoginMessage(PWD_MSG_PROFILE, PWD_FLAG_READONLY | PWD_FLAG_REQUIRED, u"Corp"),
                               LoginMessage(PWD_MSG_USER_NAME, PWD_FLAG_EDITABLE | PWD_FLAG_REQUIRED),
                               LoginMessage(PWD_MSG_PASSWORD, PWD_FLAG_EDITABLE | PWD_FLAG_SHOW_PASSWORD_BOX),
                               LoginMessage(PWD_MSG_STATUS, PWD_FLAG_SHOW, u"Request for credentials.")})
      if (!WriteMsgQueue(loginQueue_, &m, sizeof m, 0, 0)) return false;
    return true;
  }
  // The program's windows as they stand: its top-level windows (visible or not) and every
  // descendant of each.
  static void ListWindows(Program& p) {
    p.topLevel.clear();
    for (const auto& w : kvwin::DeviceWindows())
      if (w.pid == p.pid) p.topLevel.push_back(w.hwnd);
    p.windows = p.topLevel;
    for (HWND top : p.topLevel)
      EnumChildWindows(
          top,
          [](HWND child, LPARAM list) {
            reinterpret_cast<std::vector<HWND>*>(list)->push_back(child);
            return TRUE;
          },
          reinterpret_cast<LPARAM>(&p.windows));
  }
  // Whether the program runs and its loop answers a read of each of its top-level windows
  // (the read travels through its inbox after everything written there before it).
  static bool RunsAndAnswers(const Program& p) {
    if (p.process ? WaitForSingleObject(p.process, 0) != WAIT_TIMEOUT : !Alive(p.pid)) return false;
    bool answered = true;
    kvtest::RunAdvancing(
        [&] {
          for (HWND top : p.topLevel) {
            WCHAR cls[64] = {};
            answered = answered && GetClassNameW(top, cls, 64) > 0;
          }
          return DWORD(0);
        },
        5);
    return answered;
  }

  static kvtest::TempDevice* device_;
  static wystest::DeviceHost* host_;
  static kvtest::Host* services_;
  static bool ok_;
  static std::string error_;
  std::vector<Program> programs_;
  HANDLE loginQueue_ = nullptr;
};

kvtest::TempDevice* ProgramInboxTest::device_ = nullptr;
wystest::DeviceHost* ProgramInboxTest::host_ = nullptr;
kvtest::Host* ProgramInboxTest::services_ = nullptr;
bool ProgramInboxTest::ok_ = false;
std::string ProgramInboxTest::error_;

TEST_F(ProgramInboxTest, ProgramMessagesWithAddressesFromAnotherProcessLeaveEveryProgramRunning) {
  programs_.reserve(6);
  Program services;
  services.name = "services host";
  services.pid = static_cast<DWORD>(services_->pid());
  programs_.push_back(services);
  ASSERT_TRUE(ShowLoginDialog());
  ASSERT_NE(WaitWindow(services.pid, u"Network Login"), nullptr) << services_->Log();

  struct Started {
    const char* name;
    const char16_t* commandLine;
    const char16_t* title;
  };
  const Started started[] = {
      {"WYStatus", u"", u"Wireless Status"},
      {"WYDiag", u"", u"Wireless Diagnostics"},
      {"CertKeeper", u"X", CK_TITLE_SECURITY_MANAGER},
      {"WYConfigEd", u"", u"Config Editor"},
      {"WYLaunch", u"", nullptr},  // its hidden window, found by its class
  };
  for (const Started& s : started) {
    SCOPED_TRACE(s.name);
    Program& p = Start(s.name, s.commandLine);
    ASSERT_NE(p.pid, 0u);
    if (s.title) {
      ASSERT_NE(WaitWindow(p.pid, s.title), nullptr);
      continue;
    }
    ASSERT_TRUE(kvtest::WaitUntil([&] {
      for (const auto& icon : kvwin::TrayIcons())
        if (icon.pid == p.pid) return true;
      return false;
    })) << "the launcher's icon";
  }
  const Program& editor = programs_[4];
  ASSERT_EQ(editor.name, "WYConfigEd");
  HWND configEditor = WaitWindow(editor.pid, u"Config Editor");
  ASSERT_TRUE(PostMessageW(configEditor, WM_COMMAND, MAKEWPARAM(wyconfiged::IDC_MANAGE_PROFILES, BN_CLICKED), 0));
  HWND manage = WaitWindow(editor.pid, u"Manage Profiles");
  ASSERT_NE(manage, nullptr);
  // The launcher adds its icon while its window is being made, before the window is in the
  // device's table: wait for the window itself.
  HWND launcher = nullptr;
  ASSERT_TRUE(kvtest::WaitUntil([&] { return (launcher = FindWindowW(wylaunch::kLauncherClass, nullptr)) != nullptr; }));
  // What the programs take from outside: the certificate importer's notice to the editor's
  // window, a second launcher's (and the task bar's) tap on the launcher's icon.
  const std::set<std::pair<HWND, UINT>> takenFromOutside = {{manage, WM_CERTS_CHANGED},
                                                            {launcher, wylaunch::WM_TRAY_NOTIFY}};

  std::set<std::pair<HWND, UINT>> taken;
  for (Program& p : programs_) {
    SCOPED_TRACE(p.name);
    ListWindows(p);
    ASSERT_FALSE(p.topLevel.empty());
    // Posted: refused where the window does not take the message from outside.
    for (HWND h : p.windows)
      for (auto [first, end] : kRanges)
        for (UINT msg = first; msg < end; ++msg)
          if (PostMessageW(h, msg, kBogus, static_cast<LPARAM>(kBogus))) taken.insert({h, msg});
    // Written straight into the inbox, as any process of the device's owner can.
    const std::string inbox = "kvwin.inbox." + std::to_string(p.pid) + "." + std::to_string(StartTimeOf(p.pid));
    MSGQUEUEOPTIONS o{sizeof(MSGQUEUEOPTIONS), 0, 1024, sizeof(PostedRecord), FALSE};
    HANDLE q = CreateMsgQueue(plat::ToUtf16(inbox).c_str(), &o);
    ASSERT_NE(q, nullptr);
    for (HWND h : p.windows)
      for (auto [first, end] : kRanges)
        for (UINT msg = first; msg < end; ++msg) {
          ASSERT_TRUE(WriteWaiting(q, {Value(h), msg, kBogus, static_cast<long long>(kBogus)}))
              << "the program's inbox went away" << (p.process ? "" : services_->Log());
        }
    CloseMsgQueue(q);
  }
  EXPECT_EQ(taken, takenFromOutside) << "the posts taken are those the programs take from outside";
  for (const Program& p : programs_) EXPECT_TRUE(RunsAndAnswers(p)) << p.name << (p.process ? "" : services_->Log());
}

}  // namespace
