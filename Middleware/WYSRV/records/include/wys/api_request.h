// The request records of the core service's device "WYS1:" as its clients and the service
// share them: the control codes, the OID pass-through record WYS_OidRequest, the API call
// record WYS_ApiRequest, the API function numbers, the session record WYS_SessionOpen, and
// the status word every completed request ends with.
//
// Constants and records only: the client side (the services API) and the service both build
// on this header. Every field is a little-endian u32 at a fixed offset; the records travel
// byte for byte through the request shim, and the service reads them without trusting their
// alignment or their length words.
#pragma once

#include <bit>
#include <cstddef>

#include "plat/types.h"

static_assert(std::endian::native == std::endian::little, "the request records are little-endian");

// ---- Control codes of "WYS1:" ------------------------------------------------------------
// Device type 0xAFAD: the codes answered for outside clients; 0xAFAE: the codes this
// system's own clients send.

inline constexpr DWORD IOCTL_WYS_NDIS_SET_OID = 0xAFAD2400;     // WYS_OidRequest, set
inline constexpr DWORD IOCTL_WYS_NDIS_QUERY_OID = 0xAFAD2404;   // WYS_OidRequest, query
inline constexpr DWORD IOCTL_WYS_SEND_FRAME = 0xAFAD2408;       // one raw frame
inline constexpr DWORD IOCTL_WYS_RECEIVE_FRAME = 0xAFAD240C;    // frame buffer, pended
inline constexpr DWORD IOCTL_WYS_GET_QUEUED_FRAME = 0xAFAD2416; // 1514-byte buffer
inline constexpr DWORD IOCTL_WYS_GET_ADAPTER_INFO = 0xAFAD2480; // 198-byte buffer
inline constexpr DWORD IOCTL_WYS_RESET_ADAPTER = 0xAFAD3428;    // no record
inline constexpr DWORD IOCTL_WYS_SET_OID = 0xAFAE2608;          // WYS_OidRequest, set
inline constexpr DWORD IOCTL_WYS_QUERY_OID = 0xAFAE260C;        // WYS_OidRequest, query
inline constexpr DWORD IOCTL_WYS_API_CALL = 0xAFAE2610;         // WYS_ApiRequest
// Any other code is taken as an NDIS OID: a query into the buffer when the output length is
// not 0, otherwise a set from it.

// The answer of IOCTL_WYS_GET_ADAPTER_INFO: adapter address (6 bytes), adapter name (32
// UTF-16 units, no terminator when it fills them), description (64 units) from byte 70.
inline constexpr DWORD WYS_ADAPTER_INFO_ANSWER_SIZE = 198;
inline constexpr DWORD WYS_ADAPTER_INFO_NAME_OFFSET = 6;
inline constexpr DWORD WYS_ADAPTER_INFO_NAME_CHARS = 32;
inline constexpr DWORD WYS_ADAPTER_INFO_DESCRIPTION_OFFSET = 70;
inline constexpr DWORD WYS_ADAPTER_INFO_DESCRIPTION_CHARS = 64;
static_assert(WYS_ADAPTER_INFO_NAME_OFFSET + 2 * WYS_ADAPTER_INFO_NAME_CHARS ==
              WYS_ADAPTER_INFO_DESCRIPTION_OFFSET);
static_assert(WYS_ADAPTER_INFO_DESCRIPTION_OFFSET + 2 * WYS_ADAPTER_INFO_DESCRIPTION_CHARS ==
              WYS_ADAPTER_INFO_ANSWER_SIZE);

// The buffer of IOCTL_WYS_GET_QUEUED_FRAME: one Ethernet frame.
inline constexpr DWORD WYS_QUEUED_FRAME_SIZE = 1514;

// ---- WYS_OidRequest ----------------------------------------------------------------------
// Sent with the OID codes. The data is answered in place; on completion the length word
// holds the bytes written (query) or read (set) and the byte count is that length + 12.

struct WYS_OidRequest {
  DWORD dwContext;     // not read by the service
  DWORD dwOid;         // NDIS OID
  DWORD dwDataLength;  // in: size of the data area; out: bytes written or read
  BYTE Data[4];        // dwDataLength bytes of data (at least the size of this array is declared)
};
static_assert(offsetof(WYS_OidRequest, dwContext) == 0);
static_assert(offsetof(WYS_OidRequest, dwOid) == 4);
static_assert(offsetof(WYS_OidRequest, dwDataLength) == 8);
static_assert(offsetof(WYS_OidRequest, Data) == 12);
static_assert(sizeof(WYS_OidRequest) == 16);

