// WEP keys and the privacy state: default keys, the key slots, the encryption status and the
// privacy configuration of the radio.
#pragma once

#include "plat/ndis.h"
#include "talvex/card_context.h"

// Fills the WEP key slots from the registry once.
void DeriveDefaultKeys(CardContext* card);
// Sends one WEP key to the radio; NDIS_STATUS_PENDING and one completion.
NDIS_STATUS SetWepKey(CardContext* card, ULONG index, const UCHAR* key, ULONG length, CardCompletion done,
                      void* context);
// The setter of the encryption status; ends with PrivacyConfigure.
NDIS_STATUS SetEncryptionStatus(CardContext* card, ULONG value, CardCompletion done, void* context);
// Re-sends the WEP default keys (a step of the profile configuration).
NDIS_STATUS WepKeyRestore(CardContext* card, CardCompletion done, void* context);
// Sends the privacy configuration that the card's state asks for.
NDIS_STATUS PrivacyConfigure(CardContext* card, CardCompletion done, void* context);
// The default key id (0-3) of the WEP keys.
NDIS_STATUS SetDefaultKeyId(CardContext* card, ULONG index, CardCompletion done, void* context);
