// The Versions page: the services API's version, every component that recorded itself under
// the versions key, and the radio driver's file version; filled once, "Kovane Build" first.
#include <cstring>

#include "kvapps/version_key.h"
#include "page_util.h"
#include "plat/files.h"
#include "plat/registry.h"
#include "wystatus/wystatus.h"

namespace wystatus {
namespace {

// Collects name and version pairs into a two-column list when the dialog is created. FillVersions
// adds the API row, then one row for each usable subkey of the versions key, then the radio
// driver's row, and sorts them at the end. Each row owns a heap copy of its label in its item
// data, because the list's sort callback is given only that data. Those copies must be freed
// through FreeLabels before the rows or the list go away.
constexpr DWORD kValueMax = 512;

// A string value of at most kValueMax bytes, read within the size answered; false when it
// cannot be read or is not a string.
bool ReadString(HKEY key, const WCHAR* name, std::u16string* out) {
  BYTE data[kValueMax] = {};
  DWORD type = 0, size = sizeof(data);
  // A value longer than the buffer makes the query fail with ERROR_MORE_DATA, so it is refused and
  // not cut short.
  if (RegQueryValueExW(key, name, nullptr, &type, data, &size) != ERROR_SUCCESS || type != REG_SZ) return false;
  const WCHAR* text = reinterpret_cast<const WCHAR*>(data);
  // The registry does not promise a terminating NUL in a string value, so the scan stops at the
  // size answered too: 10 bytes give at most 5 characters.
  const size_t units = std::min<DWORD>(size, sizeof(data)) / sizeof(WCHAR);
  size_t n = 0;
  while (n < units && text[n]) ++n;
  out->assign(text, n);
  return true;
}

bool FileExists(const std::u16string& path) {
  WIN32_FIND_DATAW data{};
  HANDLE find = FindFirstFileW(path.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return false;
  // Only the search handle is needed as proof that something matched, and it has to be closed here
  // or each check would leak one.
  FindClose(find);
  return true;
}

class CVersionPage {
 public:
  CVersionPage(HWND page, PAGE_FRAME_HOST* host) : page_(page), table_(host ? host->services : nullptr) {}
  virtual ~CVersionPage() = default;

  void Init() {
    HWND list = GetDlgItem(page_, IDC_VERSION_LIST);
    SetUpList(list, 100, 70);
    // A failed call may leave the structure partly written. Resetting it keeps the radio name
    // empty, and FillVersions then adds no driver row.
    if (table_ && table_->GetRadioCaps && table_->GetRadioCaps(0, &caps_) != 0) caps_ = WYS_RadioCaps{};
    FillVersions();
  }

  void Show() {
    HWND list = GetDlgItem(page_, IDC_VERSION_LIST);
    SetFocus(list);
    // The first argument is a mask, so only the full-row-select bit changes and the list's other
    // extended styles stay.
    SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
    RECT rc{}, lr{};
    GetClientRect(page_, &rc);
    GetWindowRect(list, &lr);
    POINT tl{lr.left, lr.top};
    ScreenToClient(page_, &tl);
    MoveWindow(list, tl.x, tl.y, rc.right, rc.bottom, TRUE);
  }

  // Frees the label copies the rows carry.
  void FreeLabels() {
    HWND list = GetDlgItem(page_, IDC_VERSION_LIST);
    const int n = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    for (int i = 0; i < n; ++i) {
      LVITEMW it{};
      it.mask = LVIF_PARAM;
      it.iItem = i;
      if (SendMessageW(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&it)) && it.lParam) {
        delete reinterpret_cast<std::u16string*>(it.lParam);
        // The pointer is cleared in the row as well, so a second call finds nothing to delete.
        // FillVersions and WM_DESTROY both call this.
        it.lParam = 0;
        SendMessageW(list, LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&it));
      }
    }
  }

