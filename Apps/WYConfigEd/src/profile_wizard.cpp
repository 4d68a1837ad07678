/*
 * Owns the profile record and the pages, and moves the data between the two. Build creates the
 * pages and describes each by tables: its controls, its successors by branch number and its error
 * texts. LoadProfile fills every page from the record and shows the first one; Next and Back then
 * walk the page graph from current_, following the branches that the loading and the dialog's
 * rules have set. SaveProfile reads the controls back into the record, with two "touched" flags
 * that tell typed secrets from masks of stars. Passwords and keys pass through local buffers that
 * are wiped after use.
 */
#include "profile_wizard.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "cm/certificates.h"
#include "editor_state.h"
#include "kvcrypto/wipe.h"
#include "msgbox.h"
#include "options_model.h"
#include "plat/text.h"
#include "resource_ids.h"
#include "wys/profile.h"

using namespace wyconfiged;

namespace {

// Each page's control list ends with one of these, which also names its buttons: the first page
// has no Back, the last has Finish in place of Next, and the rest use NB.
constexpr int N = CWizardPage::kEnd | CWizardPage::kNext;
constexpr int NB = CWizardPage::kEnd | CWizardPage::kNext | CWizardPage::kBack;
constexpr int BF = CWizardPage::kEnd | CWizardPage::kBack | CWizardPage::kFinish;

// The Identification page: its branch follows the name's text whenever it is shown, so a
// name the user never touched is held to the same rule as one typed (an empty name, or one
// that starts with a blank or a tab, is refused at Next).
class CIdentificationPage : public CWizardPage {
 public:
  void OnShow(HWND dlg) override { SetBranch(CProfileWizard::NameBranch(dlg)); }
};

struct PageData {
  const char16_t* anchor;
  UINT title;
};

// Indexed by page number in Build, so the entries must keep the order of the Page enumeration; a
// new page needs its entry at the matching position.
const PageData kPageData[CProfileWizard::kPageCount] = {
    {u"ExistingServerCerts", 70}, {u"ExistingUserCerts", 71},  {u"Identification", 74},
    {u"Band", 232},               {u"AdHoc", 66},              {u"Mode", 78},
    {u"SmartScanPage", 273},      {u"TunnelType", 84},         {u"Authentication", 69},
    {u"ServerName", 81},          {u"Identity", 86},           {u"CredentialCache", 72},
    {u"TimeCacheOptions", 82},    {u"AtTimeEntry", 68},        {u"UserCredentials", 85},
    {u"Password", 221},           {u"Encryption", 73},         {u"Passkey", 79},
    {u"KeyEntryPage", 77},        {u"IPConfig", 75},           {u"IPAddressEntry", 75},
    {u"AdvancedIPAddressEntry", 67}, {u"DualDNSAddressEntry", 1156}, {u"TransmitPower", 83},
    {u"BatteryUsage", 80},
};

// The caller owns the new page. The three address pages share one class, and a page without a
// case, such as the server name or IP configuration page, gets the plain base class and lives by
// its tables and the rules alone.
CWizardPage* MakePage(CProfileWizard::Page p) {
  using W = CProfileWizard;
  switch (p) {
    case W::kExistingServerCerts: return new CExistingServerCertsPage;
    case W::kExistingUserCerts: return new CExistingUserCertsPage;
    case W::kIdentification: return new CIdentificationPage;
    case W::kBand: return new CBandPage;
    case W::kAdHoc: return new CAdHocPage;
    case W::kMode: return new CModePage;
    case W::kSmartScan: return new CSmartScanPage;
    case W::kTunnelType: return new CTunnelTypePage;
    case W::kAuthentication: return new CAuthenticationPage;
    case W::kIdentity: return new CIdentityPage;
    case W::kUserCredentials: return new CUserCredentialsPage;
    case W::kCredentialCache: return new CCredentialCachePage;
    case W::kTimeCacheOptions: return new CTimeCacheOptionsPage;
    case W::kAtTimeEntry: return new CAtTimeEntryPage;
    case W::kPassword: return new CPasswordPage;
    case W::kEncryption: return new CEncryptionPage;
    case W::kPasskey: return new CPasskeyPage;
    case W::kKeyEntry: return new CKeyEntryPage;
    case W::kIpAddressEntry:
    case W::kAdvancedIpAddressEntry:
    case W::kDualDnsAddressEntry: return new CIPAddressPage;
    case W::kTransmitPower: return new CTransmitPowerPage;
    case W::kBatteryUsage: return new CBatteryUsagePage;
    default: return new CWizardPage;
  }
}

bool Checked(HWND dlg, int id) { return IsDlgButtonChecked(dlg, id) == BST_CHECKED; }
// CB_ERR means that nothing is selected. SaveProfile tests for it where an empty list must not
// overwrite the stored channel or inner method.
LRESULT SelData(HWND dlg, int id) {
  const LRESULT sel = SendDlgItemMessageW(dlg, id, CB_GETCURSEL, 0, 0);
  return sel == CB_ERR ? CB_ERR : SendDlgItemMessageW(dlg, id, CB_GETITEMDATA, static_cast<WPARAM>(sel), 0);
}
bool Set(LPCWSTR s) { return s[0] != 0 && wcscmp(s, u"0.0.0.0") != 0; }
void Clear(WCHAR* field, size_t units) { std::memset(field, 0, units * sizeof(WCHAR)); }
// Also true for an empty text, so the password code tests for an empty entry separately.
bool OnlyStars(LPCWSTR s) {
  for (; *s; ++s)
    if (*s != u'*') return false;
  return true;
}
// Puts one star per character of the secret into the edit, so the secret itself never enters the
// control. The count is capped one below the buffer's size, which leaves the terminator in place.
void Stars(HWND dlg, int id, LPCWSTR secret, size_t units) {
  WCHAR text[WYS_PASSPHRASE_LEN] = {};
  const size_t n = std::min(wcsnlen(secret, units - 1), static_cast<size_t>(WYS_PASSPHRASE_LEN - 1));
  for (size_t i = 0; i < n; ++i) text[i] = u'*';
  SetDlgItemTextW(dlg, id, text);
}

// N comes from the field's own array size, so the text is cut to N - 1 characters and a pointer
// would not compile. The field is emptied first, so it stays empty when the control's text cannot
// be read.
template <size_t N>
void SetField(WCHAR (&field)[N], HWND dlg, int id) {
  field[0] = 0;
  GetDlgItemTextW(dlg, id, field, static_cast<int>(N));
}

}  // namespace

