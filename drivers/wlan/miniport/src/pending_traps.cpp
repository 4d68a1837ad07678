// Placeholder until the event history arrives: the card's last-entry record only.
#include "talvex/oid_engine.h"
#include "talvex/traps.h"

const OidTable kLinkOidTable{nullptr, 0, nullptr, 0};

ULONG EventRingAdd(CardContext* card, ULONG category, ULONG code, ULONG argument1, ULONG, ULONG) {
  CardAddEvent(card, category, code, argument1);
  ULONG now = 0;
  NdisGetSystemUpTime(&now);
  return now;
}
