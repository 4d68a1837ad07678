// The login queue's messages as the login service sees them: a second process reads the
// queue and the test compares every message byte for byte with the layout the login service
// expects (size, kind, flags, text at 12, key at 332), built here field by field.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "ccm_fixture.h"
#include "kvtest/wait.h"
#include "plat/byteorder.h"
#include "plat/device.h"
#include "plat/msgqueue.h"
#include "plat/sync.h"
#include "plat/time.h"
#include "wysrv/ccm_machine.h"
#include "wysrv/credential_cache.h"

namespace {

using namespace ccmtest;

constexpr size_t kSize = 412;

// Reads args[0] messages from the login queue (as the login service opens it) and writes
// their bytes to the file args[1].
KV_CHILD(login_reader) {
  const DWORD count = static_cast<DWORD>(std::stoul(args[0]));
  MSGQUEUEOPTIONS o{sizeof(MSGQUEUEOPTIONS), MSGQUEUE_ALLOW_BROKEN, 100, kSize, TRUE};
  HANDLE q = CreateMsgQueue(u"WYS_TO_PWD", &o);
  if (!q) return 3;
  std::ofstream out(args[1], std::ios::binary);
  for (DWORD i = 0; i < count; ++i) {
    unsigned char buffer[kSize + 16];
    DWORD read = 0, flags = 0;
    if (!ReadMsgQueue(q, buffer, sizeof buffer, &read, 60000, &flags)) return 4;
    if (read != kSize) return 5;
    out.write(reinterpret_cast<const char*>(buffer), kSize);
  }
  // Nothing more was written.
  unsigned char buffer[kSize];
  DWORD read = 0, flags = 0;
  if (ReadMsgQueue(q, buffer, sizeof buffer, &read, 0, &flags)) return 6;
  CloseMsgQueue(q);
  return out.good() ? 0 : 7;
}

// Takes "WYS_PWD_MUTEX" and ends without releasing it.
KV_CHILD(abandon_pwd_mutex) {
  HANDLE m = CreateMutexW(nullptr, FALSE, u"WYS_PWD_MUTEX");
  return m && WaitForSingleObject(m, 0) == WAIT_OBJECT_0 ? 0 : 3;
}

// Holds "WYS_PWD_MUTEX" from "held" until "release" is set.
KV_CHILD(hold_pwd_mutex) {
  HANDLE m = CreateMutexW(nullptr, FALSE, u"WYS_PWD_MUTEX");
  HANDLE held = OpenEventW(EVENT_ALL_ACCESS, FALSE, u"held");
  HANDLE release = OpenEventW(EVENT_ALL_ACCESS, FALSE, u"release");
  if (!m || !held || !release || WaitForSingleObject(m, 0) != WAIT_OBJECT_0) return 3;
  SetEvent(held);
  WaitForSingleObject(release, INFINITE);
  ReleaseMutex(m);
  return 0;
}

// One message as the login service reads it.
Bytes Msg(DWORD kind, DWORD flags, const std::u16string& text = u"", const std::u16string& key = u"") {
  Bytes b(kSize, 0);
  plat::StoreLe32(b.data() + 0, kSize);
  plat::StoreLe32(b.data() + 4, kind);
  plat::StoreLe32(b.data() + 8, flags);
  for (size_t i = 0; i < text.size(); ++i) plat::StoreLe16(b.data() + 12 + 2 * i, text[i]);
  for (size_t i = 0; i < key.size(); ++i) plat::StoreLe16(b.data() + 332 + 2 * i, key[i]);
  return b;
}

std::string Describe(const Bytes& m) {
  char line[64];
  std::snprintf(line, sizeof line, "kind %u flags 0x%04x", plat::LoadLe32(m.data() + 4), plat::LoadLe32(m.data() + 8));
  return line;
}

std::u16string G(const WYS_Profile& p) { return Text(p.pszProfileID, 40); }

class LoginMessagesTest : public CcmFixture {
 protected:
  void SetUp() override {
    openReader_ = false;
    CcmFixture::SetUp();
  }
  // Runs the reader for the expected messages and compares them one by one.
  void ExpectRead(const std::vector<Bytes>& expected) {
    const std::filesystem::path file = device_.root() / "login.bin";
    ASSERT_EQ(kvtest::RunChild("login_reader", {std::to_string(expected.size()), file.string()}), 0);
    std::ifstream in(file, std::ios::binary);
    for (size_t i = 0; i < expected.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "message " << i << ": " << Describe(expected[i]));
      Bytes got(kSize);
      ASSERT_TRUE(in.read(reinterpret_cast<char*>(got.data()), kSize));
      EXPECT_EQ(Describe(got), Describe(expected[i]));
      EXPECT_EQ(got, expected[i]);
    }
  }
  void Current(const WYS_Profile& p) { Store().SetCurrentProfile(&p); }
};