CProfileWizard::CProfileWizard(HINSTANCE instance) : instance_(instance) {
  // The trailing parentheses zero the whole block. A failed allocation leaves a null record, which
  // the other methods test for; the destructor must free the block as the BYTE array it was made
  // as.
  record_ = reinterpret_cast<WYS_Profile*>(new (std::nothrow) BYTE[WYS_PROFILE_SIZE]());
  Build();
}

CProfileWizard::~CProfileWizard() {
  CCertListPage::ClosePasswordQueue();
  // The record holds the password, the passphrase and the keys, so it is wiped before the memory
  // is given back.
  if (record_) kvcrypto::SecureWipe(record_, WYS_PROFILE_SIZE);
  delete[] reinterpret_cast<BYTE*>(record_);
  record_ = nullptr;
}

// Looks at the first character only: "Office" gives 1, while "", " Office" and a name after a tab
// give 0, the identification page's error.
DWORD CProfileWizard::NameBranch(HWND dlg) {
  WCHAR name[WYS_PROFILE_NAME_LEN] = {};
  GetDlgItemTextW(dlg, IDC_NAME, name, WYS_PROFILE_NAME_LEN);
  return name[0] != 0 && name[0] != u' ' && name[0] != u'\t' ? 1 : 0;
}

void CProfileWizard::Build() {
  // All pages are made before any successor is set, because the successor tables hold pointers to
  // other pages, later ones included.
  for (int p = 0; p < kPageCount; ++p) {
    pages_[p].reset(MakePage(static_cast<Page>(p)));
    pages_[p]->LoadTitle(instance_, kPageData[p].title);
    pages_[p]->SetHelpAnchor(kPageData[p].anchor);
  }
  auto P = [this](Page p) { return pages_[p].get(); };

  // A control may belong to several pages: 1109 is listed by both certificate pages, and
  // InstallRule asks the wizard which of them is current.
  P(kExistingServerCerts)->AddControls({1103, 1109, 1090, NB});
  P(kExistingUserCerts)->AddControls({1102, 1109, NB});
  P(kIdentification)->AddControls({1003, 1004, 1006, 1007, N});
  P(kBand)->AddControls({1133, 1132, 1128, 1129, NB});
  P(kAdHoc)->AddControls({1017, 1018, 1019, NB});
  // The box is hidden, yet LoadProfile still sets it and SaveProfile still reads it, so the
  // record's value passes through unseen.
  P(kAdHoc)->SetControlVisible(IDC_LONG_PREAMBLE, 0);
  P(kMode)->AddControls({1005, 1014, 1015, NB});
  P(kSmartScan)->AddControls({1139, 1125, 1126, 1137, NB});
  P(kTunnelType)->AddControls({1040, 1104, NB});
  P(kAuthentication)->AddControls({1147, 1148, 1032, NB});
  P(kServerName)->AddControls({1106, 1105, 1053, NB});
  P(kIdentity)->AddControls({1108, 1115, 1122, NB});
  P(kCredentialCache)->AddControls({1091, 1092, 1093, NB});
  P(kTimeCacheOptions)->AddControls({1095, 1096, 1097, 1094, NB});
  P(kAtTimeEntry)->AddControls({1101, 1136, 1098, 1099, 1100, 1146, NB});
  P(kUserCredentials)->AddControls({1114, 1121, 1123, 1107, NB});
  P(kPassword)->AddControls({1116, 1113, 1141, 1140, 1142, NB});
  P(kEncryption)->AddControls({1036, 1079, 1080, 1149, 1056, NB});
  P(kPasskey)->AddControls({1023, NB});
  P(kKeyEntry)->AddControls({1057, 1058, 1059, 1060, 1061, 1062, NB});
  P(kIpConfig)->AddControls({1037, NB});
  P(kIpAddressEntry)->AddControls({1008, 1013, 1009, 1024, 1026, NB});
  P(kAdvancedIpAddressEntry)->AddControls({1010, 1025, 1011, 1027, 1012, 1028, 1150, NB});
  P(kDualDnsAddressEntry)->AddControls({1154, 1152, 1155, 1153, NB});
  P(kTransmitPower)->AddControls({1082, 1081, 1051, NB});
  P(kBatteryUsage)->AddControls({1084, 1085, 1086, BF});

  // Successors by branch; a pair naming the page itself is its error.
  P(kExistingServerCerts)->SetSuccessors({{P(kExistingServerCerts), 0}, {P(kUserCredentials), 1}});
  P(kExistingUserCerts)->SetSuccessors({{P(kExistingUserCerts), 0}, {P(kExistingServerCerts), 1}});
  P(kIdentification)->SetSuccessors({{P(kIdentification), 0}, {P(kMode), 1}});
  P(kBand)->SetSuccessors({{P(kBand), 0}, {P(kAuthentication), 1}});
  P(kAdHoc)->SetSuccessors({{P(kEncryption), 0}});
  // Branches are the mode's own numbers, as LoadProfile adds them to the list: 0 for ad hoc, 1 for
  // infrastructure. Ad hoc goes by its channel page to the encryption page and skips
  // authentication.
  P(kMode)->SetSuccessors({{P(kAdHoc), 0}, {P(kAuthentication), 1}, {P(kSmartScan), 2}});
  P(kSmartScan)->SetSuccessors({{P(kAuthentication), 1}});
  P(kTunnelType)->SetSuccessors({{P(kExistingServerCerts), 0}, {P(kExistingUserCerts), 1}, {P(kUserCredentials), 2}});
  // Keyed by the authentication type itself, which LoadProfile and AuthenticationRule pass on as
  // the branch. A type offered in the list but missing here would have no successor of its own.
  P(kAuthentication)->SetSuccessors({{P(kEncryption), 1},
                                     {P(kExistingUserCerts), 3},
                                     {P(kTunnelType), 4},
                                     {P(kUserCredentials), 5},
                                     {P(kTunnelType), 6},
                                     {P(kUserCredentials), 7},
                                     {P(kTunnelType), 8}});
  P(kServerName)->SetSuccessors({{P(kServerName), 0}, {P(kUserCredentials), 1}});
  // Both branches lead to the same page, so either value set for the identity page lets Next go
  // on.
  P(kIdentity)->SetSuccessors({{P(kCredentialCache), 0}, {P(kCredentialCache), 1}});
  P(kCredentialCache)->SetSuccessors({{P(kEncryption), 0}, {P(kTimeCacheOptions), 1}});
  P(kTimeCacheOptions)->SetSuccessors({{P(kEncryption), 0}, {P(kAtTimeEntry), 1}});
  P(kAtTimeEntry)->SetSuccessors({{P(kEncryption), 0}});
  P(kUserCredentials)->SetSuccessors({{P(kPassword), 0}, {P(kCredentialCache), 1}, {P(kUserCredentials), 2}});
  P(kPassword)->SetSuccessors({{P(kIdentity), 0}, {P(kCredentialCache), 1}});
  // Besides the key and passkey pages, branches 0 and 5 go straight to the IP configuration, so
  // neither page is shown for them.
  P(kEncryption)->SetSuccessors({{P(kIpConfig), 0},
                                 {P(kKeyEntry), 1},
                                 {P(kKeyEntry), 2},
                                 {P(kPasskey), 3},
                                 {P(kPasskey), 4},
                                 {P(kIpConfig), 5}});
  P(kPasskey)->SetSuccessors({{P(kPasskey), 0}, {P(kIpConfig), 1}});
  P(kKeyEntry)->SetSuccessors({{P(kIpConfig), 0}});
  P(kIpConfig)->SetSuccessors({{P(kIpAddressEntry), 0}, {P(kTransmitPower), 1}});
  P(kIpAddressEntry)->SetSuccessors({{P(kTransmitPower), 0}, {P(kAdvancedIpAddressEntry), 1}, {P(kIpAddressEntry), 2}});
  P(kAdvancedIpAddressEntry)->SetSuccessors(
      {{P(kTransmitPower), 0}, {P(kDualDnsAddressEntry), 1}, {P(kAdvancedIpAddressEntry), 2}});
  P(kDualDnsAddressEntry)->SetSuccessors({{P(kTransmitPower), 0}, {P(kDualDnsAddressEntry), 1}});
  P(kTransmitPower)->SetSuccessors({{P(kBatteryUsage), 0}});

  // The smart scan page lists a successor for branch 1 alone, so that value must be set before
  // Next is used there.
  P(kIdentification)->SetBranch(1);
  P(kBand)->SetBranch(1);
  P(kSmartScan)->SetBranch(1);

  constexpr UINT kError = IDS_ERROR, kPlease = 114;
  P(kExistingServerCerts)->SetErrorIds(kError, 96, 0);
  P(kExistingUserCerts)->SetErrorIds(kError, 96, 0);
  P(kIdentification)->SetErrorIds(kError, 107, 0);
  P(kBand)->SetErrorIds(kError, 253, 0);
  P(kServerName)->SetErrorIds(kError, kPlease, 118);
  P(kUserCredentials)->SetErrorIds(kError, kPlease, 117);
  P(kPasskey)->SetErrorIds(kError, 119, 120);
  P(kIpAddressEntry)->SetErrorIds(kError, 225, 0);
  P(kAdvancedIpAddressEntry)->SetErrorIds(kError, 225, 0);
  P(kDualDnsAddressEntry)->SetErrorIds(kError, 225, 0);
}

