// Importing certificates: the import choice (dialog 160), the file import through the
// open-file dialog, the password dialog of PFX and PAC files (103) and enrolment with a web
// certificate server (133).
#include <cstring>
#include <string>

#include "certkeeper/app_state.h"
#include "kvcrypto/wipe.h"
#include "plat/aygshell.h"
#include "plat/commdlg.h"
#include "plat/dialogs.h"
#include "plat/registry.h"
#include "plat/text.h"
#include "plat/wincrypt.h"

namespace {

// Placeholder shown in the user field on the first enrolment. It counts as no name at all:
// Retrieve refuses it, and EnrollView selects it whole when the field takes the focus.
constexpr WCHAR kUserHint[] = u"domain\\user_name";

// The password dialog's start: a certificate's PFX file or a PAC file, and whether the file
// needs no password of the user's.
struct PasswordRequest {
  BOOL forCert;
  // TRUE switches the password edit off and makes OK hand back an empty password.
  BOOL usingDefault;
};

bool IsUserHint(const WCHAR* text) { return lstrcmpiW(text, kUserHint) == 0; }

// The folder the certificate import starts in: the editor's setting, else "\Application".
void CertificateDirectory(WCHAR (&dir)[129]) {
  // The default goes in first, so it stands whenever the key does not open or the value is
  // missing, empty, too long or not a REG_SZ.
  lstrcpyW(dir, u"\\Application");
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, CK_EDITOR_KEY, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return;
  WCHAR value[129] = {};
  // The size is in bytes: 256 bytes are 128 units, one fewer than the buffer holds. A value stored
  // without its terminator therefore still leaves value[128] free for the NUL set below.
  DWORD type = 0, size = 256;
  if (RegQueryValueExW(key, CK_CERT_DIRECTORY_VALUE, nullptr, &type, reinterpret_cast<BYTE*>(value), &size) ==
          ERROR_SUCCESS &&
      type == REG_SZ && value[0] != 0) {
    value[128] = 0;
    lstrcpyW(dir, value);
  }
  RegCloseKey(key);
}

// The text after the path's last "." is "pfx" (any case).
bool IsPfxPath(const WCHAR* path) {
  // Only the last dot counts, so "a.pfx.cer" is no PFX file. If the last dot is in a folder name,
  // the rest of the path is compared with it and does not match; a path with no dot answers false.
  const WCHAR* dot = nullptr;
  for (const WCHAR* p = path; *p; ++p)
    if (*p == u'.') dot = p;
  return dot && lstrcmpiW(dot, u".pfx") == 0;
}

// The extension alone picks the route: ".pfx" goes through the password loop, and any other file
// straight to CM_InstallCertificate.
void ImportCertFile(HWND owner) {
  CertKeeperState& app = App();
  WCHAR dir[129];
  CertificateDirectory(dir);
  // The open-file dialog takes the buffer's first content as the file name to show, so the path of
  // an earlier import must be gone.
  std::memset(app.importPath, 0, sizeof app.importPath);
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = owner;
  // The filter is a list of label and pattern pairs that ends with two NULs: the written one and
  // the literal's own terminator.
  ofn.lpstrFilter = u"Certificates(.cer;.pfx)\0*.cer;*.pfx\0All Files (*.*)\0*.*\0";
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = app.importPath;
  ofn.nMaxFile = CK_PATH_UNITS;
  ofn.lpstrInitialDir = dir;
  ofn.lpstrDefExt = u"cer";
  ofn.Flags = OFN_PATHMUSTEXIST;
  if (!GetOpenFileNameW(&ofn)) return;

  if (IsPfxPath(app.importPath)) {
    // A password the file refuses (the library has said so in its box) is asked for again,
    // until the file takes one or the user cancels; any other failure ends the import.
    for (;;) {
      if (!RunPasswordDialog(owner, TRUE, FALSE)) return;
      CM_RegisterParentWindow(owner);
      const BOOL ok = CM_InstallPFXCertificate(app.importPath, app.importPassword);
      // The error is read straight after the install, because the calls that follow could
      // overwrite the thread's last error.
      const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
      CM_RegisterParentWindow(nullptr);
      // Wiped in every round, whether the install worked or not; the next round's dialog fills the
      // buffer again.
      kvcrypto::SecureWipe(app.importPassword, sizeof app.importPassword);
      if (ok) {
        NotifyCertsChanged(TRUE);
        return;
      }
      if (error != ERROR_INVALID_PASSWORD) return;
    }
  }
  // Only files without the ".pfx" extension get here, since the loop above is left by return
  // alone.
  CM_RegisterParentWindow(owner);
  const BOOL ok = CM_InstallCertificate(app.importPath, CM_INSTALL_ROOT_FILE);
  CM_RegisterParentWindow(nullptr);
  if (ok) {
    MessageBoxW(owner, u"Successfully imported Cert File", u"Import Certificate", MB_OK | MB_TOPMOST);
    NotifyCertsChanged(TRUE);
  } else {
    MessageBoxW(owner, u"Failed to Import Cert File", u"Import Certificate", MB_OK | MB_TOPMOST);
  }
}

void SetPasswordChar(HWND dlg, bool hide) {
  HWND edit = GetDlgItem(dlg, IDC_PASSWORD);
  // A password character of 0 makes the edit show its text in clear.
  SendMessageW(edit, EM_SETPASSWORDCHAR, hide ? u'*' : 0, 0);
  // Repaints the edit so that text already typed appears in the new form.
  InvalidateRect(edit, nullptr, TRUE);
}

// Adds a line to the enrolment's progress box (a line break before it unless it is empty);
// the dialog comes to the front.
void AddProgress(HWND dlg, const WCHAR* text) {
  HWND box = GetDlgItem(dlg, IDC_PROGRESS);
  const int length = GetWindowTextLengthW(box);
  // Start and end are both the text's length, which puts an empty selection at the end;
  // EM_REPLACESEL then appends instead of replacing. "A" followed by "B" gives "A\r\nB".
  SendMessageW(box, EM_SETSEL, static_cast<WPARAM>(length), static_cast<LPARAM>(length));
  if (length > 0) SendMessageW(box, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(u"\r\n"));
  SendMessageW(box, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text));
  ShowWindow(dlg, SW_SHOWMAXIMIZED);
  SetForegroundWindow(dlg);
}

