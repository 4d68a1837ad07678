// The option getters and setters and the access lock against the real core service: every
// value goes into the service's WYS_Options and comes back out of it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kapi_service_fixture.h"
#include "kvtest/wait.h"
#include "wys/options.h"

namespace {

using namespace kapitest;

// One option: its identifiers and record type, the value set, the options' word that must
// hold afterwards and the value the getter reads back.
struct OptionCase {
  const char* what;
  DWORD getId;
  DWORD setId;
  DWORD type;
  DWORD value;
  // Picks the option's word out of the snapshot and widens it to DWORD, so that one loop can check
  // members of different types.
  DWORD (*field)(const WYS_Options&);
  // Kept apart from readBack because the band is translated on its way in: 5 GHz is stored as 2,
  // 2.4 GHz as 5 and both as 7, while the getter returns the public bits.
  DWORD stored;
  DWORD readBack;
};

DWORD Band(const WYS_Options& o) { return o.dwRFBand; }
DWORD Ip(const WYS_Options& o) { return o.bIPManagement; }
DWORD Time(const WYS_Options& o) { return o.bAutoTimeConfig; }
DWORD D11(const WYS_Options& o) { return o.b802_11d; }
DWORD Prov(const WYS_Options& o) { return o.dwPACAutoProvisioning; }
DWORD Refr(const WYS_Options& o) { return o.dwPACAutoRefreshing; }

constexpr DWORD k24 = KAPI_RF_2_4GHZ;
constexpr DWORD k5 = KAPI_RF_5GHZ;

const OptionCase kOptions[] = {
    {"band: both", WLAN_RF_BAND_GET, WLAN_RF_BAND_SET, KAPI_RF_BAND_TYPE, k24 | k5, Band, 7, k24 | k5},
    {"band: 5 GHz", WLAN_RF_BAND_GET, WLAN_RF_BAND_SET, KAPI_RF_BAND_TYPE, k5, Band, 2, k5},
    {"band: 2.4 GHz", WLAN_RF_BAND_GET, WLAN_RF_BAND_SET, KAPI_RF_BAND_TYPE, k24, Band, 5, k24},
    {"band: none", WLAN_RF_BAND_GET, WLAN_RF_BAND_SET, KAPI_RF_BAND_TYPE, 0, Band, 0, 0},
    {"IP management off", WLAN_IP_MANAGEMENT_GET, WLAN_IP_MANAGEMENT_SET, KAPI_IP_MANAGEMENT_TYPE, 0, Ip, 0, 0},
    {"IP management as given", WLAN_IP_MANAGEMENT_GET, WLAN_IP_MANAGEMENT_SET, KAPI_IP_MANAGEMENT_TYPE, 3, Ip, 3, 3},
    {"automatic time off", WLAN_AUTO_TIME_CONFIG_GET, WLAN_AUTO_TIME_CONFIG_SET, KAPI_AUTO_TIME_CONFIG_TYPE, 0, Time, 0,
     0},
    {"automatic time on", WLAN_AUTO_TIME_CONFIG_GET, WLAN_AUTO_TIME_CONFIG_SET, KAPI_AUTO_TIME_CONFIG_TYPE, 1, Time, 1,
     1},
    {"802.11d off", WLAN_802_11d_GET, WLAN_802_11d_SET, KAPI_802_11d_TYPE, 0, D11, 0, 0},
    {"802.11d on", WLAN_802_11d_GET, WLAN_802_11d_SET, KAPI_802_11d_TYPE, 1, D11, 1, 1},
    {"PAC provisioning on", WLAN_PAC_AUTO_PROVISIONING_GET, WLAN_PAC_AUTO_PROVISIONING_SET,
     KAPI_PAC_AUTO_PROVISIONING_TYPE, 1, Prov, 1, 1},
    {"PAC provisioning off", WLAN_PAC_AUTO_PROVISIONING_GET, WLAN_PAC_AUTO_PROVISIONING_SET,
     KAPI_PAC_AUTO_PROVISIONING_TYPE, 0, Prov, 0, 0},
    {"PAC refreshing on", WLAN_PAC_AUTO_REFRESHING_GET, WLAN_PAC_AUTO_REFRESHING_SET, KAPI_PAC_AUTO_REFRESHING_TYPE, 1,
     Refr, 1, 1},
    {"PAC refreshing off", WLAN_PAC_AUTO_REFRESHING_GET, WLAN_PAC_AUTO_REFRESHING_SET, KAPI_PAC_AUTO_REFRESHING_TYPE, 0,
     Refr, 0, 0},
};

// An option record: header, adapter handle, value (the country record's code is longer).
std::vector<BYTE> OptionRecord(DWORD type, DWORD adapter, const void* value, size_t valueSize, size_t size) {
  // Bytes 8 to 135, the friendly name, stay zero. The size must be at least 140 plus valueSize:
  // 144 for a DWORD, and 152 for a country record, whose code ends at 148 and is followed by a
  // DWORD.
  std::vector<BYTE> r(size, 0);
  const DWORD version = 1;
  std::memcpy(r.data(), &version, 4);
  std::memcpy(r.data() + 4, &type, 4);
  std::memcpy(r.data() + 136, &adapter, 4);
  std::memcpy(r.data() + 140, value, valueSize);
  return r;
}

// Holds two sessions on the service for each test: setters and the lock go through the command
// session, and getters can also use the statistics session. Tests compare what the API reports
// with the options read directly from the service.
class OptionsTest : public KapiServiceTest {
 protected:
  void SetUp() override {
    KapiServiceTest::SetUp();
    // A fatal failure in the base SetUp only leaves that function, so without this check the
    // sessions would be opened on a service that did not start.
    if (HasFatalFailure()) return;
    command_ = Open(COMMAND_MODE);
    stat_ = Open(STAT_MODE);
    // The service answers for its options once its store has loaded.
    ASSERT_TRUE(kvtest::WaitUntil([] {
      WYS_Options o{};
      o.dwVersion = WYS_OPTIONS_VERSION;
      return kapi::WysApi().GetOptions(&o) == 0;
    }));
  }
  void TearDown() override {
    EXPECT_EQ(CloseKovaneAPI(command_), DWORD(KAPI_SUCCESS));
    EXPECT_EQ(CloseKovaneAPI(stat_), DWORD(KAPI_SUCCESS));
    KapiServiceTest::TearDown();
  }

