// The PAC store's device interface, for every user of "PSS1:": the store service itself and
// the PAC-store client of this library. Control codes, result codes and the records that
// cross the device, all little-endian with fixed-size fields; lengths are byte counts.
#pragma once

#include <cstddef>

#include "plat/types.h"

// The store's device and the named mutex that serialises its requests across processes.
inline constexpr WCHAR PSS_DEVICE_NAME[] = u"PSS1:";
inline constexpr WCHAR PSS_MUTEX_NAME[] = u"PSS_MUTEX";
// How long (device clock) the store waits for "PSS_MUTEX" before it gives up on a request.
// Any process of the device's owner can open the mutex and hold it: the wait is bounded so
// that such a process delays requests but never stops the store or its callers.
inline constexpr DWORD PSS_MUTEX_WAIT_MS = 5000;

// ---- Control codes (device type 0xAFBD, buffered) ------------------------------------------

inline constexpr DWORD IOCTL_PSS_VERSION_REQUEST = 0xAFBD3000;
inline constexpr DWORD IOCTL_PSS_ADD_PAC = 0xAFBD3004;
inline constexpr DWORD IOCTL_PSS_READ_PAC = 0xAFBD3008;
inline constexpr DWORD IOCTL_PSS_DELETE_PAC = 0xAFBD300C;
inline constexpr DWORD IOCTL_PSS_PAC_DIRECTORY = 0xAFBD3010;
inline constexpr DWORD IOCTL_PSS_IMPORT_PAC = 0xAFBD3014;

// ---- Result codes -------------------------------------------------------------------------
// The store also answers platform error codes: 87 for missing buffers, wrong lengths and
// lengths that do not fit their fields, PSS_ERROR_BUSY (below), and the file system's codes
// where a file step fails.

inline constexpr DWORD PS_NO_ERROR = 0;
inline constexpr DWORD PS_NOT_READY = 1;
inline constexpr DWORD PS_BAD_STORE_VERSION = 2;
inline constexpr DWORD PS_BAD_PAC_FILE_VERSION = 3;
inline constexpr DWORD PS_PAC_STORE_FULL = 4;
inline constexpr DWORD PS_COULD_NOT_OPEN_FILE = 5;
inline constexpr DWORD PS_COULD_NOT_CLOSE_FILE = 6;
inline constexpr DWORD PS_FILE_WRITE_FAILED = 7;
inline constexpr DWORD PS_FILE_BAD_NAME = 8;
inline constexpr DWORD PS_FILE_CORRUPT = 9;
inline constexpr DWORD PS_BAD_PARAMETER = 10;
inline constexpr DWORD PS_PARAMETER_EXCEPTION = 11;
inline constexpr DWORD PS_NO_ITERATION_CONTEXT_AVAILABLE = 12;
inline constexpr DWORD PS_BAD_CONTEXT = 13;
inline constexpr DWORD PS_BUFFER_TOO_SHORT = 14;
inline constexpr DWORD PS_NOT_FOUND = 15;
inline constexpr DWORD PS_NO_MORE = 16;
inline constexpr DWORD PS_PAC_ALREADY_EXISTS = 17;
inline constexpr DWORD PS_PAC_FILE_PASSWORD_PROTECTED = 18;
inline constexpr DWORD PS_INVALID_PAC_FILE = 19;

// The store's answer when "PSS_MUTEX" stayed held by another for PSS_MUTEX_WAIT_MS
// (ERROR_BUSY): nothing was done and the request may be sent again later. It is neither
// "not ready" (a store that is still loading, which callers wait for) nor a refusal of the
// request itself.
inline constexpr DWORD PSS_ERROR_BUSY = 170;

// ---- Field sizes --------------------------------------------------------------------------

inline constexpr DWORD PSS_AID_SIZE = 32;
inline constexpr DWORD PSS_IID_SIZE = 64;
inline constexpr DWORD PSS_AID_INFO_SIZE = 128;
inline constexpr DWORD PSS_PAC_OPAQUE_SIZE = 320;
inline constexpr DWORD PSS_PAC_KEY_SIZE = 32;
inline constexpr DWORD PSS_PAC_LIFETIME_SIZE = 8;
inline constexpr DWORD PSS_IMPORT_PATH_CHARS = 1024;
inline constexpr DWORD PSS_IMPORT_PASSWORD_SIZE = 128;

// The versions the store reports and its clients expect.
inline constexpr DWORD PSS_PAC_FILE_VERSION = 1;
inline constexpr DWORD PSS_STORE_VERSION = 1;
inline constexpr DWORD PSS_RECORD_VERSION = 1;

