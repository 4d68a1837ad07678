// Placeholder until the configuration sequences and parameter setters arrive.
#include "talvex/card_config.h"
#include "talvex/oid_engine.h"

namespace {
// Ends a radio or card request at once by calling done with the refusal from inside the call, so a
// caller must be ready for its completion before the setter returns; PENDING carries no result of
// its own.
NDIS_STATUS refuse(CardCompletion done, void* context) {
  if (done) done(context, NDIS_STATUS_NOT_SUPPORTED);
  return NDIS_STATUS_PENDING;
}
}  // namespace

const OidTable kRadioSetterOidTable{nullptr, 0, nullptr, 0};

NDIS_STATUS RadioTurnOff(CardContext*, CardCompletion done, void* context) { return refuse(done, context); }
// Has no completion, so a switch change has no effect here.
void RadioSwitchChanged(CardContext*, ULONG) {}
NDIS_STATUS CardRestart(CardContext*, CardCompletion done, void* context) { return refuse(done, context); }
NDIS_STATUS CardFullReset(CardContext*, CardCompletion done, void* context) { return refuse(done, context); }
NDIS_STATUS SetChannel(CardContext*, ULONG, CardCompletion done, void* context) { return refuse(done, context); }
NDIS_STATUS SetPowerMode(CardContext*, ULONG, CardCompletion done, void* context) { return refuse(done, context); }
