// A login dialog that cannot be made (here: no dialog resources in the program) ends its
// thread; the queue thread notes it and goes on, and the next show message tries again.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "kvtest/kvtest.h"
#include "kvtest/wait.h"
#include "logonbroker/pwd_service.h"
#include "plat/device.h"
#include "plat/msgqueue.h"
#include "wys/login_message.h"

namespace {

int Lines(const std::string& text) {
  std::ifstream log(plat::DebugLogPath());
  int n = 0;
  for (std::string line; std::getline(log, line);) n += line.find(text) != std::string::npos;
  return n;
}

TEST(UnmadeDialog, TheQueueThreadGoesOnAndTriesAgain) {
  kvtest::TempDevice device;
  kvtest::UseClock(kvtest::ClockMode::Virtual);
  MSGQUEUEOPTIONS o{sizeof(MSGQUEUEOPTIONS), MSGQUEUE_ALLOW_BROKEN, WYS_LOGIN_QUEUE_MESSAGES,
                    DWORD(WYS_LOGIN_MESSAGE_SIZE), FALSE};
  HANDLE writer = CreateMsgQueue(WYS_LOGIN_QUEUE_NAME, &o);
  ASSERT_NE(writer, nullptr);
  const int before = Lines("the login dialog could not be made");
  const DWORD_PTR context = PWD_Init(0);
  ASSERT_NE(context, 0u);
  WYS_LoginMessage show{};
  show.dwSize = WYS_LOGIN_MESSAGE_SIZE;
  show.dwKind = PWD_MSG_DIALOG;
  show.dwFlags = PWD_FLAG_SHOW;
  for (int round = 1; round <= 2; ++round) {
    ASSERT_TRUE(WriteMsgQueue(writer, &show, sizeof show, 0, 0));
    EXPECT_TRUE(kvtest::WaitUntilHoldingClock([&] { return Lines("the login dialog could not be made") == before + round; }))
        << "round " << round;
  }
  EXPECT_TRUE(PWD_Deinit(context));
  CloseMsgQueue(writer);
}

}  // namespace
