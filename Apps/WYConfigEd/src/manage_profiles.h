// Manage Profiles (dialog 102): the service's profiles in its order, the current one marked by
// its icon, kept up to date by a thread timer, and the per-profile commands of the pop-up menu
// "Profile Management" (Connect, Add, Edit, Delete, Enable/Disable, Move Up, Move Down,
// Export). The object's constructor runs the window modally; its destructor stops the timer
// and releases the menu (the rows' pictures are one image list, loaded once for the process).
// One such window exists at a time.
#pragma once

#include <string>

#include "plat/dialogs.h"
#include "plat/types.h"

class CManageProfilesDlg {
 public:
  explicit CManageProfilesDlg(HWND parent);
  virtual ~CManageProfilesDlg();
  CManageProfilesDlg(const CManageProfilesDlg&) = delete;
  CManageProfilesDlg& operator=(const CManageProfilesDlg&) = delete;

 private:
  UINT_PTR timerId_ = 0;
  HINSTANCE instance_ = nullptr;
};

INT_PTR ManageProfileDialog(HWND dlg, UINT msg, WPARAM wp, LPARAM lp);

// The list windows' subclass procedure (Manage Profiles and Find WLANs): a character that
// matches the window's menu short-cut posts WM_CONTEXTMENU to the parent at (list width, list
// height), WM_CANCELMODE posts WM_CLOSE to it; every message then goes on to the list view.
LRESULT ListSubclassProc(HWND list, UINT msg, WPARAM wp, LPARAM lp);

namespace wyconfiged {

// Puts ListSubclassProc in front of the list with the short-cut (upper-cased, up to 5
// characters: "ALT-x" matches x on WM_SYSCHAR in either case, any other text its first
// character on WM_CHAR).
void SubclassList(HWND list, LPCWSTR shortCut);
// True when the character message matches the short-cut as above.
bool ShortCutMatches(LPCWSTR shortCut, UINT msg, WPARAM ch);

// The preset of the export's save dialog for a profile name: "\Application\WYS_PROFILE_" +
// name + ".reg", each piece added only while the whole stays under 260 characters. The name
// is taken without path separators, ":" or "..": each such character becomes "_", so the
// preset always names a file of "\Application".
std::u16string ExportPreset(LPCWSTR profileName);

// The icon index of a profile-list row by its flags: 6 not usable here, 7 enabled and
// cancelled by the user, 0 enabled, 1 disabled.
int RowIcon(DWORD flags);
// The icon index of the current profile by its record's flags, mode and encryption.
int CurrentIcon(DWORD flags, DWORD opMode, DWORD encryption);

}  // namespace wyconfiged
