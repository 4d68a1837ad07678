// Placeholder until association and scanning arrive: every setter refuses.
#include "talvex/association.h"
#include "talvex/oid_engine.h"

namespace {
// Refuses association, scan, network type and data rate calls by passing NDIS_STATUS_NOT_SUPPORTED
// to the caller's completion and then returning NDIS_STATUS_PENDING. The completion runs inside
// the call, so a caller must have its state ready beforehand and must not finish the request again
// on the pending return. A null completion is skipped.
NDIS_STATUS refuse(CardCompletion done, void* context) {
  if (done) done(context, NDIS_STATUS_NOT_SUPPORTED);
  return NDIS_STATUS_PENDING;
}
}  // namespace

const OidTable kAssociationOidTable{nullptr, 0, nullptr, 0};

NDIS_STATUS SetBssid(CardContext*, const UCHAR*, BOOLEAN, CardCompletion done, void* context) {
  return refuse(done, context);
}
NDIS_STATUS SetSsid(CardContext*, const UCHAR*, ULONG, BOOLEAN, CardCompletion done, void* context) {
  return refuse(done, context);
}
NDIS_STATUS SetInfrastructureMode(CardContext*, ULONG, CardCompletion done, void* context) {
  return refuse(done, context);
}
NDIS_STATUS SetAuthenticationMode(CardContext*, ULONG, CardCompletion done, void* context) {
  return refuse(done, context);
}
NDIS_STATUS Disassociate(CardContext*, CardCompletion done, void* context) { return refuse(done, context); }
NDIS_STATUS StartScan(CardContext*, CardCompletion done, void* context) { return refuse(done, context); }
NDIS_STATUS SetNetworkType(CardContext*, ULONG, CardCompletion done, void* context) { return refuse(done, context); }
NDIS_STATUS SetDataRate(CardContext*, ULONG, CardCompletion done, void* context) { return refuse(done, context); }
// Has its own body because its completion also takes a list and a count, given here as null and 0.
NDIS_STATUS BssListFetch(CardContext*, BssListCompletion done, void* context) {
  if (done) done(context, NDIS_STATUS_NOT_SUPPORTED, nullptr, 0);
  return NDIS_STATUS_PENDING;
}
