// The lists that more than one operation reads from the core service: counts, adapters,
// versions and profiles.
#include "kapi/service_lists.h"

#include <algorithm>
#include <new>

#include "kapi/errors.h"
#include "plat/byteorder.h"

namespace kapi {

namespace {

// Fetches counts and whole lists from the core service through PropOID, using the session kept in
// the call's context. The count functions also store their result in that context, where a later
// read can find its capacity. The read functions size a zeroed buffer for a capacity, let the
// service fill it and keep the raw bytes, from which the accessors decode little-endian fields on
// demand. Failing service statuses become public error codes on the way, and reported counts are
// bounded before they serve as row limits.
DWORD Session(const KapiCall& call) { return call.ctx->Session.dwSession; }

// A zeroed answer buffer of `size` bytes; false when memory runs out.
bool Allocate(std::vector<BYTE>* buffer, size_t size) {
  try {
    buffer->assign(size, 0);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// Asks `function` for an answer into `answer`.
DWORD Ask(const KapiCall& call, DWORD function, std::vector<BYTE>* answer) {
  if (DWORD status = WysApi().PropOID(Session(call), function, nullptr, 0, answer->data(), DWORD(answer->size())))
    return ServiceFailure(status);
  return kErrSuccess;
}

}  // namespace

DWORD ServiceFailure(DWORD status) {
  const DWORD index = MapServiceStatus(status);
  // A failing status that the map turns into kErrSuccess still comes back as kErrFailure, so
  // callers can return this result directly without hiding the failure.
  return index != kErrSuccess ? index : DWORD(kErrFailure);
}

DWORD AskCount(const KapiCall& call, DWORD function, DWORD maximum, DWORD* count) {
  DWORD n = 0;
  if (DWORD status = WysApi().PropOID(Session(call), function, nullptr, 0, &n, sizeof n)) return ServiceFailure(status);
  // Too large a count is refused, not clipped, and *count keeps its old value on either failure.
  if (n > maximum) return kErrFailure;
  *count = n;
  return kErrSuccess;
}

// ---- Adapters ------------------------------------------------------------------------------

DWORD AdapterList::Handle(DWORD i) const {
  // Needs i below count after a successful ReadAdapterList; nothing here checks it.
  return plat::LoadLe32(answer.data() + kAdapterEnumHeader + i * kAdapterEnumRecord + kAdapterEnumHandleOffset);
}

DWORD AdapterCount(KapiCall& call, DWORD* count) {
  if (DWORD e = AskCount(call, WYS_API_GET_ADAPTER_COUNT, kMaxAdapters, count)) return e;
  call.ctx->dwAdapterCount = *count;
  return kErrSuccess;
}

DWORD ReadAdapterList(const KapiCall& call, DWORD capacity, AdapterList* list) {
  const DWORD n = std::min(capacity, kMaxAdapters);
  list->count = 0;
  if (!Allocate(&list->answer, size_t(n) * kAdapterEnumRecord + kAdapterEnumHeader)) return kErrMemoryAllocation;
  if (DWORD e = Ask(call, WYS_API_GET_ADAPTER_ENUM, &list->answer)) return e;
  // The service may report more adapters than the buffer has rows for: 3 reported with a capacity
  // of 2 gives 2. A failed read leaves the 0 set above.
  list->count = std::min<DWORD>(plat::LoadLe16(list->answer.data() + kAdapterEnumCountOffset), n);
  return kErrSuccess;
}

// ---- Versions ------------------------------------------------------------------------------

DWORD VersionTable::Kind(DWORD i) const { return plat::LoadLe32(Row(i) + WYS_VERSION_ROW_KIND); }

DWORD VersionCount(KapiCall& call, DWORD* count) {
  if (DWORD e = AskCount(call, WYS_API_GET_VERSION_COUNT, kMaxVersionRows, count)) return e;
  call.ctx->dwVersionCount = *count;
  return kErrSuccess;
}

DWORD ReadVersionTable(const KapiCall& call, DWORD capacity, VersionTable* table) {
  const DWORD n = std::min(capacity, kMaxVersionRows);
  table->count = 0;
  if (!Allocate(&table->answer, size_t(n) * WYS_VERSION_ROW_SIZE + WYS_VERSION_ROWS_OFFSET))
    return kErrMemoryAllocation;
  if (DWORD e = Ask(call, WYS_API_GET_VERSION_TABLE, &table->answer)) return e;
  table->count = std::min<DWORD>(plat::LoadLe32(table->answer.data() + WYS_VERSION_COUNT_OFFSET), n);
  return kErrSuccess;
}

// ---- Profiles ------------------------------------------------------------------------------

DWORD ProfileList::Rows() const {
  // Reads the header even when capacity is 0, so the answer buffer must already be allocated.
  return std::min<DWORD>(plat::LoadLe16(answer.data() + kServiceEnumCountOffset), capacity);
}

DWORD ProfileCount(KapiCall& call, DWORD* count) {
  BYTE state[kProfileDbStateSize] = {};
  if (DWORD status = WysApi().PropOID(Session(call), WYS_API_GET_PROFILE_DB_STATE, nullptr, 0, state, sizeof state))
    return ServiceFailure(status);
  const DWORD n = plat::LoadLe32(state + kProfileDbCountOffset);
  if (n > kEnumMaxProfiles) return kErrFailure;
  *count = n;
  call.ctx->dwProfileCount = n;
  return kErrSuccess;
}

DWORD ReadProfileList(const KapiCall& call, DWORD capacity, ProfileList* list) {
  list->capacity = 0;
  // The adapter and version reads clip a capacity that is too large; here it is an error.
  if (capacity > kEnumMaxProfiles) return kErrFailure;
  if (!Allocate(&list->answer, size_t(capacity) * kServiceEnumRowSize + kServiceEnumHeaderSize))
    return kErrMemoryAllocation;
  if (DWORD e = Ask(call, WYS_API_ENUM_PROFILES, &list->answer)) return e;
  // Set last, so Rows() yields 0 after a failed request.
  list->capacity = capacity;
  return kErrSuccess;
}

}  // namespace kapi
