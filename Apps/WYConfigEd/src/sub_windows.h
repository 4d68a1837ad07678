// The windows the main dialog and the command line open: Find WLANs (104) and Options (105
// on a Pocket PC of 4.20 and above, else 239); Manage Profiles is manage_profiles.h. Each is
// an object whose constructor runs its dialog modally and which is deleted right after. For
// now each runs its dialog from its template, records itself as the main window when none is
// recorded yet, and ends on close (Find WLANs ends with 1000, asking for Manage Profiles next, when its close
// request carries 1000).
#pragma once

#include "plat/dialogs.h"

class CFindWLANsDlg {
 public:
  explicit CFindWLANsDlg(HWND parent);
  virtual ~CFindWLANsDlg() = default;
  bool GoToManage() const { return goToManage_; }

 private:
  bool goToManage_ = false;
};

class COptionsDlg {
 public:
  explicit COptionsDlg(HWND parent);
  virtual ~COptionsDlg() = default;
};
