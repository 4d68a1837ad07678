#include "manage_profiles.h"

#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <vector>

#include "editor_state.h"
#include "msgbox.h"
#include "plat/aygshell.h"
#include "plat/commctrl.h"
#include "plat/commdlg.h"
#include "plat/gdi.h"
#include "plat/resources.h"
#include "plat/text.h"
#include "profile_entry.h"
#include "profile_wizard.h"
#include "reg_reader.h"
#include "resource_ids.h"

using namespace wyconfiged;

namespace {

constexpr int IDC_PROFILE_LIST = 1016;
constexpr UINT kTimerIdAsked = 0x5555;
constexpr int kMaxProfiles = 32;
constexpr int kColumnWidth = 160;
constexpr size_t kMaxPath = 260;

// Menu 119's first pop-up.
constexpr UINT ID_CONNECT = 40003;
constexpr UINT ID_DELETE = 40004;
constexpr UINT ID_ADD = 40005;
constexpr UINT ID_EDIT = 40008;
constexpr UINT ID_ENABLE = 40010;
constexpr UINT ID_MOVE_UP = 40011;
constexpr UINT ID_MOVE_DOWN = 40012;
constexpr UINT ID_EXPORT = 40013;
constexpr UINT kEnablePosition = 6;

// Strings.
constexpr UINT IDS_FUNCTION_CANCELED = 58;
constexpr UINT IDS_DELETING = 62;
constexpr UINT IDS_CONFIRM_DELETE = 63;
constexpr UINT IDS_SUCCESS = 95;
constexpr UINT IDS_ENABLE = 216;
constexpr UINT IDS_DISABLE = 217;
constexpr UINT IDS_NO_PROFILES = 224;
constexpr UINT IDS_PROFILE_NAME = 231;
constexpr UINT IDS_REGULATORY = 252;
constexpr UINT IDS_REGULATORY_WARNING = 256;
constexpr UINT IDS_EXPORT_PROFILE = 259;
constexpr UINT IDS_PROFILE_EXPORTED = 260;
constexpr UINT IDS_GET_PROFILE_LIST = 300;
constexpr UINT IDS_GET_CURRENT_PROFILE = 301;
constexpr UINT IDS_CHANGE_PROFILE = 302;
constexpr UINT IDS_INIT_PROFILE = 303;
constexpr UINT IDS_GET_PROFILE = 304;
constexpr UINT IDS_DELETE_PROFILE = 305;
constexpr UINT IDS_MOVE_PROFILE = 306;
constexpr UINT IDS_CANT_CONNECT = 307;
constexpr UINT IDS_ADAPTER_UNAVAILABLE = 308;
constexpr UINT IDS_CANT_ENABLE = 309;
constexpr UINT IDS_CANT_MOVE = 310;
constexpr UINT IDS_EDIT = 311;
constexpr UINT IDS_NO_PROFILE_SELECTED = 312;

constexpr DWORD kBufferTooSmall = 0xC0000023;
constexpr DWORD kAdapterNotAvailable = 5207;

constexpr char16_t kHelpTopic[] = u"file:\\Windows\\KovaneHelp\\WYConfigEd.htm#ManageProfiles";

// What the window keeps while it is open.
struct ManageState {
  HWND dlg = nullptr;
  HWND list = nullptr;
  std::vector<WYS_ProfileId> rows;
  // The picture each row of `rows` shows (the list holds exactly these rows while `rows` is not
  // empty), so that marking the current profile asks the list nothing and changes only the
  // pictures that differ.
  std::vector<int> rowImages;
  // A refill found the rows the list holds and left it as it was: the rows' own pictures, which
  // a refill shows, are due; the mark that follows shows them with the current one's.
  bool rowIconsDue = false;
  size_t titleLength = 0;  // the column's title, to which the first row is padded
  HIMAGELIST images = nullptr;
  HMENU menu = nullptr;
  WCHAR shortCut[kMenuShortCutBytes / sizeof(WCHAR)] = u"ALT-M";
  DWORD refreshTime = kDefaultRefreshTime;
  DWORD refreshFactor = kDefaultRefreshFactor;
  DWORD ticks = 0;
  DWORD fillErrors = 0;
  DWORD currentErrors = 0;
  bool busy = false;
};
ManageState g_state;

// The lists' subclass records: the list view's own procedure and the short-cut, per list.
struct Subclass {
  WNDPROC previous = nullptr;
  WCHAR shortCut[kMenuShortCutBytes / sizeof(WCHAR)] = {};
};
std::map<HWND, Subclass>& Subclasses() {
  static std::map<HWND, Subclass> map;
  return map;
}

CMsgBox Box() { return CMsgBox(Editor().instance); }

// A failure counted per activity: the fifth in a row shows the box and starts again.
void CountedError(DWORD* counter, UINT textId, UINT detailId) {
  if (++*counter > 4) {
    *counter = 0;
    Box().ShowErrorDetail(g_state.dlg, IDS_WYSAPI_ERROR, textId, detailId);
  }
}

std::u16string LoadText(UINT id, const char16_t* fallback) {
  WCHAR text[128] = {};
  return LoadStringW(Editor().instance, id, text, 128) > 0 ? std::u16string(text) : std::u16string(fallback);
}

int ItemCount() { return static_cast<int>(SendMessageW(g_state.list, LVM_GETITEMCOUNT, 0, 0)); }
int SelectionMark() { return static_cast<int>(SendMessageW(g_state.list, LVM_GETSELECTIONMARK, 0, 0)); }
int SelectedItem() { return static_cast<int>(SendMessageW(g_state.list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED)); }

void SetItemState(int item, UINT state, UINT mask) {
  LVITEMW it{};
  it.stateMask = mask;
  it.state = state;
  SendMessageW(g_state.list, LVM_SETITEMSTATE, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&it));
}

