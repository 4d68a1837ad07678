// CertKeeper: the program with which a user imports, enrols, inspects and deletes
// certificates and EAP-FAST PACs, and through which the configuration editor imports a
// certificate. Its code is this library; the program (main.cpp) and its tests link it and run
// WinMain, which shows the windows on the calling thread and returns when the run ends.
#pragma once

#include "plat/types.h"
#include "plat/windows.h"

// ---- Start modes and their names --------------------------------------------------------------

inline constexpr DWORD CK_MODE_SECURITY_MANAGER = 0;
inline constexpr DWORD CK_MODE_CERT_MANAGER = 1;
inline constexpr DWORD CK_MODE_PAC_MANAGER = 2;
inline constexpr DWORD CK_MODE_CERT_IMPORT = 3;
inline constexpr DWORD CK_MODE_EDITOR_IMPORT = 4;

inline constexpr WCHAR CK_TITLE_SECURITY_MANAGER[] = u"Security Manager";
inline constexpr WCHAR CK_TITLE_CERT_MANAGER[] = u"Certificate Manager";
inline constexpr WCHAR CK_TITLE_PAC_MANAGER[] = u"PAC Manager";
inline constexpr WCHAR CK_TITLE_CERT_IMPORT[] = u"Cert Import";
// The instance mutex of modes 3 and 4 (the others are named after their titles).
inline constexpr WCHAR CK_MUTEX_CERT_IMPORT[] = u"Kovane Certificate Importer";

// The longest command-line password (characters, without the NUL).
inline constexpr DWORD CK_PASSWORD_CHARS = 127;

// The configuration editor hands the access password over in this point-to-point queue of
// the device when it starts "/GUIIMPORT P" with no third token: one message, UTF-16 with its
// terminator, at most CK_HANDOVER_UNITS units.
inline constexpr WCHAR CK_PASSWORD_QUEUE[] = u"KovaneCertKeeperPassword";
inline constexpr DWORD CK_HANDOVER_UNITS = 128;

// ---- The configuration editor ------------------------------------------------------------------

// The editor's windows, looked up in this order, and its notice after a certificate changed.
inline constexpr WCHAR CK_EDITOR_PROFILE_ENTRY[] = u"Profile Entry";
inline constexpr WCHAR CK_EDITOR_MANAGE_PROFILES[] = u"Manage Profiles";
inline constexpr UINT WM_CERTS_CHANGED = WM_USER + 102;  // 1126, both parameters 0

// ---- The program's window messages ------------------------------------------------------------

inline constexpr UINT WM_SECMGR_SELECT_USER = WM_USER + 301;     // 1325
inline constexpr UINT WM_SECMGR_CERT_MENU = WM_USER + 302;       // 1326: wParam x, lParam y
inline constexpr UINT WM_SECMGR_SHOW_FIELD = WM_USER + 303;      // 1327: wParam field code
inline constexpr UINT WM_SECMGR_REFRESH_CERTS = WM_USER + 304;   // 1328
inline constexpr UINT WM_SECMGR_PAC_MENU = WM_USER + 305;        // 1329: wParam x, lParam y
inline constexpr UINT WM_SECMGR_REFRESH_PACS = WM_USER + 306;    // 1330
inline constexpr UINT WM_SECMGR_UPDATE_BUTTONS = WM_USER + 307;  // 1331

// ---- Resources -----------------------------------------------------------------------------------

// Dialogs.
inline constexpr int IDD_PASSWORD_FILE = 103;
inline constexpr int IDD_ENROLL = 133;
inline constexpr int IDD_PROPERTIES = 138;
inline constexpr int IDD_SECURITY_MANAGER = 149;
inline constexpr int IDD_CERT_VIEW = 150;
inline constexpr int IDD_PAC_VIEW = 155;
inline constexpr int IDD_BUTTON_BAR = 156;
inline constexpr int IDD_IMPORT_CHOICE = 160;
inline constexpr int IDD_ACCESS_PASSWORD = 162;
// The pictures of the list and the tree (16 pixels each): 0 a user certificate and an I-ID,
// 1 a root certificate and an A-ID.
inline constexpr int IDB_CERT_IMAGES = 142;

// Controls.
inline constexpr int IDC_ENROLL_SERVER = 1001;
inline constexpr int IDC_ENROLL_USER = 1002;
inline constexpr int IDC_PASSWORD = 1003;
inline constexpr int IDC_PROGRESS = 1011;
inline constexpr int IDC_RETRIEVE = 1013;
inline constexpr int IDC_CERT_LIST = 1021;
inline constexpr int IDC_FIELD_LIST = 1026;
inline constexpr int IDC_FIELD_VALUE = 1027;
inline constexpr int IDC_EXPANDED_VALUE = 1029;
inline constexpr int IDC_HEADING = 1031;
inline constexpr int IDC_PROGRESS_LABEL = 1032;
inline constexpr int IDC_TABS = 1035;
inline constexpr int IDC_PROPERTIES_BUTTON = 1037;
inline constexpr int IDC_IMPORT_BUTTON = 1038;
inline constexpr int IDC_DELETE_BUTTON = 1039;
inline constexpr int IDC_CERT_TYPE_LABEL = 1041;
inline constexpr int IDC_CERT_TYPE = 1042;
inline constexpr int IDC_PAC_HEADING = 1044;
inline constexpr int IDC_PAC_TREE = 1045;
inline constexpr int IDC_IMPORT_FILE = 1046;
inline constexpr int IDC_IMPORT_SERVER = 1047;
inline constexpr int IDC_SELECT_OPTION = 1051;
inline constexpr int IDC_HIDE_PASSWORD = 1056;
inline constexpr int IDC_OVERWRITE_PAC = 1057;
inline constexpr int IDC_ACCESS_PASSWORD = 1058;

