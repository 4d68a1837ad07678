/*
 * Turns callers' text, numbers and records into small values or fixed-size request records,
 * keeping no state between calls. Results go to the return value or to storage the caller owns.
 * The two import builders share one path: SplitImportPath finds both parts as pointers into the
 * caller's text and checks their lengths, and only then does CopyPart write them into the request.
 */
#include "conversions.h"

#include <cstring>

#include "plat/text.h"
#include "plat/wformat.h"
#include "wysapi/access_codes.h"
#include "wysapi/wysapi.h"

namespace wysapi {
namespace {

// TRUE when text begins with the 36 units of code.
bool StartsWithCode(LPCWSTR text, const std::u16string& code) {
  // Keeps code[i] in range below, and stops an empty code from matching every text.
  if (code.size() != WYSAPI_ACCESS_CODE_UNITS) return false;
  for (size_t i = 0; i < WYSAPI_ACCESS_CODE_UNITS; ++i)
    if (text[i] != code[i]) return false;  // also stops at the text's terminator
  return true;
}

// Copies `length` units into a field of `units` units and terminates it.
void CopyPart(WCHAR* field, const WCHAR* from, size_t length) {
  // There is no bounds check here: length must be below the field's unit count, which
  // SplitImportPath has ensured for both parts.
  std::memcpy(field, from, length * sizeof(WCHAR));
  field[length] = u'\0';
}

// The split of a path at its last backslash; false when a part does not fit a field of
// WYS_FILE_PATH_LEN units or the file name is empty.
bool SplitImportPath(LPCWSTR path, const WCHAR** dir, size_t* dirLength, const WCHAR** name, size_t* nameLength) {
  if (!path) return false;
  // Longer than two whole fields: one part is too long whatever the split.
  constexpr size_t kScan = 2 * WYS_FILE_PATH_LEN + 1;
  // The bounded scan stops at kScan units, so an overlong or unterminated text is refused without
  // reading further.
  const size_t length = wcsnlen(path, kScan);
  if (length == 0 || length >= kScan) return false;
  // A slash equal to length means that no backslash was found. For C:\dir\a.reg the length is 12
  // and the last backslash is at 6, giving a directory of 6 units and a name of 12 - 6 - 1 = 5.
  size_t slash = length;
  for (size_t i = length; i-- > 0;)
    if (path[i] == u'\\') {
      slash = i;
      break;
    }
  *dir = path;
  *dirLength = slash == length ? 0 : slash;
  *name = slash == length ? path : path + slash + 1;
  *nameLength = slash == length ? length : length - slash - 1;
  // A path ending in a backslash fails on the empty name. The strict comparisons leave one unit in
  // each field for the terminator.
  return *nameLength > 0 && *dirLength < WYS_FILE_PATH_LEN && *nameLength < WYS_FILE_PATH_LEN;
}

}  // namespace

DWORD AccessLevelForCode(LPCWSTR text, const std::u16string& code4, const std::u16string& code2,
                         const std::u16string& code3) {
  if (!text) return 1;
  // The first match wins, so if two levels share a code, level 4 goes before 2 and 2 before 3.
  // Text after the first 36 units is ignored.
  if (StartsWithCode(text, code4)) return 4;
  if (StartsWithCode(text, code2)) return 2;
  if (StartsWithCode(text, code3)) return 3;
  return 1;
}

DWORD SignalQualityFromRssi(LONG rssi) {
  // Each test relies on the earlier ones having returned, and limits belong to the better step:
  // -80 gives 2 and -50 gives 5.
  if (rssi < -80) return 1;
  if (rssi < -70) return 2;
  if (rssi < -60) return 3;
  if (rssi < -50) return 4;
  return 5;
}

bool FormatFileVersion(DWORD versionMS, DWORD versionLS, WCHAR* out, DWORD units) {
  // Four halves of at most 65535 and three dots make at most 23 characters, so 64 units suffice.
  WCHAR text[64];
  const int n = wsprintfW(text, u"%d.%d.%d.%d", int(HIWORD(versionMS)), int(LOWORD(versionMS)), int(HIWORD(versionLS)),
                          int(LOWORD(versionLS)));
  if (units == 0) return false;
  if (n < 0 || DWORD(n) >= units) {
    out[0] = u'\0';
    return false;
  }
  std::memcpy(out, text, (size_t(n) + 1) * sizeof(WCHAR));
  return true;
}

DWORD WidenBytes(const BYTE* bytes, DWORD length, WCHAR* out, DWORD units, DWORD maxUnits) {
  DWORD n = length;
  if (n > units) n = units;
  if (n > maxUnits) n = maxUnits;
  for (DWORD i = 0; i < n; ++i) out[i] = WCHAR(bytes[i]);
  // When the text fills out completely there is no terminator, so callers must use the returned
  // count: 3 bytes into 3 units end unterminated.
  if (n < units) out[n] = u'\0';
  return n;
}

void ProfileIdOfRecord(const WYS_Profile& profile, WYS_ProfileId* id) {
  std::memset(id, 0, sizeof *id);
  std::memcpy(id->pszName, profile.pszName, sizeof id->pszName);
  // The source name may fill its whole field, so the last unit is overwritten to guarantee an end.
  id->pszName[WYS_PROFILE_NAME_LEN - 1] = u'\0';
  std::memcpy(id->pszProfileID, profile.pszProfileID, sizeof id->pszProfileID);
  id->pszProfileID[WYS_GUID_TEXT_LEN - 1] = u'\0';
}

DWORD BuildProfileImportRequest(LPCWSTR path, WYS_ProfileFileRequest* request) {
  const WCHAR* dir = nullptr;
  const WCHAR* name = nullptr;
  size_t dirLength = 0, nameLength = 0;
  if (!SplitImportPath(path, &dir, &dirLength, &name, &nameLength)) return WYSAPI_STATUS_INVALID_PARAMETER;
  // The whole record is sent to the service, so the units behind each text must be zero rather
  // than leftover stack contents.
  std::memset(request, 0, sizeof *request);
  request->dwMode = WYS_FILE_MODE_SINGLE;
  request->dwFileFormat = WYS_FILE_FORMAT_REGEDIT;
  CopyPart(request->pszDirectory, dir, dirLength);
  CopyPart(request->pszFileName, name, nameLength);
  return 0;
}

DWORD BuildOptionsImportRequest(LPCWSTR path, WYS_OptionsFileRequest* request) {
  const WCHAR* dir = nullptr;
  const WCHAR* name = nullptr;
  size_t dirLength = 0, nameLength = 0;
  if (!SplitImportPath(path, &dir, &dirLength, &name, &nameLength)) return WYSAPI_STATUS_INVALID_PARAMETER;
  std::memset(request, 0, sizeof *request);
  request->dwFileFormat = WYS_FILE_FORMAT_REGEDIT;
  CopyPart(request->pszDirectory, dir, dirLength);
  CopyPart(request->pszFileName, name, nameLength);
  return 0;
}

}  // namespace wysapi