void AddItem(int index, LPCWSTR text, int image) {
  LVITEMW it{};
  it.mask = LVIF_TEXT | LVIF_IMAGE;
  it.iItem = index;
  it.pszText = const_cast<LPWSTR>(text);
  it.iImage = image;
  SendMessageW(g_state.list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&it));
}

void SetItemImage(int item, int image) {
  LVITEMW it{};
  it.mask = LVIF_IMAGE;
  it.iItem = item;
  it.iImage = image;
  SendMessageW(g_state.list, LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&it));
}

// A row of an emptied list at `index`: its name, the first padded with blanks while the name
// is shorter than the column title, so that the fill sizes the column at least to the title.
void AddRow(int index, const WYS_ProfileId& row) {
  WCHAR name[WYS_PROFILE_NAME_LEN + 1];  // a name of every unit, and its terminator
  size_t length = wcsnlen(row.pszName, WYS_PROFILE_NAME_LEN);
  std::memcpy(name, row.pszName, length * sizeof(WCHAR));
  if (index == 0 && length < g_state.titleLength) {
    const size_t padded = std::min<size_t>(g_state.titleLength + 5, WYS_PROFILE_NAME_LEN - 1);
    for (; length < padded; ++length) name[length] = u' ';
  }
  name[length] = 0;
  AddItem(index, name, RowIcon(row.dwFlags));
}

// A row the service answered: a list shorter than the size first asked leaves zeroed rows
// at the end, which are no profiles (the service names every profile by its GUID text).
bool IsProfile(const WYS_ProfileId& row) { return row.pszProfileID[0] != 0; }

// The service's profile list: its rows, its empty answer, or the error a failure counts.
struct ListAnswer {
  enum Kind { kRows, kEmpty, kFailed } kind = kFailed;
  std::vector<WYS_ProfileId> rows;  // kRows: the profiles answered, in the service's order
  UINT errorText = IDS_GET_PROFILE_LIST;
  UINT errorDetail = IDS_FAILED;
};

// WYS_GetProfileList's size query and its fetch into a buffer of the size answered.
ListAnswer FetchProfileList() {
  ListAnswer a;
  PFN_WYS_GetProfileList getList = Editor().getProfileList;
  if (!getList) {
    a.errorDetail = IDS_NOT_FOUND;
    return a;
  }
  DWORD size = 0;
  const DWORD status = getList(nullptr, &size);
  if (status == WYS_ERROR_EMPTY_LIST) {
    a.kind = ListAnswer::kEmpty;
    return a;
  }
  if (status != kBufferTooSmall) return a;
  const size_t count = size / sizeof(WYS_ProfileId);
  WYS_ProfileId* buffer = new (std::nothrow) WYS_ProfileId[count ? count : 1]();
  if (!buffer) {
    a.errorText = IDS_MEMORY_ALLOCATION_ERROR;
    a.errorDetail = IDS_OUT_OF_MEMORY;
    return a;
  }
  DWORD answered = size;
  if (getList(buffer, &answered) == 0) {
    a.kind = ListAnswer::kRows;
    const size_t got = std::min<size_t>(count, answered / sizeof(WYS_ProfileId));
    a.rows.reserve(got);
    for (size_t i = 0; i < got; ++i)
      if (IsProfile(buffer[i])) a.rows.push_back(buffer[i]);
  }
  std::memset(static_cast<void*>(buffer), 0, count * sizeof(WYS_ProfileId));
  delete[] buffer;
  return a;
}

// True when the list holds exactly these rows, as the last fill put them there.
bool ListHolds(const std::vector<WYS_ProfileId>& rows) {
  const ManageState& s = g_state;
  return !rows.empty() && rows.size() == s.rows.size() && s.rowImages.size() == rows.size() &&
         std::memcmp(rows.data(), s.rows.data(), rows.size() * sizeof(WYS_ProfileId)) == 0 &&
         ItemCount() == static_cast<int>(rows.size());
}