void CProfileWizard::ShowCurrent(HWND dlg) {
  current_->Show(dlg);
  // Enter presses the visible one of "&Next>>>" and "Finish": the page's button becomes the
  // dialog's default (the template makes both default buttons).
  SendMessageW(dlg, DM_SETDEFID, current_->Lists(IDC_FINISH) ? IDC_FINISH : IDC_NEXT, 0);
}

void CProfileWizard::Next(HWND dlg) {
  if (!current_) return;
  // The page's own check comes first and keeps it on screen with its error. OnNext can still hold
  // the page afterwards, but then no error is shown from here.
  if (!current_->Validate(dlg)) {
    current_->ShowError(dlg);
    return;
  }
  if (!current_->OnNext(dlg)) return;
  CWizardPage* next = current_->GetSuccessor(dlg, current_);
  // When the branch names the page itself, next equals current_, and the same page is hidden and
  // shown again.
  current_->Hide(dlg);
  current_ = next;
  ShowCurrent(dlg);
}

void CProfileWizard::Back(HWND dlg) {
  if (!current_) return;
  // Back runs no validation, so an unfinished entry does not hold the user on a page. The first
  // page lists no Back button, so GetPrevious is not asked for a page before it.
  if (!current_->OnBack(dlg)) return;
  current_->Hide(dlg);
  current_ = current_->GetPrevious();
  ShowCurrent(dlg);
}