// Checks the fields, hands the login to the library and then enrols, all within the button's
// command. The outcome goes to the progress box and the dialog stays open, so the user can correct
// a field and try again.
void Retrieve(HWND dlg) {
  CertKeeperState& app = App();
  GetDlgItemTextW(dlg, IDC_ENROLL_SERVER, app.enrollServer, CK_FIELD_UNITS + 1);
  GetDlgItemTextW(dlg, IDC_ENROLL_USER, app.enrollUser, CK_FIELD_UNITS + 1);
  GetDlgItemTextW(dlg, IDC_PASSWORD, app.enrollPassword, CK_FIELD_UNITS + 1);
  // Both checks run before the function gives up, so a user with two bad fields is told of both at
  // once.
  bool valid = true;
  if (app.enrollServer[0] == 0) {
    MessageBoxW(dlg, u"Invalid Server", u"Security Manager", MB_OK);
    valid = false;
  }
  if (app.enrollUser[0] == 0 || IsUserHint(app.enrollUser)) {
    MessageBoxW(dlg, u"Invalid User Name", u"Security Manager", MB_OK);
    valid = false;
  }
  if (!valid) {
    kvcrypto::SecureWipe(app.enrollPassword, sizeof app.enrollPassword);
    return;
  }
  // Clears the lines of an earlier attempt, so that AddProgress starts again without a leading
  // line break.
  SetDlgItemTextW(dlg, IDC_PROGRESS, u"");
  ShowWindow(GetDlgItem(dlg, IDC_PROGRESS_LABEL), SW_SHOW);
  ShowWindow(GetDlgItem(dlg, IDC_PROGRESS), SW_SHOW);
  CM_RegisterParentWindow(dlg);
  // The login must be set before the enrolment below, whose call carries neither server nor user.
  const int set = CM_SetUserLoginInfo(app.enrollServer, app.enrollUser, app.enrollPassword);
  // Wiped before the result is looked at, so the failure path is covered too.
  kvcrypto::SecureWipe(app.enrollPassword, sizeof app.enrollPassword);
  if (!set) {
    AddProgress(dlg, u"Failed to set Login Info");
    return;
  }
  // ShowCursor keeps a display count, so this call needs the matching ShowCursor(FALSE) after the
  // install.
  ShowCursor(TRUE);
  HCURSOR old = SetCursor(LoadCursorW(nullptr, IDC_WAIT));
  // There is no file to name here, hence the null path: CM_INSTALL_ENROLL selects enrolment
  // instead of a file import.
  const BOOL enrolled = CM_InstallCertificate(nullptr, CM_INSTALL_ENROLL);
  SetCursor(old);
  ShowCursor(FALSE);
  if (enrolled) {
    AddProgress(dlg, u"Successfully installed Certificate.");
    NotifyCertsChanged(TRUE);
  } else {
    AddProgress(dlg, u"Failed to install Certificate");
  }
}

}  // namespace

