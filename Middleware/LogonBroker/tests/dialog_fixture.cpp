/*
 * Runs a login service and, unless a suite opts out, a core service host in one process, feeds the
 * service login messages through a queue and collects the credential records that come back. The
 * device, host and queue writer are made once per suite, while the service module is loaded,
 * started and stopped around each test. The waiting helpers poll a condition with the clock held
 * and mostly let the windows go idle before returning. Because the host's record list spans tests,
 * a running count separates new records from old ones.
 */
#include "dialog_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "plat/device.h"
#include "plat/dialogs.h"
#include "plat/kernel_diag.h"
#include "plat/msgqueue.h"
#include "wys/service_codes.h"

namespace pwdtest {

kvtest::TempDevice* LoginDialogTest::device_ = nullptr;
// Null also marks a suite started without the service: SetUp then expects no start record,
// TakeSent returns nothing and WaitSent fails at once.
wystest::DeviceHost* LoginDialogTest::host_ = nullptr;
HANDLE LoginDialogTest::writer_ = nullptr;

WYS_LoginMessage Message(DWORD kind, DWORD flags, const std::u16string& text, const std::u16string& key) {
  WYS_LoginMessage m{};
  m.dwSize = WYS_LOGIN_MESSAGE_SIZE;
  m.dwKind = kind;
  m.dwFlags = flags;
  // The copy stops one unit short of the field, so the zeroed struct always leaves a terminator;
  // longer text is cut silently.
  std::memcpy(m.szText, text.c_str(), std::min(text.size(), WYS_LOGIN_TEXT_UNITS - 1) * sizeof(WCHAR));
  std::memcpy(m.szKey, key.c_str(), std::min(key.size(), WYS_LOGIN_KEY_UNITS - 1) * sizeof(WCHAR));
  return m;
}

// Stops at the first zero unit or at max, so a field filled to its end without a terminator is
// still read within bounds.
std::u16string Text(const WCHAR* units, size_t max) {
  size_t n = 0;
  while (n < max && units[n] != 0) ++n;
  return std::u16string(units, n);
}

// The order matters: the settings need the device, and both they and the virtual clock must be in
// place before the host starts.
void LoginDialogTest::StartSuite(bool withService, const std::map<std::string, std::string>& settings) {
  device_ = new kvtest::TempDevice;
  for (const auto& [name, value] : settings) ASSERT_TRUE(plat::SetDeviceSetting(name, value));
  kvtest::UseClock(kvtest::ClockMode::Virtual);
  if (withService) {
    host_ = new wystest::DeviceHost;
    std::string error;
    ASSERT_TRUE(host_->Start(wystest::HostOptions{}, &error)) << error;
  }
  // The service made the login queue's writing end; this process writes through one of its own.
  MSGQUEUEOPTIONS o{sizeof(MSGQUEUEOPTIONS), MSGQUEUE_ALLOW_BROKEN, WYS_LOGIN_QUEUE_MESSAGES,
                    DWORD(WYS_LOGIN_MESSAGE_SIZE), FALSE};
  writer_ = CreateMsgQueue(WYS_LOGIN_QUEUE_NAME, &o);
  ASSERT_NE(writer_, nullptr);
}

// Undoes StartSuite in reverse, with the device last. Every pointer may be null here, since a
// failed assertion can leave StartSuite half done. A failed stop is only an EXPECT, so the deletes
// still run.
void LoginDialogTest::TearDownTestSuite() {
  if (writer_ != nullptr) CloseMsgQueue(writer_);
  writer_ = nullptr;
  if (host_ != nullptr) {
    EXPECT_TRUE(host_->Stop()) << host_->HostLog();
  }
  delete host_;
  host_ = nullptr;
  delete device_;
  device_ = nullptr;
}

void LoginDialogTest::SetUp() {
  ASSERT_NE(device_, nullptr);
  for (const auto& [name, value] : Settings()) ASSERT_TRUE(plat::SetDeviceSetting(name, value));
  debugStart_ = DebugLines().size();
  sentTaken_ = 0;
  // Moves the count past the records of earlier tests, as the host outlives them. With 5 records
  // already there sentTaken_ becomes 5, and the WaitSent(1) below waits for a sixth. This has to
  // come before Init, or the start's record could be swallowed here.
  TakeSent();
  ASSERT_TRUE(pwd_.Load());
  context_ = pwd_.Init(0);
  ASSERT_NE(context_, 0u);
  // At its start the service tells the core service that it shows no dialog: that record is
  // taken here, so that a test sees only what its dialog sends.
  if (host_ != nullptr) {
    ASSERT_TRUE(WaitSent(1)) << "the start's record";
    startSent_ = TakeSent();
  }
}

void LoginDialogTest::TearDown() {
  // A box left open by a failed test is answered so that the dialog can close.
  for (int round = 0; round < 10; ++round) {
    HWND box = kvwin::MessageBoxWindow();
    if (box == nullptr) break;
    // Which buttons the box has is not known here, so each likely answer is posted; the round
    // limit keeps a box that will not close from hanging the teardown.
    for (int id : {IDNO, IDOK, IDCANCEL}) PostMessageW(box, WM_COMMAND, id, 0);
    kvwin::WaitIdle();
  }
  if (context_ != 0) {
    EXPECT_TRUE(pwd_.Deinit(context_));
  }
  context_ = 0;
  EXPECT_EQ(kvwin::TopLevelWindows(true).size(), 0u) << "every window of the service is gone";
  pwd_.Unload();
  for (const auto& [name, value] : Settings()) plat::SetDeviceSetting(name, "");
  // Nothing of a test stays in the queue for the next.
  for (;;) {
    MSGQUEUEINFO info{};
    info.dwSize = sizeof info;
    // The suite's writer keeps the queue alive between tests, so leftovers would reach the next
    // test's service. The outer loop counts again after each drain and ends when the queue is
    // empty or cannot be queried.
    if (!GetMsgQueueInfo(writer_, &info) || info.dwCurrentMessages == 0) break;
    MSGQUEUEOPTIONS o{sizeof(MSGQUEUEOPTIONS), MSGQUEUE_ALLOW_BROKEN, WYS_LOGIN_QUEUE_MESSAGES,
                      DWORD(WYS_LOGIN_MESSAGE_SIZE), TRUE};
    HANDLE reader = CreateMsgQueue(WYS_LOGIN_QUEUE_NAME, &o);
    BYTE drop[WYS_LOGIN_MESSAGE_SIZE];
    DWORD read = 0, flags = 0;
    // A zero timeout makes the read fail as soon as the queue is empty, which ends the drain.
    while (ReadMsgQueue(reader, drop, sizeof drop, &read, 0, &flags)) {
    }
    CloseMsgQueue(reader);
  }
}

void LoginDialogTest::WriteRaw(const void* bytes, DWORD size) {
  // The zero timeout makes a full queue fail the test instead of blocking it. The assertion leaves
  // only this function, so Write carries on with its remaining messages.
  ASSERT_TRUE(WriteMsgQueue(writer_, const_cast<void*>(bytes), size, 0, 0));
}

void LoginDialogTest::Write(const std::vector<WYS_LoginMessage>& messages) {
  for (const WYS_LoginMessage& m : messages) WriteRaw(&m, sizeof m);
  Settle();
}

void LoginDialogTest::Settle() {
  // Every message taken, and the queue thread back at its wait (its last one handled).
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock(
      [&] {
        MSGQUEUEINFO info{};
        info.dwSize = sizeof info;
        // An empty queue alone is not enough, because the last message may have been taken but
        // still be in handling; a waiter on the queue shows that the thread came back for more.
        return GetMsgQueueInfo(writer_, &info) && info.dwCurrentMessages == 0 && plat::kernel::WaitersOf(writer_) >= 1;
      },
      kShowBoundMs));
  ASSERT_TRUE(kvwin::WaitIdle());
}

