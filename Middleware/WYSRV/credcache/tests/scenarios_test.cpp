// The credential cache's thread on the virtual clock, with its events posted as the
// connection manager and API function 28 post them: connect prompt, answer and
// authentication; the verify prompt after the interval; three wrong answers; the override;
// a deleted profile; and a login service that stops reading.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "ccm_fixture.h"
#include "kvtest/wait.h"
#include "plat/device.h"
#include "plat/msgqueue.h"
#include "plat/sync.h"
#include "plat/time.h"
#include "wys/service_codes.h"
#include "wysrv/ccm_machine.h"
#include "wysrv/credential_cache.h"
#include "wysrv/credential_override.h"
#include "wysrv/service_queues.h"
#include "wysrv/worker_threads.h"

namespace {

using namespace ccmtest;

// Counts the messages the cache's thread has handled.
class CountingSink : public WysMessageSink {
 public:
  void OnServiceMessage(DWORD kind, DWORD, const BYTE*, DWORD) override {
    if (kind == WYS_QUEUE_CCM) ++handled;
  }
  std::atomic<int> handled{0};
};

class ScenarioTest : public CcmFixture {
 protected:
  void SetUp() override {
    openCache_ = false;
    ASSERT_NO_FATAL_FAILURE(CcmFixture::SetUp());
    WysSetMessageSink(&sink_);
    cache_ = std::thread([this] { CredentialCacheLoop(ctx_); });
    // The connection manager's stand-in: takes what the cache posts.
    cm_ = std::thread([this] {
      HANDLE waits[2] = {ctx_->StopEvent, ServiceQueueOf(ctx_, WYS_QUEUE_CM)->Semaphore};
      while (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
        WYS_ServiceMessage* m = TakeServiceMessage(ctx_, WYS_QUEUE_CM);
        if (!m) continue;
        Posted p;
        p.code = m->Code;
        p.data.assign(m->Data, m->Data + m->Length);
        ReturnServiceMessage(ctx_, WYS_QUEUE_CM, m);
        std::lock_guard<std::mutex> g(lock_);
        posted_.push_back(std::move(p));
      }
    });
    ASSERT_TRUE(kvtest::WaitUntilHoldingClock([] { return CcmCurrentState() == CCM_STATE_NOT_AUTHENTICATED; }));
  }
  void TearDown() override {
    SetEvent(ctx_->StopEvent);
    cache_.join();
    cm_.join();
    WysSetMessageSink(nullptr);
    CcmFixture::TearDown();
  }

  // Posts one event to the cache's queue and waits until its thread has handled it, the
  // device clock held (or moved on while it waits, for waits on the device clock).
  void Post(DWORD code, const void* data = nullptr, DWORD length = 0, bool advancing = false) {
    const int before = sink_.handled;
    ASSERT_EQ(PostServiceMessage(ctx_, WYS_QUEUE_CCM, code, length, data), 0u);
    auto done = [&] { return sink_.handled > before; };
    ASSERT_TRUE(advancing ? kvtest::WaitUntil(done) : kvtest::WaitUntilHoldingClock(done));
  }
  void Answer(const WYS_Credentials& r) { Post(CCM_EVENT_SET_CREDENTIALS, &r, sizeof r); }
  // What the connection manager has received so far (taken).
  std::vector<Posted> Received() {
    std::lock_guard<std::mutex> g(lock_);
    std::vector<Posted> out;
    out.swap(posted_);
    return out;
  }
  std::vector<DWORD> ReceivedCodes() {
    std::vector<DWORD> codes;
    for (const Posted& p : Received()) codes.push_back(p.code);
    return codes;
  }
  // Waits until the connection manager has received n more events.
  std::vector<Posted> WaitReceived(size_t n) {
    std::vector<Posted> got;
    EXPECT_TRUE(kvtest::WaitUntilHoldingClock([&] {
      for (Posted& p : Received()) got.push_back(std::move(p));
      return got.size() >= n;
    }));
    return got;
  }
  DWORD QueueCount() {
    MSGQUEUEINFO info{};
    info.dwSize = sizeof info;
    EXPECT_TRUE(GetMsgQueueInfo(reader_, &info));
    return info.dwCurrentMessages;
  }
  std::u16string G(const WYS_Profile& p) const { return Text(p.pszProfileID, 40); }