// Commands.
inline constexpr UINT IDM_EXIT = 32784;
inline constexpr UINT IDM_PROPERTIES = 32787;
inline constexpr UINT IDM_DELETE = 32788;
inline constexpr UINT IDM_SORT_BY_AID = 32793;
inline constexpr UINT IDM_SORT_BY_IID = 32794;
inline constexpr UINT IDM_VIEW_BUTTONS = 32795;
inline constexpr UINT IDM_HIDE_BUTTONS = 32796;
inline constexpr UINT IDM_IMPORT = 32798;
// Further command ids that mean Properties and Delete.
inline constexpr UINT IDM_PROPERTIES_KEY = 1033;
inline constexpr UINT IDM_DELETE_KEY = 1034;

// Strings (the pop-up menus' texts).
inline constexpr UINT IDS_PROPERTIES = 414;
inline constexpr UINT IDS_DELETE = 415;
inline constexpr UINT IDS_SORT_BY_AID = 32789;
inline constexpr UINT IDS_SORT_BY_IID = 32790;
inline constexpr UINT IDS_VIEW_BUTTONS = 32791;
inline constexpr UINT IDS_HIDE_BUTTONS = 32792;
inline constexpr UINT IDS_IMPORT = 32797;

// ---- Registry --------------------------------------------------------------------------------------

// The editor's settings: the folder the certificate import starts in.
inline constexpr WCHAR CK_EDITOR_KEY[] = u"SOFTWARE\\Ordane Technologies, Inc.\\Configuration Editor";
inline constexpr WCHAR CK_CERT_DIRECTORY_VALUE[] = u"CertificateDirectory";
// The system's certificate prompts, switched off while the program runs.
inline constexpr WCHAR CK_CRYPTO_UI_KEY[] = u"Comm\\Security\\Crypto\\UI";
inline constexpr WCHAR CK_CRYPTO_UI_VALUE[] = u"Dll";
inline constexpr DWORD CK_CRYPTO_UI_MAX_BYTES = 512;
// CertKeeper's own key: the copy of the crypto-UI value kept while it is away.
inline constexpr WCHAR CK_OWN_KEY[] = u"SOFTWARE\\Ordane Technologies, Inc.\\CertKeeper";
inline constexpr WCHAR CK_CRYPTO_UI_COPY_VALUE[] = u"CryptoUIDllCopy";
// Held by the run that has the crypto-UI value away (one at a time across the device).
inline constexpr WCHAR CK_CRYPTO_UI_MUTEX[] = u"Kovane CertKeeper Crypto UI";

// ---- Entry points ------------------------------------------------------------------------------------

// The program: starts, runs the mode's windows, ends; answers 0.
int WinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPWSTR lpCmdLine, int nShowCmd);

// The start mode of a command line (tokens split at blanks, "-" and "/"; the mode after the
// last token decides) and the password that follows "G... P" (at most 127 characters, an
// empty text when none; the buffer holds at least CK_PASSWORD_CHARS + 1 units).
DWORD GetStartMode(LPCWSTR lpCmdLine, LPWSTR pszPassword);
// The same, also telling whether the deciding "G" token was followed by "P" and no password
// token: the password is then handed over through CK_PASSWORD_QUEUE.
DWORD GetStartModeEx(LPCWSTR lpCmdLine, LPWSTR pszPassword, BOOL* pbPasswordAwaited);

// Reads the one message waiting in CK_PASSWORD_QUEUE without waiting into pszPassword
// (CK_PASSWORD_CHARS + 1 units): TRUE with the text, FALSE (an empty text) when there is
// none, or it is not a terminated text of at most CK_HANDOVER_UNITS units.
BOOL ReadHandedOverPassword(LPWSTR pszPassword);

// The configuration editor's window: "Profile Entry", else "Manage Profiles"; NULL.
HWND FindEditorWindow();
// Posts WM_SECMGR_REFRESH_CERTS to the main dialog (when there is one) and, with bTellEditor,
// WM_CERTS_CHANGED to the editor's window.
void NotifyCertsChanged(BOOL bTellEditor);
// Starts the help viewer on the view's topic.
void ShowHelpTopic(LPCWSTR pszViewName);
// Makes the control's font bold (and 10 points high with b10Point).
void SetHeadingFont(HWND hDlg, int nControlId, BOOL b10Point);
// Sets a dialog up for the device: full screen with the shell's menu bar and Done button on
// a Pocket PC with the shell helpers; else the caption's help button (with the helpers) and
// maximised.
void PrepareDialog(HWND hDlg);

// The crypto-UI value: put back what a run that ended without restoring left in CertKeeper's
// key (unless the value was set again since, or a running instance has it away); taken away
// for the run; put back exactly as it was.
void RecoverCertKeeperCryptoUi();
void SuppressCryptoUi();
void RestoreCryptoUi();