// PAC types (the PAC-Type values of RFC 5422).
inline constexpr DWORD PSS_PAC_TYPE_TUNNEL = 1;
inline constexpr DWORD PSS_PAC_TYPE_MACHINE = 2;

// ---- Records ------------------------------------------------------------------------------

// Every field sits at its natural alignment, so the records need no packing.

// IOCTL_PSS_VERSION_REQUEST's answer.
struct PSS_VersionInfo {
  DWORD dwPacFileVersion;
  DWORD dwStoreVersion;
};
static_assert(sizeof(PSS_VersionInfo) == 8);
static_assert(offsetof(PSS_VersionInfo, dwStoreVersion) == 4);

// The key of a PAC: its A-ID and I-ID (compared exactly, lengths and bytes) and the A-ID-Info
// it carries. Identical to bytes 16 to 251 of PSS_PacRecord.
struct PSS_PacDescriptor {
  BYTE AID[PSS_AID_SIZE];
  DWORD dwAIDlen;
  BYTE IID[PSS_IID_SIZE];  // UTF-8, not terminated
  DWORD dwIIDlen;
  BYTE AIDInfo[PSS_AID_INFO_SIZE];  // UTF-8
  DWORD dwFriendLen;
};
static_assert(sizeof(PSS_PacDescriptor) == 236);
static_assert(offsetof(PSS_PacDescriptor, dwAIDlen) == 32);
static_assert(offsetof(PSS_PacDescriptor, IID) == 36);
static_assert(offsetof(PSS_PacDescriptor, dwIIDlen) == 100);
static_assert(offsetof(PSS_PacDescriptor, AIDInfo) == 104);
static_assert(offsetof(PSS_PacDescriptor, dwFriendLen) == 232);

// One stored PAC; also the whole content of a .pcp file. dwMarker says whether bytes 16 to
// 623 are plain (UCS_PLAIN_MARKER) or encrypted (UCS_PROTECTED_MARKER).
struct PSS_PacRecord {
  DWORD dwVersion;
  DWORD PacType;
  DWORD dwCRC;
  DWORD dwMarker;
  BYTE AID[PSS_AID_SIZE];
  DWORD dwAIDlen;
  BYTE IID[PSS_IID_SIZE];
  DWORD dwIIDlen;
  BYTE AIDInfo[PSS_AID_INFO_SIZE];
  DWORD dwFriendLen;
  BYTE PacLifetime[PSS_PAC_LIFETIME_SIZE];
  BYTE PacOpaque[PSS_PAC_OPAQUE_SIZE];
  DWORD dwPACOpaqueLen;
  BYTE PacKey[PSS_PAC_KEY_SIZE];
  DWORD dwPACKeyLen;
  BYTE Spare[16];
};
static_assert(sizeof(PSS_PacRecord) == 636);
static_assert(offsetof(PSS_PacRecord, PacType) == 4);
static_assert(offsetof(PSS_PacRecord, dwCRC) == 8);
static_assert(offsetof(PSS_PacRecord, dwMarker) == 12);
static_assert(offsetof(PSS_PacRecord, AID) == 16);
static_assert(offsetof(PSS_PacRecord, dwAIDlen) == 48);
static_assert(offsetof(PSS_PacRecord, IID) == 52);
static_assert(offsetof(PSS_PacRecord, dwIIDlen) == 116);
static_assert(offsetof(PSS_PacRecord, AIDInfo) == 120);
static_assert(offsetof(PSS_PacRecord, dwFriendLen) == 248);
static_assert(offsetof(PSS_PacRecord, PacLifetime) == 252);
static_assert(offsetof(PSS_PacRecord, PacOpaque) == 260);
static_assert(offsetof(PSS_PacRecord, dwPACOpaqueLen) == 580);
static_assert(offsetof(PSS_PacRecord, PacKey) == 584);
static_assert(offsetof(PSS_PacRecord, dwPACKeyLen) == 616);
static_assert(offsetof(PSS_PacRecord, Spare) == 620);

// Where the descriptor sits inside a record, and the part that record protection covers.
inline constexpr DWORD PSS_RECORD_DESCRIPTOR_OFFSET = 16;
inline constexpr DWORD PSS_RECORD_PROTECTED_OFFSET = 16;
inline constexpr DWORD PSS_RECORD_PROTECTED_LENGTH = 604;

