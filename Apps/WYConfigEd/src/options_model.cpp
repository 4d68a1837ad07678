#include "options_model.h"

#include <new>

#include "editor_state.h"
#include "kvcrypto/wipe.h"
#include "msgbox.h"
#include "reg_reader.h"
#include "resource_ids.h"

using namespace wyconfiged;

COptionsModel::COptionsModel(HINSTANCE instance) : instance_(instance) {
  record_ = new (std::nothrow) WYS_Options{};
  if (!record_) CMsgBox(instance_).ShowErrorDetail(nullptr, IDS_ERROR, IDS_MEMORY_ALLOCATION_ERROR, IDS_OUT_OF_MEMORY);
  fiveGhzAllowed_ = ReadDisable11a() ? FALSE : TRUE;
  Load();
}

COptionsModel::~COptionsModel() {
  if (record_) kvcrypto::SecureWipe(record_, sizeof *record_);
  delete record_;
  record_ = nullptr;
}

BOOL COptionsModel::Load() {
  CMsgBox box(instance_);
  if (!record_) {
    box.ShowErrorDetail(nullptr, IDS_ERROR, IDS_MEMORY_ALLOCATION_ERROR, IDS_OUT_OF_MEMORY);
    return FALSE;
  }
  record_->dwVersion = WYS_OPTIONS_VERSION;
  auto getOptions = ServicesEntry<PFN_WYS_GetOptions>("WYS_GetOptions");
  if (!getOptions) {
    box.ShowErrorDetail(nullptr, IDS_WYSAPI_ERROR, IDS_GET_OPTIONS, IDS_NOT_FOUND);
    return FALSE;
  }
  // Read into a copy so that a failed call leaves the record as it was.
  WYS_Options read = *record_;
  const DWORD status = getOptions(&read);
  if (status == 0) *record_ = read;
  kvcrypto::SecureWipe(&read, sizeof read);
  if (status != 0) {
    box.ShowErrorDetail(nullptr, IDS_WYSAPI_ERROR, IDS_GET_OPTIONS, IDS_FAILED);
    return FALSE;
  }
  return TRUE;
}

BOOL COptionsModel::HasPassword() const { return record_ && record_->pszLockPassword[0] != 0 ? TRUE : FALSE; }

BOOL COptionsModel::CompareText(LPCWSTR a, LPCWSTR b, DWORD n) {
  if (n == 0 || !a || !b) return FALSE;
  for (DWORD i = 0; i <= n; ++i) {
    if (a[i] != b[i]) return FALSE;
    if (a[i] == 0) return TRUE;
  }
  return TRUE;
}
