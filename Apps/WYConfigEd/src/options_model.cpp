/*
 * Keeps one copy of the global options and moves it between the service and the controls of the
 * Options window. Load replaces the record with what the service returns, FillControls turns it
 * into control states, IsChanged compares the two, and Save builds a new record from the controls,
 * which it adopts once the service has accepted it. ValidatePasswordChange has to run before Save,
 * because Save does not read the confirmation edit. Radio capabilities and the country table come
 * from the shared editor state, which must be filled before the window is set up.
 */
#include "options_model.h"

#include <cstring>
#include <new>

#include "editor_state.h"
#include "kvcrypto/wipe.h"
#include "msgbox.h"
#include "plat/commdlg.h"
#include "plat/resources.h"
#include "plat/wformat.h"
#include "reg_reader.h"
#include "resource_ids.h"

using namespace wyconfiged;
using namespace wyconfiged::options;

namespace {

// Indexed by category number, so the order has to follow kOpModeFiltering (0) to kExport (6): band
// selection, category 2, takes string 44.
constexpr UINT kCategoryStrings[COptionsModel::kCategoryCount] = {1, 252, 44, 2, 274, 3, 261};
constexpr LPARAM kUsCode = 0x5553;  // "US"
constexpr DWORD kBand5 = 0x2;       // dwRFBand bit 1; bits 0 and 2 are 2.4 GHz
constexpr DWORD kBand24 = 0x5;
constexpr int kPasswordUnits = kPasswordChars + 1;
constexpr DWORD kComparedPositions = kPasswordUnits - 1;  // CompareText over 64 positions

LRESULT Send(HWND dlg, int id, UINT msg, WPARAM wp = 0, LPARAM lp = 0) { return SendDlgItemMessageW(dlg, id, msg, wp, lp); }

bool Checked(HWND dlg, int id) { return Send(dlg, id, BM_GETCHECK) == BST_CHECKED; }
void Check(HWND dlg, int id, bool on) { Send(dlg, id, BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED); }
void Show(HWND dlg, int id, bool on) { ShowWindow(GetDlgItem(dlg, id), on ? SW_SHOW : SW_HIDE); }

// A word of the radio capabilities snapshot by its byte offset.
DWORD CapsWord(size_t offset) {
  // memcpy reads the word whatever its alignment. The offset is not checked, so offset + 4 has to
  // stay within radioCaps.
  DWORD v = 0;
  std::memcpy(&v, reinterpret_cast<const BYTE*>(&Editor().radioCaps) + offset, sizeof v);
  return v;
}
bool RegulatoryOffered() { return CapsWord(36) != 0; }

// The code word of a country row and its code text (two characters).
LPARAM CodeWord(const regulatory::CountryRow& row) {
  // Packs both characters into one number that fits a combo item's data: "US" is 0x55 * 256 + 0x53
  // = 0x5553. The casts keep a character above 127 from turning negative.
  return static_cast<unsigned char>(row.code[0]) * 256 + static_cast<unsigned char>(row.code[1]);
}
void CodeText(LPARAM word, WCHAR out[WYS_COUNTRY_CODE_LEN]) {
  // The length is written out because an array parameter is really a pointer, so sizeof out would
  // give the size of a pointer.
  std::memset(out, 0, WYS_COUNTRY_CODE_LEN * sizeof(WCHAR));
  out[0] = static_cast<WCHAR>((word >> 8) & 0xFF);
  out[1] = static_cast<WCHAR>(word & 0xFF);
}
// Stops at a shared end zero, so what lies behind it does not matter.
bool SameCode(const WCHAR* a, const WCHAR* b) {
  for (size_t i = 0; i < WYS_COUNTRY_CODE_LEN; ++i) {
    if (a[i] != b[i]) return false;
    if (!a[i]) return true;
  }
  return true;
}

// The selected item's data of a combo box, CB_ERR without a selection.
LRESULT SelectedData(HWND dlg, int id) {
  const LRESULT sel = Send(dlg, id, CB_GETCURSEL);
  return sel == CB_ERR ? CB_ERR : Send(dlg, id, CB_GETITEMDATA, static_cast<WPARAM>(sel));
}

// A password edit's text (at most 63 characters); the owner wipes it.
struct EditText {
  WCHAR text[kPasswordUnits] = {};
  EditText(HWND dlg, int id) { GetDlgItemTextW(dlg, id, text, kPasswordUnits); }
  // Runs on each way out of the owner's scope. Copying is deleted, so no second, unwiped text can
  // come from this one.
  ~EditText() { kvcrypto::SecureWipe(text, sizeof text); }
  EditText(const EditText&) = delete;
  EditText& operator=(const EditText&) = delete;
  bool empty() const { return text[0] == 0; }
};

// The bounds leave out the space (32) and everything beyond ASCII.
bool Printable(WCHAR c) { return c >= 33 && c <= 126; }

// The check boxes that mirror a field of the record one to one.
struct CheckField {
  int id;
  DWORD WYS_Options::*field;
};
// FillControls, IsChanged and Save walk this one table, so a row added here takes part in all
// three; ShowCategory still needs the new id by hand.
constexpr CheckField kCheckFields[] = {
    {IDC_OPT_AP_NETWORKS, &WYS_Options::dwAPNetworks},       {IDC_OPT_ADHOC_NETWORKS, &WYS_Options::dwAdHocNetworks},
    {IDC_OPT_PROFILE_ROAMING, &WYS_Options::dwProfileRoaming}, {IDC_OPT_IP_MGMT, &WYS_Options::bIPManagement},
    {IDC_OPT_AUTO_TIME_CONFIG, &WYS_Options::bAutoTimeConfig}, {IDC_OPT_80211D, &WYS_Options::b802_11d},
};

// The PAC combo boxes: the selected index is the field's value.
struct PacField {
  int id;
  DWORD WYS_Options::*field;
};
// Index 0 is "No" and 1 is "Yes", in the order FillControls adds them, so swapping the strings
// would turn the meaning of stored values around.
constexpr PacField kPacFields[] = {
    {IDC_OPT_PAC_PROVISIONING, &WYS_Options::dwPACAutoProvisioning},
    {IDC_OPT_PAC_REFRESHING, &WYS_Options::dwPACAutoRefreshing},
};

}  // namespace

