// The services API's local export of the options and profiles keys through RegAssist.
#include "regassist/local_export.h"

#include <cstring>
#include <string>

#include "plat/modules.h"
#include "plat/text.h"
#include "regassist/regassist.h"
#include "wys/guid_text.h"

namespace regassist {
namespace {

// Key paths, file paths and their parts must stay below this many characters.
constexpr size_t kPathLimit = MAX_PATH;

enum class ExportKind { kOptions, kProfiles };

// Loads RegAssist, writes the key into the file, unloads it.
DWORD ExportThroughModule(LPCWSTR filePath, const std::u16string& keyPath) {
  HMODULE module = LoadLibraryW(REGASSIST_MODULE_NAME);
  if (!module) return REGASSIST_LOCAL_FAILED;
  auto exportTree = reinterpret_cast<PFN_fnExport>(GetProcAddress(module, REGASSIST_EXPORT_PROC));
  if (!exportTree) {
    // A library without the export cannot write the file: that is a failure, not success.
    FreeLibrary(module);
    SetLastError(ERROR_PROC_NOT_FOUND);
    return REGASSIST_LOCAL_FAILED;
  }
  BOOL written = exportTree(filePath, keyPath.c_str());
  DWORD error = GetLastError();
  FreeLibrary(module);
  SetLastError(error);
  return written ? REGASSIST_LOCAL_OK : REGASSIST_LOCAL_FAILED;
}

DWORD LocalExport(ExportKind kind, const WYS_ProfileId* id, DWORD dwIgnored, LPCWSTR filePath) {
  if (!filePath) return REGASSIST_LOCAL_INVALID_PARAMETER;

  WYS_LocalExportRecord record;
  std::memset(&record, 0, sizeof record);
  if (id) std::memcpy(&record.ProfileId, id, sizeof record.ProfileId);
  record.dwIgnored = dwIgnored;

  // The GUID text names a registry key: only the braced GUID form may, so that no text
  // can reach another key. An empty text means every profile.
  const WCHAR* guid = record.ProfileId.pszProfileID;
  const bool oneProfile = kind == ExportKind::kProfiles && guid[0] != u'\0';
  if (oneProfile && !wys::IsBracedGuidText(guid)) return REGASSIST_LOCAL_INVALID_INPUT;

  if (wcsnlen(filePath, kPathLimit) >= kPathLimit) return REGASSIST_LOCAL_FAILED;
  lstrcpynW(record.szFilePath, filePath, static_cast<int>(kPathLimit));

  std::u16string keyPath = kind == ExportKind::kOptions ? REGASSIST_OPTIONS_KEY_PATH : REGASSIST_PROFILES_KEY_PATH;
  if (oneProfile) {
    keyPath += u'\\';
    keyPath += guid;
  }
  if (keyPath.size() >= kPathLimit) return REGASSIST_LOCAL_FAILED;

  return ExportThroughModule(record.szFilePath, keyPath);
}

}  // namespace

// Nothing throws across the services API's exports: a failed allocation is a failed export.
DWORD LocalExportOptions(DWORD dwIgnored, LPCWSTR pszFilePath) {
  try {
    return LocalExport(ExportKind::kOptions, nullptr, dwIgnored, pszFilePath);
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return REGASSIST_LOCAL_FAILED;
  }
}

DWORD LocalExportProfile(const WYS_ProfileId* pProfileId, DWORD dwIgnored, LPCWSTR pszFilePath) {
  try {
    return LocalExport(ExportKind::kProfiles, pProfileId, dwIgnored, pszFilePath);
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return REGASSIST_LOCAL_FAILED;
  }
}

}  // namespace regassist
