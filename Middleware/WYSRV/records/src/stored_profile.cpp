// Stored profiles: the layouts of every stored version, the current writer and the
// readers that convert older versions into the current record.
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
using P = WYS_Profile;

// Width of a scrambled text field in versions 2 and 4.
constexpr uint16_t kScrambledBytes = 1034;

// Derivations after the copy.
constexpr uint8_t kDeriveSecurity = 0x1;  // security mode and pre-shared-key flag from the ciphers
constexpr uint8_t kDeriveMixed = 0x2;     // WPA2 mixed mode from the security mode
constexpr uint8_t kVersion7Mode = 0x4;    // version 7 mode word: 7 is CCKM with WPA

// The current version: the writer's layout too.
constexpr FieldMap kVersion8[] = {
    WYS_WORDS(P, dwFlags, 16, 84),
    WYS_WORDS(P, dwValidateServer, 10, 148),
    WYS_WORDS(P, dwSmartScan, 4, 188),
    WYS_TEXT(P, pszName, 204),
    WYS_TEXT(P, pszSSID, 332),
    WYS_TEXT(P, pszIPV4Address, 398),
    WYS_TEXT(P, pszIPV4SubnetMask, 430),
    WYS_TEXT(P, pszIPV4Gateway, 462),
    WYS_TEXT(P, pszIPV4Gateway2, 494),
    WYS_TEXT(P, pszIPV4DNS1, 526),
    WYS_TEXT(P, pszIPV4DNS2, 558),
    WYS_TEXT(P, pszIPV4WINS1, 590),
    WYS_TEXT(P, pszIPV4WINS2, 622),
    WYS_TEXT(P, pszCountryCode, 654),
    WYS_TEXT(P, pszPassphrase, 662),
    WYS_TEXT(P, pszWEPKey[0], 792),
    WYS_TEXT(P, pszWEPKey[1], 846),
    WYS_TEXT(P, pszWEPKey[2], 900),
    WYS_TEXT(P, pszWEPKey[3], 954),
    WYS_TEXT(P, psz802_1xUserIdentity, 1008),
    WYS_TEXT(P, psz802_1xDomain, 1136),
    WYS_TEXT(P, pszIdentity, 1264),
    WYS_TEXT(P, pszDomain, 1392),
    WYS_TEXT(P, pszUserPwd, 1520),
    WYS_TEXT(P, pszUserCertHash, 1648),
    WYS_TEXT(P, pszServerCertHash, 1778),
    WYS_TEXT(P, pszServerName, 1908),
    WYS_WORDS(P, dwExportedCurrent, 1, 2228),
    WYS_WORDS(P, dwTokenPassword, 1, 2236),
    // dwPreSharedKey, dwReserved5, dwSecurityMode, dwWPA2Mixed, dwSecurityVariant
    WYS_WORDS(P, dwPreSharedKey, 5, 2240),
};
// Same offset as the dwExportedCurrent entry in kVersion8; BuildStoredProfile overwrites that
// word, so the two must move together.
constexpr size_t kV8ExportedCurrentWord = 2228;

