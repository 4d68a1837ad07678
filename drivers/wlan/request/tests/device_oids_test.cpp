// The catalogue of device OIDs: every OID of the host interface in it under its name, with
// the directions and sizes the driver relies on.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "talvex/device_oids.h"

namespace {

// The list is checked in both directions: each OID must find a row under its own name, and the
// rows found must add up to the whole catalogue. A new catalogue row therefore needs a line here
// too.
TEST(DeviceOids, EveryOidOfTheHostInterfaceUnderItsName) {
  struct Known {
    uint32_t oid;
    // The macro makes this string from the OID's identifier as written in the list, so the
    // expected name cannot drift from the constant beside it.
    const char* name;
  } known[] = {
#define KNOWN(n) {n, #n}
      KNOWN(DOT11_OID_MAC_ADDRESS),
      KNOWN(DOT11_OID_LINK_STATE),
      KNOWN(DOT11_OID_VERSION_SELECT),
      KNOWN(DOT11_OID_VERSION_TEXT),
      KNOWN(DOT11_OID_RADIO_DISABLE),
      KNOWN(DOT11_OID_RADIO_SWITCH),
      KNOWN(DOT11_OID_DEVICE_VALUE_15),
      KNOWN(DOT11_OID_RAW_TUNNEL),
      KNOWN(DOT11_OID_BSS_TYPE),
      KNOWN(DOT11_OID_BSSID),
      KNOWN(DOT11_OID_SSID),
      KNOWN(DOT11_OID_ASSOCIATION_STATE),
      KNOWN(DOT11_OID_BEACON_PERIOD),
      KNOWN(DOT11_OID_ATIM_WINDOW),
      KNOWN(DOT11_OID_PRIVACY_INVOKED),
      KNOWN(DOT11_OID_EXCLUDE_UNENCRYPTED),
      KNOWN(DOT11_OID_DEFAULT_KEY_ID),
      KNOWN(DOT11_OID_DEFAULT_KEY),
      KNOWN(DOT11_OID_STA_KEY),
      KNOWN(DOT11_OID_STA_KEY_RSC),
      KNOWN(DOT11_OID_AUTH_MODE),
      KNOWN(DOT11_OID_MIXED_CELL),
      KNOWN(DOT11_OID_PRIVACY_FLAG),
      KNOWN(DOT11_OID_RTS_THRESHOLD),
      KNOWN(DOT11_OID_FRAG_THRESHOLD),
      KNOWN(DOT11_OID_SHORT_RETRY_LIMIT),
      KNOWN(DOT11_OID_LONG_RETRY_LIMIT),
      KNOWN(DOT11_OID_MEDIA_FREE),
      KNOWN(DOT11_OID_SCAN_FREQUENCIES),
      KNOWN(DOT11_OID_MANDATORY_BSSID),
      KNOWN(DOT11_OID_DWELL_PARAM),
      KNOWN(DOT11_OID_POWER_MODE),
      KNOWN(DOT11_OID_BAND_PREFERENCE),
      KNOWN(DOT11_OID_PRIVACY_LIST),
      KNOWN(DOT11_OID_ROGUE_REPORT),
      KNOWN(DOT11_OID_PRIVACY_ENTRY),
      KNOWN(DOT11_OID_MEDIA_STREAM_MODE),
      KNOWN(DOT11_OID_FAST_ROAM),
      KNOWN(DOT11_OID_MIC_FAILURE),
      KNOWN(DOT11_OID_ROAM_START),
      KNOWN(DOT11_OID_ROAM_STOP),
      KNOWN(DOT11_OID_STATISTICS_TRAP),
      KNOWN(DOT11_OID_ANTENNA_DIVERSITY),
      KNOWN(DOT11_OID_PREAMBLE),
      KNOWN(DOT11_OID_TX_POWER),
      KNOWN(DOT11_OID_SUPPORTED_RATES),
      KNOWN(DOT11_OID_CHANNEL_FREQUENCY),
      KNOWN(DOT11_OID_PHY_READING),
      KNOWN(DOT11_OID_NONERP_PROTECTION),
      KNOWN(DOT11_OID_SHORT_SLOT),
      KNOWN(DOT11_OID_CONFIG_PROFILE),
      KNOWN(DOT11_OID_BAND_CAPABILITY),
      KNOWN(DOT11_OID_NONERP_RTS_THRESHOLD),
      KNOWN(DOT11_OID_TX_POWER_PLUS),
      KNOWN(DOT11_OID_DEAUTHENTICATE),
      KNOWN(DOT11_OID_AUTHENTICATE),
      KNOWN(DOT11_OID_DISASSOCIATE),
      KNOWN(DOT11_OID_ASSOCIATE),
      KNOWN(DOT11_OID_SCAN),
      KNOWN(DOT11_OID_REASSOCIATE),
      KNOWN(DOT11_OID_PMKID_CANDIDATES),
      KNOWN(DOT11_OID_AUTH_ALGORITHMS),
      KNOWN(DOT11_OID_RADIO_COUNTER_1),
      KNOWN(DOT11_OID_RADIO_COUNTER_2),
      KNOWN(DOT11_OID_RADIO_COUNTER_3),
      KNOWN(DOT11_OID_NITRO),
      KNOWN(DOT11_OID_QOS_DISABLE),
      KNOWN(DOT11_OID_BSS_RECORD),
      KNOWN(DOT11_OID_BSS_LIST),
      KNOWN(DOT11_OID_DATA_RATE_INDEX),
      KNOWN(DOT11_OID_BAND),
      KNOWN(DOT11_OID_COUNTRY_LIST),
      KNOWN(DOT11_OID_COUNTRY_CODE),
      KNOWN(DOT11_OID_REGULATORY_INFO),
      KNOWN(DOT11_OID_80211D_MODE),
      KNOWN(DOT11_OID_WWR_MODE),
      KNOWN(DOT11_OID_COUNTRY_REPORT),
      KNOWN(DOT11_OID_REGULATORY_MODE),
      KNOWN(DOT11_OID_ROGUE_RESET),
      KNOWN(DOT11_OID_OPTION_BITS_A),
      KNOWN(DOT11_OID_OPTION_BITS_B),
#undef KNOWN
  };
  // Holds row addresses, not OIDs, so two listed OIDs that land on the same row count once and
  // make the total below fall short.
  std::set<const DeviceOidInfo*> rows;
  for (const Known& k : known) {
    SCOPED_TRACE(k.name);
    const DeviceOidInfo* row = DeviceOidFind(k.oid);
    // Stops the test here on a missing row, since the checks that follow dereference it.
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->Oid, k.oid);
    EXPECT_STREQ(row->Name, k.name);
    // A row with no direction at all would describe an OID the driver can neither ask for, set nor
    // receive.
    EXPECT_TRUE(row->Gets() || row->Sets() || row->Traps());
    rows.insert(row);
  }
  EXPECT_EQ(rows.size(), kDeviceOidCount);  // and nothing else
}

