// The user-certificate record (.ucs file): an enrolled certificate with the private key of
// the enrolment key container, kept under \Application\UserCerts\<SHA-1 hex>.ucs so it can
// be put back into "MY". Exactly 6732 bytes, little-endian; bytes 16 to 6715 are protected
// with ProtectRecord (which covers 16 to 6719), the CRC field holds the CRC-32 of the whole
// protected record.
#pragma once

#include <cstddef>

#include "plat/types.h"

inline constexpr DWORD CM_UCS_VERSION = 1;
inline constexpr DWORD CM_UCS_THUMBPRINT_SIZE = 64;
inline constexpr DWORD CM_UCS_CERT_SIZE = 4096;
inline constexpr DWORD CM_UCS_KEY_BLOB_SIZE = 2500;
inline constexpr DWORD CM_UCS_PROTECTED_OFFSET = 16;
inline constexpr DWORD CM_UCS_PROTECTED_LENGTH = 6700;

// The key-provider record as the file keeps it: seven 32-bit words. Its two references
// mean nothing in a file; they are written as 0 and never read back.
struct CM_KeyProvWords {
  DWORD pwszContainerName;
  DWORD pwszProvName;
  DWORD dwProvType;
  DWORD dwFlags;
  DWORD cProvParam;
  DWORD rgProvParam;
  DWORD dwKeySpec;
};
static_assert(sizeof(CM_KeyProvWords) == 28);

struct CM_UserCertRecord {
  DWORD dwVersion;                          // 1 when written; 0 is read as the same layout; others are refused
  DWORD dwReserved;                         // 0
  DWORD dwCRC;                              // CRC-32 of the whole record with this field 0, after protection
  DWORD dwMarker;                           // UCS_PROTECTED_MARKER in files; UCS_PLAIN_MARKER in memory
  BYTE Thumbprint[CM_UCS_THUMBPRINT_SIZE];  // SHA-1 (20 bytes used)
  DWORD dwThumbprintLen;
  DWORD dwCertLen;  // at most 4096
  CM_KeyProvWords KeyProvInfo;
  BYTE Cert[CM_UCS_CERT_SIZE];         // DER
  DWORD dwKeyBlobLen;                  // at most 2500
  BYTE KeyBlob[CM_UCS_KEY_BLOB_SIZE];  // PRIVATEKEYBLOB of the enrolment key
  BYTE Zero[16];
};
static_assert(sizeof(CM_UserCertRecord) == 6732);
static_assert(offsetof(CM_UserCertRecord, dwCRC) == 8);
static_assert(offsetof(CM_UserCertRecord, dwMarker) == 12);
static_assert(offsetof(CM_UserCertRecord, Thumbprint) == 16);
static_assert(offsetof(CM_UserCertRecord, dwThumbprintLen) == 80);
static_assert(offsetof(CM_UserCertRecord, dwCertLen) == 84);
static_assert(offsetof(CM_UserCertRecord, KeyProvInfo) == 88);
static_assert(offsetof(CM_UserCertRecord, Cert) == 116);
static_assert(offsetof(CM_UserCertRecord, dwKeyBlobLen) == 4212);
static_assert(offsetof(CM_UserCertRecord, KeyBlob) == 4216);
static_assert(offsetof(CM_UserCertRecord, Zero) == 6716);
static_assert(CM_UCS_PROTECTED_OFFSET + CM_UCS_PROTECTED_LENGTH == offsetof(CM_UserCertRecord, Zero));
