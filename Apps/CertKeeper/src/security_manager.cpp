// The Security Manager dialog (149): the tab control with the certificate and PAC views, the
// button bar, the pop-up menus, and the commands and refresh messages.
#include <string>

#include "certkeeper/app_state.h"
#include "plat/aygshell.h"
#include "plat/dialogs.h"
#include "plat/metrics.h"
#include "plat/resources.h"

namespace {

// Measured in WM_INITDIALOG before the first layout. LayoutSecurityManager subtracts it from the
// client height and sizes the bar with it, so it has to be set before a layout with the bar shown.
int g_barHeight = 0;  // the button bar's own height, from its template

// The index is also how the rest of the code tells the views apart: 0 is certificates and 1 is
// PACs. The const_cast only satisfies the non-const field; inserting a tab reads the text and does
// not write to it.
void InsertTab(HWND tabs, int index, const WCHAR* text) {
  TCITEMW item{};
  item.mask = TCIF_TEXT;
  item.pszText = const_cast<LPWSTR>(text);
  SendMessageW(tabs, TCM_INSERTITEMW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item));
}

// Shows the view of the tab (0 certificates, 1 PACs, -1 none) and hides the other.
void ShowView(int tab) {
  CertKeeperState& app = App();
  ShowWindow(app.certView, tab == 0 ? SW_SHOW : SW_HIDE);
  ShowWindow(app.pacView, tab == 1 ? SW_SHOW : SW_HIDE);
}

// Holds at most 63 characters and the terminator; a longer resource string is cut. The zeroed
// buffer makes a string that fails to load come back empty.
std::u16string MenuText(UINT id) {
  WCHAR text[64] = {};
  LoadStringW(App().instance, id, text, 64);
  return text;
}

void AppendItem(HMENU menu, UINT command, UINT textId, bool grayed, bool checked) {
  const std::u16string text = MenuText(textId);
  AppendMenuW(menu, MF_STRING | (grayed ? MF_GRAYED : 0) | (checked ? MF_CHECKED : 0), command, text.c_str());
}

// The pop-up menu of the certificates (pacs false) or the PACs at a point, owned by the view.
void TrackViewMenu(bool pacs, int x, int y) {
  // The menu is built afresh at each opening, so its grayed and checked items follow the current
  // selection, sort order and bar state. The graying uses the same tests as UpdateButtons.
  CertKeeperState& app = App();
  HMENU menu = CreatePopupMenu();
  if (!menu) return;
  if (pacs) {
    AppendItem(menu, IDM_PROPERTIES, IDS_PROPERTIES, !PacSelected(), false);
    AppendItem(menu, IDM_IMPORT, IDS_IMPORT, false, false);
    AppendItem(menu, IDM_DELETE, IDS_DELETE, !PacItemSelected(), false);
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    // The two sort items read one flag in opposite senses, so exactly one of them carries the
    // check mark.
    AppendItem(menu, IDM_SORT_BY_AID, IDS_SORT_BY_AID, false, app.sortByAid);
    AppendItem(menu, IDM_SORT_BY_IID, IDS_SORT_BY_IID, false, !app.sortByAid);
  } else {
    AppendItem(menu, IDM_PROPERTIES, IDS_PROPERTIES, app.currentCert == nullptr, false);
    AppendItem(menu, IDM_IMPORT, IDS_IMPORT, false, false);
    AppendItem(menu, IDM_DELETE, IDS_DELETE, app.currentCert == nullptr, false);
  }
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  AppendItem(menu, IDM_VIEW_BUTTONS, IDS_VIEW_BUTTONS, false, app.buttonsShown);
  AppendItem(menu, IDM_HIDE_BUTTONS, IDS_HIDE_BUTTONS, false, !app.buttonsShown);
  // The call returns when the menu closes, so the menu can be destroyed right after it. Without
  // TPM_RETURNCMD the choice is not returned here but sent as WM_COMMAND to the owner, which is
  // the view and not the main dialog. The point is in screen coordinates.
  TrackPopupMenu(menu, TPM_LEFTALIGN | TPM_TOPALIGN, x, y, 0, pacs ? app.pacView : app.certView, nullptr);
  DestroyMenu(menu);
}

