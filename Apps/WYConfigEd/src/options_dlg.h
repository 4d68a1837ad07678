// The Options window (dialog 105 on a Pocket PC of 4.20 and above, else 239): the global
// options by category, Save, the access password's change and the two exports, all worked
// through the options model. COptionsDlg runs it modally when constructed.
#pragma once

#include "plat/dialogs.h"

class COptionsDlg {
 public:
  explicit COptionsDlg(HWND parent);
  virtual ~COptionsDlg() = default;
  COptionsDlg(const COptionsDlg&) = delete;
  COptionsDlg& operator=(const COptionsDlg&) = delete;
};

// The window's dialog procedure. A message that arrives while it still handles another (one
// of its boxes is open) gets the default handling.
INT_PTR OptionsDialog(HWND dlg, UINT msg, WPARAM wp, LPARAM lp);