  // The options as the service holds them.
  static WYS_Options ServiceOptions() {
    // Starting from zeros keeps any field the call leaves alone equal in two snapshots, which the
    // tests compare with memcmp.
    WYS_Options o{};
    o.dwVersion = WYS_OPTIONS_VERSION;
    EXPECT_EQ(kapi::WysApi().GetOptions(&o), 0u);
    return o;
  }

  // Runs a command; returns the last-error index (0 on success).
  DWORD Run(DWORD handle, DWORD id, void* in, DWORD inLength, void* out = nullptr, DWORD outLength = 0) {
    const DWORD result = CommandKovaneAPI(handle, id, in, inLength, out, outLength, nullptr);
    DWORD index = 0;
    if (result != KAPI_SUCCESS) {
      // A command only reports success or failure; the reason is the session's last-error text. It
      // is fetched at once from the same handle and turned into an index by comparing it with
      // every known text. No match leaves 0, which would look like success, so the expectation
      // below rejects it.
      const std::u16string text = LastErrorText(handle);
      for (DWORD i = 0; i < kapi::kErrorTextCount; ++i)
        if (text == TextOf(i)) index = i;
      EXPECT_NE(index, 0u) << "a failure names its reason";
    }
    return index;
  }

  DWORD Set(DWORD id, DWORD type, DWORD value, DWORD adapter = 1) {
    auto r = OptionRecord(type, adapter, &value, 4, 144);
    return Run(command_, id, r.data(), DWORD(r.size()));
  }
  // The code may have at most four units, the size of the buffer. A handle of 0 stands for the
  // command session.
  DWORD SetCountry(const char16_t* code, DWORD handle = 0) {
    WCHAR units[4] = {};
    std::memcpy(units, code, std::char_traits<char16_t>::length(code) * 2);
    auto r = OptionRecord(KAPI_COUNTRY_CODE_TYPE, 1, units, sizeof units, 152);
    return Run(handle ? handle : command_, WLAN_COUNTRY_CODE_SET, r.data(), DWORD(r.size()));
  }
  // Reads an option with a getter into a record whose other bytes are 0xCC.
  std::vector<BYTE> Get(DWORD id, DWORD handle, DWORD* index, size_t size = 144) {
    // The marker lets callers tell bytes the getter wrote from bytes it left alone.
    std::vector<BYTE> out(size, 0xCC);
    DWORD adapter = 1;
    *index = Run(handle, id, &adapter, 4, out.data(), DWORD(out.size()));
    return out;
  }
  // The operation is a plain number, so tests can pass 2, which is neither LOCK nor UNLOCK. The
  // password must be shorter than 64 units to keep the terminator from the zeroed record.
  DWORD Lock(DWORD op, const char16_t* password) {
    KAPI_AccessControl_2 r{};
    r.dwVersion = 2;
    r.dwType = KAPI_ACCESS_CONTROL_TYPE;
    r.dwLockOp = KAPI_LOCK_OPERATION(op);
    std::memcpy(r.pszPassword, password, std::char_traits<char16_t>::length(password) * 2);
    return Run(command_, KOVANE_ACCESS_CONTROL_ALL, &r, sizeof r);
  }

