/*
 * Runs the modal window that scans for networks, lists them and connects to one. The constructor
 * opens the dialog; its initialisation posts the first scan request, a timer then leads to a
 * bounded wait, and the answer of the services API fills the list. Each row carries an index into
 * the network buffer, through which Connect finds the entry, fills the wizard's record, opens the
 * profile editor and switches to the profile. All steps share g_find, which serves one window at a
 * time. Its busy flag drops messages that arrive during another, so requests to the window itself
 * are posted.
 */
#include "find_wlans.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "editor_state.h"
#include "manage_profiles.h"
#include "msgbox.h"
#include "options_model.h"
#include "plat/codepage.h"
#include "plat/resources.h"
#include "plat/sync.h"
#include "plat/time.h"
#include "plat/gdi.h"
#include "plat/wformat.h"
#include "profile_entry.h"
#include "profile_wizard.h"
#include "reg_reader.h"
#include "resource_ids.h"

using namespace wyconfiged;

namespace {

// Texts of this window that have no id of their own elsewhere.
constexpr UINT IDS_WLAN_NETWORKS = 227;
constexpr UINT IDS_GET_PROFILE_LIST = 300;
constexpr UINT IDS_CHANGE_PROFILE = 302;
constexpr UINT IDS_INIT_PROFILE = 303;
constexpr UINT IDS_ADAPTER_UNAVAILABLE = 308;
constexpr UINT IDS_SCAN_ERROR = 313;
constexpr UINT IDS_TRY_LATER = 314;
constexpr UINT IDS_SET_SCAN = 315;
constexpr UINT IDS_GET_NETWORK_LIST = 316;
constexpr UINT IDS_SCANNING = 317;
constexpr UINT IDS_TYPE_FH = 321;  // then 802.11(b), 802.11(a), 802.11(g), Unknown
constexpr UINT IDS_TYPE_UNKNOWN = 325;

constexpr DWORD kStatusUnsuccessful = 0xC0000001;
constexpr DWORD kStatusBufferTooSmall = 0xC0000023;
constexpr DWORD kStatusWrongVersion = 0xC0010015;
constexpr DWORD kStatusAdapterUnavailable = 5207;
constexpr DWORD kStatusSilentList = 5202;
// Starting widths; after a scan has been collected the first column is sized again.
constexpr int kColumnWidths[4] = {148, 80, 100, 100};
constexpr UINT kPopupIndex = 1;  // "WLAN Management" of menu 119

// The window's state while it is open (one window of this kind at a time).
struct FindState {
  // List rows hold indexes into this buffer, not pointers, so it may be replaced as long as each
  // index goes through EntryAt.
  std::vector<BYTE> networks;  // the last answer of WYS_GetNetworkList
  UINT_PTR scanTimer = 0;
  HIMAGELIST images = nullptr;
  HMENU menu = nullptr;
  WCHAR shortCut[kMenuShortCutBytes / sizeof(WCHAR)] = u"ALT-M";
  // Set while a message is being handled; see FindWLANsDialog.
  bool busy = false;
  HWND list = nullptr;
};
FindState g_find;

std::u16string Text(UINT id) {
  WCHAR buffer[128] = {};
  const int n = LoadStringW(Editor().instance, id, buffer, 128);
  return n > 0 ? std::u16string(buffer, static_cast<size_t>(n)) : std::u16string();
}

CMsgBox Boxes() { return CMsgBox(Editor().instance); }

// The SSID as text: its length used up to 32 bytes (a larger length is a faulty entry and
// must not read past the field), converted with the platform's multibyte conversion.
std::u16string SsidText(const NDIS_WLAN_BSSID& entry) {
  const int bytes = static_cast<int>(std::min<ULONG>(entry.Ssid.SsidLength, kSsidBytes));
  WCHAR out[kSsidBytes + 1] = {};
  // The SSID has no terminator, so its byte count is passed. An empty SSID skips the call, which
  // treats a count of 0 as an error.
  const int n = bytes ? MultiByteToWideChar(CP_ACP, 0, reinterpret_cast<LPCSTR>(entry.Ssid.Ssid), bytes, out,
                                            static_cast<int>(kSsidBytes))
                      : 0;
  return std::u16string(out, static_cast<size_t>(std::max(n, 0)));
}

// The entry `index` of the network buffer, NULL past its end.
const NDIS_WLAN_BSSID* EntryAt(LPARAM index) {
  if (index < 0) return nullptr;
  const size_t offset = static_cast<size_t>(index) * sizeof(NDIS_WLAN_BSSID);
  // The whole entry must fit: with three entries in the buffer, index 2 ends exactly at its size
  // and is accepted, while index 3 gives NULL.
  if (offset + sizeof(NDIS_WLAN_BSSID) > g_find.networks.size()) return nullptr;
  return reinterpret_cast<const NDIS_WLAN_BSSID*>(g_find.networks.data() + offset);
}

void SetItemText(HWND list, int item, int column, const std::u16string& text) {
  LVITEMW it{};
  it.mask = LVIF_TEXT;
  it.iItem = item;
  it.iSubItem = column;
  it.pszText = const_cast<LPWSTR>(text.c_str());
  SendMessageW(list, LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&it));
}

