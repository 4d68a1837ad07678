// The login dialog's window procedures: the "Network Login" dialog on its own thread, the
// "Log Off?" dialog and the help dialog.
#include "logonbroker/login_dialogs.h"

#include <algorithm>
#include <new>
#include <string>

#include "logonbroker/login_fields.h"
#include "logonbroker/login_manager.h"
#include "logonbroker/resource_ids.h"
#include "logonbroker/tooltip.h"
#include "plat/aygshell.h"
#include "plat/device.h"
#include "plat/gdi.h"
#include "plat/metrics.h"
#include "plat/modules.h"
#include "plat/resources.h"
#include "plat/sysinfo.h"

namespace {

// What the login dialog keeps for itself.
struct LoginDialogData {
  // Borrowed, as WM_DESTROY deletes this record but not the manager.
  CLoginManager* manager;
  // Loaded in WM_INITDIALOG and freed in WM_DESTROY. initHtmlControl points into this module, so
  // the module has to stay loaded for as long as the help dialog can be opened.
  HMODULE html = nullptr;
  BOOL (*initHtmlControl)(HINSTANCE) = nullptr;
};

// Holds at most 255 characters and cuts off longer strings. The buffer starts zeroed, so a string
// that cannot be loaded comes back empty.
std::u16string LoadText(HMODULE module, UINT id) {
  WCHAR text[256] = {};
  LoadStringW(module, id, text, 256);
  return text;
}

// The slot is 0 until WM_INITDIALOG stores the record and is set back to 0 in WM_DESTROY. A dialog
// procedure can therefore get null here for early and late messages and must test for it.
template <class T>
T* DataOf(HWND dlg) {
  return reinterpret_cast<T*>(GetWindowLongPtrW(dlg, DWLP_USER));
}

// The shell's functions are looked up at run time, and each pointer can be null on its own.
// Without SHSipPreference the panel is switched directly through SipShowIM.
void InputPanelUp(CLoginManager& m, HWND dlg) {
  const PwdShell& shell = m.Shell();
  if (shell.SHSipPreference) {
    if (shell.SHFullScreen) shell.SHFullScreen(dlg, SHFS_SHOWSIPBUTTON);
    shell.SHSipPreference(dlg, SIP_UP);
  } else {
    SipShowIM(SIPF_ON);
  }
}

void InputPanelDown(CLoginManager& m, HWND dlg) {
  const PwdShell& shell = m.Shell();
  if (shell.SHSipPreference)
    shell.SHSipPreference(dlg, SIP_DOWN);
  else
    SipShowIM(SIPF_OFF);
}

// The shell's menu bar along the screen's bottom.
constexpr int kShellMenuBarHeight = 26;

// Plain mode: a topmost dialog over the whole screen, the input panel along the bottom.
void PlacePlain(HWND dlg) {
  const int cx = GetSystemMetrics(SM_CXSCREEN), cy = GetSystemMetrics(SM_CYSCREEN);
  SetWindowPos(dlg, HWND_TOPMOST, 0, 0, cx, cy, 0);
  ShowWindow(dlg, SW_SHOW);
  SIPINFO si{};
  si.cbSize = sizeof si;
  // Keeps the panel's height and moves it to the bottom edge. With a screen height of 320 and a
  // panel 80 high, its top becomes 240 and its bottom 320. If the read fails, nothing is written
  // back.
  if (SystemParametersInfoW(SPI_GETSIPINFO, sizeof si, &si, 0)) {
    const LONG height = si.rcSipRect.bottom - si.rcSipRect.top;
    si.rcSipRect = RECT{1, cy - height, cx, cy};
    SystemParametersInfoW(SPI_SETSIPINFO, sizeof si, &si, 0);
  }
}

// Shell mode: the shell's full-screen dialog, an empty menu bar on a Pocket PC, the Done
// button, the input panel down at the bottom of the screen.
void PlaceWithShell(CLoginManager& m, HWND dlg) {
  const PwdShell& shell = m.Shell();
  const int cx = GetSystemMetrics(SM_CXSCREEN), cy = GetSystemMetrics(SM_CYSCREEN);
  if (shell.SHInitDialog) {
    SHINITDLGINFO info{SHIDIM_FLAGS, dlg, SHIDIF_SIZEDLGFULLSCREEN};
    shell.SHInitDialog(&info);
  }
  if (shell.SHSipPreference) shell.SHSipPreference(dlg, SIP_FORCEDOWN);
  SIPINFO si{};
  si.cbSize = sizeof si;
  // The panel's data is read here but written back only at the end, and only if this read
  // succeeded. Otherwise the last step would store a zeroed rectangle.
  const bool sip = shell.SHSipInfo && shell.SHSipInfo(SPI_GETSIPINFO, 0, &si, 0);
  if (m.OnPocketPc() && shell.SHCreateMenuBar) {
    SHMENUBARINFO bar{};
    bar.cbSize = sizeof bar;
    bar.hwndParent = dlg;
    bar.dwFlags = SHCMBF_EMPTYBAR;
    shell.SHCreateMenuBar(&bar);
  }
  if (shell.SHDoneButton) shell.SHDoneButton(dlg, SHDB_SHOW);
  // As wide as the screen and as high as the shell left it: down to the menu bar, never past it
  // or the screen's bottom.
  RECT placed{};
  GetWindowRect(dlg, &placed);
  // Without SHInitDialog nobody has sized the dialog, so the screen height is the starting value
  // and the limit below does the work. With a screen height of 320 and a top of 26, 320 is cut to
  // 294, while a shell height of 268 stays 268.
  const int height = shell.SHInitDialog ? static_cast<int>(placed.bottom - placed.top) : cy;
  // SWP_NOMOVE makes the call ignore the position 0, 0, so the dialog keeps the top that the
  // height was computed from.
  SetWindowPos(dlg, HWND_TOPMOST, 0, 0, cx, std::min(height, cy - static_cast<int>(placed.top)), SWP_NOMOVE);
  if (shell.SHFullScreen) {
    shell.SHFullScreen(dlg, SHFS_HIDESTARTICON);
    shell.SHFullScreen(dlg, SHFS_SHOWSIPBUTTON);
  }
  if (sip) {
    const LONG height = si.rcSipRect.bottom - si.rcSipRect.top;
    si.rcSipRect.bottom = cy;
    si.rcSipRect.top = cy - height;
    shell.SHSipInfo(SPI_SETSIPINFO, 0, &si, 0);
  }
}

// Grey fills the whole client area first. RoundRect then draws with the device context's default
// pen and brush, which leaves a white panel with a black outline and a grey margin two borders
// wide.
void PaintLoginDialog(HWND dlg) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(dlg, &ps);
  if (dc == nullptr) return;
  RECT r{};
  GetClientRect(dlg, &r);
  FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH)));
  const int bx = 2 * GetSystemMetrics(SM_CXBORDER), by = 2 * GetSystemMetrics(SM_CYBORDER);
  RoundRect(dc, r.left + bx, r.top + by, r.right - bx, r.bottom - by, 6, 6);
  EndPaint(dlg, &ps);
}

