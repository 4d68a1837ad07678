// The radio's registry parameters read through the NDIS wrapper's configuration, as the
// miniport reads them while it initialises: defaults, clamps, field sizes, strings in both
// widths, the derived values and the error log of a read that fails.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kvtest/kvtest.h"
#include "kvtest/registry.h"
#include "plat/device.h"
#include "plat/ndis.h"
#include "plat/ndis_host.h"
#include "plat/testmp.h"
#include "talvex/card_parameters.h"

namespace {

// Runs registry reads inside a minimal miniport's Initialize handler and checks the structures
// they fill. A test writes values under the Parms key, sets g_initialize and adds an adapter; the
// host then calls initialize, which passes the adapter and configuration handles on to
// g_initialize. Results come back through captured references, and strings are copied out before
// they are freed. SetUp loads the driver before an adapter is added, and TearDown shuts the host
// down and then checks that no parameter memory is left.
constexpr char16_t kDriver[] = u"PARAMTEST";
constexpr char16_t kInstance[] = u"TALVEX1";
// The middle part repeats kInstance; the two must change together, or the tests would write values
// the adapter does not read.
constexpr char16_t kParms[] = u"Comm\\TALVEX1\\Parms";

// What the test miniport does inside its Initialize handler.
std::function<NDIS_STATUS(NDIS_HANDLE adapter, NDIS_HANDLE config)> g_initialize;

// The status of g_initialize becomes the handler's answer, so a test decides whether its adapter
// comes up. g_initialize must be set before AddAdapter, because calling an empty std::function
// throws.
NDIS_STATUS initialize(PNDIS_STATUS openError, PUINT selected, PNDIS_MEDIUM media, UINT count, NDIS_HANDLE handle,
                       NDIS_HANDLE config) {
  *openError = NDIS_STATUS_SUCCESS;
  const UINT index = plat::ndis::testmp::FindMedium(media, count, NdisMedium802_3);
  // An index equal to count means that no 802.3 medium was offered, so *selected is left
  // unwritten.
  if (index == count) return NDIS_STATUS_UNSUPPORTED_MEDIA;
  *selected = index;
  // The adapter handle doubles as the miniport context, since this miniport keeps no state of its
  // own and its other handlers ignore the argument.
  NdisMSetAttributesEx(handle, handle, 0, NDIS_ATTRIBUTE_DESERIALIZE, NdisInterfacePci);
  return g_initialize(handle, config);
}
VOID halt(NDIS_HANDLE) {}
NDIS_STATUS reset(PBOOLEAN addressing, NDIS_HANDLE) {
  *addressing = FALSE;
  return NDIS_STATUS_SUCCESS;
}
NDIS_STATUS query(NDIS_HANDLE, NDIS_OID, PVOID, ULONG, PULONG, PULONG) { return NDIS_STATUS_NOT_SUPPORTED; }
NDIS_STATUS set(NDIS_HANDLE, NDIS_OID, PVOID, ULONG, PULONG, PULONG) { return NDIS_STATUS_NOT_SUPPORTED; }
VOID send(NDIS_HANDLE, PPNDIS_PACKET, UINT) {}

NDIS_STATUS entry(PDRIVER_OBJECT object, PUNICODE_STRING path) {
  NDIS_HANDLE wrapper;
  // This has to come first, because the registration below needs the wrapper handle it yields.
  NdisMInitializeWrapper(&wrapper, object, path, nullptr);
  // Zeroed, so the handlers not assigned below are null.
  NDIS51_MINIPORT_CHARACTERISTICS c{};
  c.MajorNdisVersion = 5;
  c.MinorNdisVersion = 1;
  c.InitializeHandler = initialize;
  c.HaltHandler = halt;
  c.ResetHandler = reset;
  c.QueryInformationHandler = query;
  c.SetInformationHandler = set;
  c.SendPacketsHandler = send;
  return NdisMRegisterMiniport(wrapper, &c, sizeof(c));
}

class ParametersTest : public ::testing::Test {
 protected:
  // The log is cleared first, since the tests check its exact number of entries and one left by an
  // earlier test would fail them.
  void SetUp() override {
    plat::ndis::ClearErrorLog();
    ASSERT_EQ(plat::ndis::LoadMiniportDriver(kDriver, entry), NDIS_STATUS_SUCCESS);
  }
  // Memory is counted only after the shutdown, so whatever is still charged to kTagParm is a
  // string that a test did not free. The fault is lifted here so that it cannot reach the next
  // test.
  void TearDown() override {
    plat::ndis::Shutdown();
    EXPECT_EQ(plat::ndis::TaggedMemoryInUse(kTagParm), 0u);
    plat::ndis::SetAllocationFault({});
    // The handler holds references to locals of the finished test, so it must not outlive it.
    g_initialize = nullptr;
  }

