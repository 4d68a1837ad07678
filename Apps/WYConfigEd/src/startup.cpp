#include "startup.h"

#include <cstring>
#include <memory>
#include <string>

#include "editor_state.h"
#include "main_dialog.h"
#include "msgbox.h"
#include "options_model.h"
#include "password_dlg.h"
#include "plat/commctrl.h"
#include "plat/dialogs.h"
#include "plat/metrics.h"
#include "plat/modules.h"
#include "plat/registry.h"
#include "plat/sync.h"
#include "plat/sysinfo.h"
#include "plat/text.h"
#include "plat/threads.h"
#include "plat/wformat.h"
#include "profile_wizard.h"
#include "resource_ids.h"
#include "manage_profiles.h"
#include "sub_windows.h"
#include "wysapi/access_codes.h"

using namespace wyconfiged;

namespace {

constexpr char16_t kMutexName[] = u"Configuration Editor";
constexpr char16_t kVersionsKey[] = u"Software\\Ordane Technologies, Inc.\\Versions\\Kovane\\WYConfigEd";
constexpr char16_t kPolicyEventName[] = u"QRLT_ENABLE";
constexpr char16_t kPolicyWindowClass[] = u"WYConfigEdPolicy";
constexpr DWORD kPolicyRoundMs = 2000;
// Posted by the policy watcher to the hidden window of the editor's window thread: every
// loop of that thread (the main dialog's, a sub-window's, a message box's) delivers it.
constexpr UINT kPolicyClose = WM_APP + 0x51;

// ---- Policy watch -------------------------------------------------------------------------

// What the watcher shares with the editor: the window its close request goes to and the
// event that ends the watcher when the editor's entry returns (within one process the entry
// may run again, as tests do).
struct PolicyWatch {
  HWND target = nullptr;
  HANDLE stop = nullptr;
  ~PolicyWatch() {
    if (stop) CloseHandle(stop);
  }
};

// Waits, a round of 2 s at a time, for "QRLT_ENABLE" (manual-reset, never reset here) and
// then hands the close to the editor's window thread. It never touches a window itself.
DWORD PolicyWatchThread(LPVOID param) {
  std::unique_ptr<std::shared_ptr<PolicyWatch>> hold(static_cast<std::shared_ptr<PolicyWatch>*>(param));
  std::shared_ptr<PolicyWatch> watch = *hold;
  for (;;) {
    if (WaitForSingleObject(watch->stop, kPolicyRoundMs) == WAIT_OBJECT_0) return 0;
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, kPolicyEventName);
    if (!event) continue;
    const HANDLE handles[2] = {event, watch->stop};
    const DWORD r = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
    CloseHandle(event);
    if (r == WAIT_OBJECT_0) {
      PostMessageW(watch->target, kPolicyClose, 0, 0);
      return 0;
    }
    if (r == WAIT_OBJECT_0 + 1) return 0;
  }
}

// The hidden window of the editor's window thread: destroys the recorded main window when
// the policy watcher asks, if it still is one.
LRESULT PolicyWindowProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == kPolicyClose) {
    HWND main = Editor().mainWindow;
    if (main && IsWindow(main)) DestroyWindow(main);
    return 0;
  }
  return DefWindowProcW(h, msg, wp, lp);
}

HWND CreatePolicyWindow(HINSTANCE instance) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = PolicyWindowProc;
  wc.hInstance = instance;
  wc.lpszClassName = kPolicyWindowClass;
  RegisterClassW(&wc);  // already registered by an earlier run: fine
  return CreateWindowExW(0, kPolicyWindowClass, u"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, instance, nullptr);
}

// ---- Second instance ----------------------------------------------------------------------