  CountingSink sink_;
  std::thread cache_, cm_;
  std::mutex lock_;
  std::vector<Posted> posted_;
};

const std::vector<DWORD> kPrompt = {PWD_MSG_DIALOG, PWD_MSG_PROFILE, PWD_MSG_USER_NAME,    PWD_MSG_PASSWORD,
                                    PWD_MSG_DOMAIN, PWD_MSG_STATUS,  PWD_MSG_LOGOFF_BUTTON};

// Connect prompt, the user's answer, authentication; 30 minutes later the verify prompt; then
// three wrong answers end the session and drop what was cached.
TEST_F(ScenarioTest, ConnectThenVerifyAfterTheIntervalThenThreeWrongAnswers) {
  WYS_Profile p = AddCurrent(UserProfile(u"Corp"));
  Post(CCM_EVENT_CONNECT_PROFILE);
  EXPECT_EQ(CcmCurrentState(), CCM_STATE_NA_WAITING_FOR_CREDENTIALS);
  EXPECT_EQ(TakeLoginKinds(), kPrompt);

  Answer(Record(WYS_CRED_SUBMIT, G(p), u"alice", u"pw1", u"corp"));
  EXPECT_EQ(CcmCurrentState(), CCM_STATE_WAITING_FOR_AUTHENTICATION);
  std::vector<Posted> got = WaitReceived(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].code, WYS_EVENT_LOGON);
  ASSERT_EQ(got[1].code, WYS_EVENT_GOT_CREDENTIALS);
  WYS_Credentials c = got[1].Credentials();
  EXPECT_EQ(Text(c.szProfileKey, 40), G(p));
  EXPECT_EQ(Text(c.szUserName, 64), u"alice");
  EXPECT_EQ(Text(c.szPassword, 64), u"pw1");
  EXPECT_EQ(Text(c.szDomain, 64), u"corp");
  EXPECT_EQ(c.dwAction, 0u);
  EXPECT_EQ(Text(c.szDeviceUser, 64), u"");
  EXPECT_TRUE(HasCurrentUser());
  WCHAR name[64];
  ASSERT_TRUE(GetCurrentUserName(name));
  EXPECT_EQ(Text(name, 64), u"Current User");

  Post(CCM_EVENT_AUTHENTICATED);
  EXPECT_EQ(CcmCurrentState(), CCM_STATE_AUTHENTICATED);
  EXPECT_TRUE(TakeLogin().empty());

  // 30 minutes on: the cache timer posts its event and the verify prompt is written.
  const int handled = sink_.handled;
  plat::clock::Advance(30ull * 60000 - 1);
  EXPECT_EQ(CcmCurrentState(), CCM_STATE_AUTHENTICATED);
  plat::clock::Advance(1);
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return sink_.handled > handled; }));
  EXPECT_EQ(CcmCurrentState(), CCM_STATE_AUTHENTICATED_WFC);
  std::vector<WYS_LoginMessage> verify = TakeLogin();
  ASSERT_EQ(verify.size(), 7u);
  EXPECT_EQ(verify[5].dwFlags, DWORD(PWD_FLAG_SHOW | PWD_FLAG_ALERT));

  // The right answer keeps the session; the cache timer runs again.
  Answer(Record(WYS_CRED_SUBMIT, G(p), u"alice", u"pw1"));
  EXPECT_EQ(CcmCurrentState(), CCM_STATE_AUTHENTICATED);
  EXPECT_EQ(CcmState().timerArmed, 1u);
  Post(CCM_EVENT_ON_TIMER);
  TakeLogin();

  // Two wrong answers prompt again; the third ends the session.
  for (int i = 0; i < 2; ++i) {
    Answer(Record(WYS_CRED_SUBMIT, G(p), u"alice", u"wrong"));
    EXPECT_EQ(CcmCurrentState(), CCM_STATE_AUTHENTICATED_WFC);
    EXPECT_EQ(TakeLoginKinds(), kPrompt);
  }
  EXPECT_TRUE(CcmHasCachedCredentials(p.pszProfileID));
  Answer(Record(WYS_CRED_SUBMIT, G(p), u"mallory", u"pw1"));
  EXPECT_EQ(CcmCurrentState(), CCM_STATE_NOT_AUTHENTICATED);
  got = WaitReceived(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].code, WYS_EVENT_CM_DISCONNECT_INVALIDATE_SESSION);
  EXPECT_FALSE(CcmHasCachedCredentials(p.pszProfileID));
  WCHAR u[64], pw[64], d[64];
  EXPECT_FALSE(GetCachedCredentials(p.pszProfileID, u, pw, d));
  // The next connect asks again.
  Post(CCM_EVENT_CONNECT_PROFILE);
  EXPECT_EQ(CcmCurrentState(), CCM_STATE_NA_WAITING_FOR_CREDENTIALS);
}