// The states a refill leaves: the mark's row (when there is one) selected and focused with the
// mark on it, no other row selected or focused (the list selects and focuses one row at most).
void KeepOnlyTheMark(int mark) {
  if (mark >= 0 && mark < ItemCount()) {
    SetItemState(mark, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    SendMessageW(g_state.list, LVM_SETSELECTIONMARK, 0, mark);
  } else {
    SetItemState(-1, 0, LVIS_SELECTED | LVIS_FOCUSED);
  }
}

// Fills the list with the service's profiles. When the service answers the rows the list
// already holds, the list is left as it is (no row deleted, inserted or drawn again) and takes
// only the states a refill leaves; the rows' own pictures become due for the mark.
void FillProfileList() {
  ManageState& s = g_state;
  const int mark = SelectionMark();
  ListAnswer answer = FetchProfileList();
  if (answer.kind == ListAnswer::kRows && ListHolds(answer.rows)) {
    s.fillErrors = 0;
    KeepOnlyTheMark(mark);
    s.rowIconsDue = true;
    return;
  }

  // The last row shown, to be shown again after the refill. An empty list (the opening's, or
  // after a failed fill) is at its top with no mark: it needs no emptying and shows row 0.
  const int countBefore = ItemCount();
  int lastVisible = 0;
  if (countBefore > 0) {
    const int top = static_cast<int>(SendMessageW(s.list, LVM_GETTOPINDEX, 0, 0));
    const int perPage = static_cast<int>(SendMessageW(s.list, LVM_GETCOUNTPERPAGE, 0, 0));
    lastVisible = std::min(top + perPage - 1, countBefore);
    SendMessageW(s.list, LVM_DELETEALLITEMS, 0, 0);
  }
  s.rows.clear();
  s.rowImages.clear();
  s.rowIconsDue = false;

  bool filled = false;
  std::vector<int> images;
  switch (answer.kind) {
    case ListAnswer::kRows:
      s.fillErrors = 0;
      images.reserve(answer.rows.size());
      for (size_t i = 0; i < answer.rows.size(); ++i) {
        AddRow(static_cast<int>(i), answer.rows[i]);
        images.push_back(RowIcon(answer.rows[i].dwFlags));
      }
      SendMessageW(s.list, LVM_SETCOLUMNWIDTH, 0, LVSCW_AUTOSIZE);
      filled = true;
      break;
    case ListAnswer::kEmpty:
      AddItem(0, LoadText(IDS_NO_PROFILES, u"No Profiles Defined...").c_str(), 0);
      SendMessageW(s.list, LVM_SETCOLUMNWIDTH, 0, LVSCW_AUTOSIZE);
      s.fillErrors = 0;
      filled = true;
      break;
    case ListAnswer::kFailed:
      CountedError(&s.fillErrors, answer.errorText, answer.errorDetail);
      break;
  }

  // The remembered mark again: selected, focused and the mark (a refill deletes every item,
  // which takes the mark away; commands act on the mark).
  if (mark >= 0 && mark < ItemCount()) {
    SetItemState(mark, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    SendMessageW(s.list, LVM_SETSELECTIONMARK, 0, mark);
  }
  if (filled && countBefore > 0 && lastVisible >= 0)
    SendMessageW(s.list, LVM_ENSUREVISIBLE, static_cast<WPARAM>(lastVisible), FALSE);
  s.rows = std::move(answer.rows);
  s.rowImages = std::move(images);
}

// Shows the rows' pictures, changing only those that differ from what the list shows.
void ShowRowImages(const std::vector<int>& images) {
  ManageState& s = g_state;
  for (size_t i = 0; i < images.size() && i < s.rowImages.size(); ++i) {
    if (images[i] == s.rowImages[i]) continue;
    SetItemImage(static_cast<int>(i), images[i]);
    s.rowImages[i] = images[i];
  }
}

// Marks the current profile's row by its icon; the icon a row had as the current profile
// before goes back to 0. A failure changes no picture but those a refill made due.
void MarkCurrentProfile() {
  ManageState& s = g_state;
  std::vector<int> images = s.rowImages;
  if (s.rowIconsDue)
    for (size_t i = 0; i < images.size() && i < s.rows.size(); ++i) images[i] = RowIcon(s.rows[i].dwFlags);
  s.rowIconsDue = false;
  PFN_WYS_GetCurrentProfile getCurrent = Editor().getCurrentProfile;
  if (!getCurrent) {
    ShowRowImages(images);
    CountedError(&s.currentErrors, IDS_GET_CURRENT_PROFILE, IDS_NOT_FOUND);
    return;
  }
  WYS_Profile* record = new (std::nothrow) WYS_Profile();
  if (!record) {
    ShowRowImages(images);
    CountedError(&s.currentErrors, IDS_MEMORY_ALLOCATION_ERROR, IDS_OUT_OF_MEMORY);
    return;
  }
  record->dwVersion = WYS_PROFILE_VERSION;
  const DWORD status = getCurrent(0, record);
  if (status != 0) {
    ShowRowImages(images);
    if (status != kAdapterNotAvailable) CountedError(&s.currentErrors, IDS_GET_CURRENT_PROFILE, IDS_FAILED);
  } else {
    s.currentErrors = 0;
    for (int& image : images)
      if (image != 0 && image != 1 && image != 6 && image != 7) image = 0;
    for (size_t i = 0; i < images.size() && i < s.rows.size(); ++i) {
      if (wcsncmp(s.rows[i].pszProfileID, record->pszProfileID, WYS_GUID_TEXT_LEN) == 0) {
        images[i] = CurrentIcon(record->dwFlags, record->dwOpMode, record->dwEncryption);
        break;
      }
    }
    ShowRowImages(images);
  }
  std::memset(static_cast<void*>(record), 0, sizeof *record);  // it holds the profile's secrets
  delete record;
}

void Refill() {
  FillProfileList();
  if (!g_state.rows.empty()) MarkCurrentProfile();
}

// The row at the selection mark, or NULL (no mark, or a mark on no profile).
const WYS_ProfileId* SelectedRow(int* index = nullptr) {
  const int mark = SelectionMark();
  if (mark < 0 || mark >= static_cast<int>(g_state.rows.size()) || mark >= ItemCount()) return nullptr;
  if (index) *index = mark;
  return &g_state.rows[static_cast<size_t>(mark)];
}

void OpenMenu(POINT pt) {
  ManageState& s = g_state;
  // Loaded at the window's first menu and kept, with the changes made to it, until it closes.
  if (!s.menu) s.menu = LoadMenuW(Editor().instance, MAKEINTRESOURCEW(IDM_CONTEXT_MENUS));
  HMENU popup = GetSubMenu(s.menu, 0);
  if (!popup) return;
  const WYS_ProfileId* row = nullptr;
  if (!s.rows.empty()) {
    int mark = SelectionMark();
    if (mark < 0) mark = 0;
    if (mark < static_cast<int>(s.rows.size())) row = &s.rows[static_cast<size_t>(mark)];
  }
  const int selected = SelectedItem();
  const int count = ItemCount();
  if (!row || selected < 0) {
    for (UINT id : {ID_EDIT, ID_DELETE, ID_CONNECT, ID_ENABLE, ID_MOVE_UP, ID_MOVE_DOWN, ID_EXPORT})
      EnableMenuItem(popup, id, MF_BYCOMMAND | MF_GRAYED);
  } else {
    EnableMenuItem(popup, ID_MOVE_UP, MF_BYCOMMAND | (selected == 0 ? MF_GRAYED : MF_ENABLED));
    EnableMenuItem(popup, ID_MOVE_DOWN, MF_BYCOMMAND | (selected == count - 1 ? MF_GRAYED : MF_ENABLED));
    const bool enabled = (row->dwFlags & WYS_PROFILE_FLAG_ENABLED) != 0;
    EnableMenuItem(popup, ID_CONNECT, MF_BYCOMMAND | (enabled ? MF_ENABLED : MF_GRAYED));
    const std::u16string text =
        enabled ? LoadText(IDS_DISABLE, u"Disable") : LoadText(IDS_ENABLE, u"Enable");
    ModifyMenuW(popup, kEnablePosition, MF_BYPOSITION | MF_STRING, ID_ENABLE, text.c_str());
    for (UINT id : {ID_EDIT, ID_DELETE, ID_ENABLE, ID_EXPORT}) EnableMenuItem(popup, id, MF_BYCOMMAND | MF_ENABLED);
  }
  EnableMenuItem(popup, ID_ADD, MF_BYCOMMAND | (count < kMaxProfiles ? MF_ENABLED : MF_GRAYED));
  TrackPopupMenu(popup, TPM_LEFTALIGN, pt.x, pt.y, 0, s.dlg, nullptr);
}

// The profile editor over this window with the wizard's record. False when this window was
// destroyed meanwhile (the policy watch), so the caller touches nothing of it any more.
bool RunProfileEditor() {
  HWND dlg = g_state.dlg;
  { CProfileEntryDlg editor(dlg); }
  return IsWindow(dlg) != FALSE;
}

template <typename Fn>
Fn Entry(const char* name) {
  return ServicesEntry<Fn>(name);
}

void OnConnect() {
  ManageState& s = g_state;
  const WYS_ProfileId* selected = SelectedRow();
  if (!selected) return;
  const WYS_ProfileId row = *selected;
  HWND dlg = s.dlg;
  if (row.dwFlags & WYS_PROFILE_FLAG_NOT_USABLE) {
    Box().ShowWarning(dlg, IDS_REGULATORY, IDS_REGULATORY_WARNING);
    if (!IsWindow(dlg)) return;
  }
  auto change = Entry<PFN_WYS_ChangeProfile>("WYS_ChangeProfile");
  if (!change) {
    Box().ShowErrorDetail(dlg, IDS_WYSAPI_ERROR, IDS_CHANGE_PROFILE, IDS_NOT_FOUND);
    return;
  }
  const DWORD status = change(0, &row);
  if (status == kAdapterNotAvailable)
    Box().ShowErrorDetail(dlg, IDS_WYSAPI_ERROR, IDS_CANT_CONNECT, IDS_ADAPTER_UNAVAILABLE);
  else if (status != 0)
    Box().ShowErrorDetail(dlg, IDS_WYSAPI_ERROR, IDS_CHANGE_PROFILE, IDS_FAILED);
  if (IsWindow(dlg) && !s.rows.empty()) MarkCurrentProfile();
}

void OnAdd() {
  ManageState& s = g_state;
  auto init = Entry<PFN_WYS_InitProfile>("WYS_InitProfile");
  if (!init) {
    Box().ShowErrorDetail(s.dlg, IDS_WYSAPI_ERROR, IDS_INIT_PROFILE, IDS_NOT_FOUND);
    return;
  }
  WYS_Profile* record = Editor().wizard->record();
  std::memset(static_cast<void*>(record), 0, sizeof *record);
  record->dwVersion = WYS_PROFILE_VERSION;
  if (init(record) != 0) {
    Box().ShowErrorDetail(s.dlg, IDS_WYSAPI_ERROR, IDS_INIT_PROFILE, IDS_FAILED);
    return;
  }
  Editor().wizard->ClearNewProfileKeys();
  if (RunProfileEditor()) Refill();
}

void OnEdit() {
  const WYS_ProfileId* row = SelectedRow();
  if (!row) {
    Box().ShowError(nullptr, IDS_EDIT, IDS_NO_PROFILE_SELECTED);
    return;
  }
  auto get = Entry<PFN_WYS_GetProfile>("WYS_GetProfile");
  if (!get) {
    Box().ShowErrorDetail(nullptr, IDS_WYSAPI_ERROR, IDS_GET_PROFILE, IDS_NOT_FOUND);
    return;
  }
  WYS_Profile* record = Editor().wizard->record();
  std::memcpy(record->pszName, row->pszName, sizeof record->pszName);
  std::memcpy(record->pszProfileID, row->pszProfileID, sizeof record->pszProfileID);
  record->dwVersion = WYS_PROFILE_VERSION;
  if (get(record) != 0) {
    Box().ShowErrorDetail(nullptr, IDS_WYSAPI_ERROR, IDS_GET_PROFILE, IDS_FAILED);
    return;
  }
  if (RunProfileEditor()) Refill();
}

void OnDelete() {
  ManageState& s = g_state;
  const WYS_ProfileId* selected = SelectedRow();
  if (!selected) return;
  const WYS_ProfileId row = *selected;
  HWND dlg = s.dlg;
  const std::u16string name(row.pszName, wcsnlen(row.pszName, WYS_PROFILE_NAME_LEN));
  if (Box().AskYesNo(dlg, IDS_CONFIRM_DELETE, IDS_DELETING, name.c_str()) != IDYES || !IsWindow(dlg)) return;
  auto del = Entry<PFN_WYS_DeleteProfile>("WYS_DeleteProfile");
  if (!del) {
    Box().ShowErrorDetail(dlg, IDS_WYSAPI_ERROR, IDS_DELETE_PROFILE, IDS_NOT_FOUND);
    return;
  }
  if (del(&row) != 0) {
    Box().ShowErrorDetail(dlg, IDS_WYSAPI_ERROR, IDS_DELETE_PROFILE, IDS_FAILED);
    return;
  }
  if (IsWindow(dlg)) Refill();
}

// Reads the profile, flips its enabled bit and stores it; the box of the failure, or 0.
bool FlipEnabled(const WYS_ProfileId& row) {
  CMsgBox box = Box();
  auto get = Entry<PFN_WYS_GetProfile>("WYS_GetProfile");
  auto set = Entry<PFN_WYS_SetProfile>("WYS_SetProfile");
  if (!get) {
    box.ShowErrorDetail(nullptr, IDS_WYSAPI_ERROR, IDS_GET_PROFILE, IDS_NOT_FOUND);
    return false;
  }
  if (!set) {
    box.ShowErrorDetail(nullptr, IDS_WYSAPI_ERROR, IDS_SET_PROFILE, IDS_NOT_FOUND);
    return false;
  }
  WYS_Profile* record = new (std::nothrow) WYS_Profile();
  if (!record) {
    box.ShowErrorDetail(nullptr, IDS_ERROR, IDS_MEMORY_ALLOCATION_ERROR, IDS_OUT_OF_MEMORY);
    return false;
  }
  std::memcpy(record->pszName, row.pszName, sizeof record->pszName);
  std::memcpy(record->pszProfileID, row.pszProfileID, sizeof record->pszProfileID);
  record->dwVersion = WYS_PROFILE_VERSION;
  bool ok = false;
  if (get(record) != 0) {
    box.ShowErrorDetail(nullptr, IDS_WYSAPI_ERROR, IDS_GET_PROFILE, IDS_FAILED);
  } else {
    record->dwFlags ^= WYS_PROFILE_FLAG_ENABLED;
    if (set(record) != 0)
      box.ShowErrorDetail(nullptr, IDS_WYSAPI_ERROR, IDS_SET_PROFILE, IDS_FAILED);
    else
      ok = true;
  }
  std::memset(static_cast<void*>(record), 0, sizeof *record);
  delete record;
  return ok;
}

void OnEnableDisable() {
  ManageState& s = g_state;
  const WYS_ProfileId* selected = SelectedRow();
  if (!selected) return;
  const WYS_ProfileId row = *selected;
  HWND dlg = s.dlg;
  const bool ok = FlipEnabled(row);
  if (!IsWindow(dlg)) return;
  if (ok)
    FillProfileList();
  else
    Box().ShowError(nullptr, IDS_FUNCTION_CANCELED, IDS_CANT_ENABLE);
  if (IsWindow(dlg) && !s.rows.empty()) MarkCurrentProfile();
}

void OnMove(bool up) {
  ManageState& s = g_state;
  int index = -1;
  const WYS_ProfileId* selected = SelectedRow(&index);
  if (!selected) return;
  HWND dlg = s.dlg;
  const int last = static_cast<int>(s.rows.size()) - 1;
  bool ok = false;
  if (!(up ? index == 0 : index == last)) {
    const WYS_ProfileId row = s.rows[static_cast<size_t>(up ? index - 1 : index)];
    auto move = Entry<PFN_WYS_MoveProfileDown>("WYS_MoveProfileDown");
    if (!move)
      Box().ShowErrorDetail(nullptr, IDS_WYSAPI_ERROR, IDS_MOVE_PROFILE, IDS_NOT_FOUND);
    else if (move(&row) != 0)
      Box().ShowErrorDetail(nullptr, IDS_WYSAPI_ERROR, IDS_MOVE_PROFILE, IDS_FAILED);
    else
      ok = true;
  }
  if (!IsWindow(dlg)) return;
  if (!ok) {
    Box().ShowError(nullptr, IDS_FUNCTION_CANCELED, IDS_CANT_MOVE);
    return;
  }
  // The highlight follows the profile moved, so a second Move moves it again.
  WCHAR moved[WYS_GUID_TEXT_LEN];
  std::memcpy(moved, selected->pszProfileID, sizeof moved);
  Refill();
  for (size_t i = 0; i < s.rows.size(); ++i) {
    if (wcsncmp(s.rows[i].pszProfileID, moved, WYS_GUID_TEXT_LEN) != 0) continue;
    KeepOnlyTheMark(static_cast<int>(i));
    SendMessageW(s.list, LVM_ENSUREVISIBLE, i, FALSE);
    break;
  }
}

void OnExport() {
  ManageState& s = g_state;
  const WYS_ProfileId* selected = SelectedRow();
  if (!selected) {
    Box().ShowError(nullptr, IDS_EDIT, IDS_NO_PROFILE_SELECTED);
    return;
  }
  const WYS_ProfileId row = *selected;
  HWND dlg = s.dlg;
  WCHAR path[kMaxPath] = {};
  const std::u16string preset = ExportPreset(row.pszName);
  preset.copy(path, kMaxPath - 1);
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = dlg;
  ofn.lpstrFile = path;
  ofn.nMaxFile = kMaxPath;
  ofn.lpstrInitialDir = u"\\Application";
  ofn.Flags = OFN_OVERWRITEPROMPT;
  if (!GetSaveFileNameW(&ofn) || !IsWindow(dlg)) return;
  auto exportProfile = Entry<PFN_WYS_ExportProfile>("WYS_ExportProfile");
  if (!exportProfile) {
    Box().ShowErrorDetail(dlg, IDS_WYSAPI_ERROR, IDS_EXPORT_PROFILE, IDS_NOT_FOUND);
    return;
  }
  HCURSOR previous = SetCursor(LoadCursorW(nullptr, IDC_WAIT));
  const DWORD status = exportProfile(&row, 0, path);
  SetCursor(previous);
  if (status == 0)
    Box().ShowInfo(dlg, IDS_SUCCESS, IDS_PROFILE_EXPORTED);
  else
    Box().ShowErrorDetail(dlg, IDS_WYSAPI_ERROR, IDS_EXPORT_PROFILE, IDS_FAILED);
}

void OnMenuCommand(UINT id) {
  switch (id) {
    case ID_CONNECT:
      OnConnect();
      return;
    case ID_ADD:
      OnAdd();
      return;
    case ID_EDIT:
      OnEdit();
      return;
    case ID_DELETE:
      OnDelete();
      return;
    case ID_ENABLE:
      OnEnableDisable();
      return;
    case ID_MOVE_UP:
      OnMove(true);
      return;
    case ID_MOVE_DOWN:
      OnMove(false);
      return;
    case ID_EXPORT:
      OnExport();
      return;
    default:
      return;
  }
}

void OnTimer() {
  ManageState& s = g_state;
  if (!s.dlg) return;
  if (s.refreshFactor != 0 && ++s.ticks % s.refreshFactor == 0) {
    s.ticks = 0;
    FillProfileList();
  }
  if (IsWindow(s.dlg) && !s.rows.empty()) MarkCurrentProfile();
}

void InitPocketPcForm(HWND dlg) {
  const ShellEntries& sh = Editor().shellEntries;
  if (sh.initDialog) {
    SHINITDLGINFO init{SHIDIM_FLAGS, dlg, SHIDIF_SIZEDLGFULLSCREEN | SHIDIF_FULLSCREENNOMENUBAR};
    sh.initDialog(&init);
  }
  if (sh.fullScreen) sh.fullScreen(dlg, SHFS_SHOWTASKBAR);
  CreateEmptyMenuBar(dlg);
  if (sh.doneButton) sh.doneButton(dlg, SHDB_SHOW);
}

void OnInitDialog(HWND dlg) {
  ManageState& s = g_state;
  EditorState& e = Editor();
  if (!e.mainWindow) e.mainWindow = dlg;
  s.dlg = dlg;
  s.list = GetDlgItem(dlg, IDC_PROFILE_LIST);
  ChangeWindowMessageFilterEx(dlg, WM_CERTS_CHANGED, MSGFLT_ALLOW, nullptr);  // the importer's notice
  ShowWindow(dlg, SW_SHOWMAXIMIZED);
  ShowWindow(s.list, SW_SHOWMAXIMIZED);
  const std::u16string title = LoadText(IDS_PROFILE_NAME, u"Profile Name");
  s.titleLength = title.size();
  LVCOLUMNW column{};
  column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT;
  column.fmt = LVCFMT_LEFT;
  column.cx = kColumnWidth;
  column.pszText = const_cast<LPWSTR>(title.c_str());
  SendMessageW(s.list, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&column));
  if (PocketPcPath())
    InitPocketPcForm(dlg);
  else
    SetWindowLongW(dlg, GWL_EXSTYLE, GetWindowLongW(dlg, GWL_EXSTYLE) | WS_EX_CONTEXTHELP);
  RECT client{};
  GetClientRect(dlg, &client);
  MoveWindow(s.list, 0, 0, client.right - client.left, client.bottom - client.top, TRUE);
  SubclassList(s.list, s.shortCut);
  SendMessageW(s.list, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(s.images));
  FillProfileList();
  if (!s.rows.empty()) MarkCurrentProfile();
  SetItemState(1, LVIS_FOCUSED, LVIS_FOCUSED | LVIS_SELECTED);
  SendMessageW(s.list, LVM_SETSELECTIONMARK, 0, 1);
}

POINT PointOf(LPARAM lp) { return POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)}; }

