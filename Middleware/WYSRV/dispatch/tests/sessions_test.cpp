// API sessions from client processes: the limits and their refusal lines, closing, another
// process's attempts on a session, and sessions dropped with their open or their process.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include "devshim/devshim.h"
#include "dispatch_test_support.h"
#include "plat/sync.h"
#include "plat/wformat.h"
#include "service_fixture.h"

namespace {

using dtest::Api;
using dtest::Bytes;
using Lines = std::vector<std::u16string>;

std::u16string PidLine(DWORD pid) { return plat::FormatW(u"API Process ID = 0x%x", unsigned(pid)); }
std::u16string HandleLine(DWORD handle) { return plat::FormatW(u"API Handle = %u", handle); }
std::u16string NameLine(const std::u16string& name) { return u"Friendly Name = " + name; }
DWORD MyPid() { return DWORD(::getpid()); }

// Child: opens a command session named args[0] and exits with 0 when the answer is the
// status args[1].
KV_CHILD(open_command_session) {
  HANDLE h = wystest::OpenService();
  if (h == INVALID_HANDLE_VALUE) return 10;
  DWORD status = 0;
  dtest::OpenSession(h, WYS_SESSION_MODE_COMMAND, std::u16string(args[0].begin(), args[0].end()), &status);
  CECloseHandle(h);
  return status == std::stoul(args[1]) ? 0 : 1;
}

// Child: tries to use and to close the session args[0] of another process.
KV_CHILD(use_foreign_session) {
  HANDLE h = wystest::OpenService();
  if (h == INVALID_HANDLE_VALUE) return 10;
  const DWORD handle = DWORD(std::stoul(args[0]));
  // Its command session does not pass the override's session gate for this caller.
  if (Api(h, WYS_API_OVERRIDE_USER_CREDENTIALS, Bytes(528), 24, handle).status != WYS_STATUS_INVALID_INPUT) return 1;
  // A failure naming it is not logged under its owner's name.
  if (Api(h, WYS_API_GET_VERSION_EX, {}, 24, handle).status != WYS_STATUS_NOT_SUPPORTED) return 2;
  // Closing it is refused.
  if (dtest::CloseSession(h, handle, WYS_SESSION_MODE_COMMAND, u"Thief") != WYS_STATUS_INVALID_INPUT) return 3;
  CECloseHandle(h);
  return 0;
}

// Child: opens a command and a stat session, signals, and waits to be killed.
KV_CHILD(session_holder) {
  HANDLE h = wystest::OpenService();
  if (h == INVALID_HANDLE_VALUE) return 10;
  if (!dtest::OpenSession(h, WYS_SESSION_MODE_COMMAND, u"Doomed")) return 1;
  if (!dtest::OpenSession(h, WYS_SESSION_MODE_STAT, u"Doomed stats")) return 2;
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, u"WysDispatchTestHolderReady");
  SetEvent(ready);
  for (;;) ::pause();
}

class SessionTest : public dtest::ServiceTest {};

TEST_F(SessionTest, TenStatSessionsTheEleventhRefusedAndClosingMakesRoom) {
  Start();
  HANDLE h = Open();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  dtest::LogWatch log;
  for (DWORD i = 1; i <= 10; ++i) {
    DWORD status = 0;
    std::u16string name = plat::FormatW(u"Stat %u", i);
    EXPECT_EQ(dtest::OpenSession(h, WYS_SESSION_MODE_STAT, name, &status), i);
    EXPECT_EQ(log.Take(), (Lines{u"Kovane API Context Opened with Stat Mode", plat::FormatW(u"API Handle = %d", int(i)),
                                 PidLine(MyPid()), NameLine(name)}));
  }
  // Any mode word other than 0 asks for statistics mode.
  auto r = Api(h, WYS_API_OPEN_SESSION, dtest::SessionRecord(0, 7, u"Stat 11"), 28);
  EXPECT_EQ(r.status, WYS_ERROR_STAT_MODE_LIMIT);
  EXPECT_EQ(r.bytes, 0u);
  EXPECT_EQ(log.Take(), (Lines{u"Kovane API Stat Mode Limit Exceeded", u"Errant API Params Are:", PidLine(MyPid()),
                               NameLine(u"Stat 11")}));

  // Closing one (whatever mode word the request carries) frees a stat slot only.
  EXPECT_EQ(dtest::CloseSession(h, 3, WYS_SESSION_MODE_COMMAND, u"ignored"), 0u);
  EXPECT_EQ(log.Take(), (Lines{u"Kovane API Context in Stat Mode Closed", HandleLine(3), PidLine(MyPid()),
                               NameLine(u"Stat 3")}));
  // The answer: function 46, total 28, one word of data; 52 bytes reported.
  r = Api(h, WYS_API_OPEN_SESSION, dtest::SessionRecord(0, WYS_SESSION_MODE_STAT, u"Stat 11"), 28);
  ASSERT_EQ(r.status, 0u);
  EXPECT_EQ(r.bytes, 52u);
  EXPECT_EQ(r.Function(), WYS_API_OPEN_SESSION);
  EXPECT_EQ(r.TotalLength(), 28u);
  EXPECT_EQ(r.DataLength(), 4u);
  EXPECT_EQ(r.DataWord(0), 11u);
  log.Take();
  // The command slot is still free.
  EXPECT_EQ(dtest::OpenSession(h, WYS_SESSION_MODE_COMMAND, u"Boss"), 12u);
  log.Take();

  // A handle no session has: success, nothing closed, the request's lines.
  auto close = Api(h, WYS_API_CLOSE_SESSION, dtest::SessionRecord(999, WYS_SESSION_MODE_STAT, u"Nobody"));
  EXPECT_EQ(close.status, 0u);
  EXPECT_EQ(close.bytes, 24u);
  EXPECT_EQ(log.Take(), (Lines{HandleLine(999), PidLine(MyPid()), NameLine(u"Nobody")}));
  DWORD status = 0;
  EXPECT_EQ(dtest::OpenSession(h, WYS_SESSION_MODE_STAT, u"Stat 12", &status), 0u);
  EXPECT_EQ(status, WYS_ERROR_STAT_MODE_LIMIT);
}