// There is one gateway, DNS and WINS address instead of two. Each missing text takes 32 bytes, so
// the country code sits at 558 instead of 654, which is 96 lower. dwPreSharedKey and
// dwSecurityVariant are not in the map; ApplyRules sets them from the stored mode word.
constexpr FieldMap kVersion7[] = {
    WYS_WORDS(P, dwFlags, 16, 84),
    WYS_WORDS(P, dwValidateServer, 10, 148),
    WYS_WORDS(P, dwSmartScan, 4, 188),
    WYS_TEXT(P, pszName, 204),
    WYS_TEXT(P, pszSSID, 332),
    WYS_TEXT(P, pszIPV4Address, 398),
    WYS_TEXT(P, pszIPV4SubnetMask, 430),
    WYS_TEXT(P, pszIPV4Gateway, 462),
    WYS_ZERO(P, pszIPV4Gateway2),
    WYS_TEXT(P, pszIPV4DNS1, 494),
    WYS_ZERO(P, pszIPV4DNS2),
    WYS_TEXT(P, pszIPV4WINS1, 526),
    WYS_ZERO(P, pszIPV4WINS2),
    WYS_TEXT(P, pszCountryCode, 558),
    WYS_TEXT(P, pszPassphrase, 566),
    WYS_TEXT(P, pszWEPKey[0], 696),
    WYS_TEXT(P, pszWEPKey[1], 750),
    WYS_TEXT(P, pszWEPKey[2], 804),
    WYS_TEXT(P, pszWEPKey[3], 858),
    WYS_TEXT(P, psz802_1xUserIdentity, 912),
    WYS_TEXT(P, psz802_1xDomain, 1040),
    WYS_TEXT(P, pszIdentity, 1168),
    WYS_TEXT(P, pszDomain, 1296),
    WYS_TEXT(P, pszUserPwd, 1424),
    WYS_TEXT(P, pszUserCertHash, 1552),
    WYS_TEXT(P, pszServerCertHash, 1682),
    WYS_TEXT(P, pszServerName, 1812),
    WYS_WORDS(P, dwExportedCurrent, 1, 2132),
    WYS_WORDS(P, dwTokenPassword, 1, 2140),
    WYS_CONST(P, dwReserved5, WYS_RESERVED5_CONVERTED),
    WYS_WORDS(P, dwSecurityMode, 1, 2152),
    WYS_WORDS(P, dwWPA2Mixed, 1, 2156),
};

// Matches version 7 up to the token password word. The pre-shared-key flag and reserved word are
// read here rather than derived or set to a constant, while dwWPA2Mixed is missing and comes from
// ApplyRules.
constexpr FieldMap kVersion6[] = {
    WYS_WORDS(P, dwFlags, 16, 84),
    WYS_WORDS(P, dwValidateServer, 10, 148),
    WYS_WORDS(P, dwSmartScan, 4, 188),
    WYS_TEXT(P, pszName, 204),
    WYS_TEXT(P, pszSSID, 332),
    WYS_TEXT(P, pszIPV4Address, 398),
    WYS_TEXT(P, pszIPV4SubnetMask, 430),
    WYS_TEXT(P, pszIPV4Gateway, 462),
    WYS_ZERO(P, pszIPV4Gateway2),
    WYS_TEXT(P, pszIPV4DNS1, 494),
    WYS_ZERO(P, pszIPV4DNS2),
    WYS_TEXT(P, pszIPV4WINS1, 526),
    WYS_ZERO(P, pszIPV4WINS2),
    WYS_TEXT(P, pszCountryCode, 558),
    WYS_TEXT(P, pszPassphrase, 566),
    WYS_TEXT(P, pszWEPKey[0], 696),
    WYS_TEXT(P, pszWEPKey[1], 750),
    WYS_TEXT(P, pszWEPKey[2], 804),
    WYS_TEXT(P, pszWEPKey[3], 858),
    WYS_TEXT(P, psz802_1xUserIdentity, 912),
    WYS_TEXT(P, psz802_1xDomain, 1040),
    WYS_TEXT(P, pszIdentity, 1168),
    WYS_TEXT(P, pszDomain, 1296),
    WYS_TEXT(P, pszUserPwd, 1424),
    WYS_TEXT(P, pszUserCertHash, 1552),
    WYS_TEXT(P, pszServerCertHash, 1682),
    WYS_TEXT(P, pszServerName, 1812),
    WYS_WORDS(P, dwExportedCurrent, 1, 2132),
    WYS_WORDS(P, dwTokenPassword, 1, 2140),
    WYS_WORDS(P, dwPreSharedKey, 1, 2144),
    WYS_WORDS(P, dwReserved5, 1, 2148),
    WYS_WORDS(P, dwSecurityMode, 1, 2152),
    WYS_CONST(P, dwSecurityVariant, WYS_SECURITY_VARIANT_NONE),
};