// While a prompt is open, answers are taken only for its profile: the prompt for another
// profile was replaced by this one, and answers to it are stale.
TEST_F(ScenarioTest, AnswersToAReplacedPromptAreIgnored) {
  WYS_Profile other = AddCurrent(UserProfile(u"Other"));
  Post(CCM_EVENT_CONNECT_PROFILE);
  EXPECT_EQ(TakeLoginKinds(), kPrompt);
  WYS_Profile p = AddCurrent(UserProfile(u"Corp"));
  Post(CCM_EVENT_CONNECT_PROFILE);
  EXPECT_EQ(TakeLoginKinds(), (std::vector<DWORD>{PWD_MSG_DIALOG, PWD_MSG_DIALOG, PWD_MSG_PROFILE, PWD_MSG_USER_NAME,
                                                  PWD_MSG_PASSWORD, PWD_MSG_DOMAIN, PWD_MSG_STATUS,
                                                  PWD_MSG_LOGOFF_BUTTON}));
  Answer(Record(WYS_CRED_SUBMIT, G(other), u"eve", u"x"));
  Answer(Record(WYS_CRED_CANCEL, G(other)));
  EXPECT_EQ(CcmCurrentState(), CCM_STATE_NA_WAITING_FOR_CREDENTIALS);
  EXPECT_EQ(CcmState().promptOpen, 1u);
  EXPECT_FALSE(HasCurrentUser());
  EXPECT_TRUE(ReceivedCodes().empty());
  // The prompt's own profile, in other letter case, is taken.
  std::u16string lower = G(p);
  for (char16_t& ch : lower)
    if (ch >= u'A' && ch <= u'F') ch = char16_t(ch - u'A' + u'a');
  Answer(Record(WYS_CRED_CANCEL, lower));
  EXPECT_EQ(CcmCurrentState(), CCM_STATE_NOT_AUTHENTICATED);
  std::vector<Posted> got = WaitReceived(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].code, WYS_EVENT_CANCEL);
  EXPECT_EQ(got[0].Guid(), G(p));
  EXPECT_EQ(got[1].code, WYS_EVENT_CM_DISCONNECT_PROFILE);
}

// Texts that fill their fields are cut at the field's end.
TEST_F(ScenarioTest, RecordTextsAreCutAtTheirFields) {
  WYS_Profile p = AddCurrent(UserProfile(u"Corp"));
  Post(CCM_EVENT_CONNECT_PROFILE);
  WYS_Credentials r = Record(WYS_CRED_SUBMIT, G(p));
  for (WCHAR& ch : r.szUserName) ch = u'u';
  for (WCHAR& ch : r.szPassword) ch = u'p';
  for (WCHAR& ch : r.szDomain) ch = u'd';
  for (WCHAR& ch : r.szDeviceUser) ch = u'x';
  Answer(r);
  std::vector<Posted> got = WaitReceived(2);
  ASSERT_EQ(got.size(), 2u);
  WYS_Credentials c = got[1].Credentials();
  EXPECT_EQ(Text(c.szUserName, 64), std::u16string(63, u'u'));
  EXPECT_EQ(Text(c.szPassword, 64), std::u16string(63, u'p'));
  EXPECT_EQ(Text(c.szDomain, 64), std::u16string(63, u'd'));
  WCHAR u[64], pw[64], d[64];
  ASSERT_TRUE(GetCachedCredentials(p.pszProfileID, u, pw, d));
  EXPECT_EQ(Text(pw, 64), std::u16string(63, u'p'));
}

