// The Current Profile page: the profile in use, the radio's channel, country and transmit
// power, rebuilt every 2 seconds while shown; and the working country list.
#include <cstring>

#include "page_util.h"
#include "wystatus/wystatus.h"

namespace wystatus {
namespace {

// Replaced whole by SetCountryList or BuildCountryList and searched by LookupCountryName.
// CountryList hands out a reference, so a caller that keeps it sees the next replacement.
std::vector<regulatory::CountryRow> g_countries;

constexpr DWORD kOidConfiguration = 0x0D010211;  // OID_802_11_CONFIGURATION
constexpr DWORD kOidTxPowerLevel = 0x0D010205;   // OID_802_11_TX_POWER_LEVEL
constexpr DWORD kConfigurationSize = 32;
// The configuration record starts with three DWORDs (length, beacon period, ATIM window), so the
// DS frequency in kHz sits at byte 12.
constexpr size_t kDsConfigOffset = 12;

// Stops at the first null or after units characters, so a field filled to its last character needs
// no terminator.
std::u16string Text(const WCHAR* field, size_t units) {
  size_t n = 0;
  while (n < units && field[n]) ++n;
  return std::u16string(field, n);
}

// The radio's centre frequency in kHz.
bool QueryRadioFrequency(SERVICES_API_TABLE* table, DWORD* kHz) {
  if (!table || !table->NdisOid) return false;
  BYTE config[kConfigurationSize] = {};
  DWORD returned = 0;
  if (table->NdisOid(0, kOidConfiguration, 0, config, kConfigurationSize, &returned) != 0) return false;
  // Copied bytewise because a BYTE array carries no DWORD alignment. On the failure paths above,
  // *kHz is left as the caller set it.
  std::memcpy(kHz, config + kDsConfigOffset, sizeof(DWORD));
  return true;
}

// The radio's transmit power in mW.
bool QueryTransmitPower(SERVICES_API_TABLE* table, DWORD* mW) {
  if (!table || !table->NdisOid) return false;
  DWORD value = 0, returned = 0;
  if (table->NdisOid(0, kOidTxPowerLevel, 0, &value, sizeof(value), &returned) != 0) return false;
  *mW = value;
  return true;
}

// Returns the string resource id for the security row. Mode 4 alone depends on the variant: CCKM
// shares text 170 with modes 6 and 7, and other variants get 169. Unlisted modes get 55.
UINT SecurityWord(const WYS_Profile& p) {
  switch (p.dwSecurityMode) {
    case 1:
      return 167;
    case 2:
      return 168;
    case 3:
      return 171;
    case 4:
      return p.dwSecurityVariant == WYS_SECURITY_VARIANT_CCKM ? 170 : 169;
    case 5:
      return 172;
    case 6:
    case 7:
      return 170;
    default:
      return 55;
  }
}

// Unlisted types get text 31, which Refresh also uses for a missing profile, country or power.
UINT AuthenticationWord(DWORD type) {
  switch (type) {
    case 2:
      return 32;
    case 3:
      return 33;
    case 4:
      return 34;
    case 5:
      return 35;
    case 6:
      return 36;
    case 7:
      return 164;
    case 8:
      return 165;
    default:
      return 31;
  }
}

// The ids do not follow the order of the types (2 gives 39, 3 gives 38), so they cannot be
// computed from the type.
UINT EncryptionWord(DWORD type) {
  switch (type) {
    case 2:
      return 39;
    case 3:
      return 38;
    case 4:
      return 41;
    case 5:
      return 42;
    default:
      return 40;
  }
}

class CCurrentProfilePage {
 public:
  CCurrentProfilePage(HWND page, PAGE_FRAME_HOST* host) : page_(page), table_(host ? host->services : nullptr) {}
  virtual ~CCurrentProfilePage() = default;

  void Init() {
    SetUpList(GetDlgItem(page_, IDC_PROFILE_LIST), 80, 140);
    // A failed query may leave caps_ partly written, so it is zeroed again. dwCountryControls is
    // then 0 and Refresh leaves out the country row.
    if (table_ && table_->GetRadioCaps && table_->GetRadioCaps(0, &caps_) != 0) caps_ = WYS_RadioCaps{};
  }

  // Refreshes at once, since the first timer tick comes only after 2 seconds. Setting the same
  // timer id again replaces the running timer, so repeated shows do not stack up.
  void Show() {
    HWND list = GetDlgItem(page_, IDC_PROFILE_LIST);
    SetFocus(list);
    RECT rc{};
    GetClientRect(page_, &rc);
    MoveWindow(list, 0, 0, rc.right, rc.bottom, TRUE);
    Refresh();
    SetTimer(page_, kProfileTimer, 2000, nullptr);
  }

