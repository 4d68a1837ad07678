// Test controls of the kit: the version it answers and the faults a test injects. Each
// fault acts once on the port given (or on the next start, for the global ones).
#pragma once

#include <cstdint>

#include "plat/ackit.h"
#include "plat/visibility.h"

KV_EXPORTS_BEGIN

namespace plat::kit::test {

// The version acGetVersion answers (until the next call; the kit's own by default).
void SetVersion(const AC_VERSION& version);
void ResetVersion();

enum class Fault {
  MicFailure,           // a Michael MIC failure on the link (two within 60 s: countermeasures)
  CleartextEapFailure,  // an unprotected EAP-Failure arrives
  CleartextEapSuccess,  // an unprotected EAP-Success arrives
  MissingPmk,           // the next message 1 of the four-way handshake finds no PMK
  InvalidKey,           // the adapter refuses the next key
  WepTimeout,           // dynamic WEP keys did not arrive in time
  Reauthenticate,       // the authenticator re-authenticates the connected port
};
// Injects a fault on an open port (run on the port's thread). AC_ERR_NO_ITEM for no port.
int Inject(AC_PORT port, Fault fault);
// acInitialize fails the next n times.
void FailStart(int n);
// The adapters stay out of the kit's list for ms more of the device clock (an adapter that
// appears late).
void HideAdapters(uint32_t ms);

}  // namespace plat::kit::test

KV_EXPORTS_END
