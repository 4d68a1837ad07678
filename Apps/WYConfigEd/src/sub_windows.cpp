/*
 * Runs the Options dialog modally from its object's constructor, which returns once the dialog has
 * closed.
 */
#include "sub_windows.h"

#include "editor_state.h"
#include "plat/resources.h"
#include "resource_ids.h"

using namespace wyconfiged;

namespace {

constexpr int kGoToManage = 1000;

INT_PTR SubWindowProc(HWND dlg, UINT msg, WPARAM wp, LPARAM) {
  switch (msg) {
    case WM_INITDIALOG:
      // Recorded only when no window is yet, so a dialog opened over the main window does not
      // replace the one the policy close destroys.
      if (!Editor().mainWindow) Editor().mainWindow = dlg;
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL) PostMessageW(dlg, WM_CLOSE, 0, 0);
      return TRUE;
    case WM_CLOSE:
      EndDialog(dlg, LOWORD(wp) == kGoToManage ? kGoToManage : 1);
      return TRUE;
    default:
      return FALSE;
  }
}

INT_PTR Run(UINT templateId, HWND parent) {
  return DialogBoxParamW(Editor().instance, MAKEINTRESOURCEW(templateId), parent, SubWindowProc, 0);
}

}  // namespace

COptionsDlg::COptionsDlg(HWND parent) { Run(PocketPcPath() ? IDD_OPTIONS_POCKETPC : IDD_OPTIONS, parent); }
