// The HTML view control of "HTMLView.DLL": a window class that shows a page.
//
// A program loads "HTMLView.DLL" by name, calls InitHTMLControl with its instance (which
// registers the window class "DISPLAYCLASS" for the whole process) and makes a child window
// of that class; DTM_NAVIGATE (lParam: the page's address, a NUL-terminated UTF-16 text)
// shows a page.
//
// What this stand-in shows: a "file:///" address names a file of the device's file system
// ("file:///windows/LogonBroker.htm" is \windows\LogonBroker.htm); its text is shown with the
// markup left out (tags dropped, the head, scripts and styles skipped, block elements and
// <br> starting new lines, the common character entities decoded, runs of blanks collapsed).
// A missing file, a path that leaves the device's file system, or any other address shows
// an empty view. The text shown is the window's text (WM_GETTEXT). Every address navigated
// to is recorded, one line each (UTF-8), in <device root>/run/htmlview/navigations.log.
//
// The library loads unless the device setting "HtmlView" is "0" (a device without it).
#pragma once

#include "plat/windows.h"

KV_EXPORTS_BEGIN

#define WC_HTML u"DISPLAYCLASS"
#define DTM_NAVIGATE (WM_USER + 120)
static_assert(DTM_NAVIGATE == 1144);

extern "C" {
// Registers the class "DISPLAYCLASS" (also when it is registered already): TRUE, or FALSE
// with the last error of the registration.
BOOL InitHTMLControl(HINSTANCE hinst);
}

KV_EXPORTS_END