  DWORD command_ = 0;
  DWORD stat_ = 0;
};

// Copies the bytes because the offset into a byte buffer need not suit a DWORD pointer. Four bytes
// must remain from the offset on.
static DWORD Word(const std::vector<BYTE>& r, size_t offset) {
  DWORD v;
  std::memcpy(&v, r.data() + offset, 4);
  return v;
}

TEST_F(OptionsTest, EachOptionRoundTripsThroughTheService) {
  for (const OptionCase& c : kOptions) {
    SCOPED_TRACE(c.what);
    // The rows of one option hold different values, so at least one of them has to change the
    // service's word. A setter that stored nothing would therefore be noticed whatever the default
    // is.
    ASSERT_EQ(Set(c.setId, c.type, c.value), 0u);
    EXPECT_EQ(c.field(ServiceOptions()), c.stored) << "the service's options";
    // Read back in either session; the getter writes version, type, adapter and value only.
    for (DWORD handle : {command_, stat_}) {
      DWORD index = 99;
      const auto out = Get(c.getId, handle, &index);
      ASSERT_EQ(index, 0u);
      EXPECT_EQ(Word(out, 0), 1u);
      EXPECT_EQ(Word(out, 4), c.type);
      EXPECT_EQ(Word(out, 136), 1u);
      EXPECT_EQ(Word(out, 140), c.readBack);
      for (size_t i = 8; i < 136; ++i) ASSERT_EQ(out[i], 0xCC) << "the friendly name is the caller's, byte " << i;
    }
  }
}

TEST_F(OptionsTest, SettersNeedAdapterOneAndACommandSession) {
  const WYS_Options before = ServiceOptions();
  // Handles on both sides of 1 are refused with 17, each with a value that would be accepted for
  // adapter 1.
  EXPECT_EQ(Set(WLAN_IP_MANAGEMENT_SET, KAPI_IP_MANAGEMENT_TYPE, 0, 2), 17u);
  EXPECT_EQ(Set(WLAN_RF_BAND_SET, KAPI_RF_BAND_TYPE, k5, 0), 17u);
  DWORD value = 0;
  auto r = OptionRecord(KAPI_802_11d_TYPE, 1, &value, 4, 144);
  // The record is valid and names adapter 1, so the statistics session is the only reason for the
  // 22. It is built by hand because Set() uses the command session.
  EXPECT_EQ(Run(stat_, WLAN_802_11d_SET, r.data(), DWORD(r.size())), 22u);
  const WYS_Options after = ServiceOptions();
  EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0) << "nothing changed";
}

TEST_F(OptionsTest, CountryCodesThroughTheTable) {
  struct Case {
    const char16_t* given;
    DWORD index;
    const char16_t* stored;  // what the options hold afterwards
  } cases[] = {
      {u"DE", 0, u"DE"},  {u"RS", 0, u"CS"},  {u"US", 0, u"US"}, {u"ME", 0, u"CS"},  {u"JPX", 0, u"JP"},
      {u"AF", 58, u"JP"}, {u"  ", 58, u"JP"}, {u"", 58, u"JP"},  {u"jp", 58, u"JP"},
  };
  // The rows depend on their order. US sits between RS and ME so that the second CS is newly
  // stored, and the refused codes at the end must leave the JP that came from "JPX".
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.given, c.given + std::char_traits<char16_t>::length(c.given)));
    EXPECT_EQ(SetCountry(c.given), c.index);
    const WYS_Options o = ServiceOptions();
    EXPECT_EQ(std::u16string(o.pszCountryCode), c.stored);
    DWORD index = 99;
    const auto out = Get(WLAN_COUNTRY_CODE_GET, stat_, &index, 152);
    ASSERT_EQ(index, 0u);
    EXPECT_EQ(Word(out, 4), DWORD(KAPI_COUNTRY_CODE_TYPE));
    // The buffer was full of 0xCC, so the string ends in the right place only if the getter also
    // wrote the terminator.
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(out.data() + 140)), c.stored);
    EXPECT_EQ(Word(out, 148), 0xCCCCCCCCu) << "dwOpEnvironment is not written";
  }
  // The last setter failed, but Run() has already fetched its text, and that fetch leaves the
  // success text behind. The getter in between ran in the other session and does not affect this
  // one.
  EXPECT_EQ(LastErrorText(command_), u"Kovane API Operation Success");
  // A new failure in the same session is reported again after the text has been fetched.
  EXPECT_EQ(SetCountry(u"AF"), 58u);
}

