// The privacy state: the default keys from the registry, one WEP key to the radio, the
// encryption status and the privacy configuration, and the privacy queries.
#include <algorithm>
#include <cstring>

#include "kvcrypto/wipe.h"
#include "plat/byteorder.h"
#include "privacy_internal.h"
#include "talvex/crypto.h"
#include "talvex/key_records.h"
#include "talvex/key_text.h"
#include "talvex/privacy.h"

namespace {

// Turns the registry's key texts into the WEP slots, once per card, and holds the encryption state
// that is sent to the radio. PrivacyInit must run before DeriveDefaultKeys, which may replace the
// default key index. SetEncryptionStatus changes the cipher flags and then lets PrivacyConfigure
// send them. The queries answer from the card's fields without asking the radio, except for the
// decrypt status, which first collects three counters while privacy is on. Arguments that a setter
// here refuses are reported through done, with PENDING as the return value.
static_assert(sizeof(CardContext::Rc4Cache) == kRc4CacheCardBytes);

// Clears and forgets a registry text that held a secret.
void wipeText(RegistryString* s) {
  // The whole allocation is wiped, not just Length, so characters past the present end go too.
  if (s->Buffer && s->Allocated) kvcrypto::SecureWipe(s->Buffer, s->Allocated);
  s->Length = 0;
}

void storeWepSlot(CardContext* card, ULONG slot, const uint8_t* key, ULONG length) {
  CardContext::KeySlot& s = card->Keys[slot];
  // memmove, because addWepStep and restoreStep reach this with the slot's own Material as the
  // key.
  std::memmove(s.Material, key, length);
  std::memset(s.Material + length, 0, sizeof s.Material - length);
  s.Length = UCHAR(length);
  s.Type = kStaKeyWep;
  // Present as soon as it is stored, before the radio has answered; session keys wait for the
  // answer in addKeyStep.
  s.Present = 1;
}

}  // namespace

void PrivacyInit(CardContext* card) {
  card->PrivacyMode = card->Derived.PrivacyMode;
  card->KeyLength = card->Derived.WepKeyLength;
  card->DefaultKeyIndex = card->Derived.DefaultKeyIndex;
  card->RequestedEncryption = card->PrivacyMode ? Ndis802_11WEPEnabled : Ndis802_11WEPDisabled;
}

// ---- Default keys ----------------------------------------------------------------------------

void DeriveDefaultKeys(CardContext* card) {
  // A second run would find the texts wiped and overwrite keys set since, so the flag lets the
  // work happen once.
  if (card->KeysDerived) return;
  card->KeysDerived = 1;
  // Each card has its own cache of key schedules.
  Rc4CacheInit(card->Rc4Cache, sizeof card->Rc4Cache);

  uint8_t* work = card->Derived.KeyTextWork;
  const RegistryString& phrase = card->Parms.EsarHpsSap;
  const RegistryString& keyText = card->Parms.DefaultKeys;
  const bool phraseChosen = phrase.Buffer && phrase.Length >= 2;
  const RegistryString& text = phraseChosen ? phrase : keyText;
  const auto* chars = static_cast<const uint8_t*>(text.Buffer);
  const size_t length = chars ? text.Length : 0;
  const uint8_t first = length ? chars[0] : 0;

  // The first letter also picks the tables. With 'l' they are this card's MAC address and
  // FixedBlock, so the result depends on the card; with 'm' both come from one constant table.
  if (first == 'l' || first == 'm') {
    // A scrambled text: the letters are ProfileID's from its 65th character on.
    const uint8_t* keyTable = first == 'l' ? card->PermanentMac : kKeyTextTableM;
    const uint8_t* vectorTable = first == 'l' ? card->FixedBlock : kKeyTextTableM;
    if (!ScrambleKeyText(card->Rc4Cache, keyTable, vectorTable, work, kKeyTextWorkBytes)) work[0] = first;
  } else if (phraseChosen) {
    // One byte is kept for the terminator, which ends the phrase for strnlen below.
    const size_t n = std::min(length, kKeyTextWorkBytes - 1);
    std::memcpy(work, chars, n);
    work[n] = 0;
  } else {
    HexKeyText(chars, length, work, kKeyTextWorkBytes);
  }

  const ULONG keyLength = card->Derived.WepKeyLength;
  if (!phraseChosen) {
    // The keys lie back to back in work: with keyLength 5 they start at bytes 0, 5, 10 and 15.
    for (ULONG i = 0; i < 4; ++i) storeWepSlot(card, i, work + i * keyLength, keyLength);
  } else {
    // An empty phrase (possible after unscrambling) gives no keys.
    const size_t phraseLength = strnlen(reinterpret_cast<const char*>(work), kKeyTextWorkBytes);
    // The test for 0 also guards PassPhraseKey13, which divides by the length.
    if (phraseLength != 0 && keyLength == 13) {
      uint8_t key[13];
      PassPhraseKey13(work, phraseLength, key);
      for (ULONG i = 0; i < 4; ++i) storeWepSlot(card, i, key, sizeof key);
      card->DefaultKeyIndex = 0;
      kvcrypto::SecureWipe(key, sizeof key);
    } else if (phraseLength != 0) {
      uint8_t keys[4][5];
      PassPhraseKeys5(work, phraseLength, keys);
      for (ULONG i = 0; i < 4; ++i) storeWepSlot(card, i, keys[i], sizeof keys[i]);
      // The phrase's first byte picks the default slot: 'a' is 0x61, so 0x61 & 3 gives slot 1.
      card->DefaultKeyIndex = work[0] & 3;
      kvcrypto::SecureWipe(keys, sizeof keys);
    }
  }
  // The texts are needed no more: the keys live in the slots.
  kvcrypto::SecureWipe(work, kKeyTextWorkBytes);
  wipeText(&card->Parms.EsarHpsSap);
  wipeText(&card->Parms.DefaultKeys);
  wipeText(&card->Parms.ProfileID);
}

