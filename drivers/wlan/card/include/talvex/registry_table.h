// The miniport's table-driven reader of its registry parameters (the adapter's
// configuration, HKEY_LOCAL_MACHINE\Comm\<instance>\Parms).
#pragma once

#include <cstddef>
#include <cstdint>

#include "plat/ndis.h"

// A memory tag as NDIS records it: the four letters in memory order.
constexpr ULONG TalvexTag(const char (&t)[5]) {
  return ULONG(uint8_t(t[0])) | ULONG(uint8_t(t[1])) << 8 | ULONG(uint8_t(t[2])) << 16 | ULONG(uint8_t(t[3])) << 24;
}
constexpr ULONG kTagParm = TalvexTag("PARM");

// Where the reader leaves a string value: its length (characters for narrow strings, bytes
// for wide ones), the size allocated, and the buffer (from the NDIS heap, tag "PARM").
struct RegistryString {
  uint16_t Length;
  uint16_t Allocated;
  void* Buffer;
};

// One row of a parameter table; a table ends with a row whose name is empty.
struct RegistryParamEntry {
  NDIS_STRING Name;
  uint8_t Required;
  uint8_t Type;       // NDIS_PARAMETER_TYPE: integer, hexadecimal integer, string, multi-string
  uint8_t KeepWide;   // strings: kept in UTF-16
  uint8_t FieldSize;  // integers: 1, 2 or 4 bytes (0 counts as 4)
  uint32_t Offset;    // of the destination field in the destination structure
  uint32_t Default;
  uint32_t Min;  // integers are clamped only when min or max is non-zero
  uint32_t Max;
  const NDIS_STRING* DefaultString;
  uint32_t Reserved;
};

// Reads every row of table into destination. Failures are written to the adapter's error
// log with the tag "PARM": the configuration cannot be opened (NDIS_STATUS_FAILURE), a
// required row cannot be read, a string cannot be allocated, a field size or row type is
// not known. Strings read before a failure stay allocated; FreeRegistryStrings frees them.
NDIS_STATUS ReadRegistryTable(NDIS_HANDLE adapterHandle, NDIS_HANDLE configurationContext, void* destination,
                              const RegistryParamEntry* table);

// Frees the strings that a table read into destination, and clears their fields.
void FreeRegistryStrings(void* destination, const RegistryParamEntry* table);
