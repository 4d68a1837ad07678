// CertKeeper's program-wide state and the procedures of its windows. Everything runs on the
// program's one thread; the state is set up by WinMain and kept after it returns (tests read
// what a run left).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "certkeeper/certkeeper.h"
#include "cm/certificates.h"
#include "cm/pss_records.h"
#include "plat/commctrl.h"
#include "plat/modules.h"
#include "plat/types.h"
#include "plat/windows.h"
#include "wys/options.h"

// The shell helpers of "AYGSHELL.DLL", bound by name when the device has them.
struct AygShellEntries {
  FARPROC SHRecognizeGesture = nullptr;
  FARPROC SHInitDialog = nullptr;
  FARPROC SHSipPreference = nullptr;
  FARPROC SHSipInfo = nullptr;
  FARPROC SHCreateMenuBar = nullptr;
  FARPROC SHFullScreen = nullptr;
  FARPROC SHDoneButton = nullptr;
  FARPROC DMProcessConfigXML = nullptr;
  FARPROC SHHandleWMSettingChange = nullptr;
};

// The platform kinds.
inline constexpr DWORD CK_PLATFORM_WINCE = 1;
inline constexpr DWORD CK_PLATFORM_POCKETPC = 2;

// The certificate kinds the type filter shows: 0 all, or one kind.
inline constexpr DWORD CK_FILTER_ALL = 0;

// Field codes of the properties rows.
inline constexpr DWORD CK_FIELD_CERT_TYPE = 0;
inline constexpr DWORD CK_FIELD_SUBJECT = 1;
inline constexpr DWORD CK_FIELD_ISSUER = 2;
inline constexpr DWORD CK_FIELD_VALID_FROM = 3;
inline constexpr DWORD CK_FIELD_VALID_TILL = 4;
inline constexpr DWORD CK_FIELD_DISPLAY_NAME = 9;
inline constexpr DWORD CK_FIELD_PAC_TYPE = 0;
inline constexpr DWORD CK_FIELD_AID = 1;
inline constexpr DWORD CK_FIELD_AID_INFO = 2;
inline constexpr DWORD CK_FIELD_IID = 3;
inline constexpr DWORD CK_FIELD_EXPIRES = 4;

// The kinds of PAC tree items (also their pictures).
inline constexpr DWORD CK_PAC_ITEM_IID = 0;
inline constexpr DWORD CK_PAC_ITEM_AID = 1;

// A PAC tree item's data: its kind and its part of the PAC's descriptor (the A-ID with its
// A-ID-Info for an A-ID item, the I-ID for an I-ID item). A PAC's whole descriptor is the
// part of its item and the part of its group.
struct PacTreeItem {
  DWORD kind;
  PSS_PacDescriptor part;
};

// The text fields of the enrolment dialog and the import password (units with the NUL).
inline constexpr DWORD CK_FIELD_UNITS = 255;
inline constexpr DWORD CK_PATH_UNITS = 1024;

struct CertKeeperState {
  HINSTANCE instance = nullptr;
  DWORD mode = CK_MODE_SECURITY_MANAGER;
  WCHAR password[CK_PASSWORD_CHARS + 1] = {};  // the command line's (or the handed-over) password
  HMODULE wysapi = nullptr;
  WYS_Options* options = nullptr;  // read at start; its access password compared
  DWORD platformKind = CK_PLATFORM_WINCE;
  DWORD osVersion = 0;  // major * 256 + minor
  HMODULE aygshell = nullptr;
  AygShellEntries ayg;
  CM_CertNode* certList = nullptr;
  HANDLE instanceMutex = nullptr;

  // The crypto-UI value while this run has it away.
  bool cryptoUiAway = false;
  HANDLE cryptoUiMutex = nullptr;
  BYTE cryptoUiValue[CK_CRYPTO_UI_MAX_BYTES] = {};
  DWORD cryptoUiSize = 0;

  // The Security Manager dialog and its parts.
  HWND mainDialog = nullptr;
  HWND tabs = nullptr;
  HWND certView = nullptr;
  HWND pacView = nullptr;
  HWND buttonBar = nullptr;
  bool buttonsShown = true;
  HIMAGELIST certImages = nullptr;

