// The catalogue of the OIDs the driver reports: the supported list in its order, each code's
// directions and the part of the driver that answers it, the second codes of the 802.11 sets,
// and the private records the engines read and write.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "plat/ndis.h"
#include "talvex/oids.h"

// ---- The supported list ----------------------------------------------------------------------

inline constexpr ULONG kOidSupportedCount = 197;
// The order here is the order reported and is not numeric: position 24 holds 0x0001021A, ahead of
// 0x00010201. Adding a code means raising kOidSupportedCount, adding a row at the same position of
// kOidCatalogue, and correcting the two literal 788s. If a code is left out while the count stays,
// std::array fills the last place with 0, which OidCatalogueMatchesList then finds unequal to the
// catalogue's row.
inline constexpr std::array<ULONG, kOidSupportedCount> kOidSupportedList = {
    0x00010101, 0x00010102, 0x00010103, 0x00010104, 0x00010105, 0x00010106, 0x00010107, 0x00010108, 0x00010109,
    0x0001010A, 0x0001010B, 0x0001010C, 0x0001010D, 0x0001010E, 0x0001010F, 0x00010110, 0x00010111, 0x00010112,
    0x00010113, 0x00010114, 0x00010115, 0x00010116, 0x00010117, 0x00010118, 0x0001021A, 0x00010201, 0x00010202,
    0x00020101, 0x00020102, 0x00020103, 0x00020104, 0x00020105, 0x00020201, 0x00020202, 0x00020203, 0x00020204,
    0x00020205, 0x00020206, 0x00020207, 0x00020208, 0x00020209, 0x0002020A, 0x0002020B, 0x0002020C, 0x0002020D,
    0x01010101, 0x01010102, 0x01010103, 0x01010104, 0x01010105, 0x01020101, 0x01020102, 0x01020103, 0xFD010100,
    0xFD010101, 0xFD010102, 0xFF030000, 0xFF03002B, 0xFF030024, 0xFF030025, 0xFF02018D, 0xFF030018, 0xFF01019A,
    0xFF030022, 0xFF030011, 0xFF030020, 0xFF030021, 0xFF030023, 0xFF020191, 0xFF030007, 0xFF030008, 0xFF010194,
    0xFF030009, 0xFF03000A, 0xFF020196, 0xFF020197, 0xFF010199, 0xFF03002A, 0xFF01019B, 0xFF01019C, 0xFF02019D,
    0xFF03000F, 0xFF030010, 0xFF02019E, 0xFF02019F, 0xFF030026, 0xFF030027, 0xFF03002C, 0xFF03002D, 0xFF030028,
    0xFF020198, 0xFF010195, 0xFF03000D, 0xFF03000E, 0x0D010101, 0xFF030101, 0x0D010102, 0xFF030102, 0x0D010204,
    0xFF030204, 0x0D010206, 0x0D010217, 0x0D01011A, 0xFF03011A, 0x0D010108, 0xFF030108, 0x0D01020E, 0x0D010211,
    0xFF030211, 0x0D010113, 0xFF030113, 0x0D01011B, 0xFF03011B, 0x0D010114, 0xFF030114, 0x0D010115, 0xFF030115,
    0x0D010118, 0xFF030118, 0x0D01011C, 0xFF03011C, 0x0D010205, 0xFF030205, 0x0D010209, 0xFF030209, 0x0D01020A,
    0xFF03020A, 0x0D010203, 0x0D010216, 0xFF030216, 0x0D020212, 0xFF030030, 0xFF030031, 0xFF03002F, 0xFF03002E,
    0xFF030034, 0xFF030035, 0xFF030036, 0xFF030032, 0xFF030033, 0xFF020000, 0xFF030037, 0xFF030038, 0xFF030039,
    0xFF03003A, 0xFF03003B, 0xFF03003C, 0xFF03003D, 0xFF03003E, 0xFF03003F, 0xFF030040, 0xFF030041, 0xFF030042,
    0xFF030043, 0xFF030044, 0xFF030045, 0xFF030046, 0xFF030047, 0xFF030048, 0xFFEDC102, 0xFF01C102, 0xFFEDC103,
    0xFF01C103, 0xFFEDC100, 0xFFEDC101, 0xFFEDC105, 0xFFEDC106, 0xFFEDC107, 0xFFEDC108, 0xFF01C104, 0xFF01C105,
    0xFF01C107, 0xFF01C106, 0x0D01011F, 0xFF03011F, 0x0D010120, 0xFF030120, 0x0D01011D, 0xFF03011D, 0x0D01011E,
    0xFF03011E, 0x0D010122, 0x0D010123, 0x0D010121, 0xFF050001, 0xFF050005, 0xFF050006, 0xFF050007, 0xFF050008,
    0xFF050009, 0xFF05000A, 0xFF05000B, 0xFF05000C, 0xFF05000D, 0xFF05000E, 0xFF05000F, 0xFF050010,
};
// 197 codes of 4 bytes each make 788. The same number stands as QuerySize in the catalogue's row
// for 0x00010101, whose answer is this list, so the two change together.
static_assert(sizeof kOidSupportedList == 788);