// The focus notifications of the three text entries: the device user's box and the user
// name and domain edits.
bool IsSetFocus(int id, WORD code) { return id == IDC_DEVICE_USER_LIST ? code == CBN_SETFOCUS : code == EN_SETFOCUS; }
// Combo boxes and edits report the same event under different codes, so the control's id decides
// which code to compare with. Any id other than the device user's list is treated as an edit.
bool IsKillFocus(int id, WORD code) {
  return id == IDC_DEVICE_USER_LIST ? code == CBN_KILLFOCUS : code == EN_KILLFOCUS;
}
bool IsUpdate(int id, WORD code) { return id == IDC_DEVICE_USER_LIST ? code == CBN_EDITUPDATE : code == EN_UPDATE; }

// Runs on the dialog's thread for each WM_COMMAND. The tip code sees every notification first,
// including those the switch then ignores.
void LoginCommand(HWND dlg, LoginDialogData& data, int id, WORD code, HWND control) {
  CLoginManager& m = *data.manager;
  m.ShowControlTip(control, code);
  switch (id) {
    // The same button means cancel in the full-screen version and submit otherwise. The
    // notification code is not tested here, unlike for the dialog's own buttons.
    case IDOK:  // the title bar's OK (the Done button)
      if (m.FullScreenVersion())
        m.Cancel();
      else
        m.Submit();
      return;
    case IDC_SUBMIT:
      if (code == BN_CLICKED) m.Submit();
      return;
    case IDCANCEL:
      if (code == BN_CLICKED) m.Cancel();
      return;
    case IDC_LOG_OFF:
      if (code == BN_CLICKED) m.AskLogOff();
      return;
    case IDC_HELP:
      if (code == BN_CLICKED) {
        // Over a login dialog with the shell's menu bar, the help ends above that bar.
        PwdHelpParameters help{m.Module(), data.initHtmlControl,
                               m.OnPocketPc() && m.Shell().SHCreateMenuBar ? kShellMenuBarHeight : 0};
        // The parameters live on this stack frame. That works because DialogBoxParamW is modal and
        // returns only after the help dialog has closed.
        DialogBoxParamW(m.Module(), MAKEINTRESOURCEW(IDD_HELP), dlg, HelpDialogProc, reinterpret_cast<LPARAM>(&help));
      }
      return;
    case IDC_PROFILE_LIST:
      if (code == CBN_SELCHANGE) m.ProfileChanged();
      return;
    case IDC_SHOW_PASSWORD:
      // Only passes the event on to the fields. CPasswordField::Notify reads the check box itself
      // and switches the masking.
      if (code == BN_CLICKED) m.NotifyFields(PWD_NOTIFY_PASSWORD_BOX);
      return;
    case IDC_DEVICE_USER_LIST:
    case IDC_USER_NAME_EDIT:
    case IDC_DOMAIN_EDIT:
      // When the focus moves between two of these entries, the one losing it lowers the panel and
      // the one gaining it raises the panel again.
      if (IsSetFocus(id, code)) {
        InputPanelUp(m, dlg);
        m.UserNameFocus(id);
      } else if (IsKillFocus(id, code)) {
        InputPanelDown(m, dlg);
      } else if (IsUpdate(id, code)) {
        m.UserNameUpdate(id);
      }
      return;
    case IDC_PASSWORD_EDIT: {
      const PwdShell& shell = m.Shell();
      if (code == EN_SETFOCUS) {
        InputPanelUp(m, dlg);
        if (m.OnPocketPc() && shell.SHSipInfo) {
          SIPINFO si{};
          si.cbSize = sizeof si;
          // Adds bits to the flags just read, so the other bits and the panel's rectangle go back
          // as they were. After a failed read nothing is written.
          if (shell.SHSipInfo(SPI_GETSIPINFO, 0, &si, 0)) {
            si.fdwFlags |= 0xDF;
            shell.SHSipInfo(SPI_SETSIPINFO, 0, &si, 0);
          }
        }
      } else if (code == EN_KILLFOCUS) {
        if (m.OnPocketPc() && shell.SHSipInfo) {
          SIPINFO si{};
          si.cbSize = sizeof si;
          shell.SHSipInfo(SPI_GETSIPINFO, 0, &si, 0);
        }
        InputPanelDown(m, dlg);
      }
      return;
    }
    default:
      return;
  }
}

}  // namespace

