// The main dialog "Config Editor" (resource 101) with its three buttons.
#pragma once

#include "plat/dialogs.h"

INT_PTR ConfigEditorProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp);
// Enables or disables the buttons 1001, 1000 and 1002 together.
void EnableMainButtons(HWND dlg, BOOL enable);
