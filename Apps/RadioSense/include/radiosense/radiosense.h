// RadioSense: the driver extension that older radio client programs (written for the K57
// radio family) load by name (RADIOSENSE_MODULE_NAME) and bind by export name. A client calls
// K57DriverInit once, then K57DriverExtension with a command code, an input and an output
// buffer; each answer comes through the services API (OIDs of the radio, statistics, adapter
// information, radio capabilities, association state, versions, the voice port) and, for the
// media configuration of the suite's radio, from the radio driver's registry values.
#pragma once

#include <cstddef>

#include "plat/types.h"

#define RADIOSENSE_MODULE_NAME u"RadioSense.DLL"

// ---- Command codes ----------------------------------------------------------------------------

inline constexpr DWORD K57_GET_ESSID = 8;
inline constexpr DWORD K57_GET_MAC_ADDRESS = 10;
inline constexpr DWORD K57_GET_ASSOCIATED_AP_BSS_ID = 19;
inline constexpr DWORD K57_GET_ASSOCIATION_STATUS = 20;
inline constexpr DWORD K57_GET_DEVICE_MANUFACTURING_INFO = 25;
inline constexpr DWORD K57_GET_MEDIA_CONFIGURATION = 32;
inline constexpr DWORD K57_SET_ESSID = 43;
inline constexpr DWORD K57_GET_CHANNEL_QUALITY = 67;
inline constexpr DWORD K57_GET_ADAPTER_INFO = 75;
inline constexpr DWORD K57_GET_LINK_SPEED = 76;
inline constexpr DWORD K57_GET_AP_BSS_ID = 85;
inline constexpr DWORD K57_GET_VERSION_INFO = 86;
inline constexpr DWORD K57_QUERY_CONSTANT = 92;
inline constexpr DWORD K57_GET_HARDWARE_TYPE = 111;
inline constexpr DWORD K57_SET_VOICE_PORT = 186;

// ---- Status words -----------------------------------------------------------------------------

inline constexpr DWORD K57_STATUS_SUCCESS = 0;
// A services-API entry point the command needs is missing.
inline constexpr DWORD K57_STATUS_NO_ENTRY = 1;
// The command code or the radio is not supported, or the radio's answer failed.
inline constexpr DWORD K57_STATUS_NOT_SUPPORTED = 50;
// The command needs an output buffer and none was given.
inline constexpr DWORD K57_STATUS_NO_OUTPUT = 5004;
// The returned-length pointer is not writable.
inline constexpr DWORD K57_STATUS_BAD_RETURNED = 5006;
// The buffer is too small or the input is missing or too long; also every services-API
// failure but the two below.
inline constexpr DWORD K57_STATUS_BAD_BUFFER = 5014;
// The services API answered "service disabled" (5206).
inline constexpr DWORD K57_STATUS_SERVICE_DISABLED = 5016;
// The services API answered "adapter not available" (5207).
inline constexpr DWORD K57_STATUS_NO_ADAPTER = 5018;
// K57DriverInit has not succeeded.
inline constexpr DWORD K57_STATUS_NOT_INITIALIZED = 5022;
// The radio driver's registry key cannot be opened (K57_GET_MEDIA_CONFIGURATION).
inline constexpr DWORD K57_STATUS_NO_REGISTRY = 0xC0000001;

// ---- Answer records (little-endian, packed; texts ANSI and NUL-padded) ------------------------

#pragma pack(push, 1)

// K57_GET_DEVICE_MANUFACTURING_INFO.
struct K57_MfgRecord {
  char szDescription[32];  // the vendor's description
  char szProduct[32];      // "KOVANE2.0" on the suite's radio
  char szFirmware[32];     // the firmware version
  char szSerial[8];        // a decimal number of the manufacturing block
};
static_assert(sizeof(K57_MfgRecord) == 104);
static_assert(offsetof(K57_MfgRecord, szProduct) == 32);
static_assert(offsetof(K57_MfgRecord, szFirmware) == 64);
static_assert(offsetof(K57_MfgRecord, szSerial) == 96);