// ---- One WEP key, the default key id ----------------------------------------------------------

NDIS_STATUS SetWepKey(CardContext* card, ULONG index, const UCHAR* key, ULONG length, CardCompletion done,
                      void* context) {
  if (index >= 4) index = 0;
  // Refused before the slot is touched, since the slot and the record are filled with this many
  // bytes.
  if (length > 16) {
    if (done) done(context, NDIS_STATUS_INVALID_DATA);
    return NDIS_STATUS_PENDING;
  }
  storeWepSlot(card, index, key, length);
  WepKeyRecord record{};
  record.Length = uint8_t(length);
  std::memcpy(record.Key, card->Keys[index].Material, length);
  CardSingleRequest(&card->Requests, kCardSet, DOT11_OID_DEFAULT_KEY + index, &record, sizeof record, done, context);
  kvcrypto::SecureWipe(&record, sizeof record);
  return NDIS_STATUS_PENDING;
}

NDIS_STATUS SetDefaultKeyId(CardContext* card, ULONG index, CardCompletion done, void* context) {
  if (index > 3) {
    if (done) done(context, NDIS_STATUS_INVALID_DATA);
    return NDIS_STATUS_PENDING;
  }
  // While Configuring is set the radio is told again even for the same index, which is what
  // WepKeyRestore passes. Otherwise done runs before the return.
  if (index == card->DefaultKeyIndex && !card->Configuring) {
    if (done) done(context, NDIS_STATUS_SUCCESS);
    return NDIS_STATUS_PENDING;
  }
  card->DefaultKeyIndex = index;
  uint8_t value[4];
  plat::StoreLe32(value, index);
  return CardSingleRequest(&card->Requests, kCardSet, DOT11_OID_DEFAULT_KEY_ID, value, sizeof value, done, context);
}

// ---- Encryption status and the privacy configuration --------------------------------------------

namespace {

void privacyConfigureStep(CardSequence* seq, NDIS_STATUS status, const OidReply*) {
  CardSequenceEnter(seq, privacyConfigureStep);
  auto* card = static_cast<CardContext*>(seq->Card);
  while (CardSequenceNext(seq, &status, 3)) {
    uint8_t value[4];
    uint32_t oid = 0, v = 0;
    switch (seq->Step) {
      case 0:
        oid = DOT11_OID_PRIVACY_FLAG;
        v = card->GroupCipherMarker ? 1 : 0;
        break;
      case 1:
        oid = DOT11_OID_PRIVACY_INVOKED;
        v = card->PrivacyMode ? 1 : 0;
        if (card->TkipOn == 1) v = 2;
        // The later test wins, so AES gives 3 even when PrivacyMode has set 1. For status 10 the
        // three requests carry 1, 3 and 1.
        if (card->AesOn == 1) v = 3;
        break;
      default:
        oid = DOT11_OID_EXCLUDE_UNENCRYPTED;
        v = card->PrivacyMode ? 1 : 0;
        break;
    }
    plat::StoreLe32(value, v);
    status = CardSequenceRequest(seq, kCardSet, oid, value, sizeof value);
  }
  CardSequenceLeave(seq);
}

}  // namespace

