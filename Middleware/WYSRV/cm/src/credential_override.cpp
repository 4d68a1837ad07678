// The global-credentials override record, guarded by the session lock.
#include "wysrv/credential_override.h"

#include <cstring>

#include "kvcrypto/wipe.h"
#include "wysrv/api_sessions.h"

namespace {

// Keeps one set of user name, domain and password for the whole process: setting replaces all
// three and marks the record active, and clearing wipes it, flag included.
WYS_CredentialOverride g_override{};

// Null gives an empty text, and a long one is cut to leave a terminator. Zeroing the tail removes
// what a longer earlier password left.
void CopyText(WCHAR* to, const WCHAR* from) {
  DWORD n = 0;
  if (from)
    for (; n + 1 < WYS_CREDENTIAL_UNITS && from[n]; ++n) to[n] = from[n];
  for (; n < WYS_CREDENTIAL_UNITS; ++n) to[n] = 0;
}

}  // namespace

void WipeCredentialOverride(WYS_CredentialOverride* record) { kvcrypto::SecureWipe(record, sizeof *record); }

void SetCredentialOverride(const WCHAR* userName, const WCHAR* domain, const WCHAR* password) {
  WysSessionLockGuard lock;
  CopyText(g_override.szUserName, userName);
  CopyText(g_override.szDomain, domain);
  CopyText(g_override.szPassword, password);
  g_override.dwActive = 1;
}

void ClearCredentialOverride() {
  WysSessionLockGuard lock;
  WipeCredentialOverride(&g_override);
}

// When inactive, the caller's record is wiped, so old contents cannot pass for credentials.
BOOL CopyCredentialOverride(WYS_CredentialOverride* out) {
  WysSessionLockGuard lock;
  if (!g_override.dwActive) {
    WipeCredentialOverride(out);
    return FALSE;
  }
  std::memcpy(out, &g_override, sizeof *out);
  return TRUE;
}

BOOL IsCredentialOverrideActive() {
  WysSessionLockGuard lock;
  return g_override.dwActive ? TRUE : FALSE;
}
