// The profile editor "Profile Entry" (dialog 106): the dialog runner, the frame of its dialog
// procedure (re-entrancy, placement, help, closing, Finish, certificate notices) and the
// branch rules that keep the pages' branch indexes in step with the controls.
#pragma once

#include "plat/dialogs.h"

class CProfileEntryDlg {
 public:
  // Runs dialog 106 modally over the owner with the wizard's record; the cancelled flag is
  // set when the user left without finishing (result -2).
  explicit CProfileEntryDlg(HWND owner);
  virtual ~CProfileEntryDlg() = default;
  DWORD IsCancelled() const { return cancelled_; }
  INT_PTR Result() const { return result_; }

 private:
  DWORD cancelled_ = 0;
  INT_PTR result_ = 0;
};

INT_PTR ProfileEntryProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp);

// The fixed layout: 160 x 160 pixels at (0, 0) on a 160 x 160 screen, else at (40, 40), and
// every control of every page at its place in one column.
void LayoutProfileEntry(HWND dlg);

namespace wyconfiged {
// The dialog's results.
inline constexpr INT_PTR kProfileStored = 1001;
inline constexpr INT_PTR kProfileCancelled = -2;
}  // namespace wyconfiged
