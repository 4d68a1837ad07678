// The checks CommandKovaneAPI makes before an identifier's handler runs, in their order, as
// a table of cases against a command and a statistics session of the real service. A case
// that passes every check reaches its handler: ERROR_INFO_GET_LAST_ERROR answers, the
// profile operations answer the empty records of these cases with their own refusals, the
// operations this library does not carry out yet refuse with index 18.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <vector>

#include "kapi_service_fixture.h"
#include "kapi_wysapi_client.h"

namespace {

using namespace kapitest;

constexpr DWORD kNotYet = 18;
// What the profile handlers answer the empty records of these cases: no profile to export,
// an empty GUID text refused by the service, an ad-hoc profile on channel 0.
constexpr DWORD kNoProfile = 9;
constexpr DWORD kEmptyGuid = 26;
constexpr DWORD kInvalidData = 28;

// An input buffer: absent, or `size` bytes whose structure header carries type and version.
struct In {
  bool present = false;
  DWORD size = 0;
  DWORD type = 0;
  DWORD version = 0;
  std::optional<DWORD> word;  // a bare u32 (adapter handle) instead of a header
};
In None() { return {}; }
In Null() { return {}; }
In Record(DWORD size, DWORD type, DWORD version) { return {true, size, type, version, std::nullopt}; }
In Bytes(DWORD size) { return {true, size, 0, 0, std::nullopt}; }
In Adapter(DWORD handle, DWORD size = 4) { return {true, size, 0, 0, handle}; }

struct Out {
  bool present = false;
  DWORD size = 0;
};
Out NoOut() { return {}; }
Out OutOf(DWORD size) { return {true, size}; }

struct Case {
  const char* what;
  bool stat;  // run in the statistics session
  DWORD id;
  In in;
  Out out;
  DWORD index;  // the last error after the call; 0 for success
};

const Case kCases[] = {
    {"unknown identifier", false, 0x00990001, None(), NoOut(), 21},
    {"unknown operation of a known family", false, 0x00010003, None(), NoOut(), 21},
    // Command-only identifiers in the statistics session, before any buffer is looked at.
    {"command-only, no input", true, KOVANE_DIAG_LOG_CLEAR, None(), NoOut(), 22},
    {"command-only with a NULL input", true, SET_PROFILE_ATTRIBUTE_WLAN_PROFILE, Null(), NoOut(), 22},
    {"command-only versioned input", true, ADD_WLAN_PROFILE, Null(), NoOut(), 22},
    {"both modes in the statistics session", true, DATA_EXPORT_OPERATION_WLAN_PROFILE,
     Record(1248, KAPI_EXPORT_PROFILE_TYPE, 1), NoOut(), kNoProfile},
    // Input: NULL, then its length, then the structure's type and version.
    {"NULL input", false, SET_PROFILE_ATTRIBUTE_WLAN_PROFILE, Null(), NoOut(), 23},
    {"input one byte short", false, SET_PROFILE_ATTRIBUTE_WLAN_PROFILE,
     Record(223, KAPI_WLAN_PROFILE_ATTRIBUTE_TYPE, 1), NoOut(), 26},
    {"wrong structure type", false, SET_PROFILE_ATTRIBUTE_WLAN_PROFILE, Record(224, KAPI_IMPORT_OPTIONS_TYPE, 1),
     NoOut(), 37},
    {"wrong type and version: the type first", false, SET_PROFILE_ATTRIBUTE_WLAN_PROFILE,
     Record(224, KAPI_IMPORT_OPTIONS_TYPE, 2), NoOut(), 37},
    {"version 2 of a version-1 type", false, SET_PROFILE_ATTRIBUTE_WLAN_PROFILE,
     Record(224, KAPI_WLAN_PROFILE_ATTRIBUTE_TYPE, 2), NoOut(), 38},
    {"version 0", false, SET_PROFILE_ATTRIBUTE_WLAN_PROFILE, Record(224, KAPI_WLAN_PROFILE_ATTRIBUTE_TYPE, 0), NoOut(),
     38},
    {"a correct record reaches the handler", false, SET_PROFILE_ATTRIBUTE_WLAN_PROFILE,
     Record(224, KAPI_WLAN_PROFILE_ATTRIBUTE_TYPE, 1), NoOut(), kEmptyGuid},
    {"a longer record is accepted", false, SET_PROFILE_ATTRIBUTE_WLAN_PROFILE,
     Record(300, KAPI_WLAN_PROFILE_ATTRIBUTE_TYPE, 1), NoOut(), kEmptyGuid},
    {"PAC file record of the PAC type", false, IMPORT_PAC_FILE, Record(780, KAPI_PAC_TYPE, 1), NoOut(), 37},
    {"GUID text without a header, short", false, DELETE_WLAN_PROFILE, Bytes(79), NoOut(), 26},
    {"GUID text without a header", false, DELETE_WLAN_PROFILE, Bytes(80), NoOut(), kEmptyGuid},
    {"extended version query: type not checked", false, GET_KOVANE_VERSION_EX_BUFFER_SIZE, Record(144, 99, 9), OutOf(4),
     kNotYet},
    // Output: NULL, then its length; the input is checked first.
    {"NULL output", false, ERROR_INFO_GET_LAST_ERROR, None(), Out{false, 256}, 24},
    {"output one byte short", false, ERROR_INFO_GET_LAST_ERROR, None(), OutOf(255), 25},
    {"last error read", false, ERROR_INFO_GET_LAST_ERROR, None(), OutOf(256), 0},
    {"bad input and NULL output: the input first", false, ADAPTER_INFO_WLAN, Null(), Out{}, 23},
    {"short adapter input and NULL output", false, ADAPTER_INFO_WLAN, Adapter(1, 3), Out{}, 26},
    {"adapter with NULL output", false, ADAPTER_INFO_WLAN, Adapter(1), Out{}, 24},
    {"adapter with a short output", false, ADAPTER_INFO_WLAN, Adapter(1), OutOf(787), 25},
    {"adapter other than 1", false, ADAPTER_INFO_WLAN, Adapter(2), OutOf(788), 17},
    {"adapter 1 reaches the service, which has no adapter here", false, ADAPTER_INFO_WLAN, Adapter(1), OutOf(788), 19},
    {"adapter getter in the statistics session", true, RF_SIGNAL_STRENGTH_WLAN_GET, Adapter(0), OutOf(4), 17},
    {"command-only adapter setter", true, POWER_CONTROL_WLAN_DISABLE_POWER, Adapter(1), NoOut(), 22},
    // The four list identifiers check the structure before the output.
    {"list: wrong type before NULL output", false, WLAN_SSID_LIST_GET_BUFFER_SIZE,
     Record(144, KAPI_SSID_LIST_HEADER_TYPE, 1), Out{}, 37},
    {"list: wrong version before a short output", false, WLAN_AP_OR_PEER_LIST_GET_DATA,
     Record(210, KAPI_AP_OR_PEER_LIST_QUERY_TYPE, 2), OutOf(3), 38},
    {"list: NULL output", false, WLAN_SSID_LIST_GET_DATA, Record(144, KAPI_SSID_LIST_QUERY_TYPE, 1), Out{}, 24},
    {"list: short output", false, WLAN_AP_OR_PEER_LIST_GET_BUFFER_SIZE, Record(210, KAPI_AP_OR_PEER_LIST_QUERY_TYPE, 1),
     OutOf(3), 25},
    {"list: short input", false, WLAN_AP_OR_PEER_LIST_GET_BUFFER_SIZE, Record(209, KAPI_AP_OR_PEER_LIST_QUERY_TYPE, 1),
     OutOf(4), 26},
    // Versioned inputs: the minimum length follows the input's own version.
    {"profile 4 one byte short", false, ADD_WLAN_PROFILE, Record(2405, KAPI_PROFILE_TYPE, 4), OutOf(216), 26},
    {"profile 2 one byte short", false, ADD_WLAN_PROFILE, Record(3365, KAPI_PROFILE_TYPE, 2), OutOf(216), 26},
    {"profile 4 with NULL output", false, ADD_WLAN_PROFILE, Record(2406, KAPI_PROFILE_TYPE, 4), Out{}, 24},
    {"profile 6 with a short output", false, ADD_WLAN_PROFILE, Record(2410, KAPI_PROFILE_TYPE, 6), OutOf(215), 25},
    {"profile 4 complete", false, ADD_WLAN_PROFILE, Record(2406, KAPI_PROFILE_TYPE, 4), OutOf(216), kInvalidData},
    {"versioned input too short for its version word", false, KOVANE_ACCESS_CONTROL_ALL, Bytes(3), NoOut(), 26},
    {"access control 1 short", false, KOVANE_ACCESS_CONTROL_ALL, Record(459, KAPI_ACCESS_CONTROL_TYPE, 1), NoOut(), 26},
    {"access control 2 short", false, KOVANE_ACCESS_CONTROL_ALL, Record(267, KAPI_ACCESS_CONTROL_TYPE, 2), NoOut(), 26},
    // A zeroed record asks to lock with an empty password.
    {"access control 2", false, KOVANE_ACCESS_CONTROL_ALL, Record(268, KAPI_ACCESS_CONTROL_TYPE, 2), NoOut(), 28},
    {"user credential 1 short", false, USER_CREDENTIAL_WLAN_OVERRIDE, Record(1103, KAPI_USER_CREDENTIAL_TYPE, 1),
     NoOut(), 26},
    // The service overrides credentials only with an adapter, which this device lacks.
    {"user credential 2", false, USER_CREDENTIAL_WLAN_OVERRIDE, Record(528, KAPI_USER_CREDENTIAL_TYPE, 2), NoOut(), 19},
};

class CommandChecksTest : public KapiServiceTest {
 protected:
  void SetUp() override {
    KapiServiceTest::SetUp();
    if (HasFatalFailure()) return;
    command_ = Open(COMMAND_MODE);
    stat_ = Open(STAT_MODE);
    // The profile handlers reach the service's store, which loads after the service starts.
    WysApiClient wysapi;
    ASSERT_TRUE(wysapi.Load());
    ASSERT_TRUE(wysapi.WaitForStore());
  }
  void TearDown() override {
    EXPECT_EQ(CloseKovaneAPI(command_), DWORD(KAPI_SUCCESS));
    EXPECT_EQ(CloseKovaneAPI(stat_), DWORD(KAPI_SUCCESS));
    KapiServiceTest::TearDown();
  }