// Bytes before the data; the record's length is the data length + 12.
inline constexpr size_t WYS_OID_REQUEST_HEADER = 12;
inline constexpr size_t WYS_OID_REQUEST_OID_OFFSET = 4;
inline constexpr size_t WYS_OID_REQUEST_LENGTH_OFFSET = 8;
static_assert(WYS_OID_REQUEST_HEADER == offsetof(WYS_OidRequest, Data));
static_assert(WYS_OID_REQUEST_OID_OFFSET == offsetof(WYS_OidRequest, dwOid));
static_assert(WYS_OID_REQUEST_LENGTH_OFFSET == offsetof(WYS_OidRequest, dwDataLength));

// ---- WYS_ApiRequest ----------------------------------------------------------------------
// Sent with IOCTL_WYS_API_CALL, both as the request and as the answer. Lengths count 24
// bytes besides the data (the record as declared), although the data starts at byte 20:
// input length = data length + 24, output length = capacity + 24, and the answer's byte
// count and total length = data length + 24.

struct WYS_ApiRequest {
  DWORD dwSession;      // request: the caller's session or 0; answer: 0 (62 and 63 copy it)
  DWORD dwFunction;     // WYS_API_* number; the answer repeats it
  DWORD dwReserved;     // request: not read; answer: 0
  DWORD dwTotalLength;  // request: not read (clients send 0); answer: data length + 24
  DWORD dwDataLength;   // bytes of data that follow
  BYTE Data[4];         // function input or output (dwDataLength bytes)
};
static_assert(offsetof(WYS_ApiRequest, dwSession) == 0);
static_assert(offsetof(WYS_ApiRequest, dwFunction) == 4);
static_assert(offsetof(WYS_ApiRequest, dwReserved) == 8);
static_assert(offsetof(WYS_ApiRequest, dwTotalLength) == 12);
static_assert(offsetof(WYS_ApiRequest, dwDataLength) == 16);
static_assert(offsetof(WYS_ApiRequest, Data) == 20);
static_assert(sizeof(WYS_ApiRequest) == 24);

inline constexpr DWORD WYS_API_SESSION_OFFSET = 0;
inline constexpr DWORD WYS_API_FUNCTION_OFFSET = 4;
inline constexpr DWORD WYS_API_RESERVED_OFFSET = 8;
inline constexpr DWORD WYS_API_TOTAL_LENGTH_OFFSET = 12;
inline constexpr DWORD WYS_API_DATA_LENGTH_OFFSET = 16;
inline constexpr DWORD WYS_API_DATA_OFFSET = 20;
// What every length of an API call counts besides the data.
inline constexpr DWORD WYS_API_REQUEST_OVERHEAD = 24;
static_assert(WYS_API_DATA_OFFSET == offsetof(WYS_ApiRequest, Data));
static_assert(WYS_API_REQUEST_OVERHEAD == sizeof(WYS_ApiRequest));

// ---- API function numbers ----------------------------------------------------------------

