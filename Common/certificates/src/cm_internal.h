// What the parts of the certificate library share inside it: the process's library state
// and small helpers for boxes, progress texts and files.
#pragma once

#include <string>
#include <vector>

#include "cm/certificates.h"
#include "plat/dialogs.h"

#ifndef ERROR_FILE_TOO_LARGE
#define ERROR_FILE_TOO_LARGE 223L
#endif
#ifndef NTE_BAD_PUBLIC_KEY
#define NTE_BAD_PUBLIC_KEY ((HRESULT)0x80090015L)
#endif

namespace cm {

// The library's state, one per process (used from one thread at a time).
struct LibraryState {
  HWND parent = nullptr;
  WCHAR server[CM_LOGIN_FIELD_CHARS + 2] = {};  // room for an appended "." and the NUL
  WCHAR user[CM_LOGIN_FIELD_CHARS + 1] = {};
  WCHAR password[CM_LOGIN_FIELD_CHARS + 1] = {};
  CM_UserCertRecord record = {};  // shared by enrolment and restore; cleared before each use
  CRYPT_KEY_PROV_INFO keyProvInfo = {};
  WCHAR containerName[8] = {};
  HCERTSTORE my = nullptr;  // "MY", opened when first needed and kept
  ~LibraryState();          // closes "MY" as the process ends
};
LibraryState& State();

// The library's "MY" handle, opening the store when it is not open; NULL when it cannot be
// opened.
HCERTSTORE MyStore();

// Sends a progress text to the parent window (dropped when none is registered).
void Progress(const std::u16string& text);

// A box owned by the parent window (or by none when owned is false); answers its button.
int Box(const std::u16string& text, const WCHAR* caption, UINT type, bool owned = true);
// "%s failed: <system text>" (or "%s failed: 0x%08X") in an error box captioned
// "PFX file error", in front, owned by the parent window.
void ErrorBox(const WCHAR* operation, DWORD error);

// printf-style text with the platform's rules (%s a UTF-16 text, %S a narrow one).
std::u16string Format(const WCHAR* format, ...);

// The record file name of a thumbprint: CM_USER_CERTS_FOLDER\<HEX>.ucs.
std::u16string UcsPath(const BYTE* thumbprint, DWORD length);

// Opens a regular file of the device's file system for reading (device names are refused
// with ERROR_FILE_NOT_FOUND). INVALID_HANDLE_VALUE with the last error on failure.
HANDLE OpenFileForRead(LPCWSTR path, DWORD access, DWORD share);

// Reads the whole file at path when it holds at most maxBytes (else ERROR_FILE_TOO_LARGE).
// 0 or the system error.
DWORD ReadWholeFile(HANDLE file, DWORD maxBytes, std::vector<BYTE>* out);

// Writes bytes as the file at path: beside it first, flushed, then over it in one step, so
// the old content stays until the new one is complete. 0 or the system error.
DWORD ReplaceFile(const std::u16string& path, const void* bytes, DWORD length);

// True when the DER certificate's public key is prov's key of the kind keySpec (algorithm and
// key bits compared). False with NTE_BAD_PUBLIC_KEY when it is another key, or with the
// failed step's error when the certificate or the key cannot be read.
bool CertificateHoldsKey(const BYTE* der, DWORD size, HCRYPTPROV prov, DWORD keySpec);

// Creates \Application and CM_USER_CERTS_FOLDER (existing folders are fine).
void MakeUserCertsFolder();

}  // namespace cm