HWND LoginDialogTest::WaitDialog(int boundMs) {
  HWND dialog = nullptr;
  // The predicate stores the handle it finds, so a timeout leaves null for the caller to check.
  kvtest::WaitUntilHoldingClock([&] { return (dialog = Dialog()) != nullptr; }, boundMs);
  kvwin::WaitIdle();
  return dialog;
}

bool LoginDialogTest::WaitClosed(int boundMs) {
  const bool closed = kvtest::WaitUntilHoldingClock([&] { return Dialog() == nullptr; }, boundMs);
  kvwin::WaitIdle();
  return closed;
}

Shown LoginDialogTest::Read(int id) const {
  Shown s;
  HWND dialog = Dialog();
  HWND c = GetDlgItem(dialog, id);
  // With no dialog or no such control the default Shown is returned, so a closed dialog reads the
  // same as a hidden control.
  if (c == nullptr) return s;
  kvwin::ControlInfo info = kvwin::Read(c);
  s.visible = info.visible;
  s.text = info.text;
  RECT r{};
  GetWindowRect(c, &r);
  // The count of 2 maps the RECT as two points, its top left and bottom right, from screen to
  // client coordinates.
  MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
  s.rect = r;
  return s;
}

std::vector<WYS_Credentials> LoginDialogTest::TakeSent() {
  std::vector<WYS_Credentials> records;
  if (host_ == nullptr) return records;
  size_t seen = 0;
  for (const wystest::SinkEntry& e : host_->Messages()) {
    if (e.kind != WYS_QUEUE_CCM || e.code != CCM_EVENT_SET_CREDENTIALS) continue;
    // Walks the host's whole list and skips matching records already handed out. With sentTaken_
    // at 1 and three matches, the first is skipped, two are returned and sentTaken_ becomes 3.
    if (seen++ < sentTaken_) continue;
    WYS_Credentials c{};
    // A shorter payload leaves the rest of the record zero, and a longer one is cut to the
    // struct's size.
    std::memcpy(&c, e.data.data(), std::min(e.data.size(), sizeof c));
    records.push_back(c);
  }
  sentTaken_ = seen;
  return records;
}