int SecondInstance(HINSTANCE instance, LPCWSTR commandLine) {
  HWND warning = FindWindowW(nullptr, u"Warning");
  HWND find = FindWindowW(nullptr, u"Find WLANs");
  HWND manage = FindWindowW(nullptr, u"Manage Profiles");
  HWND options = FindWindowW(nullptr, u"Options");
  HWND main = FindWindowW(nullptr, u"Config Editor");
  if (!find && !manage && !options && !main) return kExitOther;
  std::u16string line = commandLine ? commandLine : u"";
  const int asked = GetStartDialog(commandLine ? line.data() : nullptr);
  bool met;
  switch (asked) {
    case kStartManageProfiles:
      met = manage != nullptr;
      break;
    case kStartFindWlans:
      met = find != nullptr;
      break;
    case kStartOptions:
      met = options != nullptr;
      break;
    default:
      met = main != nullptr;
      break;
  }
  // The front window: the last that exists of Config Editor, Options, Manage Profiles, Find
  // WLANs.
  HWND front = nullptr;
  for (HWND candidate : {main, options, manage, find})
    if (candidate) front = candidate;
  SetForegroundWindow(front);
  if (!met && !warning) CMsgBox(instance).ShowWarning(front, IDS_WARNING, IDS_ALREADY_RUNNING);
  return kExitOther;
}

// The services API answers every access code with success and gives a code it does not know
// the lowest level, under which the editor can do nothing. Whether the client code was taken
// shows in a level-4 export called without its buffer: refused with WYS_ERROR_ACCESS below
// level 4, refused for the missing buffer at level 4; neither reaches the service.
bool AccessGranted() {
  auto probe = ServicesEntry<PFN_WYS_GetCountryCode>("WYS_GetCountryCode");
  return !probe || probe(0, nullptr) != WYS_ERROR_ACCESS;
}

void OpenFirstWindow(LPCWSTR commandLine) {
  std::u16string line = commandLine ? commandLine : u"";
  switch (GetStartDialog(commandLine ? line.data() : nullptr)) {
    case kStartManageProfiles:
      delete new CManageProfilesDlg(nullptr);
      break;
    case kStartFindWlans: {
      auto* find = new CFindWLANsDlg(nullptr);
      const bool manage = find->GoToManage();
      delete find;
      if (manage) delete new CManageProfilesDlg(nullptr);
      break;
    }
    case kStartOptions:
      delete new COptionsDlg(nullptr);
      break;
    default:
      DialogBoxParamW(Editor().instance, MAKEINTRESOURCEW(IDD_CONFIG_EDITOR), nullptr, ConfigEditorProc, 0);
      break;
  }
}

}  // namespace

// ---- Start-up steps the windows rely on ---------------------------------------------------

DWORD DetectPlatform() {
  WCHAR text[128] = {};
  if (!SystemParametersInfoW(SPI_GETPLATFORMTYPE, sizeof text, text, 0)) return kPlatformOther;
  text[127] = 0;
  _wcsupr(text);
  if (wcsstr(text, u"WINCE")) return kPlatformWinCE;
  if (wcsstr(text, u"POCKETPC")) return kPlatformPocketPC;
  return kPlatformOther;
}

void TakeRadioCaps() {
  EditorState& e = Editor();
  auto getCaps = ServicesEntry<PFN_WYS_GetRadioCaps>("WYS_GetRadioCaps");
  std::memset(&e.radioCaps, 0, sizeof e.radioCaps);
  // The services API's module handle goes as the first argument; a failure leaves the
  // snapshot zero.
  if (getCaps) getCaps(static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(e.servicesApi)), &e.radioCaps);
}

void ReadPlatform() {
  EditorState& e = Editor();
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof version;
  e.osVersion = GetVersionExW(&version) ? version.dwMajorVersion * 256 + version.dwMinorVersion : 0;
  e.platform = DetectPlatform();
}

// ---- The entry ----------------------------------------------------------------------------

int GetStartDialog(LPWSTR commandLine) {
  int result = kStartMain;
  if (!commandLine) return result;
  _wcsupr(commandLine);
  auto separator = [](WCHAR c) { return c == u'-' || c == u'/'; };
  WCHAR* p = commandLine;
  for (;;) {
    while (*p && separator(*p)) ++p;
    if (!*p) break;
    WCHAR* token = p;
    while (*p && !separator(*p)) ++p;
    const bool last = *p == 0;
    *p = 0;  // the token ends here; read from its start, the command line ends at its first token
    if (token[0] == u'I') {
      result = kStartMain;
      if (wcsstr(commandLine, u"MAIN")) result = kStartMain;
      if (wcsstr(commandLine, u"FIND")) result = kStartFindWlans;
      if (wcsstr(commandLine, u"MANAGE")) result = kStartManageProfiles;
      if (wcsstr(commandLine, u"OPTIONS")) result = kStartOptions;
    } else {
      result = kStartMain;
    }
    if (last) break;
    ++p;
  }
  return result;
}