// The passphrase is 128 bytes wide, two fewer than in version 6, so the texts behind it start 2
// bytes lower: the first WEP key is at 694, not 696. The words from 2132 on are back at the
// version 6 offsets. Security mode, pre-shared-key flag and mixed flag are absent and are derived
// after the copy.
constexpr FieldMap kVersion5[] = {
    WYS_WORDS(P, dwFlags, 16, 84),
    WYS_WORDS(P, dwValidateServer, 10, 148),
    WYS_WORDS(P, dwSmartScan, 4, 188),
    WYS_TEXT(P, pszName, 204),
    WYS_TEXT(P, pszSSID, 332),
    WYS_TEXT(P, pszIPV4Address, 398),
    WYS_TEXT(P, pszIPV4SubnetMask, 430),
    WYS_TEXT(P, pszIPV4Gateway, 462),
    WYS_ZERO(P, pszIPV4Gateway2),
    WYS_TEXT(P, pszIPV4DNS1, 494),
    WYS_ZERO(P, pszIPV4DNS2),
    WYS_TEXT(P, pszIPV4WINS1, 526),
    WYS_ZERO(P, pszIPV4WINS2),
    WYS_TEXT(P, pszCountryCode, 558),
    WYS_TEXT_BYTES(P, pszPassphrase, 566, 128),
    WYS_TEXT(P, pszWEPKey[0], 694),
    WYS_TEXT(P, pszWEPKey[1], 748),
    WYS_TEXT(P, pszWEPKey[2], 802),
    WYS_TEXT(P, pszWEPKey[3], 856),
    WYS_TEXT(P, psz802_1xUserIdentity, 910),
    WYS_TEXT(P, psz802_1xDomain, 1038),
    WYS_TEXT(P, pszIdentity, 1166),
    WYS_TEXT(P, pszDomain, 1294),
    WYS_TEXT(P, pszUserPwd, 1422),
    WYS_TEXT(P, pszUserCertHash, 1550),
    WYS_TEXT(P, pszServerCertHash, 1680),
    WYS_TEXT(P, pszServerName, 1810),
    WYS_WORDS(P, dwExportedCurrent, 1, 2132),
    WYS_WORDS(P, dwTokenPassword, 1, 2140),
    WYS_CONST(P, dwReserved5, WYS_RESERVED5_CONVERTED),
    WYS_CONST(P, dwSecurityVariant, WYS_SECURITY_VARIANT_NONE),
};

// Credentials and names are scrambled texts of 1034 bytes each, so the passphrase at 566 is
// followed by the first WEP key at 1600. WEP keys go through the hex variant of the unscrambler.
// The two certificate hashes are plain text even here, and keep their normal width of 130 bytes.
constexpr FieldMap kVersion4[] = {
    WYS_WORDS(P, dwFlags, 16, 84),
    WYS_WORDS(P, dwValidateServer, 10, 148),
    WYS_WORDS(P, dwSmartScan, 4, 188),
    WYS_TEXT(P, pszName, 204),
    WYS_TEXT(P, pszSSID, 332),
    WYS_TEXT(P, pszIPV4Address, 398),
    WYS_TEXT(P, pszIPV4SubnetMask, 430),
    WYS_TEXT(P, pszIPV4Gateway, 462),
    WYS_ZERO(P, pszIPV4Gateway2),
    WYS_TEXT(P, pszIPV4DNS1, 494),
    WYS_ZERO(P, pszIPV4DNS2),
    WYS_TEXT(P, pszIPV4WINS1, 526),
    WYS_ZERO(P, pszIPV4WINS2),
    WYS_TEXT(P, pszCountryCode, 558),
    WYS_SCRAMBLED(P, pszPassphrase, 566, kScrambledBytes),
    WYS_SCRAMBLED_HEX(P, pszWEPKey[0], 1600, kScrambledBytes),
    WYS_SCRAMBLED_HEX(P, pszWEPKey[1], 2634, kScrambledBytes),
    WYS_SCRAMBLED_HEX(P, pszWEPKey[2], 3668, kScrambledBytes),
    WYS_SCRAMBLED_HEX(P, pszWEPKey[3], 4702, kScrambledBytes),
    WYS_SCRAMBLED(P, psz802_1xUserIdentity, 5736, kScrambledBytes),
    WYS_SCRAMBLED(P, psz802_1xDomain, 6770, kScrambledBytes),
    WYS_SCRAMBLED(P, pszIdentity, 7804, kScrambledBytes),
    WYS_SCRAMBLED(P, pszDomain, 8838, kScrambledBytes),
    WYS_SCRAMBLED(P, pszUserPwd, 9872, kScrambledBytes),
    WYS_TEXT(P, pszUserCertHash, 10906),
    WYS_TEXT(P, pszServerCertHash, 11036),
    WYS_SCRAMBLED(P, pszServerName, 11166, kScrambledBytes),
    WYS_WORDS(P, dwExportedCurrent, 1, 12200),
    WYS_CONST(P, dwTokenPassword, 0),
    WYS_CONST(P, dwReserved5, WYS_RESERVED5_CONVERTED),
    WYS_CONST(P, dwSecurityVariant, WYS_SECURITY_VARIANT_NONE),
};

