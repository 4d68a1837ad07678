// The clipboard (Unicode text) and MessageBeep.
//
// The clipboard holds one text for the whole device, shared by its processes (kept in
// <device root>/run/clipboard.txt). GetClipboardData answers a handle that is
// the address of the NUL-terminated text, valid until the clipboard changes (the handheld
// platform's memory handles are addresses too); SetClipboardData takes such an address and
// keeps a copy. Only CF_UNICODETEXT is kept. MessageBeep makes no sound: the driver reads
// the beeps back.
#pragma once

#include "plat/windows.h"

KV_EXPORTS_BEGIN

#define CF_UNICODETEXT 13
#ifndef ERROR_CLIPBOARD_NOT_OPEN
#define ERROR_CLIPBOARD_NOT_OPEN 1418L
#endif

// Open by one thread of the device at a time (another: ERROR_ACCESS_DENIED); the calls below need
// it open on the calling thread (ERROR_CLIPBOARD_NOT_OPEN).
BOOL OpenClipboard(HWND hWndNewOwner);
BOOL CloseClipboard();
BOOL EmptyClipboard();
HANDLE SetClipboardData(UINT uFormat, HANDLE hMem);
HANDLE GetClipboardData(UINT uFormat);
BOOL IsClipboardFormatAvailable(UINT format);

#define MB_OK_BEEP 0xFFFFFFFF
BOOL MessageBeep(UINT uType);

KV_EXPORTS_END
