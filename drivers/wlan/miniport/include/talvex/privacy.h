// WEP keys and the privacy state: default keys, the key slots, the encryption status and the
// privacy configuration of the radio.
//
// The key setters of the OID engine are the set rows of kPrivacyOidTable (talvex/oid_engine.h);
// the records they send are in talvex/key_records.h, the key-text coding in talvex/key_text.h.
#pragma once

#include "plat/ndis.h"
#include "plat/ndis_80211.h"
#include "talvex/card_context.h"

// The encryption status of AES pairwise keys under a TKIP group key.
constexpr ULONG kEncryptionAesTkipGroup = 10;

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

// The privacy state of a new card from its registry values (CardCreate calls it once the
// main table has been read): privacy mode, key length, default key index, requested
// encryption status, no key present.
void PrivacyInit(CardContext* card);

// ---- Answers of the privacy queries (pure; the getters of kPrivacyOidTable use them) --------

// OID_802_11_ENCRYPTION_STATUS as the card's state gives it.
ULONG EncryptionStatusAnswer(const CardContext* card);
// OID_802_11_AUTHENTICATION_MODE: the stored mode; 2 (automatic switch) is answered as 0 (open)
// unless the CCX mixed cell or fast-roaming keys are on.
ULONG AuthenticationModeAnswer(ULONG storedMode, BOOLEAN mixedCell, BOOLEAN cckm);
// OID_TALVEX_PRIVACY_MODE: 0 off; else 2, plus 4 with 13-byte keys.
UCHAR PrivacyModeAnswer(const CardContext* card);
// OID_TALVEX_WEP_DECRYPT_STATUS: updates the kept error total and frame count with the new
// readings and answers the indicator (0 new decryption errors, 1 frames decrypted since).
ULONG DecryptStatusUpdate(CardContext* card, ULONG errorTotal, ULONG framesReceived);