COptionsModel::COptionsModel(HINSTANCE instance) : instance_(instance) {
  record_ = new (std::nothrow) WYS_Options{};
  if (!record_) CMsgBox(instance_).ShowErrorDetail(nullptr, IDS_ERROR, IDS_MEMORY_ALLOCATION_ERROR, IDS_OUT_OF_MEMORY);
  // A nonzero setting forbids 5 GHz. It is read once here; Load does not refresh it.
  fiveGhzAllowed_ = ReadDisable11a() ? FALSE : TRUE;
  Load();
}

COptionsModel::~COptionsModel() {
  // The wipe has to come before the delete, since the record holds the access password.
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
  // Set before the copy below is made, so that the service receives the version with the call.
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
  // The local copy holds the password too, so it is wiped on success and failure alike, before a
  // box can hold up the function.
  kvcrypto::SecureWipe(&read, sizeof read);
  if (status != 0) {
    box.ShowErrorDetail(nullptr, IDS_WYSAPI_ERROR, IDS_GET_OPTIONS, IDS_FAILED);
    return FALSE;
  }
  return TRUE;
}

BOOL COptionsModel::HasPassword() const { return record_ && record_->pszLockPassword[0] != 0 ? TRUE : FALSE; }

// n is the last index compared, not a count: n = 63 covers positions 0 to 63, so both buffers need
// 64 units unless they end earlier. Two empty texts are equal, on which the password change relies
// when none is stored. A null pointer gives FALSE.
BOOL COptionsModel::CompareText(LPCWSTR a, LPCWSTR b, DWORD n) {
  if (n == 0 || !a || !b) return FALSE;
  for (DWORD i = 0; i <= n; ++i) {
    if (a[i] != b[i]) return FALSE;
    if (a[i] == 0) return TRUE;
  }
  return TRUE;
}

// ---- The Options window --------------------------------------------------------------------

DWORD COptionsModel::CategoryOfComboIndex(int comboIndex) {
  // No selection arrives as CB_ERR (-1) and is treated like the first entry.
  if (comboIndex <= 0) return kOpModeFiltering;
  // Without the regulatory entry the later ones move up by one: combo index 1 becomes 1 + 1 = 2,
  // band selection. With it, index 2 is category 2.
  return static_cast<DWORD>(comboIndex) + (RegulatoryOffered() ? 0 : 1);
}

BOOL COptionsModel::GetCategoryName(DWORD index, LPWSTR buffer) const {
  if (index >= kCategoryCount || !buffer) return FALSE;
  if (LoadStringW(instance_, kCategoryStrings[index], buffer, kCategoryNameUnits) <= 0)
    wsprintfW(buffer, u"Option %d", static_cast<int>(index));
  return TRUE;
}