// ---- The scan cycle -----------------------------------------------------------------------

void StartScan(HWND dlg) {
  HWND list = g_find.list;
  SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
  const std::u16string scanning = Text(IDS_SCANNING);
  LVITEMW it{};
  it.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM;
  it.pszText = const_cast<LPWSTR>(scanning.c_str());
  it.iImage = kScanningIcon;
  it.lParam = -1;  // names no entry of the network buffer
  const int item = static_cast<int>(SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&it)));
  auto setScan = ServicesEntry<PFN_WYS_SetScan>("WYS_SetScan");
  if (!setScan) {
    // The row stays as an empty line, so the list no longer claims that a scan is running.
    SetItemText(list, item, 0, u"");
    Boxes().ShowErrorDetail(dlg, IDS_WYSAPI_ERROR, IDS_SET_SCAN, IDS_NOT_FOUND);
    return;
  }
  const DWORD status = setScan(0);
  if (status == 0) {
    // A Refresh while the timer runs replaces it.
    g_find.scanTimer = SetTimer(dlg, kScanTimerId, kScanTimerMs, [](HWND h, UINT, UINT_PTR id, DWORD time) {
      // The tick takes the dialog procedure's path and so meets its busy test. A tick dropped
      // there is made up by the next, as the timer repeats until it is killed.
      FindWLANsDialog(h, WM_TIMER, id, static_cast<LPARAM>(time));
    });
    return;
  }
  SetItemText(list, item, 0, u"");
  if (status == kStatusAdapterUnavailable) {
    Boxes().ShowErrorDetail(dlg, IDS_ERROR, IDS_SCAN_ERROR, IDS_ADAPTER_UNAVAILABLE);
  } else if (status == kStatusUnsuccessful) {
    Boxes().ShowErrorDetail(dlg, IDS_ERROR, IDS_SCAN_ERROR, IDS_TRY_LATER);
  } else {
    WCHAR code[32];
    // Other failures show their code in hexadecimal, so a status of 0xC0010015 reads
    // "(0xC0010015)".
    wsprintfW(code, u"(0x%X)", status);
    Boxes().ShowErrorText(dlg, IDS_WYSAPI_ERROR, IDS_SET_SCAN, IDS_FAILED, code);
  }
}

// Waits on "SCANEVENT" until 4 s after the wait began: a signal only lets the wait go on
// with what is left, so no other process can hold the window by signalling.
void WaitForScanEvent() {
  // Opens the event if a process has already made one of that name, else makes it. Made here, it
  // resets itself after each wake, so the next wait blocks again.
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, u"SCANEVENT");
  if (!event) return;
  const DWORD start = GetTickCount();
  for (;;) {
    // The unsigned subtraction stays right when the tick count wraps: from 0xFFFFFF00 to 0x100 it
    // gives 0x200, or 512 ms.
    const DWORD spent = GetTickCount() - start;
    if (spent >= kScanEventWaitMs) break;
    // After a signal at 1500 ms the next wait gets the remaining 2500 ms. A time-out or a failed
    // wait ends the loop.
    if (WaitForSingleObject(event, kScanEventWaitMs - spent) != WAIT_OBJECT_0) break;
  }
  CloseHandle(event);
}

