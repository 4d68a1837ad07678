// The save-file dialog (plat/commdlg.h).
#include <cstring>

#include "internal.h"
#include "plat/commdlg.h"
#include "plat/dialogs.h"
#include "plat/files.h"
#include "plat/resources.h"

namespace {

thread_local DWORD t_error = 0;

struct SaveState {
  const OPENFILENAMEW* ofn = nullptr;
  std::u16string path;
};

// The full path for a name typed: a name without a folder goes into the initial folder, one
// without an extension gets the default extension.
std::u16string FullPath(const OPENFILENAMEW& ofn, std::u16string path) {
  if (path.find(u'\\') == std::u16string::npos) {
    std::u16string dir = ofn.lpstrInitialDir ? ofn.lpstrInitialDir : u"\\My Documents";
    if (!dir.empty() && dir.back() != u'\\') dir += u'\\';
    path = dir + path;
  }
  size_t slash = path.rfind(u'\\');
  size_t dot = path.rfind(u'.');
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

}  // namespace

DWORD CommDlgExtendedError() { return t_error; }

BOOL GetSaveFileNameW(LPOPENFILENAMEW ofn) {
  t_error = 0;
  if (!ofn || ofn->lStructSize != sizeof(OPENFILENAMEW)) {
    t_error = CDERR_STRUCTSIZE;
    return FALSE;
  }
  if (!ofn->lpstrFile || ofn->nMaxFile == 0) {
    t_error = CDERR_INITIALIZATION;
    return FALSE;
  }
  plat::win::DialogTemplate t;
  t.caption = ofn->lpstrTitle ? ofn->lpstrTitle : u"Save As";
  t.style = WS_POPUP | WS_CAPTION | WS_VISIBLE | DS_MODALFRAME;
  t.cx = 220;
  t.cy = 110;
  t.items.push_back({u"STATIC", u"&Name:", 0xFFFD, WS_CHILD | WS_VISIBLE | SS_LEFT, 0, 8, 8, 40, 14});
  std::u16string initial(ofn->lpstrFile, std::u16string(ofn->lpstrFile).size());
  t.items.push_back({u"EDIT", initial, IDC_SAVE_FILE_NAME,
                     WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 0, 52, 8, 160, 14});
  t.items.push_back({u"BUTTON", u"OK", IDOK, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 8, 70, 64, 24});
  t.items.push_back(
      {u"BUTTON", u"Cancel", IDCANCEL, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0, 78, 70, 64, 24});
  SaveState st;
  st.ofn = ofn;
  INT_PTR r = plat::win::DialogBoxTemplate(nullptr, t, ofn->hwndOwner, SaveProc, reinterpret_cast<LPARAM>(&st));
  if (r != IDOK) return FALSE;
  const std::u16string& path = st.path;
  size_t slash = path.rfind(u'\\');
  size_t dot = path.rfind(u'.');
  bool hasExt = dot != std::u16string::npos && dot > slash;
  if (path.size() + 1 > ofn->nMaxFile) {
    t_error = FNERR_BUFFERTOOSMALL;
    return FALSE;
  }
  std::memcpy(ofn->lpstrFile, path.c_str(), (path.size() + 1) * 2);
  ofn->nFileOffset = static_cast<WORD>(slash + 1);
  ofn->nFileExtension = static_cast<WORD>(hasExt ? dot + 1 : path.size());
  if (ofn->lpstrFileTitle && ofn->nMaxFileTitle) {
    std::u16string title = path.substr(slash + 1);
    size_t n = std::min<size_t>(title.size(), ofn->nMaxFileTitle - 1);
    std::memcpy(ofn->lpstrFileTitle, title.data(), n * 2);
    ofn->lpstrFileTitle[n] = 0;
  }
  return TRUE;
}
