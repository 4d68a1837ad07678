// The handlers that change the store, run in the test's own process against the service's
// stores and queues (no worker thread takes the queues, so the test decides when they are
// full): a record whose texts fill their fields is refused before anything is stored, and
// a change whose events cannot be posted does not happen.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kvtest/wait.h"
#include "devshim/shim_server.h"
#include "kvtest/kvtest.h"
#include "plat/kernel_diag.h"
#include "plat/sync.h"
#include "service_fixture.h"
#include "wys/api_records.h"
#include "wys/api_request.h"
#include "wys/credentials.h"
#include "wys/options.h"
#include "wys/profile.h"
#include "wys/service_codes.h"
#include "wysrv/api_call.h"
#include "wysrv/connection_handlers.h"
#include "wysrv/profile_handlers.h"
#include "wysrv/service_context.h"
#include "wysrv/service_helpers.h"
#include "wysrv/service_queues.h"
#include "wysrv/service_store.h"

namespace {

using Handler = void (*)(WysApiCall&);
using Bytes = std::vector<BYTE>;

template <class T>
Bytes BytesOf(const T& record) {
  const BYTE* p = reinterpret_cast<const BYTE*>(&record);
  return Bytes(p, p + sizeof record);
}

Bytes SelectRecord(const WYS_Profile& p, DWORD persistence) {
  Bytes r(WYS_SELECT_REQUEST_SIZE, 0);
  std::memcpy(r.data() + WYS_SELECT_GUID_OFFSET, p.pszProfileID, sizeof p.pszProfileID);
  std::memcpy(r.data() + WYS_SELECT_PERSISTENCE_OFFSET, &persistence, 4);
  return r;
}

Bytes IdRecord(const WYS_Profile& p) {
  WYS_ProfileId id{};
  std::memcpy(id.pszProfileID, p.pszProfileID, sizeof id.pszProfileID);
  return BytesOf(id);
}

void SetText(WCHAR* field, size_t units, const std::u16string& text) {
  std::memset(field, 0, units * sizeof(WCHAR));
  std::memcpy(field, text.data(), std::min(units, text.size()) * sizeof(WCHAR));
}

class StoreChangesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx_ = std::make_unique<WYS_ServiceContext>();
    ServiceLockInit(ctx_.get());
    ServiceQueuesInit(ctx_.get());
    ASSERT_TRUE(ServiceQueuesCreateSemaphores(ctx_.get()));
    InterlockedExchange(&g_ServiceEnabled, 1);
    LoadServiceStore(ctx_.get());
    store_ = ServiceProfileStore();
    ASSERT_NE(store_, nullptr);
    ASSERT_TRUE(store_->IsStoreLoaded());
  }

  void TearDown() override {
    ReleaseServiceStore();
    ServiceQueuesDelete(ctx_.get());
    ServiceLockDelete(ctx_.get());
  }

  // Runs a handler as the dispatcher does (under the service lock) and returns its status.
  DWORD Call(Handler handler, DWORD function, const Bytes& data) {
    SHIM_SERVER_RECORD record;
    WysApiCall call;
    call.Ctx = ctx_.get();
    call.Record = &record;
    call.Function = function;
    call.Data = data.data();
    call.DataLength = DWORD(data.size());
    call.OutputLength = WYS_API_REQUEST_OVERHEAD;
    record.Status = WYS_STATUS_NO_RESOURCES;
    ServiceLockEnter(ctx_.get());
    handler(call);
    ServiceLockLeave(ctx_.get());
    FreeTracked(call.Tracking, &call.TrackingCount);
    return record.Status;
  }

  WYS_Profile NewProfile(const std::u16string& name) {
    WYS_Profile p{};
    EXPECT_TRUE(wys::FillDefaultProfile(&p, 0));
    EXPECT_TRUE(wys::MakeProfileGuid(&p));
    SetText(p.pszName, WYS_PROFILE_NAME_LEN, name);
    SetText(p.pszSSID, WYS_SSID_LEN, u"ssid");
    return p;
  }

  WYS_Options Options() {
    WYS_Options o{};
    store_->Options().GetOptions(&o);
    return o;
  }

  // Takes every free buffer of a kind, as if its worker thread had stopped taking them.
  void Fill(DWORD kind) {
    while (PostServiceMessage(ctx_.get(), kind, 1, 0, nullptr) == 0) {
    }
    ASSERT_EQ(QueueCount(&ServiceQueueOf(ctx_.get(), kind)->Pending), WYS_QUEUE_BUFFERS);
  }
  void Drain(DWORD kind) { FlushServiceQueue(ctx_.get(), kind); }

  kvtest::TempDevice device_;
  std::unique_ptr<WYS_ServiceContext> ctx_;
  wys::ProfileStore* store_ = nullptr;
};

