/*
 * Drives the credential cache on the calling thread: SetUp builds a service context with its
 * queues, the profile store and a login-queue reader, and a test then passes events in through
 * Handle. Results leave by two paths, as service messages for the connection manager and as login
 * messages in the named queue, and the Take functions empty both without waiting. The store, the
 * override, the session lock and the cache state are process-wide, so SetUp and TearDown both
 * reset them to keep one test from affecting the next.
 */
#include "ccm_fixture.h"

#include <cstring>

#include "kvtest/wait.h"
#include "plat/msgqueue.h"
#include "plat/ndis_host.h"
#include "plat/sync.h"
#include "plat/time.h"
#include "wys/guid_text.h"
#include "wysrv/ccm_machine.h"
#include "wysrv/credential_cache.h"
#include "wysrv/credential_override.h"
#include "wysrv/service_queues.h"
#include "wysrv/service_store.h"

namespace ccmtest {

std::u16string Posted::Guid() const {
  // 80 bytes are 40 UTF-16 units. A shorter payload gives an empty text, and of a longer one just
  // the first 80 bytes are read.
  if (data.size() < 80) return {};
  WCHAR units[40];
  std::memcpy(units, data.data(), 80);
  return Text(units, 40);
}

WYS_Credentials Posted::Credentials() const {
  WYS_Credentials c{};
  // A payload of another size leaves the record zeroed, so a test sees empty texts instead of a
  // partly filled record.
  if (data.size() == sizeof c) std::memcpy(&c, data.data(), sizeof c);
  return c;
}

// Stops at the first zero unit or at max, so a field filled to its last unit is not read past its
// end.
std::u16string Text(const WCHAR* units, size_t max) {
  size_t n = 0;
  while (n < max && units[n]) ++n;
  return std::u16string(units, n);
}

namespace {

// The second radio type's regulatory answer: every profile is usable here.
class EveryProfileUsable : public wys::RegulatorySource {
 public:
  void GetRegulatoryState(wys::RegulatoryState* out) const override { out->secondRadioType = TRUE; }
};
// The store is given a pointer to this object, and static lifetime keeps it valid for as long as
// any test's store.
const EveryProfileUsable kEveryProfileUsable;

void Put(WCHAR* field, size_t cap, const std::u16string& text) {
  std::memset(field, 0, cap * sizeof(WCHAR));
  // The last unit stays zero as terminator: with a cap of 64, a text of 70 units is cut to 63. The
  // memset above also clears the rest, which matters where records are compared or copied whole.
  for (size_t i = 0; i < text.size() && i + 1 < cap; ++i) field[i] = text[i];
}

}  // namespace

WYS_Profile UserProfile(const std::u16string& name) {
  WYS_Profile p{};
  if (auto d = wys::NewDefaultProfile(0)) p = *d;
  Put(p.pszName, WYS_PROFILE_NAME_LEN, name);
  Put(p.pszSSID, WYS_SSID_LEN, u"corp");
  // Each call makes a new key, so several profiles in one test stay separate entries in the store.
  wys::MakeGuidText(p.pszProfileID, WYS_GUID_TEXT_LEN);
  p.dwFlags = WYS_PROFILE_FLAG_ENABLED | WYS_PROFILE_FLAG_PROMPT;
  p.dwAuthentication = WYS_AUTH_PEAP;
  p.dwInnerMethod = WYS_INNER_MSCHAPV2;
  p.dwSecurityMode = WYS_SECURITY_WPA2;
  p.dwEncryption = WYS_ENCRYPTION_AES;
  p.dwCacheOpts = WYS_CACHE_PROMPT_TIMED | WYS_CACHE_PROMPT_INTERVAL;
  p.dwCacheRT = 30;
  return p;
}

WYS_Credentials Record(DWORD action, const std::u16string& key, const std::u16string& user,
                       const std::u16string& password, const std::u16string& domain) {
  WYS_Credentials c{};
  c.dwAction = action;
  Put(c.szProfileKey, WYS_GUID_TEXT_LEN, key);
  Put(c.szUserName, WYS_CREDENTIAL_UNITS, user);
  Put(c.szPassword, WYS_CREDENTIAL_UNITS, password);
  Put(c.szDomain, WYS_CREDENTIAL_UNITS, domain);
  return c;
}

void CcmFixture::SetUp() {
  // Comes first so that the waits and timers set up afterwards run on virtual time.
  kvtest::UseClock(kvtest::ClockMode::Virtual);
  ctx_ = new WYS_ServiceContext();
  ctx_->Tag = WYS_CONTEXT_TAG;
  ctx_->RadioType = WYS_RADIO_TYPE_MORAVEL;
  // Manual-reset: once set it stays set, so one SetEvent reaches each thread that waits on it.
  ctx_->StopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ServiceQueuesInit(ctx_);
  ASSERT_TRUE(ServiceQueuesCreateSemaphores(ctx_));
  InitializeCriticalSection(&g_GlobalLocks.Session);
  ClearCredentialOverride();
  LoadServiceStore(ctx_);
  ASSERT_NE(ServiceProfileStore(), nullptr);
  ServiceProfileStore()->SetRegulatorySource(&kEveryProfileUsable);
  // Cache state outlives a fixture object, so what an earlier test left is dropped before the
  // cache is opened.
  CcmResetCredentialCache();
  if (openCache_) {
    ASSERT_TRUE(CcmOpen(ctx_));
  }
  if (openReader_) {
    MSGQUEUEOPTIONS o{sizeof(MSGQUEUEOPTIONS), MSGQUEUE_ALLOW_BROKEN, WYS_LOGIN_QUEUE_MESSAGES, WYS_LOGIN_MESSAGE_SIZE,
                      TRUE};
    reader_ = CreateMsgQueue(WYS_LOGIN_QUEUE_NAME, &o);
    ASSERT_NE(reader_, nullptr);
  }
}

// The cache is closed first, while the store, queues and context it was opened with still exist.
// The context goes after its queues and stop event, since both are reached through it.
void CcmFixture::TearDown() {
  CcmClose();
  CcmResetCredentialCache();
  ClearCredentialOverride();
  if (reader_) CloseMsgQueue(reader_);
  ReleaseServiceStore();
  ServiceQueuesDelete(ctx_);
  CloseHandle(ctx_->StopEvent);
  delete ctx_;
  DeleteCriticalSection(&g_GlobalLocks.Session);
  // The wrapper's timer thread waits on this device's objects: the next test's device gets
  // a new one.
  plat::ndis::Shutdown();
}

wys::ProfileStore& CcmFixture::Store() { return *ServiceProfileStore(); }

WYS_Profile CcmFixture::Add(const WYS_Profile& profile) {
  DWORD status = 0;
  // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value. After
  // a failure the caller gets a zeroed profile if nothing was listed.
  EXPECT_TRUE(Store().AddOrReplaceProfile(&profile, &status)) << status;
  WYS_Profile listed{};
  EXPECT_TRUE(Store().CopyProfileByGuid(profile.pszProfileID, &listed));
  return listed;
}

WYS_Profile CcmFixture::AddCurrent(const WYS_Profile& profile) {
  WYS_Profile listed = Add(profile);
  Store().SetCurrentProfile(&listed);
  return listed;
}

void CcmFixture::Handle(DWORD code, const void* data, DWORD length) {
  // Runs the handler directly, with no queue or thread between, so a test can take the results as
  // soon as this returns.
  CcmHandleMessage(code, static_cast<const BYTE*>(data), length);
}

std::vector<Posted> CcmFixture::TakePosted() {
  std::vector<Posted> out;
  WYS_ServiceQueue* q = ServiceQueueOf(ctx_, WYS_QUEUE_CM);
  // The zero timeout ends the loop once the semaphore's count is used up. Each pass consumes one
  // count, so a pass that finds no message still moves towards the end.
  while (WaitForSingleObject(q->Semaphore, 0) == WAIT_OBJECT_0) {
    WYS_ServiceMessage* m = TakeServiceMessage(ctx_, WYS_QUEUE_CM);
    if (!m) continue;
    Posted p;
    p.code = m->Code;
    // The data is copied out before the message is returned to the queue, and m is not touched
    // after that.
    p.data.assign(m->Data, m->Data + m->Length);
    ReturnServiceMessage(ctx_, WYS_QUEUE_CM, m);
    out.push_back(std::move(p));
  }
  return out;
}

std::vector<DWORD> CcmFixture::TakePostedCodes() {
  std::vector<DWORD> codes;
  // This consumes the events like TakePosted, so their data cannot be looked at afterwards.
  for (const Posted& p : TakePosted()) codes.push_back(p.code);
  return codes;
}

std::vector<WYS_LoginMessage> CcmFixture::TakeLogin() {
  std::vector<WYS_LoginMessage> out;
  for (;;) {
    WYS_LoginMessage m{};
    DWORD read = 0, flags = 0;
    // With no reader (openReader_ cleared) the result is an empty list. Otherwise the zero timeout
    // makes the read fail on an empty queue, which ends the loop.
    if (!reader_ || !ReadMsgQueue(reader_, &m, sizeof m, &read, 0, &flags)) break;
    EXPECT_EQ(read, sizeof m);
    out.push_back(m);
  }
  return out;
}

std::vector<DWORD> CcmFixture::TakeLoginKinds() {
  std::vector<DWORD> kinds;
  for (const WYS_LoginMessage& m : TakeLogin()) kinds.push_back(m.dwKind);
  return kinds;
}

std::vector<DWORD> CcmFixture::TakeOwnQueue() {
  std::vector<DWORD> codes;
  WYS_ServiceQueue* q = ServiceQueueOf(ctx_, WYS_QUEUE_CCM);
  // A thread running the cache's loop takes from this same queue, so this is for tests that call
  // Handle themselves.
  while (WaitForSingleObject(q->Semaphore, 0) == WAIT_OBJECT_0) {
    WYS_ServiceMessage* m = TakeServiceMessage(ctx_, WYS_QUEUE_CCM);
    if (!m) continue;
    codes.push_back(m->Code);
    ReturnServiceMessage(ctx_, WYS_QUEUE_CCM, m);
  }
  return codes;
}

}  // namespace ccmtest
