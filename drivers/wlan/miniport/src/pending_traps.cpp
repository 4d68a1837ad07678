// Placeholder until the event history arrives: the card's last-entry record only.
#include "talvex/traps.h"

ULONG EventRingAdd(CardContext* card, ULONG category, ULONG code, ULONG argument1, ULONG, ULONG) {
  CardAddEvent(card, category, code, argument1);
  ULONG now = 0;
  NdisGetSystemUpTime(&now);
  return now;
}