void CProfileWizard::LoadProfile(HWND dlg) {
  // Reset before the controls are filled. This runs inside WM_INITDIALOG with the dialog procedure
  // busy, so the EN_CHANGE messages of the filling do not set the flags again.
  passwordTouched_ = false;
  passphraseTouched_ = false;
  if (record_) {
    WYS_Profile& r = *record_;
    // The pages' controls share one area of the dialog, so all are hidden before the first page is
    // shown at the end.
    for (auto& p : pages_) p->Hide(dlg);
    // 1. Identification.
    CWizardPage& id = page(kIdentification);
    id.SetText(dlg, IDC_NAME, r.pszName);
    id.SetText(dlg, IDC_SSID, r.pszSSID);
    SendDlgItemMessageW(dlg, IDC_NAME, EM_LIMITTEXT, WYS_PROFILE_NAME_LEN - 1, 0);
    SendDlgItemMessageW(dlg, IDC_SSID, EM_LIMITTEXT, WYS_SSID_LEN - 1, 0);
    // 2. Mode and country.
    CModePage& m = mode();
    m.ResetCombo(dlg, 1005);
    m.AddComboString(instance_, dlg, 1005, IDS_INFRASTRUCTURE, 1, nullptr);
    m.AddComboString(instance_, dlg, 1005, IDS_ADHOC, 0, nullptr);
    m.SelectComboByData(dlg, 1005, r.dwOpMode);
    m.SetCheck(dlg, IDC_SMART_SCAN, 0);
    m.SetBranch(r.dwOpMode);
    CModePage::FillCountries(dlg);
    // Mode and country are filled in before the channels, because FillChannelsForCountry reads
    // both from these combos and not from the record.
    CModePage::UpdateAnyCountryEntry(dlg, static_cast<DWORD>(SelData(dlg, 1005)));
    CModePage::SelectCountry(dlg, r.pszCountryCode);
    // 3. Band.
    CWizardPage& band = page(kBand);
    // Either of the two 2.4 GHz bits ticks the box, so a mask that holds just one of them is shown
    // as 2.4 GHz as well.
    band.SetCheck(dlg, IDC_BAND_24, (r.dwBandMask & (WYS_BAND_24GHZ | WYS_BAND_24GHZ_ALT)) != 0);
    band.SetCheck(dlg, IDC_BAND_5, (r.dwBandMask & WYS_BAND_5GHZ) != 0);
    band.SetBranch(r.dwBandMask != 0 ? 1 : 0);
    // 5. AdHoc.
    page(kAdHoc).SetCheck(dlg, IDC_LONG_PREAMBLE, r.dwLongPreamble);
    FillChannelsForCountry(dlg);
    page(kAdHoc).SelectComboByData(dlg, 1019, r.dwChannel);
    // 6, 7. Security mode and authentication.
    if (r.dwSecurityVariant != 0 && r.dwSecurityMode == WYS_SECURITY_WPA) r.dwSecurityMode = WYS_SECURITY_CCKM_WPA;
    // Takes both values by reference and sets them to 1 when they do not fit each other, so the
    // steps below must use the record's type only after this call.
    authentication().Load(dlg, r.dwSecurityMode, r.dwAuthentication);
    authentication().SetBranch(r.dwAuthentication);
    // 8. Tunnel type.
    CTunnelTypePage::FillInnerMethods(dlg, r.dwAuthentication);
    tunnel().SelectComboByData(dlg, 1040, r.dwInnerMethod);
    tunnel().UpdateUserCertificate(dlg);
    // For type 7 the box stays as UpdateUserCertificate left it; for the others a stored user
    // thumbprint decides both the box and the branch.
    if (r.dwAuthentication != 7) {
      tunnel().SetCheck(dlg, 1104, r.pszUserCertHash[0] != 0);
      tunnel().SetBranch(r.pszUserCertHash[0] != 0 ? 1 : 0);
    }
    // 9, 10. Certificates.
    userCerts().TextToThumbprint(r.pszUserCertHash);
    userCerts().FillList(dlg, IDC_USER_CERT, CM_LIST_USER);
    // Only 1 means validate. SaveProfile writes 1 or 2, and a value such as 0 shows the box
    // unticked and is saved as 2.
    serverCerts().SetCheck(dlg, 1090, r.dwValidateServer == 1);
    serverCerts().TextToThumbprint(r.pszServerCertHash);
    serverCerts().FillList(dlg, IDC_SERVER_CERT, CM_LIST_ROOT);
    // 11. Server name.
    CWizardPage& server = page(kServerName);
    server.SetText(dlg, IDC_SERVER_NAME, r.pszServerName);
    SendDlgItemMessageW(dlg, IDC_SERVER_NAME, EM_LIMITTEXT, WYS_SERVER_NAME_LEN - 1, 0);
    server.SetCheck(dlg, IDC_SERVER_NAME_MATCH, r.dwServerNameMatch == WYS_SERVER_NAME_SUBDOMAINS);
    // 12. Credential cache.
    CWizardPage& cache = page(kCredentialCache);
    // All bits set stands for no stored choice. Left as it is, it would tick every box below,
    // since each tests one bit.
    if (r.dwCacheOpts == 0xFFFFFFFFu) r.dwCacheOpts = 0;
    cache.SetBranch((r.dwCacheOpts & 8) ? 1 : 0);
    EnableWindow(GetDlgItem(dlg, 1092), TRUE);
    if (r.dwTokenPassword != 0 && (r.dwAuthentication == 4 || r.dwAuthentication == 8) &&
        r.dwInnerMethod == WYS_INNER_GTC) {
      // For a token password with GTC inside type 4 or 8, option bit 4 is forced on and its box
      // locked, so the user cannot untick it on the cache page.
      r.dwCacheOpts |= 4;
      EnableWindow(GetDlgItem(dlg, 1092), FALSE);
    }
    cache.SetCheck(dlg, 1091, r.dwCacheOpts & 2);
    cache.SetCheck(dlg, 1092, r.dwCacheOpts & 4);
    cache.SetCheck(dlg, 1093, r.dwCacheOpts & 8);
    // 13. Time cache options.
    CWizardPage& timeOpts = page(kTimeCacheOptions);
    timeOpts.SetCheck(dlg, IDC_INTERVAL, r.dwCacheOpts & 16);
    timeOpts.SetCheck(dlg, IDC_AT_HHMM, r.dwCacheOpts & 32);
    EnableEdit(dlg, IDC_MINUTES, (r.dwCacheOpts & 16) ? TRUE : FALSE);
    timeOpts.SetBranch((r.dwCacheOpts & 32) ? 1 : 0);
    // No stored interval becomes 15 minutes, which the edit then shows and SaveProfile reads back.
    if (r.dwCacheRT == 0xFFFFFFFFu) r.dwCacheRT = 15;
    WCHAR minutes[16] = {};
    wsprintfW(minutes, u"%d", static_cast<int>(r.dwCacheRT));
    SetDlgItemTextW(dlg, IDC_MINUTES, minutes);
    // 14. At time entry.
    CWizardPage& at = page(kAtTimeEntry);
    at.ResetList(dlg, 1098);
    SetDlgItemTextW(dlg, 1101, u"23:59");
    EnableEdit(dlg, 1101, TRUE);
    EnableWindow(GetDlgItem(dlg, 1100), TRUE);
    for (int i = 0; i < 4; ++i) {
      const DWORD t = r.dwPromptTime[i];
      // Unused slots are left out, so the list has no gaps; in the fourth slot 65535 counts as
      // unused too.
      if (t == 0xFFFFFFFFu || (i == 3 && t == 65535)) continue;
      WCHAR text[16] = {};
      CAtTimeEntryPage::FormatTime(t, text);
      const LRESULT item = SendDlgItemMessageW(dlg, 1098, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
      // LB_ADDSTRING returns the item's actual place, which a sorted list chooses itself, or a
      // negative error. The item keeps the raw time beside its formatted text.
      if (item >= 0) SendDlgItemMessageW(dlg, 1098, LB_SETITEMDATA, static_cast<WPARAM>(item), t);
    }
    // The record has four time slots, so a full list closes the entry field and the add button.
    if (SendDlgItemMessageW(dlg, 1098, LB_GETCOUNT, 0, 0) >= 4) {
      EnableEdit(dlg, 1101, FALSE);
      EnableWindow(GetDlgItem(dlg, 1100), FALSE);
    }
    // 15. User credentials.
    CUserCredentialsPage& user = userCredentials();
    user.SetText(dlg, 1114, r.pszIdentity);
    user.SetText(dlg, 1123, r.pszDomain);
    user.UpdateForAuthentication(r.dwAuthentication, r.dwInnerMethod, FALSE);
    // The password can be typed only when there is a user name; SaveProfile likewise wipes the
    // stored password when the name is empty.
    EnableEdit(dlg, 1116, r.pszIdentity[0] ? TRUE : FALSE);
    // 16. Identity.
    CIdentityPage& ident = identity();
    // One of the two texts is enough to bring the identity into use; with neither, SaveProfile
    // clears both fields.
    if (r.psz802_1xUserIdentity[0] || r.psz802_1xDomain[0]) {
      ident.SetText(dlg, 1108, r.psz802_1xUserIdentity);
      ident.SetText(dlg, 1122, r.psz802_1xDomain);
      ident.SetIdentityInUse(1);
    } else {
      ident.SetText(dlg, 1108, u"");
      ident.SetText(dlg, 1122, u"");
      ident.SetIdentityInUse(0);
    }
    // 17, 18. Password and encryption.
    password().Load(dlg, r);
    encryption().Load(dlg, r);
    // 19. Passkey limit.
    SendDlgItemMessageW(dlg, 1023, EM_LIMITTEXT, 63, 0);
    // 20. Keys.
    CKeyEntryPage& k = keys();
    k.SubclassKeyEdits(dlg);
    // The index is set before ShowKey, which shows the key it points to.
    k.SetKeyIndex(static_cast<DWORD>(SelData(dlg, 1080)));
    for (DWORD i = 0; i < 4; ++i) k.SetKey(i, r.pszWEPKey[i]);
    // Taken once all four keys are in place, so the backup holds the record's keys and not a mix
    // with older ones.
    k.BackupKeys();
    k.ShowKey(dlg, r.dwEncryption);
    // 21. Passkey text.
    if ((r.dwEncryption == 4 || r.dwEncryption == 5) && r.dwAuthentication == 1)
      Stars(dlg, 1023, r.pszPassphrase, WYS_PASSPHRASE_LEN);
    else
      SetDlgItemTextW(dlg, 1023, u"");
    // 22. IP config.
    CWizardPage& ip = page(kIpConfig);
    ip.ResetCombo(dlg, IDC_ADDRESSING);
    ip.AddComboString(instance_, dlg, IDC_ADDRESSING, IDS_STATIC, 0, nullptr);
    ip.AddComboString(instance_, dlg, IDC_ADDRESSING, IDS_DHCP, 1, nullptr);
    ip.SelectComboByData(dlg, IDC_ADDRESSING, r.dwDHCP);
    ip.SetBranch(r.dwDHCP);
    // 23 - 25. Addresses.
    auto addr = [&](int ctl, LPCWSTR v) { SetDlgItemTextW(dlg, ctl, v[0] ? v : u"0.0.0.0"); };
    addr(1008, r.pszIPV4Address);
    addr(1009, r.pszIPV4SubnetMask);
    page(kIpAddressEntry).SetBranch(0);
    page(kIpAddressEntry).SetCheck(dlg, 1024, 0);
    for (auto [ctl, v] : {std::pair<int, LPCWSTR>{1010, r.pszIPV4Gateway}, {1011, r.pszIPV4DNS1}, {1012, r.pszIPV4WINS1}}) {
      if (Set(v)) {
        SetDlgItemTextW(dlg, ctl, v);
        page(kIpAddressEntry).SetBranch(1);
        page(kIpAddressEntry).SetCheck(dlg, 1024, 1);
      } else {
        SetDlgItemTextW(dlg, ctl, u"0.0.0.0");
      }
    }
    page(kAdvancedIpAddressEntry).SetBranch(0);
    page(kAdvancedIpAddressEntry).SetCheck(dlg, 1150, 0);
    // The same rule one page further: a second DNS or WINS address opens the way to the last
    // address page.
    for (auto [ctl, v] : {std::pair<int, LPCWSTR>{1154, r.pszIPV4DNS2}, {1155, r.pszIPV4WINS2}}) {
      if (Set(v)) {
        SetDlgItemTextW(dlg, ctl, v);
        page(kAdvancedIpAddressEntry).SetBranch(1);
        page(kAdvancedIpAddressEntry).SetCheck(dlg, 1150, 1);
      } else {
        SetDlgItemTextW(dlg, ctl, u"0.0.0.0");
      }
    }
    // 26, 27. Power.
    CTransmitPowerPage::FillPowerLevels(dlg, r.dwOpMode);
    page(kTransmitPower).SelectComboByData(dlg, 1051, r.dwTxPower);
    CBatteryUsagePage::Update(dlg, r.dwOpMode, r.dwPowerIndex);
  }
  // Reached without a record too, so the dialog still opens on its first page and Finish reports
  // the missing memory.
  current_ = &page(kIdentification);
  ShowCurrent(dlg);
}

// Must run before LoadProfile, which copies the record's keys to the key page; SaveProfile writes
// that page's keys back, so a later clearing could be undone.
void CProfileWizard::ClearNewProfileKeys() {
  if (record_) wys::ClearBuiltInWepKeys(record_);
}

// Uses the country and mode selected in the dialog, so a change shows at once, but takes the band
// from the global options and not from the profile's own band boxes. Without an options record all
// bands count, and an unselected mode is passed as 0 (ad hoc).
void CProfileWizard::FillChannelsForCountry(HWND dlg) {
  WCHAR code[WYS_COUNTRY_CODE_LEN] = {};
  CModePage::GetCountryCode(dlg, code);
  DWORD band = WYS_BAND_ALL;
  if (COptionsModel* o = Editor().optionsModel) {
    o->Load();
    if (o->Record()) band = o->Record()->dwRFBand;
  }
  const LRESULT m = SelData(dlg, 1005);
  CAdHocPage::FillChannels(dlg, code, band, m == CB_ERR ? 0 : static_cast<DWORD>(m));
}

// Returns FALSE only when a passkey cannot be made into WEP keys. Without a record there is
// nothing to save and the result is TRUE, so the caller must test the record itself.
BOOL CProfileWizard::SaveProfile(HWND dlg) {
  if (!record_) return TRUE;
  WYS_Profile& r = *record_;
  // The WEP keys from a passkey are made first: an unusable passkey stops the save before
  // anything of the record changes.
  WCHAR madeKeys[WYS_WEP_KEY_COUNT][WYS_WEP_KEY_TEXT_LEN] = {};
  const DWORD enc = static_cast<DWORD>(SelData(dlg, 1036));
  const bool usePasskey = Checked(dlg, 1056);
  // Encryptions 4 and 5 store the passphrase as text further down, so no WEP keys are made for
  // them.
  if (usePasskey && enc != 4 && enc != 5) {
    if (CPasskeyPage::MakeWepKeys(dlg, enc, r.pszSSID, madeKeys) != 0) {
      kvcrypto::SecureWipe(madeKeys, sizeof madeKeys);
      return FALSE;
    }
  }
  // 1, 2.
  SetField(r.pszName, dlg, IDC_NAME);
  SetField(r.pszSSID, dlg, IDC_SSID);
  r.dwOpMode = static_cast<DWORD>(SelData(dlg, 1005));
  CModePage::GetCountryCode(dlg, r.pszCountryCode);
  // 3, 4.
  r.dwSmartScan = r.dwScanMode = r.dwChannelMask24 = r.dwChannelMask5 = 0;
  // 2.4 GHz writes 5 and 5 GHz writes 2, so both ticked give 7 and none gives 0.
  r.dwBandMask = (Checked(dlg, IDC_BAND_24) ? 5u : 0u) | (Checked(dlg, IDC_BAND_5) ? 2u : 0u);
  // 5, 6.
  r.dwLongPreamble = Checked(dlg, IDC_LONG_PREAMBLE) ? 1 : 0;
  const LRESULT channel = SelData(dlg, 1019);
  if (channel != CB_ERR) r.dwChannel = static_cast<DWORD>(channel);  // no channel offered: keep it
  // Derived from the code just stored, so it must follow GetCountryCode, which leaves the record's
  // old code in place when no country is selected.
  r.dwCountryIsIR = wcscmp(r.pszCountryCode, u"IR") == 0 ? 1 : 0;
  // 7, 8.
  r.dwAuthentication = static_cast<DWORD>(SelData(dlg, 1032));
  r.dwSecurityMode = static_cast<DWORD>(SelData(dlg, 1147));
  r.dwSecurityVariant = 0;
  // The list has one entry for this mode but the record keeps it as two values, WPA plus the CCKM
  // variant. LoadProfile joins them again; the variant is zeroed above so that no other mode keeps
  // it.
  if (r.dwSecurityMode == WYS_SECURITY_CCKM_WPA) {
    r.dwSecurityMode = WYS_SECURITY_WPA;
    r.dwSecurityVariant = WYS_SECURITY_VARIANT_CCKM;
  }
  // A type without inner methods leaves the list empty: the stored method stays.
  const LRESULT inner = SelData(dlg, 1040);
  if (inner != CB_ERR) r.dwInnerMethod = static_cast<DWORD>(inner);
  // 9 - 11.
  Clear(r.pszUserCertHash, WYS_CERT_HASH_TEXT_LEN);
  // The field was cleared just before, so a profile that no longer needs a user certificate does
  // not keep an old thumbprint.
  if (CExistingUserCertsPage::NeedsUserCert(r.dwAuthentication, r.dwInnerMethod, Checked(dlg, 1104)))
    userCerts().ThumbprintToText(r.pszUserCertHash);
  Clear(r.pszServerCertHash, WYS_CERT_HASH_TEXT_LEN);
  // Types 1 and 5 store no server thumbprint, even when a certificate is selected on its page.
  if (r.dwAuthentication != 1 && r.dwAuthentication != 5) serverCerts().ThumbprintToText(r.pszServerCertHash);
  r.dwValidateServer = Checked(dlg, 1090) ? 1 : 2;
  // 12 - 14.
  r.dwCacheOpts = (Checked(dlg, 1091) ? 2u : 0u) | (Checked(dlg, 1092) ? 4u : 0u) | (Checked(dlg, 1093) ? 8u : 0u) |
                  (Checked(dlg, IDC_INTERVAL) ? 16u : 0u) | (Checked(dlg, IDC_AT_HHMM) ? 32u : 0u);
  // ReadMinutes gives 0 for a text that is not 1 to 1440, and then the stored interval stays.
  if (const DWORD minutes = CTimeCacheOptionsPage::ReadMinutes(dlg)) r.dwCacheRT = minutes;
  for (int i = 0; i < 4; ++i) r.dwPromptTime[i] = CAtTimeEntryPage::ReadListTime(dlg, i);
  // 15, 16.
  r.dwServerNameMatch = Checked(dlg, IDC_SERVER_NAME_MATCH) ? WYS_SERVER_NAME_SUBDOMAINS : WYS_SERVER_NAME_EXACT;
  // Type 1 has no user. The emptied identity also makes the password block below wipe the stored
  // password.
  if (r.dwAuthentication == 1) {
    Clear(r.pszServerName, WYS_SERVER_NAME_LEN);
    Clear(r.pszIdentity, WYS_CREDENTIAL_TEXT_LEN);
    Clear(r.pszDomain, WYS_CREDENTIAL_TEXT_LEN);
  } else {
    SetField(r.pszServerName, dlg, IDC_SERVER_NAME);
    SetField(r.pszIdentity, dlg, 1114);
    SetField(r.pszDomain, dlg, 1123);
  }
  // 17, 18. A typed password is stored as typed; an untouched masked text or an emptied one
  // keeps the stored password.
  if (r.pszIdentity[0]) {
    WCHAR pwd[WYS_CREDENTIAL_TEXT_LEN] = {};
    GetDlgItemTextW(dlg, 1116, pwd, WYS_CREDENTIAL_TEXT_LEN);
    // A text made of stars alone is taken for the mask only while nothing was typed, so a password
    // that really is "***" can still be entered.
    if (pwd[0] && (passwordTouched_ || !OnlyStars(pwd))) std::memcpy(r.pszUserPwd, pwd, sizeof pwd);
    kvcrypto::SecureWipe(pwd, sizeof pwd);
  } else {
    kvcrypto::SecureWipe(r.pszUserPwd, sizeof r.pszUserPwd);
  }
  r.dwTokenPassword = Checked(dlg, 1141) ? 1 : 0;
  // 19, 20.
  if (identity().IsIdentityInUse()) {
    SetField(r.psz802_1xUserIdentity, dlg, 1108);
    SetField(r.psz802_1xDomain, dlg, 1122);
  } else {
    Clear(r.psz802_1xUserIdentity, WYS_CREDENTIAL_TEXT_LEN);
    Clear(r.psz802_1xDomain, WYS_CREDENTIAL_TEXT_LEN);
  }
  const DWORD a = r.dwAuthentication;
  // Types 3 to 8 without a stored user name get the prompt flag. Type 4 with an empty name sets
  // it; the same type with a name, or type 1, clears it. The identity must be written before this
  // test.
  if (a >= 3 && a <= 8 && !r.pszIdentity[0])
    r.dwFlags |= WYS_PROFILE_FLAG_PROMPT;
  else
    r.dwFlags &= ~WYS_PROFILE_FLAG_PROMPT;
  // 21, 22.
  r.dwEncryption = enc;
  r.dwWEPKeyIndex = static_cast<DWORD>(SelData(dlg, 1080));
  r.dwWPA2Mixed = Checked(dlg, 1149) ? 1 : 0;
  // Exactly one source is written: the passphrase for 4 and 5, the keys made from the passkey, or
  // the key page's four keys. The record's other secret fields are left as they were.
  if (enc == 4 || enc == 5) {
    WCHAR phrase[WYS_PASSPHRASE_LEN] = {};
    GetDlgItemTextW(dlg, 1023, phrase, WYS_PASSPHRASE_LEN);
    if (!usePasskey || passphraseTouched_ || !OnlyStars(phrase)) std::memcpy(r.pszPassphrase, phrase, sizeof phrase);
    kvcrypto::SecureWipe(phrase, sizeof phrase);
  } else if (usePasskey) {
    std::memcpy(r.pszWEPKey, madeKeys, sizeof madeKeys);
  } else {
    for (DWORD i = 0; i < 4; ++i) keys().GetKey(i, r.pszWEPKey[i]);
  }
  // Reached on every path that got past the passkey check; the failing path wipes its own copy
  // before it returns.
  kvcrypto::SecureWipe(madeKeys, sizeof madeKeys);
  // 23.
  r.dwDHCP = static_cast<DWORD>(SelData(dlg, IDC_ADDRESSING));
  // With DHCP the static addresses in the record are not touched, so they are shown again when the
  // user goes back to static addressing.
  if (r.dwDHCP != 1) {
    SetField(r.pszIPV4Address, dlg, 1008);
    SetField(r.pszIPV4SubnetMask, dlg, 1009);
    // This one box governs all five optional addresses: unticked, they are cleared even if the
    // later pages still hold texts.
    if (Checked(dlg, 1024)) {
      SetField(r.pszIPV4Gateway, dlg, 1010);
      SetField(r.pszIPV4DNS1, dlg, 1011);
      SetField(r.pszIPV4WINS1, dlg, 1012);
      SetField(r.pszIPV4DNS2, dlg, 1154);
      SetField(r.pszIPV4WINS2, dlg, 1155);
    } else {
      for (WCHAR* f : {r.pszIPV4Gateway, r.pszIPV4DNS1, r.pszIPV4WINS1, r.pszIPV4DNS2, r.pszIPV4WINS2})
        Clear(f, WYS_IPV4_TEXT_LEN);
    }
  }
  // 24 - 26.
  r.dwTxPower = static_cast<DWORD>(SelData(dlg, 1051));
  // The values do not follow the order of the buttons: 1084 gives 0, 1085 gives 2, and 1086 or no
  // button gives 1.
  r.dwPowerIndex = Checked(dlg, 1084) ? 0 : Checked(dlg, 1085) ? 2 : 1;
  r.dwReserved5 = WYS_RESERVED5_CONVERTED;
  return TRUE;
}

void CProfileWizard::RefillCertificateLists(HWND dlg) {
  userCerts().FillList(dlg, IDC_USER_CERT, CM_LIST_USER);
  serverCerts().FillList(dlg, IDC_SERVER_CERT, CM_LIST_ROOT);
}

// Sets both the enabled state and the read-only style, so a later call with TRUE must go through
// here as well; EnableWindow alone would leave the edit read-only.
void CProfileWizard::EnableEdit(HWND dlg, int id, BOOL enable) {
  HWND edit = GetDlgItem(dlg, id);
  EnableWindow(edit, enable);
  SendMessageW(edit, EM_SETREADONLY, enable ? FALSE : TRUE, 0);
}