TEST_F(LoginMessagesTest, EveryPromptKindByteForByte) {
  // 12:05 UTC is 2:05 PM on the device (two hours east).
  ASSERT_TRUE(plat::SetDeviceSetting("TimeZoneBiasMinutes", "-120"));
  SYSTEMTIME t{2026, 6, 0, 1, 12, 5, 30, 0};
  ASSERT_TRUE(SetSystemTime(&t));
  const std::u16string request = u"6/1/2026 2:05 PM: Request for credentials.";
  const std::u16string verify = u"6/1/2026 2:05 PM: Please verify your credentials for this wireless network.";

  WYS_Profile corp = Add(UserProfile(u"Corp"));
  WYS_Profile certs = UserProfile(u"Certs");
  certs.dwAuthentication = WYS_AUTH_EAP_TLS;
  certs = Add(certs);
  WYS_Profile token = UserProfile(u"Token");
  token.dwAuthentication = WYS_AUTH_EAP_GTC;
  token.dwTokenPassword = 1;
  token.dwFlags = WYS_PROFILE_FLAG_ENABLED;
  std::memcpy(token.pszIdentity, u"tok-user", 18);
  token = Add(token);
  WYS_Profile guest = UserProfile(u"Guest");
  guest.dwAuthentication = WYS_AUTH_NONE;
  Add(guest);
  WYS_Profile old = UserProfile(u"Old");
  old.dwFlags = WYS_PROFILE_FLAG_PROMPT;
  Add(old);
  WYS_Profile away = Add(UserProfile(u"Away"));
  ASSERT_TRUE(Store().SetProfileCancelledFlag(Store().FindProfileByGuid(away.pszProfileID)));

  std::vector<Bytes> want;
  auto add = [&](std::vector<Bytes> run) { want.insert(want.end(), run.begin(), run.end()); };

  // Connect prompt for a PEAP user profile, nobody logged on.
  Current(corp);
  Handle(CCM_EVENT_CONNECT_PROFILE);
  add({Msg(0, 0x2001), Msg(3, 0x24, u"Corp", G(corp)), Msg(5, 0x28), Msg(6, 0x408), Msg(9, 0x08), Msg(7, 0x1, request),
       Msg(8, 0x2)});

  // Logon prompt asked for by the login launcher once the user logged on: the enabled 802.1X
  // profiles in list order, the cache's own selected, the cancelled one with its icon.
  Credentials(Record(WYS_CRED_SUBMIT, G(corp), u"alice", u"pw1", u"corp"));
  Credentials(Record(WYS_CRED_SHOW_LOGIN));
  add({Msg(0, 0x1), Msg(3, 0x30), Msg(4, 0x1040, u"Corp", G(corp)), Msg(4, 0x80, u"Certs", G(certs)),
       Msg(4, 0x80, u"Token", G(token)), Msg(4, 0x100, u"Away", G(away)), Msg(5, 0x28), Msg(6, 0x408), Msg(9, 0x08),
       Msg(7, 0x1, request), Msg(8, 0x1)});

  // The dialog's profile changed: the fields again, the typed password never sent back.
  Credentials(Record(WYS_CRED_PROFILE_CHANGED, G(corp), u"bob", u"secret", u"dom"));
  add({Msg(5, 0x28, u"bob"), Msg(6, 0x408), Msg(9, 0x08, u"dom")});

  // Verify prompt after the interval: the cached name read-only, the domain hidden.
  Handle(CCM_EVENT_AUTHENTICATED);
  Handle(CCM_EVENT_ON_TIMER);
  add({Msg(0, 0x2001), Msg(3, 0x24, u"Corp", G(corp)), Msg(5, 0x04, u"alice"), Msg(6, 0x408), Msg(9, 0x02),
       Msg(7, 0x801, verify), Msg(8, 0x1)});

  // Close.
  Handle(CCM_EVENT_RESET);
  add({Msg(0, 0x2)});

  // A token-password profile: the identity masked, the password required.
  Current(token);
  Handle(CCM_EVENT_CONNECT_PROFILE);
  add({Msg(0, 0x2001), Msg(3, 0x24, u"Token", G(token)), Msg(5, 0x8028, u"tok-user"), Msg(6, 0x428), Msg(9, 0x08),
       Msg(7, 0x1, request), Msg(8, 0x1)});

  // EAP-TLS: no password to type.
  Current(certs);
  Handle(CCM_EVENT_RESET);
  Handle(CCM_EVENT_CONNECT_PROFILE);
  add({Msg(0, 0x2), Msg(0, 0x2001), Msg(3, 0x24, u"Certs", G(certs)), Msg(5, 0x28), Msg(6, 0x404), Msg(9, 0x08),
       Msg(7, 0x1, request), Msg(8, 0x1)});

  ExpectRead(want);
}

