// CertKeeper's start: the command line and its modes, the options and their access password,
// the single-instance and exclusion rules, the platform probe, and the run of the mode.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "certkeeper/app_state.h"
#include "cm/certificates.h"
#include "kvcrypto/wipe.h"
#include "plat/aygshell.h"
#include "plat/commctrl.h"
#include "plat/dialogs.h"
#include "plat/modules.h"
#include "plat/msgqueue.h"
#include "plat/sync.h"
#include "plat/sysinfo.h"
#include "plat/text.h"
#include "plat/wformat.h"
#include "wysapi/access_codes.h"
#include "wysapi/wysapi.h"

namespace {

// What each mode is called, the instance mutex it holds and the modes it may not run with.
struct ModeRow {
  // Also the window title by which a second start finds the first one, and the name shown in the
  // conflict warning.
  const WCHAR* title;
  const WCHAR* mutex;
  // Mode values, used again as indexes into kModes.
  std::vector<DWORD> excludes;
};
// Indexed directly by the mode, so the rows must stay in the order of the CK_MODE values. The
// exclusions are listed on both sides: the Security Manager conflicts with either single manager,
// while those two may run together. The import modes share one mutex, so only one import of either
// kind runs at a time.
const ModeRow kModes[] = {
    {CK_TITLE_SECURITY_MANAGER, CK_TITLE_SECURITY_MANAGER, {CK_MODE_CERT_MANAGER, CK_MODE_PAC_MANAGER}},
    {CK_TITLE_CERT_MANAGER, CK_TITLE_CERT_MANAGER, {CK_MODE_SECURITY_MANAGER}},
    {CK_TITLE_PAC_MANAGER, CK_TITLE_PAC_MANAGER, {CK_MODE_SECURITY_MANAGER}},
    {CK_TITLE_CERT_IMPORT, CK_MUTEX_CERT_IMPORT, {}},
    {CK_TITLE_CERT_IMPORT, CK_MUTEX_CERT_IMPORT, {}},
};

bool IsSeparator(WCHAR c) { return c == u' ' || c == u'-' || c == u'/'; }

// Splits at separators and drops empty pieces: "/i -cert" gives "i" and "cert". GetStartModeEx
// relies on no token being empty, because it reads the first character of each without a check. A
// null line gives no tokens.
std::vector<std::u16string> Tokens(LPCWSTR line) {
  std::vector<std::u16string> out;
  if (!line) return out;
  std::u16string cur;
  for (const WCHAR* p = line;; ++p) {
    // The terminator counts as a last separator, so the final token is stored before the loop
    // ends.
    if (*p == 0 || IsSeparator(*p)) {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
      if (*p == 0) break;
    } else {
      cur.push_back(*p);
    }
  }
  return out;
}

std::u16string Upper(std::u16string s) {
  for (auto& c : s) c = KvToUpper(c);
  return s;
}

// The length of a text in a fixed field, bounded by the field.
size_t FieldLength(const WCHAR* text, size_t units) {
  // A field filled to its end without a terminator gives the full size and is not read beyond it.
  size_t n = 0;
  while (n < units && text[n] != 0) ++n;
  return n;
}

// The options' access password (empty when none).
std::u16string_view AccessPassword() {
  // The view points into the options buffer and holds no copy, so it must not be used after
  // ReleaseServiceOptions.
  const WYS_Options* o = App().options;
  if (!o) return {};
  return std::u16string_view(o->pszLockPassword, FieldLength(o->pszLockPassword, WYS_LOCK_PASSWORD_LEN));
}

// Frees WYSAPI and the options buffer (wiped: it holds the access password).
void ReleaseServiceOptions() {
  CertKeeperState& app = App();
  // Both pointers are nulled, so a second call does nothing. That happens in a normal run: WinMain
  // releases early after the prompt and EndRun calls this again.
  if (app.options) {
    kvcrypto::SecureWipe(app.options, sizeof(WYS_Options));
    std::free(app.options);
    app.options = nullptr;
  }
  if (app.wysapi) {
    FreeLibrary(app.wysapi);
    app.wysapi = nullptr;
  }
}

void Warning(LPCWSTR text) { MessageBoxW(nullptr, text, u"Warning", MB_OK | MB_ICONEXCLAMATION); }

// The dialog procedure of the access password prompt (dialog 162).
INT_PTR AccessPasswordProc(HWND dlg, UINT msg, WPARAM wp, LPARAM) {
  // A message that arrives while one is being handled (during the box) is refused.
  static bool busy = false;
  if (busy) return FALSE;
  // The destructor clears the flag on every return path, so no case has to do it. Calls such as
  // SetFocus can send messages back to this procedure while it is still running; those get FALSE
  // and default handling.
  struct Busy {
    Busy() { busy = true; }
    ~Busy() { busy = false; }
  } guard;
  CertKeeperState& app = App();
  switch (msg) {
    case WM_INITDIALOG: {
      HWND edit = GetDlgItem(dlg, IDC_ACCESS_PASSWORD);
      // One less than the field, leaving room for the terminator in the buffer of the same size
      // that reads the entry.
      SendMessageW(edit, EM_LIMITTEXT, WYS_LOCK_PASSWORD_LEN - 1, 0);
      if (app.platformKind == CK_PLATFORM_POCKETPC && app.osVersion >= 0x420 && app.ayg.SHCreateMenuBar) {
        SHMENUBARINFO mb{};
        mb.cbSize = sizeof mb;
        mb.hwndParent = dlg;
        mb.dwFlags = SHCMBF_EMPTYBAR;
        if (reinterpret_cast<BOOL (*)(SHMENUBARINFO*)>(app.ayg.SHCreateMenuBar)(&mb) && app.ayg.SHSipPreference)
          reinterpret_cast<BOOL (*)(HWND, SIPSTATE)>(app.ayg.SHSipPreference)(dlg, SIPSTATE(2));
      }
      SetFocus(edit);
      return FALSE;
    }
    case WM_COMMAND:
      if (LOWORD(wp) == IDOK) {
        WCHAR typed[WYS_LOCK_PASSWORD_LEN] = {};
        GetDlgItemTextW(dlg, IDC_ACCESS_PASSWORD, typed, WYS_LOCK_PASSWORD_LEN);
        const std::u16string_view want = AccessPassword();
        const size_t n = FieldLength(typed, WYS_LOCK_PASSWORD_LEN);
        // The lengths are compared first, so memcmp stays within both texts and a mere prefix
        // fails: "ab" against "abc" is 2 against 3. An empty entry is refused as well.
        const bool match = n > 0 && want.size() == n && std::memcmp(want.data(), typed, n * sizeof(WCHAR)) == 0;
        // The result is already in match, so the typed text can go before a message box holds the
        // procedure up.
        kvcrypto::SecureWipe(typed, sizeof typed);
        if (match) {
          EndDialog(dlg, 1);
        } else {
          MessageBoxW(dlg, u"Incorrect password", u"Warning", MB_OK | MB_ICONEXCLAMATION);
          // The refused entry goes: the next try starts empty.
          SetDlgItemTextW(dlg, IDC_ACCESS_PASSWORD, u"");
          SetFocus(GetDlgItem(dlg, IDC_ACCESS_PASSWORD));
        }
        return TRUE;
      }
      if (LOWORD(wp) == IDCANCEL) {
        EndDialog(dlg, 0);
        return TRUE;
      }
      return FALSE;
    case WM_CLOSE:
      EndDialog(dlg, 0);
      return TRUE;
    default:
      return FALSE;
  }
}

// Whether another instance holds the named mutex of a mode.
bool ModeRunning(DWORD mode) {
  // The open succeeds as long as some process keeps a handle to the mutex; ownership plays no
  // part. The handle is closed at once so that this check does not itself keep the name alive.
  HANDLE h = OpenMutexW(SYNCHRONIZE, FALSE, kModes[mode].mutex);
  if (!h) return false;
  CloseHandle(h);
  return true;
}

// Without the DLL all entries stay null, and an export it lacks leaves its own entry null. Code
// that uses an entry therefore has to test it first.
void BindAygShell() {
  CertKeeperState& app = App();
  app.aygshell = LoadLibraryW(u"AYGSHELL.DLL");
  if (!app.aygshell) return;
  struct Entry {
    const char* name;
    // A pointer to member, so one loop can fill the fields of app.ayg from the table; a new helper
    // needs a field and a row.
    FARPROC AygShellEntries::*slot;
  };
  static const Entry kEntries[] = {
      {"SHRecognizeGesture", &AygShellEntries::SHRecognizeGesture},
      {"SHInitDialog", &AygShellEntries::SHInitDialog},
      {"SHSipPreference", &AygShellEntries::SHSipPreference},
      {"SHSipInfo", &AygShellEntries::SHSipInfo},
      {"SHCreateMenuBar", &AygShellEntries::SHCreateMenuBar},
      {"SHFullScreen", &AygShellEntries::SHFullScreen},
      {"SHDoneButton", &AygShellEntries::SHDoneButton},
      {"DMProcessConfigXML", &AygShellEntries::DMProcessConfigXML},
      {"SHHandleWMSettingChange", &AygShellEntries::SHHandleWMSettingChange},
  };
  for (const Entry& e : kEntries) app.ayg.*e.slot = GetProcAddress(app.aygshell, e.name);
}

void ProbePlatform() {
  CertKeeperState& app = App();
  OSVERSIONINFOW v{};
  v.dwOSVersionInfoSize = sizeof v;
  // The major version goes above the low byte: 5.2 becomes 5 * 256 + 2 = 0x502.
  if (GetVersionExW(&v)) app.osVersion = v.dwMajorVersion * 256 + v.dwMinorVersion;
  WCHAR type[64] = {};
  // The default holds when the query fails or the type names neither platform.
  app.platformKind = CK_PLATFORM_WINCE;
  if (SystemParametersInfoW(SPI_GETPLATFORMTYPE, sizeof type, type, 0)) {
    const std::u16string upper = Upper(type);
    if (upper.find(u"WINCE") != std::u16string::npos)
      app.platformKind = CK_PLATFORM_WINCE;
    else if (upper.find(u"POCKETPC") != std::u16string::npos)
      app.platformKind = CK_PLATFORM_POCKETPC;
  }
}

// Ends a run: everything the start took is given back.
int EndRun() {
  // May be called from any stage of the start, so what may not have been taken yet is tested
  // before it is released. The result is 0 for a refused start as well as for a normal end.
  CertKeeperState& app = App();
  RestoreCryptoUi();
  if (app.certList) CM_FreeCertList(&app.certList);
  app.certList = nullptr;
  app.currentCert = nullptr;
  if (app.aygshell) FreeLibrary(app.aygshell);
  app.aygshell = nullptr;
  // The entries point into the DLL just unloaded, so they are cleared with it.
  app.ayg = {};
  ReleaseServiceOptions();
  kvcrypto::SecureWipe(app.password, sizeof app.password);
  // Closing the last handle removes the name, after which the same mode can start again.
  if (app.instanceMutex) CloseHandle(app.instanceMutex);
  app.instanceMutex = nullptr;
  app.mainDialog = nullptr;
  return 0;
}

}  // namespace