// ---- Directions and owners -------------------------------------------------------------------

// Which part's table holds a code's row.
enum class OidPart : UCHAR { None, Engine, Readings, Link, Privacy, Association, RadioSetter, Ccx };

// Direction bits of a catalogue entry.
inline constexpr UCHAR kOidQuery = 0x1;         // a query row answers it
// The bits decide where a query ends up. 0x0001010F has query and set rows, so its query is
// answered directly; 0x00010118 has only this bit, so its query goes on to the set engine;
// 0x00010112 has this bit and kOidQueryRefused, so its query stops before the set engine is tried.
inline constexpr UCHAR kOidSet = 0x2;           // a set row carries it out; a query without a
                                                //   query row goes to the set engine (query-through-set)
inline constexpr UCHAR kOidQueryRefused = 0x4;  // a query ends at once with NDIS_STATUS_NOT_SUPPORTED

// One row per reported code. Direction and the two parts say the same thing twice and have to
// agree: kOidQuery is set exactly when QueryPart is not None, and kOidSet exactly when SetPart is
// not None. The compile-time check below does not compare them, so keep them in step by hand when
// a row changes.
struct OidCatalogueEntry {
  ULONG Oid;
  // May be 0: 0xFF030010, 0xFF050009 and 0xFF05000A are reported in the list but have neither a
  // query row nor a set row in any part.
  UCHAR Direction;
  OidPart QueryPart;
  // Query and set of one code can belong to different parts. 0x0D010118, for example, is answered
  // by Privacy but carried out by Association, so a change to its meaning touches both.
  OidPart SetPart;
  // Set-only rows carry 0 as well, so 0 alone does not tell a variable answer from a code without
  // one; look at Direction first. 0x0001010D has kOidQuery and 0 (variable length), while
  // 0x00010118 has 0 because it has no query row.
  ULONG QuerySize;  // the answer's size; 0 for variable answers and for refusals
};

