// Field maps: where each field of a current record comes from in one stored record
// version. The readers and the writer walk these tables instead of hand-written copies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "plat/types.h"

namespace wys::detail {

enum class FieldSource : uint8_t {
  kWords,          // srcBytes / 4 little-endian words, copied as they are
  kText,           // a plain UTF-16 text of srcBytes bytes
  kScrambledText,  // a scrambled text field of srcBytes bytes, unscrambled as plain text
  kScrambledHex,   // a scrambled text field of srcBytes bytes, unscrambled as hex text
  kZero,           // not carried: the field becomes zero (an empty text)
  kConst,          // not carried: the word becomes the constant in `src`
};

struct FieldMap {
  uint16_t dest;       // byte offset in the current record
  uint16_t destBytes;  // width in the current record
  FieldSource kind;
  uint16_t src;       // byte offset in the plain stored record (kConst: the value)
  uint16_t srcBytes;  // width in the stored record
};

// Layout of one stored record version.
struct StoredLayout {
  DWORD version;
  uint16_t size;          // plain record bytes covered by the CRC
  uint16_t storedLength;  // bytes in the registry or file
  uint16_t crcOffset;     // 0 for the unprotected options form, which has no CRC
  bool enveloped;         // tag, encryption and CRC
  uint8_t rules;          // derivations after the copy (reader-specific)
  std::span<const FieldMap> fields;
};

// Checked when the tables are compiled: every source lies inside the record and clear of
// the CRC field, word copies have equal widths, texts have even widths.
constexpr bool FieldsAreSound(std::span<const FieldMap> fields, size_t size, size_t crcOffset,
                              bool hasCrc, size_t destSize) {
  for (const FieldMap& f : fields) {
    if (size_t(f.dest) + f.destBytes > destSize) return false;
    if (f.kind == FieldSource::kZero) continue;
    if (f.kind == FieldSource::kConst) {
      if (f.destBytes != 4) return false;
      continue;
    }
    if (size_t(f.src) + f.srcBytes > size || f.srcBytes == 0) return false;
    if (hasCrc && f.src < crcOffset + 4 && crcOffset < size_t(f.src) + f.srcBytes) return false;
    if (f.kind == FieldSource::kWords && (f.srcBytes != f.destBytes || f.srcBytes % 4))
      return false;
    if (f.kind != FieldSource::kWords && (f.srcBytes % 2 || f.destBytes % 2)) return false;
  }
  return true;
}

// Fills the fields of a current record (dest, as bytes) from a plain stored record.
// Scrambled texts that do not unscramble become empty.
void ConvertFields(const BYTE* plain, std::span<const FieldMap> fields, BYTE* dest);

// Writes the word and plain-text fields of a current record (src, as bytes) into a plain
// stored record, at the offsets of the map (the reverse of ConvertFields for the current
// version, whose texts have their full width).
void WriteFields(const BYTE* src, std::span<const FieldMap> fields, BYTE* plain);

}  // namespace wys::detail

// Field map entries for a destination record type R.
#define WYS_FIELD_AT(R, f) uint16_t(offsetof(R, f)), uint16_t(sizeof(R::f))
#define WYS_WORDS(R, f, n, at)                                                           \
  {                                                                                      \
    uint16_t(offsetof(R, f)), uint16_t(4 * (n)), ::wys::detail::FieldSource::kWords, at, \
        uint16_t(4 * (n))                                                                \
  }
#define WYS_TEXT(R, f, at) \
  { WYS_FIELD_AT(R, f), ::wys::detail::FieldSource::kText, at, uint16_t(sizeof(R::f)) }
#define WYS_TEXT_BYTES(R, f, at, bytes) \
  { WYS_FIELD_AT(R, f), ::wys::detail::FieldSource::kText, at, bytes }
#define WYS_SCRAMBLED(R, f, at, bytes) \
  { WYS_FIELD_AT(R, f), ::wys::detail::FieldSource::kScrambledText, at, bytes }
#define WYS_SCRAMBLED_HEX(R, f, at, bytes) \
  { WYS_FIELD_AT(R, f), ::wys::detail::FieldSource::kScrambledHex, at, bytes }
#define WYS_ZERO(R, f) \
  { WYS_FIELD_AT(R, f), ::wys::detail::FieldSource::kZero, 0, 0 }
#define WYS_ZERO_WORDS(R, f, n) \
  { uint16_t(offsetof(R, f)), uint16_t(4 * (n)), ::wys::detail::FieldSource::kZero, 0, 0 }
#define WYS_CONST(R, f, v) \
  { WYS_FIELD_AT(R, f), ::wys::detail::FieldSource::kConst, v, 0 }
