// The shell's window helpers of the AYGSHELL function set: full-screen dialogs, the empty
// menu bar, the Done button, the soft input panel and gestures.
//
// Like the rest of the module they live in "AYGSHELL.DLL" under their plain names, and the
// programs bind them by name. Whether the device has the module at all is the device
// setting "AygShell": "0" makes loading "AYGSHELL.DLL" fail (as on a device without the
// shell helpers), anything else (the default "1") lets it load.
//
// What they do:
//  - SHInitDialog: SHIDIF_SIZEDLGFULLSCREEN moves the dialog below the task bar at the full
//    width of the screen, down to the menu bar (to the bottom with
//    SHIDIF_FULLSCREENNOMENUBAR); SHIDIF_SIZEDLG does the same within the visible desktop
//    (the input panel's room taken off when it is on); SHIDIF_DONEBUTTON shows the Done
//    button; SHIDIF_SIPDOWN turns the input panel off; SHIDIF_EMPTYMENU adds an empty menu
//    bar.
//  - SHCreateMenuBar: only the empty bar (SHCMBF_EMPTYBAR) is offered; a bar from a
//    resource fails with ERROR_NOT_SUPPORTED. hwndMB receives the bar's window.
//  - SHFullScreen and SHDoneButton record their state on the window (the test driver reads
//    it and taps the Done button, which sends WM_COMMAND IDOK).
//  - SHSipPreference turns the input panel on (SIP_UP, SIP_INPUTDIALOG) or off (SIP_DOWN,
//    SIP_FORCEDOWN); SHSipInfo is SystemParametersInfoW's SPI_GETSIPINFO / SPI_SETSIPINFO.
//  - SHRecognizeGesture, asked while a button-down is handled, answers GN_CONTEXTMENU (with
//    SHRG_RETURNCMD) when the down is a tap and hold (the test driver's TapAndHold, the live
//    window's right button), which then takes the button-up; 0 for a tap.
//  - SHHandleWMSettingChange has nothing to do and answers TRUE.
//
// Records that carry handles are larger here than on the handheld; cbSize may hold either
// the handheld's size (given in the comments) or the size here.
#pragma once

#include <cstddef>

#include "plat/commctrl.h"
#include "plat/metrics.h"
#include "plat/windows.h"

KV_EXPORTS_BEGIN

typedef struct tagSHINITDLGINFO {
  DWORD dwMask;
  HWND hDlg;
  DWORD dwFlags;
} SHINITDLGINFO, *PSHINITDLGINFO;
static_assert(sizeof(SHINITDLGINFO) == 24);

#define SHIDIM_FLAGS 0x0001
#define SHIDIF_DONEBUTTON 0x0001
#define SHIDIF_SIZEDLG 0x0002
#define SHIDIF_SIZEDLGFULLSCREEN 0x0004
#define SHIDIF_SIPDOWN 0x0008
#define SHIDIF_FULLSCREENNOMENUBAR 0x0010
#define SHIDIF_EMPTYMENU 0x0020

// 36 bytes on the handheld.
typedef struct tagSHMENUBARINFO {
  DWORD cbSize;
  HWND hwndParent;
  DWORD dwFlags;
  UINT nToolBarId;
  HINSTANCE hInstRes;
  int nBmpId;
  int cBmpImages;
  HWND hwndMB;
  COLORREF clrBk;
} SHMENUBARINFO, *PSHMENUBARINFO;
static_assert(sizeof(SHMENUBARINFO) == 56);
static_assert(offsetof(SHMENUBARINFO, hwndMB) == 40);

#define SHCMBF_EMPTYBAR 0x0001
#define SHCMBF_HIDDEN 0x0002
#define SHCMBF_HIDESIPBUTTON 0x0004
#define SHCMBF_COLORBK 0x0008
#define SHCMBF_HMENU 0x0010

#define SHFS_SHOWTASKBAR 0x0001
#define SHFS_HIDETASKBAR 0x0002
#define SHFS_SHOWSIPBUTTON 0x0004
#define SHFS_HIDESIPBUTTON 0x0008
#define SHFS_SHOWSTARTICON 0x0010
#define SHFS_HIDESTARTICON 0x0020

#define SHDB_SHOW 0x0001
#define SHDB_HIDE 0x0002
#define SHDB_SHOWCANCEL 0x0004

typedef enum tagSIPSTATE {
  SIP_UP = 0,
  SIP_DOWN = 1,
  SIP_FORCEDOWN = 2,
  SIP_UNCHANGED = 3,
  SIP_INPUTDIALOG = 4,
} SIPSTATE;

// SHRecognizeGesture: flags, and the context-menu gesture it answers.
#define SHRG_RETURNCMD 0x00000001
#define SHRG_NOTIFYPARENT 0x00000002
#define SHRG_LONGDELAY 0x00000008
// GN_CONTEXTMENU, and NMRGINFO that controls send their parents with it: plat/commctrl.h.

typedef struct tagSHRGINFO {
  DWORD cbSize;
  HWND hwndClient;
  POINT ptDown;
  DWORD dwFlags;
} SHRGINFO, *PSHRGI;
static_assert(sizeof(SHRGINFO) == 32);

typedef struct tagSHACTIVATEINFO {
  DWORD cbSize;
  HWND hwndLastFocus;
  UINT fSipUp : 1;
  UINT fSipOnDeactivation : 1;
  UINT fActive : 1;
  UINT fReserved : 29;
} SHACTIVATEINFO, *PSHACTIVATEINFO;

extern "C" {

BOOL SHInitDialog(PSHINITDLGINFO pshidi);
BOOL SHCreateMenuBar(SHMENUBARINFO* pmbi);
BOOL SHFullScreen(HWND hwndRequester, DWORD dwState);
BOOL SHDoneButton(HWND hwndRequester, DWORD dwState);
BOOL SHSipPreference(HWND hwnd, SIPSTATE st);
BOOL SHSipInfo(UINT uiAction, UINT uiParam, PVOID pvParam, UINT fWinIni);
DWORD SHRecognizeGesture(SHRGINFO* shrg);
BOOL SHHandleWMSettingChange(HWND hwnd, WPARAM wParam, LPARAM lParam, SHACTIVATEINFO* psai);

}  // extern "C"

KV_EXPORTS_END
