// WYStatus's start, page set, help launcher and the helpers its pages share.
#include <cstring>

#include "kvapps/policy.h"
#include "kvapps/version_key.h"
#include "page_util.h"
#include "plat/kernel.h"
#include "plat/modules.h"
#include "wysapi/access_codes.h"
#include "wystatus/wystatus.h"

namespace wystatus {
namespace {

// LoadText and CreateStatusPages use this, so WinMain sets it before either runs, also on the path
// of a second instance.
HINSTANCE g_instance = nullptr;
// The table and the records below are lent by pointer through g_host to the frame and the pages,
// so they must outlive PageFrameRun.
SERVICES_API_TABLE g_table;
WCHAR g_apiVersion[WYSAPI_VERSION_TEXT_UNITS];
WYS_AdapterInfo g_adapter;
SHELL_RECORD g_shell;
PAGE_FRAME_PROGRAM g_program;
PAGE_FRAME_HOST g_host;

}  // namespace

HINSTANCE Instance() { return g_instance; }
SERVICES_API_TABLE& ServicesTable() { return g_table; }
PAGE_FRAME_HOST& FrameHost() { return g_host; }

std::u16string LoadText(UINT id) {
  // Texts longer than 255 characters are cut. The zeroed buffer makes an id without a string come
  // back empty.
  WCHAR buf[256] = {};
  LoadStringW(g_instance, id, buf, 256);
  return buf;
}

void SetUpList(HWND list, int width0, int width1) {
  SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
  LVCOLUMNW col{};
  col.mask = LVCF_WIDTH | LVCF_TEXT;
  col.pszText = const_cast<LPWSTR>(u"");
  col.cx = width0;
  SendMessageW(list, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&col));
  col.cx = width1;
  SendMessageW(list, LVM_INSERTCOLUMNW, 1, reinterpret_cast<LPARAM>(&col));
}

// The item count serves as the index, which places the row after the last one. If the insert
// fails, the value is not written and the negative result is returned.
int AppendRow(HWND list, const std::u16string& label, const std::u16string& value) {
  LVITEMW it{};
  it.mask = LVIF_TEXT;
  it.iItem = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
  it.pszText = const_cast<LPWSTR>(label.c_str());
  const int row = static_cast<int>(SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&it)));
  if (row >= 0) SetCell(list, row, 1, value);
  return row;
}

void SetCell(HWND list, int row, int column, const std::u16string& text) {
  LVITEMW it{};
  // The message takes the row in wParam; only the column and the text are read from the item.
  it.iSubItem = column;
  it.pszText = const_cast<LPWSTR>(text.c_str());
  SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&it));
}

std::u16string Cell(HWND list, int row, int column) {
  // A cell's text beyond 255 characters is cut.
  WCHAR buf[256] = {};
  LVITEMW it{};
  it.iSubItem = column;
  it.pszText = buf;
  it.cchTextMax = 256;
  SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&it));
  return buf;
}

void FitColumn(HWND list, int column) { SendMessageW(list, LVM_SETCOLUMNWIDTH, column, LVSCW_AUTOSIZE); }

INT_PTR StaticColours(HDC dc, int backgroundColour) {
  SetTextColor(dc, GetSysColor(COLOR_STATICTEXT));
  SetBkMode(dc, TRANSPARENT);
  // The brush belongs to the system: the dialog procedures return it as it is, and nobody may
  // delete it.
  return reinterpret_cast<INT_PTR>(GetSysColorBrush(backgroundColour));
}

const WCHAR* HelpTopic(int pageId) {
  switch (pageId) {
    case kSignalPage:
      return u"KovaneHelp\\wystatus.htm#signal";
    case kProfilePage:
      return u"KovaneHelp\\wystatus.htm#curprof";
    case kIpv4Page:
      return u"KovaneHelp\\wystatus.htm#ipv4status";
    case kVersionsPage:
      return u"KovaneHelp\\wystatus.htm#version";
    case kLogPage:
      return u"KovaneHelp\\wystatus.htm#log";
    default:
      return u"KovaneHelp\\wystatus.htm#main";
  }
}

// The topic is the whole command line, with no program name in front. It is copied to a string
// because CreateProcessW takes a writable buffer. If the start fails, nothing is shown. Closing
// the handles does not end the help program.
void LaunchHelp(int pageId) {
  std::u16string line = HelpTopic(pageId);
  PROCESS_INFORMATION pi{};
  if (CreateProcessW(u"peghelp.exe", line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi)) {
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
  }
}