DWORD WINAPI LoginDialogThread(LPVOID manager) {
  auto* m = static_cast<CLoginManager*>(manager);
  // Blocks for the dialog's whole life, with the message loop running inside the call. The value
  // given to EndDialog becomes the thread's exit code. A result of -1 means that the dialog could
  // not be created or that WM_INITDIALOG ran out of memory.
  const INT_PTR result = DialogBoxParamW(m->Module(), MAKEINTRESOURCEW(IDD_NETWORK_LOGIN), nullptr, LoginDialogProc,
                                         reinterpret_cast<LPARAM>(m));
  if (result == -1) OutputDebugStringW(u"PWD: dialog 101 could not be made\r\n");
  return static_cast<DWORD>(result);
}

INT_PTR LoginDialogProc(HWND hDlg, UINT msg, WPARAM wp, LPARAM lp) {
  LoginDialogData* data = DataOf<LoginDialogData>(hDlg);
  switch (msg) {
    case WM_INITDIALOG: {
      auto* manager = reinterpret_cast<CLoginManager*>(lp);
      data = new (std::nothrow) LoginDialogData{manager};
      if (data == nullptr) {
        // Ends with -1 so that LoginDialogThread reports it like a failed creation. The user slot
        // is still 0, so later messages find no record and do nothing with it.
        EndDialog(hDlg, -1);
        return FALSE;
      }
      // Has to come before the calls below. Placing and showing the dialog sends it messages such
      // as WM_ACTIVATE and the WM_CTLCOLOR ones, which need the record.
      SetWindowLongPtrW(hDlg, DWLP_USER, reinterpret_cast<LONG_PTR>(data));
      SetWindowTextW(hDlg, LoadText(manager->Module(), IDS_NETWORK_LOGIN).c_str());
      if (manager->Shell().library == nullptr)
        PlacePlain(hDlg);
      else
        PlaceWithShell(*manager, hDlg);
      // The manager gets the window only after it has been placed, so it already has its final
      // size by then.
      manager->DialogReady(hDlg);
      data->html = LoadLibraryW(u"HTMLView.DLL");
      if (data->html != nullptr)
        data->initHtmlControl =
            reinterpret_cast<BOOL (*)(HINSTANCE)>(GetProcAddress(data->html, "InitHTMLControl"));
      // Without the HTML control the help button is hidden, so the user is not offered a help
      // dialog that could only report an error.
      if (data->html == nullptr || data->initHtmlControl == nullptr) ShowWindow(GetDlgItem(hDlg, IDC_HELP), SW_HIDE);
      return FALSE;  // no control takes the focus before the user chooses one
    }
    case WM_ACTIVATE:
      // Hides the start icon again each time the dialog becomes active, as another window may have
      // brought it back meanwhile. The message can also arrive before the record exists.
      if (data != nullptr && LOWORD(wp) != WA_INACTIVE && data->manager->Shell().SHFullScreen)
        data->manager->Shell().SHFullScreen(hDlg, SHFS_HIDESTARTICON);
      return FALSE;
    case WM_DESTROY:
      if (data != nullptr) {
        // In plain mode no shell looks after the input panel, so the dialog takes it down itself
        // when it goes.
        if (data->manager->Shell().library == nullptr) SipShowIM(SIPF_OFF);
        if (data->html != nullptr) FreeLibrary(data->html);
        // Cleared before the delete, because WM_NCDESTROY still follows WM_DESTROY and must not
        // find a freed record.
        SetWindowLongPtrW(hDlg, DWLP_USER, 0);
        delete data;
      }
      return FALSE;
    case WM_PAINT:
      PaintLoginDialog(hDlg);
      return TRUE;
    case WM_CTLCOLORDLG:
      // A stock brush belongs to the system, so it is returned here without being kept or deleted.
      return reinterpret_cast<INT_PTR>(GetStockObject(WHITE_BRUSH));
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORLISTBOX: {
      if (data == nullptr) return FALSE;
      HBRUSH brush = nullptr;
      // For these messages wp is the control's device context and lp its window. If the brush is
      // still null afterwards, the procedure returns 0, which equals FALSE and leaves the
      // colouring to the dialog's default.
      const COLORREF colour = data->manager->CtlColor(GetDlgCtrlID(reinterpret_cast<HWND>(lp)), &brush);
      SetTextColor(reinterpret_cast<HDC>(wp), colour);
      SetBkMode(reinterpret_cast<HDC>(wp), TRANSPARENT);
      return reinterpret_cast<INT_PTR>(brush);
    }
    case WM_COMMAND:
      if (data != nullptr) LoginCommand(hDlg, *data, LOWORD(wp), HIWORD(wp), reinterpret_cast<HWND>(lp));
      return TRUE;
    case PWD_WM_MESSAGE:
    case PWD_WM_CLOSE:
      if (data != nullptr) data->manager->OnDialogMessage(msg, wp, lp);
      return TRUE;
    default:
      return FALSE;
  }
}