// The dialog procedure's work for one message; the caller holds the busy flag.
INT_PTR Handle(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  ManageState& s = g_state;
  switch (msg) {
    case WM_INITDIALOG:
      OnInitDialog(dlg);
      return FALSE;  // the focus stays where the list got it
    case WM_TIMER:
      OnTimer();
      return TRUE;
    case WM_CONTEXTMENU:
      OpenMenu(PointOf(lp));
      return TRUE;
    case WM_COMMAND: {
      const UINT id = LOWORD(wp);
      if (id == IDOK) {
        if (HIWORD(wp) == 0 && lp == 0)
          OpenMenu(POINT{1, 1});
        else
          PostMessageW(dlg, WM_CLOSE, 0, 0);
      } else if (id == IDCANCEL) {
        PostMessageW(dlg, WM_CLOSE, 0, 0);
      } else {
        OnMenuCommand(id);
      }
      return TRUE;
    }
    case WM_NOTIFY: {
      const NMHDR* hdr = reinterpret_cast<const NMHDR*>(lp);
      if (!hdr || hdr->hwndFrom != s.list) return FALSE;
      if (hdr->code == static_cast<UINT>(NM_DBLCLK) && SelectedItem() < 0) {
        const DWORD pos = GetMessagePos();
        OpenMenu(POINT{GET_X_LPARAM(pos), GET_Y_LPARAM(pos)});
        return TRUE;
      }
      if (hdr->code == static_cast<UINT>(LVN_ITEMACTIVATE)) {
        POINT pt = reinterpret_cast<const NMITEMACTIVATE*>(lp)->ptAction;
        ClientToScreen(s.list, &pt);
        OpenMenu(pt);
        return TRUE;
      }
      return FALSE;
    }
    case WM_CHAR:
    case WM_SYSCHAR:
      if (ShortCutMatches(s.shortCut, msg, wp)) {
        RECT r{};
        GetClientRect(s.list, &r);
        OpenMenu(POINT{r.right, r.bottom});
        return TRUE;
      }
      return FALSE;
    case WM_SETTINGCHANGE:
      FollowSettingChange(dlg, s.list, wp, lp);
      return TRUE;
    case WM_HELP:
      ShowHelp(kHelpTopic);
      return TRUE;
    case WM_CLOSE:
      s.rows.clear();
      s.rowImages.clear();
      EndDialog(dlg, 1);
      return TRUE;
    default:
      return FALSE;
  }
}

