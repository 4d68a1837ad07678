// The screen's measures: GetSystemMetrics, and SPI_GETWORKAREA of SystemParametersInfoW
// (plat/sysinfo.h), answered from the device settings "ScreenWidth" (240), "ScreenHeight"
// (320) and "TaskBarHeight" (26, the task bar across the top; the work area is the screen
// below it).
#pragma once

#include <cstddef>

#include "plat/windows.h"

KV_EXPORTS_BEGIN

#define SM_CXSCREEN 0
#define SM_CYSCREEN 1
#define SM_CXVSCROLL 2
#define SM_CYHSCROLL 3
#define SM_CYCAPTION 4
#define SM_CXBORDER 5
#define SM_CYBORDER 6
#define SM_CXICON 11
#define SM_CYICON 12
#define SM_CXDOUBLECLK 36
#define SM_CYDOUBLECLK 37
#define SM_CXSMICON 49
#define SM_CYSMICON 50

#define SPI_GETWORKAREA 48

// The soft input panel (SystemParametersInfoW SPI_GETSIPINFO / SPI_SETSIPINFO). One panel
// per process, docked above the menu bar at the bottom of the screen (80 pixels high,
// 26 above the bottom) and off until a program turns it on. The visible desktop is the work
// area less the panel when it is on. While on, the panel is a keyboard: a tap on a key types
// it into the focus of the process's window in front (kvwin::InputPanelKeys). Getting needs
// cbSize of at least 44 (the handheld's record is 48 bytes; pvImData is written only when the
// whole record here is given); setting takes fdwFlags and rcSipRect.
#define SPI_SETSIPINFO 224
#define SPI_GETSIPINFO 225

#define SIPF_OFF 0x00000000
#define SIPF_ON 0x00000001
#define SIPF_DOCKED 0x00000002
#define SIPF_LOCKED 0x00000004

typedef struct tagSIPINFO {
  DWORD cbSize;
  DWORD fdwFlags;
  RECT rcVisibleDesktop;
  RECT rcSipRect;
  DWORD dwImDataSize;
  void* pvImData;
} SIPINFO, *PSIPINFO;
static_assert(sizeof(SIPINFO) == 56);
static_assert(offsetof(SIPINFO, dwImDataSize) == 40);

// Turns the input panel on (SIPF_ON) or off (SIPF_OFF), keeping its place; the other flags
// stay. FALSE with ERROR_INVALID_PARAMETER for any other value.
BOOL SipShowIM(DWORD dwFlag);

// 0 for a measure it does not know. The second tap of a double tap lands within
// SM_CXDOUBLECLK x SM_CYDOUBLECLK pixels (centred on the first) and GetDoubleClickTime()
// milliseconds of it.
int GetSystemMetrics(int nIndex);
UINT GetDoubleClickTime();

KV_EXPORTS_END
