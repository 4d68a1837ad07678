// The screen's measures: GetSystemMetrics, and SPI_GETWORKAREA of SystemParametersInfoW
// (plat/sysinfo.h), answered from the device settings "ScreenWidth" (240), "ScreenHeight"
// (320) and "TaskBarHeight" (26, the task bar across the top; the work area is the screen
// below it).
#pragma once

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
#define SM_CXSMICON 49
#define SM_CYSMICON 50

#define SPI_GETWORKAREA 48

// 0 for a measure it does not know.
int GetSystemMetrics(int nIndex);

KV_EXPORTS_END
