// Start and stop of the handlers' service-lifetime state.
#include "wysrv/handler_lifecycle.h"

#include "wysrv/api_sessions.h"
#include "wysrv/connection_handlers.h"
#include "wysrv/credential_override.h"
#include "wysrv/ip_address.h"

void HandlersInit(WYS_ServiceContext* ctx) {
  ClearCredentialOverride();
  ResetPersistenceCancellation();
  IpAddressInit(ctx);
  // Installed last, so a session that ends finds the override and the persistence flag already
  // reset.
  ApiSetCommandSessionEndHook(OnCommandSessionEnd);
}

void HandlersRelease() {
  // Removed first, so no later session end starts OnCommandSessionEnd during the teardown.
  ApiSetCommandSessionEndHook(nullptr);
  IpAddressRelease();
  ClearCredentialOverride();
}