// Samples that between them cover the kinds of size rule and the mixes of directions. The same OID
// may have a different rule for each direction: the link state is exactly 4 bytes as an answer but
// at least 48 as a trap.
TEST(DeviceOids, DirectionsAndSizes) {
  using K = OidData;
  struct Case {
    uint32_t oid;
    bool get, set, trap;
    // What Size means depends on Kind: an exact count, a lower or an upper bound. For None and
    // UpToDescSize the table expects 0, so code must look at Kind before it uses Size.
    OidDataRule getRule, setRule, trapRule;
  } cases[] = {
      {DOT11_OID_MAC_ADDRESS, true, true, true, {K::Exact, 6}, {K::Exact, 6}, {K::Exact, 6}},
      {DOT11_OID_LINK_STATE, true, false, true, {K::Exact, 4}, {K::None, 0}, {K::AtLeast, 48}},
      {DOT11_OID_VERSION_TEXT, true, false, false, {K::UpTo, 19}, {K::None, 0}, {K::None, 0}},
      {DOT11_OID_RADIO_SWITCH, true, false, true, {K::Word, 4}, {K::None, 0}, {K::Word, 4}},
      {DOT11_OID_RAW_TUNNEL, true, true, false, {K::UpToDescSize, 0}, {K::UpToDescSize, 0}, {K::None, 0}},
      {DOT11_OID_SSID, false, true, false, {K::None, 0}, {K::Exact, 36}, {K::None, 0}},
      {DOT11_OID_DEFAULT_KEY + 3, false, true, false, {K::None, 0}, {K::Exact, 20}, {K::None, 0}},
      {DOT11_OID_SCAN_FREQUENCIES, false, true, false, {K::None, 0}, {K::Exact, 164}, {K::None, 0}},
      {DOT11_OID_MIC_FAILURE, false, false, true, {K::None, 0}, {K::None, 0}, {K::AtLeast, 6}},
      {DOT11_OID_STATISTICS_TRAP, false, false, true, {K::None, 0}, {K::None, 0}, {K::UpTo, 1536}},
      {DOT11_OID_PMKID_CANDIDATES, false, false, true, {K::None, 0}, {K::None, 0}, {K::PerEntry, 7}},
      {DOT11_OID_BSS_RECORD, true, false, false, {K::Exact, 60}, {K::None, 0}, {K::None, 0}},
      {DOT11_OID_BSS_LIST, true, true, false, {K::UpTo, 578}, {K::Exact, 66}, {K::None, 0}},
      {DOT11_OID_COUNTRY_LIST, true, false, false, {K::UpTo, 2048}, {K::None, 0}, {K::None, 0}},
      {DOT11_OID_COUNTRY_CODE, true, true, false, {K::Exact, 260}, {K::Exact, 4}, {K::None, 0}},
      {DOT11_OID_REGULATORY_MODE, true, true, false, {K::Word, 4}, {K::Word, 4}, {K::None, 0}},
      {DOT11_OID_OPTION_BITS_B, false, true, false, {K::None, 0}, {K::Word, 4}, {K::None, 0}},
  };
  for (const Case& c : cases) {
    // OIDs are printed in hexadecimal, since a failing row is otherwise named only by its number.
    SCOPED_TRACE(testing::Message() << std::hex << c.oid);
    const DeviceOidInfo* row = DeviceOidFind(c.oid);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->Gets(), c.get);
    EXPECT_EQ(row->Sets(), c.set);
    EXPECT_EQ(row->Traps(), c.trap);
    // Only the first element spells out std::pair; the list's type is deduced from it and the
    // braced pairs after it convert. All three rules are compared even for a direction the OID
    // lacks, so an unsupported one must be left as None with size 0.
    for (auto [got, want] : {std::pair{row->Get, c.getRule}, {row->Set, c.setRule}, {row->Trap, c.trapRule}}) {
      EXPECT_EQ(got.Kind, want.Kind);
      EXPECT_EQ(got.Size, want.Size);
    }
  }
}

