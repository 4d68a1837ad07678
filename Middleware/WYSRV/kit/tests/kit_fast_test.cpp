// EAP-FAST through the glue with the PAC store PacVault in a services host: the PAC
// provisioned by the server is stored through "PSS1:" and serves the next authentication;
// an A-ID of 32 bytes never reaches the store. The PAC-store client is opened once per
// process, so the whole story is one test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>

#include "cm/pss_client.h"
#include "kit_glue_fixture.h"
#include "kvtest/hosts.h"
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
  bool SawText(const std::u16string& text) {
    for (auto& t : service_->Texts())
      if (t == text) return true;
    return false;
  }
  // The access point goes away and comes back as described; then authentication starts
  // again.
  void Again(const AirState& next, const WYS_Profile& profile) {
    Leave(next);
    Connect(profile, "CORP", 8, 3);
  }
};

TEST_F(KitFast, PacProvisionedIntoPacVaultServesTheNextAuthentication) {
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
  ASSERT_TRUE(kvtest::WaitUntil([] { return PssOpenStore() == 0; }));

  Bring(Corp(kAid));
  const WYS_Profile fast = AliceProfile(WYS_AUTH_EAP_FAST, WYS_INNER_MSCHAPV2);

  // Without a PAC and without automatic provisioning: no PAC, reason 2.
  service_->SetOptions([](WYS_Options& o) { o.dwPACAutoProvisioning = 0; });
  Connect(fast, "CORP", 8, 3);
  ASSERT_TRUE(WaitFor([&] { return SawText(u"No appropriate PAC."); }))
      << ::testing::PrintToString(RequestSequence()) << ::testing::PrintToString(Statuses());
  ASSERT_TRUE(WaitFor([&] { return !Reasons().empty(); }));
  EXPECT_EQ(Reasons(), std::vector<DWORD>{CM_NOT_AUTH_OTHER_REASON});
  EXPECT_TRUE(StoredPacs().empty());

  // A server whose A-ID has 32 bytes: its PAC is refused before anything reaches the store.
  service_->SetOptions([](WYS_Options& o) { o.dwPACAutoProvisioning = 1; });
  Again(Corp(kLongAid), fast);
  ASSERT_TRUE(WaitFor([&] { return SawText(u"Failed to save PAC: PS Bad Parameter."); }))
      << ::testing::PrintToString(RequestSequence()) << ::testing::PrintToString(Statuses())
      << ::testing::PrintToString(Reasons()) << ::testing::PrintToString(service_->Texts());
  EXPECT_TRUE(StoredPacs().empty());
  ASSERT_TRUE(WaitFor([&] { return !Reasons().empty(); }));
  EXPECT_EQ(Reasons(), std::vector<DWORD>{CM_NOT_AUTH_AFTER_AUTO_PAC_PROVISIONING});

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

  // The client's own check: 32 bytes answer 10 (the store itself would answer 87).
  PSS_Pac longAid{};
  longAid.PacType = 1;
  longAid.dwAIDlen = 32;
  longAid.dwIIDlen = 5;
  std::memcpy(longAid.IID, "alice", 5);
  EXPECT_EQ(PssAddPac(&longAid), PS_BAD_PARAMETER);
}

}  // namespace
