// The status texts of the shared log.
#include "wysrv/status_texts.h"

#include <iterator>

#include "wys/api_request.h"

namespace {

// LogApiError writes the rows marked logged; 5208 and 5209 are written by the session
// refusals themselves, 0xC001000D has no text.
constexpr WysStatusText kTexts[] = {
    {WYS_ERROR_SERVICE_DISABLED, "Connection Manager Service Disabled", true},
    {WYS_ERROR_ADAPTER_NOT_AVAILABLE, "Adapter Not Available", true},
    {WYS_ERROR_COMMAND_MODE_IN_USE, "Kovane API Command Mode already in Use", false},
    {WYS_ERROR_STAT_MODE_LIMIT, "Kovane API Stat Mode Limit Exceeded", false},
    {WYS_ERROR_LOG_SIZE_TOO_BIG, "Log Size Set by User Too Big", true},
    {WYS_ERROR_LOG_SIZE_TOO_SMALL, "Log Size Set by User Lower than Present Value", true},
    {WYS_ERROR_STALE_DATA, "Profile Database Changed - User has stale Data", true},
    {WYS_ERROR_INVALID_PROFILE_GUID, "Invalid Profile GUID Provided", true},
    {WYS_ERROR_NO_WLAN_CONNECTION, "No Wireless LAN Connection", true},
    {WYS_ERROR_BAD_PROFILE_PARAMETERS, "Profile Parameters Provided are not Correct", true},
    {WYS_ERROR_NO_PROFILE, "No Profile Configured", true},
    {WYS_ERROR_PATH_NOT_FOUND, "Specified Path Not Found", true},
    {WYS_ERROR_FILE_FORMAT, "Incorrect File Format", true},
    {WYS_ERROR_NO_VALID_FILES, "No Valid Files Found", true},
    {WYS_ERROR_DHCP_RENEW_FAILED, "DHCP Renew Failed to Get Valid IP Address", true},
    {WYS_ERROR_NOT_ASSOCIATED, "NIC Not Associated to AP", true},
    {WYS_STATUS_FAILURE, "Memory Allocation Failed", true},
    {WYS_STATUS_BUFFER_TOO_SMALL, "Output Buffer Too Short", true},
    {WYS_STATUS_NO_RESOURCES, "Memory Allocation Failed", true},
    {WYS_STATUS_NOT_SUPPORTED, "OID Not Supported", true},
    {WYS_STATUS_INVALID_INPUT, "Input Buffer Invalid", true},
};

}  // namespace

// Scans the table and returns the first row with this status, or null when there is none. The row
// is found whether or not it is marked logged, so a caller that writes log lines has to check that
// flag itself. The pointer refers to the constant table: it stays valid for the life of the
// program and must not be freed.
const WysStatusText* WysFindStatusText(DWORD status) {
  for (const WysStatusText& t : kTexts)
    if (t.Status == status) return &t;
  return nullptr;
}

// Null means the status has no row, so check before printing. The text does not identify the
// status: WYS_STATUS_FAILURE and WYS_STATUS_NO_RESOURCES share one.
const char* WysStatusTextOf(DWORD status) {
  const WysStatusText* t = WysFindStatusText(status);
  return t ? t->Text : nullptr;
}

const WysStatusText* WysStatusTexts(DWORD* count) {
  // The count is taken from the table itself, so it follows when rows are added; callers that need
  // only the rows may pass null.
  if (count) *count = DWORD(std::size(kTexts));
  return kTexts;
}