// The four words at dwSmartScan did not exist yet, so everything behind them lies 16 bytes lower
// than in version 4: the name is at 188, not 204. Those words are set to zero explicitly, because
// otherwise the caller's old values would survive the conversion.
constexpr FieldMap kVersion2[] = {
    WYS_WORDS(P, dwFlags, 16, 84),
    WYS_WORDS(P, dwValidateServer, 10, 148),
    WYS_ZERO_WORDS(P, dwSmartScan, 4),
    WYS_TEXT(P, pszName, 188),
    WYS_TEXT(P, pszSSID, 316),
    WYS_TEXT(P, pszIPV4Address, 382),
    WYS_TEXT(P, pszIPV4SubnetMask, 414),
    WYS_TEXT(P, pszIPV4Gateway, 446),
    WYS_ZERO(P, pszIPV4Gateway2),
    WYS_TEXT(P, pszIPV4DNS1, 478),
    WYS_ZERO(P, pszIPV4DNS2),
    WYS_TEXT(P, pszIPV4WINS1, 510),
    WYS_ZERO(P, pszIPV4WINS2),
    WYS_TEXT(P, pszCountryCode, 542),
    WYS_SCRAMBLED(P, pszPassphrase, 550, kScrambledBytes),
    WYS_SCRAMBLED_HEX(P, pszWEPKey[0], 1584, kScrambledBytes),
    WYS_SCRAMBLED_HEX(P, pszWEPKey[1], 2618, kScrambledBytes),
    WYS_SCRAMBLED_HEX(P, pszWEPKey[2], 3652, kScrambledBytes),
    WYS_SCRAMBLED_HEX(P, pszWEPKey[3], 4686, kScrambledBytes),
    WYS_SCRAMBLED(P, psz802_1xUserIdentity, 5720, kScrambledBytes),
    WYS_SCRAMBLED(P, psz802_1xDomain, 6754, kScrambledBytes),
    WYS_SCRAMBLED(P, pszIdentity, 7788, kScrambledBytes),
    WYS_SCRAMBLED(P, pszDomain, 8822, kScrambledBytes),
    WYS_SCRAMBLED(P, pszUserPwd, 9856, kScrambledBytes),
    WYS_TEXT(P, pszUserCertHash, 10890),
    WYS_TEXT(P, pszServerCertHash, 11020),
    WYS_SCRAMBLED(P, pszServerName, 11150, kScrambledBytes),
    WYS_WORDS(P, dwExportedCurrent, 1, 12184),
    WYS_CONST(P, dwTokenPassword, 0),
    WYS_CONST(P, dwReserved5, WYS_RESERVED5_CONVERTED),
    WYS_CONST(P, dwSecurityVariant, WYS_SECURITY_VARIANT_NONE),
};

// The first entry must stay the current version, because BuildStoredProfile takes its layout by
// index. Versions 1 and 3 have no entry and are reported as not read. From version 7 down to 5 the
// CRC sits at 2136, between mapped words, and FieldsAreSound checks that no field overlaps it.
constexpr StoredLayout kProfileLayouts[] = {
    {8, 2264, 2276, 2232, true, 0, kVersion8},
    {7, 2164, 2164, 2136, true, kVersion7Mode, kVersion7},
    {6, 2160, 2164, 2136, true, kDeriveMixed, kVersion6},
    {5, 2148, 2148, 2136, true, kDeriveSecurity | kDeriveMixed, kVersion5},
    {4, 12212, 12212, 12204, true, kDeriveSecurity | kDeriveMixed, kVersion4},
    {2, 12192, 12196, 12188, true, kDeriveSecurity | kDeriveMixed, kVersion2},
};

