/*
 * Runs the connection manager inside the test process against a channel that records every request
 * instead of reaching a radio. Queries are answered from replies that a test has stored, and
 * writes succeed after an optional hook has run. The fixture builds the service context, queues,
 * radio, store and timers in that order, then attaches the channel and collects log lines through
 * a poster. Calls and texts each have their own lock, because service threads may add to them
 * while a test reads.
 */
#include "cm_fixture.h"

#include <algorithm>
#include <cstring>

#include "kvtest/wait.h"
#include "plat/byteorder.h"
#include "plat/ndis.h"
#include "plat/ndis_host.h"
#include "plat/sync.h"
#include "plat/time.h"
#include "wys/guid_text.h"
#include "wyslog/log_ring.h"
#include "wyslog/status_text.h"
#include "wysrv/connection_manager.h"
#include "wysrv/profile_selection.h"
#include "wysrv/service_queues.h"
#include "wysrv/service_radio.h"
#include "wysrv/service_store.h"

namespace cmtest {

// Gives the value in little-endian order whatever the host uses: 30 becomes 1E 00 00 00.
Bytes Word(DWORD v) {
  Bytes b(4);
  plat::StoreLe32(b.data(), v);
  return b;
}

// Records the query even when no reply is stored, in which case the result is "not supported" with
// zero bytes done. The reply is copied under the lock, so the caller's buffer is filled without
// holding it.
DWORD RecordingChannel::Query(DWORD oid, void* buffer, DWORD length, DWORD* done) {
  Reply reply;
  bool known = false;
  {
    std::lock_guard<std::mutex> g(lock_);
    calls_.push_back({false, oid, {}, plat::clock::NowMs()});
    auto r = replies_.find(oid);
    if (r != replies_.end()) {
      reply = r->second;
      known = true;
    }
  }
  if (done) *done = 0;
  if (!known) return NDIS_STATUS_NOT_SUPPORTED;
  const size_t n = std::min<size_t>(reply.data.size(), length);
  if (buffer && n) std::memcpy(buffer, reply.data.data(), n);
  // A claimed count replaces the true one, which lets a test report more or fewer bytes than were
  // copied. Otherwise an 8-byte reply to a 4-byte buffer reports 4.
  if (done) *done = reply.claimed != 0xFFFFFFFFu ? reply.claimed : DWORD(n);
  return reply.status;
}

DWORD RecordingChannel::Set(DWORD oid, const void* buffer, DWORD length, DWORD* done) {
  OidCall call{true, oid, {}, plat::clock::NowMs()};
  if (buffer) call.data.assign(static_cast<const BYTE*>(buffer), static_cast<const BYTE*>(buffer) + length);
  // Called before the lock is taken, so the hook may block or let other threads use the channel.
  // Calls made meanwhile are listed ahead of this one, although its time stamp is older.
  if (duringSet) duringSet(oid);
  std::lock_guard<std::mutex> g(lock_);
  calls_.push_back(std::move(call));
  if (done) *done = length;
  return 0;
}

// Replaces any earlier reply for the OID. It serves every later query and outlives Clear(), which
// empties only the call list.
void RecordingChannel::Answer(DWORD oid, Bytes data, DWORD status, DWORD claimed) {
  std::lock_guard<std::mutex> g(lock_);
  replies_[oid] = Reply{std::move(data), status, claimed};
}

std::vector<OidCall> RecordingChannel::Calls() {
  std::lock_guard<std::mutex> g(lock_);
  return calls_;
}

std::vector<OidCall> RecordingChannel::Sets() {
  std::vector<OidCall> sets;
  for (const OidCall& c : Calls())
    if (c.set) sets.push_back(c);
  return sets;
}

void RecordingChannel::Clear() {
  std::lock_guard<std::mutex> g(lock_);
  calls_.clear();
}

Bytes BssidList(const std::vector<Bss>& entries) {
  Bytes list = Word(DWORD(entries.size()));
  for (const Bss& e : entries) {
    Bytes entry(e.length, 0);
    NDIS_WLAN_BSSID b{};
    b.Length = e.length;
    // An explicit length overrides the real one, so an entry can announce an SSID size that does
    // not match its text.
    b.Ssid.SsidLength = e.ssidLength != 0xFFFFFFFFu ? e.ssidLength : ULONG(e.ssid.size());
    std::memcpy(b.Ssid.Ssid, e.ssid.data(), std::min<size_t>(e.ssid.size(), 32));
    b.Rssi = -50;
    b.NetworkTypeInUse = Ndis802_11DS;
    b.InfrastructureMode = NDIS_802_11_NETWORK_INFRASTRUCTURE(e.mode);
    // An entry shorter than the structure is cut off, and a longer one keeps zeros after it.
    std::memcpy(entry.data(), &b, std::min<size_t>(sizeof(b), entry.size()));
    list.insert(list.end(), entry.begin(), entry.end());
  }
  return list;
}

WYS_Profile NewProfile(const std::u16string& name, const std::u16string& ssid) {
  WYS_Profile p{};
  if (auto d = wys::NewDefaultProfile(0)) p = *d;
  std::memset(p.pszName, 0, sizeof(p.pszName));
  std::memset(p.pszSSID, 0, sizeof(p.pszSSID));
  for (size_t i = 0; i < name.size() && i + 1 < WYS_PROFILE_NAME_LEN; ++i) p.pszName[i] = name[i];
  for (size_t i = 0; i < ssid.size() && i + 1 < WYS_SSID_LEN; ++i) p.pszSSID[i] = ssid[i];
  // Gives each profile an ID of its own in place of the default's; Add finds the stored copy by
  // it.
  wys::MakeGuidText(p.pszProfileID, WYS_GUID_TEXT_LEN);
  p.dwFlags |= WYS_PROFILE_FLAG_ENABLED;
  return p;
}

// Stops at max as well as at a zero, so a field without a terminator is not read past its end.
std::u16string Text(const WCHAR* units, size_t max) {
  size_t n = 0;
  while (n < max && units[n]) ++n;
  return std::u16string(units, n);
}

void CmFixture::SetUp() {
  kvtest::UseClock(kvtest::ClockMode::Virtual);
  ctx_ = std::make_unique<WYS_ServiceContext>();
  ctx_->Tag = WYS_CONTEXT_TAG;
  ctx_->RadioType = radioType_;
  ctx_->StopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ServiceQueuesInit(ctx_.get());
  ASSERT_TRUE(ServiceQueuesCreateSemaphores(ctx_.get()));
  LogSetPoster([this](WYS_ServiceContext*, DWORD kind, DWORD code, DWORD length, const void* data) -> DWORD {
    if (kind == WYS_QUEUE_LOG && code == WYS_LOG_MESSAGE_ENTRY && length == sizeof(WYS_LogEntry)) {
      WYS_LogEntry entry;
      std::memcpy(&entry, data, sizeof(entry));
      std::u16string line = Text(entry.szText, WYS_LOG_TEXT_CHARS);
      std::lock_guard<std::mutex> g(textLock_);
      // Drops the first ten units of a log line so that tests compare the message alone; shorter
      // lines are kept whole.
      texts_.push_back(line.size() >= 10 ? line.substr(10) : line);
    }
    return 0;
  });
  ASSERT_TRUE(ServiceRadioInit(ctx_.get()));
  // Attached after ServiceRadioInit and before the store is loaded, so requests from then on meet
  // the recorder.
  ServiceRadioContext()->loopback = &channel_;
  LoadServiceStore(ctx_.get());
  ASSERT_NE(ServiceProfileStore(), nullptr);
  CmTimersInit(ctx_.get());
  std::memset(&CmState(), 0, sizeof(ConnectionManagerState));
  CmState().AuthenticationTimeout = WYS_AUTH_TIMEOUT_DEFAULT_MS;
  AllocScanBuffer();
}

void CmFixture::TearDown() {
  ReleaseConnectionManager();
  ReleaseServiceStore();
  ServiceRadioRelease();
  // The poster captures this fixture, so it is removed before the fixture goes away, but after the
  // releases above, which may still log.
  LogSetPoster(nullptr);
  ServiceQueuesDelete(ctx_.get());
  CloseHandle(ctx_->StopEvent);
  // The wrapper's timer thread waits on this device's objects: the next test's device gets
  // a new one.
  plat::ndis::Shutdown();
}

wys::ProfileStore& CmFixture::Store() { return *ServiceProfileStore(); }

// Uses EXPECT because the ASSERT macros need a function returning void. If the lookup fails, the
// caller gets a zeroed profile.
WYS_Profile CmFixture::Add(const WYS_Profile& profile) {
  DWORD status = 0;
  EXPECT_TRUE(Store().AddOrReplaceProfile(&profile, &status)) << status;
  WYS_Profile listed{};
  EXPECT_TRUE(Store().CopyProfileByGuid(profile.pszProfileID, &listed));
  return listed;
}

// Reads, changes and writes back the whole set, so options that the callback leaves alone keep
// their values.
void CmFixture::SetOptions(void (*change)(WYS_Options&)) {
  WYS_Options options;
  Store().Options().GetOptions(&options);
  change(options);
  ASSERT_TRUE(Store().Options().SetOptions(options));
}

// The swap empties the list, so each call returns only the texts logged since the previous one.
std::vector<std::u16string> CmFixture::TakeTexts() {
  std::lock_guard<std::mutex> g(textLock_);
  std::vector<std::u16string> out;
  out.swap(texts_);
  return out;
}

}  // namespace cmtest
