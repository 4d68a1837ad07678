// The key setters: WEP default keys, WPA and WPA2 keys with their receive counter and the key
// derived with "PTKName", PMKIDs, the removal of all keys, the CCX key request key, and the
// restore of the WEP keys after every reconfiguration.
#include <algorithm>
#include <cstring>

#include "kvcrypto/wipe.h"
#include "plat/byteorder.h"
#include "privacy_internal.h"
#include "talvex/crypto.h"
#include "talvex/key_records.h"
#include "talvex/link.h"
#include "talvex/privacy.h"
#include "talvex/traps.h"

namespace {

// Puts keys into the card's slots and sends them to the radio. The setters that add WEP and
// session keys check the request, allocate a sequence, write the slot and then call a step
// function, which sends at most one request per step and is entered again with the status when
// that request completes. Allocation comes before the slot is written, so a failed allocation
// leaves the old key in place. The slots, KeyAddress, PairwisePeer and GroupKeySet outlive the
// request: the reload uses them to find what to remove, and the restore re-sends the WEP slots.
constexpr uint8_t kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr ULONG kEventCategoryKeys = 3;
constexpr ULONG kEventDerivedStart = 0xF0;
constexpr ULONG kEventDerivedDone = 0xF1;

// The card's 5-GHz flag as the records carry it.
uint16_t bandFlag(const CardContext* card) { return card->Link.Band5Ghz ? 1 : 0; }
// Bits 1 and 2 of the last link report's flags: the association asks for the derived key.
ULONG associationKeyFlags(const CardContext* card) {
  return card->Link.LinkFlags & (LINK_FLAG_2 | LINK_FLAG_CONNECT_HOLD);
}

bool allZero(const uint8_t* p, size_t n) {
  return std::all_of(p, p + n, [](uint8_t b) { return b == 0; });
}

void keyEvent(CardContext* card, ULONG argument) {
  if (card->Link.KeyEventRecording) EventRingAdd(card, kEventCategoryKeys, OID_802_11_ADD_KEY, argument, 0, 0);
}

// Sends one station key record as a request of its own.
NDIS_STATUS sendStationKey(CardContext* card, const uint8_t peer[6], uint16_t slot, uint8_t type,
                           const uint8_t* material, uint8_t length, CardCompletion done, void* context) {
  StationKeyRecord record{};
  std::memcpy(record.Peer, peer, 6);
  plat::StoreLe16(record.Band, bandFlag(card));
  plat::StoreLe16(record.Slot, slot);
  record.Type = type;
  record.Length = length;
  if (length) std::memcpy(record.Material, material, length);
  CardSingleRequest(&card->Requests, kCardSet, DOT11_OID_STA_KEY, &record, sizeof record, done, context);
  kvcrypto::SecureWipe(&record, sizeof record);
  return NDIS_STATUS_PENDING;
}

// The REMOVE_WEP setter: the slot forgets its key and the radio its default key.
NDIS_STATUS removeWep(CardContext* card, ULONG index, CardCompletion done, void* context) {
  card->KeyIndexWord = index;
  CardContext::KeySlot& slot = card->Keys[index];
  slot.Present = 0;
  kvcrypto::SecureWipe(slot.Material, sizeof slot.Material);
  slot.Length = 0;
  // A zeroed record with length 0 stands for the removed key; its slot is named by the OID alone,
  // so index 2 goes to DOT11_OID_DEFAULT_KEY + 2.
  WepKeyRecord record{};
  return CardSingleRequest(&card->Requests, kCardSet, DOT11_OID_DEFAULT_KEY + index, &record, sizeof record, done,
                           context);
}

// The REMOVE_KEY setter after its checks: a session key of the slot is gone from the radio.
NDIS_STATUS removeKey(CardContext* card, ULONG index, const uint8_t bssid[6], CardCompletion done, void* context) {
  CardContext::KeySlot& slot = card->Keys[index & 3];
  // A WEP key stays in its slot, so WepKeyRestore can still send it again. The removal below goes
  // to the radio in either case, with type kStaKeyTkip and length 0.
  if (slot.Type != kStaKeyWep) {
    slot.Present = 0;
    kvcrypto::SecureWipe(slot.Material, sizeof slot.Material);
    slot.Length = 0;
  }
  return sendStationKey(card, bssid, uint16_t(index), kStaKeyTkip, nullptr, 0, done, context);
}

}  // namespace