  // Certificates.
  CM_CertNode* currentCert = nullptr;
  DWORD certFilter = CK_FILTER_ALL;
  bool enrollOpened = false;  // the enrolment dialog was shown in this run
  WCHAR enrollServer[CK_FIELD_UNITS + 1] = {};
  WCHAR enrollUser[CK_FIELD_UNITS + 1] = {};
  WCHAR enrollPassword[CK_FIELD_UNITS + 1] = {};
  HWND enrollDialog = nullptr;
  WCHAR importPassword[CK_FIELD_UNITS + 1] = {};
  WCHAR importPath[CK_PATH_UNITS] = {};
  BOOL overwritePac = FALSE;

  // PACs.
  bool sortByAid = true;
  bool storeOpen = false;
  HTREEITEM selectedPac = nullptr;
  bool selectedIsGroup = false;
  HIMAGELIST pacImages = nullptr;
};

// The one state of the process.
CertKeeperState& App();

// ---- Windows of the program ------------------------------------------------------------------

INT_PTR SecurityManagerProc(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam);
INT_PTR ButtonView(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam);
INT_PTR CertView(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam);
INT_PTR CertAttribView(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam);
INT_PTR ImportChoiceView(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam);
INT_PTR PFXPasswordView(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam);
INT_PTR EnrollView(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam);
INT_PTR PACView(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam);
INT_PTR PACAttribView(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam);

// The access password prompt (dialog 162): Result() 1 when entry is allowed, 0 refused.
class CAccessPasswordDlg {
 public:
  explicit CAccessPasswordDlg(HWND hOwner);
  virtual ~CAccessPasswordDlg() = default;
  int Result() const { return m_nResult; }

 private:
  int m_nResult = 0;
};

// Reads the options of the core service through WYSAPI; TRUE when it failed (the boxes were
// shown and everything it took is released).
BOOL LoadServiceOptions();

// ---- Shared by the views (security_manager.cpp, cert_views.cpp, cert_import.cpp, pac_views.cpp)

// Lays the main dialog out (tab control, views, button bar) for its client area.
void LayoutSecurityManager(HWND hDlg);
// Enables the buttons of the bar for the tab shown and the selection.
void UpdateButtons();
// The tab shown: 0 "Certs", 1 "PACs", -1 none.
int CurrentTab();
// The list view of the certificate view and the PAC tree.
HWND CertList();
HWND PacTree();

// Certificates: empties the list and fills it from the library's list with the filter.
void FillCertList();
void ShowCertProperties(HWND hOwner);
void DeleteCurrentCert(HWND hOwner);
// The import choice and what it leads to (owner: the main dialog, or the editor's window).
void RunCertImport(HWND hOwner);

// PACs.
void FillPacTree();
void ShowPacProperties(HWND hOwner);
void DeleteSelectedPac(HWND hOwner);
void ImportPacFile(HWND hOwner);
// Whether a PAC (not a group) is selected, and whether any item is.
bool PacSelected();
bool PacItemSelected();

// Runs the password dialog 103: bForCert 1 for a PFX file, 0 for a PAC file (bUsingDefault:
// the file needs no password). TRUE for OK; the password and the overwrite check are kept in
// App().importPassword and App().overwritePac.
BOOL RunPasswordDialog(HWND hOwner, BOOL bForCert, BOOL bUsingDefault);

// A message box of the program.
int ShowBox(HWND hOwner, LPCWSTR text, LPCWSTR caption, UINT type);
// Deletes the heading fonts SetHeadingFont made for the dialog (when it goes).
void ReleaseHeadingFonts(HWND hDlg);
// Gives the dialog's caption the help button.
void AddContextHelpButton(HWND hDlg);
// Forwards Alt+M and Enter typed in a list or tree to the main dialog's pop-up menu.
void SubclassForMenuKeys(HWND hControl);
// Posts WM_CONTEXTMENU at (1, 1) to the main dialog.
void OpenMenuFromKeyboard();

// The list view's column width for a sample text: its width in the list's font plus one
// average character width.
int TextColumnWidth(HWND hList, LPCWSTR sample);
// The width of a text in a control's font.
int TextWidth(HWND hControl, const std::u16string& text);

// The properties dialog (138): its procedure after WM_INITDIALOG (shared by certificates
// and PACs), and its set-up with a PAC's rows (value, field code).
INT_PTR PropertiesProc(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam);
void InitPacProperties(HWND hDlg, const std::vector<std::pair<std::u16string, DWORD>>& rows);
// Empties a list view.
void ClearList(HWND hList);