// A text that fills its whole field (no NUL within its width), per field.
struct FieldCase {
  const char* name;
  void (*fill)(WYS_Profile&);
};

template <size_t N>
void FillWhole(WCHAR (&field)[N]) {
  for (WCHAR& u : field) u = u'A';
}

const FieldCase kProfileFields[] = {
    {"name", [](WYS_Profile& p) { FillWhole(p.pszName); }},
    {"ssid", [](WYS_Profile& p) { FillWhole(p.pszSSID); }},
    {"wep key 1", [](WYS_Profile& p) { FillWhole(p.pszWEPKey[0]); }},
    {"wep key 4", [](WYS_Profile& p) { FillWhole(p.pszWEPKey[3]); }},
    {"pass phrase", [](WYS_Profile& p) { FillWhole(p.pszPassphrase); }},
    {"server name", [](WYS_Profile& p) { FillWhole(p.pszServerName); }},
    {"user password", [](WYS_Profile& p) { FillWhole(p.pszUserPwd); }},
    {"ip address", [](WYS_Profile& p) { FillWhole(p.pszIPV4Address); }},
    {"country code", [](WYS_Profile& p) { FillWhole(p.pszCountryCode); }},
};

TEST_F(StoreChangesTest, AProfileWhoseTextFillsItsFieldIsRefusedBeforeAnythingIsStored) {
  const WYS_Profile kept = NewProfile(u"Kept");
  ASSERT_EQ(Call(ApiSetProfile, WYS_API_SET_PROFILE, BytesOf(kept)), WYS_SUCCESS);
  for (const FieldCase& c : kProfileFields) {
    SCOPED_TRACE(c.name);
    // A new profile and a rewrite of the stored one.
    WYS_Profile fresh = NewProfile(u"Fresh");
    c.fill(fresh);
    EXPECT_EQ(Call(ApiSetProfile, WYS_API_SET_PROFILE, BytesOf(fresh)), WYS_STATUS_INVALID_INPUT);
    WYS_Profile rewrite = kept;
    c.fill(rewrite);
    EXPECT_EQ(Call(ApiSetProfile, WYS_API_SET_PROFILE, BytesOf(rewrite)), WYS_STATUS_INVALID_INPUT);
    // The store refuses it too, whoever hands it over.
    DWORD status = 0;
    EXPECT_FALSE(store_->AddOrReplaceProfile(&rewrite, &status));
    EXPECT_EQ(status, WYS_STATUS_INVALID_INPUT);

    EXPECT_EQ(store_->GetProfileCount(), 1u);
    WYS_Profile listed{};
    ASSERT_TRUE(store_->CopyProfileByGuid(kept.pszProfileID, &listed));
    EXPECT_EQ(std::u16string(listed.pszName), u"Kept");
    EXPECT_EQ(std::u16string(listed.pszSSID), u"ssid");
    EXPECT_FALSE(store_->CopyProfileByGuid(fresh.pszProfileID, &listed));
  }
  // Texts one unit shorter than their fields are taken whole.
  WYS_Profile longest = NewProfile(std::u16string(WYS_PROFILE_NAME_LEN - 1, u'n'));
  SetText(longest.pszPassphrase, WYS_PASSPHRASE_LEN, std::u16string(WYS_PASSPHRASE_LEN - 1, u'p'));
  ASSERT_EQ(Call(ApiSetProfile, WYS_API_SET_PROFILE, BytesOf(longest)), WYS_SUCCESS);
  WYS_Profile listed{};
  ASSERT_TRUE(store_->CopyProfileByGuid(longest.pszProfileID, &listed));
  EXPECT_EQ(std::u16string(listed.pszName), std::u16string(WYS_PROFILE_NAME_LEN - 1, u'n'));
  EXPECT_EQ(std::u16string(listed.pszPassphrase), std::u16string(WYS_PASSPHRASE_LEN - 1, u'p'));
}

