// The card under the NDIS wrapper with a test miniport module written against the card (not
// the radio's driver), and the PC Card socket that finds that miniport in the registry.
#include <gtest/gtest.h>

#include "kvtest/kvtest.h"
#include "kvtest/registry.h"
#include "kvtest/wait.h"
#include "plat/ndis.h"
#include "plat/ndis_pccard.h"
#include "plat/radiocard.h"
#include "plat/registry.h"

namespace {

// The same name is spelled out in the registry paths of writeInstallKeys, so a change here has to
// be made there too. The direct tests pass it to LoadMiniportModule; the socket tests let the
// registry supply it.
constexpr const char16_t* kDriver = u"KVRADIOMP";
constexpr const char16_t* kModule = u"KvRadioTestMp.dll";
// The direct tests give the adapter the name that the socket builds for itself from the Route
// entry KVRADIO1.
constexpr const char16_t* kAdapter = u"PCCARD\\KVRADIO1";
const std::vector<uint8_t> kRadioMac = {0x00, 0x1C, 0x7A, 0x4B, 0x10, 0x01};

// TearDown shuts the wrapper down before the members are destroyed, so an adapter left behind by a
// failed assertion goes while card_ and device_ still exist. The wrapper's state is shared by the
// whole process, and without this it would reach the next test.
class RadioCardOnNdis : public ::testing::Test {
 protected:
  void SetUp() override { kvtest::UseClock(kvtest::ClockMode::Virtual); }
  void TearDown() override { plat::ndis::Shutdown(); }