// With the global-credentials override on, the override answers and no prompt is written.
TEST_F(ScenarioTest, TheOverrideAnswersWithoutAPrompt) {
  WYS_Profile p = AddCurrent(UserProfile(u"Corp"));
  SetCredentialOverride(u"svc", u"ops", u"o-pw");
  Post(CCM_EVENT_CONNECT_PROFILE);
  EXPECT_EQ(CcmCurrentState(), CCM_STATE_WAITING_FOR_AUTHENTICATION);
  std::vector<Posted> got = WaitReceived(1);
  ASSERT_EQ(got.size(), 1u);
  ASSERT_EQ(got[0].code, WYS_EVENT_GOT_CREDENTIALS);
  WYS_Credentials c = got[0].Credentials();
  EXPECT_EQ(Text(c.szProfileKey, 40), G(p));
  EXPECT_EQ(Text(c.szUserName, 64), u"svc");
  EXPECT_EQ(Text(c.szPassword, 64), u"o-pw");
  EXPECT_EQ(Text(c.szDomain, 64), u"ops");
  Answer(Record(WYS_CRED_SHOW_LOGIN));
  EXPECT_EQ(QueueCount(), 0u);
  // Once it ends the user is asked.
  ClearCredentialOverride();
  Post(CCM_EVENT_CONNECT_PROFILE);
  EXPECT_EQ(CcmCurrentState(), CCM_STATE_NA_WAITING_FOR_CREDENTIALS);
  EXPECT_EQ(TakeLoginKinds(), kPrompt);
}

// Another process makes the login queue first, with sizes of its own (10 messages of 64 bytes),
// and ends once told (its queue goes with it). The names of its two events are the test's.
constexpr WCHAR kSquatted[] = u"login queue squatted";
constexpr WCHAR kSquatOver[] = u"login queue squat over";

KV_CHILD(login_queue_squatter) {
  MSGQUEUEOPTIONS o{sizeof(MSGQUEUEOPTIONS), MSGQUEUE_ALLOW_BROKEN, 10, 64, TRUE};
  HANDLE queue = CreateMsgQueue(WYS_LOGIN_QUEUE_NAME, &o);
  HANDLE made = OpenEventW(EVENT_ALL_ACCESS, FALSE, kSquatted);
  HANDLE over = OpenEventW(EVENT_ALL_ACCESS, FALSE, kSquatOver);
  if (!queue || !made || !over) return 3;
  SetEvent(made);
  return WaitForSingleObject(over, INFINITE) == WAIT_OBJECT_0 ? 0 : 4;  // ends holding the queue
}

// The cache's thread starts while the login queue's name is held by another process's queue
// of other sizes.
class SquattedQueueTest : public ScenarioTest {
 protected:
  void SetUp() override {
    openReader_ = false;
    made_ = CreateEventW(nullptr, TRUE, FALSE, kSquatted);
    over_ = CreateEventW(nullptr, TRUE, FALSE, kSquatOver);
    squatter_ = kvtest::StartChild("login_queue_squatter");
    ASSERT_TRUE(kvtest::WaitUntil([&] { return WaitForSingleObject(made_, 0) == WAIT_OBJECT_0; }));
    started_ = true;
    ASSERT_NO_FATAL_FAILURE(ScenarioTest::SetUp());
  }
  void TearDown() override {
    squatter_.kill();  // still there only when the test failed
    if (started_) ScenarioTest::TearDown();
    CloseHandle(made_);
    CloseHandle(over_);
  }
  // The debug lines of this process that hold the text.
  static int Lines(const std::string& text) {
    std::ifstream in(plat::DebugLogPath());
    int n = 0;
    for (std::string line; std::getline(in, line);) n += line.find(text) != std::string::npos;
    return n;
  }

  HANDLE made_ = nullptr, over_ = nullptr;
  kvtest::Child squatter_;
  bool started_ = false;
};

const std::string kHeld = "the login queue \"WYS_TO_PWD\" is held by a queue of other sizes";

