/*
 * Runs the modal access-password prompt and turns its end code into an accept flag. On OK the
 * dialog procedure compares the entry with the text in the options model: a match ends the dialog
 * with 1, a mismatch shows an error box and leaves it open, and closing ends it with 0. The
 * constructor and the procedure share one busy flag, so one such dialog can run at a time.
 */
#include "password_dlg.h"

#include "editor_state.h"
#include "kvcrypto/wipe.h"
#include "msgbox.h"
#include "options_model.h"
#include "plat/resources.h"
#include "resource_ids.h"

using namespace wyconfiged;

namespace {

constexpr int kEntryUnits = 64;  // at most 63 characters are compared
bool g_busy = false;

INT_PTR HandlePassword(HWND dlg, UINT msg, WPARAM wp, LPARAM) {
  switch (msg) {
    case WM_INITDIALOG:
      if (PocketPcPath() && CreateEmptyMenuBar(dlg) && Editor().shellEntries.sipPreference)
        Editor().shellEntries.sipPreference(dlg, SIP_FORCEDOWN);
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wp) == IDOK) {
        HWND edit = GetDlgItem(dlg, IDC_PASSWORD);
        const DWORD n = static_cast<DWORD>(GetWindowTextLengthW(edit));
        WCHAR entry[kEntryUnits] = {};
        GetWindowTextW(edit, entry, kEntryUnits);
        COptionsModel* model = Editor().optionsModel;
        const BOOL match = model && model->Record() && COptionsModel::CompareText(model->Record()->pszLockPassword, entry, n);
        // Wiped before the branch, so a match and a mismatch both clear the buffer.
        kvcrypto::SecureWipe(entry, sizeof entry);
        if (match)
          EndDialog(dlg, 1);
        else
          CMsgBox(Editor().instance).ShowError(dlg, IDS_ERROR, IDS_INCORRECT_PASSWORD);
      }
      return TRUE;
    case WM_CLOSE:
      EndDialog(dlg, 0);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

INT_PTR EditorPasswordProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  if (g_busy) return FALSE;
  g_busy = true;
  const INT_PTR r = HandlePassword(dlg, msg, wp, lp);
  g_busy = false;
  return r;
}

CEditorPasswordDlg::CEditorPasswordDlg(HWND owner) {
  COptionsModel* model = Editor().optionsModel;
  if (!model || !model->HasPassword()) {
    result_ = 1;
    return;
  }
  // A flag left set would make the procedure ignore WM_INITDIALOG.
  g_busy = false;
  const INT_PTR r =
      DialogBoxParamW(Editor().instance, MAKEINTRESOURCEW(IDD_PASSWORD), owner, EditorPasswordProc, 0);
  result_ = r == 1 ? 1 : 0;
}