// ---- OID_802_11_ADD_WEP, OID_802_11_REMOVE_WEP ---------------------------------------------------

namespace {

// Spare[0] the slot, Spare[1] the request's KeyIndex.
void addWepStep(CardSequence* seq, NDIS_STATUS status, const OidReply*) {
  CardSequenceEnter(seq, addWepStep);
  auto* card = static_cast<CardContext*>(seq->Card);
  const ULONG slot = ULONG(seq->Spare[0]);
  while (CardSequenceNext(seq, &status, 2)) {
    if (seq->Step == 0) {
      card->KeyIndexWord &= ~kKeyIndexFlags;
      // Only a transmit key changes the default key id. Otherwise the step succeeds without a
      // request and the loop goes on to send the key.
      status = (seq->Spare[1] & kKeyIndexTransmit) ? SetDefaultKeyId(card, slot, CardSequenceChildDone, seq)
                                                   : NDIS_STATUS_SUCCESS;
    } else {
      // The key is handed over from its own slot, which SetWepKey writes back onto itself and
      // marks present; its length is the one PrivacyAddWep put in KeyLength.
      status = SetWepKey(card, slot, card->Keys[slot].Material, card->KeyLength, CardSequenceChildDone, seq);
    }
  }
  CardSequenceLeave(seq);
}

}  // namespace

NDIS_STATUS PrivacyAddWep(CardContext* card, const OidSetArgs& args, CardCompletion done, void* context) {
  const ULONG keyIndex = plat::LoadLe32(args.Buffer + kWepRequestIndex);
  const ULONG keyLength = plat::LoadLe32(args.Buffer + kWepRequestKeyLength);
  // The sum is made in 64 bits because KeyLength comes straight from the request: 0xFFFFFFFF plus
  // the key's offset would wrap to a small number in 32 bits and pass.
  if (args.Value > args.Length || uint64_t(args.Value) < uint64_t(keyLength) + kWepRequestKey)
    return NDIS_STATUS_INVALID_DATA;
  if (keyLength != 5 && keyLength != 13) return NDIS_STATUS_INVALID_DATA;
  const ULONG index = keyIndex & ~kKeyIndexFlags;
  if (index > 3) return NDIS_STATUS_INVALID_DATA;

  CardContext::KeySlot& slot = card->Keys[index];
  ++slot.Count;
  CardSequence* seq = CardSequenceAllocate(&card->Requests, done, context);
  if (seq == nullptr) return NDIS_STATUS_RESOURCES;
  card->KeyIndexWord = keyIndex;
  card->KeyLength = UCHAR(keyLength);
  std::memcpy(slot.Material, args.Buffer + kWepRequestKey, keyLength);
  // A 5-byte key that replaces a 13-byte one must not keep the old bytes 5 to 12.
  std::memset(slot.Material + keyLength, 0, sizeof slot.Material - keyLength);
  slot.Length = UCHAR(keyLength);
  slot.Type = kStaKeyWep;
  seq->Spare[0] = index;
  seq->Spare[1] = keyIndex;
  addWepStep(seq, NDIS_STATUS_SUCCESS, nullptr);
  return NDIS_STATUS_PENDING;
}

NDIS_STATUS PrivacyRemoveWep(CardContext* card, const OidSetArgs& args, CardCompletion done, void* context) {
  const ULONG index = args.Value & ~kKeyIndexFlags;
  if (index > 3) return NDIS_STATUS_INVALID_DATA;
  return removeWep(card, index, done, context);
}

