// The page frame of the status and diagnostics programs: one full-screen main dialog (101)
// with a numbered list of pages and a last row "Quit"; opening a row slides that page in
// from the right over the list, the back button (or the back and cancel commands) slides
// it out again. One source serves both programs; what differs between them (title and quit
// strings, the back button's pictures, the input panel's state, the shell calls at set-up,
// the help launcher) is the program's PAGE_FRAME_PROGRAM.
//
// Threads: everything here runs on the thread that runs the main dialog. Slides are paced
// by a window timer of 15 ms on the device clock, five frames each way; the thread keeps
// its message loop meanwhile, and a command that arrives during a slide first completes it.
#pragma once

#include <cstddef>

#include "kvapps/services_table.h"
#include "kvapps/shell_record.h"
#include "plat/commctrl.h"
#include "plat/dialogs.h"
#include "plat/gdi.h"
#include "plat/windows.h"
#include "wys/api_records.h"

// Messages between the frame and its pages.
#define WM_PAGE_HIDE (WM_USER + 100)  // to a page after it slid out; both parameters 0
#define WM_PAGE_SHOW (WM_USER + 101)  // to a page after it slid in (lParam: the data); to the
                                      // main dialog: show page wParam with data lParam
// The policy watcher's request to end the main dialog with 0, whatever page is shown.
#define WM_PAGE_FRAME_CLOSE (WM_USER + 104)

// Resources of the main dialog.
inline constexpr int IDD_PAGE_FRAME = 101;
inline constexpr int IDC_PAGE_LIST = 1000;
inline constexpr int IDC_PAGE_BACK = 1001;
inline constexpr int IDC_PAGE_TITLE = 1007;
inline constexpr int IDC_PAGE_IMAGE = 1008;

inline constexpr int PAGE_FRAME_MAX_PAGES = 20;
inline constexpr DWORD PAGE_FRAME_SIZE = 180;
// The band above the pages (title, back button).
inline constexpr int PAGE_FRAME_BAND = 18;
inline constexpr int PAGE_FRAME_SLIDE_FRAMES = 5;
inline constexpr UINT PAGE_FRAME_SLIDE_MS = 15;

// The state of one running frame; every field a 32-bit word (window handles as their
// 32-bit values).
struct PAGE_FRAME {
  DWORD size;                               // PAGE_FRAME_SIZE
  DWORD mainWindow;                         // the main dialog, set when the list is filled
  DWORD pageWindows[PAGE_FRAME_MAX_PAGES];  // the page dialog of each row; 0 = empty
  LONG currentRow;                          // row of the page shown; -1 while the list is shown
  DWORD rowCount;                           // row numbers taken so far (pages and "Quit")
  LONG rowOfPage[PAGE_FRAME_MAX_PAGES];     // for each page id the row showing it; -1 = none
  LONG quitRow;                             // row of "Quit"
};
static_assert(sizeof(PAGE_FRAME) == PAGE_FRAME_SIZE);
static_assert(offsetof(PAGE_FRAME, currentRow) == 88);
static_assert(offsetof(PAGE_FRAME, rowOfPage) == 96);
static_assert(offsetof(PAGE_FRAME, quitRow) == 176);

struct PAGE_FRAME_HOST;

// The program's page creator: adds its pages with PageFrameAddPage, in row order, each time
// the frame fills its list.
typedef void (*PAGE_CREATOR)(HWND mainDialog, HWND pageList, PAGE_FRAME_HOST* host);
// The program's help launcher: the topic of a page id (-1: no page shown, the main topic).
typedef void (*PAGE_HELP_LAUNCHER)(int pageId);