int LoadServicesApi() {
  EditorState& e = Editor();
  CMsgBox box(e.instance);
  e.servicesApi = LoadLibraryW(u"WYSAPI.DLL");
  if (!e.servicesApi) {
    box.ShowErrorDetail(nullptr, IDS_ERROR, IDS_WYSAPI_ERROR, IDS_NOT_FOUND);
    return 0;
  }
  e.getCurrentProfile = reinterpret_cast<PFN_WYS_GetCurrentProfile>(GetProcAddress(e.servicesApi, "WYS_GetCurrentProfile"));
  e.getProfileList = reinterpret_cast<PFN_WYS_GetProfileList>(GetProcAddress(e.servicesApi, "WYS_GetProfileList"));
  e.initApi = reinterpret_cast<PFN_WYS_InitAPI>(GetProcAddress(e.servicesApi, "WYS_InitAPI"));
  e.isKovaneDisabled = reinterpret_cast<PFN_WYS_IsKovaneDisabled>(GetProcAddress(e.servicesApi, "WYS_IsKovaneDisabled"));
  if (!e.initApi) {
    box.ShowErrorDetail(nullptr, IDS_WYSAPI_ERROR, IDS_WYSAPI_INIT, IDS_NOT_FOUND);
    return 0;
  }
  WCHAR code[WYSAPI_ACCESS_CODE_UNITS + 1] = {};
  const std::u16string access = wysapi::ClientAccessCode();
  access.copy(code, WYSAPI_ACCESS_CODE_UNITS);
  if (e.initApi(code) != 0 || !AccessGranted()) {
    box.ShowErrorDetail(nullptr, IDS_ERROR, IDS_WYSAPI_ERROR, IDS_DLL_INITIALIZATION);
    return 0;
  }
  e.shell = LoadLibraryW(u"AYGSHELL.DLL");
  if (e.shell) {
    ShellEntries& s = e.shellEntries;
    s.recognizeGesture = reinterpret_cast<PFN_SHRecognizeGesture>(GetProcAddress(e.shell, "SHRecognizeGesture"));
    s.initDialog = reinterpret_cast<PFN_SHInitDialog>(GetProcAddress(e.shell, "SHInitDialog"));
    s.sipPreference = reinterpret_cast<PFN_SHSipPreference>(GetProcAddress(e.shell, "SHSipPreference"));
    s.sipInfo = reinterpret_cast<PFN_SHSipInfo>(GetProcAddress(e.shell, "SHSipInfo"));
    s.createMenuBar = reinterpret_cast<PFN_SHCreateMenuBar>(GetProcAddress(e.shell, "SHCreateMenuBar"));
    s.fullScreen = reinterpret_cast<PFN_SHFullScreen>(GetProcAddress(e.shell, "SHFullScreen"));
    s.doneButton = reinterpret_cast<PFN_SHDoneButton>(GetProcAddress(e.shell, "SHDoneButton"));
    s.processConfigXml = reinterpret_cast<PFN_DMProcessConfigXML>(GetProcAddress(e.shell, "DMProcessConfigXML"));
    s.handleSettingChange =
        reinterpret_cast<PFN_SHHandleWMSettingChange>(GetProcAddress(e.shell, "SHHandleWMSettingChange"));
  }
  return 1;
}

void FreeServicesApi() {
  EditorState& e = Editor();
  if (e.servicesApi) FreeLibrary(e.servicesApi);
  if (e.shell) FreeLibrary(e.shell);
  e.servicesApi = nullptr;
  e.shell = nullptr;
  e.shellEntries = ShellEntries{};
  e.getCurrentProfile = nullptr;
  e.getProfileList = nullptr;
  e.initApi = nullptr;
  e.isKovaneDisabled = nullptr;
}