NDIS_STATUS PrivacyConfigure(CardContext* card, CardCompletion done, void* context) {
  return CardSequenceStart(&card->Requests, privacyConfigureStep, done, context);
}

NDIS_STATUS SetEncryptionStatus(CardContext* card, ULONG value, CardCompletion done, void* context) {
  // 2 is privacy on and the added 4 marks the longer key, the same bits as in PrivacyModeAnswer; 2
  // | 4 is 6.
  const UCHAR on = card->KeyLength == 5 ? 2 : 6;
  switch (value) {
    case Ndis802_11WEPEnabled:  // 0
      card->TkipOn = card->AesOn = 0, card->GroupCipherMarker = 0, card->PrivacyMode = on;
      break;
    case Ndis802_11WEPDisabled:  // 1
      card->TkipOn = card->AesOn = 0, card->GroupCipherMarker = 0, card->PrivacyMode = 0;
      break;
    case Ndis802_11Encryption2Enabled:  // 4
      card->TkipOn = 1, card->AesOn = 0, card->GroupCipherMarker = 1, card->PrivacyMode = on;
      break;
    case Ndis802_11Encryption3Enabled:  // 6
      card->TkipOn = 0, card->AesOn = 1, card->GroupCipherMarker = 0, card->PrivacyMode = on;
      break;
    case kEncryptionAesTkipGroup:  // 10
      card->TkipOn = 0, card->AesOn = 1, card->GroupCipherMarker = 1, card->PrivacyMode = on;
      break;
    default:
      // An unknown value leaves the card's flags and RequestedEncryption unchanged.
      if (done) done(context, NDIS_STATUS_INVALID_DATA);
      return NDIS_STATUS_PENDING;
  }
  card->RequestedEncryption = value;
  return PrivacyConfigure(card, done, context);
}

// ---- Queries -------------------------------------------------------------------------------------

ULONG EncryptionStatusAnswer(const CardContext* card) {
  // Present in the default slot decides between the Enabled and KeyAbsent answers. A session key
  // in that slot counts too, since its type is not looked at.
  const bool defaultPresent = card->Keys[card->DefaultKeyIndex & 3].Present != 0;
  if (card->TkipOn)
    return card->RequestedEncryption == Ndis802_11WEPDisabled ? Ndis802_11WEPDisabled
           : defaultPresent                                   ? Ndis802_11Encryption2Enabled
                                                              : Ndis802_11Encryption2KeyAbsent;
  if (card->AesOn)
    return card->RequestedEncryption == Ndis802_11WEPDisabled ? Ndis802_11WEPDisabled
           : defaultPresent                                   ? Ndis802_11Encryption3Enabled
                                                              : Ndis802_11Encryption3KeyAbsent;
  // Even with privacy off the answer tells whether a key exists: Disabled with one, KeyAbsent
  // without. With WEP on, the key is not looked at.
  if (card->PrivacyMode == 0) return defaultPresent ? Ndis802_11WEPDisabled : Ndis802_11WEPKeyAbsent;
  return Ndis802_11WEPEnabled;
}

ULONG AuthenticationModeAnswer(ULONG storedMode, BOOLEAN mixedCell, BOOLEAN cckm) {
  if (mixedCell || cckm) return storedMode;
  return storedMode == Ndis802_11AuthModeAutoSwitch ? ULONG(Ndis802_11AuthModeOpen) : storedMode;
}

UCHAR PrivacyModeAnswer(const CardContext* card) {
  if (card->PrivacyMode == 0) return 0;
  // Built from the present KeyLength, which PrivacyAddWep and PrivacyAddKey change without
  // touching PrivacyMode.
  return UCHAR(2 | (card->KeyLength == 13 ? 4 : 0));
}

ULONG DecryptStatusUpdate(CardContext* card, ULONG errorTotal, ULONG framesReceived) {
  // New errors outweigh new frames, and with neither the last verdict stands. From 10 errors and
  // 500 frames seen, 12 and 600 give 0; then 12 and 650 give 1, and 12 and 650 again leave it at
  // 1.
  if (errorTotal > card->DecryptErrorsSeen)
    card->DecryptIndicator = 0;
  else if (framesReceived > card->DecryptFramesSeen)
    card->DecryptIndicator = 1;
  // Stored even when lower than before, so that a counter that restarted becomes the new base.
  card->DecryptErrorsSeen = errorTotal;
  card->DecryptFramesSeen = framesReceived;
  return card->DecryptIndicator;
}