// K57_GET_MEDIA_CONFIGURATION.
struct K57_MediaConfig {
  DWORD dwDriverVersion;  // low 16 bits: bits 24..31 of "DriverVersion"; high 16 bits: bits 0..7
  DWORD dwIrq;
  DWORD dwReserved8;
  DWORD dwMemBase;
  DWORD dwMemLen;
  DWORD dwSysIntr;
  DWORD dwReserved24[2];
  DWORD dwPacketFilter;
  DWORD dwReserved36[2];
  WORD wOne;
  BYTE Reserved46[14];
};
static_assert(sizeof(K57_MediaConfig) == 60);
static_assert(offsetof(K57_MediaConfig, dwIrq) == 4);
static_assert(offsetof(K57_MediaConfig, dwMemBase) == 12);
static_assert(offsetof(K57_MediaConfig, dwMemLen) == 16);
static_assert(offsetof(K57_MediaConfig, dwSysIntr) == 20);
static_assert(offsetof(K57_MediaConfig, dwPacketFilter) == 32);
static_assert(offsetof(K57_MediaConfig, wOne) == 44);

// K57_GET_ADAPTER_INFO.
struct K57_AdapterRecord {
  BYTE MacAddress[6];
  char szAdapterName[64];
  char szVendor[64];
  WORD wOne;
  WORD wZero;
};
static_assert(sizeof(K57_AdapterRecord) == 138);
static_assert(offsetof(K57_AdapterRecord, szAdapterName) == 6);
static_assert(offsetof(K57_AdapterRecord, szVendor) == 70);
static_assert(offsetof(K57_AdapterRecord, wOne) == 134);
static_assert(offsetof(K57_AdapterRecord, wZero) == 136);

// K57_GET_VERSION_INFO.
struct K57_VersionRecord {
  char szServiceVersion[128];  // the core service's file version "a.b.c.d"
  char szApiVersion[32];       // the services API's version
  BYTE Reserved[96];
};
static_assert(sizeof(K57_VersionRecord) == 256);
static_assert(offsetof(K57_VersionRecord, szApiVersion) == 128);

// K57_GET_CHANNEL_QUALITY.
struct K57_ChannelQuality {
  WORD wMissedBeacons;
  WORD wRetryPercent;
  WORD wReserved;
  WORD wSignalLevel;  // (dBm + 100) / 2, rounded toward minus infinity
};
static_assert(sizeof(K57_ChannelQuality) == 8);
static_assert(offsetof(K57_ChannelQuality, wSignalLevel) == 6);

#pragma pack(pop)

// ---- The second radio type's requests ----------------------------------------------------------
// The Moravel radio's driver answers two private queries with these request layouts.

inline constexpr DWORD OID_MORAVEL_MFG_INFO = 0xFF020101;
inline constexpr DWORD OID_MORAVEL_MEDIA_CONFIG = 0xFF020102;
// Both requests are 256 bytes.
inline constexpr DWORD K57_MORAVEL_REQUEST_SIZE = 256;
// The manufacturing request: u32 204, u32 1, u32 0, then four string descriptors from offset
// 12, each {u16 length (0 in the request), u16 maximum, u32 offset of the string counted from
// the descriptor's own first byte}.
inline constexpr DWORD K57_MORAVEL_MFG_REQUEST_LENGTH = 204;
inline constexpr DWORD K57_MORAVEL_DESCRIPTORS_AT = 12;
inline constexpr DWORD K57_MORAVEL_DESCRIPTOR_SIZE = 8;
// The media request: u32 72, u32 1; the record is bytes 12..71 of the answer.
inline constexpr DWORD K57_MORAVEL_MEDIA_REQUEST_LENGTH = 72;
inline constexpr DWORD K57_MORAVEL_MEDIA_RECORD_AT = 12;

// ---- The exports -----------------------------------------------------------------------------

extern "C" {

// Binds the services API (all twelve entry points it names), presents the level-4 access code
// and reads the adapter information. FALSE when the window manager is not ready (last error
// 5), the library or an entry point is missing, the access code is refused, the adapter is
// not there (last error 5), or an earlier call succeeded already. A failed call frees what it
// loaded, so a later call can succeed.
KV_EXPORT BOOL K57DriverInit();

// Runs one command. Arguments 1, 3, 4 and 5 are not read. The status word receives the
// K57_STATUS_* of the command and *pdwReturned the bytes written to the output buffer.
KV_EXPORT BOOL K57DriverExtension(DWORD dwReserved1, DWORD dwCommand, DWORD dwReserved3, DWORD dwReserved4,
                                  DWORD dwReserved5, void* pInput, DWORD dwInputLength, void* pOutput,
                                  DWORD dwOutputLength, DWORD* pdwReturned, DWORD* pdwStatus);

}  // extern "C"

typedef BOOL (*PFN_K57DriverInit)();
typedef BOOL (*PFN_K57DriverExtension)(DWORD, DWORD, DWORD, DWORD, DWORD, void*, DWORD, void*, DWORD, DWORD*, DWORD*);
