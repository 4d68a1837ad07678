// EAP-FAST through the glue with the PAC store PacVault in a services host: the store opened
// by the glue once it is there, the PAC provisioned by the server stored through "PSS1:" and
// serving the next authentication; PACs the store cannot hold (an A-ID of 32 bytes, an
// A-ID-Info beyond its field) never reach the store and end their attempt. The PAC-store
// client is opened once per process, so the whole story is one test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>

#include "cm/pss_client.h"
#include "kit_glue_fixture.h"
#include "kvtest/hosts.h"
#include "kvtest/kvtest.h"
#include "kvtest/wait.h"
#include "pacvault/pss_service.h"
#include "plat/devices.h"
#include "wysrv/connection_manager.h"
#include "wysrv/kit_glue.h"
#include "wysrv/kit_requests.h"

namespace {

using namespace plat::air;
using kitglue::AliceProfile;
using kitglue::GlueAir;

constexpr const char* kAid = "4b56414944";  // "KVAID"
const std::string kLongAid(64, 'a');        // 32 bytes

// The access point "CORP" whose server provisions PACs with this A-ID.
AirState Corp(const std::string& aid) {
  AirState air = kitglue::Corp();
  air.servers[0].pacs = {{aid, "Kovane air", "", 3600}};
  return air;
}

std::vector<PSS_Pac> StoredPacs() {
  std::vector<PSS_Pac> out;
  DWORD slot = 0;
  if (PssOpenDirectory(PSS_SORT_NONE, &slot) != 0) return out;
  PSS_PacDescriptor d;
  while (PssNextDirectoryEntry(slot, &d) == 0) {
    PSS_Pac pac{};
    EXPECT_EQ(PssReadPac(&d, &pac), 0u);
    out.push_back(pac);
  }
  return out;
}

class KitFast : public GlueAir {
 protected:
  int CountText(const std::u16string& text) {
    int n = 0;
    for (auto& t : service_->Texts()) n += t == text;
    return n;
  }
  bool SawText(const std::u16string& text) { return CountText(text) > 0; }
  int CountEvents(DWORD code) const {
    int n = 0;
    for (const auto& e : events_) n += e.code == code;
    return n;
  }
  // The access point goes away and comes back as described; then authentication starts
  // again.
  void Again(const AirState& next, const WYS_Profile& profile) {
    Leave(next);
    Connect(profile, "CORP", 8, 3);
  }
};

// The store is open in a process of its own: it has loaded.
KV_CHILD(pac_store_ready) { return PssOpenStore() == 0 ? 0 : 1; }
// The number of PACs a process that opens the store now reads.
KV_CHILD(pac_count) { return PssOpenStore() == 0 ? int(StoredPacs().size()) : -1; }

TEST_F(KitFast, PacProvisionedIntoPacVaultServesTheNextAuthentication) {
  Bring(Corp(kAid));
  const WYS_Profile fast = AliceProfile(WYS_AUTH_EAP_FAST, WYS_INNER_MSCHAPV2);

  // Without a PAC store, a PAC and automatic provisioning: no PAC, reason 2.
  service_->SetOptions([](WYS_Options& o) { o.dwPACAutoProvisioning = 0; });
  Connect(fast, "CORP", 8, 3);
  ASSERT_TRUE(WaitFor([&] { return SawText(u"No appropriate PAC."); }))
      << ::testing::PrintToString(RequestSequence()) << ::testing::PrintToString(Statuses());
  ASSERT_TRUE(WaitFor([&] { return !Reasons().empty(); }));
  EXPECT_EQ(Reasons(), std::vector<DWORD>{CM_NOT_AUTH_OTHER_REASON});

  // The store comes up later. This process does not open it itself: the glue opens it when
  // it needs a PAC.
  kvtest::Host host;
  kvtest::ModuleEntry entry;
  entry.key = PSS_SERVICE_KEY;
  entry.dll = u"PacVault.dll";
  entry.prefix = u"PSS";
  kvtest::HostOptions options;
  options.role = plat::devices::HostRole::Services;
  options.entries = {entry};
  std::string error;
  ASSERT_TRUE(host.Start(options, &error)) << error;
  ASSERT_TRUE(kvtest::WaitUntil([] { return kvtest::RunChild("pac_store_ready") == 0; }));

  // PACs the store cannot hold: a server whose A-ID has 32 bytes (more than a provisioned
  // PAC's), one whose A-ID-Info is longer than its field. Each is reported once, nothing
  // reaches the store, and the attempt ends as a failed authentication (reason 2, before
  // the kit's reason 5 of the ended provisioning) with the profile set aside (cancelled)
  // instead of provisioning again.
  service_->SetOptions([](WYS_Options& o) { o.dwPACAutoProvisioning = 1; });
  const std::u16string refused = u"Failed to save PAC: PS Bad Parameter.";
  AirState longInfo = Corp(kAid);
  longInfo.servers[0].pacs[0].aidInfo = std::string(PSS_AID_INFO_SIZE + 1, 'i');
  const struct {
    const char* what;
    AirState air;
  } unheld[] = {{"a 32-byte A-ID", Corp(kLongAid)}, {"a 129-byte A-ID-Info", longInfo}};
  int reported = 0;
  for (const auto& c : unheld) {
    SCOPED_TRACE(c.what);
    Again(c.air, fast);
    ASSERT_TRUE(WaitFor([&] { return CountText(refused) == reported + 1 && Reasons().size() >= 2; }))
        << ::testing::PrintToString(RequestSequence()) << ::testing::PrintToString(Statuses())
        << ::testing::PrintToString(Reasons()) << ::testing::PrintToString(service_->Texts());
    ++reported;
    EXPECT_EQ(Reasons(), (std::vector<DWORD>{CM_NOT_AUTH_OTHER_REASON, CM_NOT_AUTH_AFTER_AUTO_PAC_PROVISIONING}));
    EXPECT_EQ(CountText(refused), reported) << "reported once";
    EXPECT_EQ(CountEvents(WYS_EVENT_CANCEL), 1) << "the profile is set aside";
    EXPECT_TRUE(SawText(u"Saving PAC."));
    EXPECT_TRUE(StoredPacs().empty());
  }

  // Provisioning: the server's PAC is saved in the store and the exchange ends with reason 5.
  Again(Corp(kAid), fast);
  ASSERT_TRUE(WaitFor([&] { return SawEvent(WYS_EVENT_NOT_AUTH, CM_NOT_AUTH_AFTER_AUTO_PAC_PROVISIONING); }))
      << ::testing::PrintToString(RequestSequence()) << ::testing::PrintToString(Reasons());
  const std::vector<std::string> provisioning = RequestSequence();
  ASSERT_GE(provisioning.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(provisioning.end() - 4, provisioning.end()),
            (std::vector<std::string>{"EAP_FAST_PROVISION_MODES", "EAP_FAST_PAC", "EAP_FAST_PAC_TYPES",
                                      "EAP_FAST_PAC_SAVE"}));
  EXPECT_TRUE(SawText(u"Requesting auto PAC provisioning."));
  EXPECT_TRUE(SawText(u"Saving PAC."));
  auto pacs = StoredPacs();
  ASSERT_EQ(pacs.size(), 1u);
  const PSS_Pac& stored = pacs[0];
  EXPECT_EQ(stored.PacType, PSS_PAC_TYPE_TUNNEL);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(stored.AID), stored.dwAIDlen), "KVAID");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(stored.IID), stored.dwIIDlen), "alice@KOVANE");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(stored.AIDInfo), stored.dwFriendLen), "Kovane air");
  EXPECT_EQ(stored.dwPACKeyLen, 32u);
  EXPECT_GT(stored.dwPACOpaqueLen, 0u);

  // The next authentication uses the stored PAC: no provisioning, no save, authenticated.
  Again(Corp(kAid), fast);
  ASSERT_TRUE(WaitFor([&] { return Authenticated() && StationAuthorized(); }, 5000))
      << ::testing::PrintToString(RequestSequence());
  // Setting the SSID again while joined makes the radio associate anew, so the access point
  // may start its exchange twice; the last exchange is the one that authenticated.
  const std::vector<std::string> sequence = RequestSequence();
  const auto last = std::find(sequence.rbegin(), sequence.rend(), "IDENTITY/0");
  ASSERT_NE(last, sequence.rend()) << ::testing::PrintToString(sequence);
  EXPECT_EQ(std::vector<std::string>(std::prev(last.base()), sequence.end()),
            (std::vector<std::string>{"IDENTITY/0", "EAP_METHODS/0", "EAP_METHODS/1", "IDENTITY/1", "PASSWORD",
                                      "EAP_FAST_PROVISION_MODES", "EAP_FAST_PAC", "EAP_FAST_PAC_TYPES"}));
  EXPECT_FALSE(SawText(u"Refreshing PAC."));
  EXPECT_TRUE(Reasons().empty());
  EXPECT_EQ(StoredPacs().size(), 1u);

  // The store's process starts anew, as at a restart of the device: a process that opens the
  // store then reads the PAC from the store's file.
  ASSERT_TRUE(host.Stop());
  ASSERT_TRUE(host.Start(options, &error)) << error;
  ASSERT_TRUE(kvtest::WaitUntil([] { return kvtest::RunChild("pac_store_ready") == 0; }));
  EXPECT_EQ(kvtest::RunChild("pac_count"), 1);

  // The client's own check: 32 bytes answer 10 (the store itself would answer 87).
  PSS_Pac longAid{};
  longAid.PacType = 1;
  longAid.dwAIDlen = 32;
  longAid.dwIIDlen = 5;
  std::memcpy(longAid.IID, "alice", 5);
  EXPECT_EQ(PssAddPac(&longAid), PS_BAD_PARAMETER);
}

}  // namespace