// Besides the fields, this proves that each stored length holds whole 16-byte blocks behind the
// header with less than one block of padding. For version 8, 2276 - 84 = 2192 is 137 blocks, and
// 2276 - 2264 leaves 12 bytes of padding. A wrong table entry thus fails the build, not a read.
constexpr bool LayoutsAreSound() {
  for (const StoredLayout& l : kProfileLayouts) {
    if (!detail::FieldsAreSound(l.fields, l.size, l.crcOffset, true, sizeof(WYS_Profile)))
      return false;
    if (l.storedLength < l.size || (l.storedLength - WYS_STORED_HEADER_SIZE) % 16 ||
        l.storedLength - l.size >= 16)
      return false;
  }
  return true;
}
static_assert(LayoutsAreSound());
static_assert(kProfileLayouts[0].storedLength == WYS_STORED_PROFILE_LENGTH);

// Returns null for a version without a layout, which the public functions turn into a size of 0 or
// kUnreadVersion.
const StoredLayout* FindLayout(DWORD version) {
  for (const StoredLayout& l : kProfileLayouts)
    if (l.version == version) return &l;
  return nullptr;
}

// Registry records are written with the single-profile tag, although CheckProfileRecordTag accepts
// the set tag there as well. An unknown use gives null, and BuildStoredProfile then fails.
const char16_t* WriteTagForUse(DWORD use) {
  switch (use) {
    case WYS_STORED_USE_SINGLE_FILE:
    case WYS_STORED_USE_FILE_PER_PROFILE:
    case WYS_STORED_USE_REGISTRY:
      return kProfileRecordTag;
    case WYS_STORED_USE_PROFILE_SET:
      return kProfileSetRecordTag;
    default:
      return nullptr;
  }
}

// This part is never encrypted, but the checksum covers it, so it must be in place before
// SetStoredRecordCrc runs.
void WriteHeader(BYTE* record, DWORD version, const char16_t* tag) {
  plat::StoreLe32(record, version);
  detail::StoreTextField(record + 4, tag, kRecordTagChars);
}

// Security mode and pre-shared-key flag of the records that did not carry them, from the
// encryption and the authentication.
void DeriveSecurity(WYS_Profile& p) {
  switch (p.dwEncryption) {
    case WYS_ENCRYPTION_NONE:
    case WYS_ENCRYPTION_WEP40:
    case WYS_ENCRYPTION_WEP104:
      p.dwSecurityMode = WYS_SECURITY_OPEN_OR_WEP;
      p.dwPreSharedKey = 0;
      break;
    case WYS_ENCRYPTION_TKIP:
    case WYS_ENCRYPTION_AES: {
      // No authentication method together with TKIP or AES means that a pre-shared key is in use.
      // AES with WYS_AUTH_NONE thus gives WPA2_PSK and flag 1, while TKIP with any other method
      // gives WPA and flag 0.
      bool psk = p.dwAuthentication == WYS_AUTH_NONE;
      bool tkip = p.dwEncryption == WYS_ENCRYPTION_TKIP;
      p.dwSecurityMode = psk ? (tkip ? WYS_SECURITY_WPA_PSK : WYS_SECURITY_WPA2_PSK)
                             : (tkip ? WYS_SECURITY_WPA : WYS_SECURITY_WPA2);
      p.dwPreSharedKey = psk ? 1 : 0;
      break;
    }
    default:
      break;  // both stay as the caller's record has them
  }
}

