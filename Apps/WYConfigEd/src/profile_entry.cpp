/*
 * Runs the profile dialog and ties its messages to the wizard. ProfileEntryProc lets one message
 * at a time through to HandleMessage, which lays out and loads the pages at the start, asks before
 * closing and hands WM_COMMAND to OnCommand. OnCommand looks the control up in kRules, and the
 * rule found there updates dependent controls or sets the branch that Next later follows. Rules
 * reach the pages through the editor state's wizard and read current choices from the controls,
 * while Stored supplies the few record values they need. Finish saves the pages, stores the record
 * and posts the closing message.
 */
#include "profile_entry.h"

#include <cstring>

#include "editor_state.h"
#include "msgbox.h"
#include "plat/metrics.h"
#include "options_model.h"
#include "pages.h"
#include "plat/resources.h"
#include "plat/text.h"
#include "profile_wizard.h"
#include "resource_ids.h"

using namespace wyconfiged;

namespace {

// Set while the procedure handles a message: a message that arrives meanwhile (a
// notification the procedure causes itself, a message dispatched while one of its boxes is
// open) is not handled.
bool g_busy = false;

// Can be null. HandleMessage tests it before it calls OnCommand, so the rules use the result
// without a test of their own.
CProfileWizard* Wizard() { return Editor().wizard; }

// ---- Layout -------------------------------------------------------------------------------

struct Place {
  int id;
  RECT rect;  // x, y, width, height
};

// Controls of different pages overlap on purpose, since one page shows at a time. 1049 and 1050
// even have the same rectangle, so a page may show only one of them.
const Place kLayout[] = {
    {1054, {4, 4, 145, 100}},
    {1103, {10, 22, 134, 80}},
    {1102, {10, 22, 134, 80}},
    {1109, {10, 48, 134, 20}},
    {1090, {10, 74, 134, 15}},
    {1004, {10, 24, 33, 15}},
    {1003, {45, 22, 99, 20}},
    {1006, {10, 56, 33, 15}},
    {1007, {45, 54, 99, 20}},
    {1133, {10, 22, 134, 15}},
    {1128, {10, 42, 134, 15}},
    {1129, {10, 62, 134, 15}},
    {1017, {10, 22, 134, 15}},
    {1018, {10, 42, 134, 15}},
    {1019, {10, 58, 134, 80}},
    {1005, {10, 24, 134, 60}},
    {1014, {10, 48, 60, 15}},
    {1015, {10, 63, 134, 85}},
    {1139, {10, 22, 68, 15}},
    {1125, {10, 40, 68, 15}},
    {1126, {10, 58, 68, 15}},
    {1137, {80, 22, 64, 76}},
    {1040, {10, 24, 134, 80}},
    {1104, {10, 54, 134, 15}},
    {1147, {10, 22, 134, 80}},
    {1148, {10, 48, 134, 15}},
    {1032, {10, 64, 134, 80}},
    {1105, {10, 22, 134, 15}},
    {1106, {10, 38, 134, 20}},
    {1053, {10, 64, 134, 15}},
    {1108, {10, 24, 134, 20}},
    {1115, {10, 50, 134, 15}},
    {1122, {10, 66, 134, 20}},
    {1091, {10, 24, 134, 15}},
    {1092, {10, 46, 134, 15}},
    {1093, {10, 68, 134, 15}},
    {1095, {10, 24, 70, 15}},
    {1094, {10, 52, 134, 15}},
    {1096, {82, 22, 40, 20}},
    {1097, {124, 24, 20, 15}},
    {1101, {10, 22, 50, 20}},
    {1136, {10, 44, 50, 15}},
    {1100, {62, 22, 20, 20}},
    {1146, {62, 46, 20, 20}},
    {1099, {62, 74, 20, 20}},
    {1098, {86, 22, 58, 76}},
    {1114, {10, 22, 134, 20}},
    {1121, {10, 44, 134, 15}},
    {1123, {10, 60, 134, 20}},
    {1107, {10, 84, 134, 15}},
    {1116, {10, 22, 134, 20}},
    {1113, {10, 46, 134, 15}},
    {1141, {10, 64, 62, 15}},
    {1140, {80, 64, 64, 15}},
    {1142, {10, 84, 134, 15}},
    {1036, {10, 22, 134, 80}},
    {1079, {10, 48, 60, 15}},
    {1080, {72, 46, 72, 80}},
    {1149, {7, 68, 141, 15}},
    {1056, {10, 84, 134, 15}},
    {1023, {10, 24, 134, 20}},
    {1057, {10, 22, 55, 20}},
    {1058, {70, 22, 55, 20}},
    {1059, {10, 48, 55, 20}},
    {1060, {70, 48, 55, 20}},
    {1061, {10, 74, 55, 20}},
    {1062, {70, 74, 55, 20}},
    {1037, {10, 24, 134, 80}},
    {1013, {10, 18, 134, 13}},
    {1008, {10, 31, 134, 18}},
    {1026, {10, 51, 134, 13}},
    {1009, {10, 64, 134, 18}},
    {1024, {10, 85, 134, 15}},
    {1025, {10, 24, 34, 15}},
    {1010, {46, 22, 98, 18}},
    {1027, {10, 44, 34, 15}},
    {1011, {46, 42, 98, 18}},
    {1028, {10, 64, 34, 15}},
    {1012, {46, 62, 98, 18}},
    {1150, {10, 84, 134, 15}},
    {1152, {10, 24, 34, 15}},
    {1154, {46, 22, 98, 18}},
    {1153, {10, 48, 34, 15}},
    {1155, {46, 46, 98, 18}},
    {1081, {10, 20, 134, 14}},
    {1082, {20, 35, 124, 14}},
    {1051, {10, 54, 134, 80}},
    {1084, {10, 24, 134, 15}},
    {1085, {10, 46, 134, 15}},
    {1086, {10, 68, 134, 15}},
    {1124, {10, 84, 134, 15}},
    {1048, {15, 108, 60, 20}},
    {1049, {80, 108, 60, 20}},
    {1050, {80, 108, 60, 20}},
};

constexpr int kDialogSize = 160;
constexpr int kDialogOffset = 40;

// ---- Branch rules -------------------------------------------------------------------------

constexpr int kAnyNotification = -1;

struct BranchRule {
  int control;
  int notification;  // kAnyNotification: every notification of the control
  void (*action)(HWND dlg, WPARAM wp, LPARAM lp);
};

void NameRule(HWND dlg, WPARAM, LPARAM) {
  Wizard()->page(CProfileWizard::kIdentification).SetBranch(CProfileWizard::NameBranch(dlg));
}

// The selected item's data is the branch itself: 0 (static) leads to the address page, 1 (DHCP)
// goes straight to the transmit power page.
void AddressingRule(HWND dlg, WPARAM, LPARAM) {
  CWizardPage& page = Wizard()->page(CProfileWizard::kIpConfig);
  page.SetBranch(static_cast<DWORD>(page.GetComboSelData(dlg, IDC_ADDRESSING)));
}

void AtTimeRule(HWND dlg, WPARAM, LPARAM) {
  CWizardPage& page = Wizard()->page(CProfileWizard::kCredentialCache);
  page.SetBranch(page.GetCheck(dlg, IDC_AT_TIME) == BST_CHECKED ? 1 : 0);
}

// Serves both option buttons, so wp tells which one sent the notification: the minutes edit is
// enabled for IDC_INTERVAL and disabled for IDC_AT_HHMM.
void TimeCacheRule(HWND dlg, WPARAM wp, LPARAM) {
  CProfileWizard::EnableEdit(dlg, IDC_MINUTES, LOWORD(wp) == IDC_INTERVAL);
  CWizardPage& page = Wizard()->page(CProfileWizard::kTimeCacheOptions);
  page.SetBranch(page.GetCheck(dlg, IDC_AT_HHMM) == BST_CHECKED ? 1 : 0);
}

// With neither band ticked the branch is 0, which names the band page itself, so Next does not go
// on.
void BandRule(HWND dlg, WPARAM, LPARAM) {
  CWizardPage& page = Wizard()->page(CProfileWizard::kBand);
  page.SetBranch(page.GetCheck(dlg, IDC_BAND_24) == BST_CHECKED || page.GetCheck(dlg, IDC_BAND_5) == BST_CHECKED ? 1
                                                                                                                 : 0);
}


LRESULT SelData(HWND dlg, int id) {
  const LRESULT sel = SendDlgItemMessageW(dlg, id, CB_GETCURSEL, 0, 0);
  return sel == CB_ERR ? CB_ERR : SendDlgItemMessageW(dlg, id, CB_GETITEMDATA, static_cast<WPARAM>(sel), 0);
}
// Without a selection CB_ERR (-1) becomes 0xFFFFFFFF, which equals none of the modes, types or
// encryptions the rules compare it with.
DWORD Sel(HWND dlg, int id) { return static_cast<DWORD>(SelData(dlg, id)); }
bool Checked(HWND dlg, int id) { return IsDlgButtonChecked(dlg, id) == BST_CHECKED; }
// A partial copy: only these four members are filled, the others stay zero, and without a record
// everything is zero. A rule that needs another member of the record must have it copied here
// first.
WYS_Profile Stored() {
  WYS_Profile* r = Wizard()->record();
  WYS_Profile copy{};
  if (r) {
    copy.dwTxPower = r->dwTxPower;
    copy.dwChannel = r->dwChannel;
    copy.dwPowerIndex = r->dwPowerIndex;
    for (int i = 0; i < 4; ++i) std::memcpy(copy.pszWEPKey[i], r->pszWEPKey[i], sizeof copy.pszWEPKey[i]);
  }
  return copy;
}

// Selects the record's channel again after the refill, not one picked in the list since loading.
void RefillChannels(HWND dlg) {
  Wizard()->FillChannelsForCountry(dlg);
  Wizard()->page(CProfileWizard::kAdHoc).SelectComboByData(dlg, 1019, Stored().dwChannel);
}

// 1005: the power levels, the any-country entry, the channels and the battery buttons follow
// a changed mode; every notification sets the mode's branch.
void ModeRule(HWND dlg, WPARAM wp, LPARAM) {
  CProfileWizard& w = *Wizard();
  const WYS_Profile r = Stored();
  // Only a changed selection refills the lists. Notifications such as the list opening or the
  // focus moving would otherwise put the record's power level and channel back over the user's
  // choices.
  if (HIWORD(wp) == CBN_SELCHANGE) {
    const DWORD mode = Sel(dlg, 1005);
    CTransmitPowerPage::FillPowerLevels(dlg, mode);
    w.page(CProfileWizard::kTransmitPower).SelectComboByData(dlg, 1051, r.dwTxPower);
    // Comes before RefillChannels, which reads the selected country and so needs the country list
    // already adjusted to the new mode.
    CModePage::UpdateAnyCountryEntry(dlg, mode);
    RefillChannels(dlg);
    CBatteryUsagePage::Update(dlg, mode, r.dwPowerIndex);
  }
  w.mode().SetModeBranch(dlg, Sel(dlg, 1005));
}

void CountryRule(HWND dlg, WPARAM, LPARAM) {
  // Must start zeroed, because GetCountryCode leaves the buffer unchanged when no country is
  // selected.
  WCHAR code[WYS_COUNTRY_CODE_LEN] = {};
  CModePage::GetCountryCode(dlg, code);
  RefillChannels(dlg);
  // The any-country and international entries name no single country, so they get neither of the
  // warnings below.
  if (wcscmp(code, u"  ") == 0 || wcscmp(code, u"IR") == 0) return;
  CMsgBox box(Editor().instance);
  box.ShowWarning(dlg, IDS_WARNING, 264);
  // Counts rows for the code: the 5 GHz table is asked only when the 2.4 GHz table gave 0, and the
  // second warning appears only when both gave 0.
  DWORD found = 0;
  regulatory::Find24GHzRow(code, &found);
  if (!found) regulatory::Find5GHzRow(code, &found);
  if (!found) box.ShowWarning(dlg, IDS_WARNING, 255);
}

void PasskeyRule(HWND dlg, WPARAM wp, LPARAM) {
  // Only a real text change counts as typing; focus notifications must not. The mark makes
  // SaveProfile accept a text made of stars alone as the user's own passphrase instead of the
  // mask.
  if (HIWORD(wp) == EN_CHANGE) Wizard()->MarkPassphraseTouched();
  Wizard()->passkey().ApplyRule(dlg);
}

void PasswordEditRule(HWND, WPARAM wp, LPARAM) {
  if (HIWORD(wp) == EN_CHANGE) Wizard()->MarkPasswordTouched();
}

// The inner methods refilled for the type, the kept method selected again.
void RefillInner(HWND dlg, DWORD auth) {
  CProfileWizard& w = *Wizard();
  // Read before the refill, which replaces the list this selection comes from.
  const LRESULT inner = SelData(dlg, 1040);
  CTunnelTypePage::FillInnerMethods(dlg, auth);
  w.tunnel().SelectComboByData(dlg, 1040, inner);
  w.tunnel().UpdateUserCertificate(dlg);
  // The box is read after UpdateUserCertificate, so the branch and the identity page follow the
  // state that call leaves, not the one before it.
  w.tunnel().SetBranch(Checked(dlg, 1104) ? 1 : 0);
  w.identity().UpdateForAuthentication(auth, Sel(dlg, 1040), Checked(dlg, 1104));
}

void AuthenticationRule(HWND dlg, WPARAM, LPARAM) {
  const DWORD auth = Sel(dlg, 1032);
  // The authentication page's successors are keyed by the type's own number, for example 3 for the
  // user certificates and 4 for the tunnel type, so the type serves as the branch without
  // translation.
  Wizard()->authentication().SetBranch(auth);
  CheckDlgButton(dlg, 1113, BST_UNCHECKED);
  RefillInner(dlg, auth);
}

// The new mode may select another type ("None" for a personal mode, EAP-TLS for an
// enterprise mode after "None"): the inner methods and the identity follow the type it leaves
// selected, not the one read before.
void SecurityModeRule(HWND dlg, WPARAM, LPARAM) {
  CheckDlgButton(dlg, 1113, BST_UNCHECKED);
  Wizard()->authentication().FillAuthTypes(dlg, Sel(dlg, 1032), Sel(dlg, 1147));
  RefillInner(dlg, Sel(dlg, 1032));
}

void InnerMethodRule(HWND dlg, WPARAM, LPARAM) {
  CheckDlgButton(dlg, 1113, BST_UNCHECKED);
  Wizard()->tunnel().UpdateUserCertificate(dlg);
  Wizard()->identity().UpdateForAuthentication(Sel(dlg, 1032), Sel(dlg, 1040), Checked(dlg, 1104));
}

void UserCertCheckRule(HWND dlg, WPARAM, LPARAM) {
  // A ticked box sends Next to the user certificate page (1), an unticked one straight to the
  // server certificates (0).
  Wizard()->tunnel().SetBranch(Checked(dlg, 1104) ? 1 : 0);
  Wizard()->identity().UpdateForAuthentication(Sel(dlg, 1032), Sel(dlg, 1040), Checked(dlg, 1104));
}

void EncryptionRule(HWND dlg, WPARAM, LPARAM) {
  CProfileWizard& w = *Wizard();
  const WYS_Profile r = Stored();
  // The key page goes back to the record's four keys, so digits typed there before the encryption
  // changed are dropped.
  for (DWORD i = 0; i < 4; ++i) w.keys().SetKey(i, r.pszWEPKey[i]);
  CheckDlgButton(dlg, 1056, BST_UNCHECKED);
  // Called directly because CheckDlgButton sends no BN_CLICKED, so UsePasskeyRule does not run for
  // the box cleared above.
  w.encryption().Update(dlg);
  if (Sel(dlg, 1032) == 1) w.keys().ShowKey(dlg, Sel(dlg, 1036));
}

void UsePasskeyRule(HWND dlg, WPARAM, LPARAM) { Wizard()->encryption().Update(dlg); }

void KeyEditRule(HWND dlg, WPARAM wp, LPARAM) {
  const int id = LOWORD(wp);
  // Stored before the returns below, so each change reaches the key even when the focus stays
  // where it is.
  Wizard()->keys().StoreEditedKeyPart(dlg, id);
  // The six edits hold 5 + 5 + 4 + 4 + 4 + 4 = 26 digits. The focus moves on when an edit is full;
  // it stays in 1062, the last one, and in 1058 for WEP40, whose key is complete after 5 + 5 = 10
  // digits.
  const int limit = id <= 1058 ? 5 : 4;
  if (id == 1062 || GetWindowTextLengthW(GetDlgItem(dlg, id)) != limit) return;
  if (id == 1058 && Sel(dlg, 1036) == WYS_ENCRYPTION_WEP40) return;
  HWND next = GetDlgItem(dlg, id + 1);
  SetFocus(next);
  // Selects the whole text, so the next digit typed replaces what was there.
  SendMessageW(next, EM_SETSEL, 0, -1);
}

void KeyIndexRule(HWND dlg, WPARAM, LPARAM) {
  // The index goes first, because ShowKey takes no index and shows the key the page currently
  // points to.
  Wizard()->keys().SetKeyIndex(Sel(dlg, 1080));
  Wizard()->keys().ShowKey(dlg, Sel(dlg, 1036));
}

// Branch 0 is the page's error. It is set only when validation is ticked and no certificate is
// selected; ServerCertRule applies the same condition when the list changes, so the two must stay
// in step.
void ValidateServerRule(HWND dlg, WPARAM, LPARAM) {
  CExistingServerCertsPage& p = Wizard()->serverCerts();
  if (!Checked(dlg, 1090)) {
    p.SetBranch(1);
  } else if (SendDlgItemMessageW(dlg, IDC_SERVER_CERT, CB_GETCURSEL, 0, 0) != CB_ERR) {
    p.SetBranch(1);
    p.ReadSelection(dlg, IDC_SERVER_CERT);
  } else {
    p.SetBranch(0);
  }
}

void UserCertRule(HWND dlg, WPARAM, LPARAM) {
  CExistingUserCertsPage& p = Wizard()->userCerts();
  if (SendDlgItemMessageW(dlg, IDC_USER_CERT, CB_GETCURSEL, 0, 0) != CB_ERR) {
    // Besides opening the way to the next page, a selection is read into the page's thumbprint,
    // which SaveProfile later writes to the record.
    p.SetBranch(1);
    p.ReadSelection(dlg, IDC_USER_CERT);
  } else {
    p.SetBranch(0);
  }
}

void ServerCertRule(HWND dlg, WPARAM, LPARAM) {
  CExistingServerCertsPage& p = Wizard()->serverCerts();
  if (SendDlgItemMessageW(dlg, IDC_SERVER_CERT, CB_GETCURSEL, 0, 0) != CB_ERR) {
    p.SetBranch(1);
    p.ReadSelection(dlg, IDC_SERVER_CERT);
  } else {
    p.SetBranch(Checked(dlg, 1090) ? 0 : 1);
  }
}

void InstallRule(HWND dlg, WPARAM, LPARAM) {
  CProfileWizard& w = *Wizard();
  // Both certificate pages show the same button 1109, so only the current page tells which list
  // the import is for.
  if (w.current() == &w.page(CProfileWizard::kExistingUserCerts))
    w.userCerts().OnInstall(dlg);
  else
    w.serverCerts().OnInstall(dlg);
}

void UserNameRule(HWND dlg, WPARAM, LPARAM) {
  CIdentityPage::LimitPairLength(dlg, 1114, 1123);
  Wizard()->userCredentials().ApplyUserNameRule(dlg);
}

void ServerNameRule(HWND dlg, WPARAM wp, LPARAM lp) {
  // An empty server name gives branch 0, the page's own error.
  Wizard()->page(CProfileWizard::kServerName).SetBranch(GetWindowTextLengthW(GetDlgItem(dlg, IDC_SERVER_NAME)) > 0);
  UserNameRule(dlg, wp, lp);
}

void IdentityRule(HWND dlg, WPARAM, LPARAM) { CIdentityPage::LimitPairLength(dlg, 1108, 1122); }

// This flag, not the box, decides in SaveProfile whether the 802.1x identity texts are stored or
// cleared.
void AdvancedIdRule(HWND dlg, WPARAM, LPARAM) { Wizard()->identity().SetIdentityInUse(Checked(dlg, 1113)); }

void StaticTokenRule(HWND dlg, WPARAM, LPARAM) {
  // The EN_CHANGE this causes arrives while the procedure is busy and does not mark the password
  // as typed; SaveProfile keeps the stored password when the text is empty.
  if (Checked(dlg, 1141)) SetDlgItemTextW(dlg, 1116, u"");
  Wizard()->password().Update(dlg);
}

void AddTimeRule(HWND dlg, WPARAM, LPARAM) { CAtTimeEntryPage::Add(dlg); }
void RemoveTimeRule(HWND dlg, WPARAM, LPARAM) { CAtTimeEntryPage::Remove(dlg); }
void MoveTimeBackRule(HWND dlg, WPARAM, LPARAM) { CAtTimeEntryPage::MoveBack(dlg); }

void BackRule(HWND dlg, WPARAM, LPARAM) { Wizard()->Back(dlg); }
void NextRule(HWND dlg, WPARAM, LPARAM) { Wizard()->Next(dlg); }

// Finish: save the pages into the record, store it as version 8 with WYS_SetProfile, and
// close: a stored profile ends the dialog with 1001; a failed store, or a library without
// WYS_SetProfile, asks the quit question first (its close request comes before the one
// with 1001, which reaches the dialog while the question is open and is not handled).
void Finish(HWND dlg, WPARAM, LPARAM) {
  CProfileWizard* wizard = Wizard();
  WYS_Profile* record = wizard->record();
  if (!wizard->SaveProfile(dlg)) {
    // A passkey that cannot make WEP keys: the passkey error, nothing stored.
    wizard->page(CProfileWizard::kPasskey).ShowError(dlg);
    return;
  }
  CMsgBox box(Editor().instance);
  auto setProfile = ServicesEntry<PFN_WYS_SetProfile>("WYS_SetProfile");
  // SaveProfile returns TRUE without a record, so a failed allocation is first reported here.
  if (!record) {
    box.ShowErrorDetail(nullptr, IDS_ERROR, IDS_MEMORY_ALLOCATION_ERROR, IDS_OUT_OF_MEMORY);
    PostMessageW(dlg, WM_CLOSE, 0, 0);
  } else if (!setProfile) {
    box.ShowErrorDetail(nullptr, IDS_WYSAPI_ERROR, IDS_SET_PROFILE, IDS_NOT_FOUND);
    PostMessageW(dlg, WM_CLOSE, 0, 0);
  } else {
    record->dwVersion = WYS_PROFILE_VERSION;
    if (setProfile(record) != 0) {
      box.ShowErrorDetail(nullptr, IDS_PROFILE_CREATION, IDS_PROFILE, IDS_NOT_WRITTEN);
      PostMessageW(dlg, WM_CLOSE, 0, 0);
    }
  }
  PostMessageW(dlg, WM_CLOSE, kProfileStored, 0);
}

// Cancel: a close request with the command's parameters, which asks the question.
void CancelRule(HWND dlg, WPARAM wp, LPARAM lp) { PostMessageW(dlg, WM_CLOSE, wp, lp); }

// The first matching entry wins, so an entry for one notification must stand before a
// kAnyNotification entry of the same control. A control with no entry here has no effect on the
// branches.
const BranchRule kRules[] = {
    {IDC_NAME, kAnyNotification, NameRule},
    {IDC_ADDRESSING, kAnyNotification, AddressingRule},
    {IDC_AT_TIME, kAnyNotification, AtTimeRule},
    {IDC_AT_HHMM, kAnyNotification, TimeCacheRule},
    {IDC_INTERVAL, kAnyNotification, TimeCacheRule},
    {IDC_BAND_24, kAnyNotification, BandRule},
    {IDC_BAND_5, kAnyNotification, BandRule},
    {1005, CBN_SELCHANGE, ModeRule},
    {1005, kAnyNotification, ModeRule},
    {IDC_COUNTRY, CBN_SELCHANGE, CountryRule},
    {1023, kAnyNotification, PasskeyRule},
    {1032, CBN_SELCHANGE, AuthenticationRule},
    {1036, CBN_SELCHANGE, EncryptionRule},
    {1040, CBN_SELCHANGE, InnerMethodRule},
    {1056, BN_CLICKED, UsePasskeyRule},
    {1057, EN_CHANGE, KeyEditRule},
    {1058, EN_CHANGE, KeyEditRule},
    {1059, EN_CHANGE, KeyEditRule},
    {1060, EN_CHANGE, KeyEditRule},
    {1061, EN_CHANGE, KeyEditRule},
    {1062, EN_CHANGE, KeyEditRule},
    {1080, kAnyNotification, KeyIndexRule},
    {1090, kAnyNotification, ValidateServerRule},
    {1099, kAnyNotification, RemoveTimeRule},
    {1100, kAnyNotification, AddTimeRule},
    {IDC_USER_CERT, kAnyNotification, UserCertRule},
    {IDC_SERVER_CERT, kAnyNotification, ServerCertRule},
    {1104, kAnyNotification, UserCertCheckRule},
    {IDC_SERVER_NAME, kAnyNotification, ServerNameRule},
    {1108, kAnyNotification, IdentityRule},
    {1122, kAnyNotification, IdentityRule},
    {1109, kAnyNotification, InstallRule},
    {1113, kAnyNotification, AdvancedIdRule},
    {1114, kAnyNotification, UserNameRule},
    {1123, kAnyNotification, UserNameRule},
    {1116, kAnyNotification, PasswordEditRule},
    {1140, BN_CLICKED, StaticTokenRule},
    {1141, BN_CLICKED, StaticTokenRule},
    {1146, kAnyNotification, MoveTimeBackRule},
    {1147, CBN_SELCHANGE, SecurityModeRule},
    {IDC_BACK, BN_CLICKED, BackRule},
    {IDC_NEXT, BN_CLICKED, NextRule},
    {IDC_FINISH, BN_CLICKED, Finish},
    {IDCANCEL, kAnyNotification, CancelRule},
};

void OnCommand(HWND dlg, WPARAM wp, LPARAM lp) {
  const int id = LOWORD(wp), code = HIWORD(wp);
  for (const BranchRule& rule : kRules)
    if (rule.control == id && (rule.notification == kAnyNotification || rule.notification == code)) {
      rule.action(dlg, wp, lp);
      return;
    }
}

INT_PTR HandleMessage(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_INITDIALOG:
      // Without this, Windows would block the message when its sender runs at a lower integrity
      // level than the editor.
      ChangeWindowMessageFilterEx(dlg, WM_CERTS_CHANGED, MSGFLT_ALLOW, nullptr);  // the importer's notice
      // A help button in the caption, except in the Pocket PC form.
      if (!(Editor().platform == kPlatformPocketPC && Editor().osVersion >= kOsVersion420))
        SetWindowLongW(dlg, GWL_EXSTYLE, GetWindowLongW(dlg, GWL_EXSTYLE) | WS_EX_CONTEXTHELP);
      LayoutProfileEntry(dlg);
      if (Wizard()) Wizard()->LoadProfile(dlg);
      return FALSE;  // the first page has set the focus
    case WM_HELP:
      if (Wizard() && Wizard()->current()) ShowHelp(Wizard()->current()->HelpUrl());
      return FALSE;
    case WM_CLOSE:
      // Finish posts 1001 as wParam. The caption's close sends 0 and Cancel passes on its
      // command's wParam, with IDCANCEL in the low word, so both lead to the question.
      if (LOWORD(wp) == kProfileStored) {
        EndDialog(dlg, kProfileStored);
      } else if (CMsgBox(Editor().instance).AskYesNo(dlg, IDS_PROFILE_NOT_COMPLETE, IDS_QUIT_WITHOUT_SAVING, nullptr) ==
                 IDYES) {
        EndDialog(dlg, kProfileCancelled);
      }
      return TRUE;
    case WM_COMMAND:
      if (Wizard()) OnCommand(dlg, wp, lp);
      return TRUE;
    case WM_CERTS_CHANGED:
      if (Wizard()) Wizard()->RefillCertificateLists(dlg);
      return FALSE;
    default:
      return FALSE;
  }
}

}  // namespace