// The rows' eight pictures, loaded for the module once and kept for the process: every window
// shows the same ones, and loading and copying them took a good part of each opening. NULL
// when the image list could not be made (tried again at the next opening).
HIMAGELIST ProfileImages(HINSTANCE instance) {
  static std::mutex lock;
  static HINSTANCE loadedFor = nullptr;
  static HIMAGELIST images = nullptr;
  std::lock_guard<std::mutex> g(lock);
  if (images && loadedFor == instance) return images;
  if (images) ImageList_Destroy(images);
  images = ImageList_Create(16, 16, ILC_MASK, 7, 0);
  loadedFor = instance;
  for (UINT id : kProfileIcons) {
    HICON icon = LoadIconW(instance, MAKEINTRESOURCEW(id));
    ImageList_AddIcon(images, icon);
    if (icon) DestroyIcon(icon);
  }
  return images;
}

void CALLBACK RefreshTick(HWND, UINT, UINT_PTR id, DWORD time) { ManageProfileDialog(nullptr, WM_TIMER, id, time); }

}  // namespace

INT_PTR ManageProfileDialog(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  ManageState& s = g_state;
  if (s.busy) return FALSE;  // a tick or notice inside a command is lost, not deferred
  s.busy = true;
  const INT_PTR result = Handle(dlg, msg, wp, lp);
  s.busy = false;
  return result;
}

