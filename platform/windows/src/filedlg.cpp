// The save-file and open-file dialogs (plat/commdlg.h).
#include <algorithm>
#include <cstring>
#include <vector>

#include "internal.h"
#include "plat/commdlg.h"
#include "plat/dialogs.h"
#include "plat/files.h"
#include "plat/resources.h"

namespace {

// The failure of this thread's last dialog call, read through CommDlgExtendedError. CheckRecord
// clears it at the start of each call, so a dialog left by Cancel answers FALSE with 0 here, which
// tells it from an error.
thread_local DWORD t_error = 0;

// Shared between SaveProc and GetSaveFileNameW: the record goes in, the accepted path comes out.
// Its address travels as the dialog's lParam, so the object has to outlive the dialog.
struct SaveState {
  const OPENFILENAMEW* ofn = nullptr;
  std::u16string path;
};

// A filter pair of lpstrFilter: its name and its patterns.
struct Filter {
  std::u16string name;
  std::vector<std::u16string> patterns;
};

struct OpenState {
  const OPENFILENAMEW* ofn = nullptr;
  std::vector<Filter> filters;
  int filter = 0;  // the pair chosen, from 0
  // Ends in a backslash unless it is empty, as InitialDir makes it; FillFiles appends the asterisk
  // directly.
  std::u16string dir;
  std::u16string path;
};

std::u16string InitialDir(const OPENFILENAMEW& ofn) {
  std::u16string dir = ofn.lpstrInitialDir ? ofn.lpstrInitialDir : u"\\My Documents";
  if (!dir.empty() && dir.back() != u'\\') dir += u'\\';
  return dir;
}

// The pairs of "name\0pattern;pattern\0...\0\0" (a name without patterns ends the list).
std::vector<Filter> ParseFilters(LPCWSTR p) {
  std::vector<Filter> out;
  while (p && *p) {
    Filter f;
    f.name = p;
    p += f.name.size() + 1;
    if (!*p) break;
    std::u16string patterns = p;
    p += patterns.size() + 1;
    size_t start = 0;
    // The condition admits start == size, so the piece after the last semicolon is handled too: in
    // "*.txt;*.doc" (11 characters) the pieces start at 0 and 6, then start becomes 12 and the
    // loop ends.
    while (start <= patterns.size()) {
      size_t end = patterns.find(u';', start);
      if (end == std::u16string::npos) end = patterns.size();
      std::u16string one = patterns.substr(start, end - start);
      while (!one.empty() && one.front() == u' ') one.erase(one.begin());
      if (!one.empty()) f.patterns.push_back(one);
      start = end + 1;
    }
    out.push_back(std::move(f));
  }
  return out;
}

// Folds ASCII letters alone; accented letters compare exactly.
char16_t Fold(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

// A name against a pattern with * and ? (without regard to case); "*.*" takes every name.
bool Matches(const std::u16string& name, const std::u16string& pattern) {
  if (pattern == u"*.*" || pattern == u"*") return true;
  // star and back remember the last asterisk and where its text ends. On a mismatch the asterisk
  // takes one more character and matching resumes behind it: "a.tar.gz" against "*.gz" fails at
  // the first dot, and succeeds once back has reached 5, the second dot.
  size_t n = 0, p = 0, star = std::u16string::npos, back = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == u'?' || Fold(pattern[p]) == Fold(name[n]))) {
      ++n, ++p;
    } else if (p < pattern.size() && pattern[p] == u'*') {
      star = p++;
      back = n;
    } else if (star != std::u16string::npos) {
      p = star + 1;
      n = ++back;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  return p == pattern.size();
}

// The full path for a name typed: a name without a folder goes into the initial folder, one
// without an extension gets the default extension.
std::u16string FullPath(const OPENFILENAMEW& ofn, std::u16string path) {
  if (path.find(u'\\') == std::u16string::npos) path = InitialDir(ofn) + path;
  size_t slash = path.rfind(u'\\');
  size_t dot = path.rfind(u'.');
  // The dot must come after the last backslash: in "\v1.2\notes" it belongs to the folder, so the
  // name still gets the default extension.
  bool hasExt = dot != std::u16string::npos && dot > slash;
  if (!hasExt && ofn.lpstrDefExt && *ofn.lpstrDefExt) {
    path += u'.';
    path += ofn.lpstrDefExt;
  }
  return path;
}

// With OFN_OVERWRITEPROMPT, a file that exists is replaced only when the user says Yes.
bool MayWrite(HWND dlg, const OPENFILENAMEW& ofn, const std::u16string& path) {
  if (!(ofn.Flags & OFN_OVERWRITEPROMPT)) return true;
  DWORD attrs = GetFileAttributesW(path.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES || (attrs & FILE_ATTRIBUTE_DIRECTORY)) return true;
  std::u16string text = path.substr(path.rfind(u'\\') + 1) + u" already exists.\nDo you want to replace it?";
  WCHAR caption[MAX_PATH];
  GetWindowTextW(dlg, caption, MAX_PATH);
  return MessageBoxW(dlg, text.c_str(), caption, MB_YESNO | MB_ICONEXCLAMATION) == IDYES;
}

// Keeps the SaveState pointer of WM_INITDIALOG in DWLP_USER for the later commands. The path is
// stored before EndDialog, because GetSaveFileNameW reads it as soon as the dialog has answered
// IDOK.
INT_PTR SaveProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_INITDIALOG:
      SetWindowLongPtrW(dlg, DWLP_USER, lp);
      return TRUE;
    case WM_COMMAND: {
      auto* st = reinterpret_cast<SaveState*>(GetWindowLongPtrW(dlg, DWLP_USER));
      if (LOWORD(wp) == IDOK) {
        WCHAR buf[MAX_PATH];
        GetDlgItemTextW(dlg, IDC_SAVE_FILE_NAME, buf, MAX_PATH);
        if (!buf[0]) return TRUE;  // no name: the dialog stays
        std::u16string path = FullPath(*st->ofn, buf);
        if (!MayWrite(dlg, *st->ofn, path)) {
          // No: the dialog stays for another name.
          SetFocus(GetDlgItem(dlg, IDC_SAVE_FILE_NAME));
          return TRUE;
        }
        st->path = std::move(path);
        EndDialog(dlg, IDOK);
      } else if (LOWORD(wp) == IDCANCEL) {
        EndDialog(dlg, IDCANCEL);
      }
      return TRUE;
    }
    default:
      return FALSE;
  }
}