TEST_F(OptionsTest, LockAndUnlockTransitions) {
  struct Step {
    const char* what;
    DWORD op;
    const char16_t* password;
    DWORD index;
    const char16_t* lockAfter;  // the options' lock password afterwards
  } steps[] = {
      {"unlock while unlocked", UNLOCK, u"alpha", 31, u""},
      {"other operation while unlocked", 2, u"alpha", 28, u""},
      {"lock with an empty password", LOCK, u"", 28, u""},
      {"lock", LOCK, u"alpha", 0, u"alpha"},
      {"lock again with the same password", LOCK, u"alpha", 0, u"alpha"},
      {"lock with another password", LOCK, u"beta", 29, u"alpha"},
      {"lock with another case", LOCK, u"Alpha", 29, u"alpha"},
      {"unlock with a wrong password", UNLOCK, u"beta", 30, u"alpha"},
      {"other operation while locked", 2, u"alpha", 28, u"alpha"},
      {"unlock", UNLOCK, u"alpha", 0, u""},
      {"unlock again", UNLOCK, u"alpha", 31, u""},
  };
  // The lock state carries over from step to step, so the rows cannot be reordered. Once locked
  // with "alpha", locking with "beta" gives 29 and unlocking with it gives 30, and "alpha" stays.
  // An unknown operation gives 28 in both states, even with the right password.
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    EXPECT_EQ(Lock(s.op, s.password), s.index);
    EXPECT_EQ(std::u16string(ServiceOptions().pszLockPassword), s.lockAfter);
  }
}

TEST_F(OptionsTest, WhileLockedEverySetterIsRefusedAndTheGettersWork) {
  // With 802.11d already on, the row that turns it on again would change nothing, yet it is
  // refused below like the others.
  ASSERT_EQ(Set(WLAN_802_11d_SET, KAPI_802_11d_TYPE, 1), 0u);
  ASSERT_EQ(Lock(LOCK, u"secret"), 0u);
  const WYS_Options before = ServiceOptions();
  for (const OptionCase& c : kOptions) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Set(c.setId, c.type, c.value), 32u);
    DWORD index = 99;
    // Reading needs neither the password nor the command session while the lock is on.
    Get(c.getId, stat_, &index);
    EXPECT_EQ(index, 0u);
  }
  EXPECT_EQ(SetCountry(u"DE"), 32u);
  const WYS_Options after = ServiceOptions();
  // The comparison covers the lock password too, so the refused setters have left the lock itself
  // as it was.
  EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);

  // A version-1 record unlocks with the first 63 units of its password, and a version-2
  // password that fills all 64 units without a terminator cannot lock.
  ASSERT_EQ(Lock(UNLOCK, u"secret"), 0u);
  KAPI_AccessControl_1 v1{};
  v1.dwVersion = 1;
  v1.dwType = KAPI_ACCESS_CONTROL_TYPE;
  v1.dwLockOp = LOCK;
  // 100 units fit the version-1 field but not the 64 units of version 2, so the lock keeps units 0
  // to 62.
  for (int i = 0; i < 100; ++i) v1.pszPassword[i] = char16_t(u'a' + i % 26);
  ASSERT_EQ(Run(command_, KOVANE_ACCESS_CONTROL_ALL, &v1, sizeof v1), 0u);
  EXPECT_EQ(std::u16string(ServiceOptions().pszLockPassword), std::u16string(v1.pszPassword, 63));
  KAPI_AccessControl_2 v2{};
  v2.dwVersion = 2;
  v2.dwType = KAPI_ACCESS_CONTROL_TYPE;
  v2.dwLockOp = UNLOCK;
  // Copies just the 63 units that were kept; the last unit stays zero and ends the text. The
  // unlock succeeds because it matches the shortened password, not the 100 units first given.
  std::memcpy(v2.pszPassword, v1.pszPassword, 63 * 2);
  ASSERT_EQ(Run(command_, KOVANE_ACCESS_CONTROL_ALL, &v2, sizeof v2), 0u);
  for (int i = 0; i < 64; ++i) v2.pszPassword[i] = u'z';
  v2.dwLockOp = LOCK;
  EXPECT_EQ(Run(command_, KOVANE_ACCESS_CONTROL_ALL, &v2, sizeof v2), 28u);
  // An empty lock password means unlocked, so the refused password was not stored even in part.
  EXPECT_EQ(ServiceOptions().pszLockPassword[0], 0);
  // Versions other than 1 and 2 are refused.
  v2.dwVersion = 3;
  // The record still holds the unterminated password that gave 28 above. Getting 38 now shows that
  // the version is judged before the contents.
  EXPECT_EQ(Run(command_, KOVANE_ACCESS_CONTROL_ALL, &v2, sizeof v2), 38u);
}

}  // namespace