// The rules read fields that ConvertFields has filled, so they run after it. Their order matters
// as well: the mixed flag is computed from dwSecurityMode, which DeriveSecurity may just have set.
void ApplyRules(uint8_t rules, WYS_Profile& p) {
  if (rules & kVersion7Mode) {
    // Kept aside because the branch below may replace dwSecurityMode, while the pre-shared-key
    // flag must follow the word as it was stored.
    DWORD stored = p.dwSecurityMode;
    if (stored == WYS_SECURITY_CCKM_WPA) {
      p.dwSecurityMode = WYS_SECURITY_WPA;
      p.dwSecurityVariant = WYS_SECURITY_VARIANT_CCKM;
    } else {
      p.dwSecurityVariant = WYS_SECURITY_VARIANT_NONE;
    }
    p.dwPreSharedKey = (stored == WYS_SECURITY_WPA_PSK || stored == WYS_SECURITY_WPA2_PSK) ? 1 : 0;
  }
  if (rules & kDeriveSecurity) DeriveSecurity(p);
  if (rules & kDeriveMixed) {
    // Set only for a WPA2 mode with the AES cipher. The cipher test matters for version 6, whose
    // mode is read from the record: a stored WPA2 mode with TKIP gives 0.
    p.dwWPA2Mixed =
        ((p.dwSecurityMode == WYS_SECURITY_WPA2_PSK || p.dwSecurityMode == WYS_SECURITY_WPA2) &&
         p.dwEncryption == WYS_ENCRYPTION_AES)
            ? 1
            : 0;
  }
}

}  // namespace

// Counts the plain bytes under the checksum, without the padding that GetStoredProfileLength
// includes: 2264 against 2276 for version 8. Both answer 0 for a version without a layout.
size_t GetStoredProfileSize(DWORD version) {
  const StoredLayout* l = FindLayout(version);
  return l ? l->size : 0;
}

size_t GetStoredProfileLength(DWORD version) {
  const StoredLayout* l = FindLayout(version);
  return l ? l->storedLength : 0;
}

// Tests only the range, so versions 1 and 3 pass here and fail later at the layout lookup. That
// keeps kBadVersion apart from kUnreadVersion. *version is left alone on failure.
BOOL ParseStoredProfileVersion(const BYTE* firstPiece, size_t len, DWORD* version) {
  if (!firstPiece || !version || len < 4) return FALSE;
  DWORD v = plat::LoadLe32(firstPiece);
  if (v < 1 || v > WYS_PROFILE_VERSION) return FALSE;
  *version = v;
  return TRUE;
}

// Always writes version 8, in a fixed order: header, fields, the two replaced words, checksum,
// encryption. exportedCurrent is stored in place of the profile's own dwExportedCurrent, and the
// profile itself is not changed.
BOOL BuildStoredProfile(const WYS_Profile& profile, DWORD use, DWORD exportedCurrent,
                        std::vector<BYTE>* stored) {
  const char16_t* tag = WriteTagForUse(use);
  if (!tag || !stored) return FALSE;
  const StoredLayout& layout = kProfileLayouts[0];
  detail::SecretBuffer record(layout.storedLength);
  if (!record) return FALSE;
  BYTE* r = record.get();
  WriteHeader(r, WYS_PROFILE_VERSION, tag);
  detail::WriteFields(reinterpret_cast<const BYTE*>(&profile), layout.fields, r);
  // WriteFields has just copied the flags unmasked to offset 84, so this store must follow it.
  // Both replacements also have to precede the checksum, or the record would fail its own check
  // when read.
  plat::StoreLe32(r + 84, profile.dwFlags & ~WYS_PROFILE_FLAGS_NEVER_STORED);
  plat::StoreLe32(r + kV8ExportedCurrentWord, exportedCurrent);
  // The checksum goes to 2232, a gap the field map leaves between the words at 2228 and 2236.
  // Encrypting first would put the sum over the wrong bytes.
  if (!SetStoredRecordCrc(r, layout.size, layout.crcOffset) ||
      !ProtectStoredBody(r, layout.storedLength))
    return FALSE;
  try {
    // A failed allocation is reported as FALSE like the other errors, instead of leaving as an
    // exception.
    stored->assign(r, r + layout.storedLength);
  } catch (const std::bad_alloc&) {
    return FALSE;
  }
  return TRUE;
}

