// The global-credentials override of the public API: while it is active, the credential
// cache answers every credential request with its user name, domain and password instead of
// asking the user. API function 30 sets it, function 31 and the end of the command session
// clear it, and the service clears it at start.
//
// The record is guarded by the session lock (the dispatcher's WysSessionLockGuard); every
// function here takes that lock itself, so callers may or may not hold it. The texts are
// secrets: they never reach a log, and every copy is wiped when it is cleared.
#pragma once

#include "plat/types.h"
#include "wys/credentials.h"

struct WYS_CredentialOverride {
  DWORD dwActive;  // 1 while the override is on
  WCHAR szUserName[WYS_CREDENTIAL_UNITS];
  WCHAR szDomain[WYS_CREDENTIAL_UNITS];
  WCHAR szPassword[WYS_CREDENTIAL_UNITS];
};

// Puts the three texts (each read up to its terminator, at most 63 units; longer texts are
// cut and terminated) in force and sets the active flag.
void SetCredentialOverride(const WCHAR* userName, const WCHAR* domain, const WCHAR* password);

// Wipes the record and clears the active flag.
void ClearCredentialOverride();

// TRUE while the override is active, with a copy in *out (wiped and FALSE otherwise). The
// caller wipes its copy when done (WipeCredentialOverride).
BOOL CopyCredentialOverride(WYS_CredentialOverride* out);

// TRUE while the override is active.
BOOL IsCredentialOverrideActive();

// Zeroes a copy in a way the compiler keeps.
void WipeCredentialOverride(WYS_CredentialOverride* record);