NDIS_STATUS PrivacyGetEncryptionStatus(CardContext* card, OidAnswerWriter writer, void* context) {
  writer(context, NDIS_STATUS_SUCCESS, EncryptionStatusAnswer(card), nullptr, 0);
  return NDIS_STATUS_PENDING;
}

NDIS_STATUS PrivacyGetAuthenticationMode(CardContext* card, OidAnswerWriter writer, void* context) {
  // The mode the radio last accepted (the configured one until then).
  const ULONG mode = card->AcceptedValuesSet ? card->AcceptedAuthenticationMode : card->Derived.AuthenticationMode;
  writer(context, NDIS_STATUS_SUCCESS, AuthenticationModeAnswer(mode, card->MixedCell != 0, card->CckmEnabled != 0),
         nullptr, 0);
  return NDIS_STATUS_PENDING;
}

NDIS_STATUS PrivacyGetPrivacyMode(CardContext* card, OidAnswerWriter writer, void* context) {
  writer(context, NDIS_STATUS_SUCCESS, PrivacyModeAnswer(card), nullptr, 0);
  return NDIS_STATUS_PENDING;
}

namespace {

// The three decryption error counters of the radio.
constexpr uint32_t kDecryptCounters[3] = {DOT11_OID_RADIO_COUNTER_2, DOT11_OID_RADIO_COUNTER_3,
                                          DOT11_OID_RADIO_COUNTER_1};

// Frames the data path has received (OID_GEN_RCV_OK).
ULONG framesReceived(const CardContext* card) { return card->Data.Counters.FramesReceived; }

// The pending query's writer; one query is pending per adapter.
void decryptDone(void* context, NDIS_STATUS status) {
  auto* card = static_cast<CardContext*>(context);
  auto writer = card->DecryptWriter;
  void* writerContext = card->DecryptContext;
  // Taken out before the writer is called, so that the writer may start a new query, which fills
  // these fields again.
  card->DecryptWriter = nullptr;
  card->DecryptContext = nullptr;
  if (writer) writer(writerContext, status, card->DecryptIndicator, nullptr, 0);
}

// Steps 0-2 get the counters (their sum in Result), step 3 keeps the readings.
void decryptStep(CardSequence* seq, NDIS_STATUS status, const OidReply* reply) {
  CardSequenceEnter(seq, decryptStep);
  auto* card = static_cast<CardContext*>(seq->Card);
  // Step still names the counter just answered, so its value is added before CardSequenceNext
  // moves on.
  if (status == NDIS_STATUS_SUCCESS && seq->Phase == kCardPhaseWait && seq->Step < 3) {
    if (reply && reply->Data && reply->Length >= 4)
      seq->Result += plat::LoadLe32(reply->Data);
    else if (reply)
      status = NDIS_STATUS_FAILURE;  // an answer without its counter
  }
  while (CardSequenceNext(seq, &status, 4)) {
    if (seq->Step < 3) {
      status = CardSequenceRequest(seq, kCardGet, kDecryptCounters[seq->Step], nullptr, 4);
    } else {
      // The readings change after all three counters have been asked for, so that the sum is
      // compared with an earlier full sum.
      DecryptStatusUpdate(card, ULONG(seq->Result), framesReceived(card));
      status = NDIS_STATUS_SUCCESS;
    }
  }
  CardSequenceLeave(seq);
}

}  // namespace

NDIS_STATUS PrivacyGetDecryptStatus(CardContext* card, OidAnswerWriter writer, void* context) {
  // With privacy off the answer is 1 at once, without asking the radio or touching the stored
  // readings.
  if (card->PrivacyMode == 0) {
    writer(context, NDIS_STATUS_SUCCESS, 1, nullptr, 0);
    return NDIS_STATUS_PENDING;
  }
  // These must be in place before the sequence is allocated, because a failed allocation also
  // answers through decryptDone, which reads them from the card.
  card->DecryptWriter = writer;
  card->DecryptContext = context;
  CardSequence* seq = CardSequenceAllocate(&card->Requests, decryptDone, card);
  if (seq == nullptr) {
    decryptDone(card, NDIS_STATUS_RESOURCES);
    return NDIS_STATUS_PENDING;
  }
  seq->Result = 0;
  decryptStep(seq, NDIS_STATUS_SUCCESS, nullptr);
  return NDIS_STATUS_PENDING;
}