void CollectScan(HWND dlg) {
  // The timer repeats, so it is stopped first: one scan is collected once.
  if (g_find.scanTimer) {
    KillTimer(dlg, kScanTimerId);
    g_find.scanTimer = 0;
  }
  // Raises the cursor's display count; the ShowCursor(FALSE) at the end takes it back, so the two
  // must stay paired.
  ShowCursor(TRUE);
  HCURSOR previous = SetCursor(LoadCursorW(nullptr, IDC_WAIT));
  // Holds the window's thread for up to the whole bound. The list is read only afterwards, to give
  // the scan time to finish.
  WaitForScanEvent();
  FillNetworkList(dlg);
  // Sized to the names, yet never narrower than the column's title (short names would cut
  // "WLAN Networks" to "WLAN Net...").
  SendMessageW(g_find.list, LVM_SETCOLUMNWIDTH, 0, LVSCW_AUTOSIZE_USEHEADER);
  SetCursor(previous);
  ShowCursor(FALSE);
}

// ---- The menu and Connect -----------------------------------------------------------------

void OpenMenu(HWND dlg, int x, int y) {
  // The popup is part of g_find.menu and goes with it, so it is not destroyed here.
  HMENU popup = GetSubMenu(g_find.menu, kPopupIndex);
  if (!popup) return;
  DWORD size = 0;
  if (auto getProfiles = ServicesEntry<PFN_WYS_GetProfileList>("WYS_GetProfileList")) {
    // A call without a buffer only asks for the size and is expected to answer "too small". With
    // another answer the size counts as 0 and does not gray Connect.
    if (getProfiles(nullptr, &size) != kStatusBufferTooSmall) size = 0;
  }
  const bool selected = SendMessageW(g_find.list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED) != -1;
  // Connect needs a selected row and a profile list of at most kProfileListRoom bytes; a list of
  // exactly that size still allows it. A selected "Scanning..." row passes here and is turned away
  // in Connect.
  EnableMenuItem(popup, IDM_FIND_CONNECT,
                 MF_BYCOMMAND | (!selected || size > kProfileListRoom ? MF_GRAYED : MF_ENABLED));
  EnableMenuItem(popup, IDM_FIND_REFRESH, MF_BYCOMMAND | MF_ENABLED);
  // Without TPM_RETURNCMD the choice reaches the dialog as a WM_COMMAND and not as a return value.
  TrackPopupMenu(popup, TPM_LEFTALIGN, x, y, 0, dlg, nullptr);
}

