// The lists that more than one operation reads from the core service: counts, the adapter
// enumeration, the version table and the profile enumeration (service_lists.cpp). Each
// reader asks the service for an answer sized for the rows it was told of and hands back the
// answer with its rows: a count the service writes into an answer is read only within the
// rows that answer's buffer holds. Every reader returns 0 or a last-error index.
#pragma once

#include <vector>

#include "kapi/frame.h"
#include "wys/api_records.h"

namespace kapi {

// The most one answer of the services API can carry; a count that needs more cannot be true.
inline constexpr DWORD kMaxServiceAnswer = 40936;

// The mapped failure of a service status (never 0: a status without an index is 6).
DWORD ServiceFailure(DWORD status);

// Asks the service for a count (a u32 answer of `function`); 6 for a count above maximum.
DWORD AskCount(const KapiCall& call, DWORD function, DWORD maximum, DWORD* count);

// ---- Adapters ------------------------------------------------------------------------------

// The adapter enumeration: a 142-byte header (u16 count at 140), then 140-byte records with
// the u32 adapter handle at 136.
inline constexpr DWORD kAdapterEnumHeader = 142;
inline constexpr DWORD kAdapterEnumCountOffset = 140;
inline constexpr DWORD kAdapterEnumRecord = 140;
inline constexpr DWORD kAdapterEnumHandleOffset = 136;
inline constexpr DWORD kMaxAdapters = 0xFFFF;  // the public list's count is 16 bits wide

struct AdapterList {
  std::vector<BYTE> answer;
  DWORD count = 0;  // the service's count, within the records the answer holds
  DWORD Handle(DWORD i) const;
};

// The adapter count (GET_ADAPTER_COUNT, at most kMaxAdapters), kept in the session.
DWORD AdapterCount(KapiCall& call, DWORD* count);
// The enumeration for `capacity` adapters (bounded by kMaxAdapters); 4 when memory runs out.
DWORD ReadAdapterList(const KapiCall& call, DWORD capacity, AdapterList* list);

// ---- Versions ------------------------------------------------------------------------------

// The most version rows an answer can carry.
inline constexpr DWORD kMaxVersionRows = (kMaxServiceAnswer - WYS_VERSION_ROWS_OFFSET) / WYS_VERSION_ROW_SIZE;
// Row kinds: no texts, path and friendly name only, else all three texts.
inline constexpr DWORD kVersionKindNoTexts = 1;
inline constexpr DWORD kVersionKindPathAndName = 2;

struct VersionTable {
  std::vector<BYTE> answer;
  DWORD count = 0;  // the service's count, within the rows the answer holds
  const BYTE* Row(DWORD i) const { return answer.data() + WYS_VERSION_ROWS_OFFSET + i * WYS_VERSION_ROW_SIZE; }
  DWORD Kind(DWORD i) const;
};

// The version count (GET_VERSION_COUNT, at most kMaxVersionRows), kept in the session.
DWORD VersionCount(KapiCall& call, DWORD* count);
// The version table for `capacity` rows; 4 when memory runs out.
DWORD ReadVersionTable(const KapiCall& call, DWORD capacity, VersionTable* table);

// ---- Profiles ------------------------------------------------------------------------------

// The profile database state: 220 bytes, the u32 profile count at 216.
inline constexpr DWORD kProfileDbStateSize = 220;
inline constexpr DWORD kProfileDbCountOffset = 216;
// The enumeration answer: a header with the u16 count at 140, the stamp record (stamp at
// 278), then rows of 356 bytes laid out as KAPI_WLANProfile_1.
inline constexpr DWORD kServiceEnumHeaderSize = 358;
inline constexpr DWORD kServiceEnumCountOffset = 140;
inline constexpr DWORD kServiceEnumStampOffset = 278;
inline constexpr DWORD kServiceEnumRowSize = 356;
// The most profiles an enumeration can carry (numProfiles is 16 bits wide).
inline constexpr DWORD kEnumMaxProfiles = 0xFFFF;

struct ProfileList {
  std::vector<BYTE> answer;  // room for `capacity` rows
  DWORD capacity = 0;
  // The service's count, within the rows the answer holds.
  DWORD Rows() const;
  const BYTE* Row(DWORD i) const { return answer.data() + kServiceEnumHeaderSize + i * kServiceEnumRowSize; }
  const BYTE* Stamp() const { return answer.data() + kServiceEnumStampOffset; }
};

// The profile count of the database state (at most kEnumMaxProfiles), kept in the session.
DWORD ProfileCount(KapiCall& call, DWORD* count);
// The enumeration for `capacity` profiles; 6 above kEnumMaxProfiles, 4 when memory runs out.
DWORD ReadProfileList(const KapiCall& call, DWORD capacity, ProfileList* list);

}  // namespace kapi
