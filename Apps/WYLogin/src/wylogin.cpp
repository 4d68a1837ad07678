// WYLogin's seven steps.
#include "wylogin.h"

#include "plat/dialogs.h"
#include "plat/modules.h"
#include "wys/credentials.h"
#include "wysapi/access_codes.h"
#include "wysapi/wysapi.h"

namespace {

// Gets entry pointers already checked for null; initApi goes first, and its non-zero status ends
// the run before the other two are called.
int Run(PFN_WYS_InitAPI initApi, PFN_WYS_SetUserCredentials setCredentials, PFN_WYS_IsKovaneDisabled isDisabled) {
  const std::u16string code = wysapi::ClientAccessCode();
  if (const DWORD status = initApi(code.c_str()); status != 0) return static_cast<int>(status);
  DWORD disabled = 0;
  // A failed check ends with 0 like a disabled suite, but without the box, so exit code 0 alone
  // doesn't show that a request was sent.
  if (isDisabled(0, &disabled) != 0) return 0;
  if (disabled != 0) {
    MessageBoxW(nullptr, WYLOGIN_DISABLED_TEXT, WYLOGIN_DISABLED_CAPTION, MB_OK);
    return 0;
  }
  // The request for the login dialog: every field empty.
  WYS_Credentials request{};
  request.dwAction = WYS_CRED_SHOW_LOGIN;
  return static_cast<int>(setCredentials(0, &request));
}

}  // namespace

int WyLoginMain() {
  HMODULE api = LoadLibraryW(u"WYSAPI.DLL");
  if (api == nullptr) return 0;
  auto initApi = reinterpret_cast<PFN_WYS_InitAPI>(GetProcAddress(api, "WYS_InitAPI"));
  auto setCredentials = reinterpret_cast<PFN_WYS_SetUserCredentials>(GetProcAddress(api, "WYS_SetUserCredentials"));
  auto isDisabled = reinterpret_cast<PFN_WYS_IsKovaneDisabled>(GetProcAddress(api, "WYS_IsKovaneDisabled"));
  int code = 0;
  // One missing entry means none is called, not even WYS_InitAPI, and code stays 0.
  if (initApi != nullptr && setCredentials != nullptr && isDisabled != nullptr)
    code = Run(initApi, setCredentials, isDisabled);
  // Freed only after Run has returned, since the three pointers lead into this module.
  FreeLibrary(api);
  return code;
}