  // Runs one case; returns the result and, through *text, the last-error text afterwards.
  DWORD Run(const Case& c, std::u16string* text) {
    std::vector<BYTE> in(c.in.size, 0);
    if (c.in.word && c.in.size >= 4) {
      std::memcpy(in.data(), &*c.in.word, 4);
    } else if (c.in.size >= 8) {
      std::memcpy(in.data(), &c.in.version, 4);
      std::memcpy(in.data() + 4, &c.in.type, 4);
    } else if (c.in.size >= 4) {
      std::memcpy(in.data(), &c.in.version, 4);
    }
    std::vector<BYTE> out(c.out.size + 1, 0xCC);
    DWORD returned = 0xA5A5A5A5;
    DWORD handle = c.stat ? stat_ : command_;
    DWORD result = CommandKovaneAPI(handle, c.id, c.in.present ? in.data() : nullptr, c.in.size,
                                    c.out.present ? out.data() : nullptr, c.out.size, &returned);
    // Only the list identifiers write the byte count, and none of these cases gets that far.
    EXPECT_EQ(returned, 0xA5A5A5A5u);
    *text = LastErrorText(handle);
    return result;
  }

  DWORD command_ = 0;
  DWORD stat_ = 0;
};

TEST_F(CommandChecksTest, EachCheckInItsOrder) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    std::u16string text;
    DWORD result = Run(c, &text);
    EXPECT_EQ(result, c.index == 0 ? DWORD(KAPI_SUCCESS) : DWORD(KAPI_FAILURE));
    EXPECT_EQ(text, TextOf(c.index));
  }
}