// The files of the folder that match the chosen filter, into the list (sorted by it).
void FillFiles(HWND dlg, const OpenState& st) {
  HWND list = GetDlgItem(dlg, IDC_OPEN_FILE_LIST);
  SendMessageW(list, LB_RESETCONTENT, 0, 0);
  // Without filter pairs there is no pattern to match, so the list stays empty.
  if (st.filters.empty()) return;
  const Filter& f = st.filters[static_cast<size_t>(st.filter)];
  WIN32_FIND_DATAW fd{};
  HANDLE find = FindFirstFileW((st.dir + u"*").c_str(), &fd);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    // In a do-while, continue goes on to the condition, so FindNextFileW still advances past the
    // folder.
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    std::u16string name = fd.cFileName;
    for (auto& pattern : f.patterns)
      if (Matches(name, pattern)) {
        SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
        // One match is enough; going on would list a name twice when two patterns take it.
        break;
      }
  } while (FindNextFileW(find, &fd));
  FindClose(find);
}

// Tells why a name is not accepted and leaves the dialog open, with the focus back in the name
// field.
void Refuse(HWND dlg, const std::u16string& text) {
  WCHAR caption[MAX_PATH];
  GetWindowTextW(dlg, caption, MAX_PATH);
  MessageBoxW(dlg, text.c_str(), caption, MB_OK | MB_ICONEXCLAMATION);
  SetFocus(GetDlgItem(dlg, IDC_OPEN_FILE_NAME));
}

// OK: the path of the name, when its folder and file exist.
void OpenChosen(HWND dlg, OpenState* st) {
  WCHAR buf[MAX_PATH];
  GetDlgItemTextW(dlg, IDC_OPEN_FILE_NAME, buf, MAX_PATH);
  if (!buf[0]) return;  // no name: the dialog stays
  std::u16string path = FullPath(*st->ofn, buf);
  size_t slash = path.rfind(u'\\');
  std::u16string folder = path.substr(0, slash == std::u16string::npos ? 0 : slash);
  if (st->ofn->Flags & OFN_PATHMUSTEXIST) {
    // A file directly under the root, such as "\a.txt", has an empty folder part, which counts as
    // an existing folder.
    DWORD attrs = folder.empty() ? FILE_ATTRIBUTE_DIRECTORY : GetFileAttributesW(folder.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_DIRECTORY)) {
      Refuse(dlg, folder + u"\nPath does not exist.\nCheck the path and try again.");
      return;
    }
  }
  // This check depends on no flag: a missing file or the name of a folder is refused in any case.
  DWORD attrs = GetFileAttributesW(path.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES || (attrs & FILE_ATTRIBUTE_DIRECTORY)) {
    Refuse(dlg, path.substr(slash + 1) + u"\nFile not found.\nCheck the file name and try again.");
    return;
  }
  st->path = std::move(path);
  EndDialog(dlg, IDOK);
}

