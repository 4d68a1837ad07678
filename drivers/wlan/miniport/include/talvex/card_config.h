// The card's configuration sequences (full configuration, profile configuration,
// reconfiguration with recovery), radio off and the radio switch, restart and full reset, and
// the radio parameter setters they use.
#pragma once

#include "plat/ndis.h"
#include "talvex/card_context.h"

NDIS_STATUS RadioTurnOff(CardContext* card, CardCompletion done, void* context);
// The radio switch trap: switchedOff is 1 when the switch turned the radio off.
void RadioSwitchChanged(CardContext* card, ULONG switchedOff);
NDIS_STATUS CardRestart(CardContext* card, CardCompletion done, void* context);
NDIS_STATUS CardFullReset(CardContext* card, CardCompletion done, void* context);

// The channel setter (also used by the configuration OID's sequence).
NDIS_STATUS SetChannel(CardContext* card, ULONG channel, CardCompletion done, void* context);
// The power-mode setter (also the tagged parameter's power mode).
NDIS_STATUS SetPowerMode(CardContext* card, ULONG mode, CardCompletion done, void* context);