// The lists are rebuilt before anything is selected, as CB_RESETCONTENT drops the selection with
// the items. Without a record the lists are filled, but check boxes and selections are left alone.
void COptionsModel::FillControls(HWND dlg) {
  Send(dlg, IDC_OPT_COUNTRY, CB_RESETCONTENT);
  for (const regulatory::CountryRow& row : Editor().countries) {
    if (!row.code[0]) break;
    // One unit more than the field, so the text ends with a zero even when the name fills its
    // field.
    WCHAR name[sizeof row.name + 1] = {};
    for (size_t i = 0; i < sizeof row.name && row.name[i]; ++i) name[i] = static_cast<unsigned char>(row.name[i]);
    const LRESULT i = Send(dlg, IDC_OPT_COUNTRY, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
    // CB_ADDSTRING returns the item's place, which a sorted combo box chooses itself, or a
    // negative value on failure. The code is therefore tied to the returned index.
    if (i >= 0) Send(dlg, IDC_OPT_COUNTRY, CB_SETITEMDATA, static_cast<WPARAM>(i), CodeWord(row));
  }
  for (const PacField& pac : kPacFields) {
    Send(dlg, pac.id, CB_RESETCONTENT);
    Send(dlg, pac.id, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"No"));
    Send(dlg, pac.id, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"Yes"));
  }
  if (record_) {
    const WYS_Options& o = *record_;
    for (const CheckField& c : kCheckFields) Check(dlg, c.id, o.*c.field != 0);
    Check(dlg, IDC_OPT_BAND_24, (o.dwRFBand & kBand24) != 0);
    Check(dlg, IDC_OPT_BAND_5, (o.dwRFBand & kBand5) != 0 && fiveGhzAllowed_);
    // A stored value above 1 selects nothing (and saving keeps it).
    for (const PacField& pac : kPacFields) Send(dlg, pac.id, CB_SETCURSEL, static_cast<WPARAM>(o.*pac.field));
    // The order of preference is the stored code, then US, then this first item, which stays
    // selected when neither of the others is in the list.
    Send(dlg, IDC_OPT_COUNTRY, CB_SETCURSEL, 0);
    const LRESULT n = Send(dlg, IDC_OPT_COUNTRY, CB_GETCOUNT);
    LRESULT found = CB_ERR;
    LRESULT us = CB_ERR;
    for (LRESULT i = 0; i < n; ++i) {
      const LRESULT word = Send(dlg, IDC_OPT_COUNTRY, CB_GETITEMDATA, static_cast<WPARAM>(i));
      WCHAR code[WYS_COUNTRY_CODE_LEN];
      CodeText(word, code);
      if (found == CB_ERR && SameCode(code, o.pszCountryCode)) found = i;
      if (us == CB_ERR && word == kUsCode) us = i;
    }
    if (found == CB_ERR) found = us;
    if (found != CB_ERR) Send(dlg, IDC_OPT_COUNTRY, CB_SETCURSEL, static_cast<WPARAM>(found));
  }
  // Keeps typed text within what EditText reads; anything longer would be cut off unnoticed.
  for (int id : {IDC_OPT_CURRENT, IDC_OPT_NEW, IDC_OPT_CONFIRM}) Send(dlg, id, EM_LIMITTEXT, kPasswordChars);
}