  void Hide() { KillTimer(page_, kProfileTimer); }

  // Empties the list and rebuilds it from fresh queries. Without a table or GetCurrentProfile it
  // stays empty. Once the profile is allocated there is no early return; one added there would
  // have to free it first.
  void Refresh() {
    HWND list = GetDlgItem(page_, IDC_PROFILE_LIST);
    SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
    if (!table_ || !table_->GetCurrentProfile) return;
    auto* profile = new WYS_Profile{};
    profile->dwVersion = WYS_PROFILE_VERSION;
    // A call that succeeds with an empty name also counts as no profile; the record starts zeroed,
    // so a name that was not filled in reads as empty.
    const bool have = table_->GetCurrentProfile(0, profile) == 0 && profile->pszName[0] != 0;
    if (!have) {
      AppendRow(list, LoadText(26), LoadText(31));
    } else {
      const WYS_Profile& p = *profile;
      AppendRow(list, LoadText(26), Text(p.pszName, WYS_PROFILE_NAME_LEN));
      AppendRow(list, LoadText(27), Text(p.pszSSID, WYS_SSID_LEN));
      // An operating mode other than 0 or 1 keeps its row but shows an empty value.
      AppendRow(list, LoadText(49), p.dwOpMode == 1 ? LoadText(50) : p.dwOpMode == 0 ? LoadText(51) : u"");
      AppendRow(list, LoadText(166), LoadText(SecurityWord(p)));
      AppendRow(list, LoadText(30), LoadText(AuthenticationWord(p.dwAuthentication)));
      AppendRow(list, LoadText(37), LoadText(EncryptionWord(p.dwEncryption)));
      DWORD kHz = 0, channel = 0;
      // The row is left out when the query fails or the frequency maps to no channel. For example,
      // 2437000 kHz gives "6 (2437 MHz)".
      if (QueryRadioFrequency(table_, &kHz) && ChannelFromFrequency(kHz, &channel)) {
        WCHAR text[64] = {};
        PageFramePrint(text, 64, u"%d (%d MHz)", static_cast<int>(channel), static_cast<int>(kHz / 1000));
        AppendRow(list, LoadText(56), text);
      }
    }
    if (caps_.dwCountryControls == 1) {
      WYS_Options options{};
      options.dwVersion = WYS_OPTIONS_VERSION;
      const bool haveOptions = table_->GetOptions && table_->GetOptions(&options) == 0;
      // Without a profile its country is unknown: the radio's country is shown.
      const bool anyCountry = have && p_countryBlank(*profile);
      std::u16string value;
      // Text 58 appears only for a profile with a blank country while 802.11d is off or the
      // options can't be read. In the other cases the radio's own country is looked up, also when
      // the profile names a country.
      if (anyCountry && !(haveOptions && options.b802_11d)) {
        value = LoadText(58);
      } else {
        WCHAR name[64] = {};
        value = GetCountryName(table_, name, 64) ? std::u16string(name) : LoadText(31);
      }
      AppendRow(list, LoadText(29), value);
    }
    DWORD mW = 0;
    if (QueryTransmitPower(table_, &mW)) {
      WCHAR text[32] = {};
      PageFramePrint(text, 32, u"%d mW", static_cast<int>(mW));
      AppendRow(list, LoadText(147), text);
    } else {
      AppendRow(list, LoadText(147), LoadText(31));
    }
    delete profile;
    // Fitted after the last row is in, because the width is measured from the texts present at the
    // time of the call.
    FitColumn(list, 0);
    FitColumn(list, 1);
  }

 private:
  // Blank means two spaces; a code of null characters does not count as blank.
  static bool p_countryBlank(const WYS_Profile& p) { return p.pszCountryCode[0] == u' ' && p.pszCountryCode[1] == u' '; }