// Fills the wizard's own record in place. The profile editor is given only its parent window, and
// the name and id for the switch are read from the same record once it has closed.
void Connect(HWND dlg) {
  EditorState& e = Editor();
  WYS_Profile* record = e.wizard ? e.wizard->record() : nullptr;
  if (!record) return;
  auto initProfile = ServicesEntry<PFN_WYS_InitProfile>("WYS_InitProfile");
  if (!initProfile) {
    Boxes().ShowErrorDetail(dlg, IDS_WYSAPI_ERROR, IDS_INIT_PROFILE, IDS_NOT_FOUND);
    return;
  }
  record->dwVersion = WYS_PROFILE_VERSION;
  if (initProfile(record) != 0) {
    Boxes().ShowErrorDetail(dlg, IDS_WYSAPI_ERROR, IDS_INIT_PROFILE, IDS_FAILED);
    return;
  }
  e.wizard->ClearNewProfileKeys();
  const int mark = static_cast<int>(SendMessageW(g_find.list, LVM_GETSELECTIONMARK, 0, 0));
  // The selection mark is -1 when there is none. The record has been initialised by now, but
  // leaving here neither opens the editor nor switches the profile.
  if (mark < 0) return;
  LVITEMW it{};
  it.mask = LVIF_PARAM;
  it.iItem = mark;
  if (!SendMessageW(g_find.list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&it))) return;
  // The "Scanning..." row, or a row of a list that has since been replaced, names no entry.
  const NDIS_WLAN_BSSID* entry = EntryAt(it.lParam);
  if (!entry) return;
  // A copy, so that nothing below depends on the network buffer staying in place.
  const NDIS_WLAN_BSSID network = *entry;
  const std::u16string ssid = SsidText(network);
  std::memset(record->pszName, 0, sizeof record->pszName);
  std::memset(record->pszSSID, 0, sizeof record->pszSSID);
  // At most one unit less than the field's length is copied into the zeroed field, so the
  // terminator remains however long the SSID is.
  ssid.copy(record->pszName, std::min(ssid.size(), WYS_PROFILE_NAME_LEN - 1));
  ssid.copy(record->pszSSID, std::min(ssid.size(), WYS_SSID_LEN - 1));
  record->dwOpMode = network.InfrastructureMode;
  // An ad hoc profile takes its country code from the options, which are loaded first so that the
  // record holds the current one.
  if (network.InfrastructureMode == Ndis802_11IBSS && e.optionsModel) {
    e.optionsModel->Load();
    std::memcpy(record->pszCountryCode, e.optionsModel->Record()->pszCountryCode, sizeof record->pszCountryCode);
  }
  // DSConfig is in kHz, so 2437000 gives 2437: dwChannel receives the frequency in MHz, not a
  // channel number. A frequency-hopping network has no such value and leaves the field as it was
  // initialised.
  if (network.NetworkTypeInUse >= Ndis802_11DS && network.NetworkTypeInUse <= Ndis802_11OFDM24)
    record->dwChannel = network.Configuration.DSConfig / 1000;

  bool cancelled = true;
  {
    // The braces end the editor object before the window is tested and the profile switched.
    CProfileEntryDlg editor(dlg);
    cancelled = editor.IsCancelled() != 0;
  }
  // The policy watch may have destroyed this window meanwhile, and the profile editor over it
  // with nothing stored: Connect then ends and touches nothing of the window any more.
  if (cancelled || !IsWindow(dlg)) return;
  auto changeProfile = ServicesEntry<PFN_WYS_ChangeProfile>("WYS_ChangeProfile");
  if (!changeProfile) {
    Boxes().ShowErrorDetail(dlg, IDS_WYSAPI_ERROR, IDS_CHANGE_PROFILE, IDS_NOT_FOUND);
    return;
  }
  WYS_ProfileId id{};
  // Taken from the record after the editor has closed, so a name changed there is the one switched
  // to.
  std::memcpy(id.pszName, record->pszName, sizeof id.pszName);
  std::memcpy(id.pszProfileID, record->pszProfileID, sizeof id.pszProfileID);
  const DWORD status = changeProfile(0, &id);
  if (status == 0) {
    // Posted, because a message sent from here would meet the busy flag and be dropped. OnClose
    // turns the value into the dialog's result.
    PostMessageW(dlg, WM_CLOSE, static_cast<WPARAM>(kFindGoToManage), 0);
  } else if (status != kStatusWrongVersion) {
    Boxes().ShowErrorDetail(dlg, IDS_WYSAPI_ERROR, IDS_CHANGE_PROFILE, IDS_FAILED);
  }
}

// ---- The dialog ---------------------------------------------------------------------------

void InitWindowStyle(HWND dlg) {
  EditorState& e = Editor();
  const ShellEntries& s = e.shellEntries;
  if (e.platform == kPlatformPocketPC && e.osVersion >= 0x420 && s.initDialog) {
    SHINITDLGINFO init{SHIDIM_FLAGS, dlg, SHIDIF_SIZEDLGFULLSCREEN | SHIDIF_FULLSCREENNOMENUBAR};
    s.initDialog(&init);
    if (s.fullScreen) s.fullScreen(dlg, SHFS_SHOWTASKBAR);
    CreateEmptyMenuBar(dlg);
    if (s.doneButton) s.doneButton(dlg, SHDB_SHOW);
  } else {
    // Other platforms ask for the caption's help button; Handle answers WM_HELP.
    SetWindowLongW(dlg, GWL_EXSTYLE, GetWindowLongW(dlg, GWL_EXSTYLE) | WS_EX_CONTEXTHELP);
  }
}