void COptionsModel::ShowCategory(HWND dlg, int comboIndex) {
  const DWORD c = CategoryOfComboIndex(comboIndex);
  for (int id : {IDC_OPT_AP_NETWORKS, IDC_OPT_ADHOC_NETWORKS}) Show(dlg, id, c == kOpModeFiltering);
  for (int id : {IDC_OPT_COUNTRY, IDC_OPT_80211D}) Show(dlg, id, c == kRegulatory);
  for (int id : {IDC_OPT_PROFILE_ROAMING, IDC_OPT_IP_MGMT}) Show(dlg, id, c == kSystemOptions);
  // Needs bit 0 of the capabilities word at offset 68 besides the category.
  Show(dlg, IDC_OPT_AUTO_TIME_CONFIG, c == kSystemOptions && (CapsWord(68) & 1) != 0);
  for (int id : {IDC_OPT_PROVISIONING_LABEL, IDC_OPT_PAC_PROVISIONING, IDC_OPT_REFRESHING_LABEL, IDC_OPT_PAC_REFRESHING})
    Show(dlg, id, c == kAutoPac);
  for (int id : {IDC_OPT_EXPORT_OPTIONS, IDC_OPT_EXPORT_PROFILES}) Show(dlg, id, c == kExport);
  Show(dlg, IDC_OPT_ROGUE_APS, false);

  // The bands the radio has (bit 1: 5 GHz; bits 0 and 2: 2.4 GHz).
  const DWORD bands = CapsWord(4);
  const bool has5 = (bands & kBand5) != 0;
  const bool has24 = (bands & kBand24) != 0;
  // Runs for every category, since Save reads the band boxes whichever one is open. With 5 GHz
  // permitted, bands = 0x2 sets and locks the 5 GHz box; 0x5 clears it and locks the 2.4 GHz box;
  // 0x7 leaves both free.
  if (fiveGhzAllowed_ && has5) {
    if (!has24) {  // a 5 GHz-only radio
      Check(dlg, IDC_OPT_BAND_5, true);
      EnableWindow(GetDlgItem(dlg, IDC_OPT_BAND_5), FALSE);
    }
    Show(dlg, IDC_OPT_BAND_5, c == kBandSelection);
  } else {
    Show(dlg, IDC_OPT_BAND_5, false);
  }
  if (has24) {
    if (!has5) {  // a 2.4 GHz-only radio
      Check(dlg, IDC_OPT_BAND_5, false);
      EnableWindow(GetDlgItem(dlg, IDC_OPT_BAND_24), FALSE);
    }
    Show(dlg, IDC_OPT_BAND_24, c == kBandSelection);
  } else {
    Show(dlg, IDC_OPT_BAND_24, false);
  }

  // The Current edit shows exactly when the service's options hold a password now.
  Load();
  // HasPassword below answers from the record just read. Load does not touch the controls, so
  // unsaved changes stay in the window and IsChanged then compares them with the newly read
  // values.
  const bool password = c == kChangePassword;
  for (int id : {IDC_OPT_CURRENT, IDC_OPT_CURRENT_LABEL}) Show(dlg, id, password && HasPassword());
  for (int id : {IDC_OPT_NEW, IDC_OPT_NEW_LABEL, IDC_OPT_CONFIRM, IDC_OPT_CONFIRM_LABEL}) Show(dlg, id, password);
}

// Follows Save's rules: a combo box without a selection is passed over, because Save would keep
// the stored value.
BOOL COptionsModel::IsChanged(HWND dlg) {
  bool changed = false;
  if (record_) {
    const WYS_Options& o = *record_;
    for (const CheckField& c : kCheckFields) changed |= Checked(dlg, c.id) != (o.*c.field != 0);
    const LRESULT word = SelectedData(dlg, IDC_OPT_COUNTRY);
    if (word != CB_ERR) {
      WCHAR code[WYS_COUNTRY_CODE_LEN];
      CodeText(word, code);
      changed |= !SameCode(code, o.pszCountryCode);
    }
    const bool box24 = Checked(dlg, IDC_OPT_BAND_24);
    // Save writes bits 0 and 2 together, so both are compared. A stored band of 0x1 with the box
    // set counts as changed, because saving would turn it into 0x5.
    changed |= box24 != ((o.dwRFBand & 0x1) != 0);
    changed |= box24 != ((o.dwRFBand & 0x4) != 0);
    for (const PacField& pac : kPacFields) {
      const LRESULT sel = Send(dlg, pac.id, CB_GETCURSEL);
      if (sel != CB_ERR) changed |= static_cast<DWORD>(sel) != o.*pac.field;
    }
    // Where 5 GHz is not permitted, FillControls clears the box whatever the record holds, so a
    // comparison would tell nothing.
    if (fiveGhzAllowed_) changed |= Checked(dlg, IDC_OPT_BAND_5) != ((o.dwRFBand & kBand5) != 0);
  }
  // The length is enough here and avoids another copy of the password texts. This test works
  // without a record as well.
  for (int id : {IDC_OPT_CURRENT, IDC_OPT_NEW, IDC_OPT_CONFIRM}) changed |= GetWindowTextLengthW(GetDlgItem(dlg, id)) > 0;
  return changed ? TRUE : FALSE;
}