// Ends with the control id of the chosen radio button, or with -1 for Cancel or no choice;
// RunCertImport branches on that value.
INT_PTR ImportChoiceView(HWND dlg, UINT msg, WPARAM wp, LPARAM) {
  switch (msg) {
    case WM_INITDIALOG:
      if (App().aygshell) AddContextHelpButton(dlg);
      CheckRadioButton(dlg, IDC_IMPORT_FILE, IDC_IMPORT_SERVER, IDC_IMPORT_FILE);
      SetHeadingFont(dlg, IDC_SELECT_OPTION, TRUE);
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wp) == IDOK) {
        INT_PTR choice = -1;
        if (IsDlgButtonChecked(dlg, IDC_IMPORT_SERVER) == BST_CHECKED)
          choice = IDC_IMPORT_SERVER;
        else if (IsDlgButtonChecked(dlg, IDC_IMPORT_FILE) == BST_CHECKED)
          choice = IDC_IMPORT_FILE;
        EndDialog(dlg, choice);
        return TRUE;
      }
      if (LOWORD(wp) == IDCANCEL) {
        EndDialog(dlg, -1);
        return TRUE;
      }
      return FALSE;
    case WM_HELP:
      ShowHelpTopic(u"ImportChoiceView");
      return TRUE;
    case WM_DESTROY:
      ReleaseHeadingFonts(dlg);
      return FALSE;
    default:
      return FALSE;
  }
}

void RunCertImport(HWND hOwner) {
  CertKeeperState& app = App();
  // The choice dialog is modal and closed before the next one opens. A result of -1, which also
  // stands for a dialog that could not be created, matches neither branch and imports nothing.
  const INT_PTR choice =
      DialogBoxParamW(app.instance, MAKEINTRESOURCEW(IDD_IMPORT_CHOICE), hOwner, ImportChoiceView, 0);
  if (choice == IDC_IMPORT_FILE)
    ImportCertFile(hOwner);
  else if (choice == IDC_IMPORT_SERVER)
    DialogBoxParamW(app.instance, MAKEINTRESOURCEW(IDD_ENROLL), hOwner, EnrollView, 0);
  // Only these two modes put the focus back in the certificate list; the others leave it where it
  // is.
  if (app.mode == CK_MODE_SECURITY_MANAGER || app.mode == CK_MODE_CERT_MANAGER) SetFocus(CertList());
}

