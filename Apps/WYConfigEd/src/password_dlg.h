// CEditorPasswordDlg: the access-password prompt the editor shows at start when the global
// options hold a password. Attempts are not limited; the password is never shown or logged,
// and the copies the prompt makes of an entry are cleared.
#pragma once

#include "plat/dialogs.h"
#include "plat/types.h"

class CEditorPasswordDlg {
 public:
  // Result 1 without a password; otherwise runs dialog 134 and keeps its end code (0 when
  // the dialog cannot be made).
  explicit CEditorPasswordDlg(HWND owner);
  virtual ~CEditorPasswordDlg() = default;
  BOOL IsAccepted() const { return result_; }

 private:
  BOOL result_ = 0;
};

INT_PTR EditorPasswordProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp);
