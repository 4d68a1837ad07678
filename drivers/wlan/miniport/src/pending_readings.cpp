// Placeholder until the radio readings arrive: no rows.
#include "talvex/oid_engine.h"
#include "talvex/readings.h"

const OidTable kReadingsOidTable{nullptr, 0, nullptr, 0};

NDIS_STATUS QueryChannel(CardContext*, OidAnswerWriter writer, void* context) {
  if (writer) writer(context, NDIS_STATUS_NOT_SUPPORTED, 0, nullptr, 0);
  return NDIS_STATUS_PENDING;
}