  std::vector<uint8_t> address(const std::u16string& adapter) {
    std::vector<uint8_t> mac(6);
    ULONG done = 0;
    // A failed query gives an empty vector, which cannot equal the six bytes of kRadioMac.
    if (plat::ndis::QueryAdapter(adapter, OID_802_3_CURRENT_ADDRESS, mac.data(), 6, &done) != NDIS_STATUS_SUCCESS)
      return {};
    return mac;
  }
  // The keys a radio driver's installation writes, naming the test miniport module.
  void writeInstallKeys() {
    // The socket key leads by its Miniport value to Comm\KVRADIOMP, whose ImagePath names the
    // module and whose Route names the instance KVRADIO1. A failed ASSERT here leaves only this
    // helper; the calling test goes on.
    ASSERT_TRUE(kvtest::SetText(u"Drivers\\PCMCIA\\Test-Radio", u"Dll", u"NDIS.DLL"));
    ASSERT_TRUE(kvtest::SetText(u"Drivers\\PCMCIA\\Test-Radio", u"Prefix", u"NDS"));
    ASSERT_TRUE(kvtest::SetText(u"Drivers\\PCMCIA\\Test-Radio", u"Miniport", kDriver));
    ASSERT_TRUE(kvtest::SetText(u"Comm\\KVRADIOMP", u"ImagePath", kModule));
    ASSERT_TRUE(kvtest::SetMultiText(u"Comm\\KVRADIOMP\\Linkage", u"Route", {u"KVRADIO1"}));
    ASSERT_TRUE(kvtest::SetText(u"Comm\\KVRADIO1", u"Group", u"NDIS"));
    // This is the template: on insertion its values turn up under Comm\PCCARD\KVRADIO1\Parms,
    // where the socket test reads BusType back.
    ASSERT_TRUE(kvtest::SetDword(u"Comm\\KVRADIO1\\Parms", u"BusType", 8));
  }
  // Gives 0xFFFFFFFF when the key or the value is missing, or when the value is longer than four
  // bytes, so a stored 0xFFFFFFFF cannot be told from a failure.
  DWORD parm(const std::u16string& key, const char16_t* name) {
    HKEY k = nullptr;
    DWORD value = 0, size = 4, type = 0;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return 0xFFFFFFFF;
    if (RegQueryValueExW(k, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS)
      value = 0xFFFFFFFF;
    RegCloseKey(k);
    return value;
  }

  kvtest::TempDevice device_;
  std::shared_ptr<plat::card::RadioCard> card_ = std::make_shared<plat::card::RadioCard>();
};

TEST_F(RadioCardOnNdis, TestMiniportDownloadsTheImageGetsReadyAndAsksThroughTheRings) {
  ASSERT_EQ(plat::ndis::LoadMiniportModule(kDriver, kModule), NDIS_STATUS_SUCCESS);
  plat::ndis::AdapterOptions options;
  options.bindTcpip = false;
  ASSERT_EQ(plat::ndis::AddAdapter(kAdapter, kDriver, card_, options), NDIS_STATUS_SUCCESS) << card_->lastError();
  EXPECT_EQ(card_->bootState(), plat::card::BootState::Running);
  EXPECT_EQ(card_->counters().recordsAccepted, 6u);
  // This query has to come before the counters are read: its reply raises the second of the two
  // interrupts expected below.
  EXPECT_EQ(address(kAdapter), kRadioMac);
  auto counters = plat::ndis::GetAdapterCounters(kAdapter);
  EXPECT_GE(counters.interrupts, 2u);  // the ready interrupt and the reply's
  EXPECT_GE(counters.deferredCalls, 2u);
  EXPECT_TRUE(plat::ndis::RemoveAdapter(kAdapter));
  EXPECT_EQ(card_->bootState(), plat::card::BootState::Rom);
  EXPECT_TRUE(plat::ndis::Diagnostics().empty());
}

TEST_F(RadioCardOnNdis, TimerSendsStatisticsOnTheDeviceClockThroughTheInterruptPath) {
  ASSERT_EQ(plat::ndis::LoadMiniportModule(kDriver, kModule), NDIS_STATUS_SUCCESS);
  ASSERT_EQ(plat::ndis::AddAdapter(kAdapter, kDriver, card_), NDIS_STATUS_SUCCESS) << card_->lastError();
  card_->StartTimer();
  // The count so far holds the deferred calls of initialisation; only a later one shows that a
  // report took the interrupt path.
  auto before = plat::ndis::GetAdapterCounters(kAdapter).deferredCalls;
  EXPECT_TRUE(kvtest::WaitUntil([&] { return card_->counters().statisticsReports >= 1; }, 20000));
  EXPECT_EQ(card_->heldMessages(), 0u);  // on the ring at once; the miniport's deferred handler takes it
  EXPECT_TRUE(kvtest::WaitUntil([&] { return plat::ndis::GetAdapterCounters(kAdapter).deferredCalls > before; }, 1000));
  card_->StopTimer();
  EXPECT_TRUE(plat::ndis::RemoveAdapter(kAdapter));
}

TEST_F(RadioCardOnNdis, WithheldAcknowledgeFailsInitialisationAndLeavesNothing) {
  ASSERT_EQ(plat::ndis::LoadMiniportModule(kDriver, kModule), NDIS_STATUS_SUCCESS);
  // Cleared after the module load, so the check for empty diagnostics below covers the failed
  // initialisation alone.
  plat::ndis::ClearDiagnostics();
  card_->WithholdAck(1);
  EXPECT_EQ(plat::ndis::AddAdapter(kAdapter, kDriver, card_), NDIS_STATUS_ADAPTER_NOT_FOUND);
  EXPECT_FALSE(plat::ndis::AdapterExists(kAdapter));
  EXPECT_TRUE(plat::ndis::Diagnostics().empty());
  EXPECT_EQ(plat::ndis::SharedMemoryInUse(), 0u);
}

TEST_F(RadioCardOnNdis, PcCardLoadsTheMiniportTheRegistryNamesAndLosesItWithTheCard) {
  writeInstallKeys();
  // Written before the insertion, and absent from the template: reading 7 afterwards shows that
  // filling in the template's values keeps what the instance already has.
  ASSERT_TRUE(kvtest::SetDword(u"Comm\\PCCARD\\KVRADIO1\\Parms", u"DriverVersion", 7));  // the instance's own
  ASSERT_EQ(plat::ndis::PcCardInserted(0, u"Test-Radio", card_), NDIS_STATUS_SUCCESS);
  EXPECT_TRUE(plat::ndis::AdapterExists(u"PCCARD\\KVRADIO1"));
  EXPECT_EQ(address(u"PCCARD\\KVRADIO1"), kRadioMac);
  EXPECT_EQ(parm(u"Comm\\PCCARD\\KVRADIO1\\Parms", u"BusType"), 8u);  // from the template
  EXPECT_EQ(parm(u"Comm\\PCCARD\\KVRADIO1\\Parms", u"DriverVersion"), 7u);
  // An occupied socket refuses a second card and keeps the first, which the removal below still
  // finds.
  EXPECT_EQ(plat::ndis::PcCardInserted(0, u"Test-Radio", card_), NDIS_STATUS_RESOURCE_CONFLICT);

  // Pulled out: the adapter goes and the module with it; the card is back to its ROM.
  EXPECT_TRUE(plat::ndis::PcCardRemoved(0, true));
  EXPECT_FALSE(plat::ndis::AdapterExists(u"PCCARD\\KVRADIO1"));
  EXPECT_FALSE(plat::ndis::UnloadMiniportDriver(kDriver));  // unloaded already
  EXPECT_EQ(card_->bootState(), plat::card::BootState::Rom);
  EXPECT_FALSE(plat::ndis::PcCardRemoved(0, false));

  // In again: a fresh load of the module.
  ASSERT_EQ(plat::ndis::PcCardInserted(0, u"Test-Radio", card_), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(address(u"PCCARD\\KVRADIO1"), kRadioMac);
  EXPECT_TRUE(plat::ndis::PcCardRemoved(0, false));
  EXPECT_TRUE(plat::ndis::Diagnostics().empty());
}

TEST_F(RadioCardOnNdis, CardWithoutInstalledDriverSitsInTheSocketWithItsReason) {
  // The insertion reports failure, yet the card occupies the socket: it is listed without an
  // adapter, and its removal later succeeds.
  ASSERT_EQ(plat::ndis::PcCardInserted(0, u"Test-Radio", card_), NDIS_STATUS_ADAPTER_NOT_FOUND);
  auto sockets = plat::ndis::PcCardSockets();
  ASSERT_EQ(sockets.size(), 1u);
  EXPECT_TRUE(sockets[0].adapter.empty());
  EXPECT_NE(sockets[0].problem.find("Drivers\\PCMCIA\\Test-Radio"), std::string::npos);
  EXPECT_TRUE(plat::ndis::Adapters().empty());
  writeInstallKeys();
  // Has to follow writeInstallKeys, which sets ImagePath to the real module. The lookup now gets
  // through the registry and fails at the file, hence a different status from the first insertion.
  ASSERT_TRUE(kvtest::SetText(u"Comm\\KVRADIOMP", u"ImagePath", u"NoSuchMiniport.dll"));
  // Installing the keys does not help a card already in the socket here; it is taken out first, as
  // an occupied socket would answer with a resource conflict.
  EXPECT_TRUE(plat::ndis::PcCardRemoved(0, false));
  EXPECT_EQ(plat::ndis::PcCardInserted(0, u"Test-Radio", card_), NDIS_STATUS_FILE_NOT_FOUND);
  EXPECT_TRUE(plat::ndis::PcCardRemoved(0, false));
}

}  // namespace
