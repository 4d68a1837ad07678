// Helpers the dialogs share: the editor's window and its notice, help topics, heading fonts,
// the dialogs' set-up for the device, boxes, and the keys that open the pop-up menu.
#include <map>
#include <string>
#include <vector>

#include "certkeeper/app_state.h"
#include "plat/aygshell.h"
#include "plat/dialogs.h"
#include "plat/gdi.h"
#include "plat/shellapi.h"
#include "plat/wformat.h"

namespace {

// The heading fonts made for each dialog, deleted when the dialog goes.
std::multimap<HWND, HFONT>& HeadingFonts() {
  // A multimap, because one dialog can set several headings and each adds its own font.
  static std::multimap<HWND, HFONT> fonts;
  return fonts;
}

// The window procedures that lists and trees had before they were subclassed.
std::map<HWND, WNDPROC>& OldProcs() {
  static std::map<HWND, WNDPROC> procs;
  return procs;
}

bool IsMenuLetter(WPARAM c) { return c == u'm' || c == u'M'; }

// Stands in front of a control's own procedure. Alt+M and Enter open the menu and are swallowed;
// everything else goes on to the old procedure, or to DefWindowProcW when none is recorded.
LRESULT MenuKeysProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  auto it = OldProcs().find(h);
  WNDPROC old = it != OldProcs().end() ? it->second : DefWindowProcW;
  if ((msg == WM_SYSCHAR && IsMenuLetter(wp)) || (msg == WM_CHAR && wp == u'\r')) {
    OpenMenuFromKeyboard();
    return 0;
  }
  // This is the last message a window gets. The entry is erased because the system may reuse the
  // handle for another window, which SubclassForMenuKeys would then take for one already done. The
  // local copy of the old procedure still serves the call below.
  if (msg == WM_NCDESTROY) {
    SetWindowLongPtrW(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(old));
    OldProcs().erase(h);
  }
  return CallWindowProcW(old, h, msg, wp, lp);
}

}  // namespace

// Looks for either of two window titles and gives null when neither window is open.
HWND FindEditorWindow() {
  if (HWND h = FindWindowW(nullptr, CK_EDITOR_PROFILE_ENTRY)) return h;
  return FindWindowW(nullptr, CK_EDITOR_MANAGE_PROFILES);
}

// Posts both notices, so the caller goes on before the refresh happens and is not held up by the
// editor.
void NotifyCertsChanged(BOOL bTellEditor) {
  HWND main = App().mainDialog;
  if (main && IsWindow(main)) PostMessageW(main, WM_SECMGR_REFRESH_CERTS, 0, 0);
  if (bTellEditor) {
    if (HWND editor = FindEditorWindow()) PostMessageW(editor, WM_CERTS_CHANGED, 0, 0);
  }
}

void ShowHelpTopic(LPCWSTR pszViewName) {
  const std::u16string topic = plat::FormatW(u"file:\\Windows\\KovaneHelp\\certkeeper.htm#%s", pszViewName);
  SHELLEXECUTEINFOW sei{};
  sei.cbSize = sizeof sei;
  sei.lpFile = u"peghelp.exe";
  // The structure only points at the text, so topic has to live until the call returns.
  sei.lpParameters = topic.c_str();
  sei.nShow = SW_SHOWNORMAL;
  ShellExecuteExW(&sei);
}

void SetHeadingFont(HWND hDlg, int nControlId, BOOL b10Point) {
  HWND control = GetDlgItem(hDlg, nControlId);
  if (!control) return;
  LOGFONTW lf{};
  auto font = reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0));
  // A control without a font of its own starts from a blank LOGFONTW, which leaves face and size
  // to the system's defaults.
  if (!font || GetObjectW(font, sizeof lf, &lf) == 0) lf = LOGFONTW{};
  lf.lfWeight = 700;
  if (b10Point) {
    HDC dc = GetDC(hDlg);
    const int perInch = GetDeviceCaps(dc, LOGPIXELSY);
    ReleaseDC(hDlg, dc);
    // A negative height asks for a character height instead of a cell height. At 96 dots per inch,
    // 10 points come to 13.33, plus 0.5 is 13.83, cut to 13, so lfHeight is -13.
    lf.lfHeight = -static_cast<LONG>(10.0 * perInch / 72 + 0.5);
  }
  HFONT heading = CreateFontIndirectW(&lf);
  if (!heading) return;
  SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(heading), TRUE);
  // The control does not own a font set by WM_SETFONT, so it is recorded here for
  // ReleaseHeadingFonts to delete when the dialog goes.
  HeadingFonts().emplace(hDlg, heading);
}