// The array takes its length from its rows, which lets the assertion after it compare the count.
// Each second code 0xFF0301xx or 0xFF0302xx stands directly after its 0x0D01xxxx code and names
// the same SetPart, so moving a setter to another part means editing both rows. Sizes are plain
// literals: the Link rows' 1536 and 1024 equal kStatisticsBlockSize and kEventHistorySize of
// talvex/link_types.h, and no assertion here compares them.
inline constexpr OidCatalogueEntry kOidCatalogue[] = {
    {0x00010101, kOidQuery, OidPart::Engine, OidPart::None, 788},
    {0x00010102, kOidQuery, OidPart::Engine, OidPart::None, 4},
    {0x00010103, kOidQuery, OidPart::Engine, OidPart::None, 4},
    {0x00010104, kOidQuery, OidPart::Engine, OidPart::None, 4},
    {0x00010105, kOidQuery, OidPart::Engine, OidPart::None, 4},
    {0x00010106, kOidQuery, OidPart::Engine, OidPart::None, 4},
    {0x00010107, kOidQuery, OidPart::Engine, OidPart::None, 4},
    {0x00010108, kOidQuery, OidPart::Engine, OidPart::None, 4},
    {0x00010109, kOidQuery, OidPart::Engine, OidPart::None, 4},
    {0x0001010A, kOidQuery, OidPart::Engine, OidPart::None, 4},
    {0x0001010B, kOidQuery, OidPart::Engine, OidPart::None, 4},
    {0x0001010C, kOidQuery, OidPart::Engine, OidPart::None, 4},
    {0x0001010D, kOidQuery, OidPart::Engine, OidPart::None, 0},
    {0x0001010E, kOidQuery | kOidSet, OidPart::Readings, OidPart::Readings, 4},
    {0x0001010F, kOidQuery | kOidSet, OidPart::Engine, OidPart::Engine, 4},
    {0x00010110, kOidQuery, OidPart::Engine, OidPart::None, 2},
    {0x00010111, kOidQuery, OidPart::Engine, OidPart::None, 4},
    {0x00010112, kOidSet | kOidQueryRefused, OidPart::None, OidPart::Engine, 0},
    {0x00010113, kOidQuery, OidPart::Engine, OidPart::None, 4},
    {0x00010114, kOidQuery, OidPart::Readings, OidPart::None, 4},
    {0x00010115, kOidQuery, OidPart::Engine, OidPart::None, 4},
    {0x00010116, kOidQuery, OidPart::Engine, OidPart::None, 4},
    {0x00010117, kOidQuery, OidPart::Engine, OidPart::None, 28},
    {0x00010118, kOidSet, OidPart::None, OidPart::Engine, 0},
    {0x0001021A, kOidSet | kOidQueryRefused, OidPart::None, OidPart::Readings, 0},
    {0x00010201, kOidQuery, OidPart::Engine, OidPart::None, 4},
    {0x00010202, kOidQuery, OidPart::Engine, OidPart::None, 4},
    {0x00020101, kOidQuery, OidPart::Readings, OidPart::None, 4},
    {0x00020102, kOidQuery, OidPart::Readings, OidPart::None, 4},
    {0x00020103, kOidQuery, OidPart::Readings, OidPart::None, 4},
    {0x00020104, kOidQuery, OidPart::Readings, OidPart::None, 4},
    {0x00020105, kOidQuery, OidPart::Readings, OidPart::None, 4},
    {0x00020201, kOidQuery, OidPart::Readings, OidPart::None, 4},
    {0x00020202, kOidQuery, OidPart::Readings, OidPart::None, 4},
    {0x00020203, kOidQuery, OidPart::Readings, OidPart::None, 4},
    {0x00020204, kOidQuery, OidPart::Readings, OidPart::None, 4},
    {0x00020205, kOidQuery, OidPart::Readings, OidPart::None, 4},
    {0x00020206, kOidQuery, OidPart::Readings, OidPart::None, 4},
    {0x00020207, kOidQuery, OidPart::Readings, OidPart::None, 4},
    {0x00020208, kOidQuery, OidPart::Readings, OidPart::None, 4},
    {0x00020209, kOidQuery, OidPart::Readings, OidPart::None, 4},
    {0x0002020A, kOidQuery, OidPart::Readings, OidPart::None, 4},
    {0x0002020B, kOidQuery, OidPart::Readings, OidPart::None, 4},
    {0x0002020C, kOidQuery, OidPart::Readings, OidPart::None, 4},
    {0x0002020D, kOidQuery, OidPart::Readings, OidPart::None, 4},
    {0x01010101, kOidQuery, OidPart::Readings, OidPart::None, 6},
    {0x01010102, kOidQuery | kOidSet, OidPart::Readings, OidPart::Readings, 6},
    {0x01010103, kOidQuery | kOidSet, OidPart::Readings, OidPart::Readings, 0},
    {0x01010104, kOidQuery, OidPart::Engine, OidPart::None, 4},
    {0x01010105, kOidQuery, OidPart::Engine, OidPart::None, 4},
    {0x01020101, kOidQuery, OidPart::Readings, OidPart::None, 4},
    {0x01020102, kOidQuery, OidPart::Readings, OidPart::None, 4},
    {0x01020103, kOidQuery, OidPart::Readings, OidPart::None, 4},
    {0xFD010100, kOidQueryRefused, OidPart::None, OidPart::None, 0},
    {0xFD010101, kOidSet | kOidQueryRefused, OidPart::None, OidPart::Engine, 0},
    {0xFD010102, kOidQuery, OidPart::Engine, OidPart::None, 4},
    {0xFF030000, kOidQuery, OidPart::Engine, OidPart::None, 22},
    {0xFF03002B, kOidQuery, OidPart::Engine, OidPart::None, 4},
    {0xFF030024, kOidQuery, OidPart::Engine, OidPart::None, 4},
    {0xFF030025, kOidSet, OidPart::None, OidPart::Engine, 0},
    {0xFF02018D, kOidQuery, OidPart::Readings, OidPart::None, 176},
    {0xFF030018, kOidQuery, OidPart::Readings, OidPart::None, 176},
    {0xFF01019A, kOidQuery, OidPart::Readings, OidPart::None, 256},
    {0xFF030022, kOidQuery, OidPart::Engine, OidPart::None, 12},
    {0xFF030011, kOidQuery, OidPart::Engine, OidPart::None, 0},
    {0xFF030020, kOidQuery, OidPart::Readings, OidPart::None, 4},
    {0xFF030021, kOidSet, OidPart::None, OidPart::RadioSetter, 0},
    {0xFF030023, kOidQuery, OidPart::Privacy, OidPart::None, 4},
    {0xFF020191, kOidQuery | kOidSet, OidPart::Engine, OidPart::Engine, 12},
    {0xFF030007, kOidQuery, OidPart::Engine, OidPart::None, 12},
    {0xFF030008, kOidSet, OidPart::None, OidPart::Engine, 0},
    {0xFF010194, kOidQuery | kOidSet, OidPart::Readings, OidPart::Association, 1},
    {0xFF030009, kOidQuery, OidPart::Engine, OidPart::None, 1},
    {0xFF03000A, kOidSet, OidPart::None, OidPart::Association, 0},
    {0xFF020196, kOidQuery, OidPart::RadioSetter, OidPart::None, 4},
    {0xFF020197, kOidQuery, OidPart::Engine, OidPart::None, 0},
    {0xFF010199, kOidQuery, OidPart::Readings, OidPart::None, 2},
    {0xFF03002A, kOidQuery, OidPart::Engine, OidPart::None, 4},
    {0xFF01019B, kOidQuery, OidPart::Readings, OidPart::None, 2},
    {0xFF01019C, kOidSet, OidPart::None, OidPart::Association, 0},
    {0xFF02019D, kOidQuery, OidPart::Readings, OidPart::None, 2},
    {0xFF03000F, kOidQuery, OidPart::Readings, OidPart::None, 2},
    {0xFF030010, 0, OidPart::None, OidPart::None, 0},
    {0xFF02019E, kOidQuery, OidPart::Readings, OidPart::None, 1},
    {0xFF02019F, kOidQuery, OidPart::Readings, OidPart::None, 1},
    {0xFF030026, kOidQuery, OidPart::Readings, OidPart::None, 1},
    {0xFF030027, kOidSet, OidPart::None, OidPart::RadioSetter, 0},
    {0xFF03002C, kOidQuery, OidPart::Readings, OidPart::None, 4},
    {0xFF03002D, kOidSet, OidPart::None, OidPart::RadioSetter, 0},
    {0xFF030028, kOidQuery, OidPart::Engine, OidPart::None, 0},
    {0xFF020198, kOidSet, OidPart::None, OidPart::RadioSetter, 0},
    {0xFF010195, kOidQuery, OidPart::Association, OidPart::None, 6},
    {0xFF03000D, kOidQuery, OidPart::Privacy, OidPart::None, 1},
    {0xFF03000E, kOidSet, OidPart::None, OidPart::Engine, 0},
    {0x0D010101, kOidQuery | kOidSet, OidPart::Association, OidPart::Association, 6},
    {0xFF030101, kOidSet, OidPart::None, OidPart::Association, 0},
    {0x0D010102, kOidQuery | kOidSet, OidPart::Association, OidPart::Association, 36},
    {0xFF030102, kOidSet, OidPart::None, OidPart::Association, 0},
    {0x0D010204, kOidQuery | kOidSet, OidPart::Readings, OidPart::Association, 4},
    {0xFF030204, kOidSet, OidPart::None, OidPart::Association, 0},
    {0x0D010206, kOidQuery, OidPart::Readings, OidPart::None, 4},
    {0x0D010217, kOidQuery, OidPart::Association, OidPart::None, 0},
    {0x0D01011A, kOidSet | kOidQueryRefused, OidPart::None, OidPart::Association, 0},
    {0xFF03011A, kOidSet, OidPart::None, OidPart::Association, 0},
    {0x0D010108, kOidQuery | kOidSet, OidPart::Readings, OidPart::Association, 4},
    {0xFF030108, kOidSet, OidPart::None, OidPart::Association, 0},
    {0x0D01020E, kOidQuery, OidPart::Readings, OidPart::None, 0},
    {0x0D010211, kOidQuery | kOidSet, OidPart::Engine, OidPart::Engine, 32},
    {0xFF030211, kOidSet, OidPart::None, OidPart::Engine, 0},
    {0x0D010113, kOidSet | kOidQueryRefused, OidPart::None, OidPart::Privacy, 0},
    {0xFF030113, kOidSet, OidPart::None, OidPart::Privacy, 0},
    {0x0D01011B, kOidQuery | kOidSet, OidPart::Privacy, OidPart::Privacy, 4},
    {0xFF03011B, kOidSet, OidPart::None, OidPart::Privacy, 0},
    {0x0D010114, kOidSet | kOidQueryRefused, OidPart::None, OidPart::Privacy, 0},
    {0xFF030114, kOidSet, OidPart::None, OidPart::Privacy, 0},
    {0x0D010115, kOidSet | kOidQueryRefused, OidPart::None, OidPart::Association, 0},
    {0xFF030115, kOidSet, OidPart::None, OidPart::Association, 0},
    {0x0D010118, kOidQuery | kOidSet, OidPart::Privacy, OidPart::Association, 4},
    {0xFF030118, kOidSet, OidPart::None, OidPart::Association, 0},
    {0x0D01011C, kOidSet | kOidQueryRefused, OidPart::None, OidPart::Privacy, 0},
    {0xFF03011C, kOidSet, OidPart::None, OidPart::Privacy, 0},
    {0x0D010205, kOidQuery | kOidSet, OidPart::Readings, OidPart::RadioSetter, 4},
    {0xFF030205, kOidSet, OidPart::None, OidPart::RadioSetter, 0},
    {0x0D010209, kOidQuery | kOidSet, OidPart::Readings, OidPart::RadioSetter, 4},
    {0xFF030209, kOidSet, OidPart::None, OidPart::RadioSetter, 0},
    {0x0D01020A, kOidQuery | kOidSet, OidPart::Readings, OidPart::RadioSetter, 4},
    {0xFF03020A, kOidSet, OidPart::None, OidPart::RadioSetter, 0},
    {0x0D010203, kOidQuery, OidPart::Readings, OidPart::None, 0},
    {0x0D010216, kOidQuery | kOidSet, OidPart::Readings, OidPart::RadioSetter, 4},
    {0xFF030216, kOidSet, OidPart::None, OidPart::RadioSetter, 0},
    {0x0D020212, kOidQuery, OidPart::Readings, OidPart::None, 104},
    {0xFF030030, kOidQuery, OidPart::Readings, OidPart::None, 4},
    {0xFF030031, kOidSet, OidPart::None, OidPart::RadioSetter, 0},
    {0xFF03002F, kOidQuery, OidPart::Readings, OidPart::None, 4},
    {0xFF03002E, kOidSet, OidPart::None, OidPart::RadioSetter, 0},
    {0xFF030034, kOidQuery, OidPart::Readings, OidPart::None, 4},
    {0xFF030035, kOidSet, OidPart::None, OidPart::RadioSetter, 0},
    {0xFF030036, kOidQuery, OidPart::Readings, OidPart::None, 0},
    {0xFF030032, kOidQuery, OidPart::Readings, OidPart::None, 0},
    {0xFF030033, kOidSet, OidPart::None, OidPart::RadioSetter, 0},
    {0xFF020000, kOidQuery | kOidSet, OidPart::Engine, OidPart::Engine, 0},
    {0xFF030037, kOidQuery, OidPart::Readings, OidPart::None, 4},
    {0xFF030038, kOidSet, OidPart::None, OidPart::RadioSetter, 0},
    {0xFF030039, kOidQuery, OidPart::Engine, OidPart::None, 0},
    {0xFF03003A, kOidQuery | kOidSet, OidPart::Engine, OidPart::Engine, 0},
    {0xFF03003B, kOidQuery, OidPart::Engine, OidPart::None, 0},
    {0xFF03003C, kOidQuery, OidPart::Readings, OidPart::None, 4},
    {0xFF03003D, kOidQuery, OidPart::Readings, OidPart::None, 260},
    {0xFF03003E, kOidQuery, OidPart::Readings, OidPart::None, 4},
    {0xFF03003F, kOidSet, OidPart::None, OidPart::RadioSetter, 0},
    {0xFF030040, kOidQuery, OidPart::Readings, OidPart::None, 4},
    {0xFF030041, kOidSet, OidPart::None, OidPart::RadioSetter, 0},
    {0xFF030042, kOidQuery, OidPart::Readings, OidPart::None, 4},
    {0xFF030043, kOidSet, OidPart::None, OidPart::RadioSetter, 0},
    {0xFF030044, kOidQuery, OidPart::Readings, OidPart::None, 4},
    {0xFF030045, kOidSet, OidPart::None, OidPart::Readings, 0},
    {0xFF030046, kOidQuery, OidPart::Readings, OidPart::None, 4},
    {0xFF030047, kOidQuery, OidPart::Readings, OidPart::None, 4},
    {0xFF030048, kOidSet, OidPart::None, OidPart::RadioSetter, 0},
    {0xFFEDC102, kOidQuery | kOidSet, OidPart::Ccx, OidPart::Ccx, 4},
    {0xFF01C102, kOidSet, OidPart::None, OidPart::Ccx, 0},
    {0xFFEDC103, kOidQuery | kOidSet, OidPart::Ccx, OidPart::Ccx, 4},
    {0xFF01C103, kOidSet, OidPart::None, OidPart::Ccx, 0},
    {0xFFEDC100, kOidQuery, OidPart::Engine, OidPart::None, 4},
    {0xFFEDC101, kOidSet, OidPart::None, OidPart::Ccx, 0},
    {0xFFEDC105, kOidSet, OidPart::None, OidPart::Ccx, 0},
    {0xFFEDC106, kOidSet, OidPart::None, OidPart::Ccx, 0},
    {0xFFEDC107, kOidSet, OidPart::None, OidPart::Privacy, 0},
    {0xFFEDC108, kOidSet, OidPart::None, OidPart::Privacy, 0},
    {0xFF01C104, kOidQuery, OidPart::Readings, OidPart::None, 4},
    {0xFF01C105, kOidSet, OidPart::None, OidPart::Readings, 0},
    {0xFF01C107, kOidSet, OidPart::None, OidPart::Engine, 0},
    {0xFF01C106, kOidQuery, OidPart::Readings, OidPart::None, 4},
    {0x0D01011F, kOidQuery | kOidSet, OidPart::Readings, OidPart::Engine, 0},
    {0xFF03011F, kOidSet, OidPart::None, OidPart::Engine, 0},
    {0x0D010120, kOidSet | kOidQueryRefused, OidPart::None, OidPart::Engine, 0},
    {0xFF030120, kOidSet, OidPart::None, OidPart::Engine, 0},
    {0x0D01011D, kOidSet | kOidQueryRefused, OidPart::None, OidPart::Privacy, 0},
    {0xFF03011D, kOidSet, OidPart::None, OidPart::Privacy, 0},
    {0x0D01011E, kOidSet | kOidQueryRefused, OidPart::None, OidPart::Privacy, 0},
    {0xFF03011E, kOidSet, OidPart::None, OidPart::Privacy, 0},
    {0x0D010122, kOidQuery, OidPart::Engine, OidPart::None, 128},
    {0x0D010123, kOidSet, OidPart::None, OidPart::Privacy, 0},
    {0x0D010121, kOidQuery | kOidSet, OidPart::Engine, OidPart::Engine, 4},
    {0xFF050001, kOidQuery, OidPart::Engine, OidPart::None, 4},
    {0xFF050005, kOidQuery | kOidSet, OidPart::Engine, OidPart::Engine, 0},
    {0xFF050006, kOidQuery, OidPart::Link, OidPart::None, 1536},
    {0xFF050007, kOidQuery, OidPart::Readings, OidPart::None, 728},
    {0xFF050008, kOidQuery, OidPart::Link, OidPart::None, 1024},
    {0xFF050009, 0, OidPart::None, OidPart::None, 0},
    {0xFF05000A, 0, OidPart::None, OidPart::None, 0},
    {0xFF05000B, kOidQuery | kOidSet, OidPart::Readings, OidPart::RadioSetter, 4},
    {0xFF05000C, kOidQuery | kOidSet, OidPart::Readings, OidPart::RadioSetter, 164},
    {0xFF05000D, kOidQuery | kOidSet, OidPart::Link, OidPart::Link, 4},
    {0xFF05000E, kOidQuery | kOidSet, OidPart::Association, OidPart::Association, 6},
    {0xFF05000F, kOidQuery | kOidSet, OidPart::Readings, OidPart::RadioSetter, 4},
    {0xFF050010, kOidSet, OidPart::None, OidPart::Association, 0},
};
// Needed beside the row-by-row check, whose loop runs to kOidSupportedCount and not to the end of
// the catalogue. A surplus row at the end would otherwise go unexamined, yet OidCatalogueFind
// would still return it.
static_assert(std::size(kOidCatalogue) == kOidSupportedCount);

