/*
 * Builds a service context inside the test process, with the radio's loop-back pointed at a
 * recording channel and the log poster at a lambda that collects message texts. SetUp goes from
 * clock to context, lock and queues, then poster, radio and store; TearDown releases store and
 * radio before the queues and lock. Recorded calls and texts pile up under separate mutexes until
 * a test clears or takes them.
 */
#include "radio_state_fixture.h"

#include <algorithm>
#include <cstring>

#include "kvtest/wait.h"
#include "plat/byteorder.h"
#include "plat/ndis.h"
#include "plat/sync.h"
#include "wys/guid_text.h"
#include "wyslog/log_ring.h"
#include "wyslog/status_text.h"
#include "wysrv/service_queues.h"
#include "wysrv/service_radio.h"
#include "wysrv/service_store.h"

namespace rstest {

Bytes Word(DWORD v) {
  Bytes b(4);
  plat::StoreLe32(b.data(), v);
  return b;
}

DWORD RecordingChannel::Query(DWORD oid, void* buffer, DWORD length, DWORD* done) {
  std::lock_guard<std::mutex> g(lock_);
  // Logged before the lookup, so a query without an answer is recorded too.
  calls_.push_back({false, oid, {}});
  if (done) *done = 0;
  auto r = replies_.find(oid);
  if (r == replies_.end()) return NDIS_STATUS_NOT_SUPPORTED;
  // A 6-byte answer read into a 4-byte buffer is cut to 4 with the table's status unchanged; a
  // null buffer still gets the count in done.
  const size_t n = std::min<size_t>(r->second.data.size(), length);
  if (buffer && n) std::memcpy(buffer, r->second.data.data(), n);
  if (done) *done = DWORD(n);
  return r->second.status;
}

DWORD RecordingChannel::Set(DWORD oid, const void* buffer, DWORD length, DWORD* done) {
  OidCall call{true, oid, {}};
  if (buffer) call.data.assign(static_cast<const BYTE*>(buffer), static_cast<const BYTE*>(buffer) + length);
  std::lock_guard<std::mutex> g(lock_);
  calls_.push_back(std::move(call));
  if (done) *done = length;
  return 0;
}

void RecordingChannel::Answer(DWORD oid, Bytes data, DWORD status) {
  std::lock_guard<std::mutex> g(lock_);
  // Replaces an earlier answer for the OID and serves every later query; Clear drops only the
  // calls.
  replies_[oid] = Reply{std::move(data), status};
}

std::vector<OidCall> RecordingChannel::Calls() {
  std::lock_guard<std::mutex> g(lock_);
  return calls_;
}

void RecordingChannel::Clear() {
  std::lock_guard<std::mutex> g(lock_);
  calls_.clear();
}

void RadioStateFixture::SetUp() {
  kvtest::UseClock(kvtest::ClockMode::Virtual);
  ctx_ = std::make_unique<WYS_ServiceContext>();
  ctx_->Tag = WYS_CONTEXT_TAG;
  ctx_->RadioType = WYS_RADIO_TYPE_TALVEX;
  ctx_->StopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ServiceLockInit(ctx_.get());
  ServiceQueuesInit(ctx_.get());
  ASSERT_TRUE(ServiceQueuesCreateSemaphores(ctx_.get()));
  std::memcpy(ctx_->AdapterName, u"PCCARD\\TALVEX1", sizeof(u"PCCARD\\TALVEX1"));
  // Installed ahead of the radio and the store, so texts posted while they start are caught as
  // well.
  LogSetPoster([this](WYS_ServiceContext*, DWORD kind, DWORD code, DWORD length, const void* data) -> DWORD {
    if (kind == WYS_QUEUE_LOG && code == WYS_LOG_MESSAGE_ENTRY && length == sizeof(WYS_LogEntry)) {
      WYS_LogEntry entry;
      std::memcpy(&entry, data, sizeof(entry));
      size_t n = 0;
      while (n < WYS_LOG_TEXT_CHARS && entry.szText[n]) ++n;
      std::u16string line(entry.szText, n);
      std::lock_guard<std::mutex> g(textLock_);
      // A 14-character line keeps its last 4; one shorter than 10 is kept whole.
      texts_.push_back(line.size() >= 10 ? line.substr(10) : line);
    }
    return 0;
  });
  ASSERT_TRUE(ServiceRadioInit(ctx_.get()));
  ServiceRadioContext()->loopback = &channel_;
  LoadServiceStore(ctx_.get());
  ASSERT_NE(ServiceProfileStore(), nullptr);
}

void RadioStateFixture::TearDown() {
  ReleaseServiceStore();
  ServiceRadioRelease();
  // The poster captures this fixture, so it must be gone before the fixture is destroyed.
  LogSetPoster(nullptr);
  ServiceQueuesDelete(ctx_.get());
  ServiceLockDelete(ctx_.get());
  CloseHandle(ctx_->StopEvent);
}

wys::ProfileStore& RadioStateFixture::Store() { return *ServiceProfileStore(); }

void RadioStateFixture::SetOptions(void (*change)(WYS_Options&)) {
  WYS_Options options;
  Store().Options().GetOptions(&options);
  change(options);
  ASSERT_TRUE(Store().Options().SetOptions(options));
}

WYS_Profile RadioStateFixture::AddCurrentProfile(bool enabled) {
  WYS_Profile p{};
  if (auto d = wys::NewDefaultProfile(0)) p = *d;
  // A fresh GUID makes repeated calls add profiles instead of replacing one.
  wys::MakeGuidText(p.pszProfileID, WYS_GUID_TEXT_LEN);
  if (enabled)
    p.dwFlags |= WYS_PROFILE_FLAG_ENABLED;
  else
    p.dwFlags &= ~WYS_PROFILE_FLAG_ENABLED;
  DWORD status = 0;
  EXPECT_TRUE(Store().AddOrReplaceProfile(&p, &status)) << status;
  // Read back by GUID, so the current and returned profile is the store's copy, not the local one.
  WYS_Profile listed{};
  EXPECT_TRUE(Store().CopyProfileByGuid(p.pszProfileID, &listed));
  EXPECT_TRUE(Store().SetCurrentProfile(&listed));
  return listed;
}

std::vector<std::u16string> RadioStateFixture::TakeTexts() {
  std::lock_guard<std::mutex> g(textLock_);
  std::vector<std::u16string> out;
  // Swapping under the lock puts a text posted meanwhile in this batch or the next, never in both.
  out.swap(texts_);
  return out;
}

}  // namespace rstest
