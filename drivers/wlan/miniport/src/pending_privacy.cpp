// Placeholder until the key and privacy setters arrive: every setter refuses.
#include "talvex/oid_engine.h"
#include "talvex/privacy.h"

namespace {
// Gives the setters below one way to refuse: done runs with the refusal before the setter returns,
// and the PENDING return means that the result comes through done alone. With a null done the
// refusal is dropped.
NDIS_STATUS refuse(CardCompletion done, void* context) {
  if (done) done(context, NDIS_STATUS_NOT_SUPPORTED);
  return NDIS_STATUS_PENDING;
}
}  // namespace

const OidTable kPrivacyOidTable{nullptr, 0, nullptr, 0};

// Leaves the key slots as they are and reports nothing.
void DeriveDefaultKeys(CardContext*) {}
NDIS_STATUS SetWepKey(CardContext*, ULONG, const UCHAR*, ULONG, CardCompletion done, void* context) {
  return refuse(done, context);
}
NDIS_STATUS SetEncryptionStatus(CardContext*, ULONG, CardCompletion done, void* context) {
  return refuse(done, context);
}
NDIS_STATUS WepKeyRestore(CardContext*, CardCompletion done, void* context) { return refuse(done, context); }
NDIS_STATUS PrivacyConfigure(CardContext*, CardCompletion done, void* context) { return refuse(done, context); }
NDIS_STATUS SetDefaultKeyId(CardContext*, ULONG, CardCompletion done, void* context) { return refuse(done, context); }