// A profile the store does not know gives three read-only empty fields.
TEST_F(LoginMessagesTest, AnUnknownProfileGivesReadOnlyFields) {
  WYS_Profile corp = Add(UserProfile(u"Corp"));
  Store().SetCurrentProfile(&corp);
  Handle(CCM_EVENT_CONNECT_PROFILE);
  Credentials(Record(WYS_CRED_SUBMIT, G(corp), u"alice", u"pw1"));
  Credentials(Record(WYS_CRED_SHOW_LOGIN));
  const std::u16string unknown = u"{00000000-0000-0000-0000-000000000001}";
  Credentials(Record(WYS_CRED_PROFILE_CHANGED, unknown, u"bob", u"secret", u"dom"));
  // The connect prompt and the logon prompt come first (7 and 8 messages).
  const size_t before = 7 + 8;
  const std::filesystem::path file = device_.root() / "login.bin";
  ASSERT_EQ(kvtest::RunChild("login_reader", {std::to_string(before + 3), file.string()}), 0);
  std::ifstream in(file, std::ios::binary);
  in.seekg(std::streamoff(before * kSize));
  for (const Bytes& m : {Msg(5, 0x04), Msg(6, 0x04), Msg(9, 0x04)}) {
    Bytes got(kSize);
    ASSERT_TRUE(in.read(reinterpret_cast<char*>(got.data()), kSize));
    EXPECT_EQ(got, m) << Describe(m);
  }
}

}  // namespace

namespace {

DWORD Queued() {
  MSGQUEUEINFO info{};
  info.dwSize = sizeof info;
  return GetMsgQueueInfo(CcmState().loginQueue, &info) ? info.dwCurrentMessages : 0xFFFFFFFFu;
}

// A login service that died holding the prompt mutex does not stop the prompts.
TEST_F(LoginMessagesTest, AnAbandonedPromptMutexIsTakenOver) {
  WYS_Profile corp = Add(UserProfile(u"Corp"));
  Current(corp);
  ASSERT_EQ(kvtest::RunChild("abandon_pwd_mutex"), 0);
  Handle(CCM_EVENT_CONNECT_PROFILE);
  EXPECT_EQ(Queued(), 7u);
  EXPECT_EQ(CcmState().droppedMessages, 0u);
  EXPECT_FALSE(CcmState().reopenOwed);
}

// A prompt mutex held for longer than the bound: the prompt is dropped, and written again
// after a close once the mutex is free.
TEST_F(LoginMessagesTest, AHeldPromptMutexDelaysThePromptBoundedly) {
  WYS_Profile corp = Add(UserProfile(u"Corp"));
  Current(corp);
  HANDLE held = CreateEventW(nullptr, TRUE, FALSE, u"held");
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, u"release");
  kvtest::Child child = kvtest::StartChild("hold_pwd_mutex");
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return WaitForSingleObject(held, 0) == WAIT_OBJECT_0; }));
  const ULONGLONG start = plat::clock::NowMs();
  kvtest::RunAdvancing([&] {
    Handle(CCM_EVENT_CONNECT_PROFILE);
    return DWORD(0);
  });
  EXPECT_GE(plat::clock::NowMs() - start, ULONGLONG(CCM_PWD_MUTEX_WAIT_MS));
  EXPECT_EQ(CcmCurrentState(), CCM_STATE_NA_WAITING_FOR_CREDENTIALS);
  EXPECT_EQ(Queued(), 0u);
  EXPECT_TRUE(CcmState().reopenOwed);
  SetEvent(release);
  EXPECT_EQ(child.wait(), 0);
  EXPECT_TRUE(CcmReopenIfDue());
  EXPECT_EQ(Queued(), 8u);
  CloseHandle(held);
  CloseHandle(release);
}

}  // namespace