// The one shared state, created at the first call; WinMain resets it when it starts.
CertKeeperState& App() {
  static CertKeeperState state;
  return state;
}

// The first letter of a token picks the mode, in either case, and a later mode token overrides an
// earlier one. "/import cert" gives the certificate manager, "-g -p secret" the editor import with
// the password "secret", and an empty line the Security Manager. The password buffer needs
// CK_PASSWORD_CHARS + 1 units; both output pointers may be null.
DWORD GetStartModeEx(LPCWSTR lpCmdLine, LPWSTR pszPassword, BOOL* pbPasswordAwaited) {
  const std::vector<std::u16string> tokens = Tokens(lpCmdLine);
  DWORD mode = CK_MODE_SECURITY_MANAGER;
  bool awaited = false;
  if (pszPassword) pszPassword[0] = 0;
  for (size_t i = 0; i < tokens.size(); ++i) {
    const WCHAR first = KvToUpper(tokens[i][0]);
    // Cleared for each token, so only a G and P pair that ends the line leaves it set.
    awaited = false;
    if (first == u'I') {
      mode = CK_MODE_SECURITY_MANAGER;
      if (i + 1 < tokens.size()) {
        const std::u16string next = Upper(tokens[++i]);
        if (next.find(u"PAC") != std::u16string::npos)
          mode = CK_MODE_PAC_MANAGER;
        else if (next.find(u"CERT") != std::u16string::npos)
          mode = CK_MODE_CERT_MANAGER;
      }
    } else if (first == u'C') {
      mode = CK_MODE_CERT_IMPORT;
    } else if (first == u'G') {
      mode = CK_MODE_EDITOR_IMPORT;
      if (pszPassword) pszPassword[0] = 0;
      if (i + 1 < tokens.size() && KvToUpper(tokens[++i][0]) == u'P') {
        if (i + 1 < tokens.size()) {
          const std::u16string& pw = tokens[++i];
          // A longer password is cut without notice, which keeps the copy and its terminator
          // inside the buffer.
          const size_t n = std::min<size_t>(pw.size(), CK_PASSWORD_CHARS);
          if (pszPassword) {
            std::memcpy(pszPassword, pw.data(), n * sizeof(WCHAR));
            pszPassword[n] = 0;
          }
        } else {
          // P without a text after it means the password comes by another way: WinMain then reads
          // it from the message queue.
          awaited = true;
        }
      }
    } else {
      mode = CK_MODE_SECURITY_MANAGER;
    }
  }
  if (pbPasswordAwaited) *pbPasswordAwaited = awaited && mode == CK_MODE_EDITOR_IMPORT;
  return mode;
}