// Each prompt while the name is held says so and writes nothing; once the other process has
// ended, the open prompt is written within a check of the cache's (1 s of the device clock),
// after a close, with no message of the cache's for the prompt, and its answer is taken.
TEST_F(SquattedQueueTest, APromptWaitsForTheQueueAndIsWrittenOnceTheSquatterHasEnded) {
  EXPECT_EQ(Lines(kHeld), 1) << "told at the thread's start";
  WYS_Profile p = AddCurrent(UserProfile(u"Corp"));
  Post(CCM_EVENT_CONNECT_PROFILE);
  EXPECT_EQ(CcmCurrentState(), CCM_STATE_NA_WAITING_FOR_CREDENTIALS);
  EXPECT_EQ(Lines(kHeld), 2) << "told for the prompt";
  Answer(Record(WYS_CRED_SHOW_LOGIN));
  EXPECT_EQ(Lines(kHeld), 3) << "told for the prompt shown again";
  // The thread keeps looking, without a line each time.
  plat::clock::Advance(5000);
  EXPECT_EQ(Lines(kHeld), 3);

  SetEvent(over_);
  ASSERT_EQ(squatter_.wait(), 0);
  MSGQUEUEOPTIONS o{sizeof(MSGQUEUEOPTIONS), MSGQUEUE_ALLOW_BROKEN, WYS_LOGIN_QUEUE_MESSAGES, WYS_LOGIN_MESSAGE_SIZE,
                    TRUE};
  reader_ = CreateMsgQueue(WYS_LOGIN_QUEUE_NAME, &o);
  ASSERT_NE(reader_, nullptr) << "the other process's queue went with it";
  std::vector<WYS_LoginMessage> written;
  ASSERT_TRUE(kvtest::WaitUntil(
      [&] {
        for (const WYS_LoginMessage& m : TakeLogin()) written.push_back(m);
        return written.size() >= 8;
      },
      5000));
  std::vector<DWORD> kinds;
  for (const WYS_LoginMessage& m : written) kinds.push_back(m.dwKind);
  std::vector<DWORD> want = {PWD_MSG_DIALOG};
  want.insert(want.end(), kPrompt.begin(), kPrompt.end());
  EXPECT_EQ(kinds, want);
  EXPECT_EQ(written[0].dwFlags, DWORD(PWD_FLAG_HIDE));
  EXPECT_EQ(Text(written[2].szKey, 40), G(p));
  EXPECT_EQ(Lines("the login queue \"WYS_TO_PWD\" is made"), 1);

  Answer(Record(WYS_CRED_SUBMIT, G(p), u"alice", u"pw1"));
  EXPECT_EQ(CcmCurrentState(), CCM_STATE_WAITING_FOR_AUTHENTICATION);
  EXPECT_EQ(WaitReceived(2).size(), 2u);
}

// Deleting (or changing) the profile closes its open prompt and drops its cache entry.
TEST_F(ScenarioTest, ADeletedProfileClosesItsPrompt) {
  WYS_Profile p = AddCurrent(UserProfile(u"Corp"));
  Post(CCM_EVENT_CONNECT_PROFILE);
  Answer(Record(WYS_CRED_SUBMIT, G(p), u"alice", u"pw1"));
  EXPECT_EQ(WaitReceived(2).size(), 2u);
  Post(CCM_EVENT_AUTHENTICATED);
  Post(CCM_EVENT_ON_TIMER);
  ASSERT_EQ(CcmCurrentState(), CCM_STATE_AUTHENTICATED_WFC);
  TakeLogin();
  ASSERT_TRUE(CcmHasCachedCredentials(p.pszProfileID));
  WCHAR guid[40];
  std::memcpy(guid, p.pszProfileID, sizeof guid);
  Post(CCM_EVENT_DELETE_PROFILE, guid, sizeof guid);
  std::vector<WYS_LoginMessage> close = TakeLogin();
  ASSERT_EQ(close.size(), 1u);
  EXPECT_EQ(close[0].dwKind, PWD_MSG_DIALOG);
  EXPECT_EQ(close[0].dwFlags, DWORD(PWD_FLAG_HIDE));
  EXPECT_EQ(CcmState().promptOpen, 0u);
  EXPECT_FALSE(CcmHasCachedCredentials(p.pszProfileID));
  // An answer to the closed prompt is not taken.
  Answer(Record(WYS_CRED_SUBMIT, G(p), u"alice", u"pw1"));
  EXPECT_EQ(CcmCurrentState(), CCM_STATE_AUTHENTICATED_WFC);
  EXPECT_FALSE(CcmHasCachedCredentials(p.pszProfileID));
}