void InitDialog(HWND dlg) {
  EditorState& e = Editor();
  // Takes the main window's role only when no window holds it yet.
  if (!e.mainWindow) e.mainWindow = dlg;
  std::memcpy(g_find.shortCut, ReadEditorSettings().menuShortCut, sizeof g_find.shortCut);
  HWND list = GetDlgItem(dlg, IDC_NETWORK_LIST);
  g_find.list = list;
  ShowWindow(dlg, SW_SHOWMAXIMIZED);
  InitWindowStyle(dlg);
  RECT client{};
  // Measured after the window style is set, since the full-screen form can change the client area.
  GetClientRect(dlg, &client);
  MoveWindow(list, 0, 0, client.right - client.left, client.bottom - client.top, TRUE);
  ShowWindow(list, SW_SHOWMAXIMIZED);
  SendMessageW(list, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(g_find.images));
  // The list is given g_find.shortCut itself, so the text from the settings must already be in it.
  SubclassList(list, g_find.shortCut);
  for (int c = 0; c < 4; ++c) {
    // The four titles have consecutive ids, 227 to 230.
    const std::u16string title = Text(IDS_WLAN_NETWORKS + static_cast<UINT>(c));
    LVCOLUMNW col{};
    col.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
    col.fmt = LVCFMT_LEFT;
    col.cx = kColumnWidths[c];
    col.pszText = const_cast<LPWSTR>(title.c_str());
    col.iSubItem = c;
    const LRESULT at = SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(c), reinterpret_cast<LPARAM>(&col));
    // The first scan is requested only once the fourth column is in place at index 3. It is
    // posted, so it runs after this initialisation has returned and the busy flag is clear.
    if (c == 3 && at == 3) PostMessageW(dlg, WM_START_SCAN, 0, 0);
  }
}

void OnClose(HWND dlg, WPARAM wp) {
  // From here EntryAt gives NULL for rows still in the list.
  g_find.networks.clear();
  g_find.networks.shrink_to_fit();
  if (g_find.scanTimer) {
    KillTimer(dlg, kScanTimerId);
    g_find.scanTimer = 0;
  }
  // The result is either kFindGoToManage or 1; the constructor tests for the former.
  EndDialog(dlg, LOWORD(wp) == kFindGoToManage ? kFindGoToManage : 1);
}

void OnNotify(HWND dlg, const NMHDR* hdr) {
  if (!hdr || hdr->hwndFrom != g_find.list) return;
  if (hdr->code == static_cast<UINT>(NM_DBLCLK)) {
    // With a row selected, the item activation below opens the menu, so this branch serves a
    // double click that selects nothing.
    if (SendMessageW(g_find.list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED) != -1) return;
    const DWORD pos = GetMessagePos();
    // The casts keep the sign of screen coordinates: 0xFFF6 becomes -10, not 65526.
    OpenMenu(dlg, static_cast<short>(LOWORD(pos)), static_cast<short>(HIWORD(pos)));
  } else if (hdr->code == static_cast<UINT>(LVN_ITEMACTIVATE)) {
    POINT pt = reinterpret_cast<const NMITEMACTIVATE*>(hdr)->ptAction;
    // The activation point is relative to the list, while the menu is placed in screen
    // coordinates.
    ClientToScreen(g_find.list, &pt);
    OpenMenu(dlg, pt.x, pt.y);
  }
}

INT_PTR Handle(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_INITDIALOG:
      InitDialog(dlg);
      return TRUE;
    case WM_START_SCAN:
      StartScan(dlg);
      return TRUE;
    case WM_TIMER:
      if (wp != kScanTimerId) return FALSE;
      CollectScan(dlg);
      return TRUE;
    case WM_CONTEXTMENU:
      OpenMenu(dlg, static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp)));
      return TRUE;
    case WM_NOTIFY:
      OnNotify(dlg, reinterpret_cast<const NMHDR*>(lp));
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wp)) {
        case IDOK:
          // A command with no control handle and code 0 does not come from a button and opens the
          // menu at the corner; an OK from a control closes the window.
          if (!lp && HIWORD(wp) == 0)
            OpenMenu(dlg, 1, 1);
          else
            PostMessageW(dlg, WM_CLOSE, 0, 0);
          return TRUE;
        case IDCANCEL:
          PostMessageW(dlg, WM_CLOSE, 0, 0);
          return TRUE;
        case IDM_FIND_CONNECT:
          Connect(dlg);
          return TRUE;
        case IDM_FIND_REFRESH:
          // Takes the same path as the first scan, after this command has been handled.
          PostMessageW(dlg, WM_START_SCAN, 0, 0);
          return TRUE;
        default:
          return FALSE;
      }
    case WM_SETTINGCHANGE:
      FollowSettingChange(dlg, g_find.list, wp, lp);
      return TRUE;
    case WM_HELP:
      ShowHelp(u"file:\\Windows\\KovaneHelp\\WYConfigEd.htm#FindWLANs");
      return TRUE;
    case WM_CLOSE:
      OnClose(dlg, wp);
      return TRUE;
    case WM_DESTROY:
      PostMessageW(dlg, WM_CLOSE, 0, 0);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