// Each entry names the code of the supported list at its position, so the two tables cannot
// drift apart; a query refused at once has no query row.
constexpr bool OidCatalogueMatchesList() {
  // Evaluated by the compiler through the assertion below. The inner loop compares every pair of
  // codes, 197 * 196 / 2 = 19,306 of them, so the work grows with the square of the list; a much
  // longer list could reach a compiler's limit on constant-evaluation steps.
  for (size_t i = 0; i < kOidSupportedCount; ++i) {
    // Compares by position, not by membership: two swapped rows fail even though both codes are
    // present in both tables.
    if (kOidCatalogue[i].Oid != kOidSupportedList[i]) return false;
    // The two bits contradict each other, since one promises an answer and the other ends the
    // query at once. Refusal together with kOidSet is allowed and common, as for codes that can be
    // written but not read back.
    if ((kOidCatalogue[i].Direction & kOidQueryRefused) && (kOidCatalogue[i].Direction & kOidQuery)) return false;
    // Looks only at earlier positions, so each pair is compared once. A repeated code has to be
    // kept out because OidCatalogueFind stops at the first match, and the second row's direction
    // and parts would never be seen. Since the catalogue has matched the list up to here, this
    // covers both tables.
    for (size_t j = 0; j < i; ++j)
      if (kOidSupportedList[j] == kOidSupportedList[i]) return false;
  }
  // Reaching this point proves order, uniqueness and the refusal rule, nothing more. Answer sizes
  // and the parts named in a row are not examined.
  return true;
}
// A failure does not say which row is wrong. After inserting a code, look first for the earliest
// position where the two tables differ, because every later row is shifted as well.
static_assert(OidCatalogueMatchesList());