namespace {

// The dialog owns the brush and the tip, while the manager is borrowed.
struct LogOffData {
  CLoginManager* manager;
  HBRUSH white;
  CToolTipWindow* tip;
};

// Ends "Log Off?" with a result; its tip goes first, while the dialog is whole.
void EndLogOff(HWND dlg, LogOffData& data, INT_PTR result) {
  delete data.tip;
  // Set to null because the dialog still gets messages while it closes. A late BN_KILLFOCUS then
  // skips the tip, and WM_DESTROY does not delete it a second time.
  data.tip = nullptr;
  EndDialog(dlg, result);
}

// The tip of a "Log Off?" button, in the dialog's client coordinates.
void LogOffTip(HWND dlg, LogOffData& data, HWND button, UINT text, int dx) {
  // A null tip means that its allocation failed or that the dialog is already ending. The dialog
  // works without it.
  if (data.tip == nullptr || button == nullptr) return;
  RECT r{};
  GetWindowRect(button, &r);
  POINT corner{r.left, r.bottom};
  ScreenToClient(dlg, &corner);
  const std::u16string tip = LoadText(data.manager->Module(), text);
  // The tip starts at the button's lower left corner, shifted by dx. With a corner at x = 120 and
  // a one-pixel border, the -45 of the switch button puts it at x = 75.
  data.tip->Show(tip.c_str(), corner.x + dx, corner.y);
}

}  // namespace