INT_PTR OpenProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  // During WM_INITDIALOG this value is not stored yet, which is why that case takes st from lp
  // instead.
  auto* st = reinterpret_cast<OpenState*>(GetWindowLongPtrW(dlg, DWLP_USER));
  switch (msg) {
    case WM_INITDIALOG: {
      SetWindowLongPtrW(dlg, DWLP_USER, lp);
      st = reinterpret_cast<OpenState*>(lp);
      HWND type = GetDlgItem(dlg, IDC_OPEN_FILE_TYPE);
      for (auto& f : st->filters) SendMessageW(type, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(f.name.c_str()));
      SendMessageW(type, CB_SETCURSEL, static_cast<WPARAM>(st->filter), 0);
      FillFiles(dlg, *st);
      SetFocus(GetDlgItem(dlg, IDC_OPEN_FILE_NAME));
      // FALSE keeps the dialog manager from moving the focus, which was just set to the name
      // field.
      return FALSE;
    }
    case WM_COMMAND: {
      WORD id = LOWORD(wp), code = HIWORD(wp);
      if (id == IDOK) {
        OpenChosen(dlg, st);
      } else if (id == IDCANCEL) {
        EndDialog(dlg, IDCANCEL);
      } else if (id == IDC_OPEN_FILE_TYPE && code == CBN_SELCHANGE) {
        LRESULT i = SendDlgItemMessageW(dlg, IDC_OPEN_FILE_TYPE, CB_GETCURSEL, 0, 0);
        // Without a selection the index is negative and the filter chosen before stays, so
        // FillFiles indexes within the filters.
        if (i >= 0 && i < static_cast<LRESULT>(st->filters.size())) st->filter = static_cast<int>(i);
        FillFiles(dlg, *st);
      } else if (id == IDC_OPEN_FILE_LIST && (code == LBN_SELCHANGE || code == LBN_DBLCLK)) {
        HWND list = GetDlgItem(dlg, IDC_OPEN_FILE_LIST);
        LRESULT i = SendMessageW(list, LB_GETCURSEL, 0, 0);
        WCHAR name[MAX_PATH] = {};
        // The length leaves out the terminating zero, so a value below MAX_PATH fits the buffer
        // together with it.
        if (i >= 0 && SendMessageW(list, LB_GETTEXTLEN, static_cast<WPARAM>(i), 0) < MAX_PATH) {
          SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(name));
          SetDlgItemTextW(dlg, IDC_OPEN_FILE_NAME, name);
          // The name field has to be set first: OpenChosen reads the name from there, not from the
          // list.
          if (code == LBN_DBLCLK) OpenChosen(dlg, st);
        }
      }
      return TRUE;
    }
    default:
      return FALSE;
  }
}

// Checks the record: FALSE with the reason in t_error.
bool CheckRecord(const OPENFILENAMEW* ofn) {
  t_error = 0;
  // The size must match exactly, since the fields read later depend on this layout of the record.
  if (!ofn || ofn->lStructSize != sizeof(OPENFILENAMEW)) {
    t_error = CDERR_STRUCTSIZE;
    return false;
  }
  if (!ofn->lpstrFile || ofn->nMaxFile == 0) {
    t_error = CDERR_INITIALIZATION;
    return false;
  }
  return true;
}

// The answer: the path into lpstrFile (FNERR_BUFFERTOOSMALL when it does not fit), with its
// name's and extension's offsets and the name into lpstrFileTitle.
BOOL Answer(LPOPENFILENAMEW ofn, const std::u16string& path) {
  size_t slash = path.rfind(u'\\');
  size_t dot = path.rfind(u'.');
  bool hasExt = dot != std::u16string::npos && dot > slash;
  // nMaxFile counts characters including the terminating zero: a path of 20 characters needs 21.
  // When it does not fit, the caller's buffer is left as it was.
  if (path.size() + 1 > ofn->nMaxFile) {
    t_error = FNERR_BUFFERTOOSMALL;
    return FALSE;
  }
  std::memcpy(ofn->lpstrFile, path.c_str(), (path.size() + 1) * 2);
  ofn->nFileOffset = static_cast<WORD>(slash + 1);
  // Without an extension the offset is that of the terminating zero.
  ofn->nFileExtension = static_cast<WORD>(hasExt ? dot + 1 : path.size());
  if (ofn->lpstrFileTitle && ofn->nMaxFileTitle) {
    std::u16string title = path.substr(slash + 1);
    // A title too long is cut, not refused: with nMaxFileTitle 9, eight characters and the zero
    // are stored.
    size_t n = std::min<size_t>(title.size(), ofn->nMaxFileTitle - 1);
    std::memcpy(ofn->lpstrFileTitle, title.data(), n * 2);
    ofn->lpstrFileTitle[n] = 0;
  }
  return TRUE;
}