INT_PTR ProfileEntryProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  if (g_busy) return FALSE;
  // LoadProfile and the rules run with the flag set, so EN_CHANGE messages caused by their own
  // SetDlgItemTextW calls are ignored. Without it, filling in the masked texts would mark them as
  // typed.
  g_busy = true;
  const INT_PTR r = HandleMessage(dlg, msg, wp, lp);
  g_busy = false;
  return r;
}

void LayoutProfileEntry(HWND dlg) {
  PlaceFixedWindow(dlg, kDialogSize, kDialogOffset);
  // An id the dialog does not have is skipped. The rectangle's right and bottom members are passed
  // as width and height, so {10, 22, 134, 80} ends at x = 144.
  for (const Place& p : kLayout)
    if (HWND c = GetDlgItem(dlg, p.id))
      MoveWindow(c, p.rect.left, p.rect.top, p.rect.right, p.rect.bottom, FALSE);
}

CProfileEntryDlg::CProfileEntryDlg(HWND owner) {
  // A flag left set would make the new dialog ignore WM_INITDIALOG and never load the profile.
  g_busy = false;
  cancelled_ = 0;
  result_ = DialogBoxParamW(Editor().instance, MAKEINTRESOURCEW(IDD_PROFILE_ENTRY), owner, ProfileEntryProc, 0);
  // Only -2 counts as leaving. When the dialog cannot be made, DialogBoxParamW returns 0 or -1,
  // which stays visible in Result alone.
  if (result_ == kProfileCancelled) cancelled_ = 1;
}