 private:
  // A row whose item data is a copy of its label; false when the list refused it.
  bool AddVersionRow(HWND list, const std::u16string& label, const std::u16string& value) {
    auto* copy = new std::u16string(label);
    LVITEMW it{};
    it.mask = LVIF_TEXT | LVIF_PARAM;
    // The item count is the index just past the last row, so the new row is appended.
    it.iItem = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    it.pszText = const_cast<LPWSTR>(label.c_str());
    it.lParam = reinterpret_cast<LPARAM>(copy);
    const int row = static_cast<int>(SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&it)));
    if (row < 0) {
      // No row took the copy, so FreeLabels would never find it and it has to be deleted here.
      delete copy;
      return false;
    }
    SetCell(list, row, 1, value);
    return true;
  }

  void FillVersions() {
    HWND list = GetDlgItem(page_, IDC_VERSION_LIST);
    // The rows hold the only pointers to the label copies, so the copies are freed before the rows
    // are deleted.
    FreeLabels();
    SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
    // A missing table, a null version and an empty one all end as an empty string, which the next
    // line replaces with text 55.
    const std::u16string api = table_ && table_->apiVersion && table_->apiVersion[0] ? table_->apiVersion : u"";
    AddVersionRow(list, u"WYSAPI:", api.empty() ? LoadText(55) : api);
    HKEY versions = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kvapps::kVersionsKey, 0, KEY_READ, &versions) == ERROR_SUCCESS) {
      for (DWORD index = 0;; ++index) {
        WCHAR name[257] = {};
        // The call takes the buffer size in characters and overwrites it with the length of the
        // name, so it has to start at 257 again for each key. A key name has at most 255
        // characters and its NUL.
        DWORD units = 257;
        if (RegEnumKeyExW(versions, index, name, &units, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        const std::u16string component = name;
        if (component == u"Talvex10") continue;
        HKEY sub = nullptr;
        if (RegOpenKeyExW(versions, name, 0, KEY_READ, &sub) != ERROR_SUCCESS) continue;
        std::u16string value, path;
        bool found = false;
        // The file's own version comes first and the recorded "Version" value is the fallback,
        // used when there is no path or the file has no readable version. A path to a file that is
        // gone still gives a row, with text 156. A subkey that yields none of these is left out.
        if (ReadString(sub, u"Path", &path)) {
          if (!FileExists(path)) {
            value = LoadText(156);
            found = true;
          } else {
            WCHAR text[64] = {};
            if (kvapps::GetFileVersionText(path.c_str(), text, 64) == 0) {
              value = text;
              found = true;
            } else {
              found = ReadString(sub, u"Version", &value);
            }
          }
        } else {
          found = ReadString(sub, u"Version", &value);
        }
        RegCloseKey(sub);
        // Once the list refuses a row the enumeration ends; sub is closed by then, and versions is
        // closed after the loop.
        if (found && !AddVersionRow(list, component + u":", value)) break;
      }
      RegCloseKey(versions);
      std::u16string driver;
      // The length limit stops the copy when the name fills its array without a NUL.
      for (size_t i = 0; i < WYS_RADIO_NAME_LEN && caps_.szRadioName[i]; ++i) driver.push_back(caps_.szRadioName[i]);
      if (!driver.empty()) {
        WCHAR text[64] = {};
        if (kvapps::GetFileVersionText((driver + u".dll").c_str(), text, 64) == 0) AddVersionRow(list, driver, text);
      }
    }
    FitColumn(list, 0);
    FitColumn(list, 1);
    // LVM_SORTITEMS hands the callback the two rows' item data, which is why each row carries its
    // label there.
    SendMessageW(list, LVM_SORTITEMS, 0, reinterpret_cast<LPARAM>(CompareRows));
  }

  static int CALLBACK CompareRows(LPARAM a, LPARAM b, LPARAM) {
    const auto* la = reinterpret_cast<const std::u16string*>(a);
    const auto* lb = reinterpret_cast<const std::u16string*>(b);
    if (!la || !lb) return 0;
    return CompareVersionLabels(*la, *lb);
  }

  HWND page_;
  SERVICES_API_TABLE* table_;
  WYS_RadioCaps caps_{};
};

}  // namespace

// A label containing the build name goes before one that lacks it. Two of the same kind are
// compared by code unit, so capitals come before small letters: "WYSAPI:" sorts ahead of "abc:".
int CompareVersionLabels(const std::u16string& a, const std::u16string& b) {
  const bool aBuild = a.find(u"Kovane Build") != std::u16string::npos;
  const bool bBuild = b.find(u"Kovane Build") != std::u16string::npos;
  if (aBuild != bBuild) return aBuild ? -1 : 1;
  return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
}

INT_PTR CALLBACK VersionPageProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* page = PageOf<CVersionPage>(h);
  switch (msg) {
    case WM_INITDIALOG:
      page = new CVersionPage(h, reinterpret_cast<PAGE_FRAME_HOST*>(lParam));
      SetWindowLongPtrW(h, DWLP_USER, reinterpret_cast<LONG_PTR>(page));
      page->Init();
      return TRUE;
    case WM_PAGE_SHOW:
      if (page) page->Show();
      return TRUE;
    // The page runs no timer, so there is nothing to stop when it is hidden.
    case WM_PAGE_HIDE:
      return TRUE;
    case WM_HELP:
      LaunchHelp(kVersionsPage);
      return TRUE;
    case WM_DRAWITEM:
      if (wParam != IDC_VERSION_LIST) return FALSE;
      return DrawPageRow(reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
    case WM_CTLCOLORSTATIC:
      return StaticColours(reinterpret_cast<HDC>(wParam), COLOR_STATIC);
    case WM_CTLCOLORDLG:
      return reinterpret_cast<INT_PTR>(GetSysColorBrush(COLOR_STATIC));
    case WM_DESTROY:
      // A parent gets WM_DESTROY before its child windows are destroyed, so the list can still be
      // asked for its rows here. Later the label copies would be out of reach.
      if (page) page->FreeLabels();
      SetWindowLongPtrW(h, DWLP_USER, 0);
      delete page;
      return FALSE;
    default:
      return FALSE;
  }
}

}  // namespace wystatus
