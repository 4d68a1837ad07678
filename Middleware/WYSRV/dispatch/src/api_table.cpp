// The API function table: gates, sizes and handlers of functions 0 to 77.
#include "wysrv/api_table.h"

#include <iterator>

#include "wys/api_records.h"
#include "wys/credentials.h"
#include "wys/file_requests.h"
#include "wys/options.h"
#include "wys/profile.h"
#include "wysrv/adapter_handlers.h"
#include "wysrv/api_handlers.h"
#include "wysrv/api_sessions.h"
#include "wysrv/connection_handlers.h"
#include "wysrv/credential_handlers.h"
#include "wysrv/database_handlers.h"
#include "wysrv/file_handlers.h"
#include "wysrv/list_handlers.h"
#include "wysrv/profile_handlers.h"
#include "wysrv/radio_handlers.h"
#include "wysrv/version_handlers.h"

namespace {

// Holds one compile-time row per API function number, which sets what a request must satisfy
// before its handler runs: gates, the caller's session, least input, record version and least
// answer room. A number is its own index into the table, so a lookup is a single bounds check, and
// two static assertions keep that true when rows change. Numbers without a function keep a row
// with a null handler to hold their place, and several numbers may share one handler. The data is
// constant, so it can be read without a lock.
constexpr BYTE A = WYS_GATE_ADAPTER;
// No row uses this gate alone; it comes with the adapter gate through AD or ADS. Functions 26 and
// 27 carry the adapter gate without it, so this gate does not refuse getting or setting the
// service.
constexpr BYTE D = WYS_GATE_SERVICE;
// While the profile store is not loaded, a function with this gate alone answers
// WYS_STATUS_FAILURE.
constexpr BYTE S = WYS_GATE_STORE;
constexpr BYTE AD = A | D;
// Functions 7, 13 and 29 need all three. With neither an adapter nor a loaded store they answer
// WYS_ERROR_ADAPTER_NOT_AVAILABLE, so the missing adapter is reported ahead of the missing store.
constexpr BYTE ADS = A | D | S;
constexpr WysSessionGate Any = WysSessionGate::None;
// Only functions 30 and 31 ask for it. A call that names no session is answered
// WYS_STATUS_INVALID_INPUT, and so is function 30 in a stat-mode session, even when its data is
// long enough.
constexpr WysSessionGate Command = WysSessionGate::Command;

// Request and answer sizes the rows check.
constexpr DWORD kProfileId = WYS_PROFILE_ID_SIZE;                      // 212
// The length is a minimum for function 1, checked besides the version word in front: 2263 bytes
// are refused even with the right version.
constexpr DWORD kProfile = WYS_PROFILE_SIZE;                           // 2264
constexpr DWORD kOptions = WYS_OPTIONS_SIZE;                            // 276
// Answer room counts the 24 bytes of overhead on top of the record: 2264 + 24 = 2288. A caller
// offering just 2264 gets WYS_STATUS_BUFFER_TOO_SMALL with 2288 as the byte count, and can call
// again with that size.
constexpr DWORD kProfileAnswer = WYS_PROFILE_SIZE + WYS_API_REQUEST_OVERHEAD;  // 2288
constexpr DWORD kOptionsAnswer = kOptions + WYS_API_REQUEST_OVERHEAD;         // 300
// The answered word lies at offset 20 and ends at 24, yet the rows ask for 4 + 24 = 28, so a
// buffer of 24 or 27 bytes is refused.
constexpr DWORD kWordAnswer = 4 + WYS_API_REQUEST_OVERHEAD;                   // 28
constexpr DWORD kCredentials = sizeof(WYS_Credentials);                    // 596
// Checked apart from the session: 527 bytes are refused even in a command-mode session.
constexpr DWORD kOverrideRequest = WYS_OVERRIDE_REQUEST_SIZE;              // 528
constexpr DWORD kSelectRequest = WYS_SELECT_REQUEST_SIZE;                  // 220
// Used by two pairs of rows that run in opposite order: 38 imports and 39 exports, but 58 exports
// and 59 imports.
constexpr DWORD kProfileFileRequest = sizeof(WYS_ProfileFileRequest);      // 1112
// The order turns here too: 40 imports and 41 exports, while 60 exports and 61 imports.
constexpr DWORD kOptionsFileRequest = sizeof(WYS_OptionsFileRequest);      // 1028
constexpr DWORD kAttributeRequest = WYS_ATTRIBUTE_REQUEST_SIZE;            // 304
// Function 63 alone needs this. Function 62 runs the same handler after a check for only 4 bytes,
// so the handler must not count on 40 in both cases.
constexpr DWORD kSsidRequest = WYS_SSID_REQUEST_SIZE;                      // 40
// Functions 62 and 63 demand room for the whole list, however few entries are found. A zero in
// this column, as for 9 to 11, sets no minimum.
constexpr DWORD kScanAnswer = WYS_SCAN_LIST_SIZE + WYS_API_REQUEST_OVERHEAD;  // 31772

//  number, name, gates, session, min data, version, min output, reserved, logged, handler
constexpr WysApiEntry kTable[] = {
    {0, "WYS_API_GET_PROFILE", S, Any, kProfileId, 0, kProfileAnswer, false, true, ApiGetProfile},
    {1, "WYS_API_SET_PROFILE", S, Any, kProfile, WYS_PROFILE_VERSION, 0, false, true, ApiSetProfile},
    {2, "WYS_API_GET_PROFILE_LIST", S, Any, 0, 0, 0, false, true, ApiGetProfileList},
    {3, "WYS_API_SET_OPTIONS", S, Any, kOptions, WYS_OPTIONS_VERSION, 0, false, true, ApiSetOptions},
    {4, "WYS_API_GET_OPTIONS", S, Any, 0, 0, kOptionsAnswer, false, true, ApiGetOptions},
    {5, "WYS_API_DELETE_PROFILE", S, Any, kProfileId, 0, 0, false, true, ApiDeleteProfile},
    {6, "WYS_API_INIT_PROFILE", S, Any, 0, 0, kProfileAnswer, false, true, ApiInitProfile},
    {7, "WYS_API_CHANGE_PROFILE", ADS, Any, kProfileId, 0, 0, false, true, ApiChangeProfile},
    {8, "WYS_API_SET_SCAN", AD, Any, 0, 0, 0, false, true, ApiSetScan},
    {9, "WYS_API_GET_NETWORK_LIST", AD, Any, 0, 0, 0, false, true, ApiGetNetworkList},
    {10, "WYS_API_GET_AP_LIST", AD, Any, 0, 0, 0, false, true, ApiGetNetworkList},
    {11, "WYS_API_GET_PEER_LIST", AD, Any, 0, 0, 0, false, true, ApiGetNetworkList},
    {12, "WYS_API_DHCP_RENEW", AD, Any, 0, 0, 0, false, true, ApiDhcpRenew},
    {13, "WYS_API_GET_CURRENT_PROFILE", ADS, Any, 0, 0, kProfileAnswer, false, true, ApiGetCurrentProfile},
    {14, "WYS_API_GET_STATISTICS", AD, Any, 0, 0, 0, false, false, ApiGetStatistics},
    {15, "(unassigned)", AD, Any, 0, 0, 0, false, true, nullptr},
    {16, "(unassigned)", AD, Any, 0, 0, 0, false, true, nullptr},
    {17, "WYS_API_SET_MANDATORY_AP", AD, Any, 0, 0, 0, false, true, ApiSetMandatoryAp},
    {18, "WYS_API_CLEAR_MANDATORY_AP", AD, Any, 0, 0, 0, false, true, ApiClearMandatoryAp},
    {19, "WYS_API_GET_MANDATORY_AP", AD, Any, 0, 0, 30, false, true, ApiGetMandatoryAp},
    {20, "WYS_API_SET_CHANNEL", AD, Any, 0, 0, 0, false, true, ApiSetChannel},
    {21, "WYS_API_GET_CHANNEL", AD, Any, 0, 0, 0, false, true, ApiGetChannel},
    {22, "WYS_API_DISCONNECT", AD, Any, 0, 0, 0, false, true, ApiDisconnect},
    {23, "WYS_API_GET_ADAPTER_INFO", AD, Any, 0, 0, 224, false, true, ApiGetAdapterInfo},
    {24, "(unassigned)", AD, Any, 0, 0, 0, false, true, nullptr},
    {25, "(unassigned)", AD, Any, 0, 0, 0, false, true, nullptr},
    {26, "WYS_API_GET_SERVICE", A, Any, 0, 0, kWordAnswer, false, true, ApiGetService},
    {27, "WYS_API_SET_SERVICE", A, Any, 4, 0, 0, false, true, ApiSetService},
    {28, "WYS_API_SET_USER_CREDENTIALS", AD, Any, kCredentials, 0, 0, false, true, ApiSetUserCredentials},
    {29, "WYS_API_MOVE_PROFILE_DOWN", ADS, Any, kProfileId, 0, 0, false, true, ApiMoveProfileDown},
    {30, "WYS_API_OVERRIDE_USER_CREDENTIALS", AD, Command, kOverrideRequest, 0, 0, false, true,
     ApiOverrideUserCredentials},
    {31, "WYS_API_RESET_USER_CREDENTIALS", AD, Command, 0, 0, 0, false, true, ApiResetUserCredentials},
    {32, "WYS_API_IPV4_DHCP_RENEW", AD, Any, 0, 0, 0, false, true, ApiDhcpRenew},
    {33, "WYS_API_GET_ADAPTER_PRESENCE", AD, Any, 0, 0, 0, false, true, ApiGetAdapterPresence},
    {34, "WYS_API_CANCEL_PERSISTENCE", AD, Any, 0, 0, 0, false, true, ApiCancelPersistence},
    {35, "WYS_API_SELECT_PROFILE", AD, Any, kSelectRequest, 0, 0, false, true, ApiSelectProfile},
    {36, "WYS_API_CHECK_PROFILE_IP", AD, Any, kProfileId, 0, 0, false, true, ApiCheckProfileIp},
    {37, "WYS_API_GET_MEDIA_CONNECTED", AD, Any, 0, 0, 0, false, true, ApiGetMediaConnected},
    {38, "WYS_API_IMPORT_PROFILE", S, Any, kProfileFileRequest, 0, 0, false, true, ApiImportProfile},
    {39, "WYS_API_EXPORT_PROFILE", S, Any, kProfileFileRequest, 0, 0, false, true, ApiExportProfile},
    {40, "WYS_API_IMPORT_OPTIONS", S, Any, kOptionsFileRequest, 0, 0, false, true, ApiImportOptions},
    {41, "WYS_API_EXPORT_OPTIONS", S, Any, kOptionsFileRequest, 0, 0, false, true, ApiExportOptions},
    {42, "(unassigned)", 0, Any, 0, 0, 0, false, true, nullptr},
    {43, "WYS_API_ENUM_PROFILES", S, Any, 0, 0, 0, false, true, ApiEnumProfiles},
    {44, "WYS_API_SET_PROFILE_ATTRIBUTE", S, Any, kAttributeRequest, 0, 0, false, true, ApiSetProfileAttribute},
    {45, "WYS_API_GET_PROFILE_DB_STATE", S, Any, 0, 0, 244, false, true, ApiGetProfileDbState},
    {46, "WYS_API_OPEN_SESSION", 0, Any, sizeof(WYS_SessionOpen), 0, kWordAnswer, false, true, ApiOpenSession},
    {47, "WYS_API_CLOSE_SESSION", 0, Any, sizeof(WYS_SessionOpen), 0, 0, false, true, ApiCloseSession},
    {48, "WYS_API_GET_VERSION_TABLE", 0, Any, 0, 0, 5404, false, true, ApiGetVersionTable},
    {49, "WYS_API_GET_VERSION_COUNT", 0, Any, 0, 0, kWordAnswer, false, true, ApiGetVersionCount},
    {50, "WYS_API_GET_LOG_SIZE", 0, Any, 0, 0, kWordAnswer, false, true, ApiGetLogSize},
    {51, "WYS_API_CLEAR_LOG", 0, Any, 0, 0, 0, false, true, ApiClearLog},
    {52, "WYS_API_SET_LOG_SIZE", 0, Any, 4, 0, 0, false, true, ApiSetLogSize},
    {53, "WYS_API_GET_ADAPTER_COUNT", 0, Any, 0, 0, kWordAnswer, false, true, ApiGetAdapterCount},
    {54, "WYS_API_GET_ADAPTER_ENUM", 0, Any, 0, 0, 306, false, true, ApiGetAdapterEnum},
    {55, "WYS_API_GET_ASSOCIATED", 0, Any, 0, 0, 0, false, true, ApiGetAssociated},
    {56, "WYS_API_ADAPTER_POWER_OFF", 0, Any, 0, 0, 0, false, true, ApiAdapterPowerOff},
    {57, "WYS_API_ADAPTER_POWER_ON", 0, Any, 0, 0, 0, false, true, ApiAdapterPowerOn},
    {58, "WYS_API_EXPORT_PROFILE_ALT", S, Any, kProfileFileRequest, 0, 0, false, true, ApiExportProfile},
    {59, "WYS_API_IMPORT_PROFILE_ALT", S, Any, kProfileFileRequest, 0, 0, false, true, ApiImportProfile},
    {60, "WYS_API_EXPORT_OPTIONS_ALT", S, Any, kOptionsFileRequest, 0, 0, false, true, ApiExportOptions},
    {61, "WYS_API_IMPORT_OPTIONS_ALT", S, Any, kOptionsFileRequest, 0, 0, false, true, ApiImportOptions},
    {62, "WYS_API_GET_SSID_LIST", AD, Any, 4, 0, kScanAnswer, false, true, ApiGetSsidList},
    {63, "WYS_API_GET_AP_PEER_LIST", AD, Any, kSsidRequest, 0, kScanAnswer, false, true, ApiGetSsidList},
    {64, "WYS_API_GET_RADIO_CAPS", 0, Any, 0, 0, 0, false, false, ApiGetRadioCaps},
    {65, "(reserved)", AD, Any, 0, 0, 0, true, false, nullptr},
    {66, "WYS_API_GET_COUNTRY_CODE", AD, Any, 0, 0, 0, false, false, ApiGetCountryCode},
    {67, "WYS_API_GET_COUNTRY_CODE_LIST", AD, Any, 0, 0, 0, false, false, ApiGetCountryList},
    {68, "WYS_API_GET_SUPERSET_COUNTRY_CODE_LIST", AD, Any, 0, 0, 0, false, false, ApiGetCountrySuperset},
    {69, "(reserved)", AD, Any, 0, 0, 0, true, false, nullptr},
    {70, "(reserved)", AD, Any, 0, 0, 0, true, false, nullptr},
    {71, "(reserved)", AD, Any, 0, 0, 0, true, false, nullptr},
    {72, "(reserved)", AD, Any, 0, 0, 0, true, false, nullptr},
    {73, "(reserved)", AD, Any, 0, 0, 0, true, false, nullptr},
    {74, "(reserved)", AD, Any, 0, 0, 0, true, false, nullptr},
    {75, "WYS_API_GET_RSSI", AD, Any, 0, 0, 0, false, false, ApiGetRssi},
    {76, "WYS_API_GET_TRANSMIT_RETRIES", AD, Any, 0, 0, 0, false, false, ApiGetRetries},
    {77, "WYS_API_SET_VOICE_MODE", AD, Any, 0, 0, 0, false, false, ApiSetVoiceMode},
};
// Numbers 0 to 77 make 78 rows. A new function needs its row and the constant raised together, and
// a number that loses its function must keep a row, or the later ones shift.
static_assert(std::size(kTable) == WYS_API_FUNCTION_COUNT);

// Compares each row's number with its position at compile time. With rows 40 and 41 swapped, the
// check stops at i = 40, finds 41 there and fails the build.
constexpr bool RowsInOrder() {
  for (DWORD i = 0; i < std::size(kTable); ++i)
    if (kTable[i].Function != i) return false;
  return true;
}
// The lookup never compares the number it was asked for with the row's own, so without this a
// misplaced row would run another function's handler behind the wrong gates.
static_assert(RowsInOrder(), "each row sits at its function number");

}  // namespace

// Gives null for 78 and up, 0xFFFFFFFF included; the unsigned type leaves no negative index. A row
// that is found may still have a null handler, as 15 and 65 do, so callers test both. The row is
// static and is not freed.
const WysApiEntry* WysApiEntryOf(DWORD function) {
  return function < std::size(kTable) ? &kTable[function] : nullptr;
}

// Gives the whole table for walking in number order; count may be null when the caller does not
// need the length.
const WysApiEntry* WysApiTable(size_t* count) {
  if (count) *count = std::size(kTable);
  return kTable;
}
