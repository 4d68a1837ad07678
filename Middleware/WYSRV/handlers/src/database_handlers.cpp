// API functions 43 to 45: the profile database as the public API sees it.
#include "wysrv/database_handlers.h"

#include <mutex>

#include "handler_support.h"
#include "wys/api_records.h"

using namespace wyshandlers;

void ApiEnumProfiles(WysApiCall& call) {
  wys::ProfileStore* store = StoreOf(call);
  if (!store) return;
  // Held until the answer is built, so the count that sizes the buffer still matches the list when
  // FillProfileEnumeration walks it.
  std::lock_guard<std::recursive_mutex> list(store->ListLock());
  const DWORD count = store->GetProfileCount();
  const DWORD data = DWORD(wys::kProfileEnumHeaderSize + count * wys::kProfileEnumEntrySize);
  const DWORD total = data + WYS_API_REQUEST_OVERHEAD;
  // Tested before anything is allocated; the caller gets the needed size back and can repeat the
  // request. An empty list still needs room for the header and the overhead.
  if (call.OutputLength < total) {
    CompleteBufferTooShort(call, total);
    return;
  }
  auto* answer = static_cast<BYTE*>(ApiAlloc(call, data));
  if (!answer) {
    CompleteNoMemory(call);
    return;
  }
  if (!store->FillProfileEnumeration(answer, data, count)) {
    CompleteNotReady(call);
    return;
  }
  ApiAnswer(call, answer, data, total);
}

// The checks run in a fixed order and the first that fails gives the answer: GUID text, store,
// listed profile, stamp, then the two codes.
void ApiSetProfileAttribute(WysApiCall& call) {
  WCHAR guid[WYS_GUID_TEXT_LEN];
  if (const DWORD status = ReadGuidText(call, WYS_ATTRIBUTE_GUID_OFFSET, guid)) {
    ApiComplete(call, status);
    return;
  }
  wys::ProfileStore* store = StoreOf(call);
  if (!store) return;
  // Covers the lookup, the stamp check and both changes, so no other holder of this lock can alter
  // the list between the check and the write.
  std::lock_guard<std::recursive_mutex> list(store->ListLock());
  if (!store->FindProfileByGuid(guid)) {
    CompleteInvalidProfileGuid(call);
    return;
  }
  if (store->IsStampStale(call.Data + WYS_ATTRIBUTE_STAMP_OFFSET)) {
    CompleteStaleData(call);
    return;
  }
  // Both codes are checked before either change, so a bad second one changes nothing.
  const DWORD priority = ApiDataWord(call, WYS_ATTRIBUTE_PRIORITY_OFFSET);
  const DWORD operational = ApiDataWord(call, WYS_ATTRIBUTE_OPERATIONAL_OFFSET);
  // Both values are unsigned, so one upper bound each is a full range check.
  if (priority > wys::kPriorityDown || operational > wys::kOperationalEnable) {
    CompleteInputInvalid(call);
    return;
  }
  if (!store->SetProfilePriority(guid, priority) || !store->SetProfileOperationalStatus(guid, operational)) {
    CompleteNotReady(call);
    return;
  }
  CompleteSuccess(call, 0);
}

void ApiGetProfileDbState(WysApiCall& call) {
  wys::ProfileStore* store = StoreOf(call);
  if (!store) return;
  // Zeroed so that bytes GetProfileDatabaseState leaves alone do not carry stack contents to the
  // caller.
  BYTE state[wys::kProfileDbStateSize] = {};
  store->GetProfileDatabaseState(state);
  ApiAnswer(call, state, DWORD(sizeof state), DWORD(sizeof state) + WYS_API_REQUEST_OVERHEAD);
}