// ---- OID_802_11_ADD_KEY, OID_802_11_REMOVE_KEY ---------------------------------------------------

namespace {

// Takes the address from KeyAddress, the target of the last added key, and the key bytes and
// length from the slot. The record must come in zeroed, since the bytes after the key's length are
// left alone.
void fillStationKey(const CardContext* card, ULONG slot, uint8_t type, StationKeyRecord* record) {
  const CardContext::KeySlot& s = card->Keys[slot];
  std::memcpy(record->Peer, card->KeyAddress, 6);
  plat::StoreLe16(record->Band, bandFlag(card));
  plat::StoreLe16(record->Slot, uint16_t(slot));
  record->Type = type;
  record->Length = s.Length;
  std::memcpy(record->Material, s.Material, s.Length);
}

// Spare[0] the request's KeyIndex, Spare[1] the slot.
void addKeyStep(CardSequence* seq, NDIS_STATUS status, const OidReply*) {
  CardSequenceEnter(seq, addKeyStep);
  auto* card = static_cast<CardContext*>(seq->Card);
  const ULONG keyIndex = ULONG(seq->Spare[0]);
  const ULONG slot = ULONG(seq->Spare[1]);
  // Step still names the request just answered, so this must come before CardSequenceNext moves
  // on. A slot filled by PrivacyAddKey becomes present here, when the radio has accepted the key,
  // and a refused key stays absent.
  if (status == NDIS_STATUS_SUCCESS && seq->Phase == kCardPhaseWait && seq->Step == 1) {
    card->Keys[slot].Present = 1;
    // The radio has the link's pairwise key: its authentication is done.
    if (keyIndex & kKeyIndexPairwise) CardLinkAuthenticated(card);
  }
  while (CardSequenceNext(seq, &status, 3)) {
    switch (seq->Step) {
      case 0:
        status = (keyIndex & kKeyIndexTransmit)
                     ? SetDefaultKeyId(card, keyIndex & ~kKeyIndexFlags, CardSequenceChildDone, seq)
                     : NDIS_STATUS_SUCCESS;
        break;
      case 1: {
        StationKeyRscRecord record{};
        // The plain key record sits inside the larger one, so it is filled once for both cases:
        // with a receive counter the whole record is sent, without one just the Key part.
        fillStationKey(card, slot, card->CipherCode, &record.Key);
        if (keyIndex & kKeyIndexRscValid) {
          std::memcpy(record.Peer, card->KeyAddress, 6);
          plat::StoreLe16(record.Band, bandFlag(card));
          record.Slot = uint8_t(slot);
          record.Transmit = (keyIndex & kKeyIndexTransmit) ? 1 : 0;
          std::memcpy(record.RscHigh, card->KeyRsc + 4, 4);
          std::memcpy(record.RscLow, card->KeyRsc, 2);
          status = CardSequenceRequest(seq, kCardSet, DOT11_OID_STA_KEY_RSC, &record, sizeof record);
        } else {
          status = CardSequenceRequest(seq, kCardSet, DOT11_OID_STA_KEY, &record.Key, sizeof record.Key);
        }
        kvcrypto::SecureWipe(&record, sizeof record);
        break;
      }
      default: {
        // A pairwise key of an association that asks for it: the key derived with "PTKName".
        status = NDIS_STATUS_SUCCESS;
        if (associationKeyFlags(card) == 0 || !(keyIndex & kKeyIndexPairwise)) break;
        keyEvent(card, kEventDerivedStart);
        uint8_t derived[16];
        const CardContext::KeySlot& s = card->Keys[slot];
        if (DerivePtkName(s.Material, s.Length, derived) != 0) break;  // no derived key; the key stands
        keyEvent(card, kEventDerivedDone);
        StationKeyRecord record{};
        // The slot supplies its number, the key's length and the first contents; then the first 16
        // bytes of the material give way to the derived key. The added type offset tells this
        // record from the key sent in step 1.
        fillStationKey(card, slot, uint8_t(card->CipherCode + kStaKeyDerived), &record);
        std::memcpy(record.Material, derived, sizeof derived);
        status = CardSequenceRequest(seq, kCardSet, DOT11_OID_STA_KEY, &record, sizeof record);
        kvcrypto::SecureWipe(&record, sizeof record);
        kvcrypto::SecureWipe(derived, sizeof derived);
        break;
      }
    }
  }
  CardSequenceLeave(seq);
}

}  // namespace

