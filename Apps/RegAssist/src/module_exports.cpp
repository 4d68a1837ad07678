// The exports of the RegAssist module.
#include <type_traits>

#include "exporter.h"
#include "importer.h"
#include "regassist/regassist.h"

static_assert(std::is_same_v<decltype(&fnExport), PFN_fnExport>);
static_assert(std::is_same_v<decltype(&fnImport), PFN_fnImport>);

// Nothing may throw across the module's boundary: an allocation that fails inside is
// reported as ERROR_NOT_ENOUGH_MEMORY.
extern "C" KV_EXPORT BOOL fnExport(LPCWSTR pszFilePath, LPCWSTR pszKeyPath) {
  try {
    return regassist::ExportKeyTree(pszFilePath, pszKeyPath);
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
}

extern "C" KV_EXPORT BOOL fnImport(LPCWSTR pszFilePath) {
  try {
    return regassist::ImportFile(pszFilePath);
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
}

CRegAssist::CRegAssist() {}

CRegAssist& CRegAssist::operator=(const CRegAssist& other) {
  m_bState = other.m_bState;
  return *this;
}
