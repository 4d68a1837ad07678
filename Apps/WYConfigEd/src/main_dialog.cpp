/*
 * Runs the editor's main dialog, whose three buttons each open a sub-window. ConfigEditorProc
 * passes button commands to OnCommand, which starts a sub-window through RunBusy only while no
 * busy flag is set in the shared EditorState. Afterwards the focus goes back to the button that
 * was pressed. Finding networks can lead straight on to managing profiles.
 */
#include "main_dialog.h"

#include "editor_state.h"
#include "plat/metrics.h"
#include "resource_ids.h"
#include "manage_profiles.h"
#include "sub_windows.h"

using namespace wyconfiged;

namespace {

// The Pocket PC form: full screen with an empty menu bar and the Done button, sized to the
// visible desktop (less the menu bar unless the input panel is on and docked).
void InitPocketPcForm(HWND dlg) {
  EditorState& e = Editor();
  const ShellEntries& s = e.shellEntries;
  if (s.initDialog) {
    SHINITDLGINFO init{SHIDIM_FLAGS, dlg, SHIDIF_SIZEDLGFULLSCREEN};
    s.initDialog(&init);
  }
  ShowPocketPcForm(dlg);
}

void Focus(HWND dlg, int id) { SetFocus(GetDlgItem(dlg, id)); }

// Runs a sub-window with the main buttons disabled and its busy flag set.
template <typename Window>
void RunBusy(HWND dlg, DWORD flag, bool* goToManage = nullptr) {
  EditorState& e = Editor();
  e.busyFlags |= flag;
  EnableMainButtons(dlg, FALSE);
  // CFindWLANsDlg and CManageProfilesDlg run their dialog modally inside the constructor, so for
  // them the flag and the disabled buttons last until the window has closed.
  auto* window = new Window(nullptr);
  e.busyFlags &= ~flag;
  EnableMainButtons(dlg, TRUE);
  // Only window types that have GoToManage compile this branch; the answer must be read before the
  // delete.
  if constexpr (requires { window->GoToManage(); }) {
    if (goToManage) *goToManage = window->GoToManage();
  }
  delete window;
}

void OnCommand(HWND dlg, int id) {
  EditorState& e = Editor();
  switch (id) {
    case IDOK:
    case IDCANCEL:
      PostMessageW(dlg, WM_CLOSE, 0, 0);
      return;
    case IDC_FIND_WLANS: {
      if (e.busyFlags) {
        Focus(dlg, IDC_FIND_WLANS);
        return;
      }
      bool manage = false;
      RunBusy<CFindWLANsDlg>(dlg, kBusyFindWlans, &manage);
      if (!manage) {
        Focus(dlg, IDC_FIND_WLANS);
        return;
      }
      // RunBusy has cleared its own flag by now, so a nonzero value here means another sub-window
      // is marked open and Manage Profiles is skipped.
      if (!e.busyFlags) RunBusy<CManageProfilesDlg>(dlg, kBusyManageProfiles);
      Focus(dlg, IDC_FIND_WLANS);
      return;
    }
    case IDC_MANAGE_PROFILES:
      if (!e.busyFlags) RunBusy<CManageProfilesDlg>(dlg, kBusyManageProfiles);
      Focus(dlg, IDC_MANAGE_PROFILES);
      return;
    case IDC_OPTIONS:
      if (!e.busyFlags) RunBusy<COptionsDlg>(dlg, kBusyOptions);
      Focus(dlg, IDC_OPTIONS);
      return;
    default:
      return;
  }
}

}  // namespace

void EnableMainButtons(HWND dlg, BOOL enable) {
  for (int id : {IDC_FIND_WLANS, IDC_MANAGE_PROFILES, IDC_OPTIONS}) EnableWindow(GetDlgItem(dlg, id), enable);
}

INT_PTR ConfigEditorProc(HWND dlg, UINT msg, WPARAM wp, LPARAM) {
  EditorState& e = Editor();
  switch (msg) {
    case WM_INITDIALOG:
      e.mainWindow = dlg;
      if (PocketPcPath()) InitPocketPcForm(dlg);
      e.busyFlags = 0;
      return TRUE;
    case WM_COMMAND:
      // Id 0 belongs to no control handled here; it is dropped but still reported as handled.
      if (static_cast<int>(LOWORD(wp)) > 0) OnCommand(dlg, LOWORD(wp));
      return TRUE;
    case WM_CLOSE:
      EndDialog(dlg, 1);
      return TRUE;
    case WM_DESTROY:
      DebugText(u"WM_DESTROY called in ConfigEditorProc\r\n");
      EndDialog(dlg, 1);
      return TRUE;
    default:
      return FALSE;
  }
}