// One procedure for PFX and PAC files, told apart by the PasswordRequest that RunPasswordDialog
// passes in. OK leaves its results in App(), and the caller has to wipe the password after use.
INT_PTR PFXPasswordView(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  CertKeeperState& app = App();
  // Null until WM_INITDIALOG has stored the pointer, so messages that arrive earlier must not rely
  // on it.
  auto* request = reinterpret_cast<const PasswordRequest*>(GetWindowLongPtrW(dlg, DWLP_USER));
  switch (msg) {
    case WM_INITDIALOG: {
      SetWindowLongPtrW(dlg, DWLP_USER, lp);
      // The local was read before the pointer was stored, so it has to be set again for the rest
      // of this case.
      request = reinterpret_cast<const PasswordRequest*>(lp);
      if (app.aygshell) AddContextHelpButton(dlg);
      HWND overwrite = GetDlgItem(dlg, IDC_OVERWRITE_PAC);
      if (request->forCert) {
        SetWindowTextW(dlg, u"Import Certificate");
        SetDlgItemTextW(dlg, IDC_HEADING, u"Personal Certificate");
        ShowWindow(overwrite, SW_HIDE);
      } else {
        SetWindowTextW(dlg, u"Import PAC");
        SetDlgItemTextW(dlg, IDC_HEADING, u"P.A.C. File");
        ShowWindow(overwrite, SW_SHOW);
        // Starts from the choice made at the last PAC import of this run.
        CheckDlgButton(dlg, IDC_OVERWRITE_PAC, app.overwritePac ? BST_CHECKED : BST_UNCHECKED);
      }
      HWND edit = GetDlgItem(dlg, IDC_PASSWORD);
      HWND hide = GetDlgItem(dlg, IDC_HIDE_PASSWORD);
      // The limit of 255 characters plus the NUL exactly fills importPassword's 256 units.
      SendMessageW(edit, EM_LIMITTEXT, CK_FIELD_UNITS, 0);
      const bool enabled = !request->usingDefault;
      // With the default password the masking is off, so that "Using Default" can be read and does
      // not appear as asterisks.
      SetPasswordChar(dlg, enabled);
      SetWindowTextW(edit, enabled ? u"" : u"Using Default");
      EnableWindow(edit, enabled);
      CheckDlgButton(dlg, IDC_HIDE_PASSWORD, enabled ? BST_CHECKED : BST_UNCHECKED);
      EnableWindow(hide, enabled);
      SetHeadingFont(dlg, IDC_HEADING, TRUE);
      // The password edit takes the focus (OK does while the edit is off).
      SetFocus(enabled ? edit : GetDlgItem(dlg, IDOK));
      // FALSE tells the dialog manager that the focus is already set; TRUE would let it move the
      // focus to its own default control.
      return FALSE;
    }
    case WM_COMMAND:
      switch (LOWORD(wp)) {
        case IDC_HIDE_PASSWORD:
          SetPasswordChar(dlg, IsDlgButtonChecked(dlg, IDC_HIDE_PASSWORD) == BST_CHECKED);
          SetFocus(GetDlgItem(dlg, IDC_PASSWORD));
          return TRUE;
        case IDOK:
          // A PFX import leaves the overwrite choice of earlier PAC imports untouched.
          if (!request->forCert) app.overwritePac = IsDlgButtonChecked(dlg, IDC_OVERWRITE_PAC) == BST_CHECKED;
          // Clears the whole buffer first, so a file that needs no password yields an empty text
          // and nothing of a longer earlier password remains.
          std::memset(app.importPassword, 0, sizeof app.importPassword);
          if (!request->usingDefault) GetDlgItemTextW(dlg, IDC_PASSWORD, app.importPassword, CK_FIELD_UNITS + 1);
          EndDialog(dlg, 1);
          return TRUE;
        case IDCANCEL:
          EndDialog(dlg, 2);
          return TRUE;
        default:
          return FALSE;
      }
    case WM_HELP:
      // Help asked for before the request is stored falls back to the PFX topic.
      ShowHelpTopic(request && !request->forCert ? u"PACPasswordView" : u"PFXPasswordView");
      return TRUE;
    case WM_DESTROY:
      ReleaseHeadingFonts(dlg);
      return FALSE;
    default:
      return FALSE;
  }
}

BOOL RunPasswordDialog(HWND hOwner, BOOL bForCert, BOOL bUsingDefault) {
  // The request may live on the stack, because DialogBoxParamW returns only after the dialog has
  // ended. Comparing with 1 makes Cancel (2) and a failed creation (0 or -1) both FALSE.
  PasswordRequest request{bForCert, bUsingDefault};
  return DialogBoxParamW(App().instance, MAKEINTRESOURCEW(IDD_PASSWORD_FILE), hOwner, PFXPasswordView,
                         reinterpret_cast<LPARAM>(&request)) == 1;
}