NDIS_STATUS PrivacyAddKey(CardContext* card, const OidSetArgs& args, CardCompletion done, void* context) {
  const uint8_t* b = args.Buffer;
  const ULONG keyIndex = plat::LoadLe32(b + kKeyRequestIndex);
  const ULONG keyLength = plat::LoadLe32(b + kKeyRequestKeyLength);
  const uint8_t* bssid = b + kKeyRequestBssid;
  *args.Needed = args.Value;
  // Every check comes before anything is stored.
  const bool pairwise = keyIndex & kKeyIndexPairwise, transmit = keyIndex & kKeyIndexTransmit;
  if ((keyIndex & ~kKeyIndexFlags) > 3 || (pairwise && !transmit)) return NDIS_STATUS_INVALID_DATA;
  // The length decides the cipher: 16 bytes is a CCMP key, 32 a TKIP key, and 5 or 13 a WEP key.
  const bool session = keyLength == 16 || keyLength == 32;
  if (!session && keyLength != 5 && keyLength != 13) return NDIS_STATUS_INVALID_DATA;
  // A pairwise session key needs the address of one station; a first byte of 0xFF is enough to
  // turn a broadcast address away.
  if (session && (keyIndex == 0xC0000001 || (pairwise && transmit && bssid[0] == 0xFF)))
    return NDIS_STATUS_INVALID_DATA;
  // keyLength is at most 32 by now, so the sum cannot wrap. Needed reports the larger of the
  // claimed length and the length that the key requires.
  if (args.Value > args.Length || kKeyRequestMaterial + keyLength > args.Length) {
    *args.Needed = std::max<ULONG>(args.Value, ULONG(kKeyRequestMaterial + keyLength));
    return NDIS_STATUS_INVALID_LENGTH;
  }

  const ULONG slotIndex = keyIndex & 3;
  CardContext::KeySlot& slot = card->Keys[slotIndex];
  ++slot.Count;
  CardSequence* seq = CardSequenceAllocate(&card->Requests, done, context);
  if (seq == nullptr) return NDIS_STATUS_RESOURCES;
  card->KeyIndexWord = keyIndex;
  std::memcpy(card->KeyAddress, pairwise ? bssid : kBroadcast, 6);
  // KeyAddress is overwritten by the next key, so the pairwise peer and the fact that a group key
  // exists are kept apart for PrivacyReloadDefaults. WEP keys do not set GroupKeySet.
  if (pairwise)
    std::memcpy(card->PairwisePeer, bssid, 6);
  else if (session)
    card->GroupKeySet = 1;
  card->KeyLength = UCHAR(keyLength);
  std::memcpy(slot.Material, b + kKeyRequestMaterial, keyLength);
  std::memset(slot.Material + keyLength, 0, sizeof slot.Material - keyLength);
  if (session) {
    std::memcpy(card->KeyRsc, b + kKeyRequestRsc, 8);
    // Bytes 16 to 23 trade places with 24 to 31. A key set as the authenticator keeps its order,
    // and a 16-byte key has no MIC part.
    if (!(keyIndex & kKeyIndexAuthenticator) && keyLength == 32) {
      // The two MIC keys change places: the radio takes the station's transmit key first.
      std::swap_ranges(slot.Material + 16, slot.Material + 24, slot.Material + 24);
    }
    card->CipherCode = keyLength == 16 ? kStaKeyCcmp : kStaKeyTkip;
  } else {
    card->CipherCode = kStaKeyWep;
  }
  slot.Length = UCHAR(keyLength);
  slot.Type = card->CipherCode;
  slot.Present = 0;  // until the radio has taken it
  keyEvent(card, keyIndex);
  seq->Spare[0] = keyIndex;
  seq->Spare[1] = slotIndex;
  addKeyStep(seq, NDIS_STATUS_SUCCESS, nullptr);
  return NDIS_STATUS_PENDING;
}