// The entry of a code, or null when the driver does not report it.
constexpr const OidCatalogueEntry* OidCatalogueFind(ULONG oid) {
  // Walks the rows from the start because the codes are not in numeric order, so a binary search
  // would miss entries. Codes are unique, so the first match is the only one. At most 197
  // comparisons are made.
  for (const auto& e : kOidCatalogue)
    if (e.Oid == oid) return &e;
  // Callers have to test for null before reading a row. A found row points into the constant
  // table, so it stays valid for the life of the driver and is never freed.
  return nullptr;
}

// ---- Second codes ----------------------------------------------------------------------------

// The private second code (0xFF03xxxx) of an 802.11 set OID (0x0D01xxxx), or 0.
constexpr ULONG OidAliasOf(ULONG oid) { return (oid >> 16) == 0x0D01 ? 0xFF030000u | (oid & 0xFFFFu) : 0; }
// The 802.11 OID a second code stands for (0xFF0301xx and 0xFF0302xx), or 0.
constexpr ULONG OidAliasBase(ULONG oid) {
  // Bits 8-15 of the code: 2 for 0xFF030216, 1 for 0xFF030101, and 0 for private codes such as
  // 0xFF030030.
  const ULONG group = (oid >> 8) & 0xFFu;
  // The group test is needed because 0xFF03 is also the prefix of private codes that have no
  // 802.11 counterpart. The low 16 bits are kept and only the prefix is exchanged, so 0xFF030216
  // becomes 0x0D010216. This is arithmetic on the number alone: 0xFF030217 gives 0x0D010217
  // although the list has no such second code. Use OidCatalogueFind to learn whether a code is
  // reported; the same goes for OidAliasOf, which turns 0x0D010123 into the unlisted 0xFF030123.
  return (oid & 0xFFFF0000u) == 0xFF030000u && (group == 1 || group == 2) ? 0x0D010000u | (oid & 0xFFFFu) : 0;
}
// Checks one code in each direction and one from each group: group 1 through OidAliasOf, group 2
// through OidAliasBase.
static_assert(OidAliasOf(OID_802_11_BSSID) == 0xFF030101 && OidAliasBase(0xFF030216) == 0x0D010216);
// Guards the group test: a private code outside groups 1 and 2 has to give 0, or a request for it
// would be taken for an 802.11 set.
static_assert(OidAliasBase(OID_TALVEX_RADIO_ENABLE) == 0);

