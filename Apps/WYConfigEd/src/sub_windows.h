// The windows the main dialog and the command line open: Find WLANs (104) is find_wlans.h,
// Manage Profiles is manage_profiles.h, Options (105 on a Pocket PC of 4.20 and above, else
// 239) is here. Each is an object whose constructor runs its dialog modally and which is
// deleted right after. For now Options runs its dialog from its template, records itself as
// the main window when none is recorded yet, and ends on close.
#pragma once

#include "find_wlans.h"
#include "plat/dialogs.h"

class COptionsDlg {
 public:
  explicit COptionsDlg(HWND parent);
  virtual ~COptionsDlg() = default;
};