NDIS_STATUS PrivacyRemoveKey(CardContext* card, const OidSetArgs& args, CardCompletion done, void* context) {
  const ULONG keyIndex = plat::LoadLe32(args.Buffer + kRemoveKeyIndex);
  // The two tests leave key numbers 0 to 3 with at most bit 30 set above them; a higher number or
  // another flag is refused.
  if ((keyIndex & ~(kKeyIndexTransmit | kKeyIndexPairwise)) > 3 || (keyIndex & 0xBFFFFF00))
    return NDIS_STATUS_INVALID_DATA;
  return removeKey(card, keyIndex & 3, args.Buffer + kRemoveKeyBssid, done, context);
}

// ---- OID_802_11_PMKID ------------------------------------------------------------------------------

namespace {

// Spare[0] the number of records to send.
void pmkidStep(CardSequence* seq, NDIS_STATUS status, const OidReply*) {
  CardSequenceEnter(seq, pmkidStep);
  auto* card = static_cast<CardContext*>(seq->Card);
  while (CardSequenceNext(seq, &status, ULONG(seq->Spare[0]))) {
    const uint8_t* entry = card->Pmkids[seq->Step];
    StationKeyRecord record{};
    std::memcpy(record.Peer, entry, 6);
    plat::StoreLe16(record.Band, bandFlag(card));
    record.Type = kStaKeyPmkid;
    // For a clear the record carries the address still held in the table's first entry, with
    // length 0 and no PMKID, since PrivacySetPmkid copies nothing in that case.
    if (!card->PmkidClear) {
      record.Length = 16;
      std::memcpy(record.Material, entry + 6, 16);
    }
    status = CardSequenceRequest(seq, kCardSet, DOT11_OID_STA_KEY, &record, sizeof record);
    kvcrypto::SecureWipe(&record, sizeof record);
  }
  CardSequenceLeave(seq);
}

}  // namespace

NDIS_STATUS PrivacySetPmkid(CardContext* card, const OidSetArgs& args, CardCompletion done, void* context) {
  const ULONG count = plat::LoadLe32(args.Buffer + kPmkidRequestCount);
  *args.Needed = args.Value;
  // This comes before the multiplication below, which it keeps small, and it bounds the copy into
  // Pmkids.
  if (count > kPmkidTableEntries) return NDIS_STATUS_INVALID_DATA;
  const ULONG needed = ULONG(kPmkidRequestEntries + count * kPmkidEntrySize);
  if (needed > args.Length) {
    *args.Needed = needed;
    return NDIS_STATUS_INVALID_LENGTH;
  }
  if (args.Value > args.Length) return NDIS_STATUS_INVALID_LENGTH;
  card->PmkidClear = 0;
  card->PmkidCount = count;
  const uint8_t* entries = args.Buffer + kPmkidRequestEntries;
  // Two requests mean a clear: no entries, or one entry with a zero address. The old table then
  // stays in place, and pmkidStep takes the address from it.
  if (count != 0 && !(count == 1 && allZero(entries, 6)))
    std::memcpy(card->Pmkids, entries, count * kPmkidEntrySize);
  else
    card->PmkidClear = 1;
  CardSequence* seq = CardSequenceAllocate(&card->Requests, done, context);
  if (seq == nullptr) return NDIS_STATUS_RESOURCES;
  seq->Spare[0] = std::max<ULONG>(count, 1);
  pmkidStep(seq, NDIS_STATUS_SUCCESS, nullptr);
  return NDIS_STATUS_PENDING;
}

