// Fixed constants of the stored forms of profiles and options: the three record tags of
// the stored-record envelope and the table of the string scrambler.
//
// NEVER CHANGE THESE VALUES. Every profile and options record already stored in the
// registry or in export files carries one of these tags, and scrambled texts written by
// older versions and by other programs (the launcher's link list) are read with this
// table; a changed value makes all of them unreadable.
#pragma once

#include <cstddef>
#include <cstdint>

namespace wys {

// A record tag is 40 characters (letters, digits, hyphens), stored as 40 UTF-16 code
// units without a terminator and compared as 80 bytes.
inline constexpr size_t kRecordTagChars = 40;

// A profile in the registry, or in an export file of one profile (single file, or one
// file per profile).
inline constexpr char16_t kProfileRecordTag[] = u"KOVANE-WYSRV-PROFILE-RECORD-X3442H5CPPR9";
// A profile in an export file that holds the whole profile set.
inline constexpr char16_t kProfileSetRecordTag[] = u"KOVANE-WYSRV-PROFILESET-RECORD-VZ8YNXN3S";
// The options, in the registry and in options export files.
inline constexpr char16_t kOptionsRecordTag[] = u"KOVANE-WYSRV-OPTIONS-RECORD-GDCLXUX9MS8T";

static_assert(sizeof(kProfileRecordTag) / sizeof(char16_t) == kRecordTagChars + 1);
static_assert(sizeof(kProfileSetRecordTag) / sizeof(char16_t) == kRecordTagChars + 1);
static_assert(sizeof(kOptionsRecordTag) / sizeof(char16_t) == kRecordTagChars + 1);

// The string scrambler's table: byte i of a scrambled text is combined by exclusive OR
// with kScrambleTable[(start + i) mod 64].
inline constexpr size_t kScrambleTableSize = 64;
inline constexpr uint8_t kScrambleTable[kScrambleTableSize] = {
    0x86, 0x14, 0x3A, 0x86, 0x64, 0x4A, 0xFB, 0xC0, 0xA0, 0x76, 0x5A, 0xB2, 0x95, 0xF7, 0x44, 0x34,
    0x70, 0xA8, 0x54, 0x43, 0xE2, 0xD6, 0xB9, 0x71, 0xCD, 0x93, 0xA6, 0xBD, 0x44, 0x6E, 0x8F, 0x25,
    0xA3, 0x7E, 0x2E, 0xBC, 0x1F, 0x4D, 0x55, 0x41, 0x59, 0xD7, 0x3C, 0xFA, 0xF4, 0x48, 0x88, 0x70,
    0x04, 0x23, 0x28, 0x6A, 0xDA, 0x2D, 0xCF, 0x4B, 0x60, 0x14, 0x3A, 0x80, 0xB1, 0xA1, 0x91, 0xDC,
};

}  // namespace wys