TEST_F(StoreChangesTest, OptionsWhoseTextFillsItsFieldAreRefusedBeforeAnythingIsStored) {
  const WYS_Options before = Options();
  struct OptionsCase {
    const char* name;
    void (*fill)(WYS_Options&);
  };
  const OptionsCase cases[] = {
      {"lock password", [](WYS_Options& o) { FillWhole(o.pszLockPassword); }},
      {"country code", [](WYS_Options& o) { FillWhole(o.pszCountryCode); }},
  };
  for (const OptionsCase& c : cases) {
    SCOPED_TRACE(c.name);
    WYS_Options o = before;
    o.dwRFBand ^= 1;
    c.fill(o);
    EXPECT_EQ(Call(ApiSetOptions, WYS_API_SET_OPTIONS, BytesOf(o)), WYS_STATUS_INVALID_INPUT);
    EXPECT_FALSE(store_->Options().SetOptions(o));
    const WYS_Options after = Options();
    EXPECT_EQ(std::memcmp(&after, &before, sizeof after), 0);
  }
  EXPECT_EQ(QueueCount(&ServiceQueueOf(ctx_.get(), WYS_QUEUE_CM)->Pending), 0u);
}

// Each store change with the queue it must post to kept full: refused with 0xC000009A
// after the bounded wait, and the store as it was; with room again it goes through.
TEST_F(StoreChangesTest, AChangeWhoseEventCannotBePostedLeavesTheStoreAsItWas) {
  const WYS_Profile listed = NewProfile(u"Listed");
  ASSERT_EQ(Call(ApiSetProfile, WYS_API_SET_PROFILE, BytesOf(listed)), WYS_SUCCESS);
  Drain(WYS_QUEUE_CCM);
  WYS_Options roamingOff = Options();
  roamingOff.dwProfileRoaming &= ~WYS_OPTIONS_PROFILE_ROAMING;
  WYS_Options otherBand = Options();
  otherBand.dwRFBand ^= 1;
  const WYS_Profile fresh = NewProfile(u"Fresh");
  WYS_Profile renamed = listed;
  SetText(renamed.pszName, WYS_PROFILE_NAME_LEN, u"Renamed");

  struct ChangeCase {
    const char* name;
    DWORD kind;  // the queue kept full
    Handler handler;
    DWORD function;
    Bytes data;
    bool roamingOffFirst;
  };
  const ChangeCase cases[] = {
      {"set profile, new", WYS_QUEUE_CCM, ApiSetProfile, WYS_API_SET_PROFILE, BytesOf(fresh), false},
      {"set profile, rewrite", WYS_QUEUE_CCM, ApiSetProfile, WYS_API_SET_PROFILE, BytesOf(renamed), false},
      {"set options", WYS_QUEUE_CM, ApiSetOptions, WYS_API_SET_OPTIONS, BytesOf(otherBand), false},
      {"delete profile", WYS_QUEUE_CCM, ApiDeleteProfile, WYS_API_DELETE_PROFILE, IdRecord(listed), false},
      {"cancel persistence", WYS_QUEUE_CM, ApiCancelPersistence, WYS_API_CANCEL_PERSISTENCE, {}, true},
      {"select, persistence off", WYS_QUEUE_CM, ApiSelectProfile, WYS_API_SELECT_PROFILE, SelectRecord(listed, 1),
       false},
      {"select, persistence on", WYS_QUEUE_CM, ApiSelectProfile, WYS_API_SELECT_PROFILE, SelectRecord(listed, 0),
       true},
  };
  for (const ChangeCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.roamingOffFirst) {
      ASSERT_TRUE(store_->Options().SetOptions(roamingOff));
    }
    const WYS_Options optionsBefore = Options();
    const DWORD countBefore = store_->GetProfileCount();
    WYS_Profile profileBefore{};
    ASSERT_TRUE(store_->CopyProfileByGuid(listed.pszProfileID, &profileBefore));

    ASSERT_NO_FATAL_FAILURE(Fill(c.kind));
    // The handler waits out its bounded wait for room on the device clock.
    EXPECT_EQ(kvtest::RunAdvancing([&] { return Call(c.handler, c.function, c.data); }), WYS_STATUS_NO_RESOURCES);
    const WYS_Options optionsAfter = Options();
    EXPECT_EQ(std::memcmp(&optionsAfter, &optionsBefore, sizeof optionsAfter), 0);
    EXPECT_EQ(store_->GetProfileCount(), countBefore);
    WYS_Profile profileAfter{};
    ASSERT_TRUE(store_->CopyProfileByGuid(listed.pszProfileID, &profileAfter));
    EXPECT_EQ(std::memcmp(&profileAfter, &profileBefore, sizeof profileAfter), 0);
    EXPECT_FALSE(store_->CopyProfileByGuid(fresh.pszProfileID, &profileAfter));
    // Nothing was posted to the other queue either.
    const DWORD other = c.kind == WYS_QUEUE_CM ? WYS_QUEUE_CCM : WYS_QUEUE_CM;
    EXPECT_EQ(QueueCount(&ServiceQueueOf(ctx_.get(), other)->Pending), 0u);
    Drain(c.kind);
  }

  // With room the same changes go through (the delete last, and the profile written back).
  EXPECT_EQ(Call(ApiSetOptions, WYS_API_SET_OPTIONS, BytesOf(otherBand)), WYS_SUCCESS);
  EXPECT_EQ(Options().dwRFBand, otherBand.dwRFBand);
  EXPECT_EQ(Call(ApiSetProfile, WYS_API_SET_PROFILE, BytesOf(renamed)), WYS_SUCCESS);
  WYS_Profile after{};
  ASSERT_TRUE(store_->CopyProfileByGuid(listed.pszProfileID, &after));
  EXPECT_EQ(std::u16string(after.pszName), u"Renamed");
  EXPECT_EQ(Call(ApiDeleteProfile, WYS_API_DELETE_PROFILE, IdRecord(listed)), WYS_SUCCESS);
  EXPECT_EQ(store_->GetProfileCount(), 0u);
}

// A reservation that finds the queue full waits for its worker thread to give a buffer back
// and then goes through.
TEST_F(StoreChangesTest, AChangeWaitsForALaggingWorkerThread) {
  ASSERT_NO_FATAL_FAILURE(Fill(WYS_QUEUE_CCM));
  HANDLE freeEvent = ServiceQueueOf(ctx_.get(), WYS_QUEUE_CCM)->FreeEvent;
  ASSERT_NE(freeEvent, nullptr);
  const WYS_Profile fresh = NewProfile(u"Fresh");
  DWORD status = 0;
  std::thread caller([&] { status = Call(ApiSetProfile, WYS_API_SET_PROFILE, BytesOf(fresh)); });
  // The consumer gives one buffer back once the caller waits for it.
  const bool waited = kvtest::WaitUntil([&] { return plat::kernel::WaitersOf(freeEvent) == 1; });
  if (waited) ReturnServiceMessage(ctx_.get(), WYS_QUEUE_CCM, TakeServiceMessage(ctx_.get(), WYS_QUEUE_CCM));
  caller.join();
  EXPECT_TRUE(waited);
  EXPECT_EQ(status, WYS_SUCCESS);
  EXPECT_EQ(store_->GetProfileCount(), 1u);
}

}  // namespace
