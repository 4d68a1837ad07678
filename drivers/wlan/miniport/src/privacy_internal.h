// What the privacy sources share: the getters and set handlers of kPrivacyOidTable.
#pragma once

#include "talvex/oid_engine.h"

// Getters.
NDIS_STATUS PrivacyGetEncryptionStatus(CardContext* card, OidAnswerWriter writer, void* context);
// The answer goes through writer; the return value is PENDING even though writer has run by then.
NDIS_STATUS PrivacyGetAuthenticationMode(CardContext* card, OidAnswerWriter writer, void* context);
NDIS_STATUS PrivacyGetPrivacyMode(CardContext* card, OidAnswerWriter writer, void* context);
// While privacy is on, keeps writer and context in the card until the radio's counters are in, so
// a second query must not start before the first has answered.
NDIS_STATUS PrivacyGetDecryptStatus(CardContext* card, OidAnswerWriter writer, void* context);

// Set handlers.
NDIS_STATUS PrivacySetEncryptionStatus(CardContext* card, const OidSetArgs& args, CardCompletion done, void* context);
// Bad lengths or key numbers are refused by the return value, without a call of done.
NDIS_STATUS PrivacyAddWep(CardContext* card, const OidSetArgs& args, CardCompletion done, void* context);
NDIS_STATUS PrivacyRemoveWep(CardContext* card, const OidSetArgs& args, CardCompletion done, void* context);
NDIS_STATUS PrivacyReloadDefaults(CardContext* card, const OidSetArgs& args, CardCompletion done, void* context);
NDIS_STATUS PrivacyAddKey(CardContext* card, const OidSetArgs& args, CardCompletion done, void* context);
NDIS_STATUS PrivacyRemoveKey(CardContext* card, const OidSetArgs& args, CardCompletion done, void* context);
NDIS_STATUS PrivacySetPmkid(CardContext* card, const OidSetArgs& args, CardCompletion done, void* context);
NDIS_STATUS PrivacyAddKrk(CardContext* card, const OidSetArgs& args, CardCompletion done, void* context);
// Takes key index 0 and refuses others, unlike PrivacyAddKrk.
NDIS_STATUS PrivacyRemoveKrk(CardContext* card, const OidSetArgs& args, CardCompletion done, void* context);
