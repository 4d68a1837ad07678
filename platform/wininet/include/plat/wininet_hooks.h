// Platform hooks of the web-request library: the error dialog.
#pragma once

#include <functional>
#include <string>

#include "plat/wininet.h"

KV_EXPORTS_BEGIN

namespace plat::inet {

// What the error dialog is asked about.
struct ErrorDialogRequest {
  HWND owner = nullptr;
  DWORD error = 0;  // the caller's error (0: look at the answer)
  DWORD flags = 0;
  DWORD status = 0;       // the HTTP status of the request's answer (0: none yet)
  std::u16string server;  // the request's server name
  std::u16string realm;   // the Basic realm of a 401 challenge, if any
};

// The user's answer: ERROR_SUCCESS, ERROR_CANCELLED, or ERROR_INTERNET_FORCE_RETRY with
// the credentials entered.
struct ErrorDialogAnswer {
  DWORD result = ERROR_CANCELLED;
  std::u16string user;
  std::u16string password;
};

using ErrorDialog = std::function<ErrorDialogAnswer(const ErrorDialogRequest&)>;

// Installs the process's error dialog (an empty function restores the default) and returns
// the one it replaces. The device has no dialog of its own: by default a request for
// credentials is answered ERROR_CANCELLED and anything else ERROR_SUCCESS.
ErrorDialog SetErrorDialog(ErrorDialog dialog);

}  // namespace plat::inet

KV_EXPORTS_END