// Codes the engines use that oids.h does not name.
inline constexpr NDIS_OID OID_TALVEX_TAGGED_PARAM_QUERY = 0xFF030007;
// The tagged record is split over two codes. In the catalogue 0xFF030007 has only a query row,
// with a 12-byte answer, and 0xFF030008 only a set row; both belong to Engine.
inline constexpr NDIS_OID OID_TALVEX_TAGGED_PARAM_SET = 0xFF030008;
// The catalogue gives this code an answer of 1 byte, not a ULONG, so a caller's buffer may be that
// small.
inline constexpr NDIS_OID OID_TALVEX_INFRASTRUCTURE_QUERY = 0xFF030009;
// The second code of 0x0D010121 by the OidAliasOf rule. It is not in the supported list, so
// OidCatalogueFind gives null for it, and code that handles it has to compare with this constant.
inline constexpr NDIS_OID OID_TALVEX_DEVICE_TUNNEL_SET = 0xFF030121;

// ---- Private records -------------------------------------------------------------------------

// OID_TALVEX_TAGGED_PARAM: a 12-byte header, then the data.
struct TaggedParamRecord {
  // Names the parameter; the values are the kTag constants below.
  uint32_t Tag;
  uint32_t Result;  // 0 success, 1 failure (written by the driver)
  // Counts the data only, without the 12-byte header: 4 data bytes make a record of 16. The sum 12
  // + Length is taken in 32 bits and can wrap (0xFFFFFFF8 + 12 gives 4), so a size check is sound
  // when it compares Length with the buffer size less 12, after making sure the buffer holds 12
  // bytes.
  uint32_t Length;  // data bytes
  // Marks where Length bytes begin; the array bound of 1 is not a limit. Because of it and the
  // padding after it, sizeof(TaggedParamRecord) is 16, not 12, so use kTaggedHeaderSize for the
  // header.
  uint8_t Data[1];
};
// The record crosses the OID interface as raw bytes, so its offsets are part of the contract with
// callers and may not move.
static_assert(offsetof(TaggedParamRecord, Result) == 4 && offsetof(TaggedParamRecord, Length) == 8);
// Ties the struct to kTaggedHeaderSize; the two have to stay equal.
static_assert(offsetof(TaggedParamRecord, Data) == 12);
inline constexpr ULONG kTaggedHeaderSize = 12;
// The 12-byte header and 4 bytes of data. It equals sizeof(TaggedParamRecord) only because of that
// struct's padding, so neither should be written in terms of the other.
inline constexpr ULONG kTaggedChannelAnswer = 16;

