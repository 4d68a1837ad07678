// COptionsModel: the editor's copy of the global options (WYS_Options), shared by every
// window: creation (the record, the 5 GHz permission of "Disable11a", the first load), Load
// from the service, HasPassword and CompareText (the access-password check uses them), and
// what the Options window does with it: its controls filled from the record and taken back,
// the categories, the password change and the two exports. The access password stays in the
// record as the service keeps it; it is never shown nor written to debug output, and the
// copies the editor makes of it (the edits' texts, the record sent) are cleared after use.
#pragma once

#include "plat/types.h"
#include "plat/windows.h"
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

  // The Options window (its controls are those of wyconfiged::options below).
  // Fills the country and PAC combo boxes and sets every control from the record.
  void FillControls(HWND dlg);
  // Shows the controls of the category at the category combo's index (the combo leaves out
  // "Regulatory" when the radio has no regulatory settings) and hides the others.
  void ShowCategory(HWND dlg, int comboIndex);
  // 1 when a control differs from the record or a password edit holds text.
  BOOL IsChanged(HWND dlg);
  // 0 when the password edits are acceptable (or all empty), 1 after the error box.
  BOOL ValidatePasswordChange(HWND dlg);
  // Takes the controls into the record and stores it with WYS_SetOptions; the record keeps
  // what it held when the call fails. Reports the outcome in a box; TRUE once the service
  // took the record.
  BOOL Save(HWND dlg);
  // The two export buttons: the save dialog, then WYS_ExportOptions or WYS_ExportProfile
  // for every profile.
  void ExportOptions(HWND dlg);
  void ExportAllProfiles(HWND dlg);

  static constexpr DWORD kCategoryCount = 7;
  static constexpr DWORD kCategoryNameUnits = 32;
  DWORD GetCategoryCount() const { return categoryCount_; }
  // The category's text into a 32-unit buffer ("Option %d" when its string is missing);
  // FALSE for an index outside 0..6 or a NULL buffer.
  BOOL GetCategoryName(DWORD index, LPWSTR buffer) const;
  // The category shown for an index of the category combo.
  static DWORD CategoryOfComboIndex(int comboIndex);

  WYS_Options* Record() { return record_; }
  BOOL FiveGhzAllowed() const { return fiveGhzAllowed_; }

 private:
  WYS_Options* record_ = nullptr;
  HINSTANCE instance_;
  DWORD categoryCount_ = kCategoryCount;
  BOOL fiveGhzAllowed_ = TRUE;
};

namespace wyconfiged::options {

// The categories.
inline constexpr DWORD kOpModeFiltering = 0;
inline constexpr DWORD kRegulatory = 1;
inline constexpr DWORD kBandSelection = 2;
inline constexpr DWORD kSystemOptions = 3;
inline constexpr DWORD kAutoPac = 4;
inline constexpr DWORD kChangePassword = 5;
inline constexpr DWORD kExport = 6;

// The Options window's controls.
inline constexpr int IDC_OPT_AUTO_TIME_CONFIG = 1020;
inline constexpr int IDC_OPT_SAVE = 1022;
inline constexpr int IDC_OPT_BAND_5 = 1029;
inline constexpr int IDC_OPT_IP_MGMT = 1030;
inline constexpr int IDC_OPT_CATEGORY = 1031;
inline constexpr int IDC_OPT_AP_NETWORKS = 1033;
inline constexpr int IDC_OPT_ADHOC_NETWORKS = 1034;
inline constexpr int IDC_OPT_BAND_24 = 1035;
inline constexpr int IDC_OPT_SETTINGS = 1038;
inline constexpr int IDC_OPT_ROGUE_APS = 1039;
inline constexpr int IDC_OPT_PROFILE_ROAMING = 1041;
inline constexpr int IDC_OPT_CURRENT = 1042;
inline constexpr int IDC_OPT_CURRENT_LABEL = 1043;
inline constexpr int IDC_OPT_NEW = 1044;
inline constexpr int IDC_OPT_NEW_LABEL = 1045;
inline constexpr int IDC_OPT_CONFIRM = 1046;
inline constexpr int IDC_OPT_CONFIRM_LABEL = 1047;
inline constexpr int IDC_OPT_PAC_PROVISIONING = 1127;
inline constexpr int IDC_OPT_COUNTRY = 1130;
inline constexpr int IDC_OPT_80211D = 1131;
inline constexpr int IDC_OPT_EXPORT_OPTIONS = 1134;
inline constexpr int IDC_OPT_EXPORT_PROFILES = 1135;
inline constexpr int IDC_OPT_PROVISIONING_LABEL = 1143;
inline constexpr int IDC_OPT_REFRESHING_LABEL = 1144;
inline constexpr int IDC_OPT_PAC_REFRESHING = 1145;

// Strings of the window and its boxes.
inline constexpr UINT IDS_SET_OPTIONS = 93;
inline constexpr UINT IDS_OPTIONS_SAVED = 94;
inline constexpr UINT IDS_SUCCESS = 95;
inline constexpr UINT IDS_CURRENT_AND_DATABASE = 97;
inline constexpr UINT IDS_DO_NOT_MATCH = 98;
inline constexpr UINT IDS_PASSWORD_CAPTION = 99;
inline constexpr UINT IDS_NEW_AND_CONFIRM = 100;
inline constexpr UINT IDS_LEADING_SPACES = 102;
inline constexpr UINT IDS_TRAILING_SPACES = 103;
inline constexpr UINT IDS_CHANGE_DETECTED = 111;
inline constexpr UINT IDS_COUNTRY_WARNING = 215;
inline constexpr UINT IDS_BAND_SELECTION = 222;
inline constexpr UINT IDS_DEFAULT_24 = 223;
inline constexpr UINT IDS_EXPORT_PROFILE = 259;
inline constexpr UINT IDS_PROFILE_EXPORTED = 260;
inline constexpr UINT IDS_EXPORT_OPTIONS = 262;
inline constexpr UINT IDS_OPTIONS_EXPORTED = 263;

// Each password edit holds at most this many characters.
inline constexpr int kPasswordChars = 63;

}  // namespace wyconfiged::options