CManageProfilesDlg::CManageProfilesDlg(HWND parent) : instance_(Editor().instance) {
  ManageState& s = g_state;
  s = ManageState{};
  s.images = ProfileImages(instance_);
  const EditorSettings settings = ReadEditorSettings();
  wcscpy(s.shortCut, settings.menuShortCut);
  s.refreshTime = settings.refreshTime;
  s.refreshFactor = settings.refreshFactor;
  timerId_ = SetTimer(nullptr, kTimerIdAsked, s.refreshTime, RefreshTick);
  DialogBoxParamW(instance_, MAKEINTRESOURCEW(IDD_MANAGE_PROFILES), parent, ManageProfileDialog, 0);
}

CManageProfilesDlg::~CManageProfilesDlg() {
  ManageState& s = g_state;
  if (timerId_) KillTimer(nullptr, timerId_);
  if (s.menu) DestroyMenu(s.menu);
  s = ManageState{};
}

// ---- The lists' subclass --------------------------------------------------------------------

LRESULT ListSubclassProc(HWND list, UINT msg, WPARAM wp, LPARAM lp) {
  auto& map = Subclasses();
  auto it = map.find(list);
  if (it == map.end()) return DefWindowProcW(list, msg, wp, lp);
  const WNDPROC previous = it->second.previous;
  if ((msg == WM_CHAR || msg == WM_SYSCHAR) && ShortCutMatches(it->second.shortCut, msg, wp)) {
    RECT r{};
    GetClientRect(list, &r);
    PostMessageW(GetParent(list), WM_CONTEXTMENU, reinterpret_cast<WPARAM>(list), MAKELPARAM(r.right, r.bottom));
  } else if (msg == WM_CANCELMODE) {
    PostMessageW(GetParent(list), WM_CLOSE, 0, 0);
  }
  if (msg == WM_NCDESTROY) map.erase(it);
  return CallWindowProcW(previous, list, msg, wp, lp);
}

