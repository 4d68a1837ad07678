// Device traps, link indications, the event history and the network time.
#pragma once

#include "plat/ndis.h"
#include "talvex/card_context.h"

// Appends an entry to the card's event history: the tick at which it was added.
ULONG EventRingAdd(CardContext* card, ULONG category, ULONG code, ULONG argument1, ULONG argument2, ULONG argument3);