// ---- OID_802_11_RELOAD_DEFAULTS -------------------------------------------------------------------

namespace {

// Steps 0-3 remove the WEP keys, 4-7 the keys at the key address. The key address names only
// the kind of key set last, so step 8 removes the pairwise key when the last key was a group
// key, and steps 9-12 the group keys when it was a pairwise key. Every step runs whatever the
// one before gave; Result keeps the last request's status for step 13 to end with.
constexpr ULONG kReloadSteps = 14;

void reloadStep(CardSequence* seq, NDIS_STATUS status, const OidReply*) {
  CardSequenceEnter(seq, reloadStep);
  auto* card = static_cast<CardContext*>(seq->Card);
  // Turning the answers of steps 0 to 12 into success lets the sequence go on after a refused
  // removal. Step 13 is left out so that the status it takes from Result ends the sequence.
  if (status != NDIS_STATUS_PENDING && seq->Phase == kCardPhaseWait && seq->Step < kReloadSteps - 1) {
    seq->Result = ULONG_PTR(status);
    status = NDIS_STATUS_SUCCESS;
  }
  while (CardSequenceNext(seq, &status, kReloadSteps)) {
    const ULONG step = seq->Step;
    const bool addressSet = !allZero(card->KeyAddress, 6);
    const bool addressIsGroup = std::memcmp(card->KeyAddress, kBroadcast, 6) == 0;
    status = NDIS_STATUS_SUCCESS;
    if (step < 4) {
      status = removeWep(card, step, CardSequenceChildDone, seq);
    } else if (step < 8) {
      // Steps 4 to 7 map to slots 0 to 3. With no key address set there is no station to name, and
      // the step passes without a request.
      if (addressSet) status = removeKey(card, step - 4, card->KeyAddress, CardSequenceChildDone, seq);
    } else if (step == 8) {
      // Skipped when the peer is also KeyAddress, as steps 4 to 7 have dealt with its keys
      // already.
      if (!allZero(card->PairwisePeer, 6) && std::memcmp(card->PairwisePeer, card->KeyAddress, 6) != 0)
        status = removeKey(card, 0, card->PairwisePeer, CardSequenceChildDone, seq);
    } else if (step < 13) {
      // Steps 9 to 12 are slots 0 to 3 again. When KeyAddress is the broadcast address, steps 4 to
      // 7 have dealt with the group keys.
      if (addressSet && !addressIsGroup && card->GroupKeySet)
        status = removeKey(card, step - 9, kBroadcast, CardSequenceChildDone, seq);
    } else {
      // Cleared last, because steps 8 to 12 still decide by these two.
      std::memset(card->PairwisePeer, 0, 6);
      card->GroupKeySet = 0;
      status = NDIS_STATUS(seq->Result);
    }
  }
  CardSequenceLeave(seq);
}

}  // namespace

NDIS_STATUS PrivacyReloadDefaults(CardContext* card, const OidSetArgs&, CardCompletion done, void* context) {
  CardSequence* seq = CardSequenceAllocate(&card->Requests, done, context);
  if (seq == nullptr) return NDIS_STATUS_RESOURCES;
  seq->Result = NDIS_STATUS_SUCCESS;
  reloadStep(seq, NDIS_STATUS_SUCCESS, nullptr);
  return NDIS_STATUS_PENDING;
}

// ---- The restore of the WEP keys ------------------------------------------------------------------