DWORD GetStartMode(LPCWSTR lpCmdLine, LPWSTR pszPassword) { return GetStartModeEx(lpCmdLine, pszPassword, nullptr); }

BOOL ReadHandedOverPassword(LPWSTR pszPassword) {
  pszPassword[0] = 0;
  MSGQUEUEOPTIONS o{};
  o.dwSize = sizeof o;
  o.dwFlags = MSGQUEUE_ALLOW_BROKEN;
  o.dwMaxMessages = 1;
  o.cbMaxMessage = CK_HANDOVER_UNITS * sizeof(WCHAR);
  o.bReadAccess = TRUE;
  HANDLE q = CreateMsgQueue(CK_PASSWORD_QUEUE, &o);
  if (!q) return FALSE;
  WCHAR message[CK_HANDOVER_UNITS] = {};
  DWORD bytes = 0, flags = 0;
  // The timeout of 0 means no waiting: the message must already be in the queue. Otherwise the
  // call fails and the password stays empty.
  BOOL ok = ReadMsgQueue(q, message, sizeof message, &bytes, 0, &flags);
  CloseMsgQueue(q);
  if (ok) {
    // One terminated text: the terminator within the message, at most 127 characters before it.
    const size_t units = bytes / sizeof(WCHAR);
    const size_t n = FieldLength(message, units);
    // "abc" with its terminator is 8 bytes: 4 units, n = 3, accepted. The same text in 6 bytes
    // gives n = 3 of 3 units, so no terminator was found and it is refused, as is an odd byte
    // count.
    ok = bytes % sizeof(WCHAR) == 0 && n < units && n <= CK_PASSWORD_CHARS;
    if (ok) {
      std::memcpy(pszPassword, message, n * sizeof(WCHAR));
      pszPassword[n] = 0;
    }
  }
  // Runs for a refused message too, since the buffer may hold a password either way.
  kvcrypto::SecureWipe(message, sizeof message);
  return ok;
}

