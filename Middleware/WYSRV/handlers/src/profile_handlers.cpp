// API functions 0 to 7, 13 and 29: the profiles and the options of the store.
#include "wysrv/profile_handlers.h"

#include <cstddef>
#include <mutex>

#include "handler_support.h"
#include "wys/store_status.h"
#include "wys/credentials.h"
#include "wys/service_codes.h"
#include "wysrv/service_radio.h"

using namespace wyshandlers;

namespace {

constexpr DWORD kProfileBytes = DWORD(WYS_PROFILE_SIZE);
constexpr DWORD kOptionsBytes = DWORD(WYS_OPTIONS_SIZE);
constexpr DWORD kRowBytes = DWORD(WYS_PROFILE_ID_SIZE);
constexpr DWORD kIdGuidOffset = DWORD(offsetof(WYS_ProfileId, pszProfileID));

// The GUID text of the request's WYS_ProfileId, checked; answers the call and returns
// FALSE when it is not a GUID text.
BOOL ReadIdGuid(WysApiCall& call, WCHAR* guid) {
  if (const DWORD status = ReadGuidText(call, kIdGuidOffset, guid)) {
    ApiComplete(call, status);
    return FALSE;
  }
  return TRUE;
}

}  // namespace

void ApiGetProfile(WysApiCall& call) {
  WCHAR guid[WYS_GUID_TEXT_LEN];
  if (!ReadIdGuid(call, guid)) return;
  wys::ProfileStore* store = StoreOf(call);
  if (!store) return;
  Wiped<WYS_Profile> profile;
  if (!store->CopyProfileByGuid(guid, &profile.v)) {
    CompleteNotReady(call);
    return;
  }
  // This function's information word counts the data only.
  ApiAnswer(call, &profile.v, kProfileBytes, kProfileBytes);
}

void ApiSetProfile(WysApiCall& call) {
  if (call.DataLength < kProfileBytes) {
    CompleteInputInvalid(call);
    return;
  }
  Wiped<WYS_Profile> record;
  std::memcpy(&record.v, call.Data, kProfileBytes);
  if (wys::CheckProfileGuidText(record.v.pszProfileID) != 0 || !wys::ProfileTextsTerminated(record.v)) {
    CompleteInputInvalid(call);
    return;
  }
  wys::ProfileStore* store = StoreOf(call);
  if (!store) return;
  // The idle profile (current while nothing else is) is never listed nor stored: a client
  // that writes back the current profile it read must not make it one.
  if (store->IsIdleProfile(&record.v)) {
    CompleteInputInvalid(call);
    return;
  }
  if (!RequireService(call)) return;

  // Room for every event first: the store changes only when they can all be posted. The
  // connection manager hears of the current profile only.
  EventRoom room(call);
  if (!room.Reserve(WYS_QUEUE_CCM)) return;
  if (store->IsCurrentProfile(&record.v) && !room.Reserve(WYS_QUEUE_CM)) return;
  // The credential cache drops what it holds for the old contents first.
  room.PostProfile(WYS_QUEUE_CCM, CCM_EVENT_DELETE_PROFILE, record.v.pszProfileID);
  DWORD status = 0;
  if (!store->AddOrReplaceProfile(&record.v, &status)) {
    ApiComplete(call, status ? status : WYS_STATUS_FAILURE);
    return;
  }

  Wiped<WYS_Profile> listed;
  if (!store->CopyProfileByGuid(record.v.pszProfileID, &listed.v)) {
    CompleteNotReady(call);
    return;
  }
  if (store->IsCurrentProfile(&listed.v)) {
    const BOOL written = store->SetCurrentProfile(&listed.v);
    Wiped<WYS_Options> options;
    store->Options().GetOptions(&options.v);
    const bool join =
        (listed.v.dwFlags & WYS_PROFILE_FLAG_ENABLED) && ServiceProfileUsableHere(&listed.v, options.v);
    const DWORD code = join ? WYS_EVENT_CM_CONNECT : WYS_EVENT_CM_DISCONNECT_PROFILE;
    if (room.PostProfile(WYS_QUEUE_CM, code, listed.v.pszProfileID) != 0) return;
    if (!written) {
      CompleteNotReady(call);
      return;
    }
  }
  CompleteSuccess(call, 0);
}

void ApiGetProfileList(WysApiCall& call) {
  wys::ProfileStore* store = StoreOf(call);
  if (!store) return;
  std::lock_guard<std::recursive_mutex> list(store->ListLock());
  const DWORD count = store->GetProfileCount();
  const DWORD data = count * kRowBytes;
  // The rows (names and GUIDs, no secrets) are written straight into the answer.
  BYTE* rows = ApiAnswerArea(call, data);
  if (!rows) return;
  if (count) store->FillProfileIdRows(reinterpret_cast<WYS_ProfileId*>(rows), count);
  ApiAnswerInPlace(call, data, data + WYS_API_REQUEST_OVERHEAD);
}