inline constexpr DWORD WYS_API_GET_PROFILE = 0;
inline constexpr DWORD WYS_API_SET_PROFILE = 1;
inline constexpr DWORD WYS_API_GET_PROFILE_LIST = 2;
inline constexpr DWORD WYS_API_SET_OPTIONS = 3;
inline constexpr DWORD WYS_API_GET_OPTIONS = 4;
inline constexpr DWORD WYS_API_DELETE_PROFILE = 5;
inline constexpr DWORD WYS_API_INIT_PROFILE = 6;
inline constexpr DWORD WYS_API_CHANGE_PROFILE = 7;
inline constexpr DWORD WYS_API_SET_SCAN = 8;
inline constexpr DWORD WYS_API_GET_NETWORK_LIST = 9;
inline constexpr DWORD WYS_API_GET_AP_LIST = 10;
inline constexpr DWORD WYS_API_GET_PEER_LIST = 11;
inline constexpr DWORD WYS_API_DHCP_RENEW = 12;
inline constexpr DWORD WYS_API_GET_CURRENT_PROFILE = 13;
inline constexpr DWORD WYS_API_GET_STATISTICS = 14;
// 15, 16: unassigned.
inline constexpr DWORD WYS_API_SET_MANDATORY_AP = 17;
inline constexpr DWORD WYS_API_CLEAR_MANDATORY_AP = 18;
inline constexpr DWORD WYS_API_GET_MANDATORY_AP = 19;
inline constexpr DWORD WYS_API_SET_CHANNEL = 20;
inline constexpr DWORD WYS_API_GET_CHANNEL = 21;
inline constexpr DWORD WYS_API_DISCONNECT = 22;
inline constexpr DWORD WYS_API_GET_ADAPTER_INFO = 23;
// 24, 25: unassigned.
inline constexpr DWORD WYS_API_GET_SERVICE = 26;
inline constexpr DWORD WYS_API_SET_SERVICE = 27;
inline constexpr DWORD WYS_API_SET_USER_CREDENTIALS = 28;
inline constexpr DWORD WYS_API_MOVE_PROFILE_DOWN = 29;
inline constexpr DWORD WYS_API_OVERRIDE_USER_CREDENTIALS = 30;
inline constexpr DWORD WYS_API_RESET_USER_CREDENTIALS = 31;
inline constexpr DWORD WYS_API_IPV4_DHCP_RENEW = 32;
inline constexpr DWORD WYS_API_GET_ADAPTER_PRESENCE = 33;
inline constexpr DWORD WYS_API_CANCEL_PERSISTENCE = 34;
inline constexpr DWORD WYS_API_SELECT_PROFILE = 35;
inline constexpr DWORD WYS_API_CHECK_PROFILE_IP = 36;
inline constexpr DWORD WYS_API_GET_MEDIA_CONNECTED = 37;
inline constexpr DWORD WYS_API_IMPORT_PROFILE = 38;
inline constexpr DWORD WYS_API_EXPORT_PROFILE = 39;
inline constexpr DWORD WYS_API_IMPORT_OPTIONS = 40;
inline constexpr DWORD WYS_API_EXPORT_OPTIONS = 41;
// 42: unassigned.
inline constexpr DWORD WYS_API_ENUM_PROFILES = 43;
inline constexpr DWORD WYS_API_SET_PROFILE_ATTRIBUTE = 44;
inline constexpr DWORD WYS_API_GET_PROFILE_DB_STATE = 45;
inline constexpr DWORD WYS_API_OPEN_SESSION = 46;
inline constexpr DWORD WYS_API_CLOSE_SESSION = 47;
inline constexpr DWORD WYS_API_GET_VERSION_TABLE = 48;
inline constexpr DWORD WYS_API_GET_VERSION_COUNT = 49;
inline constexpr DWORD WYS_API_GET_LOG_SIZE = 50;
inline constexpr DWORD WYS_API_CLEAR_LOG = 51;
inline constexpr DWORD WYS_API_SET_LOG_SIZE = 52;
inline constexpr DWORD WYS_API_GET_ADAPTER_COUNT = 53;
inline constexpr DWORD WYS_API_GET_ADAPTER_ENUM = 54;
inline constexpr DWORD WYS_API_GET_ASSOCIATED = 55;
inline constexpr DWORD WYS_API_ADAPTER_POWER_OFF = 56;
inline constexpr DWORD WYS_API_ADAPTER_POWER_ON = 57;
// 58 to 61: the numbers the public API sends for export and import; the service handles
// them as 39, 38, 41 and 40.
inline constexpr DWORD WYS_API_EXPORT_PROFILE_ALT = 58;
inline constexpr DWORD WYS_API_IMPORT_PROFILE_ALT = 59;
inline constexpr DWORD WYS_API_EXPORT_OPTIONS_ALT = 60;
inline constexpr DWORD WYS_API_IMPORT_OPTIONS_ALT = 61;
inline constexpr DWORD WYS_API_GET_SSID_LIST = 62;
inline constexpr DWORD WYS_API_GET_AP_PEER_LIST = 63;
inline constexpr DWORD WYS_API_GET_RADIO_CAPS = 64;
// 65: reserved.
inline constexpr DWORD WYS_API_GET_COUNTRY_CODE = 66;
inline constexpr DWORD WYS_API_GET_COUNTRY_CODE_LIST = 67;
inline constexpr DWORD WYS_API_GET_SUPERSET_COUNTRY_CODE_LIST = 68;
// 69 to 74: reserved.
inline constexpr DWORD WYS_API_GET_RSSI = 75;
inline constexpr DWORD WYS_API_GET_TRANSMIT_RETRIES = 76;
inline constexpr DWORD WYS_API_SET_VOICE_MODE = 77;
// Sent by the public API; the service answers them, and every number from 78 on,
// WYS_STATUS_NOT_SUPPORTED.
inline constexpr DWORD WYS_API_GET_VERSION_EX = 78;
inline constexpr DWORD WYS_API_GET_VERSION_EX_SIZE = 79;

