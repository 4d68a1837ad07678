// Stored options: the current writer and the readers of every stored form.
#include <cstring>
#include <new>

#include "le_bytes.h"
#include "plat/byteorder.h"
#include "stored_fields.h"
#include "stored_internal.h"
#include "wys/stored_record.h"
#include "wys/stored_tags.h"

namespace wys {
namespace {

using detail::FieldMap;
using detail::StoredLayout;
using O = WYS_Options;

// Width of the scrambled password of the version 1 forms.
constexpr uint16_t kScrambledPasswordBytes = 1036;

// The last three words end at 256, where the CRC begins. BuildStoredOptions writes through this
// map too, so a moved offset changes what is written as well as what is read.
constexpr FieldMap kOptionsVersion2[] = {
    WYS_WORDS(O, dwAPNetworks, 4, 84),  // networks, roaming, band
    WYS_TEXT(O, pszLockPassword, 100),
    WYS_WORDS(O, bIPManagement, 2, 228),  // IP management, automatic time
    WYS_TEXT(O, pszCountryCode, 236),
    WYS_WORDS(O, b802_11d, 3, 244),  // 802.11d, PAC provisioning, PAC refreshing
};

// The scrambled password takes 1036 bytes, which moves the next words to 1136. Only the first of
// the three words at b802_11d was carried; the other two keep the values of a fresh WYS_Options.
constexpr FieldMap kOptionsVersion1[] = {
    WYS_WORDS(O, dwAPNetworks, 4, 84),
    WYS_SCRAMBLED(O, pszLockPassword, 100, kScrambledPasswordBytes),
    WYS_WORDS(O, bIPManagement, 2, 1136),
    WYS_TEXT(O, pszCountryCode, 1144),
    WYS_WORDS(O, b802_11d, 1, 1152),
};

// Without the 80 bytes of tag, every offset is 80 lower than in the enveloped form: 84 becomes 4
// and 1152 becomes 1072.
constexpr FieldMap kOptionsVersion1Unprotected[] = {
    WYS_WORDS(O, dwAPNetworks, 4, 4),
    WYS_SCRAMBLED(O, pszLockPassword, 20, kScrambledPasswordBytes),
    WYS_WORDS(O, bIPManagement, 2, 1056),
    WYS_TEXT(O, pszCountryCode, 1064),
    WYS_WORDS(O, b802_11d, 1, 1072),
};

constexpr StoredLayout kVersion2Layout{2, 260, 260, 256, true, 0, kOptionsVersion2};
// The CRC covers 1160 bytes, and 12 more fill the encrypted body to 1088 bytes, which is 68 blocks
// of 16.
constexpr StoredLayout kVersion1Layout{1, 1160, 1172, 1156, true, 0, kOptionsVersion1};
constexpr StoredLayout kUnprotectedLayout{1, 1076, 1076, 0, false, 0, kOptionsVersion1Unprotected};

// The sizes and CRC offsets are repeated from the layouts above, so change both together.
static_assert(detail::FieldsAreSound(kOptionsVersion2, 260, 256, true, WYS_OPTIONS_KEPT_SIZE));
static_assert(detail::FieldsAreSound(kOptionsVersion1, 1160, 1156, true, WYS_OPTIONS_KEPT_SIZE));
static_assert(detail::FieldsAreSound(kOptionsVersion1Unprotected, 1076, 0, false,
                                     WYS_OPTIONS_KEPT_SIZE));
static_assert(kVersion2Layout.storedLength == WYS_STORED_OPTIONS_SIZE);

const StoredLayout& LayoutOf(StoredOptionsForm form) {
  switch (form) {
    case StoredOptionsForm::kVersion2:
      return kVersion2Layout;
    case StoredOptionsForm::kVersion1:
      return kVersion1Layout;
    case StoredOptionsForm::kVersion1Unprotected:
      return kUnprotectedLayout;
  }
  return kVersion2Layout;
}

}  // namespace

// Version 1 names two forms, told apart by content: the unprotected one has three words of 0 or 1
// at 4, 8 and 12 and a band of 1 to 7 at 16. With fewer than 20 bytes these can't be read, and the
// enveloped form is assumed.
BOOL DetectStoredOptionsForm(const BYTE* firstPiece, size_t len, StoredOptionsForm* form) {
  if (!firstPiece || !form || len < 4) return FALSE;
  DWORD version = plat::LoadLe32(firstPiece);
  if (version == WYS_OPTIONS_VERSION) {
    *form = StoredOptionsForm::kVersion2;
    return TRUE;
  }
  if (version != 1) return FALSE;
  // An enveloped record holds tag text at 4 to 83, which never passes this test.
  bool unprotected = len >= 20;
  // Two nonzero UTF-16 units side by side make a word of at least 0x00010001, so tag text already
  // fails on the first pass.
  for (size_t at = 4; unprotected && at <= 12; at += 4)
    unprotected = plat::LoadLe32(firstPiece + at) <= 1;
  if (unprotected) {
    int32_t band = int32_t(plat::LoadLe32(firstPiece + 16));
    unprotected = band >= 1 && band <= 7;
  }
  *form = unprotected ? StoredOptionsForm::kVersion1Unprotected : StoredOptionsForm::kVersion1;
  return TRUE;
}

size_t GetStoredOptionsLength(StoredOptionsForm form) { return LayoutOf(form).storedLength; }

// Always writes version 2. The caller's vector is assigned only after the checksum and the
// encryption have succeeded.
BOOL BuildStoredOptions(const WYS_Options& options, std::vector<BYTE>* stored) {
  if (!stored) return FALSE;
  const StoredLayout& layout = kVersion2Layout;
  detail::SecretBuffer record(layout.storedLength);
  if (!record) return FALSE;
  BYTE* r = record.get();
  plat::StoreLe32(r, WYS_OPTIONS_VERSION);
  detail::StoreTextField(r + 4, kOptionsRecordTag, kRecordTagChars);
  detail::WriteFields(reinterpret_cast<const BYTE*>(&options), layout.fields, r);
  // The checksum has to come first: it is taken over plain bytes, and its field at 256 is then
  // encrypted with the body.
  if (!SetStoredRecordCrc(r, layout.size, layout.crcOffset) ||
      !ProtectStoredBody(r, layout.storedLength))
    return FALSE;
  try {
    stored->assign(r, r + layout.storedLength);
  } catch (const std::bad_alloc&) {
    return FALSE;
  }
  return TRUE;
}

// Checks run from cheap to costly: form, length, tag, then decryption and checksum. The
// unprotected form goes straight to the field copy. Bytes beyond the form's stored length are
// ignored.
StoredStatus DecodeStoredOptions(const BYTE* stored, size_t len, WYS_Options* options) {
  if (!stored || !options) return StoredStatus::kInvalidArgument;
  if (len < 4) return StoredStatus::kShortRecord;
  StoredOptionsForm form;
  if (!DetectStoredOptionsForm(stored, len, &form)) return StoredStatus::kBadVersion;
  const StoredLayout& layout = LayoutOf(form);
  if (len < layout.storedLength) return StoredStatus::kShortRecord;

  detail::SecretBuffer plain(layout.storedLength);
  if (!plain) return StoredStatus::kNoMemory;
  // Decryption and the checksum test both change their buffer, so they work on a copy of the
  // caller's bytes.
  std::memcpy(plain.get(), stored, layout.storedLength);
  if (layout.enveloped) {
    if (!CheckOptionsRecordTag(stored, len)) return StoredStatus::kBadTag;
    if (!UnprotectStoredBody(plain.get(), layout.storedLength)) return StoredStatus::kNoKey;
    if (!CheckStoredRecordCrc(plain.get(), layout.size, layout.crcOffset))
      return StoredStatus::kBadCrc;
  }

  detail::SecretBuffer work(sizeof(WYS_Options));
  if (!work) return StoredStatus::kNoMemory;
  // Building the record inside the wiping buffer means the clear password is erased with it.
  // Fields missing from an older form keep the initial values set here.
  WYS_Options* o = new (work.get()) WYS_Options{};
  o->dwVersion = WYS_OPTIONS_VERSION;
  detail::ConvertFields(plain.get(), layout.fields, work.get());
  // The caller's record is replaced in one step, and only after every check has passed.
  std::memcpy(options, o, sizeof *options);
  return StoredStatus::kOk;
}

// Piece 0 is read twice: once to learn the form, and so the length, then again as the start of the
// whole record. The reader must therefore be able to deliver it a second time.
StoredStatus ReadStoredOptions(const StoredPieceReader& read, WYS_Options* options) {
  if (!read || !options) return StoredStatus::kInvalidArgument;
  BYTE first[WYS_STORED_PIECE_SIZE];
  DWORD got = 0;
  if (!read(0, first, sizeof first, &got) || got > sizeof first || got < 4)
    return StoredStatus::kShortRecord;
  StoredOptionsForm form;
  if (!DetectStoredOptionsForm(first, got, &form)) return StoredStatus::kBadVersion;
  // The two version 1 forms differ in length, 1172 against 1076 bytes, so the version number alone
  // would not tell how much to read.
  size_t length = GetStoredOptionsLength(form);
  detail::SecretBuffer buffer(length);
  if (!buffer) return StoredStatus::kNoMemory;
  if (!ReadStoredRecordChunks(buffer.get(), length, read)) return StoredStatus::kShortRecord;
  // The form was told from the first piece; the whole record tells the same form.
  return DecodeStoredOptions(buffer.get(), length, options);
}

}  // namespace wys
