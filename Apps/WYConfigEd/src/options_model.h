// COptionsModel: the editor's copy of the global options (WYS_Options), shared by every
// window. Its core: creation (the record, the 5 GHz permission of "Disable11a", the first
// load), Load from the service, HasPassword and CompareText, which the access-password check
// uses. The access password stays in the record as the service keeps it; copies the editor
// makes of it are cleared after use.
#pragma once

#include "plat/types.h"
#include "wys/options.h"

class COptionsModel {
 public:
  // Allocates the zero-filled record (a box tells when it cannot), reads "Disable11a" and
  // loads the options.
  explicit COptionsModel(HINSTANCE instance);
  virtual ~COptionsModel();  // clears and frees the record
  COptionsModel(const COptionsModel&) = delete;
  COptionsModel& operator=(const COptionsModel&) = delete;

  // Sets the record's version to 2 and reads the options with WYS_GetOptions (bound by name
  // now); 1 on success. A missing record, a missing entry point or a failed call shows its
  // box and keeps what the record held.
  BOOL Load();
  // 1 when the record holds a password.
  BOOL HasPassword() const;
  // 1 when a and b are equal over positions 0..n, stopping where both end (so a proper
  // prefix never matches); 0 for n = 0.
  static BOOL CompareText(LPCWSTR a, LPCWSTR b, DWORD n);

  WYS_Options* Record() { return record_; }
  BOOL FiveGhzAllowed() const { return fiveGhzAllowed_; }
  static constexpr DWORD kCategoryCount = 7;
  DWORD GetCategoryCount() const { return kCategoryCount; }

 private:
  WYS_Options* record_ = nullptr;
  HINSTANCE instance_;
  DWORD categoryCount_ = kCategoryCount;
  BOOL fiveGhzAllowed_ = TRUE;
};
