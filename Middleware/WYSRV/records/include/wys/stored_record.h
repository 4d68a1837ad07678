// The stored forms of profiles and options: the stored-record envelope (plain version
// word and 40-character record tag, AES-128 body, CRC-32 over the plain record), its
// cutting into 512-byte pieces, and the readers of every stored version with their
// conversion into the current records.
//
// Registry and file access stay with the caller: pieces are read through a
// StoredPieceReader and written by the caller from the bytes built here.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "plat/types.h"
#include "wys/options.h"
#include "wys/profile.h"

// Header of every enveloped record: the record version, then the record tag as 40
// UTF-16 code units without a terminator.
struct WYS_StoredRecordHeader {
  DWORD dwVersion;
  WCHAR szTag[40];
};
static_assert(sizeof(WYS_StoredRecordHeader) == 84);
static_assert(offsetof(WYS_StoredRecordHeader, szTag) == 4);

inline constexpr size_t WYS_STORED_HEADER_SIZE = 84;
inline constexpr size_t WYS_STORED_PIECE_SIZE = 512;
inline constexpr char16_t WYS_PROFILE_PIECE_PREFIX[] = u"ProfileInformation";
inline constexpr char16_t WYS_OPTIONS_PIECE_PREFIX[] = u"OptionsInformation";

// Where a stored profile is read or written; chooses its record tag.
inline constexpr DWORD WYS_STORED_USE_SINGLE_FILE = 0;       // export mode 0: ProfileRecordTag
inline constexpr DWORD WYS_STORED_USE_FILE_PER_PROFILE = 1;  // export mode 1: ProfileRecordTag
inline constexpr DWORD WYS_STORED_USE_PROFILE_SET = 2;       // export mode 2: ProfileSetRecordTag
inline constexpr DWORD WYS_STORED_USE_REGISTRY =
    3;  // registry: writes ProfileRecordTag, reads either

// The current stored profile: 2264 plain bytes, 2276 stored bytes in five pieces.
inline constexpr size_t WYS_STORED_PROFILE_LENGTH = 2276;
// The current stored options: 260 bytes in one piece.
inline constexpr size_t WYS_STORED_OPTIONS_SIZE = 260;

