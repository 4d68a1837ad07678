// The credential cache inside the service in a device host: API function 28 reaches it and
// its logon prompt reaches the login queue of this (another) process; with the override of
// function 30 on, the same request writes nothing.
#include <gtest/gtest.h>

#include <cstring>

#include "host_fixture.h"
#include "kvtest/wait.h"
#include "plat/byteorder.h"
#include "plat/msgqueue.h"
#include "wys/api_records.h"
#include "wys/api_request.h"
#include "wys/credentials.h"
#include "wys/login_message.h"
#include "wys/service_codes.h"

namespace {

using Bytes = std::vector<BYTE>;

// One API call; returns its status (0 on success).
DWORD Api(HANDLE h, DWORD function, const Bytes& data = {}, Bytes* answer = nullptr, DWORD outputLength = 24,
          DWORD session = 0) {
  Bytes in(WYS_API_REQUEST_OVERHEAD + data.size(), 0);
  // The request starts with five little-endian 32-bit words: the session at byte 0, the function
  // at 4 and the data length at 16. The data itself is copied to WYS_API_DATA_OFFSET.
  const DWORD words[5] = {session, function, 0, 0, DWORD(data.size())};
  for (int i = 0; i < 5; ++i) plat::StoreLe32(in.data() + 4 * i, words[i]);
  if (!data.empty()) std::memcpy(in.data() + WYS_API_DATA_OFFSET, data.data(), data.size());
  Bytes out(outputLength, 0);
  wystest::Outcome o = wystest::Control(h, IOCTL_WYS_API_CALL, in.data(), DWORD(in.size()), out.data(), outputLength);
  // The caller gets the whole output buffer, header included, and even when the call failed. Bytes
  // the service did not write are zero.
  if (answer) *answer = out;
  return o.ok ? 0 : o.error;
}

Bytes ShowLogin() {
  WYS_Credentials c{};
  // Only the action is set. The key and the texts stay empty, as a request to show the prompt
  // carries no answer.
  c.dwAction = WYS_CRED_SHOW_LOGIN;
  Bytes b(sizeof c);
  std::memcpy(b.data(), &c, sizeof c);
  return b;
}

class CredentialCacheHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(host_.Start(wystest::HostOptions{}, &error)) << error;
    h_ = wystest::OpenService();
    ASSERT_NE(h_, INVALID_HANDLE_VALUE);
    MSGQUEUEOPTIONS o{sizeof(MSGQUEUEOPTIONS), MSGQUEUE_ALLOW_BROKEN, WYS_LOGIN_QUEUE_MESSAGES, WYS_LOGIN_MESSAGE_SIZE,
                      TRUE};
    reader_ = CreateMsgQueue(WYS_LOGIN_QUEUE_NAME, &o);
    ASSERT_NE(reader_, nullptr);
  }
  // Also runs when an ASSERT in SetUp failed, hence the checks for handles that were never opened.
  // The service handle is closed before the host that serves it is stopped.
  void TearDown() override {
    if (reader_) CloseMsgQueue(reader_);
    if (h_ != INVALID_HANDLE_VALUE) CECloseHandle(h_);
    EXPECT_TRUE(host_.Stop()) << host_.HostLog();
  }
  std::vector<WYS_LoginMessage> Read() {
    std::vector<WYS_LoginMessage> out;
    for (;;) {
      WYS_LoginMessage m{};
      DWORD read = 0, flags = 0;
      // Does not wait for messages: it returns what is queued now, so a test first has to wait
      // until the service has handled the request.
      if (!ReadMsgQueue(reader_, &m, sizeof m, &read, 0, &flags)) return out;
      out.push_back(m);
    }
  }

  // Declared before host_, so the device is built before the host and destroyed after it.
  kvtest::TempDevice device_;
  wystest::DeviceHost host_;
  HANDLE h_ = INVALID_HANDLE_VALUE;
  HANDLE reader_ = nullptr;
};

TEST_F(CredentialCacheHostTest, FunctionTwentyEightShowsTheLogonPromptUnlessOverridden) {
  // The override is on: the request is handled and nothing is written.
  Bytes open(sizeof(WYS_SessionOpen), 0);
  plat::StoreLe32(open.data() + 0, 1);
  plat::StoreLe32(open.data() + 4, 1);
  plat::StoreLe32(open.data() + 144, WYS_SESSION_MODE_COMMAND);
  Bytes answer;
  // 28 output bytes instead of the default 24 leave room for the session number read below. The
  // override calls pass that session, while the prompt requests go out with session 0.
  ASSERT_EQ(Api(h_, WYS_API_OPEN_SESSION, open, &answer, 28), 0u);
  const DWORD session = plat::LoadLe32(answer.data() + WYS_API_DATA_OFFSET);
  Bytes override(WYS_OVERRIDE_REQUEST_SIZE, 0);
  // The lengths are in bytes: three units make 6 and four make 8. The zeroed buffer supplies the
  // terminators.
  std::memcpy(override.data() + WYS_OVERRIDE_USER_OFFSET, u"svc", 6);
  std::memcpy(override.data() + WYS_OVERRIDE_PASSWORD_OFFSET, u"o-pw", 8);
  ASSERT_EQ(Api(h_, WYS_API_OVERRIDE_USER_CREDENTIALS, override, nullptr, 24, session), 0u);
  ASSERT_EQ(Api(h_, WYS_API_SET_USER_CREDENTIALS, ShowLogin()), 0u);
  // The request is handled on the service's own thread, so the test waits here before ending the
  // override. Otherwise the reset could overtake the first request, which would then write a
  // prompt.
  ASSERT_TRUE(host_.WaitForMessage(WYS_QUEUE_CCM, CCM_EVENT_SET_CREDENTIALS, 1));

  // Override off: the logon prompt (no profile is listed: three read-only fields).
  ASSERT_EQ(Api(h_, WYS_API_RESET_USER_CREDENTIALS, {}, nullptr, 24, session), 0u);
  ASSERT_EQ(Api(h_, WYS_API_SET_USER_CREDENTIALS, ShowLogin()), 0u);
  // The count runs from the host's start, so 2 means the second request has been handled too.
  ASSERT_TRUE(host_.WaitForMessage(WYS_QUEUE_CCM, CCM_EVENT_SET_CREDENTIALS, 2));
  std::vector<WYS_LoginMessage> got = Read();
  const std::vector<std::pair<DWORD, DWORD>> want = {
      {PWD_MSG_DIALOG, PWD_FLAG_SHOW},        {PWD_MSG_PROFILE, PWD_FLAG_COMBOBOX | PWD_FLAG_REQUIRED},
      {PWD_MSG_USER_NAME, PWD_FLAG_READONLY}, {PWD_MSG_PASSWORD, PWD_FLAG_READONLY},
      {PWD_MSG_DOMAIN, PWD_FLAG_READONLY},    {PWD_MSG_STATUS, PWD_FLAG_SHOW},
      {PWD_MSG_LOGOFF_BUTTON, PWD_FLAG_HIDE}};
  // This is the first read of the queue, so exactly seven messages also prove that the overridden
  // request wrote none. It is an ASSERT because the loop below indexes got by the size of want.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].dwSize, WYS_LOGIN_MESSAGE_SIZE);
    EXPECT_EQ(got[i].dwKind, want[i].first);
    EXPECT_EQ(got[i].dwFlags, want[i].second);
  }
}

}  // namespace