// What the program gives the frame beyond the host record.
struct PAGE_FRAME_PROGRAM {
  HINSTANCE instance;       // strings, dialogs and bitmaps are loaded from it
  UINT titleString;         // the frame's title (also put back into static 1007)
  UINT quitString;          // the text of the last row
  UINT backBitmaps[3];      // the back button: normal, pressed, focused
  SIPSTATE sipState;        // the input panel's state in the Pocket PC layout
  BOOL shellCallsAtInit;    // SHInitDialog, SHFullScreen and SHCreateMenuBar at set-up
  const SHELL_RECORD* shell;
  PAGE_CREATOR createPages;
  PAGE_HELP_LAUNCHER launchHelp;
};

// The host record: owned by the program, static for its whole run; each page dialog gets it
// as its creation parameter.
struct PAGE_FRAME_HOST {
  SERVICES_API_TABLE* services;     // the bound services API; the pages take it from here
  PAGE_FRAME* frame;                // written by PageFrameRun
  WYS_AdapterInfo* adapterInfo;     // the adapter information read at start
  const PAGE_FRAME_PROGRAM* program;
};

// Clears the frame record, stores its address in the host and runs dialog 101 modally;
// answers the dialog's result (0 after "Quit" or the cancel command on the list, -1 when the
// dialog could not be set up).
INT_PTR PageFrameRun(PAGE_FRAME_HOST* host);
// For a running frame: hides the shown page at once, empties the list, ends every page
// dialog, clears the frame record and fills the list anew through the page creator.
void PageFrameReset(PAGE_FRAME_HOST* host);
// For the page creator: takes the next row number, creates the page as a modeless child of
// the main dialog (the host as creation parameter) and inserts its row "%d) %s" (a title
// longer than 250 characters is shown as its first 255 characters without a number).
// Answers 1, or 0 when the dialog could not be created (the row number is used up).
BOOL PageFrameAddPage(HINSTANCE instance, int dialogId, HWND parent, DLGPROC proc, PAGE_FRAME_HOST* host, int pageId,
                      LPCWSTR title, HWND list);

INT_PTR CALLBACK PageFrameProc(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK PageListProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);

// The running frame's main dialog (NULL when none); safe from any thread.
HWND PageFrameMainWindow();
// Whether a slide is running (for tests and the live presenter's caller).
bool PageFrameSliding();

// ---- Drawing and conversions the pages share -----------------------------------------------

// A numeric text as a bar: the frame (light grey, black outline) from (left, top + 1) to
// (right - reserve, bottom - 1), its filled part in `colour`, the text in the number area of
// `reserve` = min(width, 25) pixels at the right. A text that does not begin with a digit or
// "-" is drawn plain; nothing without a rectangle or text, or when max <= min.
void DrawValueBar(HDC dc, const RECT* rect, LPCWSTR text, int minimum, int maximum, COLORREF colour);
// The rectangle as a rounded highlight (corners 5 x 5, the highlight brush, the black pen);
// the second one, when given, with the grey brush. The text colour stays the highlight text
// colour for the caller.
void DrawHighlight(HDC dc, const RECT* rect, const RECT* second);
// The rectangle as a rounded frame (5 x 5) on the window background, outlined with a
// dotted pen in the inverse of the window background colour.
void DrawFocusFrame(HDC dc, const RECT* rect);
// The owner-draw of one row of a page's two-column list: the row on the window background
// and each column's text on one line in its label rectangle; never highlighted. TRUE.
BOOL DrawPageRow(const DRAWITEMSTRUCT* item);
// Seconds since 1970-01-01 00:00 UTC to a SYSTEMTIME; FALSE for NULL or a time the
// conversion refuses.
BOOL TimeToSystemTime(LONG seconds, SYSTEMTIME* time);

// Text routines: a formatted print into a buffer of `units` (always terminated, cut to fit;
// the platform's wvsprintfW rules); 8-bit text widened (each byte one unit) and UTF-16 text
// narrowed (each unit's low byte), both cut to `units` with their terminator.
int PageFramePrint(WCHAR* buffer, size_t units, LPCWSTR format, ...);
void WidenText(const char* text, WCHAR* out, size_t units);
void NarrowText(const WCHAR* text, char* out, size_t units);