void ApiSetOptions(WysApiCall& call) {
  if (call.DataLength < kOptionsBytes) {
    CompleteInputInvalid(call);
    return;
  }
  Wiped<WYS_Options> options;
  std::memcpy(&options.v, call.Data, kOptionsBytes);
  if (!wys::OptionsTextsTerminated(options.v)) {
    CompleteInputInvalid(call);
    return;
  }
  wys::ProfileStore* store = StoreOf(call);
  if (!store || !RequireService(call)) return;
  EventRoom room(call);
  if (!room.Reserve(WYS_QUEUE_CM)) return;
  if (!store->Options().SetOptions(options.v)) {
    CompleteNotReady(call);
    return;
  }
  room.Post(WYS_QUEUE_CM, WYS_EVENT_CM_SET_OPTIONS);
  CompleteSuccess(call, 0);
}

void ApiGetOptions(WysApiCall& call) {
  wys::ProfileStore* store = StoreOf(call);
  if (!store) return;
  Wiped<WYS_Options> options;
  store->Options().GetOptions(&options.v);
  ApiAnswer(call, &options.v, kOptionsBytes, kOptionsBytes + WYS_API_REQUEST_OVERHEAD);
}

void ApiDeleteProfile(WysApiCall& call) {
  WCHAR guid[WYS_GUID_TEXT_LEN];
  if (!ReadIdGuid(call, guid)) return;
  wys::ProfileStore* store = StoreOf(call);
  if (!store) return;
  Wiped<WYS_Profile> copy;
  if (!store->CopyProfileByGuid(guid, &copy.v)) {
    CompleteInvalidProfileGuid(call);
    return;
  }
  if (!RequireService(call)) return;
  // Room for every event before the list lock is taken (the reservation may wait, and the
  // worker threads read the list).
  EventRoom room(call);
  if (!room.Reserve(WYS_QUEUE_CCM)) return;
  if (store->IsCurrentProfile(&copy.v) && !room.Reserve(WYS_QUEUE_CM)) return;
  std::lock_guard<std::recursive_mutex> list(store->ListLock());
  WYS_Profile* listed = store->FindProfileByGuid(guid);
  if (!listed) {
    CompleteInvalidProfileGuid(call);
    return;
  }
  // The listed spelling of the GUID text names the profile in the events.
  WCHAR listedGuid[WYS_GUID_TEXT_LEN];
  std::memcpy(listedGuid, listed->pszProfileID, sizeof listedGuid);
  if (store->IsCurrentProfile(listed) &&
      room.PostProfile(WYS_QUEUE_CM, WYS_EVENT_CM_DISCONNECT_PROFILE, listedGuid) != 0)
    return;
  room.PostProfile(WYS_QUEUE_CCM, CCM_EVENT_DELETE_PROFILE, listedGuid);
  if (!store->DeleteProfile(listed)) {
    CompleteNotReady(call);
    return;
  }
  CompleteSuccess(call, 0);
}

void ApiInitProfile(WysApiCall& call) {
  wys::ProfileStore* store = StoreOf(call);
  if (!store) return;
  std::unique_ptr<WYS_Profile> profile = wys::NewDefaultProfile(store->GetProfileCount());
  if (!profile) {
    CompleteNotReady(call);
    return;
  }
  ApiAnswer(call, profile.get(), kProfileBytes, kProfileBytes + WYS_API_REQUEST_OVERHEAD);
  kvcrypto::SecureWipe(profile.get(), sizeof *profile);
}

void ApiChangeProfile(WysApiCall& call) {
  WCHAR guid[WYS_GUID_TEXT_LEN];
  if (!ReadIdGuid(call, guid)) return;
  wys::ProfileStore* store = StoreOf(call);
  if (!store) return;
  Wiped<WYS_Profile> listed;
  if (!store->CopyProfileByGuid(guid, &listed.v)) {
    CompleteInvalidProfileGuid(call);
    return;
  }
  if (PostProfileEvent(call, WYS_QUEUE_CM, WYS_EVENT_CM_CONNECT, listed.v.pszProfileID) != 0) return;
  CompleteSuccess(call, 0);
}

void ApiGetCurrentProfile(WysApiCall& call) {
  wys::ProfileStore* store = StoreOf(call);
  if (!store) return;
  Wiped<WYS_Profile> current;
  store->GetCurrentProfile(&current.v);
  ApiAnswer(call, &current.v, kProfileBytes, kProfileBytes + WYS_API_REQUEST_OVERHEAD);
}

void ApiMoveProfileDown(WysApiCall& call) {
  WCHAR guid[WYS_GUID_TEXT_LEN];
  if (!ReadIdGuid(call, guid)) return;
  wys::ProfileStore* store = StoreOf(call);
  if (!store) return;
  std::lock_guard<std::recursive_mutex> list(store->ListLock());
  WYS_Profile* listed = store->FindProfileByGuid(guid);
  // A profile that is not listed, or the last one, has nowhere to go: nothing to report.
  if (listed && store->FindProfileAfterOrder(listed->dwOrder)) {
    WYS_ProfileId id{};
    std::memcpy(id.pszProfileID, listed->pszProfileID, sizeof id.pszProfileID);
    if (!store->MoveProfileDown(&id)) {
      CompleteNotReady(call);
      return;
    }
  }
  CompleteSuccess(call, 0);
}
