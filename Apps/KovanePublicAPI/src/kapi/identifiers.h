// The API identifiers as data: for each, the checks CommandKovaneAPI makes before it calls
// the identifier's handler, and the handler.
//
// The checks run in this order, the first failure setting its last-error index:
//   1. command-only identifier in a STAT_MODE session                          22
//   2. input needed and NULL                                                   23
//   3. input shorter than the minimum (for versioned inputs: the minimum of the
//      input's own dwVersion; a version without a minimum passes)             26
//   4. (structBeforeOutput) structure type, then version of the input          37, 38
//   5. output needed and NULL                                                  24
//   6. output shorter than its minimum                                         25
//   7. versioned inputs: conversion into the current version                   the converter's
//   8. structure type, then version (of the converted record, if any)          37, 38
//   9. adapter inputs: the handle must be 1                                    17
//  10. the handler                                                              its result
#pragma once

#include <span>

#include "kapi/frame.h"

namespace kapi {

// What an identifier takes as input.
enum class InputKind : BYTE {
  None,       // not read
  Buffer,     // a record or buffer of at least minInput bytes
  Adapter,    // a bare u32 adapter handle: 4 bytes, must be 1
  Versioned,  // a record whose minimum length depends on its dwVersion (versions below)
};

// The minimum input length of one version of a versioned input.
struct VersionLength {
  DWORD version;
  DWORD minInput;
};

// A conversion of a versioned input into the record its handler takes. Writes the converted
// record into out (at most outSize bytes) and its length into *outLength; returns 0 or a
// last-error index. The input has passed the length check of its version, or is at least 4
// bytes long when its version has no minimum (the converter refuses such a version).
using KapiConverter = DWORD (*)(const KapiCall& call, BYTE* out, DWORD outSize, DWORD* outLength);

struct KapiIdentifier {
  DWORD id;
  const char* name;
  bool commandOnly;
  InputKind input;
  DWORD minInput;    // Buffer and Adapter inputs
  DWORD structType;  // 0: no structure check; else the dwType the input must carry
  bool outputNeeded;
  DWORD minOutput;
  bool structBeforeOutput;                  // the lists check the structure before the output
  std::span<const VersionLength> versions;  // Versioned inputs
  KapiConverter convert;                    // Versioned inputs: NULL until the conversion exists
  KapiHandler handler;
};

// The table, in identifier order.
std::span<const KapiIdentifier> Identifiers();

// The row of an identifier, or NULL for an identifier the library does not know.
const KapiIdentifier* FindIdentifier(DWORD id);

// ---- Structure type and version check ---------------------------------------------------

// KAPI_VersionTable: for each structure type 1..KAPI_MAX_STRUCTURE_TYPE the versions it
// accepts, bit v-1 accepting version v.
DWORD VersionMask(DWORD type);

// 0 when the record's dwType is expectedType and its dwVersion one of the type's versions;
// else 37 (type) or 38 (version). The record has at least 8 bytes.
DWORD CheckStructHeader(const void* record, DWORD expectedType);

// ---- Handlers ----------------------------------------------------------------------------

// ERROR_INFO_GET_LAST_ERROR: clears the first 256 bytes of the output, copies the text of the
// session's index with its terminator, and sets the index to 0.
DWORD HandleGetLastError(KapiCall& call);

}  // namespace kapi