INT_PTR EnrollView(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  CertKeeperState& app = App();
  switch (msg) {
    case WM_INITDIALOG: {
      PrepareDialog(dlg);
      SetHeadingFont(dlg, IDC_HEADING, TRUE);
      // The hint and the empty server are set once per run; later openings show what the user last
      // typed.
      if (!app.enrollOpened) {
        app.enrollOpened = true;
        lstrcpyW(app.enrollUser, kUserHint);
        app.enrollServer[0] = 0;
      }
      SetDlgItemTextW(dlg, IDC_ENROLL_USER, app.enrollUser);
      SetDlgItemTextW(dlg, IDC_ENROLL_SERVER, app.enrollServer);
      // The password is not carried over from an earlier opening, unlike the server and the user.
      SetDlgItemTextW(dlg, IDC_PASSWORD, u"");
      app.enrollDialog = dlg;
      CM_RegisterParentWindow(dlg);
      SetFocus(GetDlgItem(dlg, IDC_ENROLL_USER));
      return FALSE;
    }
    case WM_COMMAND:
      switch (LOWORD(wp)) {
        case IDC_ENROLL_USER:
          // Posted rather than done at once, so that the selection is made after the edit has
          // finished taking the focus, which may itself set the caret.
          if (HIWORD(wp) == EN_SETFOCUS) PostMessageW(dlg, WM_SECMGR_SELECT_USER, 0, 0);
          return TRUE;
        case IDC_RETRIEVE:
          Retrieve(dlg);
          return TRUE;
        case IDOK:
        case IDCANCEL:
          // Lowers the on-screen input panel; the entry is null on devices without the shell
          // helper.
          if (app.ayg.SHSipPreference) reinterpret_cast<BOOL (*)(HWND, SIPSTATE)>(app.ayg.SHSipPreference)(dlg, SIP_DOWN);
          // The fields are saved on Cancel as well as on OK, for the next opening of the dialog.
          GetDlgItemTextW(dlg, IDC_ENROLL_SERVER, app.enrollServer, CK_FIELD_UNITS + 1);
          GetDlgItemTextW(dlg, IDC_ENROLL_USER, app.enrollUser, CK_FIELD_UNITS + 1);
          EndDialog(dlg, LOWORD(wp));
          CM_RegisterParentWindow(nullptr);
          // EndDialog destroys the window only after this procedure returns. Clearing the handle
          // here makes WM_DESTROY skip its own clean-up.
          app.enrollDialog = nullptr;
          return TRUE;
        default:
          return FALSE;
      }
    case WM_SECMGR_SELECT_USER: {
      WCHAR user[CK_FIELD_UNITS + 1] = {};
      GetDlgItemTextW(dlg, IDC_ENROLL_USER, user, CK_FIELD_UNITS + 1);
      // From 0 to -1 selects the whole text, so the first key typed replaces the hint; a real name
      // is left unselected.
      if (IsUserHint(user)) SendDlgItemMessageW(dlg, IDC_ENROLL_USER, EM_SETSEL, 0, -1);
      return TRUE;
    }
    case WM_CM_PROGRESS:
      // The message carries a pointer to its text in lParam; a null one is taken as handled
      // without adding a line.
      if (lp) AddProgress(dlg, reinterpret_cast<const WCHAR*>(lp));
      return TRUE;
    case WM_HELP:
      ShowHelpTopic(u"EnrollView");
      return TRUE;
    case WM_DESTROY:
      // Covers a dialog destroyed without OK or Cancel, for instance with its owner, so that the
      // library is not left with the handle of a dead window.
      if (app.enrollDialog == dlg) {
        CM_RegisterParentWindow(nullptr);
        app.enrollDialog = nullptr;
      }
      ReleaseHeadingFonts(dlg);
      return FALSE;
    default:
      return FALSE;
  }
}