// The text the name field starts with. Reading stops at nMaxFile, so a buffer without a
// terminating zero is not overrun; CheckRecord must have accepted the record before, as lpstrFile
// is used unchecked.
std::u16string InitialText(const OPENFILENAMEW& ofn) {
  size_t n = 0;
  while (n < ofn.nMaxFile && ofn.lpstrFile[n]) ++n;
  return std::u16string(ofn.lpstrFile, n);
}

}  // namespace

DWORD CommDlgExtendedError() { return t_error; }

BOOL GetOpenFileNameW(LPOPENFILENAMEW ofn) {
  if (!CheckRecord(ofn)) return FALSE;
  OpenState st;
  st.ofn = ofn;
  st.filters = ParseFilters(ofn->lpstrFilter);
  // nFilterIndex counts from 1: the value 2 gives st.filter 1. With 0 or a number past the last
  // pair the first pair stays chosen.
  if (ofn->nFilterIndex >= 1 && ofn->nFilterIndex <= st.filters.size())
    st.filter = static_cast<int>(ofn->nFilterIndex) - 1;
  st.dir = InitialDir(*ofn);
  plat::win::DialogTemplate t;
  t.caption = ofn->lpstrTitle ? ofn->lpstrTitle : u"Open";
  t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE | DS_MODALFRAME | DS_CENTER;  // the close button cancels
  t.cx = 220;
  t.cy = 220;
  t.items.push_back({u"LISTBOX", u"", IDC_OPEN_FILE_LIST,
                     WS_CHILD | WS_VISIBLE | WS_BORDER | WS_VSCROLL | WS_TABSTOP | LBS_NOTIFY | LBS_SORT, 0, 8, 8, 204,
                     114});
  t.items.push_back({u"STATIC", u"&Type:", 0xFFFD, WS_CHILD | WS_VISIBLE | SS_LEFT, 0, 8, 132, 40, 14});
  t.items.push_back({u"COMBOBOX", u"", IDC_OPEN_FILE_TYPE, WS_CHILD | WS_VISIBLE | WS_TABSTOP | CBS_DROPDOWNLIST, 0, 52,
                     128, 160, 80});
  t.items.push_back({u"STATIC", u"&Name:", 0xFFFC, WS_CHILD | WS_VISIBLE | SS_LEFT, 0, 8, 152, 40, 14});
  t.items.push_back({u"EDIT", InitialText(*ofn), IDC_OPEN_FILE_NAME,
                     WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 0, 52, 152, 160, 14});
  t.items.push_back({u"BUTTON", u"OK", IDOK, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 8, 184, 64, 24});
  t.items.push_back(
      {u"BUTTON", u"Cancel", IDCANCEL, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0, 78, 184, 64, 24});
  INT_PTR r = plat::win::DialogBoxTemplate(nullptr, t, ofn->hwndOwner, OpenProc, reinterpret_cast<LPARAM>(&st));
  // The pair chosen last goes back to the caller even when the dialog was cancelled.
  if (!st.filters.empty()) ofn->nFilterIndex = static_cast<DWORD>(st.filter + 1);
  if (r != IDOK) return FALSE;
  return Answer(ofn, st.path);
}

BOOL GetSaveFileNameW(LPOPENFILENAMEW ofn) {
  if (!CheckRecord(ofn)) return FALSE;
  plat::win::DialogTemplate t;
  t.caption = ofn->lpstrTitle ? ofn->lpstrTitle : u"Save As";
  t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE | DS_MODALFRAME | DS_CENTER;  // the close button cancels
  t.cx = 220;
  t.cy = 110;
  t.items.push_back({u"STATIC", u"&Name:", 0xFFFD, WS_CHILD | WS_VISIBLE | SS_LEFT, 0, 8, 8, 40, 14});
  t.items.push_back({u"EDIT", InitialText(*ofn), IDC_SAVE_FILE_NAME,
                     WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 0, 52, 8, 160, 14});
  t.items.push_back({u"BUTTON", u"OK", IDOK, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 8, 70, 64, 24});
  t.items.push_back(
      {u"BUTTON", u"Cancel", IDCANCEL, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0, 78, 70, 64, 24});
  SaveState st;
  st.ofn = ofn;
  INT_PTR r = plat::win::DialogBoxTemplate(nullptr, t, ofn->hwndOwner, SaveProc, reinterpret_cast<LPARAM>(&st));
  if (r != IDOK) return FALSE;
  return Answer(ofn, st.path);
}