// Returns TRUE on failure, with everything released again. On success the module and the buffer
// stay in App() for the password check, until ReleaseServiceOptions.
BOOL LoadServiceOptions() {
  CertKeeperState& app = App();
  app.wysapi = LoadLibraryW(WYSAPI_MODULE_NAME);
  if (!app.wysapi) MessageBoxW(nullptr, u"LoadLibrary failed to load WysAPI", nullptr, MB_OK);
  // Zeroed, so the access password reads as empty until WYS_GetOptions fills it in.
  app.options = static_cast<WYS_Options*>(std::calloc(1, sizeof(WYS_Options)));
  bool failed = app.wysapi == nullptr;
  if (app.wysapi) {
    if (auto init = reinterpret_cast<PFN_WYS_InitAPI>(GetProcAddress(app.wysapi, "WYS_InitAPI"))) {
      const std::u16string code = wysapi::ClientAccessCode();
      if (init(code.c_str()) != 0) {
        Warning(u"Init API failed");
        failed = true;
      }
    }
  }
  if (!failed && !app.options) {
    Warning(u"Memory allocation is must");
    failed = true;
  }
  PFN_WYS_GetOptions getOptions =
      app.wysapi ? reinterpret_cast<PFN_WYS_GetOptions>(GetProcAddress(app.wysapi, "WYS_GetOptions")) : nullptr;
  // Also entered when the module did not load; getOptions is null then, so this warning follows
  // the first box. A failed init with the module loaded skips the block.
  if (!failed || !app.wysapi) {
    if (!getOptions) {
      Warning(u"WYS_Getoption get Proc address failed");
      failed = true;
    } else if (!failed) {
      app.options->dwVersion = WYS_OPTIONS_VERSION;
      if (getOptions(app.options) != 0) {
        Warning(u"Could not get options");
        failed = true;
      }
    }
  }
  if (failed) ReleaseServiceOptions();
  return failed ? TRUE : FALSE;
}