void ReleaseHeadingFonts(HWND hDlg) {
  auto range = HeadingFonts().equal_range(hDlg);
  for (auto it = range.first; it != range.second; ++it) DeleteObject(it->second);
  HeadingFonts().erase(range.first, range.second);
}

void PrepareDialog(HWND hDlg) {
  const CertKeeperState& app = App();
  // Each shell function is looked up at run time and can be missing, so every pointer is tested
  // before it is cast to its real signature and called.
  if (app.platformKind == CK_PLATFORM_POCKETPC && app.ayg.SHInitDialog) {
    SHINITDLGINFO init{};
    init.dwMask = SHIDIM_FLAGS;
    init.hDlg = hDlg;
    init.dwFlags = SHIDIF_SIZEDLGFULLSCREEN;
    reinterpret_cast<BOOL (*)(PSHINITDLGINFO)>(app.ayg.SHInitDialog)(&init);
    if (app.ayg.SHFullScreen) reinterpret_cast<BOOL (*)(HWND, DWORD)>(app.ayg.SHFullScreen)(hDlg, SHFS_SHOWTASKBAR);
    if (app.ayg.SHCreateMenuBar) {
      SHMENUBARINFO mb{};
      mb.cbSize = sizeof mb;
      mb.hwndParent = hDlg;
      mb.dwFlags = SHCMBF_EMPTYBAR;
      reinterpret_cast<BOOL (*)(SHMENUBARINFO*)>(app.ayg.SHCreateMenuBar)(&mb);
    }
    if (app.ayg.SHDoneButton) reinterpret_cast<BOOL (*)(HWND, DWORD)>(app.ayg.SHDoneButton)(hDlg, SHDB_SHOW);
    return;
  }
  if (app.aygshell) AddContextHelpButton(hDlg);
  ShowWindow(hDlg, SW_SHOWMAXIMIZED);
}

void AddContextHelpButton(HWND hDlg) {
  // The new style is added to the bits already there, so the others survive.
  SetWindowLongW(hDlg, GWL_EXSTYLE, GetWindowLongW(hDlg, GWL_EXSTYLE) | WS_EX_CONTEXTHELP);
}

int ShowBox(HWND hOwner, LPCWSTR text, LPCWSTR caption, UINT type) { return MessageBoxW(hOwner, text, caption, type); }

void SubclassForMenuKeys(HWND hControl) {
  // A second pass would record MenuKeysProc as its own predecessor, and the next message would
  // call itself without end.
  if (!hControl || OldProcs().count(hControl)) return;
  auto old = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(hControl, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(MenuKeysProc)));
  OldProcs()[hControl] = old;
}

void OpenMenuFromKeyboard() {
  HWND main = App().mainDialog;
  if (main && IsWindow(main)) PostMessageW(main, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(main), MAKELPARAM(1, 1));
}

// Measures in the control's own font, since a fresh device context starts with the system font,
// and adds one average character as padding. The old font is selected back before the context is
// released.
int TextColumnWidth(HWND hList, LPCWSTR sample) {
  HDC dc = GetDC(hList);
  HGDIOBJ old = nullptr;
  if (auto font = reinterpret_cast<HFONT>(SendMessageW(hList, WM_GETFONT, 0, 0))) old = SelectObject(dc, font);
  SIZE size{};
  GetTextExtentPoint32W(dc, sample, static_cast<int>(std::char_traits<char16_t>::length(sample)), &size);
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  if (old) SelectObject(dc, old);
  ReleaseDC(hList, dc);
  return size.cx + tm.tmAveCharWidth;
}

// The bare width of the text, without the padding TextColumnWidth adds.
int TextWidth(HWND hControl, const std::u16string& text) {
  HDC dc = GetDC(hControl);
  HGDIOBJ old = nullptr;
  if (auto font = reinterpret_cast<HFONT>(SendMessageW(hControl, WM_GETFONT, 0, 0))) old = SelectObject(dc, font);
  SIZE size{};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  if (old) SelectObject(dc, old);
  ReleaseDC(hControl, dc);
  return size.cx;
}