  HWND page_;
  SERVICES_API_TABLE* table_;
  WYS_RadioCaps caps_{};
};

}  // namespace

void SetCountryList(std::vector<regulatory::CountryRow> list) { g_countries = std::move(list); }
const std::vector<regulatory::CountryRow>& CountryList() { return g_countries; }

// If the capabilities can't be read, a list is still built, from a zeroed record, as for hardware
// type 0.
void BuildCountryList(SERVICES_API_TABLE* table) {
  WYS_RadioCaps caps{};
  if (!table || !table->GetRadioCaps || table->GetRadioCaps(0, &caps) != 0) caps = WYS_RadioCaps{};
  g_countries = regulatory::BuildCountryList(caps.dwHardwareType == WYS_RADIO_HW_MORAVEL);
}

// Compares the first two characters exactly, case included. A row with neither code nor name ends
// the search, even if rows follow it. *name is changed only on a match.
BOOL LookupCountryName(const WCHAR* code, std::u16string* name) {
  if (!code || !name) return FALSE;
  for (const regulatory::CountryRow& row : g_countries) {
    if (row.code[0] == 0 && row.name[0] == 0) break;
    // The step through unsigned char prevents sign extension: where char is signed, byte 0xE9
    // would otherwise widen to 0xFFE9 instead of 0x00E9.
    if (static_cast<WCHAR>(static_cast<unsigned char>(row.code[0])) == code[0] &&
        static_cast<WCHAR>(static_cast<unsigned char>(row.code[1])) == code[1]) {
      name->clear();
      for (size_t i = 0; i < sizeof(row.name) && row.name[i]; ++i)
        name->push_back(static_cast<WCHAR>(static_cast<unsigned char>(row.name[i])));
      return TRUE;
    }
  }
  return FALSE;
}

// size counts characters including the terminator: with 64, a name of 63 fits and one of 64 fails.
// On failure out is left untouched.
BOOL GetCountryName(SERVICES_API_TABLE* table, WCHAR* out, DWORD size) {
  if (!table || !table->GetCountryCode || !out) return FALSE;
  WCHAR code[WYSAPI_COUNTRY_CODE_UNITS] = {};
  if (table->GetCountryCode(0, code) != 0) return FALSE;
  std::u16string name;
  if (!LookupCountryName(code, &name) || name.size() + 1 > size) return FALSE;
  std::memcpy(out, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
  return TRUE;
}

// Channels lie 5000 kHz apart, and division rounds down between them. 2412000 gives 1, 2472000
// gives 13, 4920000 gives 10000 / 5000 + 238 = 240, and 5180000 gives 36. 2484000 is off that
// spacing and has its own case. Other values below 4910000 return false and leave *channel alone.
bool ChannelFromFrequency(DWORD f, DWORD* channel) {
  if (f >= 2412000 && f <= 2472000) {
    *channel = (f - 2412000) / 5000 + 1;
  } else if (f == 2484000) {
    *channel = 14;
  } else if (f >= 4910000 && f < 5000000) {
    *channel = (f - 4910000) / 5000 + 238;
  } else if (f >= 5000000) {
    *channel = (f - 5000000) / 5000;
  } else {
    return false;
  }
  return true;
}

// Owns the page object from WM_INITDIALOG to WM_DESTROY. Messages that arrive before or after find
// a null pointer in DWLP_USER, hence the checks on page.
INT_PTR CALLBACK ProfilePageProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* page = PageOf<CCurrentProfilePage>(h);
  switch (msg) {
    case WM_INITDIALOG:
      page = new CCurrentProfilePage(h, reinterpret_cast<PAGE_FRAME_HOST*>(lParam));
      SetWindowLongPtrW(h, DWLP_USER, reinterpret_cast<LONG_PTR>(page));
      page->Init();
      return TRUE;
    case WM_PAGE_SHOW:
      if (page) page->Show();
      return TRUE;
    case WM_PAGE_HIDE:
      if (page) page->Hide();
      return TRUE;
    case WM_TIMER:
      if (page && wParam == kProfileTimer) page->Refresh();
      return TRUE;
    case WM_HELP:
      LaunchHelp(kProfilePage);
      return TRUE;
    case WM_DRAWITEM:
      if (wParam != IDC_PROFILE_LIST) return FALSE;
      return DrawPageRow(reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
    case WM_CTLCOLORSTATIC:
      return StaticColours(reinterpret_cast<HDC>(wParam), COLOR_STATIC);
    case WM_CTLCOLORDLG:
      return reinterpret_cast<INT_PTR>(GetSysColorBrush(COLOR_STATIC));
    case WM_DESTROY:
      KillTimer(h, kProfileTimer);
      // Cleared before the delete, so that a later message can't reach the freed object.
      SetWindowLongPtrW(h, DWLP_USER, 0);
      delete page;
      return FALSE;
    default:
      return FALSE;
  }
}

}  // namespace wystatus