  // Reads the main table as the card does and derives from it; the strings are freed.
  NDIS_STATUS ReadCard(CardParameters* p, CardDerived* d) {
    // Captures by reference are valid here because the handler runs within AddAdapter, before
    // ReadCard returns.
    g_initialize = [&](NDIS_HANDLE adapter, NDIS_HANDLE config) {
      // Zeroing gives a string that the read never reached a null Buffer, which the copy below
      // turns into an empty vector.
      std::memset(p, 0, sizeof *p);
      NDIS_STATUS s = ReadRegistryTable(adapter, config, p, kCardParameterTable);
      // Must run before the strings are freed, as the station name, the SSID and the key text are
      // taken from them.
      if (s == NDIS_STATUS_SUCCESS) DeriveCardParameters(*p, d);
      strings_.clear();
      // The tests pick strings by position (2 is CountryCode, 5 is FWFileName), so the order is
      // fixed. The whole allocation is copied, not just Length, to let them check terminators too.
      for (const RegistryString* r : {&p->StationName, &p->SSID, &p->CountryCode, &p->ProfileID, &p->DefaultKeys,
                                      &p->FWFileName, &p->ChannelMask})
        strings_.push_back(r->Buffer ? std::vector<uint8_t>(static_cast<uint8_t*>(r->Buffer),
                                                            static_cast<uint8_t*>(r->Buffer) + r->Allocated)
                                     : std::vector<uint8_t>());
      FreeRegistryStrings(p, kCardParameterTable);
      return NDIS_STATUS_SUCCESS;
    };
    NDIS_STATUS added = plat::ndis::AddAdapter(kInstance, kDriver, nullptr);
    // Removed at once, so that a test can call ReadCard again under the same instance name.
    if (added == NDIS_STATUS_SUCCESS) plat::ndis::RemoveAdapter(kInstance);
    return added;
  }