void CreateStatusPages(HWND mainDialog, HWND pageList, PAGE_FRAME_HOST* host) {
  struct Page {
    UINT title;
    int dialog;
    DLGPROC proc;
    int id;
  };
  // Pages are added in the order of this table, which differs from the order of the title ids: the
  // log (5) comes before the versions (4).
  static const Page kPages[] = {
      {1, 102, SignalPageProc, kSignalPage},   {2, 104, ProfilePageProc, kProfilePage},
      {3, 105, Ipv4PageProc, kIpv4Page},       {5, 123, LogPageProc, kLogPage},
      {4, 106, VersionPageProc, kVersionsPage},
  };
  for (const Page& p : kPages)
    PageFrameAddPage(g_instance, p.dialog, mainDialog, p.proc, host, p.id, LoadText(p.title).c_str(), pageList);
}

// Runs one instance at a time. The order matters: load and bind the services library, call
// InitAPI, read what the pages need, fill g_program and g_host, then run the frame. The library is
// freed only after the frame has returned, since the pages call through g_table.
int WinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int) {
  if (kvapps::RefuseStartWhenDisabled()) return 0;
  HANDLE mutex = CreateMutexW(nullptr, FALSE, kInstanceMutex);
  // GetLastError must be read directly after CreateMutexW, before another call can change it. If
  // no mutex could be created, the program starts anyway.
  if (mutex && GetLastError() == ERROR_ALREADY_EXISTS) {
    g_instance = instance;
    // The running instance is found by its window title, text 6, the same string given to the
    // frame as titleString below.
    if (HWND first = FindWindowW(nullptr, LoadText(6).c_str())) {
      ShowWindow(first, SW_SHOW);
      // On Windows CE, setting the lowest bit of the handle also brings forward windows owned by
      // the main one, such as an open message box.
      SetForegroundWindow(reinterpret_cast<HWND>(reinterpret_cast<ULONG_PTR>(first) | 1));
    }
    CloseHandle(mutex);
    return 0;
  }
  kvapps::WriteVersionKey(u"WYStatus");
  g_instance = instance;
  std::memset(&g_apiVersion, 0, sizeof g_apiVersion);
  std::memset(&g_adapter, 0, sizeof g_adapter);
  std::memset(&g_shell, 0, sizeof g_shell);
  kvapps::LoadServicesLibrary(&g_table);
  kvapps::LoadShellHelpers(&g_shell, true);
  if (g_table.library) {
    kvapps::BindServicesTable(&g_table, SERVICES_API_SLOTS - 1);
    kvapps::ProbePlatform(&g_shell);
    if (g_table.InitAPI) g_table.InitAPI(wysapi::ClientAccessCode().c_str());
    // The radio's capabilities are given only once the binding is made: the country table
    // follows the radio kind only when it is read after WYS_InitAPI.
    BuildCountryList(&g_table);
    // apiVersion is pointed at the text only if the call succeeded.
    if (g_table.GetAPIVersion && g_table.GetAPIVersion(g_apiVersion) == 0) g_table.apiVersion = g_apiVersion;
    if (g_table.GetAdapterInfo) g_table.GetAdapterInfo(0, &g_adapter);
  } else {
    // With an empty list every country lookup fails, and the pages still run without the services.
    SetCountryList({});
  }
  g_program = PAGE_FRAME_PROGRAM{};
  g_program.instance = instance;
  g_program.titleString = 6;
  g_program.quitString = 7;
  g_program.backBitmaps[0] = 125;
  g_program.backBitmaps[1] = 126;
  g_program.backBitmaps[2] = 127;
  g_program.sipState = SIP_FORCEDOWN;
  g_program.shellCallsAtInit = TRUE;
  g_program.shell = &g_shell;
  g_program.createPages = CreateStatusPages;
  g_program.launchHelp = LaunchHelp;
  g_host = PAGE_FRAME_HOST{&g_table, nullptr, &g_adapter, &g_program};

  kvapps::PolicyWatcher watcher;
  // The program does not run without its policy watcher: if that can't start, it ends before a
  // window is made.
  if (!watcher.Start(PageFrameMainWindow, WM_PAGE_FRAME_CLOSE)) {
    kvapps::FreeServicesLibrary(&g_table);
    CloseHandle(mutex);
    return 0;
  }
  const INT_PTR result = PageFrameRun(&g_host);
  // Stopped once the frame has returned, before the library is freed.
  watcher.Stop();
  // The pages' objects and threads end with their windows.
  kvapps::FreeServicesLibrary(&g_table);
  if (g_shell.aygshell) FreeLibrary(g_shell.aygshell);
  g_shell = SHELL_RECORD{};
  // Held until here, so a second start during the whole run finds the mutex and brings this
  // instance forward.
  CloseHandle(mutex);
  return static_cast<int>(result);
}

}  // namespace wystatus