INT_PTR LogOffDialogProc(HWND hDlg, UINT msg, WPARAM wp, LPARAM lp) {
  LogOffData* data = DataOf<LogOffData>(hDlg);
  switch (msg) {
    case WM_INITDIALOG: {
      auto* manager = reinterpret_cast<CLoginManager*>(lp);
      data = new (std::nothrow) LogOffData{manager, CreateSolidBrush(RGB(255, 255, 255)), nullptr};
      if (data == nullptr) {
        EndDialog(hDlg, 0);
        return FALSE;
      }
      data->tip = new (std::nothrow) CToolTipWindow(manager->Module(), hDlg);
      SetWindowLongPtrW(hDlg, DWLP_USER, reinterpret_cast<LONG_PTR>(data));
      return TRUE;
    }
    case WM_DESTROY:
      if (data != nullptr) {
        // Needed when the dialog is destroyed without EndLogOff. After EndLogOff the pointer is
        // null and the delete does nothing.
        delete data->tip;
        if (data->white != nullptr) DeleteObject(data->white);
        SetWindowLongPtrW(hDlg, DWLP_USER, 0);
        delete data;
      }
      return FALSE;
    case WM_CTLCOLORDLG:
      return data != nullptr ? reinterpret_cast<INT_PTR>(data->white) : FALSE;
    case WM_CTLCOLORSTATIC:
      if (data == nullptr) return FALSE;
      SetTextColor(reinterpret_cast<HDC>(wp), RGB(0, 0, 0));
      SetBkMode(reinterpret_cast<HDC>(wp), TRANSPARENT);
      return reinterpret_cast<INT_PTR>(data->white);
    case WM_COMMAND: {
      if (data == nullptr) return FALSE;
      const int id = LOWORD(wp);
      const WORD code = HIWORD(wp);
      HWND button = reinterpret_cast<HWND>(lp);
      const int b = GetSystemMetrics(SM_CXBORDER);
      if (id == IDC_SWITCH_USERS) {
        // The dialog's results are 1 for switching users, 2 for logging off and 0 for cancel.
        // EndDialog only marks the dialog as finished, so the record is still valid for the tests
        // that follow.
        if (code == BN_CLICKED) EndLogOff(hDlg, *data, 1);
        if (code == BN_SETFOCUS) LogOffTip(hDlg, *data, button, IDS_TIP_SWITCH_USERS, -45 * b);
        if (code == BN_KILLFOCUS && data->tip != nullptr) data->tip->Hide();
      } else if (id == IDOK || id == IDC_SUBMIT) {
        if (code == BN_CLICKED) EndLogOff(hDlg, *data, 2);
        if (code == BN_SETFOCUS) LogOffTip(hDlg, *data, button, IDS_TIP_LOG_OFF_ALL, 0);
        if (code == BN_KILLFOCUS && data->tip != nullptr) data->tip->Hide();
      } else if (id == IDCANCEL && code == BN_CLICKED) {
        EndLogOff(hDlg, *data, 0);
      }
      return TRUE;
    }
    default:
      return FALSE;
  }
}