// Version, length and tag are judged on the clear header before any memory is taken or the key is
// loaded. Decryption, checksum, field copy and derivations follow in that order, each relying on
// the one before. On any failure *profile is unchanged.
StoredStatus DecodeStoredProfile(const BYTE* stored, size_t len,
                                 const StoredProfileReadContext& context, WYS_Profile* profile) {
  if (!stored || !profile || context.use > WYS_STORED_USE_REGISTRY)
    return StoredStatus::kInvalidArgument;
  DWORD version = 0;
  if (len < 4) return StoredStatus::kShortRecord;
  if (!ParseStoredProfileVersion(stored, len, &version)) return StoredStatus::kBadVersion;
  const StoredLayout* layout = FindLayout(version);
  if (!layout) return StoredStatus::kUnreadVersion;
  // Longer input is accepted, and only the layout's stored length is used.
  if (len < layout->storedLength) return StoredStatus::kShortRecord;
  if (!CheckProfileRecordTag(stored, len, context.use)) return StoredStatus::kBadTag;

  detail::SecretBuffer plain(layout->storedLength);
  if (!plain) return StoredStatus::kNoMemory;
  // Decryption and the checksum test write into their buffer, so the caller's bytes are copied
  // first. The copy holds clear credentials afterwards and is wiped when it goes out of scope.
  std::memcpy(plain.get(), stored, layout->storedLength);
  if (!UnprotectStoredBody(plain.get(), layout->storedLength)) return StoredStatus::kNoKey;
  if (!CheckStoredRecordCrc(plain.get(), layout->size, layout->crcOffset))
    return StoredStatus::kBadCrc;

  // Convert into a copy so the caller's record changes only when everything succeeded.
  detail::SecretBuffer work(sizeof(WYS_Profile));
  if (!work) return StoredStatus::kNoMemory;
  // Starting from the caller's record keeps every field that the version's map and rules don't
  // set. With an encryption value unknown to DeriveSecurity, for example, a version 5 record
  // leaves the caller's security mode and pre-shared-key flag in place.
  WYS_Profile* p = new (work.get()) WYS_Profile(*profile);
  detail::ConvertFields(plain.get(), layout->fields, work.get());
  p->dwVersion = WYS_PROFILE_VERSION;
  // The writer masks these flags too; repeating it here keeps them out even if a stored record has
  // them set. It must follow ConvertFields, which overwrites dwFlags.
  p->dwFlags &= ~WYS_PROFILE_FLAGS_NEVER_STORED;
  ApplyRules(layout->rules, *p);
  // Only a code of exactly two blanks is replaced, and only when the context asks for it. An empty
  // code or a real one stays as stored.
  if (context.secondRadioType && p->pszCountryCode[0] == u' ' && p->pszCountryCode[1] == u' ' &&
      p->pszCountryCode[2] == 0) {
    p->pszCountryCode[0] = u'I';
    p->pszCountryCode[1] = u'R';
  }
  // The list link and GUID text belong to the caller; no stored form carries them.
  std::memcpy(profile, p, sizeof *profile);
  return StoredStatus::kOk;
}

// Piece 0 is fetched once to learn the version, and so the length, then again with the whole
// record, so the reader must be able to repeat it. DecodeStoredProfile then checks everything anew
// on the assembled bytes.
StoredStatus ReadStoredProfile(const StoredPieceReader& read,
                               const StoredProfileReadContext& context, WYS_Profile* profile,
                               DWORD* version) {
  if (!read || !profile) return StoredStatus::kInvalidArgument;
  BYTE first[WYS_STORED_PIECE_SIZE];
  DWORD got = 0;
  if (!read(0, first, sizeof first, &got) || got > sizeof first || got < 4)
    return StoredStatus::kShortRecord;
  DWORD v = plat::LoadLe32(first);
  // The raw number is handed out before it is checked, so a caller can report which version was
  // refused. If the first piece can't be read, *version is not written.
  if (version) *version = v;
  if (!ParseStoredProfileVersion(first, got, &v)) return StoredStatus::kBadVersion;
  size_t length = GetStoredProfileLength(v);
  // A length of 0 marks a version in range but without a layout, here 1 or 3.
  if (!length) return StoredStatus::kUnreadVersion;
  detail::SecretBuffer buffer(length);
  if (!buffer) return StoredStatus::kNoMemory;
  if (!ReadStoredRecordChunks(buffer.get(), length, read)) return StoredStatus::kShortRecord;
  return DecodeStoredProfile(buffer.get(), length, context, profile);
}

}  // namespace wys
