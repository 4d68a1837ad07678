/*
 * Runs a radio scenario and the login module in the test process, and gives tests the means to
 * drive the login dialog and see what it sends. A test connects a profile through the radio, polls
 * until the dialog is there and the login queue is drained, types and clicks, then reads the
 * answer from the messages kept by the radio's host. The device, radio, module and queue handle
 * are static, so records and logs grow from test to test and a test compares against a count taken
 * before it acts. The radio has to run before the module's Init, because set-up waits for the
 * record the module sends at its start.
 */
#include "login_fixture.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "kvtest/wait.h"
#include "plat/air.h"
#include "plat/device.h"
#include "plat/errors.h"
#include "plat/handles.h"
#include "plat/kernel_diag.h"
#include "plat/msgqueue.h"
#include "plat/sync.h"
#include "plat/dialogs.h"
#include "plat/threads.h"
#include "wys/service_codes.h"

namespace logintest {

kvtest::TempDevice* LoginJourney::device_ = nullptr;
ownradio::RadioScenario* LoginJourney::radio_ = nullptr;
pwdtest::PwdModule* LoginJourney::pwd_ = nullptr;
DWORD_PTR LoginJourney::context_ = 0;
HANDLE LoginJourney::queue_ = nullptr;

void LoginJourney::SetUpTestSuite() {
  device_ = new kvtest::TempDevice;
  radio_ = new ownradio::RadioScenario;
  std::string error;
  ASSERT_TRUE(radio_->Start(ownradio::ScenarioAir(), &error)) << error;
  pwd_ = new pwdtest::PwdModule;
  ASSERT_TRUE(pwd_->Load());
  context_ = pwd_->Init(0);
  ASSERT_NE(context_, 0u);
  // The login service's word at its start that it shows no dialog.
  ASSERT_TRUE(radio_->WaitFor([] { return !Received().empty() && Received().back().dwAction == WYS_CRED_NO_DIALOG; }));
  // A writing end of the login queue of this process's own, to see the queue thread take a run.
  MSGQUEUEOPTIONS o{sizeof(MSGQUEUEOPTIONS), MSGQUEUE_ALLOW_BROKEN, WYS_LOGIN_QUEUE_MESSAGES,
                    DWORD(WYS_LOGIN_MESSAGE_SIZE), FALSE};
  queue_ = CreateMsgQueue(WYS_LOGIN_QUEUE_NAME, &o);
  ASSERT_NE(queue_, nullptr);
}

void LoginJourney::TearDownTestSuite() {
  // Set-up can stop at any of its assertions, so each step copes with what was never made. The
  // order reverses set-up: the module goes while the radio still runs, and the device goes last.
  if (queue_ != nullptr) CloseMsgQueue(queue_);
  queue_ = nullptr;
  if (pwd_ != nullptr) {
    // Zero means there is no running instance to end. A test that restarts the service clears this
    // after its own Deinit, so a failure between the two does not end it twice.
    if (context_ != 0) {
      EXPECT_TRUE(pwd_->Deinit(context_));
    }
    pwd_->Unload();
  }
  delete pwd_;
  pwd_ = nullptr;
  context_ = 0;
  if (radio_ != nullptr) {
    EXPECT_TRUE(radio_->Stop());
  }
  delete radio_;
  radio_ = nullptr;
  delete device_;
  device_ = nullptr;
}

void LoginJourney::TearDown() {
  if (HasFailure()) std::fprintf(stderr, "%s\n", radio_->Diagnostics().c_str());
  // A box or dialog left by a failed test is closed for the next: a prompt still open is
  // cancelled (confirmed), so that the service stops asking for it.
  for (int round = 0; round < 5; ++round) {
    // The box is handled before the dialog because it may be the dialog's own cancel confirmation.
    // IDNO is posted first, which keeps that dialog open for a later round to cancel properly.
    if (HWND box = kvwin::MessageBoxWindow()) {
      for (int id : {IDNO, IDOK, IDCANCEL}) PostMessageW(box, WM_COMMAND, id, 0);
      kvwin::WaitIdle();
      continue;
    }
    if (HWND ask = kvwin::FindTopLevel(u"Log Off?")) {
      PostMessageW(ask, WM_COMMAND, IDCANCEL, 0);
      kvwin::WaitIdle();
      continue;
    }
    if (Dialog() == nullptr) break;
    kvwin::Click(Item(IDCANCEL));
    // Only the connect prompt asks for confirmation; the logon prompt closes at once, with no box
    // to answer.
    if (kvwin::MessageBoxWindow() != nullptr) kvwin::AnswerMessageBox(IDYES);
    WaitDialogGone(10000);
  }
}

std::string LoginJourney::Air() {
  std::string status;
  return plat::air::AirStatus(&status) ? status : "no air";
}

WYS_Profile LoginJourney::PromptProfile(const std::string& name) {
  WYS_Profile p = ownradio::PeapProfile(name, ownradio::kCorpSsid, "");
  p.dwFlags |= WYS_PROFILE_FLAG_PROMPT;
  return p;
}

WYS_ProfileId LoginJourney::StoreAndConnect(const WYS_Profile& profile) {
  const WYS_ProfileId id = radio_->Store(profile);
  EXPECT_NE(id.pszProfileID[0], 0) << "the profile was refused";
  EXPECT_EQ(radio_->Connect(id), 0u);
  return id;
}

bool LoginJourney::QueueSettled() {
  MSGQUEUEINFO info{};
  info.dwSize = sizeof info;
  // An empty queue is not enough: after taking the last message the thread is still working on it,
  // with 0 messages and 0 waiters. Only 0 messages with a waiter counts as settled, and a failed
  // query counts as not settled.
  return GetMsgQueueInfo(queue_, &info) && info.dwCurrentMessages == 0 && plat::kernel::WaitersOf(queue_) >= 1;
}

HWND LoginJourney::WaitDialog(int timeoutMs, const std::u16string& profile) {
  // The dialog, and the whole run of its prompt handed to it (the queue thread back at its
  // wait), so that no field message arrives after the test has typed.
  HWND dialog = nullptr;
  radio_->WaitFor(
      [&] {
        if ((dialog = Dialog()) == nullptr || !QueueSettled()) return false;
        return profile.empty() || kvwin::Read(GetDlgItem(dialog, IDC_PROFILE_EDIT)).text == profile;
      },
      timeoutMs);
  kvwin::WaitIdle();
  return dialog;
}

bool LoginJourney::WaitDialogGone(int timeoutMs) {
  const bool gone = radio_->WaitFor([&] { return Dialog() == nullptr; }, timeoutMs);
  kvwin::WaitIdle();
  return gone;
}

void LoginJourney::TypeInto(int id, const std::u16string& text) {
  // The click puts the focus on the control, so that the keys typed next go there.
  kvwin::Click(Item(id));
  kvwin::Type(text);
}

std::vector<WYS_Credentials> LoginJourney::Received() {
  std::vector<WYS_Credentials> records;
  for (const wystest::SinkEntry& e : radio_->host().Messages()) {
    if (e.kind != WYS_QUEUE_CCM || e.code != CCM_EVENT_SET_CREDENTIALS) continue;
    WYS_Credentials c{};
    // A record shorter than the structure leaves the remaining fields zero, and a longer one is
    // cut at its size.
    std::memcpy(&c, e.data.data(), std::min(e.data.size(), sizeof c));
    records.push_back(c);
  }
  return records;
}

DWORD LoginJourney::RunWyLogin() {
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // CreateProcessW may write to its command line, so this is an array and not a literal.
  WCHAR line[] = u"WYLogin";
  if (!CreateProcessW(u"WYLogin", line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return 0xFFFFFFFF;
  // If the wait runs out, STILL_ACTIVE is returned, and 0xFFFFFFFF if the program never started; a
  // test expecting 0 fails on both.
  DWORD code = STILL_ACTIVE;
  kvtest::WaitUntilHoldingClock([&] { return GetExitCodeProcess(pi.hProcess, &code) && code != STILL_ACTIVE; }, 30000);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  return code;
}

std::string LoginJourney::DebugOutput() {
  std::string all;
  std::error_code ec;
  // With the error code given, a missing directory yields no entries and so an empty string
  // instead of an exception.
  for (const auto& entry : std::filesystem::directory_iterator(plat::DeviceRoot() / "run" / "debug", ec)) {
    std::ifstream in(entry.path(), std::ios::binary);
    all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return all;
}

size_t LoginJourney::CountInDebugOutput(const std::string& text) {
  const std::string debug = DebugOutput();
  size_t n = 0;
  // Counts matches that don't overlap: "aa" in "aaaa" is found at 0 and 2, giving 2. The text must
  // not be empty, since the search moves on by its length.
  for (size_t at = debug.find(text); at != std::string::npos; at = debug.find(text, at + text.size())) ++n;
  return n;
}

::testing::AssertionResult LoginJourney::InOrder(const std::vector<std::u16string>& lines, size_t from) {
  // Lines must match whole, and other lines may stand between them. Each match uses up its entry:
  // for A, A in the log A, B, A the first takes index 0 and the second index 2, while a log with a
  // single A fails.
  const auto& log = radio_->Log();
  size_t at = from;
  for (const auto& line : lines) {
    while (at < log.size() && log[at] != line) ++at;
    if (at == log.size()) return ::testing::AssertionFailure() << "missing in order: " << plat::ToUtf8(line);
    ++at;
  }
  return ::testing::AssertionSuccess();
}

std::vector<std::u16string> DialogTexts() {
  std::vector<std::u16string> texts;
  HWND dialog = FindWindowW(nullptr, u"Network Login");
  if (dialog == nullptr) return texts;
  kvtest::RunAdvancing(
      [&] {
        EnumChildWindows(
            dialog,
            [](HWND child, LPARAM out) -> BOOL {
              // Holds up to 255 characters and the terminator; longer texts are cut. A control
              // without text still adds an empty string.
              WCHAR text[256] = {};
              GetWindowTextW(child, text, 256);
              reinterpret_cast<std::vector<std::u16string>*>(out)->push_back(text);
              return TRUE;
            },
            reinterpret_cast<LPARAM>(&texts));
        return DWORD(0);
      },
      5);
  return texts;
}

}  // namespace logintest
