// The stored public header text that SAVE_DATA_STRUCTURE_MODE_TEXT writes: compiled as C
// (tests/stored_header_check.c) its records have the sizes of the library's own header, and
// its declarations come in the documented order.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>

#include "KovanePublicAPI.h"
#include "kapi/diag_handlers.h"
#include "stored_header_check.h"

namespace {

// Checks the header text from two sides. The first test walks the tables kapi_stored_sizes and
// kapi_stored_constants and compares them with sizeof, offsetof and constants taken from the
// headers included here, so a record laid out differently is reported by its name. The second test
// never compiles anything: it takes the characters that PublicHeaderText returns and checks the
// position, presence or absence of chosen strings. The two share no state and can run in either
// order.
TEST(StoredHeaderText, RecordsHaveTheLibrarysLayout) {
  // The last three entries tie the names without a version to the record each stands for. For
  // KAPI_PROFILE the size is not enough, because versions 2 and 3 are both 3366 bytes long; the
  // typedef string in the next test settles which one it is.
  const std::map<std::string, size_t> sizes = {
      {"KAPI_StructHeader", sizeof(KAPI_StructHeader)},
      {"KAPI_PROFILE_2", sizeof(KAPI_PROFILE_2)},
      {"KAPI_PROFILE_3", sizeof(KAPI_PROFILE_3)},
      {"KAPI_PROFILE_4", sizeof(KAPI_PROFILE_4)},
      {"KAPI_AdapterNDISStat_1", sizeof(KAPI_AdapterNDISStat_1)},
      {"KAPI_AdapterProfileSetting_1", sizeof(KAPI_AdapterProfileSetting_1)},
      {"KAPI_KovaneVersionHeader_1", sizeof(KAPI_KovaneVersionHeader_1)},
      {"KAPI_KovaneVersionInfo_1", sizeof(KAPI_KovaneVersionInfo_1)},
      {"KAPI_KovaneVersionExQuery_1", sizeof(KAPI_KovaneVersionExQuery_1)},
      {"KAPI_KovaneVersionExHeader_1", sizeof(KAPI_KovaneVersionExHeader_1)},
      {"KAPI_KovaneVersionExInfo_1", sizeof(KAPI_KovaneVersionExInfo_1)},
      {"KAPI_AdapterInfo_1", sizeof(KAPI_AdapterInfo_1)},
      {"KAPI_AdapterIDHeader_1", sizeof(KAPI_AdapterIDHeader_1)},
      {"KAPI_AdapterLink_1", sizeof(KAPI_AdapterLink_1)},
      {"KAPI_WLANAdapterID_1", sizeof(KAPI_WLANAdapterID_1)},
      {"KAPI_ProfileHeader_1", sizeof(KAPI_ProfileHeader_1)},
      {"KAPI_ProfileLink_1", sizeof(KAPI_ProfileLink_1)},
      {"KAPI_WLANProfile_1", sizeof(KAPI_WLANProfile_1)},
      {"KAPI_ExportProfile_1", sizeof(KAPI_ExportProfile_1)},
      {"KAPI_ImportProfile_1", sizeof(KAPI_ImportProfile_1)},
      {"KAPI_ExportOptions_1", sizeof(KAPI_ExportOptions_1)},
      {"KAPI_ImportOptions_1", sizeof(KAPI_ImportOptions_1)},
      {"KAPI_WLANProfileAttribute_1", sizeof(KAPI_WLANProfileAttribute_1)},
      {"KAPI_AccessControl_1", sizeof(KAPI_AccessControl_1)},
      {"KAPI_AccessControl_2", sizeof(KAPI_AccessControl_2)},
      {"KAPI_UserCredential_1", sizeof(KAPI_UserCredential_1)},
      {"KAPI_UserCredential_2", sizeof(KAPI_UserCredential_2)},
      {"KAPI_AdapterStat_1", sizeof(KAPI_AdapterStat_1)},
      {"KAPI_SelectAndConnectParams_1", sizeof(KAPI_SelectAndConnectParams_1)},
      {"KAPI_AddedWLANProfileParams_1", sizeof(KAPI_AddedWLANProfileParams_1)},
      {"KAPI_SSIDListQuery_1", sizeof(KAPI_SSIDListQuery_1)},
      {"KAPI_SSIDListHeader_1", sizeof(KAPI_SSIDListHeader_1)},
      {"KAPI_APorPeerListQuery_1", sizeof(KAPI_APorPeerListQuery_1)},
      {"KAPI_APorPeerListHeader_1", sizeof(KAPI_APorPeerListHeader_1)},
      {"KAPI_SSIDInformation_1", sizeof(KAPI_SSIDInformation_1)},
      {"KAPI_RFBand_1", sizeof(KAPI_RFBand_1)},
      {"KAPI_AutoTimeConfig_1", sizeof(KAPI_AutoTimeConfig_1)},
      {"KAPI_IPManagement_1", sizeof(KAPI_IPManagement_1)},
      {"KAPI_802_11d_1", sizeof(KAPI_802_11d_1)},
      {"KAPI_CountryCode_1", sizeof(KAPI_CountryCode_1)},
      {"KAPI_PACAutoProvisioning_1", sizeof(KAPI_PACAutoProvisioning_1)},
      {"KAPI_PACAutoRefreshing_1", sizeof(KAPI_PACAutoRefreshing_1)},
      {"KAPI_PAC_1", sizeof(KAPI_PAC_1)},
      {"KAPI_PROFILE", sizeof(KAPI_PROFILE_2)},
      {"KAPI_AccessControl", sizeof(KAPI_AccessControl_1)},
      {"KAPI_UserCredential", sizeof(KAPI_UserCredential_1)},
  };
  // With equal counts and each C row found in the map, no record can be missing on either side,
  // provided the C table names none twice.
  ASSERT_EQ(kapi_stored_size_count, sizes.size());
  for (unsigned i = 0; i < kapi_stored_size_count; ++i) {
    SCOPED_TRACE(kapi_stored_sizes[i].name);
    auto it = sizes.find(kapi_stored_sizes[i].name);
    // Ends the test on an unknown name, since the next line would otherwise read through end().
    ASSERT_NE(it, sizes.end());
    EXPECT_EQ(kapi_stored_sizes[i].size, it->second);
  }
  EXPECT_EQ(kapi_stored_constants[0], 11u);
  EXPECT_EQ(kapi_stored_constants[1], 38u);
  EXPECT_EQ(kapi_stored_constants[2], DWORD(KAPI_PAC_TYPE));
  EXPECT_EQ(kapi_stored_constants[3], DWORD(ADD_PAC));
  EXPECT_EQ(kapi_stored_constants[4], 4u);
  // Equal sizes do not show that the fields inside a record kept their places, so one offset
  // within KAPI_PROFILE_4 is compared as well.
  EXPECT_EQ(kapi_stored_constants[5], offsetof(KAPI_PROFILE_4, IEEE8021X_CredSettings));
}

TEST(StoredHeaderText, DeclaresItsPartsInOrderAndLeavesOutTheLaterAdditions) {
  const std::string_view text = kapi::PublicHeaderText();
  // A floor, not an exact length: it stops on empty or badly cut text before the searches below
  // report one part after another as missing.
  ASSERT_GT(text.size(), 10000u);
  // Allows printable ASCII and bare newlines. A tab (0x09), a carriage return (0x0D) or a byte
  // from 0x80 up fails, whether char is signed or not; int(c) prints the code instead of the raw
  // character.
  for (char c : text) ASSERT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << int(c);
  // Returns the first occurrence. EXPECT is used because a failing ASSERT returns without a value,
  // which this lambda cannot do. A missing part gives npos, the largest size_t, so the parts after
  // it fail the order check too; the first failure is the one to read.
  auto at = [&](std::string_view what) {
    const size_t p = text.find(what);
    EXPECT_NE(p, std::string_view::npos) << what;
    return p;
  };
  // The documented order of its parts.
  const char* const order[] = {
      "#define FILE_VERSION_KOVANE_PUBLIC_API_H 11",
      "#ifndef _KOVANE_PUBLIC_API_H_",
      "#define BIT7 0x80",
      "\"Command Only\"",
      "#define DATA_EXPORT_OPERATION_WLAN_PROFILE 0x00010001",
      "#define WLAN_PAC_AUTO_PROVISIONING_SET 0x00200002",
      "#define KAPI_WLAN1_FW_COMPONENT_ID 27",
      "#define KAPI_SSID_FILTER_EXCLUDE_INFRASTRUCTURE",
      "#define ADAPTER_APP_PROFILE_VIDEO BIT6",
      "#define KAPI_FAILURE 6",
      "#define KAPI_ERROR_TEXT_LEN 256",
      "#define KAPI_MAX_PAC_KEY_LENGTH 32",
      "#define KAPI_USE_TOKEN_PASSWORD BIT7",
      "enum _KAPI_OPERATING_ENVIRONMENT",
      "#define KAPI_PAC_TYPE 38",
      "typedef unsigned char OCTET;",
      "#pragma pack(push, 1)",
      "#define KAPI_PROFILE_4_VERSION 4",
      "#define KAPI_PAC_1_VERSION 1",
      "CommandKovaneAPI(DWORD hKovaneAPI",
      "#define KAPI_PROFILE_3_VERSION 3",
      "#define KAPI_USER_CREDENTIAL_1_VERSION 1",
      "#define KAPI_ACCESS_CONTROL_1_VERSION 1",
      "#define KAPI_PROFILE_2_VERSION 2",
      "#pragma pack(pop)",
      "typedef KAPI_PROFILE_2 KAPI_PROFILE",
      "#define KAPI_ALLOW_ANY_COUNTRY TEXT(\"  \")",
      "#define KAPI_VENEZUELA TEXT(\"VE\")",
      "#endif /* _KOVANE_PUBLIC_API_H_ */",
  };
  // Positions must be greater than this, so even the first part may not stand at offset 0: some
  // text has to precede it.
  size_t last = 0;
  for (const char* part : order) {
    SCOPED_TRACE(part);
    const size_t p = at(part);
    EXPECT_GT(p, last);
    last = p;
  }
  // The first record, the first that carries a version constant, is KAPI_PROFILE_4.
  const size_t records = text.find("#pragma pack(push, 1)");
  // In "KAPI_PROFILE_4_VERSION 4" the match starts at the underscore after the 4, so the 14
  // characters before it are exactly the record's name. A new name of another length needs another
  // count.
  const size_t firstVersion = text.find("_VERSION ", records);
  EXPECT_EQ(text.substr(firstVersion - 14, 14), "KAPI_PROFILE_4");
  // Not declared in this text.
  for (const char* absent : {"IMPORT_PAC_FILE ", "KAPI_PROFILE_6", "KAPI_PACFile_1", "KAPI_PAC_FILE_TYPE",
                             "KAPI_ERROR_DISABLED", "PassPhraseGenerateKey", "_Static_assert", "static_assert"}) {
    // The search covers comments in the text as well as declarations. KAPI_PROFILE_6 also rules
    // out longer names that begin with it, while the space after IMPORT_PAC_FILE keeps longer
    // names from matching.
    EXPECT_EQ(text.find(absent), std::string_view::npos) << absent;
  }
}

}  // namespace