// The rows and the current certificate are dropped before the store is read again. A failed read
// leaves a null list and still goes on to the fill and the button update, so the buttons end up
// matching a view with no current certificate.
void ReloadCertificates() {
  CertKeeperState& app = App();
  ClearList(CertList());
  app.currentCert = nullptr;
  if (CM_GetListFromStore(CM_LIST_USER_AND_ROOT, &app.certList) != 0) {
    MessageBoxW(app.mainDialog, u"Problem loading certificates", nullptr, MB_OK | MB_TOPMOST);
    app.certList = nullptr;
  }
  FillCertList();
  UpdateButtons();
}

// Hands activation and input-panel changes to the shell on a Pocket PC.
void HandleSettingChange(HWND dlg) {
  const CertKeeperState& app = App();
  // The shell entry is null when the DLL or this export is absent, so it is tested before the cast
  // and the call.
  if (app.platformKind != CK_PLATFORM_POCKETPC || !app.ayg.SHHandleWMSettingChange) return;
  SHACTIVATEINFO info{};
  reinterpret_cast<BOOL (*)(HWND, WPARAM, LPARAM, SHACTIVATEINFO*)>(app.ayg.SHHandleWMSettingChange)(
      dlg, static_cast<WPARAM>(-1), 0, &info);
}

}  // namespace

// Gives -1 both when there is no tab control and when no tab is chosen. Callers that compare with
// 1 therefore treat that state as the certificates.
int CurrentTab() {
  HWND tabs = App().tabs;
  return tabs ? static_cast<int>(SendMessageW(tabs, TCM_GETCURSEL, 0, 0)) : -1;
}

HWND CertList() { return App().certView ? GetDlgItem(App().certView, IDC_CERT_LIST) : nullptr; }
HWND PacTree() { return App().pacView ? GetDlgItem(App().pacView, IDC_PAC_TREE) : nullptr; }

// Splits the client area from the top down. With a client height of 294 and a bar of 26, the tab
// control gets 0 to 268 and the bar starts at 268; with the bar hidden, the tab control gets all
// 294.
void LayoutSecurityManager(HWND dlg) {
  CertKeeperState& app = App();
  RECT client{};
  GetClientRect(dlg, &client);
  const int w = client.right, h = client.bottom;
  const int bottom = app.buttonsShown ? h - g_barHeight : h;
  MoveWindow(app.tabs, 0, 0, w, bottom, TRUE);
  if (app.buttonsShown) {
    MoveWindow(app.buttonBar, 0, bottom, w, g_barHeight, TRUE);
    ShowWindow(app.buttonBar, SW_SHOW);
  } else {
    ShowWindow(app.buttonBar, SW_HIDE);
  }
  // Starts as the tab control's own rectangle, which is also valid in dialog coordinates because
  // the control sits at 0,0. TCM_ADJUSTRECT then shrinks it to the area inside the tabs.
  RECT area{0, 0, w, bottom};
  // Modes 1 and 2 hide the tabs: the view takes the tab control's whole area.
  if (app.mode != CK_MODE_CERT_MANAGER && app.mode != CK_MODE_PAC_MANAGER)
    SendMessageW(app.tabs, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&area));
  // The hidden view is sized too, so a change of tab needs only ShowView and no new layout.
  for (HWND view : {app.certView, app.pacView})
    MoveWindow(view, area.left, area.top, area.right - area.left, area.bottom - area.top, TRUE);
}

void UpdateButtons() {
  const CertKeeperState& app = App();
  HWND bar = app.buttonBar;
  if (!bar) return;
  bool properties = false, remove = false;
  // For PACs the two states can differ: properties need PacSelected, deletion needs
  // PacItemSelected. For certificates both depend on the current certificate.
  if (CurrentTab() == 1) {
    properties = PacSelected();
    remove = PacItemSelected();
  } else {
    properties = remove = app.currentCert != nullptr;
  }
  HWND import = GetDlgItem(bar, IDC_IMPORT_BUTTON);
  ShowWindow(import, SW_SHOW);
  EnableWindow(import, TRUE);
  EnableWindow(GetDlgItem(bar, IDC_PROPERTIES_BUTTON), properties);
  EnableWindow(GetDlgItem(bar, IDC_DELETE_BUTTON), remove);
}

