// Stand-ins until the OID engines arrive: every request is refused.
#include "talvex/adapter.h"
#include "talvex/oid_engine.h"

// Refuses adapter requests in two ways: queries and sets return the refusal directly with both
// byte counts zeroed, while OidOneRequest calls done before it returns and hands back PENDING, so
// its caller must take the result from the callback.
NDIS_STATUS MiniportQueryInformation(NDIS_HANDLE, NDIS_OID, PVOID, ULONG, PULONG written, PULONG needed) {
  *written = 0;
  *needed = 0;
  return NDIS_STATUS_NOT_SUPPORTED;
}

NDIS_STATUS MiniportSetInformation(NDIS_HANDLE, NDIS_OID, PVOID, ULONG, PULONG read, PULONG needed) {
  *read = 0;
  *needed = 0;
  return NDIS_STATUS_NOT_SUPPORTED;
}

BOOLEAN OidPending(void*, OidPendingView*) { return FALSE; }
NDIS_STATUS OidAnswerNow(void*, const void*, ULONG) { return NDIS_STATUS_NOT_SUPPORTED; }
NDIS_STATUS OidOneRequest(CardContext*, ULONG, const void*, ULONG, CardCompletion done, void* context) {
  if (done) done(context, NDIS_STATUS_NOT_SUPPORTED);
  return NDIS_STATUS_PENDING;
}
