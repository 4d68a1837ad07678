// The table of API identifiers and the structure type and version check.
#include "kapi/identifiers.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "kapi/diag_handlers.h"
#include "kapi/errors.h"
#include "kapi/options_handlers.h"
#include "kapi/profiles.h"
#include "kapi/status.h"

namespace kapi {

namespace {

// The minimum lengths of the versioned inputs, by dwVersion.
constexpr VersionLength kProfileVersions[] = {
    {KAPI_PROFILE_2_VERSION, sizeof(KAPI_PROFILE_2)},
    {KAPI_PROFILE_3_VERSION, sizeof(KAPI_PROFILE_3)},
    {KAPI_PROFILE_4_VERSION, sizeof(KAPI_PROFILE_4)},
    {KAPI_PROFILE_6_VERSION, sizeof(KAPI_PROFILE_6)},
};
// These entries pair with the mask MakeVersionTable stores for KAPI_ACCESS_CONTROL_TYPE, but
// nothing ties the two together. A version added here also needs its bit in that mask, or
// CheckStructHeader refuses it. Taking each minimum from sizeof keeps it in step with the
// structure's definition.
constexpr VersionLength kAccessControlVersions[] = {
    {KAPI_ACCESS_CONTROL_1_VERSION, sizeof(KAPI_AccessControl_1)},
    {KAPI_ACCESS_CONTROL_2_VERSION, sizeof(KAPI_AccessControl_2)},
};
// As with access control, the accepted versions are repeated as a bit mask in MakeVersionTable, so
// both places change together.
constexpr VersionLength kUserCredentialVersions[] = {
    {KAPI_USER_CREDENTIAL_1_VERSION, sizeof(KAPI_UserCredential_1)},
    {KAPI_USER_CREDENTIAL_2_VERSION, sizeof(KAPI_UserCredential_2)},
};

// Serves as the minimum input of the Adapter rows and as the minimum output of rows that return at
// least one DWORD.
constexpr DWORD kU32 = sizeof(DWORD);

// Row builders: name, mode, input, output, handler.
constexpr KapiIdentifier Row(DWORD id, const char* name, bool commandOnly, InputKind input, DWORD minInput,
                             DWORD structType, bool outputNeeded, DWORD minOutput, KapiHandler handler) {
  // The initializer is positional, so its order must follow the field order of KapiIdentifier. A
  // plain row has one fixed minimum length, hence the empty version span and the null converter.
  // The false after minOutput is the flag that ListRow sets to true. Rows whose input carries no
  // structure type, such as DELETE_WLAN_PROFILE, pass 0 for structType.
  return KapiIdentifier{id,           name,      commandOnly, input, minInput, structType,
                        outputNeeded, minOutput, false,       {},    nullptr,  handler};
}
// The list queries differ only in id, input structure and handler, so the builder fixes the rest:
// usable in both modes, a Buffer input, and an output of at least one DWORD.
constexpr KapiIdentifier ListRow(DWORD id, const char* name, DWORD minInput, DWORD structType, KapiHandler handler) {
  // The true after kU32 is the one flag that separates these rows from those built by Row and
  // VersionedRow.
  return KapiIdentifier{id,   name, false, InputKind::Buffer, minInput, structType, true,
                        kU32, true, {},    nullptr,           handler};
}
// For inputs whose structure exists in several versions. The span does not own its elements, so
// the array passed in must live as long as the table; the constexpr arrays at the top of the file
// do.
constexpr KapiIdentifier VersionedRow(DWORD id, const char* name, std::span<const VersionLength> versions,
                                      DWORD structType, bool outputNeeded, DWORD minOutput, KapiHandler handler,
                                      KapiConverter convert = nullptr) {
  // minInput is 0 because the required length depends on dwVersion and comes from the versions
  // span instead. Command-only mode is fixed to true here, which is why the versioned rows in the
  // table carry no mode argument.
  return KapiIdentifier{id,       name,    true,   InputKind::Versioned, 0, structType, outputNeeded, minOutput, false,
                        versions, convert, handler};
}

// Names for the bare booleans in the rows below. This one and kBoth fill commandOnly, kOut and
// kNoOut fill outputNeeded. Since all four are plain bool, the compiler will not notice a pair
// swapped between the two columns.
constexpr bool kCommand = true;
constexpr bool kBoth = false;
constexpr bool kOut = true;
constexpr bool kNoOut = false;
using enum InputKind;

// The id is written once and used twice, as the value and, through #id, as the name text. The #
// operator takes the argument as spelled, so the name is the identifier itself even if the id is a
// macro that expands to a number.
#define KAPI_ROW(id, ...) Row(id, #id, __VA_ARGS__)
#define KAPI_LIST_ROW(id, ...) ListRow(id, #id, __VA_ARGS__)
#define KAPI_VERSIONED_ROW(id, ...) VersionedRow(id, #id, __VA_ARGS__)

// Identifier | mode | input kind, minimum, structure type | output needed, minimum | handler
const KapiIdentifier kIdentifiers[] = {
    KAPI_ROW(DATA_EXPORT_OPERATION_WLAN_PROFILE, kBoth, Buffer, sizeof(KAPI_ExportProfile_1), KAPI_EXPORT_PROFILE_TYPE,
             kNoOut, 0, HandleExportProfiles),
    KAPI_ROW(DATA_EXPORT_OPERATION_WLAN_OPTIONS, kBoth, Buffer, sizeof(KAPI_ExportOptions_1), KAPI_EXPORT_OPTIONS_TYPE,
             kNoOut, 0, HandleExportOptions),
    KAPI_ROW(DATA_IMPORT_OPERATION_WLAN_PROFILE, kCommand, Buffer, sizeof(KAPI_ImportProfile_1),
             KAPI_IMPORT_PROFILE_TYPE, kNoOut, 0, HandleImportProfiles),
    KAPI_ROW(DATA_IMPORT_OPERATION_WLAN_OPTIONS, kCommand, Buffer, sizeof(KAPI_ImportOptions_1),
             KAPI_IMPORT_OPTIONS_TYPE, kNoOut, 0, HandleImportOptions),
    KAPI_ROW(SET_PROFILE_ATTRIBUTE_WLAN_PROFILE, kCommand, Buffer, sizeof(KAPI_WLANProfileAttribute_1),
             KAPI_WLAN_PROFILE_ATTRIBUTE_TYPE, kNoOut, 0, HandleSetProfileAttribute),
    KAPI_ROW(ENUMERATE_PROFILES_WLAN_GET_BUFFER_SIZE, kBoth, None, 0, 0, kOut, kU32, HandleEnumBufferSize),
    KAPI_ROW(ENUMERATE_PROFILES_ALL_GET_BUFFER_SIZE, kBoth, None, 0, 0, kOut, kU32, HandleEnumBufferSize),
    KAPI_ROW(ENUMERATE_PROFILES_WLAN_GET_PROFILES_DATA, kBoth, None, 0, 0, kOut, kU32, HandleEnumProfiles),
    KAPI_ROW(ENUMERATE_PROFILES_ALL_GET_PROFILES_DATA, kBoth, None, 0, 0, kOut, kU32, HandleEnumProfiles),
    KAPI_ROW(SELECT_AND_CONNECT_WLAN_PROFILE, kCommand, Buffer, sizeof(KAPI_SelectAndConnectParams_1),
             KAPI_SELECT_AND_CONNECT_TYPE, kNoOut, 0, HandleSelectAndConnect),
    KAPI_ROW(CANCEL_CONNECTION_PERSISTENCE, kCommand, None, 0, 0, kNoOut, 0, HandleCancelPersistence),
    KAPI_VERSIONED_ROW(ADD_WLAN_PROFILE, kProfileVersions, KAPI_PROFILE_TYPE, kOut,
                       sizeof(KAPI_AddedWLANProfileParams_1), HandleAddProfile, ConvertProfileInput),
    KAPI_ROW(DELETE_WLAN_PROFILE, kCommand, Buffer, KAPI_MAX_GUID_STRING_LENGTH * sizeof(WCHAR), 0, kNoOut, 0,
             HandleDeleteProfile),
    // The two file paths: a NUL-terminated text whose length the frame does not check; the
    // handlers read it only within dwInBufferLength.
    KAPI_ROW(SAVE_DATA_STRUCTURE_MODE_TEXT, kBoth, Buffer, 0, 0, kNoOut, 0, HandleSaveHeaderText),
    KAPI_ROW(GET_KOVANE_VERSION_BUFFER_SIZE, kBoth, None, 0, 0, kOut, kU32, HandleVersionBufferSize),
    KAPI_ROW(GET_KOVANE_VERSION_DATA, kBoth, None, 0, 0, kOut, 0, HandleVersionData),
    KAPI_ROW(GET_KOVANE_VERSION_EX_BUFFER_SIZE, kBoth, Buffer, sizeof(KAPI_KovaneVersionExQuery_1), 0, kOut, kU32,
             HandleVersionExBufferSize),
    KAPI_ROW(GET_KOVANE_VERSION_EX_DATA, kBoth, Buffer, sizeof(KAPI_KovaneVersionExQuery_1), 0, kOut, 0,
             HandleVersionExData),
    KAPI_ROW(KOVANE_DIAG_LOG_SAVE, kBoth, Buffer, 0, 0, kNoOut, 0, HandleDiagLogSave),
    KAPI_ROW(KOVANE_DIAG_LOG_CLEAR, kCommand, None, 0, 0, kNoOut, 0, HandleDiagLogClear),
    KAPI_ROW(KOVANE_DIAG_LOG_SET_SIZE, kCommand, Buffer, kU32, 0, kNoOut, 0, HandleDiagLogSetSize),
    KAPI_ROW(ADAPTER_WLAN_GET_BUFFER_SIZE, kBoth, None, 0, 0, kOut, kU32, HandleAdapterBufferSize),
    KAPI_ROW(ADAPTER_ALL_GET_BUFFER_SIZE, kBoth, None, 0, 0, kOut, kU32, HandleAdapterBufferSize),
    KAPI_ROW(ADAPTER_WLAN_GET_ENUM_DATA, kBoth, None, 0, 0, kOut, 0, HandleAdapterEnumData),
    KAPI_ROW(ADAPTER_ALL_GET_ENUM_DATA, kBoth, None, 0, 0, kOut, 0, HandleAdapterEnumData),
    KAPI_ROW(ADAPTER_INFO_WLAN, kBoth, Adapter, kU32, 0, kOut, sizeof(KAPI_AdapterInfo_1), HandleAdapterInfo),
    KAPI_ROW(ERROR_INFO_GET_LAST_ERROR, kBoth, None, 0, 0, kOut, KAPI_ERROR_TEXT_LEN, HandleGetLastError),
    KAPI_VERSIONED_ROW(USER_CREDENTIAL_WLAN_OVERRIDE, kUserCredentialVersions, KAPI_USER_CREDENTIAL_TYPE, kNoOut, 0,
                       HandleOverrideCredentials, ConvertUserCredential),
    KAPI_ROW(USER_CREDENTIAL_WLAN_RESET, kCommand, None, 0, 0, kNoOut, 0, HandleResetCredentials),
    KAPI_ROW(NDIS_STAT_WLAN_GET_BUFFER_SIZE, kBoth, Buffer, sizeof(KAPI_AdapterNDISStat_1), KAPI_ADAPTER_NDIS_STAT_TYPE,
             kOut, kU32, HandleNdisStatBufferSize),
    KAPI_ROW(NDIS_STAT_WLAN_GET_DATA, kBoth, Buffer, sizeof(KAPI_AdapterNDISStat_1), KAPI_ADAPTER_NDIS_STAT_TYPE, kOut,
             0, HandleNdisStatGetData),
    KAPI_ROW(NDIS_STAT_WLAN_SET_DATA, kBoth, Buffer, sizeof(KAPI_AdapterNDISStat_1), KAPI_ADAPTER_NDIS_STAT_TYPE,
             kNoOut, 0, HandleNdisStatSetData),
    KAPI_ROW(RF_SIGNAL_STRENGTH_WLAN_GET, kBoth, Adapter, kU32, 0, kOut, kU32, HandleSignalStrength),
    KAPI_ROW(RF_SIGNAL_QUALITY_WLAN_GET, kBoth, Adapter, kU32, 0, kOut, kU32, HandleSignalQuality),
    KAPI_ROW(CONNECTION_STATUS_WLAN_GET, kBoth, Adapter, kU32, 0, kNoOut, 0, HandleConnectionStatus),
    KAPI_ROW(NETWORK_CONTROL_WLAN_IPV4_DHCP_RENEW, kBoth, Adapter, kU32, 0, kNoOut, 0, HandleDhcpRenew),
    KAPI_ROW(POWER_CONTROL_WLAN_DISABLE_POWER, kCommand, Adapter, kU32, 0, kNoOut, 0, HandlePowerOff),
    KAPI_ROW(POWER_CONTROL_WLAN_ENABLE_POWER, kCommand, Adapter, kU32, 0, kNoOut, 0, HandlePowerOn),
    KAPI_ROW(POWER_CONTROL_WLAN_GET_POWER_STATUS, kBoth, Adapter, kU32, 0, kOut, kU32, HandlePowerStatus),
    KAPI_ROW(ADAPTER_APP_OP_PROFILE_WLAN_SET, kBoth, Buffer, sizeof(KAPI_AdapterProfileSetting_1),
             KAPI_ADAPTER_PROFILE_SETTING_TYPE, kNoOut, 0, HandleAdapterProfileSetting),
    KAPI_VERSIONED_ROW(KOVANE_ACCESS_CONTROL_ALL, kAccessControlVersions, KAPI_ACCESS_CONTROL_TYPE, kNoOut, 0,
                       HandleAccessControl, ConvertAccessControl),
    KAPI_ROW(WLAN_ADAPTER_STATISTICS_GET, kBoth, Adapter, kU32, 0, kOut, sizeof(KAPI_AdapterStat_1),
             HandleAdapterStatistics),
    KAPI_LIST_ROW(WLAN_SSID_LIST_GET_BUFFER_SIZE, sizeof(KAPI_SSIDListQuery_1), KAPI_SSID_LIST_QUERY_TYPE,
                  HandleSsidListBufferSize),
    KAPI_LIST_ROW(WLAN_SSID_LIST_GET_DATA, sizeof(KAPI_SSIDListQuery_1), KAPI_SSID_LIST_QUERY_TYPE, HandleSsidListData),
    KAPI_LIST_ROW(WLAN_AP_OR_PEER_LIST_GET_BUFFER_SIZE, sizeof(KAPI_APorPeerListQuery_1),
                  KAPI_AP_OR_PEER_LIST_QUERY_TYPE, HandleApOrPeerListBufferSize),
    KAPI_LIST_ROW(WLAN_AP_OR_PEER_LIST_GET_DATA, sizeof(KAPI_APorPeerListQuery_1), KAPI_AP_OR_PEER_LIST_QUERY_TYPE,
                  HandleApOrPeerListData),
    KAPI_ROW(WLAN_RF_BAND_GET, kBoth, Adapter, kU32, 0, kOut, sizeof(KAPI_RFBand_1), HandleGetRfBand),
    KAPI_ROW(WLAN_RF_BAND_SET, kCommand, Buffer, sizeof(KAPI_RFBand_1), KAPI_RF_BAND_TYPE, kNoOut, 0, HandleSetRfBand),
    KAPI_ROW(WLAN_IP_MANAGEMENT_GET, kBoth, Adapter, kU32, 0, kOut, sizeof(KAPI_IPManagement_1), HandleGetIpManagement),
    KAPI_ROW(WLAN_IP_MANAGEMENT_SET, kCommand, Buffer, sizeof(KAPI_IPManagement_1), KAPI_IP_MANAGEMENT_TYPE, kNoOut, 0,
             HandleSetIpManagement),
    KAPI_ROW(WLAN_AUTO_TIME_CONFIG_GET, kBoth, Adapter, kU32, 0, kOut, sizeof(KAPI_AutoTimeConfig_1),
             HandleGetAutoTimeConfig),
    KAPI_ROW(WLAN_AUTO_TIME_CONFIG_SET, kCommand, Buffer, sizeof(KAPI_AutoTimeConfig_1), KAPI_AUTO_TIME_CONFIG_TYPE,
             kNoOut, 0, HandleSetAutoTimeConfig),
    KAPI_ROW(WLAN_802_11d_GET, kBoth, Adapter, kU32, 0, kOut, sizeof(KAPI_802_11d_1), HandleGet80211d),
    KAPI_ROW(WLAN_802_11d_SET, kCommand, Buffer, sizeof(KAPI_802_11d_1), KAPI_802_11d_TYPE, kNoOut, 0, HandleSet80211d),
    KAPI_ROW(WLAN_COUNTRY_CODE_GET, kBoth, Adapter, kU32, 0, kOut, sizeof(KAPI_CountryCode_1), HandleGetCountryCode),
    KAPI_ROW(WLAN_COUNTRY_CODE_SET, kCommand, Buffer, sizeof(KAPI_CountryCode_1), KAPI_COUNTRY_CODE_TYPE, kNoOut, 0,
             HandleSetCountryCode),
    KAPI_ROW(WLAN_PAC_AUTO_REFRESHING_GET, kBoth, Adapter, kU32, 0, kOut, sizeof(KAPI_PACAutoRefreshing_1),
             HandleGetPacAutoRefreshing),
    KAPI_ROW(WLAN_PAC_AUTO_REFRESHING_SET, kCommand, Buffer, sizeof(KAPI_PACAutoRefreshing_1),
             KAPI_PAC_AUTO_REFRESHING_TYPE, kNoOut, 0, HandleSetPacAutoRefreshing),
    KAPI_ROW(ADD_PAC, kCommand, Buffer, sizeof(KAPI_PAC_1), KAPI_PAC_TYPE, kNoOut, 0, HandleAddPac),
    KAPI_ROW(IMPORT_PAC_FILE, kCommand, Buffer, sizeof(KAPI_PACFile_1), KAPI_PAC_FILE_TYPE, kNoOut, 0,
             HandleImportPacFile),
    KAPI_ROW(WLAN_PAC_AUTO_PROVISIONING_GET, kBoth, Adapter, kU32, 0, kOut, sizeof(KAPI_PACAutoProvisioning_1),
             HandleGetPacAutoProvisioning),
    KAPI_ROW(WLAN_PAC_AUTO_PROVISIONING_SET, kCommand, Buffer, sizeof(KAPI_PACAutoProvisioning_1),
             KAPI_PAC_AUTO_PROVISIONING_TYPE, kNoOut, 0, HandleSetPacAutoProvisioning),
};

#undef KAPI_ROW
#undef KAPI_LIST_ROW
#undef KAPI_VERSIONED_ROW

// KAPI_VersionTable: profiles accept versions 2, 3, 4 and 6, access control and user
// credentials 1 and 2, every other type version 1.
constexpr DWORD kVersion1 = 0x1;
// Version v is stored as bit v - 1, so versions 2, 3, 4 and 6 give 0x02 + 0x04 + 0x08 + 0x20 =
// 0x2E. Bits 0 and 4 stay clear, which refuses versions 1 and 5.
constexpr DWORD kProfileVersionMask = 0x2E;
constexpr DWORD kVersions1And2 = 0x3;

// Builds the masks at compile time, indexed directly by structure type; the extra element makes
// KAPI_MAX_STRUCTURE_TYPE itself a valid index.
constexpr std::array<DWORD, KAPI_MAX_STRUCTURE_TYPE + 1> MakeVersionTable() {
  // The braces zero the whole array. Index 0 is never written afterwards, so type 0 accepts no
  // version.
  std::array<DWORD, KAPI_MAX_STRUCTURE_TYPE + 1> table{};
  // A new structure type within the maximum gets version 1 without further work. The exceptions
  // have to be assigned after this loop, which would otherwise overwrite them.
  for (DWORD type = 1; type <= KAPI_MAX_STRUCTURE_TYPE; ++type) table[type] = kVersion1;
  table[KAPI_PROFILE_TYPE] = kProfileVersionMask;
  table[KAPI_ACCESS_CONTROL_TYPE] = kVersions1And2;
  table[KAPI_USER_CREDENTIAL_TYPE] = kVersions1And2;
  return table;
}
constexpr std::array<DWORD, KAPI_MAX_STRUCTURE_TYPE + 1> KAPI_VersionTable = MakeVersionTable();

}  // namespace

// The span views the static table, so it and its rows stay valid for the life of the program.
std::span<const KapiIdentifier> Identifiers() { return kIdentifiers; }

// Returns a pointer into the static table, which the caller must not free, or null when no row has
// this id.
const KapiIdentifier* FindIdentifier(DWORD id) {
  // The binary search needs the rows of kIdentifiers in ascending order of id. A row inserted out
  // of order can make itself or its neighbours impossible to find, with no error at build time.
  auto it = std::lower_bound(std::begin(kIdentifiers), std::end(kIdentifiers), id,
                             [](const KapiIdentifier& row, DWORD key) { return row.id < key; });
  // lower_bound yields the first row whose id is not less than the key, which for an unknown id is
  // the next larger one or the end. Both the end test and the equality test are therefore needed,
  // in this order.
  return it != std::end(kIdentifiers) && it->id == id ? &*it : nullptr;
}

// The range test guards the array index. An unknown type yields 0, a mask without any version, so
// callers need no separate error path.
DWORD VersionMask(DWORD type) { return type >= 1 && type <= KAPI_MAX_STRUCTURE_TYPE ? KAPI_VersionTable[type] : 0; }

// Checks the type before the version, so a record of the wrong type reports kErrStructType
// whatever its version says. The record must have at least two readable DWORDs, because no length
// is passed in to check.
DWORD CheckStructHeader(const void* record, DWORD expectedType) {
  KAPI_StructHeader header;
  // Copying avoids any alignment demand on the caller's buffer. Only the two leading DWORDs are
  // taken, and only dwType and dwVersion are used from the copy.
  std::memcpy(&header, record, 2 * sizeof(DWORD));
  if (header.dwType != expectedType) return kErrStructType;
  DWORD version = header.dwVersion;
  // The bounds come first because version - 1 would wrap for 0 and a shift by 32 or more is
  // undefined for a 32-bit value. For a profile, version 6 tests 1 << 5 = 0x20, which is in 0x2E
  // and passes; version 5 tests 0x10, which is not, and gives kErrStructVersion.
  if (version == 0 || version > 32 || !(VersionMask(expectedType) & (1u << (version - 1)))) return kErrStructVersion;
  return kErrSuccess;
}

// Writes the text of the context's last error to the output and then clears that error, so reading
// it consumes it. It relies on the output holding KAPI_ERROR_TEXT_LEN bytes, the minimum its row
// in kIdentifiers declares.
DWORD HandleGetLastError(KapiCall& call) {
  // Zeroing the full length first means the bytes after the text are zero instead of whatever the
  // caller's buffer held. The constant counts bytes here, not characters.
  std::memset(call.out, 0, KAPI_ERROR_TEXT_LEN);
  const WCHAR* text = ErrorText(call.ctx->dwLastError);
  size_t units = 0;
  while (text[units] != 0) ++units;
  // The extra unit carries the terminating NUL. With a two-byte WCHAR, a text of 5 units copies 12
  // bytes.
  std::memcpy(call.out, text, (units + 1) * sizeof(WCHAR));
  // Reset only after the text has been looked up from the old value; done earlier, the caller
  // would get the text for kErrSuccess.
  call.ctx->dwLastError = kErrSuccess;
  return kErrSuccess;
}

}  // namespace kapi