namespace wyconfiged {

int NetworkIcon(const NDIS_WLAN_BSSID& entry) {
  const LONG rssi = entry.Rssi;
  // A weaker signal gives a lower level: below -90 is 0, -90 itself is 1, and anything above -51
  // is 5.
  const int level = rssi < -90 ? 0 : rssi <= -81 ? 1 : rssi <= -71 ? 2 : rssi <= -61 ? 3 : rssi <= -51 ? 4 : 5;
  const int base = entry.InfrastructureMode == Ndis802_11IBSS ? 12 : 0;
  // Images go in pairs, open then protected, with the ad hoc set starting at 12. A protected ad
  // hoc network at -75 dBm has level 2 and gets 12 + 4 + 1 = 17; results run from 0 to 23.
  return base + level * 2 + (entry.Privacy != 0 ? 1 : 0);
}

NetworkCells NetworkRowCells(HINSTANCE instance, const NDIS_WLAN_BSSID& entry) {
  auto text = [instance](UINT id) {
    WCHAR buffer[64] = {};
    const int n = LoadStringW(instance, id, buffer, 64);
    return n > 0 ? std::u16string(buffer, static_cast<size_t>(n)) : std::u16string();
  };
  NetworkCells cells;
  cells.name = SsidText(entry);
  const DWORD type = static_cast<DWORD>(entry.NetworkTypeInUse);
  // Types 0 to 3 map to ids 321 to 324. As the value is unsigned here, a negative type becomes a
  // large number and also reads as unknown.
  cells.type = text(type <= 3 ? IDS_TYPE_FH + type : IDS_TYPE_UNKNOWN);
  WCHAR buffer[64] = {};
  const int mhz = static_cast<int>(entry.Configuration.DSConfig / 1000);
  switch (type) {
    case Ndis802_11FH:
      wsprintfW(buffer, u"Hop Set (%d)", static_cast<int>(entry.Configuration.FHConfig.HopSet));
      break;
    case Ndis802_11DS:
    case Ndis802_11OFDM24:
      // Channel 14 lies off the 5 MHz grid: the formula would give (2484 - 2407) / 5 = 15. For
      // 2437 MHz it correctly gives 6.
      if (entry.Configuration.DSConfig == 2484000)
        wsprintfW(buffer, u"14 (%d MHz)", 2484);
      else
        wsprintfW(buffer, u"%d (%d MHz)", (mhz - 2407) / 5, mhz);
      break;
    case Ndis802_11OFDM5:
      // 5180 MHz gives channel 36. Frequencies below 5000 are numbered from 4910 with 238 added,
      // so 4920 gives 2 + 238 = 240.
      wsprintfW(buffer, u"%d (%d MHz)", mhz >= 5000 ? (mhz - 5000) / 5 : (mhz - 4910) / 5 + 238, mhz);
      break;
    default:
      std::u16string unknown = text(IDS_TYPE_UNKNOWN);
      // At most 63 units go into the zeroed buffer of 64, which keeps its terminator.
      unknown.copy(buffer, std::min<size_t>(unknown.size(), 63));
      break;
  }
  cells.channel = buffer;
  wsprintfW(buffer, u"%d dBm", static_cast<int>(entry.Rssi));
  cells.signal = buffer;
  return cells;
}

void FillNetworkList(HWND dlg) {
  HWND list = GetDlgItem(dlg, IDC_NETWORK_LIST);
  SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
  auto getList = ServicesEntry<PFN_WYS_GetNetworkList>("WYS_GetNetworkList");
  if (!getList) {
    CMsgBox(Editor().instance).ShowErrorDetail(dlg, IDS_WYSAPI_ERROR, IDS_GET_NETWORK_LIST, IDS_NOT_FOUND);
    return;
  }
  DWORD size = 0;
  // The first call, without a buffer, asks for the size; the second fetches the entries. "Too
  // small" is therefore the expected answer here, and an empty list ends quietly with no rows.
  DWORD status = getList(0, nullptr, &size);
  if (status == WYS_ERROR_EMPTY_LIST || status == kStatusSilentList) return;
  if (status != kStatusBufferTooSmall) {
    CMsgBox(Editor().instance).ShowErrorDetail(dlg, IDS_WYSAPI_ERROR, IDS_GET_NETWORK_LIST, IDS_FAILED);
    return;
  }
  // The old buffer is released before the new one is allocated, so the two are not held together.
  g_find.networks.clear();
  g_find.networks.shrink_to_fit();
  try {
    g_find.networks.assign(size, 0);
  } catch (...) {
    CMsgBox(Editor().instance).ShowErrorDetail(dlg, IDS_ERROR, IDS_MEMORY_ALLOCATION_ERROR, IDS_OUT_OF_MEMORY);
    return;
  }
  DWORD second = size;
  status = getList(0, g_find.networks.data(), &second);
  // The list can grow between the two calls. "Too small" is then passed over without a message,
  // and the window stays empty until the next scan.
  if (status == 0) {
    // The smaller size counts, so neither a shorter answer nor a larger reported size leads past
    // the data. Only whole entries become rows, which means EntryAt cannot return NULL in the
    // loop.
    const DWORD count = std::min(size, second) / sizeof(NDIS_WLAN_BSSID);
    for (DWORD i = 0; i < count; ++i) AddNetworkRow(list, *EntryAt(static_cast<LPARAM>(i)), static_cast<int>(i));
  } else if (status != WYS_ERROR_EMPTY_LIST && status != kStatusSilentList && status != kStatusBufferTooSmall) {
    CMsgBox(Editor().instance).ShowErrorCode(dlg, IDS_WYSAPI_ERROR, IDS_GET_NETWORK_LIST, IDS_FAILED, status);
  }
}

BOOL AddNetworkRow(HWND list, const NDIS_WLAN_BSSID& entry, int index) {
  const NetworkCells cells = NetworkRowCells(Editor().instance, entry);
  LVITEMW it{};
  it.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM;
  it.iItem = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
  it.pszText = const_cast<LPWSTR>(cells.name.c_str());
  it.iImage = NetworkIcon(entry);
  // The position in the network buffer, which Connect reads back from the row.
  it.lParam = index;
  const int item = static_cast<int>(SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&it)));
  if (item < 0) return FALSE;
  const std::u16string* texts[3] = {&cells.type, &cells.channel, &cells.signal};
  for (int c = 0; c < 3; ++c) {
    LVITEMW sub{};
    sub.mask = LVIF_TEXT;
    sub.iItem = item;
    sub.iSubItem = c + 1;
    sub.pszText = const_cast<LPWSTR>(texts[c]->c_str());
    // A failure here leaves the row in the list with its remaining columns empty.
    if (!SendMessageW(list, LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&sub))) return FALSE;
  }
  return TRUE;
}

}  // namespace wyconfiged