TEST_F(CommandChecksTest, ReadingTheLastErrorConsumesIt) {
  EXPECT_EQ(CommandKovaneAPI(command_, 0x00990001, nullptr, 0, nullptr, 0, nullptr), DWORD(KAPI_FAILURE));
  EXPECT_EQ(LastErrorText(command_), u"Invalid Task ID Specified");
  EXPECT_EQ(LastErrorText(command_), u"Kovane API Operation Success");
  // Each session keeps its own reason.
  EXPECT_EQ(CommandKovaneAPI(stat_, KOVANE_DIAG_LOG_CLEAR, nullptr, 0, nullptr, 0, nullptr), DWORD(KAPI_FAILURE));
  EXPECT_EQ(CommandKovaneAPI(command_, 0x00990001, nullptr, 0, nullptr, 0, nullptr), DWORD(KAPI_FAILURE));
  EXPECT_EQ(LastErrorText(stat_), u"Operation Only Valid For Command Mode - User Opened API in Stat Mode");
  EXPECT_EQ(LastErrorText(command_), u"Invalid Task ID Specified");
  // The answer is the text with its terminator in a cleared 256-byte output.
  BYTE out[300];
  std::memset(out, 0xCC, sizeof out);
  ASSERT_EQ(CommandKovaneAPI(command_, ERROR_INFO_GET_LAST_ERROR, nullptr, 0, out, sizeof out, nullptr),
            DWORD(KAPI_SUCCESS));
  std::u16string expected = u"Kovane API Operation Success";
  EXPECT_EQ(std::memcmp(out, expected.c_str(), (expected.size() + 1) * 2), 0);
  for (size_t i = (expected.size() + 1) * 2; i < 256; ++i) EXPECT_EQ(out[i], 0) << i;
  EXPECT_EQ(out[256], 0xCC);
}

TEST_F(CommandChecksTest, AClosedHandleLeavesEveryLastErrorAlone) {
  DWORD closed = Open(STAT_MODE);
  ASSERT_EQ(CloseKovaneAPI(closed), DWORD(KAPI_SUCCESS));
  EXPECT_EQ(CommandKovaneAPI(command_, 0x00990001, nullptr, 0, nullptr, 0, nullptr), DWORD(KAPI_FAILURE));
  EXPECT_EQ(CommandKovaneAPI(closed, 0x00990001, nullptr, 0, nullptr, 0, nullptr),
            DWORD(KAPI_ERROR_KOVANE_API_HANDLE_INVALID));
  EXPECT_EQ(LastErrorText(command_), u"Invalid Task ID Specified");
}

}  // namespace