namespace {

// Step 0 derives the default keys and sends the default key id, steps 1-4 re-send the WEP key
// of each slot that holds one, step 5 the privacy configuration; only its status counts.
void restoreStep(CardSequence* seq, NDIS_STATUS status, const OidReply*) {
  CardSequenceEnter(seq, restoreStep);
  auto* card = static_cast<CardContext*>(seq->Card);
  // A refused key id or WEP key must not keep the later slots and the privacy configuration from
  // being sent.
  if (status != NDIS_STATUS_PENDING && seq->Phase == kCardPhaseWait && seq->Step < 5) status = NDIS_STATUS_SUCCESS;
  while (CardSequenceNext(seq, &status, 6)) {
    const ULONG step = seq->Step;
    if (step == 0) {
      // Does its work once per card; on later restores it returns at once and the slots hold what
      // was set since.
      DeriveDefaultKeys(card);
      // The index passed is the one already stored, so SetDefaultKeyId sends it only while
      // card->Configuring is set and otherwise answers success by itself.
      status = SetDefaultKeyId(card, card->DefaultKeyIndex, CardSequenceChildDone, seq);
    } else if (step < 5) {
      const CardContext::KeySlot& slot = card->Keys[step - 1];
      // Session keys are passed over: their slots have another type. The length test is needed
      // because SetWepKey marks even an empty key present.
      status = slot.Present && slot.Type == kStaKeyWep && slot.Length
                   ? SetWepKey(card, step - 1, slot.Material, slot.Length, CardSequenceChildDone, seq)
                   : NDIS_STATUS_SUCCESS;
    } else {
      status = PrivacyConfigure(card, CardSequenceChildDone, seq);
    }
  }
  CardSequenceLeave(seq);
}

}  // namespace

NDIS_STATUS WepKeyRestore(CardContext* card, CardCompletion done, void* context) {
  return CardSequenceStart(&card->Requests, restoreStep, done, context);
}

// ---- OID_TALVEX_CCX_ADD_KRK, OID_TALVEX_CCX_REMOVE_KRK ---------------------------------------------

NDIS_STATUS PrivacyAddKrk(CardContext* card, const OidSetArgs& args, CardCompletion done, void* context) {
  const uint8_t* b = args.Buffer;
  const ULONG keyIndex = plat::LoadLe32(b + kKeyRequestIndex);
  const ULONG keyLength = plat::LoadLe32(b + kKeyRequestKeyLength);
  const uint8_t* bssid = b + kKeyRequestBssid;
  *args.Needed = args.Value;
  if (keyLength > 32) return NDIS_STATUS_INVALID_DATA;
  if (args.Value > args.Length || kKeyRequestMaterial + keyLength > args.Length) {
    *args.Needed = std::max<ULONG>(args.Value, ULONG(kKeyRequestMaterial + keyLength));
    return NDIS_STATUS_INVALID_LENGTH;
  }
  // With the broadcast address only index 0 is accepted.
  if (keyIndex != 0 && std::memcmp(bssid, kBroadcast, 6) == 0) return NDIS_STATUS_INVALID_DATA;
  // The key goes from the request to the radio and into no slot, so neither the restore nor the
  // reload knows of it.
  return sendStationKey(card, bssid, uint16_t(keyIndex), kStaKeyKrk, b + kKeyRequestMaterial, uint8_t(keyLength), done,
                        context);
}

NDIS_STATUS PrivacyRemoveKrk(CardContext* card, const OidSetArgs& args, CardCompletion done, void* context) {
  if (plat::LoadLe32(args.Buffer + kRemoveKeyIndex) != 0) return NDIS_STATUS_INVALID_DATA;
  return sendStationKey(card, args.Buffer + kRemoveKeyBssid, 0, kStaKeyKrk, nullptr, 0, done, context);
}

// ---- OID_802_11_ENCRYPTION_STATUS ------------------------------------------------------------------

NDIS_STATUS PrivacySetEncryptionStatus(CardContext* card, const OidSetArgs& args, CardCompletion done, void* context) {
  // The value is checked in SetEncryptionStatus, which reports an unknown one through done and not
  // by its return value.
  return SetEncryptionStatus(card, args.Value, done, context);
}