INT_PTR HelpDialogProc(HWND hDlg, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_INITDIALOG: {
      const auto* help = reinterpret_cast<const PwdHelpParameters*>(lp);
      HMODULE module = help != nullptr ? help->module : nullptr;
      // Maximised: the whole work area, above the menu bar of the login dialog it shows over.
      RECT work{};
      SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
      // With a work area from 26 to 320 and a bar of 26, the bottom becomes 294 and the help is
      // 268 high.
      if (help != nullptr && help->menuBarHeight > 0) work.bottom -= help->menuBarHeight;
      MoveWindow(hDlg, work.left, work.top, work.right - work.left, work.bottom - work.top, FALSE);
      ShowWindow(hDlg, SW_SHOWMAXIMIZED);
      SetWindowTextW(hDlg, LoadText(module, IDS_LOGIN_HELP).c_str());
      // Has to succeed before the view is created, because this call registers the window class
      // "DISPLAYCLASS" that CreateWindowExW asks for.
      if (help == nullptr || help->initHtmlControl == nullptr || !help->initHtmlControl(module)) {
        MessageBoxW(hDlg, u"Couldn't init HTML Control", u"Local Help",
                    MB_OK | MB_ICONEXCLAMATION | MB_SETFOREGROUND | MB_TOPMOST);
        EndDialog(hDlg, 0);
        return TRUE;
      }
      RECT client{};
      GetClientRect(hDlg, &client);
      // The view fills the client area as a child window, so it is destroyed together with the
      // dialog and its handle need not be kept.
      HWND view = CreateWindowExW(0, u"DISPLAYCLASS", nullptr, WS_CHILD | WS_VISIBLE, 0, 0, client.right,
                                  client.bottom, hDlg, nullptr, module, nullptr);
      if (view == nullptr) {
        MessageBoxW(hDlg, u"Couldn't create HTML window", u"Local Help",
                    MB_OK | MB_ICONEXCLAMATION | MB_SETFOREGROUND | MB_TOPMOST);
        EndDialog(hDlg, 0);
        return TRUE;
      }
      SendMessageW(view, PWD_HTML_NAVIGATE, 0, reinterpret_cast<LPARAM>(PWD_HELP_ADDRESS));
      return TRUE;
    }
    case WM_COMMAND:
      // The button's id becomes the dialog's result, which LoginCommand does not look at.
      if (LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL) EndDialog(hDlg, LOWORD(wp));
      return TRUE;
    case WM_CLOSE:
      EndDialog(hDlg, IDCANCEL);
      return TRUE;
    default:
      return FALSE;
  }
}