// The first number the service does not handle.
inline constexpr DWORD WYS_API_FUNCTION_COUNT = 78;

// ---- WYS_SessionOpen ----------------------------------------------------------------------
// The data of WYS_API_OPEN_SESSION and WYS_API_CLOSE_SESSION. The 136-byte structure header
// (version, type, name) is the public API's and is not read by the service. Opening answers
// a u32 session handle (total length 28).

inline constexpr DWORD WYS_SESSION_MODE_COMMAND = 0;  // any other mode word: statistics mode
inline constexpr DWORD WYS_SESSION_MODE_STAT = 1;
inline constexpr DWORD WYS_SESSION_NAME_CHARS = 30;

struct WYS_SessionOpen {
  DWORD dwVersion;                             // structure header: 1
  DWORD dwType;                                // structure header: 1
  WCHAR szName[64];                            // structure header: the record's name
  DWORD dwSession;                             // close: the session; open: 0
  DWORD dwProcessId;                           // the caller's process id
  DWORD dwMode;                                // WYS_SESSION_MODE_*
  WCHAR szFriendlyName[WYS_SESSION_NAME_CHARS];  // not necessarily terminated
};
static_assert(offsetof(WYS_SessionOpen, dwVersion) == 0);
static_assert(offsetof(WYS_SessionOpen, dwType) == 4);
static_assert(offsetof(WYS_SessionOpen, szName) == 8);
static_assert(offsetof(WYS_SessionOpen, dwSession) == 136);
static_assert(offsetof(WYS_SessionOpen, dwProcessId) == 140);
static_assert(offsetof(WYS_SessionOpen, dwMode) == 144);
static_assert(offsetof(WYS_SessionOpen, szFriendlyName) == 148);
static_assert(sizeof(WYS_SessionOpen) == 208);

// ---- Status codes ------------------------------------------------------------------------
// The status word of every completed request (and the last error a client sees).

inline constexpr DWORD WYS_SUCCESS = 0;
inline constexpr DWORD WYS_ERROR_SERVICE_DISABLED = 5206;
inline constexpr DWORD WYS_ERROR_ADAPTER_NOT_AVAILABLE = 5207;
inline constexpr DWORD WYS_ERROR_COMMAND_MODE_IN_USE = 5208;
inline constexpr DWORD WYS_ERROR_STAT_MODE_LIMIT = 5209;
inline constexpr DWORD WYS_ERROR_LOG_SIZE_TOO_BIG = 5210;
inline constexpr DWORD WYS_ERROR_LOG_SIZE_TOO_SMALL = 5211;
inline constexpr DWORD WYS_ERROR_STALE_DATA = 5212;
inline constexpr DWORD WYS_ERROR_INVALID_PROFILE_GUID = 5213;
inline constexpr DWORD WYS_ERROR_NO_WLAN_CONNECTION = 5214;
inline constexpr DWORD WYS_ERROR_BAD_PROFILE_PARAMETERS = 5215;  // has a text; never returned
inline constexpr DWORD WYS_ERROR_NO_PROFILE = 5216;
// 5217: not used.
inline constexpr DWORD WYS_ERROR_PATH_NOT_FOUND = 5218;
// 5219: not used.
inline constexpr DWORD WYS_ERROR_FILE_FORMAT = 5220;
inline constexpr DWORD WYS_ERROR_NO_VALID_FILES = 5221;
inline constexpr DWORD WYS_ERROR_DHCP_RENEW_FAILED = 5222;
inline constexpr DWORD WYS_ERROR_NOT_ASSOCIATED = 5223;

// NT-style statuses the service completes requests with.
inline constexpr DWORD WYS_STATUS_PENDING = 0x00000103;            // while the record is pended
inline constexpr DWORD WYS_STATUS_FAILURE = 0xC0000001;            // store not loaded, not found, failed
inline constexpr DWORD WYS_STATUS_BUFFER_TOO_SMALL = 0xC0000023;   // byte count = bytes needed
inline constexpr DWORD WYS_STATUS_NO_RESOURCES = 0xC000009A;       // allocation failed
inline constexpr DWORD WYS_STATUS_NOT_SUPPORTED = 0xC00000BB;      // unknown function or OID
inline constexpr DWORD WYS_STATUS_INVALID_INPUT = 0xC0010015;      // bad record, length or version
inline constexpr DWORD WYS_STATUS_RESET_IN_PROGRESS = 0xC001000D;  // the adapter is resetting
inline constexpr DWORD WYS_STATUS_ADAPTER_NOT_READY = 0xC0010011;  // answered as 5223 to queries