// The prompt runs inside the constructor, so the result is ready once the object exists. With no
// access password set it is 1 and no dialog appears.
CAccessPasswordDlg::CAccessPasswordDlg(HWND hOwner) {
  if (AccessPassword().empty()) {
    m_nResult = 1;
    return;
  }
  const INT_PTR r =
      DialogBoxParamW(App().instance, MAKEINTRESOURCEW(IDD_ACCESS_PASSWORD), hOwner, AccessPasswordProc, 0);
  // Only the 1 of a matching entry passes; a cancel gives 0, and a dialog that could not be
  // created also ends as 0.
  m_nResult = r == 1 ? 1 : 0;
}

// The steps depend on their order, and every exit goes through EndRun, which gives back whatever
// has been taken so far.
int WinMain(HINSTANCE hInstance, HINSTANCE, LPWSTR lpCmdLine, int) {
  CertKeeperState& app = App();
  app = CertKeeperState{};
  // 1. The instance, the common controls, the enrolment parameters; a run that ended without
  // putting the crypto-UI value back is repaired first.
  app.instance = hInstance;
  INITCOMMONCONTROLSEX icc{sizeof icc, ICC_LISTVIEW_CLASSES | ICC_TREEVIEW_CLASSES | ICC_TAB_CLASSES};
  InitCommonControlsEx(&icc);
  InitEnrollRequest();
  RecoverCertKeeperCryptoUi();

  // 2, 3. The options, the mode.
  if (LoadServiceOptions()) return EndRun();
  BOOL awaited = FALSE;
  app.mode = GetStartModeEx(lpCmdLine, app.password, &awaited);
  if (awaited) ReadHandedOverPassword(app.password);

  // 4. The access password.
  if (!AccessPassword().empty()) {
    // The import modes show no prompt: the password handed over at the start is compared, and a
    // mismatch or an empty one ends the run without a message.
    if (app.mode == CK_MODE_CERT_IMPORT || app.mode == CK_MODE_EDITOR_IMPORT) {
      const std::u16string_view want = AccessPassword();
      const size_t n = FieldLength(app.password, CK_PASSWORD_CHARS + 1);
      const bool match = n > 0 && want.size() == n && std::memcmp(want.data(), app.password, n * sizeof(WCHAR)) == 0;
      kvcrypto::SecureWipe(app.password, sizeof app.password);
      if (!match) return EndRun();
    } else {
      kvcrypto::SecureWipe(app.password, sizeof app.password);
      CAccessPasswordDlg prompt(nullptr);
      // Has to follow the prompt, whose procedure compares against the password in this buffer.
      // The result is kept in the prompt object, so the stored password need not stay in memory
      // for the rest of the run.
      ReleaseServiceOptions();
      if (prompt.Result() == 0) return EndRun();
    }
  }
  kvcrypto::SecureWipe(app.password, sizeof app.password);

  // 5. One instance per mode: a second start brings the first to the front.
  const ModeRow& row = kModes[app.mode];
  // Created without ownership: the existence of the name marks a running instance. GetLastError
  // must be read directly after this call, before another one can change it.
  app.instanceMutex = CreateMutexW(nullptr, FALSE, row.mutex);
  if (app.instanceMutex && GetLastError() == ERROR_ALREADY_EXISTS) {
    if (HWND first = FindWindowW(nullptr, row.title)) SetForegroundWindow(first);
    return EndRun();
  }

  // 6. Modes that exclude each other.
  bool conflict = false;
  // This start's own mutex already exists here, so two conflicting modes started at the same
  // moment cannot both miss each other. The loop does not stop at the first hit: a Security
  // Manager start with both single managers running shows two warnings.
  for (DWORD other : row.excludes) {
    if (!ModeRunning(other)) continue;
    conflict = true;
    const std::u16string text = plat::FormatW(u"Cannot run: %s.\n%s is running.", row.title, kModes[other].title);
    Warning(text.c_str());
  }
  if (conflict) return EndRun();

  // 7, 8. The platform and the shell helpers.
  ProbePlatform();
  BindAygShell();

  // 9. The certificate list (also for the import mode's certificate tab).
  if (app.mode == CK_MODE_SECURITY_MANAGER || app.mode == CK_MODE_CERT_MANAGER || app.mode == CK_MODE_CERT_IMPORT) {
    // A failure here does not end the run; it goes on with a null list.
    if (CM_GetListFromStore(CM_LIST_USER_AND_ROOT, &app.certList) != 0) {
      MessageBoxW(nullptr, u"Problem loading certificates", nullptr, MB_OK | MB_TOPMOST);
      app.certList = nullptr;
    }
  }

  // 10, 11. WinInet for enrolment; the system's certificate prompts off.
  if (!LoadWinInet()) MessageBoxW(nullptr, u"LoadLibrary failed to load WinInet", nullptr, MB_OK);
  // EndRun undoes this through RestoreCryptoUi, so a new exit added below must go through EndRun
  // too.
  SuppressCryptoUi();

  // 12. The mode's windows.
  if (app.mode == CK_MODE_EDITOR_IMPORT) {
    // Serves as the owner of the import and gets the foreground back afterwards. It may be null,
    // and the import still runs.
    HWND editor = FindEditorWindow();
    RunCertImport(editor);
    if (editor) SetForegroundWindow(editor);
  } else {
    // Modal: it returns after EndDialog, so EndRun frees the list and the DLLs when the windows no
    // longer use them.
    DialogBoxParamW(app.instance, MAKEINTRESOURCEW(IDD_SECURITY_MANAGER), nullptr, SecurityManagerProc, 0);
  }

  // 13. The end.
  return EndRun();
}