// The login service stops reading while 150 messages are written: the queue fills, later
// messages are dropped after a bounded wait, the cache goes on answering, and once the
// reader has emptied the queue the prompt is written again, whole, after a close.
TEST_F(ScenarioTest, AStoppedLoginServiceNeverHangsTheCache) {
  WYS_Profile p = AddCurrent(UserProfile(u"Corp"));
  // Each connect while the prompt is open writes a close and the prompt: 8 messages.
  for (int i = 0; i < 19; ++i) {
    SCOPED_TRACE(i);
    Post(CCM_EVENT_CONNECT_PROFILE, nullptr, 0, true);
    EXPECT_EQ(CcmCurrentState(), CCM_STATE_NA_WAITING_FOR_CREDENTIALS);
  }
  EXPECT_EQ(QueueCount(), 100u);
  // 7 messages for the first prompt, 8 for each of the others: 151, of which 51 were dropped.
  EXPECT_EQ(CcmState().droppedMessages, 51u);
  EXPECT_TRUE(CcmState().reopenOwed);
  EXPECT_EQ(CcmCurrentState(), CCM_STATE_NA_WAITING_FOR_CREDENTIALS);

  // The reader is back: it takes the 100 old messages; then the close and the open prompt.
  std::vector<WYS_LoginMessage> old = TakeLogin();
  EXPECT_EQ(old.size(), 100u);
  std::vector<WYS_LoginMessage> again;
  ASSERT_TRUE(kvtest::WaitUntil([&] {
    for (const WYS_LoginMessage& m : TakeLogin()) again.push_back(m);
    return again.size() >= 8;
  }));
  std::vector<DWORD> kinds;
  for (const WYS_LoginMessage& m : again) kinds.push_back(m.dwKind);
  std::vector<DWORD> want = {PWD_MSG_DIALOG};
  want.insert(want.end(), kPrompt.begin(), kPrompt.end());
  EXPECT_EQ(kinds, want);
  EXPECT_EQ(again[0].dwFlags, DWORD(PWD_FLAG_HIDE));
  EXPECT_EQ(again[1].dwFlags, DWORD(PWD_FLAG_SHOW | PWD_FLAG_CONFIRM_CANCEL));
  EXPECT_FALSE(CcmState().reopenOwed);

  // And the prompt's answer is taken as ever.
  Answer(Record(WYS_CRED_SUBMIT, G(p), u"alice", u"pw1"));
  EXPECT_EQ(CcmCurrentState(), CCM_STATE_WAITING_FOR_AUTHENTICATION);
  std::vector<Posted> got = WaitReceived(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].code, WYS_EVENT_GOT_CREDENTIALS);
}

// While the queue is full the cache's thread still answers at once: its state, and the
// answer to its prompt.
TEST_F(ScenarioTest, TheCacheAnswersWhileTheQueueIsFull) {
  WYS_Profile p = AddCurrent(UserProfile(u"Corp"));
  for (int i = 0; i < 19; ++i) Post(CCM_EVENT_CONNECT_PROFILE, nullptr, 0, true);
  ASSERT_EQ(QueueCount(), 100u);
  // No time passes on the device clock for these: no wait for room is made any more.
  const ULONGLONG before = plat::clock::NowMs();
  const int handled = sink_.handled;
  ASSERT_EQ(PostServiceMessage(ctx_, WYS_QUEUE_CCM, CCM_EVENT_CONNECT_PROFILE, 0, nullptr), 0u);
  const WYS_Credentials r = Record(WYS_CRED_SUBMIT, G(p), u"alice", u"pw1");
  ASSERT_EQ(PostServiceMessage(ctx_, WYS_QUEUE_CCM, CCM_EVENT_SET_CREDENTIALS, sizeof r, &r), 0u);
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return sink_.handled >= handled + 2; }));
  EXPECT_EQ(plat::clock::NowMs(), before);
  EXPECT_EQ(CcmCurrentState(), CCM_STATE_WAITING_FOR_AUTHENTICATION);
  std::vector<Posted> got = WaitReceived(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].code, WYS_EVENT_GOT_CREDENTIALS);
  EXPECT_EQ(QueueCount(), 100u);
}

}  // namespace