// TRUE means refused. The current password is tested first, then the confirmation, then the outer
// characters, and the first failure ends the check with its box.
BOOL COptionsModel::ValidatePasswordChange(HWND dlg) {
  EditText current(dlg, IDC_OPT_CURRENT);
  EditText typed(dlg, IDC_OPT_NEW);
  EditText confirm(dlg, IDC_OPT_CONFIRM);
  if (current.empty() && typed.empty() && confirm.empty()) return 0;
  CMsgBox box(instance_);
  // Without a record or a stored password, the current edit must be empty to match.
  const WCHAR* stored = record_ ? record_->pszLockPassword : u"";
  if (!CompareText(current.text, stored, kComparedPositions)) {
    box.ShowErrorDetail(dlg, IDS_PASSWORD_CAPTION, IDS_CURRENT_AND_DATABASE, IDS_DO_NOT_MATCH);
    return 1;
  }
  if (!CompareText(typed.text, confirm.text, kComparedPositions)) {
    box.ShowErrorDetail(dlg, IDS_PASSWORD_CAPTION, IDS_NEW_AND_CONFIRM, IDS_DO_NOT_MATCH);
    return 1;
  }
  // An empty new password is acceptable; once saved, it removes the stored one.
  if (!typed.empty()) {
    if (!Printable(typed.text[0])) {
      box.ShowError(dlg, IDS_PASSWORD_CAPTION, IDS_LEADING_SPACES);
      return 1;
    }
    size_t n = 0;
    while (n < kPasswordChars && typed.text[n]) ++n;
    // n is at least 1 because the text is not empty, so n - 1 is a valid index. Characters in
    // between are not tested: "a b" passes, "a " does not.
    if (!Printable(typed.text[n - 1])) {
      box.ShowError(dlg, IDS_PASSWORD_CAPTION, IDS_TRAILING_SPACES);
      return 1;
    }
  }
  return 0;
}

// Expects ValidatePasswordChange to have passed, since it neither reads the confirmation edit nor
// tests the new password's outer characters.
BOOL COptionsModel::Save(HWND dlg) {
  CMsgBox box(instance_);
  if (!record_) {
    box.ShowErrorDetail(dlg, IDS_ERROR, IDS_MEMORY_ALLOCATION_ERROR, IDS_OUT_OF_MEMORY);
    return FALSE;
  }
  // The controls go into a copy, which becomes the record once the service took it.
  WYS_Options o = *record_;
  for (const CheckField& c : kCheckFields) o.*c.field = Checked(dlg, c.id) ? 1 : 0;
  const LRESULT word = SelectedData(dlg, IDC_OPT_COUNTRY);
  for (const regulatory::CountryRow& row : Editor().countries) {
    if (!row.code[0]) break;
    // Without a selection no row is taken and the stored country code stays.
    if (word == CB_ERR || CodeWord(row) != word) continue;
    std::memset(o.pszCountryCode, 0, sizeof o.pszCountryCode);
    for (size_t i = 0; i < WYS_COUNTRY_CODE_LEN - 1 && row.code[i]; ++i)
      o.pszCountryCode[i] = static_cast<unsigned char>(row.code[i]);
    break;
  }
  for (const PacField& pac : kPacFields) {
    const LRESULT sel = Send(dlg, pac.id, CB_GETCURSEL);
    if (sel != CB_ERR) o.*pac.field = static_cast<DWORD>(sel);  // no selection keeps the stored value
  }
  DWORD band = Checked(dlg, IDC_OPT_BAND_24) ? kBand24 : 0;
  // Both boxes set give 0x5 | 0x2 = 0x7. Where 5 GHz is not permitted its bit is dropped, even if
  // the stored record had it.
  if (fiveGhzAllowed_ && Checked(dlg, IDC_OPT_BAND_5)) band |= kBand5;
  // A record without any band is not sent. The box is set as well, so the window shows what is
  // being saved.
  if (band == 0) {
    box.ShowWarning(dlg, IDS_BAND_SELECTION, IDS_DEFAULT_24);
    band = kBand24;
    Check(dlg, IDC_OPT_BAND_24, true);
  }
  o.dwRFBand = band;
  {
    // The current edit decides whether the password is touched. With a stored password and an
    // empty edit the comparison fails and the password stays; with none stored, empty matches
    // empty and the new text goes in. The block ends before the service call, so both edit copies
    // are wiped by then.
    EditText current(dlg, IDC_OPT_CURRENT);
    if (CompareText(current.text, o.pszLockPassword, kComparedPositions)) {
      EditText typed(dlg, IDC_OPT_NEW);
      std::memset(o.pszLockPassword, 0, sizeof o.pszLockPassword);
      std::memcpy(o.pszLockPassword, typed.text, kPasswordChars * sizeof(WCHAR));
    }
  }
  auto setOptions = ServicesEntry<PFN_WYS_SetOptions>("WYS_SetOptions");
  DWORD status = 0;
  if (setOptions) status = setOptions(&o);
  // status is still 0 when the entry point is missing, so the pointer has to be tested too.
  const bool stored = setOptions && status == 0;
  // Has to come before the wipe, which clears o.
  if (stored) *record_ = o;
  kvcrypto::SecureWipe(&o, sizeof o);
  if (!setOptions)
    box.ShowErrorDetail(dlg, IDS_WYSAPI_ERROR, IDS_SET_OPTIONS, IDS_NOT_FOUND);
  else if (status != 0)
    box.ShowErrorDetail(dlg, IDS_WYSAPI_ERROR, IDS_SET_OPTIONS, IDS_FAILED);
  else
    box.ShowInfo(dlg, IDS_SUCCESS, IDS_OPTIONS_SAVED);
  return stored ? TRUE : FALSE;
}

