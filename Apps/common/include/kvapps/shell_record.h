// The shell record of the page-frame programs (the status and diagnostics programs): the
// shell helpers of "AYGSHELL.dll" bound by name, the OS version and the platform type, from
// which the frame chooses its layout.
#pragma once

#include "plat/aygshell.h"
#include "plat/modules.h"
#include "plat/types.h"

typedef BOOL (*PFN_SHInitDialog)(PSHINITDLGINFO);
typedef BOOL (*PFN_SHCreateMenuBar)(SHMENUBARINFO*);
typedef BOOL (*PFN_SHFullScreen)(HWND, DWORD);
typedef BOOL (*PFN_SHDoneButton)(HWND, DWORD);
typedef BOOL (*PFN_SHSipPreference)(HWND, SIPSTATE);
typedef BOOL (*PFN_SHSipInfo)(UINT, UINT, PVOID, UINT);
typedef DWORD (*PFN_SHRecognizeGesture)(SHRGINFO*);

// Platform types of the record.
inline constexpr DWORD SHELL_PLATFORM_OTHER = 0;
inline constexpr DWORD SHELL_PLATFORM_WINCE = 1;
inline constexpr DWORD SHELL_PLATFORM_POCKETPC = 2;

struct SHELL_RECORD {
  HMODULE aygshell;    // NULL when "AYGSHELL.dll" did not load
  DWORD osVersion;     // major x 256 + minor; 0 until probed
  DWORD platformType;  // SHELL_PLATFORM_*
  PFN_SHRecognizeGesture SHRecognizeGesture;  // bound, never called
  PFN_SHInitDialog SHInitDialog;
  PFN_SHSipPreference SHSipPreference;
  PFN_SHSipInfo SHSipInfo;
  PFN_SHCreateMenuBar SHCreateMenuBar;
  PFN_SHDoneButton SHDoneButton;
  PFN_SHFullScreen SHFullScreen;  // NULL when not asked for
};

namespace kvapps {

// Loads "AYGSHELL.dll" and looks up its helpers by name (SHFullScreen only when asked);
// each entry stays NULL when absent. The library stays loaded for the program's life.
void LoadShellHelpers(SHELL_RECORD* shell, bool withFullScreen);

// The OS version (GetVersionExW: major x 256 + minor, 0 when it fails) and the platform type:
// SPI_GETPLATFORMTYPE upper-cased, 1 when it holds "WINCE", else 2 when it holds "POCKETPC",
// else 0 (also when the query fails).
void ProbePlatform(SHELL_RECORD* shell);

// Pocket PC mode: platform type 2 and an OS version value above 1055 (0x41F).
bool IsPocketPcMode(const SHELL_RECORD& shell);

}  // namespace kvapps