namespace wys {

// Why a stored record was not accepted.
enum class StoredStatus {
  kOk,
  kInvalidArgument,  // missing buffer or record, unknown use
  kBadVersion,       // version word outside the accepted range
  kUnreadVersion,    // a version that is never read (profiles 1 and 3)
  kShortRecord,      // fewer bytes than the version's stored length, or a missing piece
  kBadTag,           // not the record tag expected for the use
  kBadCrc,           // the plain record does not match its CRC-32
  kNoMemory,
  kNoKey,  // the record protection key setting is malformed
};

// A short English name of the status, for logs.
const char* StoredStatusName(StoredStatus status);

// ---------------------------------------------------------------------------------------
// Envelope primitives

DWORD GetStoredProfileHeaderSize();  // 84
DWORD GetStoredOptionsHeaderSize();  // 84

// TRUE when the record's tag (bytes 4 to 83) fits the use: WYS_STORED_USE_SINGLE_FILE and
// _FILE_PER_PROFILE want ProfileRecordTag, _PROFILE_SET wants ProfileSetRecordTag,
// _REGISTRY either of the two; any other use, or fewer than 84 bytes, FALSE.
BOOL CheckProfileRecordTag(const BYTE* stored, size_t len, DWORD use);
// TRUE when the record's tag is OptionsRecordTag.
BOOL CheckOptionsRecordTag(const BYTE* stored, size_t len);

// The CRC-32 convention of stored profiles and options (IEEE 802.3, reflected, initial
// value 0xFFFFFFFF, result complemented) over `size` bytes of the plain record with its
// 4-byte CRC field at crcOffset taken as zero. SetStoredRecordCrc zeroes the field,
// computes and stores the CRC little-endian; CheckStoredRecordCrc takes the stored value,
// zeroes the field, computes and compares (the field stays zero). Both answer FALSE when
// the field does not lie inside the record.
BOOL SetStoredRecordCrc(BYTE* record, size_t size, size_t crcOffset);
BOOL CheckStoredRecordCrc(BYTE* record, size_t size, size_t crcOffset);

// Encrypts / decrypts bytes 84 to storedLen-1 in place with AES-128 in ECB mode under
// the record protection key (device setting "RecordProtectionKey", 32 hex digits).
// FALSE when storedLen - 84 is not a positive multiple of 16, or the key setting is
// malformed.
BOOL ProtectStoredBody(BYTE* stored, size_t storedLen);
BOOL UnprotectStoredBody(BYTE* stored, size_t storedLen);

// ---------------------------------------------------------------------------------------
// Versions and pieces

// Plain size and stored length of a profile record version; 0 for a version without a
// reader (1, 3 and anything outside 2..8).
size_t GetStoredProfileSize(DWORD version);
size_t GetStoredProfileLength(DWORD version);

// The version word of a stored profile from its first piece: TRUE for versions 1 to 8
// (1 and 3 are then skipped by their missing reader). FALSE for fewer than 4 bytes.
BOOL ParseStoredProfileVersion(const BYTE* firstPiece, size_t len, DWORD* version);

// The forms of stored options.
enum class StoredOptionsForm {
  kVersion2,             // 260 bytes, enveloped
  kVersion1,             // 1160 bytes (1172 stored), enveloped, scrambled password
  kVersion1Unprotected,  // 1076 bytes, no tag, CRC or encryption, scrambled password
};

// Tells the form of stored options from the first piece: version 2; version 1 is the
// unprotected form when the words at 4, 8 and 12 are each 0 or 1 and the word at 16 is
// 1 to 7, otherwise the enveloped version 1. FALSE for any other version word or fewer
// than 4 bytes (a version 1 piece shorter than 20 bytes counts as enveloped).
BOOL DetectStoredOptionsForm(const BYTE* firstPiece, size_t len, StoredOptionsForm* form);

// Stored length of an options form (260, 1172 or 1076).
size_t GetStoredOptionsLength(StoredOptionsForm form);

// Reads stored piece `index` (value prefix<index>) into dst, which has room for `room`
// bytes. Answers TRUE and the piece's length in *got (at most room) when the piece exists
// and fits; FALSE when it is missing, unreadable or longer than room.
using StoredPieceReader = std::function<BOOL(DWORD index, BYTE* dst, DWORD room, DWORD* got)>;

// Fills buffer with exactly `length` bytes from pieces 0, 1, 2, ... each asked for at
// most min(512, bytes still missing); a shorter piece is followed by the next piece.
// FALSE when a piece is missing or too long, or after 1024 pieces.
BOOL ReadStoredRecordChunks(BYTE* buffer, size_t length, const StoredPieceReader& read);

// Number of pieces stored bytes are cut into, and the value name of piece `index`
// (prefix followed by the index in decimal). Piece i is bytes 512*i to
// min(512*(i+1), len)-1.
size_t StoredPieceCount(size_t storedLen);
std::u16string StoredPieceName(std::u16string_view prefix, DWORD index);

// ---------------------------------------------------------------------------------------
// Profiles

// Builds the current stored form of a profile (2276 bytes) for a use: the tag of the use,
// dwFlags without the never-stored bits, `exportedCurrent` in the word before the CRC
// (0 for the registry, 1 in an export file for the current profile); the list link,
// GUID text and dwExportedCurrent are not stored. FALSE on an unknown use or failure.
BOOL BuildStoredProfile(const WYS_Profile& profile, DWORD use, DWORD exportedCurrent,
                        std::vector<BYTE>* stored);

// Context of a profile read.
struct StoredProfileReadContext {
  DWORD use = WYS_STORED_USE_REGISTRY;  // which tag is accepted
  // The service runs the second (older) radio type: a country code of two spaces
  // becomes "IR".
  BOOL secondRadioType = FALSE;
};

// Reads a stored profile of any accepted version (2, 4 to 8) from `len` stored bytes
// (at least the version's stored length; bytes after it are ignored): checks the tag,
// decrypts, checks the CRC and converts into *profile. `profile` comes in as a new default
// profile: fields a version does not carry keep its values, and its list link and GUID
// text are never changed; dwVersion becomes 8. Credential texts of versions 2 and 4 are
// unscrambled (one that fails stays empty). On any failure *profile is untouched.
StoredStatus DecodeStoredProfile(const BYTE* stored, size_t len,
                                 const StoredProfileReadContext& context, WYS_Profile* profile);

// Reads the version word from piece 0, then the version's stored length through
// ReadStoredRecordChunks, then DecodeStoredProfile. *version (when not null) receives the
// version word when it could be read.
StoredStatus ReadStoredProfile(const StoredPieceReader& read,
                               const StoredProfileReadContext& context, WYS_Profile* profile,
                               DWORD* version = nullptr);

// ---------------------------------------------------------------------------------------
// Options

// Builds the current stored options (260 bytes, version 2, OptionsRecordTag). Only the
// kept fields are stored.
BOOL BuildStoredOptions(const WYS_Options& options, std::vector<BYTE>* stored);

// Reads stored options of any form (told by DetectStoredOptionsForm from the first bytes)
// into *options: on success a zeroed record with version 2 and the kept fields of the
// stored record (the PAC fields 0 for version 1; the password unscrambled, empty when it
// fails). On failure *options is untouched.
StoredStatus DecodeStoredOptions(const BYTE* stored, size_t len, WYS_Options* options);

// Reads piece 0 for the form, the form's stored length, then DecodeStoredOptions.
StoredStatus ReadStoredOptions(const StoredPieceReader& read, WYS_Options* options);

}  // namespace wys
