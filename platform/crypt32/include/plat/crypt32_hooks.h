// Platform hooks of the certificate services: the confirmation asked before a new
// certificate enters the system store "ROOT".
#pragma once

#include <functional>

#include "plat/wincrypt.h"

KV_EXPORTS_BEGIN

namespace plat::crypt {

// Asked with the certificate about to become a trusted root; true lets the add go on,
// false fails it with ERROR_CANCELLED. The device has no confirmation window of its own,
// so without a hook every new root is accepted. A replaced root (one already in "ROOT")
// is never asked about. The hook runs on the adding thread while the store is locked: it
// must not touch the certificate stores itself.
using RootConfirmation = std::function<bool(PCCERT_CONTEXT candidate)>;

// Installs the process's confirmation (an empty function restores the default) and
// returns the one it replaces.
RootConfirmation SetRootConfirmation(RootConfirmation confirm);

}  // namespace plat::crypt

KV_EXPORTS_END