// Only counts and takes nothing: until TakeSent is called, a second WaitSent(1) is satisfied by
// the same record.
bool LoginDialogTest::WaitSent(size_t n, int boundMs) {
  if (host_ == nullptr) return false;
  return kvtest::WaitUntilHoldingClock(
      [&] {
        size_t seen = 0;
        for (const wystest::SinkEntry& e : host_->Messages())
          seen += e.kind == WYS_QUEUE_CCM && e.code == CCM_EVENT_SET_CREDENTIALS;
        return seen >= sentTaken_ + n;
      },
      boundMs);
}

HWND LoginDialogTest::WaitBox(int boundMs) {
  HWND box = nullptr;
  kvtest::WaitUntilHoldingClock([&] { return (box = kvwin::MessageBoxWindow()) != nullptr; }, boundMs);
  kvwin::WaitIdle();
  return box;
}

std::vector<std::string> LoginDialogTest::DebugLines() const {
  std::vector<std::string> lines;
  std::ifstream log(plat::DebugLogPath());
  for (std::string line; std::getline(log, line);) lines.push_back(line);
  return lines;
}

bool LoginDialogTest::WaitDebugLine(const std::string& text, int boundMs, int nth) {
  return kvtest::WaitUntilHoldingClock(
      [&] {
        const std::vector<std::string> lines = DebugLines();
        int found = 0;
        // Adds one per matching line, however often the text occurs in it. Starting at debugStart_
        // leaves out lines logged before this test's SetUp.
        for (size_t i = debugStart_; i < lines.size(); ++i) found += lines[i].find(text) != std::string::npos;
        return found >= nth;
      },
      boundMs);
}

std::vector<WYS_LoginMessage> LoginDialogTest::ConnectPrompt(bool confirmCancel, const std::u16string& profile,
                                                           const std::u16string& key, const std::u16string& time) {
  // The order of the field messages matters: the layout tests expect profile, user name, password
  // and domain at tops 6, 28, 50 and 72.
  return {Message(PWD_MSG_DIALOG, PWD_FLAG_SHOW | (confirmCancel ? PWD_FLAG_CONFIRM_CANCEL : 0)),
          Message(PWD_MSG_PROFILE, PWD_FLAG_READONLY | PWD_FLAG_REQUIRED, profile, key),
          Message(PWD_MSG_USER_NAME, PWD_FLAG_EDITABLE | PWD_FLAG_REQUIRED),
          Message(PWD_MSG_PASSWORD, PWD_FLAG_EDITABLE | PWD_FLAG_SHOW_PASSWORD_BOX),
          Message(PWD_MSG_DOMAIN, PWD_FLAG_EDITABLE),
          Message(PWD_MSG_STATUS, PWD_FLAG_SHOW, u"12/15/2026 " + time + u": Request for credentials."),
          Message(PWD_MSG_LOGOFF_BUTTON, PWD_FLAG_HIDE)};
}

std::filesystem::path LoginDialogTest::SnapshotDir() {
  // A folder named by the variable is used as given and not created here, unlike the device's own
  // folder below.
  if (const char* keep = std::getenv("KV_SNAPSHOT_DIR"); keep && *keep) return keep;
  std::filesystem::path dir = plat::DeviceRoot() / "login-snapshots";
  std::filesystem::create_directories(dir);
  return dir;
}

void LoginDialogTest::Snap(HWND window, const std::string& name) {
  for (int scale : {1, 3})
    EXPECT_TRUE(kvwin::Snapshot(window, scale, (SnapshotDir() / (name + "@" + std::to_string(scale) + "x.png")).string()))
        << name;
}

}  // namespace pwdtest