// Covers the edges of the lookup: a row that answers for several OIDs, values that no row covers,
// and use at compile time.
TEST(DeviceOids, Lookup) {
  // The four default keys have consecutive OIDs, base + 0 to base + 3, and share one catalogue
  // row. A name alone therefore does not tell which key was meant.
  for (uint32_t i = 0; i < 4; ++i) EXPECT_STREQ(DeviceOidName(DOT11_OID_DEFAULT_KEY + i), "DOT11_OID_DEFAULT_KEY");
  // Values without a row, from very small ones to the largest 32-bit number. Several differ from
  // each other only in the last digit, so a lookup that settled for the nearest row would be
  // caught.
  for (uint32_t unknown :
       {0x2u, 0xDu, 0x0FFFFFFFu, 0x12000009u, 0x1A000000u, 0x1A000004u, 0xA1000001u, 0xA1000003u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(testing::Message() << std::hex << unknown);
    // Both functions answer an unknown OID with null, so a caller must check before it reads a row
    // or prints a name.
    EXPECT_EQ(DeviceOidFind(unknown), nullptr);
    EXPECT_EQ(DeviceOidName(unknown), nullptr);
  }
  // Evaluated by the compiler, so the catalogue and the lookup must both stay usable in constant
  // expressions. If the OID had no row, the null dereference would stop the build instead of
  // failing at run time.
  static_assert(DeviceOidFind(DOT11_OID_OPTION_BITS_B)->Oid == DOT11_OID_OPTION_BITS_B);
}

}  // namespace
