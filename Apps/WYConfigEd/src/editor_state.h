// The editor's process-wide state: the services API and shell bindings, the platform, the
// radio capabilities snapshot, the main window and busy flags, and the objects the windows
// share. Every window of the editor reads it; the start-up fills it (startup.cpp) and clears
// it again when the editor ends.
#pragma once

#include <vector>

#include "plat/aygshell.h"
#include "plat/types.h"
#include "regulatory/tables.h"
#include "wys/radio_records.h"
#include "wysapi/wysapi.h"

class COptionsModel;
class CEditorPasswordDlg;
class CProfileWizard;

namespace wyconfiged {

// The shell helpers the editor binds by name (NULL when absent).
typedef DWORD (*PFN_SHRecognizeGesture)(SHRGINFO*);
typedef BOOL (*PFN_SHInitDialog)(PSHINITDLGINFO);
typedef BOOL (*PFN_SHSipPreference)(HWND, SIPSTATE);
typedef BOOL (*PFN_SHSipInfo)(UINT, UINT, PVOID, UINT);
typedef BOOL (*PFN_SHCreateMenuBar)(SHMENUBARINFO*);
typedef BOOL (*PFN_SHFullScreen)(HWND, DWORD);
typedef BOOL (*PFN_SHDoneButton)(HWND, DWORD);
typedef LONG (*PFN_DMProcessConfigXML)(LPCWSTR, DWORD, LPWSTR*);
typedef BOOL (*PFN_SHHandleWMSettingChange)(HWND, WPARAM, LPARAM, SHACTIVATEINFO*);

struct ShellEntries {
  PFN_SHRecognizeGesture recognizeGesture = nullptr;
  PFN_SHInitDialog initDialog = nullptr;
  PFN_SHSipPreference sipPreference = nullptr;
  PFN_SHSipInfo sipInfo = nullptr;
  PFN_SHCreateMenuBar createMenuBar = nullptr;
  PFN_SHFullScreen fullScreen = nullptr;
  PFN_SHDoneButton doneButton = nullptr;
  PFN_DMProcessConfigXML processConfigXml = nullptr;
  // Not among the entries the start-up needs: bound when the shell has it, so the full-screen
  // lists follow the input panel.
  PFN_SHHandleWMSettingChange handleSettingChange = nullptr;
};

// The platform values.
inline constexpr DWORD kPlatformOther = 0;
inline constexpr DWORD kPlatformWinCE = 1;
inline constexpr DWORD kPlatformPocketPC = 2;
inline constexpr DWORD kOsVersion420 = 0x420;

// The busy flags of the main dialog.
inline constexpr DWORD kBusyFindWlans = 1;
inline constexpr DWORD kBusyManageProfiles = 2;
inline constexpr DWORD kBusyOptions = 4;

struct EditorState {
  HINSTANCE instance = nullptr;
  HMODULE servicesApi = nullptr;
  PFN_WYS_GetCurrentProfile getCurrentProfile = nullptr;
  PFN_WYS_GetProfileList getProfileList = nullptr;
  PFN_WYS_InitAPI initApi = nullptr;
  PFN_WYS_IsKovaneDisabled isKovaneDisabled = nullptr;
  HMODULE shell = nullptr;
  ShellEntries shellEntries;
  DWORD platform = kPlatformOther;
  DWORD osVersion = 0;  // major x 256 + minor
  WYS_RadioCaps radioCaps{};
  HWND mainWindow = nullptr;
  DWORD busyFlags = 0;
  COptionsModel* optionsModel = nullptr;
  CEditorPasswordDlg* passwordDlg = nullptr;
  CProfileWizard* wizard = nullptr;
  std::vector<regulatory::CountryRow> countries;  // the working country list
  DWORD uiThread = 0;                             // the thread that runs the windows
  HWND policyWindow = nullptr;                    // takes the policy watcher's close request
};

EditorState& Editor();

// True on a Pocket PC of OS 4.20 or above whose shell helpers are bound: the full-screen
// forms of the windows.
bool PocketPcPath();

// The shell's empty menu bar on a dialog; false when the shell has none or refuses it.
bool CreateEmptyMenuBar(HWND dlg);

// The Pocket PC form of a full-screen window: the empty menu bar, the input panel down, the
// window sized to the visible desktop (less the menu bar unless the panel is on and docked)
// and the Done button.
void ShowPocketPcForm(HWND dlg);
// Places a fixed-size window of the editor (the profile editor, Options: `side` pixels square)
// at (0, 0) on a screen of exactly that size, else at (`offset`, `offset`), moved down where
// its caption bar (drawn above the window) would lie over the task bar: it then begins just
// below the task bar's caption-bar-high strip.
void PlaceFixedWindow(HWND dlg, int side, int offset);
// A full-screen list window of the Pocket PC form hands a setting change (the input panel
// shown or hidden) to the shell, which sizes it to the visible desktop, and its list follows
// its client area. Nothing in the other forms or without the shell's entry.
void FollowSettingChange(HWND dlg, HWND list, WPARAM wp, LPARAM lp);

// A services API entry looked up by name at its use (NULL when the library lacks it).
template <typename Fn>
Fn ServicesEntry(const char* name);

// Debug output of the editor (OutputDebugStringW).
void DebugText(const char16_t* text);

// Starts the help viewer "peghelp.exe" with the topic.
void ShowHelp(LPCWSTR url);

}  // namespace wyconfiged

#include "plat/modules.h"

template <typename Fn>
Fn wyconfiged::ServicesEntry(const char* name) {
  HMODULE m = Editor().servicesApi;
  return m ? reinterpret_cast<Fn>(GetProcAddress(m, name)) : nullptr;
}
