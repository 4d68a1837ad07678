// What the driver's sources share beyond the public headers.
#pragma once

#include "talvex/adapter.h"
#include "talvex/card_context.h"

// The adapter table: the first free slot (1-16), or 0 when 16 adapters are present.
ULONG DriverTakeSlot(RadioAdapter* adapter);
void DriverFreeSlot(RadioAdapter* adapter);
// Whether the driver fell back to NDIS 5.0 (the shutdown handler is then per adapter).
BOOLEAN DriverRegisteredAs50();
// After a halt: no further registration until the module is detached.
void DriverRefuseRegistration();

// Frames that wait for ring room: sent while the card is configured and the ring has room;
// dropped (given back to the transport) by a stop, with the configured flag cleared.
void CardSendWaiting(CardContext* card);
void CardAppendWaiting(CardContext* card, FrameRecord* record);
void CardDropWaiting(CardContext* card);

// The card's flags word, changed atomically: the old value.
inline ULONG CardSetFlags(CardContext* card, ULONG bits) {
  return __atomic_fetch_or(&card->Flags, bits, __ATOMIC_SEQ_CST);
}
inline ULONG CardClearFlags(CardContext* card, ULONG bits) {
  return __atomic_fetch_and(&card->Flags, ~bits, __ATOMIC_SEQ_CST);
}
inline ULONG CardFlags(CardContext* card) { return __atomic_load_n(&card->Flags, __ATOMIC_SEQ_CST); }
