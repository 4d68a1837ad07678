/*
 * Holds the logic of the profile wizard's pages: which choices a page offers, which controls it
 * shows or enables, and which number it hands to SetBranch. The pages read earlier choices from
 * the dialog's controls: authentication in combo 1032, inner method in 1040, encryption in 1036,
 * security mode in 1147. These lists carry their values as item data, while the certificate lists
 * go by position. A list is refilled before its selection is set, and a branch that depends on a
 * control is worked out after that control has been updated.
 */
#include "pages.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "editor_state.h"
#include "kvcrypto/wipe.h"
#include "msgbox.h"
#include "options_model.h"
#include "plat/clipboard.h"
#include "plat/msgqueue.h"
#include "plat/resources.h"
#include "plat/shellapi.h"
#include "plat/text.h"
#include "profile_wizard.h"
#include "regulatory/tables.h"
#include "resource_ids.h"
#include "wep_keygen.h"

using namespace wyconfiged;

namespace {

HINSTANCE Instance() { return Editor().instance; }

LRESULT Send(HWND dlg, int id, UINT msg, WPARAM wp = 0, LPARAM lp = 0) { return SendDlgItemMessageW(dlg, id, msg, wp, lp); }

LRESULT SelData(HWND dlg, int id) {
  const LRESULT sel = Send(dlg, id, CB_GETCURSEL);
  return sel == CB_ERR ? CB_ERR : Send(dlg, id, CB_GETITEMDATA, static_cast<WPARAM>(sel));
}
// No selection becomes 0xFFFFFFFF, which matches none of the codes tested below.
DWORD SelDword(HWND dlg, int id) { return static_cast<DWORD>(SelData(dlg, id)); }

void SelectData(HWND dlg, int id, LPARAM data) {
  // The first item is selected up front, so it remains the choice when no item carries the wanted
  // value.
  Send(dlg, id, CB_SETCURSEL, 0);
  const LRESULT n = Send(dlg, id, CB_GETCOUNT);
  for (LRESULT i = 0; i < n; ++i)
    if (Send(dlg, id, CB_GETITEMDATA, static_cast<WPARAM>(i)) == data) {
      Send(dlg, id, CB_SETCURSEL, static_cast<WPARAM>(i));
      return;
    }
}

void AddItem(HWND dlg, int id, UINT stringId, LPARAM data) {
  WCHAR text[64] = {};
  // An item whose string is missing is still added, with an empty text, so its value stays
  // available.
  if (!LoadStringW(Instance(), stringId, text, 64)) text[0] = 0;
  const LRESULT i = Send(dlg, id, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
  // CB_ADDSTRING reports where the item landed, which need not be the end in a sorted box; a
  // negative result is a failure.
  if (i >= 0) Send(dlg, id, CB_SETITEMDATA, static_cast<WPARAM>(i), data);
}

bool Checked(HWND dlg, int id) { return IsDlgButtonChecked(dlg, id) == BST_CHECKED; }
void Check(HWND dlg, int id, bool on) { CheckDlgButton(dlg, id, on ? BST_CHECKED : BST_UNCHECKED); }
void Enable(HWND dlg, int id, bool on) { EnableWindow(GetDlgItem(dlg, id), on ? TRUE : FALSE); }
void ShowItem(HWND dlg, int id, bool on) { ShowWindow(GetDlgItem(dlg, id), on ? SW_SHOW : SW_HIDE); }
int TextLength(HWND dlg, int id) { return GetWindowTextLengthW(GetDlgItem(dlg, id)); }


// Copies a 32-bit word out of the capabilities at any alignment. The caller's offset must leave
// four bytes within radioCaps.
DWORD Caps(size_t offset) {
  DWORD v = 0;
  std::memcpy(&v, reinterpret_cast<const BYTE*>(&Editor().radioCaps) + offset, sizeof v);
  return v;
}

// Tells whether a token can take the place of a static password: with GTC itself, or with GTC
// inside PEAP or EAP-FAST.
bool TokenCapable(DWORD auth, DWORD inner) {
  return auth == WYS_AUTH_EAP_GTC || ((auth == WYS_AUTH_PEAP || auth == WYS_AUTH_EAP_FAST) && inner == WYS_INNER_GTC);
}

}  // namespace

// ---- Mode ----------------------------------------------------------------------------------

void CModePage::FillCountries(HWND dlg) {
  Send(dlg, IDC_COUNTRY, CB_RESETCONTENT);
  for (const auto& row : Editor().countries) {
    // The table ends at the first row without a code.
    if (!row.code[0]) break;
    // Room for 24 characters and the end zero; a longer name is cut.
    WCHAR name[25] = {};
    for (int i = 0; i < 24 && row.name[i]; ++i) name[i] = static_cast<unsigned char>(row.name[i]);
    const LRESULT i = Send(dlg, IDC_COUNTRY, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
    if (i >= 0)
      Send(dlg, IDC_COUNTRY, CB_SETITEMDATA, static_cast<WPARAM>(i),
           static_cast<unsigned char>(row.code[0]) * 256 + static_cast<unsigned char>(row.code[1]));
  }
}

// Keeps the additional country entry in step with the mode: infrastructure adds it, the other
// modes remove it. It is looked up by its text first, so repeated calls add no duplicate.
void CModePage::UpdateAnyCountryEntry(HWND dlg, DWORD mode) {
  const bool ir = Editor().radioCaps.dwHardwareType == 1;
  const UINT textId = ir ? 140 : 254;
  const LPARAM data = ir ? kInternational : kAnyCountry;
  WCHAR text[64] = {};
  LoadStringW(Instance(), textId, text, 64);
  const LRESULT at = Send(dlg, IDC_COUNTRY, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(text));
  if (mode == WYS_OPMODE_INFRASTRUCTURE) {
    if (at == CB_ERR) {
      const LRESULT i = Send(dlg, IDC_COUNTRY, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
      if (i >= 0) Send(dlg, IDC_COUNTRY, CB_SETITEMDATA, static_cast<WPARAM>(i), data);
    }
    return;
  }
  if (at == CB_ERR) return;
  // Deleting the selected item would leave nothing selected, so the country of the global options,
  // read anew, is selected first. Selecting neither adds nor removes items, so the index found
  // above still holds for the deletion.
  if (Send(dlg, IDC_COUNTRY, CB_GETCURSEL) == at) {
    if (Editor().optionsModel) {
      Editor().optionsModel->Load();
      if (WYS_Options* o = Editor().optionsModel->Record()) SelectCountry(dlg, o->pszCountryCode);
    }
  }
  Send(dlg, IDC_COUNTRY, CB_DELETESTRING, static_cast<WPARAM>(at));
}

// Turns the code into the item data FillCountries stored: null or empty means US (0x5553), two
// blanks mean the additional entry, and "DE" gives 0x44 * 256 + 0x45 = 0x4445. If no item carries
// the value, the selection stays as it was.
void CModePage::SelectCountry(HWND dlg, LPCWSTR code) {
  LPARAM want;
  if (!code || !code[0]) {
    want = 0x5553;
  } else if (code[0] == u' ' && code[1] == u' ') {
    want = Editor().radioCaps.dwHardwareType == 1 ? kInternational : kAnyCountry;
  } else {
    want = (code[0] & 0xFF) * 256 + (code[1] & 0xFF);
  }
  const LRESULT n = Send(dlg, IDC_COUNTRY, CB_GETCOUNT);
  for (LRESULT i = 0; i < n; ++i)
    if (Send(dlg, IDC_COUNTRY, CB_GETITEMDATA, static_cast<WPARAM>(i)) == want) {
      Send(dlg, IDC_COUNTRY, CB_SETCURSEL, static_cast<WPARAM>(i));
      return;
    }
}

// Writes three units, or nothing when there is no selection or no table row matches, so the caller
// has to prepare out beforehand. The two blanks for kAnyCountry are the form SelectCountry takes
// back.
void CModePage::GetCountryCode(HWND dlg, LPWSTR out) {
  const LRESULT v = SelData(dlg, IDC_COUNTRY);
  if (v == CB_ERR) return;
  if (v == kAnyCountry) {
    out[0] = out[1] = u' ';
    out[2] = 0;
    return;
  }
  if (v == kInternational) {
    out[0] = u'I';
    out[1] = u'R';
    out[2] = 0;
    return;
  }
  for (const auto& row : Editor().countries) {
    if (!row.code[0]) break;
    if ((static_cast<unsigned char>(row.code[0]) * 256 + static_cast<unsigned char>(row.code[1])) == v) {
      out[0] = static_cast<unsigned char>(row.code[0]);
      out[1] = static_cast<unsigned char>(row.code[1]);
      out[2] = 0;
      return;
    }
  }
}

// The box is cleared as well as hidden, so a check made under another mode is not carried along.
// The mode itself serves as the branch number.
void CModePage::SetModeBranch(HWND dlg, DWORD mode) {
  Check(dlg, IDC_SMART_SCAN, false);
  ShowItem(dlg, IDC_SMART_SCAN, false);
  SetBranch(mode);
}

// ---- Ad hoc channels -------------------------------------------------------------------------

std::vector<int> CAdHocPage::ParseChannels(LPCWSTR text) {
  // Takes the number at the start of each blank-separated word, drops repeats and sorts: "11 1 6
  // 11" gives 1, 6, 11. A word without a leading digit is skipped, and a null text gives an empty
  // list.
  std::vector<int> channels;
  const WCHAR* p = text;
  while (p && *p) {
    while (*p == u' ') ++p;
    if (!*p) break;
    long v = 0;
    bool digits = false;
    while (*p >= u'0' && *p <= u'9') {
      // The value stops growing at six digits, so a long run cannot overflow; the remaining digits
      // are still consumed.
      if (v < 100000) v = v * 10 + (*p - u'0');
      ++p;
      digits = true;
    }
    while (*p && *p != u' ') ++p;
    if (digits && std::find(channels.begin(), channels.end(), static_cast<int>(v)) == channels.end())
      channels.push_back(static_cast<int>(v));
  }
  std::sort(channels.begin(), channels.end());
  return channels;
}

// Gets the channel text for each band in the mask and adds an item per channel. The item data is
// the frequency in MHz, not the channel number.
void CAdHocPage::FillChannels(HWND dlg, LPCWSTR code, DWORD band, DWORD mode) {
  Send(dlg, 1019, CB_RESETCONTENT);
  const bool domain = Editor().radioCaps.dwHardwareType == WYS_RADIO_HW_MORAVEL;
  auto fill = [&](DWORD which, auto freq) {
    // One unit larger than the size passed on, which leaves a zeroed unit behind the text.
    std::vector<WCHAR> text(1021, 0);
    const DWORD size = 1020;
    // A band whose list cannot be built adds nothing; the other band is still tried.
    if (regulatory::BuildChannelList(domain, code, which, mode, text.data(), &size) != 0) return;
    for (int ch : ParseChannels(text.data())) {
      WCHAR item[40] = {};
      const int mhz = freq(ch);
      wsprintfW(item, u"%d (%d MHz)", ch, mhz);
      const LRESULT i = Send(dlg, 1019, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
      if (i >= 0) Send(dlg, 1019, CB_SETITEMDATA, static_cast<WPARAM>(i), mhz);
    }
  };
  // Channel 6 is 2407 + 30 = 2437 MHz. Channel 14 lies outside the 5 MHz steps and has a value of
  // its own.
  if (band & (WYS_BAND_24GHZ | WYS_BAND_24GHZ_ALT)) fill(24000, [](int ch) { return ch == 14 ? 2484 : 2407 + 5 * ch; });
  // Channel 36 is 5000 + 180 = 5180 MHz. Numbers from 238 up count from 4910 MHz instead: 240
  // gives 4910 + 10 = 4920.
  if (band & WYS_BAND_5GHZ) fill(50000, [](int ch) { return ch < 238 ? 5000 + 5 * ch : 4910 + 5 * (ch - 238); });
}

// ---- Authentication ------------------------------------------------------------------------

namespace {

void FillSecurityModes(HWND dlg) {
  Send(dlg, 1147, CB_RESETCONTENT);
  // Pairs of string id and mode value, in the order they are added, which is not the numeric one.
  const std::pair<UINT, LPARAM> modes[] = {{281, 1}, {282, 2}, {278, 4}, {284, 7}, {283, 3}, {279, 5}};
  for (auto [s, v] : modes) AddItem(dlg, 1147, s, v);
}

// Mode 1 offers six methods, modes 2 and 3 just method 1, and modes 4 to 7 the same six without
// method 1. Another mode leaves the list empty, which FillAuthTypes tests for.
void FillAuthList(HWND dlg, DWORD securityMode) {
  Send(dlg, 1032, CB_RESETCONTENT);
  if (securityMode == 1) {
    const std::pair<UINT, LPARAM> all[] = {{6, 1}, {7, 3}, {38, 8}, {8, 4}, {9, 5}, {10, 6}};
    for (auto [s, v] : all) AddItem(dlg, 1032, s, v);
  } else if (securityMode == 2 || securityMode == 3) {
    AddItem(dlg, 1032, 6, 1);
  } else if (securityMode >= 4 && securityMode <= 7) {
    const std::pair<UINT, LPARAM> enterprise[] = {{7, 3}, {38, 8}, {8, 4}, {9, 5}, {10, 6}};
    for (auto [s, v] : enterprise) AddItem(dlg, 1032, s, v);
  }
}

}  // namespace

// Works on the caller's variables: a contradictory pair, such as mode 2 with method 3 or mode 4
// with method 1, is reset to 1 and 1 there as well as in the controls. The method list depends on
// the mode, so it is filled once the mode is settled.
void CAuthenticationPage::Load(HWND dlg, DWORD& securityMode, DWORD& authentication) {
  const bool personal = securityMode == 2 || securityMode == 3;
  const bool enterprise = securityMode == 4 || securityMode == 5;
  if ((personal && authentication != 1) || (enterprise && authentication == 1)) {
    MessageBoxW(dlg, u"Mismatch with security type and authentication. Resetting to Legacy", u"Oops", MB_OK);
    securityMode = 1;
    authentication = 1;
  }
  FillSecurityModes(dlg);
  SelectData(dlg, 1147, securityMode);
  FillAuthList(dlg, securityMode);
  SelectData(dlg, 1032, authentication);
  SetBranch(authentication);
}

// Corrects the method without a message, to 1 for modes 2 and 3, and from 1 to 3 for modes 4 to 7.
// The parameters are copies, so the corrected method reaches others through the combo box and the
// branch.
void CAuthenticationPage::FillAuthTypes(HWND dlg, DWORD authentication, DWORD securityMode) {
  FillAuthList(dlg, securityMode);
  if (securityMode == 2 || securityMode == 3) {
    authentication = 1;
  } else if (securityMode >= 4 && securityMode <= 7 && authentication == 1) {
    authentication = 3;
  }
  if (Send(dlg, 1032, CB_GETCOUNT) > 0) SelectData(dlg, 1032, authentication);
  SetBranch(authentication);
}

// ---- Tunnel type ----------------------------------------------------------------------------

void CTunnelTypePage::FillInnerMethods(HWND dlg, DWORD authentication) {
  Send(dlg, 1040, CB_RESETCONTENT);
  struct Item {
    DWORD bit;
    UINT text;
    LPARAM value;
  };
  // bit is the method's place in the capabilities mask, value the item data. PEAP and EAP-FAST
  // share a table but have separate masks. A PEAP mask of 0x12 has bits 1 and 4, so it offers the
  // values 26 and 13 but not 6, which needs bit 7.
  static const Item kPeap[] = {{4, 18, 26}, {1, 21, 13}, {7, 37, 6}};
  static const Item kTtls[] = {{2, 16, 1}, {3, 17, 2}, {4, 18, 3}, {5, 19, 4}, {6, 20, 5}};
  auto add = [&](const Item* items, size_t n, DWORD mask) {
    for (size_t i = 0; i < n; ++i)
      if (mask & (1u << items[i].bit)) AddItem(dlg, 1040, items[i].text, items[i].value);
  };
  if (authentication == WYS_AUTH_PEAP) add(kPeap, 3, Caps(20));
  if (authentication == WYS_AUTH_EAP_FAST) add(kPeap, 3, Caps(24));
  if (authentication == WYS_AUTH_EAP_TTLS) add(kTtls, 5, Caps(16));
}

// TLS sets and locks the certificate box, GTC and MSCHAPv2 clear and unlock it. Another inner
// method just unlocks it and leaves the check and the branch as they were.
void CTunnelTypePage::UpdateUserCertificate(HWND dlg) {
  const LRESULT inner = SelData(dlg, 1040);
  if (inner == WYS_INNER_TLS) {
    Check(dlg, 1104, true);
    Enable(dlg, 1104, false);
    SetBranch(1);
  } else if (inner == WYS_INNER_GTC || inner == WYS_INNER_MSCHAPV2) {
    Check(dlg, 1104, false);
    Enable(dlg, 1104, true);
    SetBranch(0);
  } else {
    Enable(dlg, 1104, true);
  }
}

// ---- Identity, user name ---------------------------------------------------------------------

void CIdentityPage::LimitPairLength(HWND dlg, int first, int second) {
  // The two edits share one allowance. While their texts add up to less than 62, as 20 + 30 does,
  // both limits are lifted: EM_LIMITTEXT with 0 sets the control's own default maximum.
  const int a = TextLength(dlg, first), b = TextLength(dlg, second);
  if (a + b < 62) {
    Send(dlg, first, EM_LIMITTEXT, 0);
    Send(dlg, second, EM_LIMITTEXT, 0);
  } else {
    Send(dlg, first, EM_LIMITTEXT, static_cast<WPARAM>(a));
    Send(dlg, second, EM_LIMITTEXT, static_cast<WPARAM>(b));
  }
}

// Sets the branch and identityInUse_ together. The flag becomes 1 for methods 4 and 8 with an
// inner method other than TLS and for method 6, in both cases just without a user certificate. An
// unknown method leaves both values as they were.
void CIdentityPage::UpdateForAuthentication(DWORD auth, DWORD inner, BOOL userCert) {
  switch (auth) {
    case 1:
      SetBranch(0);
      identityInUse_ = 0;
      break;
    case 3:
      SetBranch(1);
      identityInUse_ = 0;
      break;
    case 4:
    case 8:
      if (inner == WYS_INNER_TLS) {
        SetBranch(1);
        identityInUse_ = 0;
      } else {
        SetBranch(0);
        identityInUse_ = userCert ? 0 : 1;
      }
      break;
    case 5:
    case 7:
      SetBranch(0);
      identityInUse_ = 0;
      break;
    case 6:
      SetBranch(0);
      identityInUse_ = userCert ? 0 : 1;
      break;
    default:
      break;
  }
}

void CIdentityPage::OnShow(HWND dlg) {
  UpdateForAuthentication(SelDword(dlg, 1032), SelDword(dlg, 1040), Checked(dlg, 1104));
}

// Text in edit 1123 with none in 1114 gives branch 2, ahead of the method's rule. Otherwise that
// rule is run again, so an earlier 2 gives way once 1114 is filled.
void CUserCredentialsPage::ApplyUserNameRule(HWND dlg) {
  if (TextLength(dlg, 1123) > 0 && TextLength(dlg, 1114) == 0)
    SetBranch(2);
  else
    CIdentityPage::OnShow(dlg);
}

// ---- Password -------------------------------------------------------------------------------

void CPasswordPage::ShowStaticToken(HWND dlg, BOOL show) {
  // ShowItem acts on the window itself, SetControlVisible on the page; both get the same answer so
  // that they agree.
  ShowItem(dlg, 1140, show);
  ShowItem(dlg, 1141, show);
  SetControlVisible(1140, show ? 1 : 0);
  SetControlVisible(1141, show ? 1 : 0);
}

void CPasswordPage::Load(HWND dlg, const WYS_Profile& r) {
  const bool token = TokenCapable(r.dwAuthentication, r.dwInnerMethod);
  SetControlVisible(1140, token ? 1 : 0);
  SetControlVisible(1141, token ? 1 : 0);
  SetControlVisible(1142, token ? 0 : 1);
  // Stars stand in for the stored password, one per character, so the edit shows its length but
  // not its text. The count stops one below the buffer size, which leaves the end zero.
  WCHAR stars[WYS_CREDENTIAL_TEXT_LEN] = {};
  const size_t n = wcsnlen(r.pszUserPwd, WYS_CREDENTIAL_TEXT_LEN - 1);
  for (size_t i = 0; i < n; ++i) stars[i] = u'*';
  SetDlgItemTextW(dlg, 1116, stars);
  Send(dlg, 1116, EM_LIMITTEXT, 63);
  Check(dlg, 1141, r.dwTokenPassword != 0);
  // 1141 and 1140 are set as opposites from the single flag dwTokenPassword.
  Check(dlg, 1140, r.dwTokenPassword == 0);
  Check(dlg, 1113, r.psz802_1xUserIdentity[0] || r.psz802_1xDomain[0]);
}

// Works in two steps: edit 1114 first decides whether the password edit is usable, then the method
// narrows that further. The order matters, because the second step may empty and disable an edit
// the first has just enabled.
void CPasswordPage::Update(HWND dlg) {
  const DWORD auth = SelDword(dlg, 1032), inner = SelDword(dlg, 1040);
  const bool cert = Checked(dlg, 1104), token = Checked(dlg, 1141);
  const bool user = TextLength(dlg, 1114) > 0;
  if (!user) {
    SetDlgItemTextW(dlg, 1116, u"");
    CProfileWizard::EnableEdit(dlg, 1116, FALSE);
    ShowItem(dlg, 1142, false);
    SetControlVisible(1142, 0);
  } else {
    CProfileWizard::EnableEdit(dlg, 1116, TRUE);
    ShowItem(dlg, 1142, !token);
    SetControlVisible(1142, token ? 0 : 1);
  }
  // Serves the cases where a token is possible: the password edit stays usable just with 1140 set
  // and a user name present, and is otherwise emptied and disabled.
  auto staticOrToken = [&]() {
    ShowStaticToken(dlg, TRUE);
    if (!(Checked(dlg, 1140) && user)) {
      SetDlgItemTextW(dlg, 1116, u"");
      CProfileWizard::EnableEdit(dlg, 1116, FALSE);
    }
  };
  switch (auth) {
    case 1:
    case 3:
      Enable(dlg, 1113, false);
      ShowStaticToken(dlg, FALSE);
      break;
    case 4:
    case 8:
      // With TLS inside, the controls stay as the first step left them.
      if (inner == WYS_INNER_TLS) break;
      // Method 8 offers box 1113 whatever the certificate box says, while method 4 clears and
      // locks it once a user certificate is chosen.
      if (auth == 8) {
        Enable(dlg, 1113, true);
      } else if (cert) {
        Enable(dlg, 1113, false);
        Check(dlg, 1113, false);
      } else {
        Enable(dlg, 1113, true);
      }
      if (inner == WYS_INNER_GTC)
        staticOrToken();
      else
        ShowStaticToken(dlg, FALSE);
      break;
    case 5:
      Enable(dlg, 1113, false);
      Check(dlg, 1113, false);
      ShowStaticToken(dlg, FALSE);
      break;
    case 6:
      Enable(dlg, 1113, !cert);
      ShowStaticToken(dlg, FALSE);
      break;
    case 7:
      Enable(dlg, 1113, false);
      SetControlVisible(1142, 0);
      staticOrToken();
      break;
    default:
      break;
  }
}

// Method 4 with PEAP-style settings aside, the result is a branch of 1 or 0 and the answer is TRUE
// throughout. For method 4 without TLS inside, box 1113 set and no certificate gives 0; with the
// certificate box set it gives 1 regardless. Method 8 ignores the certificate box, and methods 5
// and 7 give 1 in any case.
BOOL CPasswordPage::OnNext(HWND dlg) {
  const DWORD auth = SelDword(dlg, 1032), inner = SelDword(dlg, 1040);
  const bool cert = Checked(dlg, 1104), advanced = Checked(dlg, 1113);
  bool straight = false;
  switch (auth) {
    case 4:
      straight = inner != WYS_INNER_TLS && !(!cert && advanced);
      break;
    case 5:
    case 7:
      straight = true;
      break;
    case 6:
      straight = !(!cert && advanced);
      break;
    case 8:
      straight = inner != WYS_INNER_TLS && !advanced;
      break;
    default:
      break;
  }
  SetBranch(straight ? 1 : 0);
  return TRUE;
}

// ---- Credential cache and times --------------------------------------------------------------

void CCredentialCachePage::OnShow(HWND dlg) {
  Enable(dlg, 1091, true);
  Enable(dlg, 1093, true);
  // Box 1141 may still be set from an earlier choice, so the method is tested too. With a token in
  // use, 1092 is set and locked; otherwise it is unlocked with its check unchanged.
  if (Checked(dlg, 1141) && TokenCapable(SelDword(dlg, 1032), SelDword(dlg, 1040))) {
    Check(dlg, 1092, true);
    Enable(dlg, 1092, false);
  } else {
    Enable(dlg, 1092, true);
  }
}

// Returns 1 to 1440, the minutes of a day, and 0 for anything else: an empty text, a character
// that is no digit, or a number out of range.
DWORD CTimeCacheOptionsPage::ReadMinutes(HWND dlg) {
  WCHAR text[16] = {};
  GetDlgItemTextW(dlg, IDC_MINUTES, text, 16);
  if (!text[0]) return 0;
  DWORD v = 0;
  for (const WCHAR* p = text; *p; ++p) {
    if (*p < u'0' || *p > u'9') return 0;
    v = v * 10 + static_cast<DWORD>(*p - u'0');
    // Tested within the loop, so reading ends at the first value above 1440 and the number cannot
    // overflow.
    if (v > 1440) return 0;
  }
  return v >= 1 ? v : 0;
}

BOOL CTimeCacheOptionsPage::Validate(HWND dlg) {
  // A disabled edit is not in use, so its content is not held against the page.
  if (!IsWindowEnabled(GetDlgItem(dlg, IDC_MINUTES))) return TRUE;
  if (ReadMinutes(dlg)) return TRUE;
  SetErrorIds(IDS_ERROR, 218, 226);
  return FALSE;
}

// Accepts "h:mm" and "hh:mm" from 0:00 to 23:59. m points at the first minute digit, so "7:05"
// gives h = 7 and mm = 5, while "7:5" and "24:00" are refused.
BOOL CAtTimeEntryPage::IsValidTime(LPCWSTR t) {
  auto digit = [](WCHAR c) { return c >= u'0' && c <= u'9'; };
  const size_t n = wcslen(t);
  int h;
  const WCHAR* m;
  if (n == 4 && digit(t[0]) && t[1] == u':' && digit(t[2]) && digit(t[3])) {
    h = t[0] - u'0';
    m = t + 2;
  } else if (n == 5 && digit(t[0]) && digit(t[1]) && t[2] == u':' && digit(t[3]) && digit(t[4])) {
    h = (t[0] - u'0') * 10 + (t[1] - u'0');
    m = t + 3;
  } else {
    return FALSE;
  }
  const int mm = (m[0] - u'0') * 10 + (m[1] - u'0');
  return h <= 23 && mm <= 59;
}

BOOL CAtTimeEntryPage::IsValidTimeText(HWND dlg) {
  WCHAR text[16] = {};
  if (TextLength(dlg, 1101) > 5) return FALSE;
  GetDlgItemTextW(dlg, 1101, text, 16);
  return IsValidTime(text);
}

// Packs the time as hour * 256 + minute: "07:30" gives 7 * 256 + 30 = 1822. Ranges are not
// checked, so the text should have passed IsValidTime.
DWORD CAtTimeEntryPage::ParseTime(LPCWSTR text) {
  DWORD h = 0, m = 0;
  const WCHAR* p = text;
  while (*p >= u'0' && *p <= u'9') h = h * 10 + static_cast<DWORD>(*p++ - u'0');
  if (*p == u':') ++p;
  while (*p >= u'0' && *p <= u'9') m = m * 10 + static_cast<DWORD>(*p++ - u'0');
  return (h & 0xFF) * 256 + (m & 0xFF);
}

// Undoes ParseTime: 1822 / 256 is 7 and 1822 % 256 is 30, giving "07:30". A valid time needs six
// units in out.
void CAtTimeEntryPage::FormatTime(DWORD value, LPWSTR out) {
  wsprintfW(out, u"%02d:%02d", static_cast<int>((value / 256) % 256), static_cast<int>(value % 256));
}

DWORD CAtTimeEntryPage::ReadListTime(HWND dlg, int index) {
  // An index behind the last entry gives the empty mark, so a caller may ask for more entries than
  // the list holds.
  if (index >= Send(dlg, 1098, LB_GETCOUNT)) return WYS_PROMPT_TIME_EMPTY;
  const LRESULT len = Send(dlg, 1098, LB_GETTEXTLEN, static_cast<WPARAM>(index));
  // LB_GETTEXT takes no buffer size, so the length is checked beforehand: 15 characters and the
  // end zero just fill the buffer.
  if (len <= 0 || len > 15) return WYS_PROMPT_TIME_EMPTY;
  WCHAR text[16] = {};
  Send(dlg, 1098, LB_GETTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text));
  return text[0] ? ParseTime(text) : WYS_PROMPT_TIME_EMPTY;
}

void CAtTimeEntryPage::Add(HWND dlg) {
  HWND edit = GetDlgItem(dlg, 1101);
  if (!IsValidTimeText(dlg)) {
    WCHAR third[128] = {};
    LoadStringW(Instance(), 220, third, 128);
    CMsgBox(Instance()).ShowErrorText(dlg, IDS_ERROR, 218, 219, third);
    Send(dlg, 1101, EM_SETSEL, 0, -1);
    SetFocus(edit);
    return;
  }
  WCHAR text[8] = {};
  // Reading starts at the second unit, which leaves room for a leading zero: "7:05" becomes
  // "07:05" without moving anything, and the list entries all have five characters.
  GetDlgItemTextW(dlg, 1101, text + 1, 7);
  LPCWSTR item = text + 1;
  if (wcslen(item) == 4) {
    text[0] = u'0';
    item = text;
  }
  Send(dlg, 1098, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
  // Four entries are the limit. The edit and control 1100 are then locked, and the focus goes to
  // the list because a disabled edit cannot take keys.
  if (Send(dlg, 1098, LB_GETCOUNT) >= 4) {
    CProfileWizard::EnableEdit(dlg, 1101, FALSE);
    Enable(dlg, 1100, false);
    SetFocus(GetDlgItem(dlg, 1098));
  } else {
    Send(dlg, 1101, EM_SETSEL, 0, -1);
    SetFocus(edit);
  }
}

void CAtTimeEntryPage::Remove(HWND dlg) {
  const LRESULT sel = Send(dlg, 1098, LB_GETCURSEL);
  if (sel == LB_ERR) return;
  Send(dlg, 1098, LB_DELETESTRING, static_cast<WPARAM>(sel));
  // The deletion has made room below the limit of four, so entry is allowed again.
  CProfileWizard::EnableEdit(dlg, 1101, TRUE);
  Enable(dlg, 1100, true);
}

void CAtTimeEntryPage::MoveBack(HWND dlg) {
  const LRESULT sel = Send(dlg, 1098, LB_GETCURSEL);
  if (sel != LB_ERR) {
    WCHAR text[16] = {};
    if (Send(dlg, 1098, LB_GETTEXTLEN, static_cast<WPARAM>(sel)) < 16)
      Send(dlg, 1098, LB_GETTEXT, static_cast<WPARAM>(sel), reinterpret_cast<LPARAM>(text));
    SetDlgItemTextW(dlg, 1101, text);
    Send(dlg, 1098, LB_DELETESTRING, static_cast<WPARAM>(sel));
  }
  CProfileWizard::EnableEdit(dlg, 1101, TRUE);
  Enable(dlg, 1100, true);
}

// ---- Encryption ------------------------------------------------------------------------------

namespace {

// Values 1 to 5 belong to bits 0 to 4 of the capabilities word at offset 28 and to strings 11 to
// 15. Value 3 needs bit 2 (0x4) and shows string 13; without the bit nothing is added.
void AddEncryption(HWND dlg, DWORD value) {
  if (Caps(28) & (1u << (value - 1))) AddItem(dlg, 1036, 10 + value, value);
}

}  // namespace

void CEncryptionPage::ShowKeyControls(HWND dlg, BOOL show) {
  for (int id : {1079, 1080, 1056}) {
    ShowItem(dlg, id, show);
    SetControlVisible(id, show ? 1 : 0);
  }
}

void CEncryptionPage::EnableKeyControls(HWND dlg, BOOL enable) {
  for (int id : {1079, 1080, 1056}) Enable(dlg, id, enable);
}

// Builds the list from the stored method before selecting the stored encryption. It can also
// change the profile passed in, so the caller should not treat it as a plain display step.
void CEncryptionPage::Load(HWND dlg, WYS_Profile& r) {
  Send(dlg, 1036, CB_RESETCONTENT);
  if (r.dwAuthentication == 1) {
    for (DWORD e : {1u, 2u, 3u}) AddEncryption(dlg, e);
    if (r.dwOpMode == 1)
      for (DWORD e : {4u, 5u}) AddEncryption(dlg, e);
    EnableKeyControls(dlg, TRUE);
  } else if (r.dwAuthentication >= 3 && r.dwAuthentication <= 8) {
    for (DWORD e : {3u, 4u, 5u}) AddEncryption(dlg, e);
    EnableKeyControls(dlg, FALSE);
    // Values 1 and 2 are not offered with these methods, so the profile itself is raised to 3.
    if (r.dwEncryption == 1 || r.dwEncryption == 2) r.dwEncryption = 3;
  }
  SelectData(dlg, 1036, r.dwEncryption);
  const DWORD e = r.dwEncryption;
  const DWORD keys = (e == 2 || e == 3) ? 1 : 0;
  for (int id : {1079, 1080, 1056}) SetControlVisible(id, keys);
  // Box 1149 belongs to encryption 5 with security mode 3 or 5, the same rule Update applies.
  SetControlVisible(1149, (e == 5 && (r.dwSecurityMode == 3 || r.dwSecurityMode == 5)) ? 1 : 0);
  Check(dlg, 1149, r.dwWPA2Mixed != 0);
  Send(dlg, 1080, CB_RESETCONTENT);
  // The item values are the key indexes 0 to 3, under strings 24 to 27.
  for (DWORD i = 0; i < 4; ++i) AddItem(dlg, 1080, 24 + i, i);
  SelectData(dlg, 1080, r.dwWEPKeyIndex);
}

// Rebuilds the list from what the other controls say now and keeps the former choice where the new
// list allows it. The cases are tested in order, so a mode other than 1 wins over the security
// mode.
void CEncryptionPage::OnShow(HWND dlg) {
  const DWORD auth = SelDword(dlg, 1032), security = SelDword(dlg, 1147), mode = SelDword(dlg, 1005);
  // Read before the reset below, which drops the selection.
  DWORD enc = SelDword(dlg, 1036);
  Send(dlg, 1036, CB_RESETCONTENT);
  if (mode != 1 || (security == 1 && auth == 1)) {
    for (DWORD e : {1u, 2u, 3u}) AddEncryption(dlg, e);
    if (enc < 1 || enc > 3) enc = 1;
  } else if (security == 1) {
    AddEncryption(dlg, 3);
    enc = 3;
  } else if (security == 2 || security == 4 || security == 7) {
    AddEncryption(dlg, 4);
    enc = 4;
  } else if (security == 3 || security == 5 || security == 6) {
    AddEncryption(dlg, 5);
    AddEncryption(dlg, 4);
    // A former 4 or 5 is kept; anything else becomes 5.
    if (enc != 4 && enc != 5) enc = 5;
  }
  SelectData(dlg, 1036, enc);
  // CB_SETCURSEL sends the dialog no change notice, so the dependent controls are updated by this
  // call.
  Update(dlg);
}

void CEncryptionPage::Update(HWND dlg) {
  const DWORD auth = SelDword(dlg, 1032), enc = SelDword(dlg, 1036), security = SelDword(dlg, 1147);
  // Clears the box besides hiding it, so a check made for encryption 5 does not remain set out of
  // sight.
  auto mixedOff = [&]() {
    ShowItem(dlg, 1149, false);
    Check(dlg, 1149, false);
    SetControlVisible(1149, 0);
  };
  if (enc == 2 || enc == 3) {
    mixedOff();
    ShowKeyControls(dlg, auth == 1);
    EnableKeyControls(dlg, auth == 1);
    // The key index can be chosen just with method 1 and box 1056 clear; otherwise it is locked
    // and goes back to 0.
    if (auth == 1 && !Checked(dlg, 1056)) {
      Enable(dlg, 1080, true);
    } else {
      Enable(dlg, 1080, false);
      SelectData(dlg, 1080, 0);
    }
  } else if (enc == 4 || enc == 5) {
    ShowKeyControls(dlg, FALSE);
    Check(dlg, 1056, true);
    if (enc == 5 && (security == 3 || security == 5)) {
      ShowItem(dlg, 1149, true);
      SetControlVisible(1149, 1);
    } else {
      mixedOff();
    }
  } else {
    Check(dlg, 1056, false);
    ShowKeyControls(dlg, FALSE);
    EnableKeyControls(dlg, FALSE);
    mixedOff();
  }
  // Comes last, because the branch depends on box 1056, which the lines above may have changed.
  UpdateBranch(dlg);
}

// Method 1 gives 1 for encryption 2 or 3 with box 1056 clear, 3 with it set, and 3 for encryption
// 4 or 5. The remaining combinations give 0.
void CEncryptionPage::UpdateBranch(HWND dlg) {
  const DWORD auth = SelDword(dlg, 1032), enc = SelDword(dlg, 1036);
  DWORD branch = 0;
  if (auth == 1) {
    if (enc == 2 || enc == 3)
      branch = Checked(dlg, 1056) ? 3 : 1;
    else if (enc == 4 || enc == 5)
      branch = 3;
  }
  SetBranch(branch);
}

// ---- Passkey ---------------------------------------------------------------------------------

DWORD CPasskeyPage::MakeWepKeys(HWND dlg, DWORD, LPCWSTR, WCHAR (*keys)[WYS_WEP_KEY_TEXT_LEN]) {
  // Derives four keys from the passphrase in edit 1023; the unnamed parameters are ignored. The
  // keys are copied whatever GenerateKeys returned, so the caller has to look at the result first:
  // 0 is success, 1 failure.
  WCHAR text[65] = {};
  GetDlgItemTextW(dlg, 1023, text, 65);
  char k[4][33] = {};
  char* out[4] = {k[0], k[1], k[2], k[3]};
  DWORD r;
  {
    CWepKeyGen gen;
    r = gen.GenerateKeys(text, out, 32);
  }
  for (int i = 0; i < 4; ++i) {
    // k starts as zeros, so a key shorter than 26 characters ends early. Each row of keys needs at
    // least 27 units.
    for (int j = 0; j < 26; ++j) keys[i][j] = static_cast<unsigned char>(k[i][j]);
    keys[i][26] = 0;
  }
  // Clears the passphrase and the narrow copies; the keys handed out are left for the caller to
  // clear.
  kvcrypto::SecureWipe(text, sizeof text);
  kvcrypto::SecureWipe(k, sizeof k);
  return r == 0 ? 0 : 1;
}

// Branch 1 marks an acceptable length: 4 to 32 for encryption 2 and 3, 8 to 63 for 4 and 5. Seven
// characters therefore give 1 with encryption 2 and 0 with 4. Another encryption leaves the branch
// as it was.
void CPasskeyPage::ApplyRule(HWND dlg) {
  const DWORD enc = SelDword(dlg, 1036);
  const int len = TextLength(dlg, 1023);
  if (enc == 2 || enc == 3) {
    Send(dlg, 1023, EM_LIMITTEXT, 32);
    SetBranch(len >= 4 && len <= 32 ? 1 : 0);
  } else if (enc == 4 || enc == 5) {
    Send(dlg, 1023, EM_LIMITTEXT, 63);
    SetBranch(len >= 8 && len <= 63 ? 1 : 0);
  } else {
    Send(dlg, 1023, EM_LIMITTEXT, 63);
  }
}

// ---- Key entry -------------------------------------------------------------------------------

namespace {

constexpr int kKeyEdits[6] = {1057, 1058, 1059, 1060, 1061, 1062};
// Start and length of each edit's part of the key. The first two parts make 5 + 5 = 10 digits, all
// six 5 + 5 + 4 * 4 = 26.
constexpr int kGroupStart[6] = {0, 5, 10, 14, 18, 22};
constexpr int kGroupLen[6] = {5, 5, 4, 4, 4, 4};
// One former procedure serves all six edits, which holds as long as they share a window class.
WNDPROC g_editProc = nullptr;

LRESULT HexEditProc(HWND edit, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_CHAR) {
    const WCHAR c = static_cast<WCHAR>(wp);
    // Control characters pass, so that backspace and Ctrl combinations keep working.
    if (!(c < 32 || c == 127 || CKeyEntryPage::IsHexDigit(c))) return 0;
  } else if (msg == WM_PASTE) {
    // Pasted text does not arrive as WM_CHAR, so it is filtered here: of "12-3G" the digits "123"
    // go in, 64 at most. Returning 0 afterwards keeps the edit's own paste from running.
    if (OpenClipboard(edit)) {
      if (auto text = reinterpret_cast<LPCWSTR>(GetClipboardData(CF_UNICODETEXT))) {
        std::u16string hex;
        for (LPCWSTR p = text; *p && hex.size() < 64; ++p)
          if (CKeyEntryPage::IsHexDigit(*p)) hex += *p;
        if (!hex.empty()) SendMessageW(edit, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(hex.c_str()));
      }
      CloseClipboard();
    }
    return 0;
  }
  return CallWindowProcW(g_editProc, edit, msg, wp, lp);
}

}  // namespace

BOOL CKeyEntryPage::IsHexDigit(WCHAR c) {
  return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// Looks at the first 10 or 26 characters. A shorter key fails at its end zero, which is no hex
// digit, and reading stops there. With another encryption n is 0 and the key passes.
BOOL CKeyEntryPage::IsValidKey(LPCWSTR key, DWORD encryption) {
  const int n = encryption == 2 ? 10 : encryption == 3 ? 26 : 0;
  for (int i = 0; i < n; ++i)
    if (!IsHexDigit(key[i])) return FALSE;
  return TRUE;
}

void CKeyEntryPage::SubclassKeyEdits(HWND dlg) {
  for (int i = 0; i < 6; ++i) {
    HWND edit = GetDlgItem(dlg, kKeyEdits[i]);
    if (!edit) continue;
    const auto old = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(edit, GWL_WNDPROC));
    // Subclassing an edit twice would store HexEditProc as its own predecessor, and it would then
    // call itself without end.
    if (old != HexEditProc) {
      g_editProc = old;
      SetWindowLongPtrW(edit, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(HexEditProc));
    }
    SendMessageW(edit, EM_LIMITTEXT, static_cast<WPARAM>(kGroupLen[i]), 0);
  }
}

// index & 3 keeps the slot within the four keys, so 5 means slot 1. Clearing first leaves nothing
// of a longer old key behind; a null text just clears the slot.
void CKeyEntryPage::SetKey(DWORD index, LPCWSTR text) {
  WCHAR* k = keys_[index & 3];
  std::memset(k, 0, sizeof keys_[0]);
  if (text) wcsncpy(k, text, WYS_WEP_KEY_TEXT_LEN - 1);
}

// out must hold WYS_WEP_KEY_TEXT_LEN units. It is zeroed first because wcsncpy adds no end zero to
// a text that reaches its limit.
void CKeyEntryPage::GetKey(DWORD index, LPWSTR out) const {
  std::memset(out, 0, WYS_WEP_KEY_TEXT_LEN * sizeof(WCHAR));
  wcsncpy(out, keys_[index & 3], WYS_WEP_KEY_TEXT_LEN - 1);
}

// OnBack returns to this copy, so it has to be taken before the keys are edited.
void CKeyEntryPage::BackupKeys() { std::memcpy(backup_, keys_, sizeof keys_); }

// A valid key appears as stars, an incomplete or wrong one as it stands so that it can be
// corrected. A wrong key of 7 characters puts 5 into the first edit and 2 into the second.
void CKeyEntryPage::ShowKey(HWND dlg, DWORD encryption) {
  const WCHAR* key = keys_[index_];
  const bool valid = IsValidKey(key, encryption);
  const size_t len = wcslen(key);
  for (int i = 0; i < 6; ++i) {
    WCHAR text[6] = {};
    if (valid) {
      for (int j = 0; j < kGroupLen[i]; ++j) text[j] = u'*';
    } else {
      for (int j = 0; j < kGroupLen[i] && static_cast<size_t>(kGroupStart[i] + j) < len; ++j)
        text[j] = key[kGroupStart[i] + j];
    }
    SetDlgItemTextW(dlg, kKeyEdits[i], text);
  }
  if (encryption == 2) {
    for (int i = 0; i < 6; ++i) SetControlVisible(kKeyEdits[i], i < 2 ? 1 : 0);
    LoadTitle(Instance(), 12);
  } else if (encryption == 3) {
    for (int i = 0; i < 6; ++i) SetControlVisible(kKeyEdits[i], 1);
    LoadTitle(Instance(), 13);
  }
}

void CKeyEntryPage::StoreEditedKeyPart(HWND dlg, int id) {
  int g = 0;
  while (g < 6 && kKeyEdits[g] != id) ++g;
  if (g == 6) return;
  WCHAR text[10] = {};
  GetDlgItemTextW(dlg, id, text, 10);
  WCHAR* key = keys_[index_];
  // Keep the key one text: pad with blanks up to the group so its later characters stay.
  for (int j = 0; j < kGroupStart[g] + kGroupLen[g]; ++j)
    if (!key[j]) key[j] = u' ';
  // The group is blanked first, so a place the edit does not fill holds a blank, which IsValidKey
  // refuses. With the key "ABCDE12345", typing "FF" into the first edit leaves two digits, three
  // blanks and then "12345" in its old place.
  for (int j = 0; j < kGroupLen[g]; ++j) key[kGroupStart[g] + j] = u' ';
  for (int j = 0; j < kGroupLen[g] && text[j]; ++j)
    if (text[j] != u'*') key[kGroupStart[g] + j] = text[j];
  // Trailing blanks are no part of the key.
  for (int j = kKeyUnits - 2; j >= 0 && (key[j] == u' ' || key[j] == 0); --j) key[j] = 0;
  kvcrypto::SecureWipe(text, sizeof text);
}

// Looks at the current key alone. Yes restores that slot from the copy BackupKeys made and lets
// the user leave; No empties the edits and stays on the page.
BOOL CKeyEntryPage::OnBack(HWND dlg) {
  const DWORD enc = SelDword(dlg, 1036);
  if (IsValidKey(keys_[index_], enc)) return TRUE;
  if (MessageBoxW(dlg, u"Invalid WEP key.  Any changes will be lost.  Are you sure you want to go back?", u"Warning",
                  MB_ICONEXCLAMATION | MB_YESNO) == IDYES) {
    std::memcpy(keys_[index_], backup_[index_], sizeof keys_[0]);
    return TRUE;
  }
  for (int id : kKeyEdits) SetDlgItemTextW(dlg, id, u"");
  return FALSE;
}

// Checks all four keys, unlike OnBack, and names the failing ones counted from 1, such as " 2 4"
// behind the message.
BOOL CKeyEntryPage::Validate(HWND dlg) {
  const DWORD enc = SelDword(dlg, 1036);
  WCHAR text[160] = {};
  bool bad = false;
  // Loads at most 128 of the 160 units, which leaves room for four numbers of two characters each.
  if (!LoadStringW(Instance(), 272, text, 128)) text[0] = 0;
  for (int i = 0; i < 4; ++i)
    if (!IsValidKey(keys_[i], enc)) {
      WCHAR n[8] = {};
      wsprintfW(n, u" %d", i + 1);
      wcscat(text, n);
      bad = true;
    }
  if (!bad) return TRUE;
  MessageBoxW(dlg, text, u"", MB_ICONERROR | MB_OK);
  return FALSE;
}

// ---- Addresses -------------------------------------------------------------------------------

BOOL CIPAddressPage::IsValid(LPCWSTR t, Rule rule) {
  const size_t n = wcslen(t);
  if (n < 7 || n > 15) return FALSE;
  DWORD v[4] = {};
  const WCHAR* p = t;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (*p != u'.') return FALSE;
      ++p;
    }
    if (*p < u'0' || *p > u'9') return FALSE;
    DWORD x = 0;
    while (*p >= u'0' && *p <= u'9') {
      x = x * 10 + static_cast<DWORD>(*p - u'0');
      // Guards against overflow; the real limits follow with the rule. Leading zeros are allowed
      // and read as decimal, so "010" is 10.
      if (x > 9999) return FALSE;
      ++p;
    }
    v[i] = x;
  }
  if (*p) return FALSE;
  switch (rule) {
    case kAddress:
      if (v[0] == 255 && v[1] == 255 && v[2] == 255 && v[3] == 255) return TRUE;
      return v[0] >= 1 && v[0] <= 223 && v[0] != 127 && v[1] <= 255 && v[2] <= 255 && v[3] <= 255;
    case kMask:
      return v[0] >= 1 && v[0] <= 255 && v[1] <= 255 && v[2] <= 255 && v[3] <= 254;
    case kRouter:
      return v[0] <= 254 && v[0] != 127 && v[1] <= 255 && v[2] <= 255 && v[3] <= 255;
  }
  return FALSE;
}

BOOL CIPAddressPage::Validate(HWND dlg) {
  auto ok = [&](int id, Rule rule) {
    WCHAR text[128] = {};
    GetDlgItemTextW(dlg, id, text, 128);
    return IsValid(text, rule);
  };
  // The edits visible at this moment decide which set is checked. IsWindowVisible also asks for a
  // visible parent, so with the dialog hidden the last pair would be taken. A refused entry leaves
  // the branch unchanged.
  if (IsWindowVisible(GetDlgItem(dlg, 1008))) {
    if (!ok(1008, kAddress) || !ok(1009, kMask)) return FALSE;
    SetBranch(Checked(dlg, 1024) ? 1 : 0);
  } else if (IsWindowVisible(GetDlgItem(dlg, 1010))) {
    if (!ok(1010, kRouter) || !ok(1011, kRouter) || !ok(1012, kRouter)) return FALSE;
    SetBranch(Checked(dlg, 1150) ? 1 : 0);
  } else {
    if (!ok(1154, kRouter) || !ok(1155, kRouter)) return FALSE;
    SetBranch(0);
  }
  return TRUE;
}

// ---- Power -----------------------------------------------------------------------------------

void CTransmitPowerPage::FillPowerLevels(HWND dlg, DWORD mode) {
  Send(dlg, 1051, CB_RESETCONTENT);
  WCHAR text[64] = {};
  // The item values depend on the mode: 1000 down to 1 with mode 0, just 0 and 1 with mode 1, so a
  // value has to be read along with its mode. Another mode leaves the list empty and the caption
  // unchanged.
  if (mode == 0) {
    const std::pair<UINT, LPARAM> levels[] = {{233, 1000}, {237, 30}, {236, 15}, {235, 5}, {234, 1}};
    for (auto [s, v] : levels) AddItem(dlg, 1051, s, v);
    LoadStringW(Instance(), IDS_ADHOC, text, 64);
    SetDlgItemTextW(dlg, 1082, text);
  } else if (mode == 1) {
    AddItem(dlg, 1051, 33, 0);
    AddItem(dlg, 1051, 34, 1);
    LoadStringW(Instance(), IDS_INFRASTRUCTURE, text, 64);
    SetDlgItemTextW(dlg, 1082, text);
  }
}

void CBatteryUsagePage::Update(HWND dlg, DWORD mode, DWORD powerIndex) {
  // Outside mode 1 the choice is open just to hardware type 1; otherwise the three controls are
  // locked with 1084 set.
  const bool on = mode == 1 || Editor().radioCaps.dwHardwareType == 1;
  for (int id : {1084, 1085, 1086}) Enable(dlg, id, on);
  Check(dlg, 1084, on ? powerIndex == 0 : true);
  // The index does not follow the order of the controls: 0 is 1084, 1 is 1086 and 2 is 1085.
  Check(dlg, 1085, on && powerIndex == 2);
  Check(dlg, 1086, on && powerIndex == 1);
}

// ---- Certificates ----------------------------------------------------------------------------

CCertListPage::~CCertListPage() { FreeList(); }

void CCertListPage::FreeList() {
  while (list_) {
    CM_CertNode* next = list_->pNext;
    // These strings come from Dup, so list_ may hold nodes built by FillList but not the library's
    // own.
    for (LPWSTR s : {list_->pszReserved, list_->pszDisplayName, list_->pszFriendlyName, list_->pszSubject,
                     list_->pszIssuer, list_->pszValidFrom, list_->pszValidTo})
      delete[] s;
    delete list_;
    list_ = next;
  }
  // It pointed into the list just freed.
  current_ = nullptr;
}

namespace {

// A null source gives null without counting as a failure. ok is set to false but not back to true,
// so one variable can collect the outcome of several calls.
LPWSTR Dup(LPCWSTR s, bool& ok) {
  if (!s) return nullptr;
  const size_t n = wcslen(s);
  auto* d = new (std::nothrow) WCHAR[n + 1];
  if (!d) {
    ok = false;
    return nullptr;
  }
  std::memcpy(d, s, (n + 1) * sizeof(WCHAR));
  return d;
}

}  // namespace

// Copies the library's certificates into list_ and fills the combo box in the same order.
// ReadSelection finds a node by its position, so the combo box must not sort. The certificate
// whose thumbprint is in hash_ gets selected; without a match nothing is selected and current_
// stays null.
BOOL CCertListPage::FillList(HWND dlg, int combo, DWORD storeType) {
  // The wait cursor shows while the stores are read, also on a device without a mouse
  // (whose cursor is hidden until shown).
  ShowCursor(TRUE);
  HCURSOR old = SetCursor(LoadCursorW(nullptr, IDC_WAIT));
  Send(dlg, combo, CB_RESETCONTENT);
  FreeList();
  CM_CertNode* lib = nullptr;
  if (CM_GetListFromStore(storeType, &lib) == 0) {
    CM_CertNode** tail = &list_;
    for (CM_CertNode* n = lib; n; n = n->pNext) {
      auto* c = new (std::nothrow) CM_CertNode(*n);
      if (!c) break;
      // The structure copy still carries the library's pointers. The link and the strings are
      // replaced before CM_FreeCertList frees the originals.
      c->pNext = nullptr;
      bool ok = true;
      c->pszReserved = Dup(n->pszReserved, ok);
      c->pszDisplayName = Dup(n->pszDisplayName, ok);
      c->pszFriendlyName = Dup(n->pszFriendlyName, ok);
      c->pszSubject = Dup(n->pszSubject, ok);
      c->pszIssuer = Dup(n->pszIssuer, ok);
      c->pszValidFrom = Dup(n->pszValidFrom, ok);
      c->pszValidTo = Dup(n->pszValidTo, ok);
      *tail = c;
      // tail is the link to fill next, so nodes are appended in the library's order without
      // walking the list.
      tail = &c->pNext;
      // Out of memory: this node stays, with null for the strings that could not be copied, and
      // the remaining certificates are left out.
      if (!ok) break;
    }
    CM_FreeCertList(&lib);
  }
  LRESULT match = CB_ERR, i = 0;
  for (CM_CertNode* n = list_; n; n = n->pNext, ++i) {
    Send(dlg, combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(n->pszDisplayName ? n->pszDisplayName : u""));
    // A length of 0 means that no certificate is remembered; without this test, comparing 0 bytes
    // would match a node that has no thumbprint.
    if (hashLen_ && n->dwHashLen == hashLen_ && std::memcmp(n->Hash, hash_, hashLen_) == 0) {
      match = i;
      current_ = n;
    }
  }
  if (match != CB_ERR) Send(dlg, combo, CB_SETCURSEL, static_cast<WPARAM>(match));
  SetCursor(old);
  // Balances the ShowCursor(TRUE) above, since the system counts these calls.
  ShowCursor(FALSE);
  return 1;
}

// Walks to the node at the selected position, or the first one when nothing is selected, and
// remembers its thumbprint for the next FillList. An empty list clears it.
void CCertListPage::ReadSelection(HWND dlg, int combo) {
  LRESULT sel = Send(dlg, combo, CB_GETCURSEL);
  if (sel == CB_ERR) sel = 0;
  CM_CertNode* n = list_;
  for (LRESULT i = 0; n && i < sel; ++i) n = n->pNext;
  current_ = n;
  std::memset(hash_, 0, sizeof hash_);
  hashLen_ = 0;
  if (n) {
    hashLen_ = std::min<DWORD>(n->dwHashLen, 32);
    std::memcpy(hash_, n->Hash, hashLen_);
  }
}

// Needs two units per byte and the end zero in out, 65 for 32 bytes. Byte 0x3F becomes "3f", the
// high half first.
void CCertListPage::ThumbprintToText(LPWSTR out) const {
  static const char16_t kHex[] = u"0123456789abcdef";
  DWORD i = 0;
  for (; i < hashLen_ && i < 32; ++i) {
    out[2 * i] = kHex[hash_[i] >> 4];
    out[2 * i + 1] = kHex[hash_[i] & 15];
  }
  out[2 * i] = 0;
}

// Takes digits of either case: "3fA0" gives the bytes 0x3F and 0xA0. The old thumbprint is cleared
// first, so a null or unusable text leaves none.
void CCertListPage::TextToThumbprint(LPCWSTR text) {
  std::memset(hash_, 0, sizeof hash_);
  hashLen_ = 0;
  if (!text) return;
  auto nibble = [](WCHAR c) -> int {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
  };
  // Pairs of digits; reading stops at the first character that is not one, or a lone last digit.
  for (const WCHAR* p = text; hashLen_ < 32; p += 2) {
    const int hi = nibble(p[0]);
    if (hi < 0) break;
    // Read once p[0] has proved to be a digit, so reading does not run past the end zero.
    const int lo = nibble(p[1]);
    if (lo < 0) break;
    hash_[hashLen_++] = static_cast<BYTE>(hi * 16 + lo);
  }
}

namespace {

// The write end of the password hand-over queue of the last start, kept until the next start
// or the editor's exit (the queue lives while a handle does).
HANDLE g_passwordQueue = nullptr;

}  // namespace

void CCertListPage::ClosePasswordQueue() {
  if (g_passwordQueue) CloseMsgQueue(g_passwordQueue);
  // Reset to null so that a repeated call does nothing.
  g_passwordQueue = nullptr;
}

BOOL CCertListPage::StartCertImporter(HWND dlg) {
  ClosePasswordQueue();
  // The access password never goes on the command line, which every process can read: with
  // one set, "P" without a third token, and the password as one message of a queue made for
  // this start.
  WCHAR password[WYS_LOCK_PASSWORD_LEN] = {};
  COptionsModel* options = Editor().optionsModel;
  if (options && options->Record() && options->HasPassword())
    std::memcpy(password, options->Record()->pszLockPassword, sizeof password - sizeof(WCHAR));
  const bool withPassword = password[0] != 0;
  if (withPassword) {
    MSGQUEUEOPTIONS o{};
    o.dwSize = sizeof o;
    // Lets the message be written before a reader has opened the queue.
    o.dwFlags = MSGQUEUE_ALLOW_BROKEN;
    o.dwMaxMessages = 1;
    o.cbMaxMessage = kPasswordMessageUnits * sizeof(WCHAR);
    o.bReadAccess = FALSE;
    g_passwordQueue = CreateMsgQueue(kPasswordQueue, &o);
    if (g_passwordQueue) {
      // Counts the end zero: 8 characters make 9 units, 18 bytes. The count is capped at the
      // message size given above.
      const DWORD units = static_cast<DWORD>(std::min<size_t>(wcslen(password), kPasswordMessageUnits - 1)) + 1;
      password[units - 1] = 0;
      WriteMsgQueue(g_passwordQueue, password, units * sizeof(WCHAR), 0, 0);
    }
    kvcrypto::SecureWipe(password, sizeof password);
  }
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.hwnd = dlg;
  info.lpFile = u"CertKeeper.exe";
  info.lpParameters = withPassword ? u"/GUIIMPORT P" : u"/GUIIMPORT";
  info.nShow = SW_SHOWNORMAL;
  // Comes after the write, so the message is already waiting when the started program opens the
  // queue.
  ShellExecuteExW(&info);
  return 1;
}

void CCertListPage::OnInstall(HWND dlg) {
  StartCertImporter(dlg);
  FillList(dlg, Combo(), Store());
}

// The list is filled first, since the selection tells whether the remembered certificate was
// found. EAP-FAST with GTC or TLS inside sets and locks box 1090, which has to happen before the
// branch is worked out from it.
void CExistingServerCertsPage::OnShow(HWND dlg) {
  FillList(dlg, 1103, CM_LIST_ROOT);
  const bool selected = Send(dlg, 1103, CB_GETCURSEL) != CB_ERR;
  const DWORD auth = SelDword(dlg, 1032), inner = SelDword(dlg, 1040);
  if (auth == WYS_AUTH_EAP_FAST && (inner == WYS_INNER_GTC || inner == WYS_INNER_TLS)) {
    Check(dlg, 1090, true);
    Enable(dlg, 1090, false);
  } else {
    Enable(dlg, 1090, true);
  }
  // The branch follows what the page shows, so a stored profile whose certificate is still
  // installed goes on at Next, and one without a selection is held to the same rule as a
  // choice the user cleared.
  SetBranch(selected || !Checked(dlg, 1090) ? 1 : 0);
}

// FillList selects nothing but the remembered certificate, so branch 1 here means that it is still
// in the user store.
void CExistingUserCertsPage::OnShow(HWND dlg) {
  FillList(dlg, 1102, CM_LIST_USER);
  SetBranch(Send(dlg, 1102, CB_GETCURSEL) != CB_ERR ? 1 : 0);
}

// Method 3 needs a certificate in any case, methods 4 and 8 with TLS inside or with userCert set,
// and method 6 with userCert set. Method 4 with another inner method and userCert = 0 gives 0.
BOOL CExistingUserCertsPage::NeedsUserCert(DWORD auth, DWORD inner, BOOL userCert) {
  switch (auth) {
    case 3:
      return 1;
    case 4:
    case 8:
      return inner == WYS_INNER_TLS ? 1 : (userCert ? 1 : 0);
    case 6:
      return userCert ? 1 : 0;
    default:
      return 0;
  }
}