  // As a member it is constructed before SetUp and destroyed after TearDown, so it outlives the
  // loaded driver.
  kvtest::TempDevice device_;
  // The string buffers as read (StationName, SSID, CountryCode, ProfileID, DefaultKeys,
  // FWFileName, ChannelMask), each with its allocated size.
  std::vector<std::vector<uint8_t>> strings_;
};

TEST_F(ParametersTest, DefaultsWithNothingInTheRegistry) {
  // Left uninitialised on purpose: ReadCard clears it. The derived values are cleared here because
  // they are written only after a successful read.
  CardParameters p;
  CardDerived d{};
  ASSERT_EQ(ReadCard(&p, &d), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(p.DSFreq, 2462000u);
  EXPECT_EQ(p.RTSThresh, 2347u);
  EXPECT_EQ(p.FragThresh, 2346u);
  EXPECT_EQ(p.PSMode, 1u);
  EXPECT_EQ(p.PlatformID, 14480);
  EXPECT_EQ(p.NbrFrames, 32u);
  EXPECT_EQ(p.OidDescSize, 1464u);
  EXPECT_EQ(p.NumAsyncDesc, 12u);
  EXPECT_EQ(p.NitroTime, 1400u);
  EXPECT_EQ(p.NonERPRTSThresh, 0xFFFFFFFEu);
  EXPECT_EQ(p.DwellTime, 30u);
  EXPECT_EQ(p.TXPower, kRadioDefault);
  EXPECT_EQ(d.BssType, 1);
  EXPECT_EQ(d.Infrastructure, 1);
  // The default PSMode of 1 derives to mode 0, not fixed.
  EXPECT_EQ(d.PowerMode, 0);
  EXPECT_EQ(d.PowerModeFixed, 0);
  // The index counts from 0 while DefaultKeyId counts from 1, so the lowest id gives index 0.
  EXPECT_EQ(d.DefaultKeyIndex, 0);
  EXPECT_EQ(d.WepKeyLength, 5);
  EXPECT_EQ(d.AuthenticationMode, 0);
  EXPECT_EQ(d.RadioEnabled, 1);
  EXPECT_EQ(d.Features, 0u);
  EXPECT_EQ(d.Features2, 0u);
  // Building the string from the reported length checks the length along with the characters.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(d.StationName), d.StationNameLength), "TALVEX-STATION");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(d.Ssid), d.SsidLength), "\x01\x02\x03\x04\x05\x06\x07");
  // The country code's default is one NUL character: a narrow string of length 1.
  ASSERT_EQ(strings_[2].size(), 3u);
  EXPECT_EQ(strings_[2][0], 0);
  // A string with no default is read as empty: one NUL.
  EXPECT_EQ(strings_[4], std::vector<uint8_t>{0});
  EXPECT_EQ(strings_[5], (std::vector<uint8_t>{0, 0})) << "a wide empty string";
  // A missing value falls back to its default without counting as an error.
  EXPECT_TRUE(plat::ndis::ErrorLog().empty());
}

// Values below min become min, above max become max; 16- and 8-bit fields keep the low part.
TEST_F(ParametersTest, ClampsConversionsAndFieldSizes) {
  // Each row writes one value, reads the whole table and compares one field, widened to 32 bits so
  // that all widths share a type. DwellTime 2 is raised to 5 and 50 is lowered to 40; DataRate
  // 0x12345 loses its upper part and reads as 0x2345; MonitorModeFlags passes 0xDEADBEEF through
  // unchanged.
  struct Case {
    const char16_t* name;
    DWORD value;
    std::function<uint32_t(const CardParameters&)> field;
    uint32_t expected;
  } cases[] = {
      {u"DwellTime", 2, [](auto& p) { return p.DwellTime; }, 5},
      {u"DwellTime", 50, [](auto& p) { return p.DwellTime; }, 40},
      {u"DSFreq", 2000, [](auto& p) { return p.DSFreq; }, 2412000},
      {u"FragThresh", 100, [](auto& p) { return p.FragThresh; }, 256},
      {u"NetworkType", 7, [](auto& p) { return p.NetworkType; }, 3},
      {u"DefaultKeyId", 0, [](auto& p) { return p.DefaultKeyId; }, 1},
      {u"NumAsyncDesc", 40, [](auto& p) { return p.NumAsyncDesc; }, 32},
      {u"DataRate", 0x12345, [](auto& p) { return uint32_t(p.DataRate); }, 0x2345},
      {u"WepReq", 9, [](auto& p) { return uint32_t(p.WepReq); }, 6},
      {u"MonitorModeFlags", 0xDEADBEEF, [](auto& p) { return p.MonitorModeFlags; }, 0xDEADBEEF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(plat::ToUtf8(c.name) + " = " + std::to_string(c.value));
    ASSERT_TRUE(kvtest::SetDword(kParms, c.name, c.value));
    CardParameters p;
    CardDerived d{};
    ASSERT_EQ(ReadCard(&p, &d), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(c.field(p), c.expected);
    // Deleted so that the next row again starts from the defaults.
    ASSERT_TRUE(kvtest::DeleteValue(kParms, c.name));
  }
  // A decimal text is read as the number it spells.
  ASSERT_TRUE(kvtest::SetText(kParms, u"RTSThresh", u"500"));
  CardParameters p;
  CardDerived d{};
  ASSERT_EQ(ReadCard(&p, &d), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(p.RTSThresh, 500u);
}

TEST_F(ParametersTest, DerivedValues) {
  // A row may set several values, because some cases cover more than one field. Its check looks
  // only at the derived fields the case is about.
  struct Case {
    const char* what;
    std::vector<std::pair<const char16_t*, DWORD>> values;
    std::function<void(const CardDerived&)> check;
  } cases[] = {
      {"PSMode 4: fast and fixed",
       {{u"PSMode", 4}},
       [](auto& d) {
         EXPECT_EQ(d.PowerMode, 2);
         EXPECT_EQ(d.PowerModeFixed, 1);
       }},
      {"PSMode 5: maximum and fixed",
       {{u"PSMode", 5}},
       [](auto& d) {
         EXPECT_EQ(d.PowerMode, 1);
         EXPECT_EQ(d.PowerModeFixed, 1);
       }},
      {"PSMode 3: maximum",
       {{u"PSMode", 3}},
       [](auto& d) {
         // Modes 3 and 5 both derive to power mode 1 and differ only in the fixed flag.
         EXPECT_EQ(d.PowerMode, 1);
         EXPECT_EQ(d.PowerModeFixed, 0);
       }},
      {"ad hoc",
       {{u"NetworkType", 0}},
       [](auto& d) {
         EXPECT_EQ(d.BssType, 2);
         EXPECT_EQ(d.Infrastructure, 0);
       }},
      {"NetworkType 3 is infrastructure", {{u"NetworkType", 3}}, [](auto& d) { EXPECT_EQ(d.BssType, 1); }},
      {"WEP 104",
       {{u"WepReq", 6}, {u"DefaultKeyId", 3}},
       [](auto& d) {
         // 104 bits are 13 bytes. In the same row DefaultKeyId 3 becomes index 2.
         EXPECT_EQ(d.WepKeyLength, 13);
         EXPECT_EQ(d.AuthenticationMode, 2);
         EXPECT_EQ(d.PrivacyMode, 6);
         EXPECT_EQ(d.DefaultKeyIndex, 2);
       }},
      {"radio bit 0 only", {{u"EnableRadio", 2}}, [](auto& d) { EXPECT_EQ(d.RadioEnabled, 0); }},
      {"features",
       {{u"PpePdlpEnable", 1}, {u"PpeConcatEnable", 65535}, {u"PpePiggyBackEnable", 7}, {u"PpeMcdlpEnable", 1}},
       [](auto& d) {
         // The exact comparison also shows that PpeConcatEnable at 65535 sets no bit, while
         // PpePiggyBackEnable at 7 counts as on.
         EXPECT_EQ(d.Features, kFeaturePdlp | kFeaturePiggyBack);
         EXPECT_EQ(d.Features2, kFeature2Mcdlp);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The whole row is written before the single read, so its values take effect together.
    for (auto& [name, value] : c.values) ASSERT_TRUE(kvtest::SetDword(kParms, name, value));
    CardParameters p;
    CardDerived d{};
    ASSERT_EQ(ReadCard(&p, &d), NDIS_STATUS_SUCCESS);
    c.check(d);
    for (auto& [name, value] : c.values) ASSERT_TRUE(kvtest::DeleteValue(kParms, name));
  }
}

TEST_F(ParametersTest, StringsNamesAndTheKeyTextWorkBuffer) {
  ASSERT_TRUE(kvtest::SetText(kParms, u"StationName", u"A-STATION-NAME-LONGER-THAN-THIRTY-TWO"));
  ASSERT_TRUE(kvtest::SetText(kParms, u"SSID", u"X"));
  ASSERT_TRUE(kvtest::SetText(kParms, u"FWFileName", u"\\Windows\\radio.bin"));
  // 64 characters that are skipped, then the text of the work buffer.
  std::u16string profile(64, u'-');
  profile += u"lKEYTEXT";
  ASSERT_TRUE(kvtest::SetText(kParms, u"ProfileID", profile));
  CardParameters p;
  CardDerived d{};
  ASSERT_EQ(ReadCard(&p, &d), NDIS_STATUS_SUCCESS);
  // The text has 37 characters; 32 are kept, so it ends in THIRT, and the length reports what was
  // kept.
  EXPECT_EQ(d.StationNameLength, 32);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(d.StationName), 32), "A-STATION-NAME-LONGER-THAN-THIRT");
  EXPECT_EQ(d.SsidLength, 1) << "one character";
  EXPECT_EQ(d.Ssid[0], 'X');
  // Wide: the characters as UTF-16 with their NUL.
  const std::u16string fw = u"\\Windows\\radio.bin";
  // 18 characters and the NUL make 19 UTF-16 units, 38 bytes.
  ASSERT_EQ(strings_[5].size(), (fw.size() + 1) * 2);
  EXPECT_EQ(std::memcmp(strings_[5].data(), fw.c_str(), strings_[5].size()), 0);
  const char16_t expected[] = u"lKEYTEXT";
  // The work buffer is indexed in bytes: 8 characters fill bytes 0 to 15, and byte 16 begins the
  // terminator.
  EXPECT_EQ(std::memcmp(d.KeyTextWork, expected, 16), 0);
  EXPECT_EQ(d.KeyTextWork[16], 0);
  // A ProfileID of 64 characters or fewer leaves the work buffer empty.
  ASSERT_TRUE(kvtest::SetText(kParms, u"ProfileID", std::u16string(64, u'x')));
  // The derived structure is reused without clearing, so this also shows that the earlier key text
  // does not survive a new read.
  ASSERT_EQ(ReadCard(&p, &d), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(d.KeyTextWork[0], 0);
  // And one longer than 128 + 540 bytes fills it whole, the rest not taken.
  ASSERT_TRUE(kvtest::SetText(kParms, u"ProfileID", std::u16string(64, u'-') + std::u16string(400, u'z')));
  ASSERT_EQ(ReadCard(&p, &d), NDIS_STATUS_SUCCESS);
  // After the 64 skipped characters 800 bytes remain, more than the 540 that fit. The index is the
  // low byte of the last UTF-16 character, so text runs to the very end and no NUL closes it.
  EXPECT_EQ(d.KeyTextWork[kKeyTextWorkBytes - 2], 'z');
}

TEST_F(ParametersTest, AFailedStringAllocationIsLoggedAndFails) {
  // Only allocations with the parameter tag fail; those under other tags still succeed.
  plat::ndis::SetAllocationFault([](ULONG tag, ULONG) { return tag == kTagParm; });
  CardParameters p{};
  NDIS_STATUS status = NDIS_STATUS_SUCCESS;
  g_initialize = [&](NDIS_HANDLE adapter, NDIS_HANDLE config) {
    // Kept apart from the handler's own answer, which is a failure whatever the read returns.
    status = ReadRegistryTable(adapter, config, &p, kCardParameterTable);
    // Freeing after a failed read is part of the test: the structure started zeroed, so strings
    // that were not read are null.
    FreeRegistryStrings(&p, kCardParameterTable);
    return NDIS_STATUS_FAILURE;
  };
  EXPECT_EQ(plat::ndis::AddAdapter(kInstance, kDriver, nullptr), NDIS_STATUS_FAILURE);
  EXPECT_EQ(status, NDIS_STATUS_FAILURE);
  auto log = plat::ndis::ErrorLog();
  // A single entry, although the table holds several strings whose allocations would all fail.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].code, NDIS_ERROR_CODE_OUT_OF_RESOURCES);
  ASSERT_EQ(log[0].values.size(), 4u);
  EXPECT_EQ(log[0].values[2], kTagParm);
  EXPECT_EQ(log[0].values[3], 684u);
}

// The PCI and adapter tables: 1-byte fields and the adapter's wide strings with defaults.
TEST_F(ParametersTest, PciAndAdapterTables) {
  ASSERT_TRUE(kvtest::SetDword(kParms, u"PciLatencyTimer", 300));
  ASSERT_TRUE(kvtest::SetText(kParms, u"MacIoctl", u"TVX9:"));
  PciParameters pci{};
  AdapterParameters adapterParams{};
  std::u16string vendor, macIoctl;
  g_initialize = [&](NDIS_HANDLE adapter, NDIS_HANDLE config) {
    // EXPECT rather than ASSERT, because a fatal assertion returns void and would not compile in a
    // handler that returns a status.
    EXPECT_EQ(ReadRegistryTable(adapter, config, &pci, kPciParameterTable), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(ReadRegistryTable(adapter, config, &adapterParams, kAdapterParameterTable), NDIS_STATUS_SUCCESS);
    // Length is in bytes and leaves out the NUL, so TVX9: has a Length of 10 and gives 5
    // characters. The copy is needed because the buffer is freed before the handler returns.
    vendor.assign(static_cast<char16_t*>(adapterParams.VendorDesc.Buffer), adapterParams.VendorDesc.Length / 2);
    macIoctl.assign(static_cast<char16_t*>(adapterParams.MacIoctl.Buffer), adapterParams.MacIoctl.Length / 2);
    FreeRegistryStrings(&adapterParams, kAdapterParameterTable);
    return NDIS_STATUS_SUCCESS;
  };
  ASSERT_EQ(plat::ndis::AddAdapter(kInstance, kDriver, nullptr), NDIS_STATUS_SUCCESS);
  plat::ndis::RemoveAdapter(kInstance);
  EXPECT_EQ(pci.PciCacheLineSize, 3);
  // The limit applies before the value is narrowed to one byte: 300 cut to 8 bits would be 44, not
  // 128.
  EXPECT_EQ(pci.PciLatencyTimer, 128);
  EXPECT_EQ(pci.SlotNumber, 0u);
  // VendorDesc was not written to the registry, so this is the table's default.
  EXPECT_EQ(vendor, u"Veltrano, Inc.");
  EXPECT_EQ(macIoctl, u"TVX9:");
}

}  // namespace
