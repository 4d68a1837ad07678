// PAC file import: the reader of a PAC file (a protected file that carries one PAC).
//
// A PAC file is a 56-byte header and a body encrypted with AES-128 in CBC mode under a key
// derived from a password (the user's, or the store's default PAC-file password):
//   0   version (1)            1  password kind (nonzero: the default password)
//   2   magic 29 04 05 00      6  bytes 00 01
//   8   CBC initialisation vector (16)
//   24  header digest: SHA-1 of the whole file with these 16 bytes zero, first 16 bytes
//   40  body digest: SHA-1 of the decrypted body without its padding, first 16 bytes
//   56  body: a multiple of 16 bytes, at least 32, padded with p bytes of value p
// The decrypted body holds the PAC TLV of RFC 5422 (type 11) with PAC-Key (1), PAC-Opaque
// (2) and PAC-Info (9: A-ID 4, I-ID 5, A-ID-Info 7, PAC-Type 10).
#pragma once

#include <cstddef>

#include "cm/pss_records.h"
#include "plat/types.h"

inline constexpr size_t PAC_FILE_HEADER_SIZE = 56;
inline constexpr DWORD PAC_FILE_MAGIC = 0x00050429;
// A larger file is no PAC file; the reader refuses it before reading it.
inline constexpr DWORD PAC_FILE_MAX_SIZE = 64 * 1024;

// PAC TLV types (the mandatory flag, the top bit, is masked off before comparing).
inline constexpr WORD PAC_TLV_PAC_KEY = 1;
inline constexpr WORD PAC_TLV_PAC_OPAQUE = 2;
inline constexpr WORD PAC_TLV_A_ID = 4;
inline constexpr WORD PAC_TLV_I_ID = 5;
inline constexpr WORD PAC_TLV_A_ID_INFO = 7;
inline constexpr WORD PAC_TLV_PAC_INFO = 9;
inline constexpr WORD PAC_TLV_PAC_TYPE = 10;
inline constexpr WORD PAC_TLV_PAC = 11;

// The device setting that holds the default PAC-file password (32 hexadecimal digits, 16
// bytes none of which is zero) and its default value.
inline constexpr char PSS_DEFAULT_PASSWORD_SETTING[] = "PacFileDefaultPassword";
inline constexpr char PSS_DEFAULT_PASSWORD_DEFAULT[] = "7a1d63f0b2e8594c0d97a3e6c15b28f4";

// Reads the default PAC-file password from its setting. FALSE (password cleared) when the
// setting is not 32 hexadecimal digits or holds a zero byte. The caller clears it after use.
BOOL LoadDefaultPacFilePassword(BYTE password[16]);

// Reads the whole file at a platform path (inside the device's file system; a regular file
// of at most PAC_FILE_MAX_SIZE bytes). Answers 0 with *data and *size set (the caller frees
// *data with delete[]); PS_COULD_NOT_OPEN_FILE when it cannot be opened or read, or names a
// device or anything but a regular file; PS_INVALID_PAC_FILE when it is larger.
DWORD LoadWholeFile(LPCWSTR path, BYTE** data, DWORD* size);

// The header's checks: 0, PS_INVALID_PAC_FILE, PS_BAD_PAC_FILE_VERSION or PS_FILE_CORRUPT.
// Zeroes the header digest in file as it checks it.
DWORD CheckPacFileHeader(BYTE* file, DWORD size);

// Decrypts the body in place with the password (or the default PAC-file password when
// password is NULL), removes its padding and checks its digest. Answers 0 with
// *bodyLength set; PS_FILE_CORRUPT (bad length or padding); PS_PAC_FILE_PASSWORD_PROTECTED
// (digest mismatch: a wrong password); ERROR_INVALID_DATA when the default password setting
// is malformed.
DWORD DecryptPacFileBody(BYTE* file, DWORD size, const BYTE* password, size_t passwordLength, DWORD* bodyLength);

// Walks the body's PAC TLV into pac. 0 or PS_FILE_CORRUPT (malformed, or a value longer
// than its field).
DWORD ParsePacTlvs(PSS_Pac* pac, const BYTE* body, DWORD length);
DWORD ParsePacInfo(PSS_Pac* pac, const BYTE* value, DWORD length);

// Reads, checks, decrypts and parses the PAC file the request names into pac (zero-filled
// by the caller), with the request's password or, when its first byte is 0, none. Answers
// 0 or the PS_* code that ends the import. The request's path and password must be
// NUL-terminated inside their fields (the caller checks).
DWORD ReadPacFile(const PSS_ImportRequest* request, PSS_Pac* pac);