TEST_F(SessionTest, ASecondCommandSessionIsRefusedWithBothCallersLines) {
  Start();
  HANDLE h = Open();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD owner = dtest::OpenSession(h, WYS_SESSION_MODE_COMMAND, u"Owner");
  ASSERT_EQ(owner, 1u);
  dtest::LogWatch log;
  kvtest::Child child =
      kvtest::StartChild("open_command_session", {"Intruder", std::to_string(WYS_ERROR_COMMAND_MODE_IN_USE)});
  const DWORD childPid = DWORD(child.pid());
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(log.Take(), (Lines{u"Kovane API Command Mode already in Use", u"Errant API Params Are:",
                               PidLine(childPid), NameLine(u"Intruder"), u"Kovane API Command Mode already in Use",
                               u"Parameters of Existing API Are", HandleLine(owner), PidLine(MyPid()),
                               NameLine(u"Owner")}));
  // Once the owner closed it, the other process gets the command session.
  EXPECT_EQ(dtest::CloseSession(h, owner, WYS_SESSION_MODE_COMMAND, u"Owner"), 0u);
  EXPECT_EQ(kvtest::RunChild("open_command_session", {"Successor", "0"}), 0);
}

TEST_F(SessionTest, AnotherProcessCanNeitherCloseNorUseASession) {
  Start();
  HANDLE h = Open();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD owner = dtest::OpenSession(h, WYS_SESSION_MODE_COMMAND, u"Owner");
  ASSERT_NE(owner, 0u);
  dtest::LogWatch log;
  EXPECT_EQ(kvtest::RunChild("use_foreign_session", {std::to_string(owner)}), 0);
  // Nothing was logged in the owner's name, and the session is still open.
  EXPECT_TRUE(log.Take().empty());
  DWORD status = 0;
  EXPECT_EQ(dtest::OpenSession(h, WYS_SESSION_MODE_COMMAND, u"Second", &status), 0u);
  EXPECT_EQ(status, WYS_ERROR_COMMAND_MODE_IN_USE);
  // The owner itself still uses and closes it.
  EXPECT_EQ(Api(h, WYS_API_GET_VERSION_EX, {}, 24, owner).status, WYS_STATUS_NOT_SUPPORTED);
  log.Take();
  EXPECT_EQ(dtest::CloseSession(h, owner, WYS_SESSION_MODE_COMMAND, u"Owner"), 0u);
  EXPECT_EQ(log.Take(), (Lines{u"Kovane API Context in Command Mode Closed", HandleLine(owner), PidLine(MyPid()),
                               NameLine(u"Owner")}));
}

TEST_F(SessionTest, SessionsEndWithTheirOpenAndWithTheirProcess) {
  Start();
  HANDLE h = Open();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);

  // The open that made a session closes: the session ends with it.
  HANDLE brief = wystest::OpenService();
  ASSERT_NE(brief, INVALID_HANDLE_VALUE);
  DWORD handle = dtest::OpenSession(brief, WYS_SESSION_MODE_COMMAND, u"Brief");
  ASSERT_NE(handle, 0u);
  dtest::LogWatch log;
  ASSERT_TRUE(CECloseHandle(brief));
  EXPECT_EQ(log.Take(), (Lines{u"Kovane API Context in Command Mode Closed", HandleLine(handle), PidLine(MyPid()),
                               NameLine(u"Brief")}));
  EXPECT_NE(dtest::OpenSession(h, WYS_SESSION_MODE_COMMAND, u"Next"), 0u);
  ASSERT_EQ(dtest::CloseSession(h, handle + 1, WYS_SESSION_MODE_COMMAND, u"Next"), 0u);

  // A process that dies holding a command and a stat session.
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, u"WysDispatchTestHolderReady");
  kvtest::Child child = kvtest::StartChild("session_holder");
  ASSERT_EQ(WaitForSingleObject(ready, 20000), WAIT_OBJECT_0);
  CloseHandle(ready);
  DWORD status = 0;
  EXPECT_EQ(dtest::OpenSession(h, WYS_SESSION_MODE_COMMAND, u"Waiting", &status), 0u);
  EXPECT_EQ(status, WYS_ERROR_COMMAND_MODE_IN_USE);
  log.Take();
  const DWORD childPid = DWORD(child.pid());
  child.kill(SIGKILL);
  child.wait();
  Lines ended;
  ASSERT_TRUE(kvtest::WaitUntil([&] {
    for (auto& l : log.Take()) ended.push_back(l);
    return ended.size() >= 8;
  })) << ended.size();
  // Newest first: the stat session, then the command session.
  EXPECT_EQ(ended, (Lines{u"Kovane API Context in Stat Mode Closed", HandleLine(handle + 3), PidLine(childPid),
                          NameLine(u"Doomed stats"), u"Kovane API Context in Command Mode Closed",
                          HandleLine(handle + 2), PidLine(childPid), NameLine(u"Doomed")}));
  EXPECT_EQ(dtest::OpenSession(h, WYS_SESSION_MODE_COMMAND, u"Heir"), handle + 4);
}

}  // namespace