// A parsed PAC: the record's fields from PacType on, without version, CRC and marker.
struct PSS_Pac {
  DWORD PacType;
  BYTE AID[PSS_AID_SIZE];
  DWORD dwAIDlen;
  BYTE IID[PSS_IID_SIZE];
  DWORD dwIIDlen;
  BYTE AIDInfo[PSS_AID_INFO_SIZE];
  DWORD dwFriendLen;
  BYTE PacLifetime[PSS_PAC_LIFETIME_SIZE];
  BYTE PacOpaque[PSS_PAC_OPAQUE_SIZE];
  DWORD dwPACOpaqueLen;
  BYTE PacKey[PSS_PAC_KEY_SIZE];
  DWORD dwPACKeyLen;
};
static_assert(sizeof(PSS_Pac) == 608);
static_assert(offsetof(PSS_Pac, AID) == 4);
static_assert(offsetof(PSS_Pac, dwAIDlen) == 36);
static_assert(offsetof(PSS_Pac, IID) == 40);
static_assert(offsetof(PSS_Pac, dwIIDlen) == 104);
static_assert(offsetof(PSS_Pac, AIDInfo) == 108);
static_assert(offsetof(PSS_Pac, dwFriendLen) == 236);
static_assert(offsetof(PSS_Pac, PacLifetime) == 240);
static_assert(offsetof(PSS_Pac, PacOpaque) == 248);
static_assert(offsetof(PSS_Pac, dwPACOpaqueLen) == 568);
static_assert(offsetof(PSS_Pac, PacKey) == 572);
static_assert(offsetof(PSS_Pac, dwPACKeyLen) == 604);

// Where the descriptor sits inside a PSS_Pac. From there on a PSS_Pac holds the same fields
// in the same order as a PSS_PacRecord from its A-ID to its PAC-Key length.
inline constexpr DWORD PSS_PAC_DESCRIPTOR_OFFSET = 4;
static_assert(sizeof(PSS_Pac) - PSS_PAC_DESCRIPTOR_OFFSET ==
              offsetof(PSS_PacRecord, Spare) - PSS_RECORD_DESCRIPTOR_OFFSET);

// IOCTL_PSS_IMPORT_PAC's request.
struct PSS_ImportRequest {
  WCHAR szPath[PSS_IMPORT_PATH_CHARS];        // the PAC file, NUL-terminated
  char szPassword[PSS_IMPORT_PASSWORD_SIZE];  // 8-bit, NUL-terminated; empty: no password
  DWORD dwOverwrite;                          // nonzero: replace a PAC of the same identity
};
static_assert(sizeof(PSS_ImportRequest) == 2180);
static_assert(offsetof(PSS_ImportRequest, szPassword) == 2048);
static_assert(offsetof(PSS_ImportRequest, dwOverwrite) == 2176);

// The one length rule of a PAC's identity, for the store and its client alike: each length
// fits its field (an empty A-ID or I-ID is a valid identity; an import of a PAC file without
// PAC-Info stores one). Whatever the store holds, its clients can name to read and delete.
inline bool PssIdentityLengthsFit(DWORD aidLen, DWORD iidLen, DWORD friendLen) {
  return aidLen <= PSS_AID_SIZE && iidLen <= PSS_IID_SIZE && friendLen <= PSS_AID_INFO_SIZE;
}
inline bool PssDescriptorLengthsFit(const PSS_PacDescriptor& d) {
  return PssIdentityLengthsFit(d.dwAIDlen, d.dwIIDlen, d.dwFriendLen);
}
// The narrower rule of a PAC that a client adds as provisioned (PssAddPac): an A-ID of 1 to
// 31 bytes and an I-ID of 1 to 63. Such a PAC always fits the store's rule as well.
inline constexpr DWORD PSS_ADD_AID_MAX = PSS_AID_SIZE - 1;
inline constexpr DWORD PSS_ADD_IID_MAX = PSS_IID_SIZE - 1;
inline bool PssAddedLengthsFit(DWORD aidLen, DWORD iidLen) {
  return aidLen >= 1 && aidLen <= PSS_ADD_AID_MAX && iidLen >= 1 && iidLen <= PSS_ADD_IID_MAX;
}
// Every length of a record fits its field.
inline bool PssRecordLengthsFit(const PSS_PacRecord& r) {
  return PssIdentityLengthsFit(r.dwAIDlen, r.dwIIDlen, r.dwFriendLen) && r.dwPACOpaqueLen <= PSS_PAC_OPAQUE_SIZE &&
         r.dwPACKeyLen <= PSS_PAC_KEY_SIZE;
}