// Code run from Handle must post, not send, what this window is to do next: a sent message comes
// back here with the flag set and is lost.
INT_PTR FindWLANsDialog(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  // Messages that arrive while another is handled (a tick in the 4-second wait, anything
  // sent while a box or the profile editor is open) are ignored.
  if (g_find.busy) return FALSE;
  g_find.busy = true;
  const INT_PTR result = Handle(dlg, msg, wp, lp);
  g_find.busy = false;
  return result;
}

CFindWLANsDlg::CFindWLANsDlg(HWND parent) {
  EditorState& e = Editor();
  // Starts from a clean state; a busy flag left set would make the dialog ignore every message.
  g_find = FindState{};
  g_find.images = ImageList_Create(16, 16, ILC_MASK, 12, 0);
  // The order of kNetworkIcons fixes the image indexes that NetworkIcon computes.
  for (UINT icon : kNetworkIcons) {
    HICON h = LoadIconW(e.instance, MAKEINTRESOURCEW(icon));
    ImageList_AddIcon(g_find.images, h);
    // The image list keeps its own copy, so the icon can go at once.
    if (h) DestroyIcon(h);
  }
  g_find.menu = LoadMenuW(e.instance, MAKEINTRESOURCEW(IDM_CONTEXT_MENUS));
  // Returns only when the dialog has ended. The images and the menu must exist before it, as the
  // dialog uses them from its initialisation on.
  goToManage_ = DialogBoxParamW(e.instance, MAKEINTRESOURCEW(IDD_FIND_WLANS), parent, FindWLANsDialog, 0) ==
                kFindGoToManage;
}

CFindWLANsDlg::~CFindWLANsDlg() {
  // The dialog ended inside the constructor, so no window uses the menu or the images any more.
  if (g_find.menu) DestroyMenu(g_find.menu);
  if (g_find.images) ImageList_Destroy(g_find.images);
  g_find = FindState{};
}
