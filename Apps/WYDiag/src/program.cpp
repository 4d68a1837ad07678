// WYDiag's start, page set, mode watcher and help launcher.
#include <cstring>

#include "kvapps/policy.h"
#include "kvapps/version_key.h"
#include "page_util.h"
#include "plat/kernel.h"
#include "plat/modules.h"
#include "wysapi/access_codes.h"
#include "wysapi/wysapi.h"

namespace wydiag {
namespace {

// The process-wide records of a run (one run at a time).
HINSTANCE g_instance = nullptr;
SERVICES_API_TABLE g_table;
WCHAR g_apiVersion[WYSAPI_VERSION_TEXT_UNITS * 2];  // a 24-byte text and room to spare
WYS_AdapterInfo g_adapter;
WYS_RadioCaps g_caps;
SHELL_RECORD g_shell;
PAGE_FRAME_PROGRAM g_program;
PAGE_FRAME_HOST g_host;
HANDLE g_apiLock = nullptr;
// The mode the page list was last filled for, 1 for ad hoc. ModeWatchProc compares each new
// reading with it.
DWORD g_adHoc = 0;
UINT_PTR g_modeTimer = 0;

struct PageKind {
  int id;
  UINT title;
  int dialog;
  DLGPROC proc;
};
// Looked up by id, so the order here doesn't set the order of the list: the calls in
// CreateDiagPages do.
const PageKind kPages[] = {
    {kLinkPingPage, 30, 104, LinkPingPageProc}, {kPingPage, 42, 105, IcmpPingPageProc},
    {kTracePage, 45, 122, TraceRoutePageProc},  {kKnownApsPage, 43, 102, KnownAPsPageProc},
    {kKnownPeersPage, 44, 115, KnownPeersPageProc},
};

void CALLBACK ModeWatchProc(HWND, UINT, UINT_PTR, DWORD) {
  // Stopped first, so no second tick can come in while the pages are being rebuilt below.
  KillTimer(nullptr, g_modeTimer);
  DWORD adHoc = 0;
  // A failed query changes nothing: the pages stay as they are until a later tick gets an answer.
  if (IsAdHocProfile(&g_table, &adHoc) && adHoc != g_adHoc) {
    // Stored before the reset, so the same change doesn't reset the pages again at the next tick,
    // whichever page creator is in use.
    g_adHoc = adHoc;
    // Every page window ends and the list is filled anew (the creator arms the watcher).
    PageFrameReset(&g_host);
  }
  // With no window, SetTimer replaces a live timer of the given id and otherwise makes a new id.
  // Passing the stored one therefore replaces a timer the creator has just armed, and the result
  // has to be kept for KillTimer.
  g_modeTimer = SetTimer(nullptr, g_modeTimer, kModeWatchMs, ModeWatchProc);
}

}  // namespace

HINSTANCE Instance() { return g_instance; }
SERVICES_API_TABLE& ServicesTable() { return g_table; }
PAGE_FRAME_HOST& FrameHost() { return g_host; }
const SHELL_RECORD& Shell() { return g_shell; }
const WYS_RadioCaps& RadioCaps() { return g_caps; }
HANDLE ApiLock() { return g_apiLock; }
DWORD AdHocFlag() { return g_adHoc; }

const WCHAR* HelpAnchor(int pageId) {
  switch (pageId) {
    case kLinkPingPage:
      return u"wnmp";
    case kPingPage:
      return u"icmp";
    case kTracePage:
      return u"trace";
    case kKnownApsPage:
      return u"knownap";
    case kKnownPeersPage:
      return u"knownpeer";
    default:
      return u"main";
  }
}

void LaunchHelp(int pageId) {
  // CreateProcessW may write to its command line, so this is a buffer of our own and not a
  // literal. For kTracePage it reads KovaneHelp\wydiag.htm#trace.
  std::u16string line = std::u16string(u"KovaneHelp\\wydiag.htm#") + HelpAnchor(pageId);
  PROCESS_INFORMATION pi{};
  if (CreateProcessW(u"peghelp.exe", line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi)) {
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
  }
}

// On FALSE the mode is unknown and *adHoc is 0, so a caller that must tell this from a real "not
// ad hoc" has to check the result.
BOOL IsAdHocProfile(SERVICES_API_TABLE* table, DWORD* adHoc) {
  *adHoc = 0;
  if (!table || !table->GetCurrentProfile) return FALSE;
  WYS_Profile profile{};
  profile.dwVersion = WYS_PROFILE_VERSION;
  if (table->GetCurrentProfile(0, &profile) != 0) return FALSE;
  *adHoc = profile.dwOpMode == WYS_OPMODE_ADHOC ? 1 : 0;
  return TRUE;
}

BOOL AddDiagPage(HWND mainDialog, HWND pageList, PAGE_FRAME_HOST* host, int pageId) {
  for (const PageKind& p : kPages)
    if (p.id == pageId)
      return PageFrameAddPage(g_instance, p.dialog, mainDialog, p.proc, host, p.id, LoadText(p.title).c_str(),
                              pageList);
  return FALSE;
}

void CreateDiagPages(HWND mainDialog, HWND pageList, PAGE_FRAME_HOST* host) {
  DWORD adHoc = 0;
  // The result can be ignored: a failed query leaves 0, and the list then includes the
  // kKnownApsPage row.
  IsAdHocProfile(host ? host->services : nullptr, &adHoc);
  g_adHoc = adHoc;
  AddDiagPage(mainDialog, pageList, host, kPingPage);
  AddDiagPage(mainDialog, pageList, host, kTracePage);
  if (!g_adHoc) AddDiagPage(mainDialog, pageList, host, kKnownApsPage);
  g_modeTimer = SetTimer(nullptr, g_modeTimer, kModeWatchMs, ModeWatchProc);
}

int RunProgram(HINSTANCE instance, PAGE_CREATOR createPages) {
  if (kvapps::RefuseStartWhenDisabled()) return 0;
  HANDLE instanceMutex = CreateMutexW(nullptr, FALSE, kInstanceMutex);
  g_instance = instance;
  // Only the mutex's existence counts, not its ownership. No API call may come between
  // CreateMutexW and GetLastError, as it could overwrite the error. If the mutex can't be created,
  // the program runs on as a first instance.
  if (instanceMutex && GetLastError() == ERROR_ALREADY_EXISTS) {
    if (HWND first = FindWindowW(nullptr, LoadText(32).c_str())) {
      ShowWindow(first, SW_SHOW);
      // The handle with its lowest bit set also raises the windows it owns.
      SetForegroundWindow(reinterpret_cast<HWND>(reinterpret_cast<ULONG_PTR>(first) | 1));
    }
    CloseHandle(instanceMutex);
    return 0;
  }
  kvapps::WriteVersionKey(u"WYDiag");
  g_apiLock = CreateMutexW(nullptr, FALSE, kApiLockName);
  // The records outlive a run, so each run in the same process has to clear what the last one
  // left.
  std::memset(&g_table, 0, sizeof g_table);
  std::memset(&g_apiVersion, 0, sizeof g_apiVersion);
  std::memset(&g_adapter, 0, sizeof g_adapter);
  std::memset(&g_caps, 0, sizeof g_caps);
  std::memset(&g_shell, 0, sizeof g_shell);
  g_adHoc = 0;
  g_modeTimer = 0;
  kvapps::ProbePlatform(&g_shell);
  kvapps::LoadServicesLibrary(&g_table);
  kvapps::LoadShellHelpers(&g_shell, false);
  // Without the library the program still opens. The table's entries stay unbound, which is why
  // its users test an entry before calling it.
  if (g_table.library) {
    kvapps::BindServicesTable(&g_table, kLastBoundSlot);
    if (g_table.InitAPI) g_table.InitAPI(wysapi::ClientAccessCode().c_str());
    // The table points into g_apiVersion only once the call has filled it.
    if (g_table.GetAPIVersion && g_table.GetAPIVersion(g_apiVersion) == 0) g_table.apiVersion = g_apiVersion;
    if (g_table.GetAdapterInfo) g_table.GetAdapterInfo(0, &g_adapter);
    std::memset(&g_caps, 0, sizeof g_caps);
    if (g_table.GetRadioCaps) g_table.GetRadioCaps(0, &g_caps);
  }
  g_program = PAGE_FRAME_PROGRAM{};
  g_program.instance = instance;
  g_program.titleString = 32;
  g_program.quitString = 33;
  g_program.backBitmaps[0] = 116;
  g_program.backBitmaps[1] = 117;
  g_program.backBitmaps[2] = 118;
  g_program.sipState = SIP_DOWN;
  g_program.shellCallsAtInit = FALSE;
  g_program.shell = &g_shell;
  g_program.createPages = createPages;
  g_program.launchHelp = LaunchHelp;
  g_host = PAGE_FRAME_HOST{&g_table, nullptr, &g_adapter, &g_program};

  // The watcher posts the main window its close request: a window belongs to its thread.
  kvapps::PolicyWatcher watcher;
  if (!watcher.Start(PageFrameMainWindow, WM_PAGE_FRAME_CLOSE)) {
    kvapps::FreeServicesLibrary(&g_table);
    CloseHandle(g_apiLock);
    g_apiLock = nullptr;
    CloseHandle(instanceMutex);
    return 0;
  }
  const INT_PTR result = PageFrameRun(&g_host);
  // The timer goes before the library does, because its callback calls through g_table.
  if (g_modeTimer) KillTimer(nullptr, g_modeTimer);
  g_modeTimer = 0;
  watcher.Stop();
  kvapps::FreeServicesLibrary(&g_table);
  if (g_shell.aygshell) FreeLibrary(g_shell.aygshell);
  // Cleared so that Shell() no longer hands out the freed module's handle.
  g_shell = SHELL_RECORD{};
  CloseHandle(g_apiLock);
  g_apiLock = nullptr;
  // Released last, so a start during the shutdown still counts as a second instance.
  CloseHandle(instanceMutex);
  return static_cast<int>(result);
}

int WinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int) { return RunProgram(instance, CreateDiagPages); }

}  // namespace wydiag