INT_PTR ButtonView(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_INITDIALOG:
      return FALSE;
    case WM_SIZE: {
      // The three buttons share the bar's width.
      const int w = LOWORD(lp), gap = 4;
      // Four gaps and three equal buttons: at a width of 240, each is (240 - 16) / 3 = 74 wide, at
      // x 4, 82 and 160. The rounding remainder stays at the right edge.
      const int each = (w - 4 * gap) / 3;
      int x = gap;
      for (int id : {IDC_PROPERTIES_BUTTON, IDC_IMPORT_BUTTON, IDC_DELETE_BUTTON}) {
        HWND b = GetDlgItem(dlg, id);
        RECT r{};
        GetWindowRect(b, &r);
        // GetWindowRect gives screen coordinates while MoveWindow wants the parent's, so both
        // corners are converted. Only the top and the height are kept from the template.
        MapWindowPoints(nullptr, dlg, reinterpret_cast<POINT*>(&r), 2);
        MoveWindow(b, x, r.top, each, r.bottom - r.top, TRUE);
        x += each + gap;
      }
      return TRUE;
    }
    case WM_COMMAND:
      // The buttons are children of the bar, so their clicks arrive here. Passing them up
      // unchanged lets the main dialog handle a button and its menu item in the same case.
      SendMessageW(GetParent(dlg), WM_COMMAND, wp, lp);
      return TRUE;
    case WM_HELP:
      ShowHelpTopic(u"ButtonView");
      return TRUE;
    default:
      return FALSE;
  }
}