namespace wyconfiged {

void SubclassList(HWND list, LPCWSTR shortCut) {
  Subclass sub;
  wcsncpy(sub.shortCut, shortCut, std::size(sub.shortCut) - 1);
  sub.previous = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(list, GWL_WNDPROC));
  Subclasses()[list] = sub;
  SetWindowLongPtrW(list, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(ListSubclassProc));
}

bool ShortCutMatches(LPCWSTR shortCut, UINT msg, WPARAM ch) {
  if (!shortCut || !shortCut[0]) return false;
  if (LPCWSTR alt = wcsstr(shortCut, u"ALT-")) {
    return msg == WM_SYSCHAR && alt[4] != 0 && static_cast<WPARAM>(alt[4]) == (ch & ~static_cast<WPARAM>(0x20));
  }
  return msg == WM_CHAR && static_cast<WPARAM>(shortCut[0]) == ch;
}

std::u16string ExportPreset(LPCWSTR profileName) {
  std::u16string name(profileName ? profileName : u"", profileName ? wcsnlen(profileName, WYS_PROFILE_NAME_LEN) : 0);
  for (size_t i = 0; i < name.size(); ++i) {
    const char16_t c = name[i];
    if (c == u'\\' || c == u'/' || c == u':' || (c == u'.' && i + 1 < name.size() && name[i + 1] == u'.'))
      name[i] = u'_';
  }
  if (!name.empty() && name.back() == u'.') name.back() = u'_';  // before ".reg"
  std::u16string preset;
  for (const std::u16string& piece : {std::u16string(u"\\Application\\WYS_PROFILE_"), name, std::u16string(u".reg")})
    if (preset.size() + piece.size() < kMaxPath) preset += piece;
  return preset;
}

int RowIcon(DWORD flags) {
  if (flags & WYS_PROFILE_FLAG_NOT_USABLE) return 6;
  if (flags & WYS_PROFILE_FLAG_ENABLED) return (flags & WYS_PROFILE_FLAG_CANCELLED) ? 7 : 0;
  return 1;
}

int CurrentIcon(DWORD flags, DWORD opMode, DWORD encryption) {
  if (flags & WYS_PROFILE_FLAG_NOT_USABLE) return 6;
  if (!(flags & WYS_PROFILE_FLAG_ENABLED)) return 1;
  const bool open = encryption == WYS_ENCRYPTION_NONE;
  if (opMode == WYS_OPMODE_INFRASTRUCTURE) return open ? 4 : 5;
  return open ? 2 : 3;
}

}  // namespace wyconfiged
