#include "profile_wizard.h"

#include <new>

#include "cm/certificates.h"
#include "editor_state.h"
#include "kvcrypto/wipe.h"
#include "plat/text.h"
#include "resource_ids.h"

using namespace wyconfiged;

namespace {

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

template <size_t N>
void SetField(WCHAR (&field)[N], HWND dlg, int id) {
  field[0] = 0;
  GetDlgItemTextW(dlg, id, field, static_cast<int>(N));
}

}  // namespace

CProfileWizard::CProfileWizard(HINSTANCE instance) : instance_(instance) {
  record_ = reinterpret_cast<WYS_Profile*>(new (std::nothrow) BYTE[WYS_PROFILE_SIZE]());
  Build();
}

CProfileWizard::~CProfileWizard() {
  if (record_) kvcrypto::SecureWipe(record_, WYS_PROFILE_SIZE);
  delete[] reinterpret_cast<BYTE*>(record_);
  record_ = nullptr;
}

DWORD CProfileWizard::NameBranch(HWND dlg) {
  WCHAR name[WYS_PROFILE_NAME_LEN] = {};
  GetDlgItemTextW(dlg, IDC_NAME, name, WYS_PROFILE_NAME_LEN);
  return name[0] != 0 && name[0] != u' ' && name[0] != u'\t' ? 1 : 0;
}

void CProfileWizard::Build() {
  for (int p = 0; p < kPageCount; ++p) {
    pages_[p].reset(p == kIdentification ? new CIdentificationPage : new CWizardPage);
    pages_[p]->LoadTitle(instance_, kPageData[p].title);
    pages_[p]->SetHelpAnchor(kPageData[p].anchor);
  }
  auto P = [this](Page p) { return pages_[p].get(); };

  P(kExistingServerCerts)->AddControls({1103, 1109, 1090, NB});
  P(kExistingUserCerts)->AddControls({1102, 1109, NB});
  P(kIdentification)->AddControls({1003, 1004, 1006, 1007, N});
  P(kBand)->AddControls({1133, 1132, 1128, 1129, NB});
  P(kAdHoc)->AddControls({1017, 1018, 1019, NB});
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
  P(kMode)->SetSuccessors({{P(kAdHoc), 0}, {P(kAuthentication), 1}, {P(kSmartScan), 2}});
  P(kSmartScan)->SetSuccessors({{P(kAuthentication), 1}});
  P(kTunnelType)->SetSuccessors({{P(kExistingServerCerts), 0}, {P(kExistingUserCerts), 1}, {P(kUserCredentials), 2}});
  P(kAuthentication)->SetSuccessors({{P(kEncryption), 1},
                                     {P(kExistingUserCerts), 3},
                                     {P(kTunnelType), 4},
                                     {P(kUserCredentials), 5},
                                     {P(kTunnelType), 6},
                                     {P(kUserCredentials), 7},
                                     {P(kTunnelType), 8}});
  P(kServerName)->SetSuccessors({{P(kServerName), 0}, {P(kUserCredentials), 1}});
  P(kIdentity)->SetSuccessors({{P(kCredentialCache), 0}, {P(kCredentialCache), 1}});
  P(kCredentialCache)->SetSuccessors({{P(kEncryption), 0}, {P(kTimeCacheOptions), 1}});
  P(kTimeCacheOptions)->SetSuccessors({{P(kEncryption), 0}, {P(kAtTimeEntry), 1}});
  P(kAtTimeEntry)->SetSuccessors({{P(kEncryption), 0}});
  P(kUserCredentials)->SetSuccessors({{P(kPassword), 0}, {P(kCredentialCache), 1}, {P(kUserCredentials), 2}});
  P(kPassword)->SetSuccessors({{P(kIdentity), 0}, {P(kCredentialCache), 1}});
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
  if (!current_->Validate(dlg)) {
    current_->ShowError(dlg);
    return;
  }
  if (!current_->OnNext(dlg)) return;
  CWizardPage* next = current_->GetSuccessor(dlg, current_);
  current_->Hide(dlg);
  current_ = next;
  ShowCurrent(dlg);
}

void CProfileWizard::Back(HWND dlg) {
  if (!current_) return;
  if (!current_->OnBack(dlg)) return;
  current_->Hide(dlg);
  current_ = current_->GetPrevious();
  ShowCurrent(dlg);
}

void CProfileWizard::LoadProfile(HWND dlg) {
  if (record_) {
    for (auto& p : pages_) p->Hide(dlg);
    CWizardPage& id = page(kIdentification);
    id.SetText(dlg, IDC_NAME, record_->pszName);
    id.SetText(dlg, IDC_SSID, record_->pszSSID);
    SendDlgItemMessageW(dlg, IDC_NAME, EM_LIMITTEXT, WYS_PROFILE_NAME_LEN - 1, 0);
    SendDlgItemMessageW(dlg, IDC_SSID, EM_LIMITTEXT, WYS_SSID_LEN - 1, 0);

    CWizardPage& server = page(kServerName);
    server.SetText(dlg, IDC_SERVER_NAME, record_->pszServerName);
    SendDlgItemMessageW(dlg, IDC_SERVER_NAME, EM_LIMITTEXT, WYS_SERVER_NAME_LEN - 1, 0);
    server.SetCheck(dlg, IDC_SERVER_NAME_MATCH, record_->dwServerNameMatch == WYS_SERVER_NAME_SUBDOMAINS);

    CWizardPage& ip = page(kIpConfig);
    ip.ResetCombo(dlg, IDC_ADDRESSING);
    ip.AddComboString(instance_, dlg, IDC_ADDRESSING, IDS_STATIC, 0, nullptr);
    ip.AddComboString(instance_, dlg, IDC_ADDRESSING, IDS_DHCP, 1, nullptr);
    ip.SelectComboByData(dlg, IDC_ADDRESSING, record_->dwDHCP);
    ip.SetBranch(record_->dwDHCP);
  }
  current_ = &page(kIdentification);
  ShowCurrent(dlg);
}

void CProfileWizard::SaveProfile(HWND dlg) {
  if (!record_) return;
  SetField(record_->pszName, dlg, IDC_NAME);
  SetField(record_->pszSSID, dlg, IDC_SSID);
  record_->dwServerNameMatch =
      IsDlgButtonChecked(dlg, IDC_SERVER_NAME_MATCH) ? WYS_SERVER_NAME_SUBDOMAINS : WYS_SERVER_NAME_EXACT;
}

void CProfileWizard::RefillCertificateLists(HWND dlg) {
  for (auto [combo, store] : {std::pair{IDC_USER_CERT, CM_LIST_USER}, std::pair{IDC_SERVER_CERT, CM_LIST_ROOT}}) {
    SendDlgItemMessageW(dlg, combo, CB_RESETCONTENT, 0, 0);
    CM_CertNode* list = nullptr;
    if (CM_GetListFromStore(store, &list) != 0) continue;
    for (CM_CertNode* n = list; n; n = n->pNext)
      SendDlgItemMessageW(dlg, combo, CB_ADDSTRING, 0,
                          reinterpret_cast<LPARAM>(n->pszDisplayName ? n->pszDisplayName : u""));
    CM_FreeCertList(&list);
  }
}

void CProfileWizard::EnableEdit(HWND dlg, int id, BOOL enable) {
  HWND edit = GetDlgItem(dlg, id);
  EnableWindow(edit, enable);
  SendMessageW(edit, EM_SETREADONLY, enable ? FALSE : TRUE, 0);
}