namespace {

constexpr DWORD kExportPathUnits = 260;

// The save dialog of an export with its preset name; false when cancelled.
bool AskExportPath(HWND dlg, LPCWSTR preset, WCHAR (&path)[kExportPathUnits]) {
  std::memset(path, 0, sizeof path);
  // Stops one short of the buffer, so the path keeps its end zero. The dialog offers this text as
  // the file name and writes the chosen path over it.
  for (size_t i = 0; i < kExportPathUnits - 1 && preset[i]; ++i) path[i] = preset[i];
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = dlg;
  ofn.lpstrFile = path;
  ofn.nMaxFile = kExportPathUnits;
  ofn.lpstrInitialDir = u"\\Application";
  ofn.Flags = OFN_OVERWRITEPROMPT;
  return GetSaveFileNameW(&ofn) != FALSE;
}

// The wait cursor around a call.
template <typename Call>
DWORD WithWaitCursor(Call call) {
  // SetCursor returns the former cursor, which is put back once the call is done.
  HCURSOR old = SetCursor(LoadCursorW(nullptr, IDC_WAIT));
  const DWORD status = call();
  SetCursor(old);
  return status;
}

}  // namespace

// The path is asked for first, so a cancelled dialog ends without a box and without looking up the
// service function.
void COptionsModel::ExportOptions(HWND dlg) {
  WCHAR path[kExportPathUnits];
  if (!AskExportPath(dlg, u"\\Application\\WYS_OPTIONS.REG", path)) return;
  CMsgBox box(instance_);
  auto exportOptions = ServicesEntry<PFN_WYS_ExportOptions>("WYS_ExportOptions");
  if (!exportOptions) {
    box.ShowErrorDetail(dlg, IDS_WYSAPI_ERROR, IDS_EXPORT_OPTIONS, IDS_NOT_FOUND);
    return;
  }
  const DWORD status = WithWaitCursor([&] { return exportOptions(0, path); });
  if (status != 0)
    box.ShowErrorDetail(dlg, IDS_WYSAPI_ERROR, IDS_EXPORT_OPTIONS, IDS_FAILED);
  else
    box.ShowInfo(dlg, IDS_SUCCESS, IDS_OPTIONS_EXPORTED);
}

void COptionsModel::ExportAllProfiles(HWND dlg) {
  WCHAR path[kExportPathUnits];
  if (!AskExportPath(dlg, u"\\Application\\WYS_PROFILES.REG", path)) return;
  CMsgBox box(instance_);
  auto exportProfile = ServicesEntry<PFN_WYS_ExportProfile>("WYS_ExportProfile");
  if (!exportProfile) {
    box.ShowErrorDetail(dlg, IDS_WYSAPI_ERROR, IDS_EXPORT_PROFILE, IDS_NOT_FOUND);
    return;
  }
  const WYS_ProfileId every{};  // an empty id exports every profile
  const DWORD status = WithWaitCursor([&] { return exportProfile(&every, 0, path); });
  if (status != 0)
    box.ShowErrorDetail(dlg, IDS_WYSAPI_ERROR, IDS_EXPORT_PROFILE, IDS_FAILED);
  else
    box.ShowInfo(dlg, IDS_SUCCESS, IDS_PROFILE_EXPORTED);
}