void WriteVersionKey() {
  WCHAR path[MAX_PATH + 1] = {};
  if (!GetModuleFileNameW(nullptr, path, MAX_PATH)) return;
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(path, &handle);
  if (!size) return;
  std::unique_ptr<BYTE[]> block(new BYTE[size]);
  if (!GetFileVersionInfoW(path, 0, size, block.get())) return;
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block.get(), u"\\", reinterpret_cast<LPVOID*>(&fixed), &length) || !fixed) return;
  WCHAR text[64];
  const int n = wsprintfW(text, u"%d.%d.%d.%d", HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
                          HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS));
  HKEY key = nullptr;
  DWORD disposition = 0;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kVersionsKey, 0, nullptr, 0, 0, nullptr, &key, &disposition) !=
      ERROR_SUCCESS)
    return;
  // The text and its terminator, as the suite's other programs write theirs.
  RegSetValueExW(key, u"Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                 static_cast<DWORD>((n + 1) * sizeof(WCHAR)));
  RegCloseKey(key);
}

int WinMain(HINSTANCE instance, HINSTANCE, LPCWSTR commandLine, int) {
  EditorState& e = Editor();
  e = EditorState{};
  e.instance = instance;
  e.uiThread = GetCurrentThreadId();

  // The mutex is held for the whole run; it is released when the entry returns (for the
  // program, its end).
  HANDLE mutex = CreateMutexW(nullptr, FALSE, kMutexName);
  if (!mutex) {
    DebugText(u"WYCONFIGED: Could not create mutex!\r\n");
  } else if (GetLastError() == ERROR_ALREADY_EXISTS) {
    const int code = SecondInstance(instance, commandLine);
    CloseHandle(mutex);
    return code;
  }
  auto closeMutex = [&] {
    if (mutex) CloseHandle(mutex);
    mutex = nullptr;
  };

  INITCOMMONCONTROLSEX icc{sizeof icc, ICC_LISTVIEW_CLASSES};
  if (!InitCommonControlsEx(&icc)) {
    closeMutex();
    return kExitRefused;
  }

  if (!LoadServicesApi()) {
    FreeServicesApi();
    closeMutex();
    return 0;
  }

  CMsgBox box(instance);
  if (!e.isKovaneDisabled) {
    box.ShowErrorDetail(nullptr, IDS_WYSAPI_ERROR, IDS_GET_QRLT_STATE, IDS_FAILED);
  } else {
    DWORD disabled = 0;
    if (e.isKovaneDisabled(0, &disabled) == 0 && disabled) {
      box.ShowInfo(nullptr, IDS_ADAPTER_STATUS, IDS_QRLT_DISABLED);
      FreeServicesApi();
      closeMutex();
      return kExitRefused;
    }
  }

  WriteVersionKey();
  ReadPlatform();
  TakeRadioCaps();

  auto watch = std::make_shared<PolicyWatch>();
  e.policyWindow = CreatePolicyWindow(instance);
  watch->target = e.policyWindow;
  watch->stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE thread = nullptr;
  if (watch->stop && e.policyWindow) {
    auto* param = new std::shared_ptr<PolicyWatch>(watch);
    thread = CreateThread(nullptr, 0, PolicyWatchThread, param, 0, nullptr);
    if (!thread) delete param;
  }
  auto endPolicyWatch = [&] {
    if (watch->stop) SetEvent(watch->stop);
    if (e.policyWindow) DestroyWindow(e.policyWindow);
    e.policyWindow = nullptr;
  };
  if (!thread) {
    endPolicyWatch();
    FreeServicesApi();
    closeMutex();
    return kExitRefused;
  }

  e.mainWindow = nullptr;
  e.optionsModel = new COptionsModel(instance);
  e.passwordDlg = new CEditorPasswordDlg(nullptr);
  e.wizard = new CProfileWizard(instance);
  e.countries = regulatory::BuildCountryList(e.radioCaps.dwHardwareType == WYS_RADIO_HW_MORAVEL);

  if (e.passwordDlg->IsAccepted()) {
    WriteVersionKey();
    OpenFirstWindow(commandLine);
  }

  delete e.wizard;
  delete e.passwordDlg;
  delete e.optionsModel;
  e.wizard = nullptr;
  e.passwordDlg = nullptr;
  e.optionsModel = nullptr;
  closeMutex();
  FreeServicesApi();
  endPolicyWatch();
  CloseHandle(thread);
  e.countries.clear();
  e.mainWindow = nullptr;
  return 0;
}