// Values for TaggedParamRecord::Tag, part of the interface to callers. They are unrelated to
// kTagReceiveRecord and kTagCountryCode of talvex/link_types.h, which share the prefix but are
// memory tags.
inline constexpr uint32_t kTagChannel = 0x04050101;
inline constexpr uint32_t kTagPowerMode = 0x01010108;
inline constexpr uint32_t kTagSsid = 0x01010109;
inline constexpr uint32_t kTagWepKeyNumber = 0x01030101;
inline constexpr uint32_t kTagWepKey = 0x01030102;
inline constexpr uint32_t kTagPrivacy = 0x01050101;
inline constexpr uint32_t kTagDefaultKey = 0x01050102;

// OID_TALVEX_TRAFFIC_COUNTERS: 176 bytes, zero but for four counters.
struct TrafficCountersRecord {
  // Three words place the next field at byte 12. The reserved arrays only hold the counters at
  // their fixed offsets, so a new field has to be taken out of an array, not added beside it.
  uint32_t Reserved0[3];
  // The four counters bear the names of DataPathCounters fields. Each is a 32-bit byte count and
  // starts again from 0 after 4 GiB, so a reader works with differences between two answers.
  // Broadcast bytes, which DataPathCounters keeps apart, have no field of their own here.
  uint32_t DirectedBytesSent;   // 12
  uint32_t MulticastBytesSent;  // 16
  // Bytes 20 to 51, which brings the receive pair to 52.
  uint32_t Reserved1[8];
  uint32_t DirectedBytesReceived;   // 52
  uint32_t MulticastBytesReceived;  // 56
  // Fills the record from byte 60 to its end: 60 + 29 * 4 = 176.
  uint32_t Reserved2[29];
};
// 176 is also the QuerySize of the catalogue rows 0xFF02018D and 0xFF030018.
static_assert(sizeof(TrafficCountersRecord) == 176);
static_assert(offsetof(TrafficCountersRecord, DirectedBytesSent) == 12 &&
              offsetof(TrafficCountersRecord, MulticastBytesSent) == 16);
// The total size alone would not notice words moved from one reserved array to another, so the
// counters' offsets are checked separately.
static_assert(offsetof(TrafficCountersRecord, DirectedBytesReceived) == 52 &&
              offsetof(TrafficCountersRecord, MulticastBytesReceived) == 56);

// OID_TALVEX_MEMORY_ACCESS: the header of a query and of a set; a set's data follow it.
struct MemoryAccessHeader {
  uint32_t Address;  // offset in the radio's memory-access area
  // In a set this many data bytes follow the header: with Length 8 they take bytes 12 to 19, and
  // the request is 20 bytes long. Length comes from the caller, so it has to be held against the
  // buffer actually supplied.
  uint32_t Length;   // bytes to read or write
  uint32_t Mode;     // HOSTBUS_ACCESS_*
};
// Three words without padding, so a set's data start at byte 12, directly after the struct.
static_assert(sizeof(MemoryAccessHeader) == 12);

// OID_TALVEX_DEVICE_TUNNEL: a request needs at least this much.
inline constexpr ULONG kTunnelMinimum = 12;
