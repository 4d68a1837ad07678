// Helpers the API handlers share.
#include "handler_support.h"

#include "plat/codepage.h"
#include "wys/store_status.h"
#include "wysrv/service_context.h"
#include "wysrv/service_queues.h"
#include "wysrv/service_store.h"

namespace wyshandlers {

void SetAnswer(WysApiCall& call, DWORD status, DWORD information) {
  call.Record->Status = status;
  call.Record->Information = information;
}

// Only returns a status and leaves the call unanswered, so the caller must complete it. When the
// request is too short, out is left as an empty text.
DWORD ReadGuidText(const WysApiCall& call, DWORD offset, WCHAR* out) {
  std::memset(out, 0, WYS_GUID_TEXT_LEN * sizeof(WCHAR));
  const DWORD bytes = WYS_GUID_TEXT_LEN * sizeof(WCHAR);
  // The offset is compared first because the subtraction is unsigned: with 100 bytes of data and
  // offset 120 it would wrap to a huge length and pass.
  if (offset > call.DataLength || call.DataLength - offset < bytes) return WYS_STATUS_INVALID_INPUT;
  std::memcpy(out, call.Data + offset, bytes);
  // Terminated before the check, so the text ends inside the buffer whatever the request held.
  out[WYS_GUID_TEXT_LEN - 1] = 0;
  return wys::CheckProfileGuidText(out) == 0 ? 0 : WYS_STATUS_INVALID_INPUT;
}

// A null result means the call has already been answered; the caller just returns.
wys::ProfileStore* StoreOf(WysApiCall& call) {
  wys::ProfileStore* store = ServiceProfileStore();
  if (!store || !store->IsStoreLoaded()) {
    CompleteNotReady(call);
    return nullptr;
  }
  return store;
}

BOOL RequireService(WysApiCall& call) {
  // Exchanging 0 for 0 is an atomic read that leaves the flag as it was.
  if (InterlockedCompareExchange(&g_ServiceEnabled, 0, 0) == 1) return TRUE;
  CompleteServiceDisabled(call);
  return FALSE;
}

// Answers the call only on failure; after a 0 the caller still has to complete it.
DWORD PostEvent(WysApiCall& call, DWORD kind, DWORD code, const void* data, DWORD length) {
  const DWORD status = PostServiceMessage(call.Ctx, kind, code, length, data);
  if (status != 0) ApiComplete(call, status);
  return status;
}

DWORD PostProfileEvent(WysApiCall& call, DWORD kind, DWORD code, const WCHAR* guid) {
  WCHAR text[WYS_GUID_TEXT_LEN] = {};
  for (DWORD i = 0; i + 1 < WYS_GUID_TEXT_LEN && guid[i]; ++i) text[i] = guid[i];
  return PostEvent(call, kind, code, text, sizeof text);
}

// Gives back reservations that were never posted, so a handler may return early at any point after
// Reserve.
EventRoom::~EventRoom() {
  for (Slot& slot : slots_)
    if (slot.message) CancelServiceMessage(call_.Ctx, slot.kind, slot.message);
}

BOOL EventRoom::Reserve(DWORD kind) {
  Slot* free = nullptr;
  for (Slot& slot : slots_)
    if (!slot.message) {
      free = &slot;
      break;
    }
  if (!free) {
    CompleteNoMemory(call_);
    return FALSE;
  }
  WYS_ServiceMessage* message = nullptr;
  // The first try does not wait, because the service lock may be held here.
  DWORD status = ReserveServiceMessage(call_.Ctx, kind, 0, &message);
  if (status == WYS_STATUS_NO_RESOURCES) {
    // The worker threads take the service lock while they handle messages: never wait for
    // them while holding it.
    const DWORD depth = ServiceLockReleaseAll(call_.Ctx);
    status = ReserveServiceMessage(call_.Ctx, kind, WYS_QUEUE_RESERVE_WAIT_MS, &message);
    // Takes the lock back to its former depth before the call is answered or the handler goes on.
    ServiceLockRestore(call_.Ctx, depth);
  }
  if (status != 0) {
    ApiComplete(call_, status);
    return FALSE;
  }
  // The slot is filled only after success, so a failed reservation leaves the destructor nothing
  // to cancel.
  free->kind = kind;
  free->message = message;
  return TRUE;
}

// Uses up one reservation of this kind, which cannot fail and returns 0. With none left it falls
// back to PostEvent, which can fail and then answers the call itself.
DWORD EventRoom::Post(DWORD kind, DWORD code, const void* data, DWORD length) {
  for (Slot& slot : slots_) {
    if (!slot.message || slot.kind != kind) continue;
    PostReservedMessage(call_.Ctx, kind, slot.message, code, length, data);
    // Emptied so the destructor does not cancel a message that was already posted.
    slot.message = nullptr;
    return 0;
  }
  return PostEvent(call_, kind, code, data, length);
}

DWORD EventRoom::PostProfile(DWORD kind, DWORD code, const WCHAR* guid) {
  WCHAR text[WYS_GUID_TEXT_LEN] = {};
  for (DWORD i = 0; i + 1 < WYS_GUID_TEXT_LEN && guid[i]; ++i) text[i] = guid[i];
  return Post(kind, code, text, sizeof text);
}

void ProfileSsidRecord(const WYS_Profile& profile, NDIS_802_11_SSID* ssid) {
  std::memset(ssid, 0, sizeof *ssid);
  DWORD units = 0;
  while (units < NDIS_802_11_LENGTH_SSID && units < WYS_SSID_LEN && profile.pszSSID[units]) ++units;
  // Units can serve as the byte length because each unit becomes exactly one byte below: "Café"
  // gives length 4, with 0xE9 last.
  ssid->SsidLength = units;
  for (DWORD i = 0; i < units; ++i) {
    const int byte = plat::UnicodeToCp1252(profile.pszSSID[i]);
    // A character outside code page 1252 becomes '?' rather than being dropped, which keeps
    // SsidLength right.
    ssid->Ssid[i] = byte < 0 ? UCHAR('?') : UCHAR(byte);
  }
}

}  // namespace wyshandlers