INT_PTR SecurityManagerProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  CertKeeperState& app = App();
  switch (msg) {
    case WM_INITDIALOG: {
      app.mainDialog = dlg;
      app.buttonsShown = true;
      PrepareDialog(dlg);
      app.tabs = GetDlgItem(dlg, IDC_TABS);
      app.buttonBar = CreateDialogParamW(app.instance, MAKEINTRESOURCEW(IDD_BUTTON_BAR), dlg, ButtonView, 0);
      RECT bar{};
      GetWindowRect(app.buttonBar, &bar);
      g_barHeight = bar.bottom - bar.top;
      InsertTab(app.tabs, 0, u"Certs");
      app.certView = CreateDialogParamW(app.instance, MAKEINTRESOURCEW(IDD_CERT_VIEW), dlg, CertView, 0);
      InsertTab(app.tabs, 1, u"PACs");
      app.pacView = CreateDialogParamW(app.instance, MAKEINTRESOURCEW(IDD_PAC_VIEW), dlg, PACView, 0);
      switch (app.mode) {
        case CK_MODE_SECURITY_MANAGER:
          // TCM_SETCURSEL sends no TCN_SELCHANGE, so each mode has to call ShowView itself.
          SendMessageW(app.tabs, TCM_SETCURSEL, 0, 0);
          ShowView(0);
          SetFocus(CertList());
          break;
        case CK_MODE_CERT_MANAGER:
          // The hidden control still needs its selection: CurrentTab reads it to route commands,
          // menus and help.
          ShowWindow(app.tabs, SW_HIDE);
          SetWindowTextW(dlg, CK_TITLE_CERT_MANAGER);
          SendMessageW(app.tabs, TCM_SETCURSEL, 0, 0);
          ShowView(0);
          SetFocus(CertList());
          break;
        case CK_MODE_PAC_MANAGER:
          ShowWindow(app.tabs, SW_HIDE);
          SetWindowTextW(dlg, CK_TITLE_PAC_MANAGER);
          SendMessageW(app.tabs, TCM_SETCURSEL, 1, 0);
          ShowView(1);
          SetFocus(PacTree());
          break;
        default:
          // The import mode: both tabs, none chosen until the user picks one.
          SetWindowTextW(dlg, CK_TITLE_CERT_IMPORT);
          SendMessageW(app.tabs, TCM_SETCURSEL, static_cast<WPARAM>(-1), 0);
          ShowView(-1);
          break;
      }
      // Comes after all the child windows exist, since the layout moves the tabs, the bar and both
      // views.
      LayoutSecurityManager(dlg);
      UpdateButtons();
      // FALSE keeps the focus set above; TRUE would let the dialog manager give it to its default
      // control.
      return FALSE;
    }
    case WM_SIZE:
      // A size message can arrive before WM_INITDIALOG has set the tab control, or after
      // WM_DESTROY has cleared it.
      if (app.tabs) LayoutSecurityManager(dlg);
      return TRUE;
    case WM_NOTIFY: {
      auto* hdr = reinterpret_cast<const NMHDR*>(lp);
      if (hdr->idFrom == static_cast<UINT_PTR>(IDC_TABS) && hdr->code == TCN_SELCHANGE) {
        ShowView(CurrentTab());
        UpdateButtons();
        return TRUE;
      }
      return FALSE;
    }
    case WM_HELP:
      ShowHelpTopic(CurrentTab() == 1 ? u"PACView" : u"CertView");
      return TRUE;
    case WM_CONTEXTMENU:
      // Posted, so the menu opens after this message has been handled. The GET_X/Y macros keep the
      // sign, and the casts in the menu case bring back a negative coordinate such as -5.
      PostMessageW(dlg, CurrentTab() == 1 ? WM_SECMGR_PAC_MENU : WM_SECMGR_CERT_MENU,
                   static_cast<WPARAM>(GET_X_LPARAM(lp)), static_cast<LPARAM>(GET_Y_LPARAM(lp)));
      return TRUE;
    case WM_SYSCHAR:
      if (wp == u'm' || wp == u'M') {
        OpenMenuFromKeyboard();
        return TRUE;
      }
      return FALSE;
    case WM_CHAR:
      if (wp == u'\r') {
        OpenMenuFromKeyboard();
        return TRUE;
      }
      return FALSE;
    case WM_COMMAND: {
      const UINT id = LOWORD(wp);
      const bool pacs = CurrentTab() == 1;
      switch (id) {
        case IDOK:
          // OK from a control or with a notification closes; the Enter key opens the menu.
          if (lp || HIWORD(wp))
            EndDialog(dlg, IDOK);
          else
            OpenMenuFromKeyboard();
          return TRUE;
        case IDCANCEL:
        case IDM_EXIT:
          EndDialog(dlg, IDCANCEL);
          return TRUE;
        case IDC_PROPERTIES_BUTTON:
        case IDM_PROPERTIES:
        case IDM_PROPERTIES_KEY:
          if (pacs)
            ShowPacProperties(dlg);
          else
            ShowCertProperties(dlg);
          return TRUE;
        case IDC_DELETE_BUTTON:
        case IDM_DELETE:
        case IDM_DELETE_KEY:
          if (pacs)
            DeleteSelectedPac(dlg);
          else
            DeleteCurrentCert(dlg);
          UpdateButtons();
          return TRUE;
        case IDC_IMPORT_BUTTON:
        case IDM_IMPORT:
          if (pacs)
            ImportPacFile(dlg);
          else
            RunCertImport(dlg);
          return TRUE;
        case IDM_VIEW_BUTTONS:
        case IDM_HIDE_BUTTONS:
          // The layout below gives the bar's height to the views or takes it back; the next pop-up
          // menu reads the same flag for its check marks.
          app.buttonsShown = id == IDM_VIEW_BUTTONS;
          LayoutSecurityManager(dlg);
          return TRUE;
        default:
          return FALSE;
      }
    }
    case WM_SECMGR_CERT_MENU:
    case WM_SECMGR_PAC_MENU:
      TrackViewMenu(msg == WM_SECMGR_PAC_MENU, static_cast<int>(wp), static_cast<int>(lp));
      return TRUE;
    case WM_SECMGR_REFRESH_CERTS:
      ReloadCertificates();
      return TRUE;
    case WM_SECMGR_REFRESH_PACS:
      FillPacTree();
      return TRUE;
    case WM_SECMGR_UPDATE_BUTTONS:
      UpdateButtons();
      return TRUE;
    case WM_ACTIVATE:
      HandleSettingChange(dlg);
      // FALSE leaves the message to the dialog's default handling as well.
      return FALSE;
    case WM_SETTINGCHANGE:
      if (wp == SPI_SETSIPINFO) HandleSettingChange(dlg);
      return FALSE;
    case WM_DESTROY:
      // Cleared handles make CurrentTab, UpdateButtons and WM_SIZE treat the windows as absent
      // from here on.
      app.mainDialog = nullptr;
      app.tabs = nullptr;
      app.buttonBar = nullptr;
      return FALSE;
    default:
      return FALSE;
  }
}
