// Records the service holds: pending, completing and dropping them.
#include "wysrv/held_records.h"

#include <cstddef>

#include "devshim/devshim.h"
#include "wysrv/service_context.h"

namespace {

DWORD IndexOf(PSHIM_SERVER_RECORD record) { return record->Index() % SHIM_IRP_COUNT; }

// The record whose ListEntry a list holds. (The record is not a standard-layout type, so the
// link's place is measured on a record rather than taken with offsetof.)
PSHIM_SERVER_RECORD RecordOfLink(LIST_ENTRY* link) {
  static const SHIM_SERVER_RECORD probe{};
  static const std::ptrdiff_t offset =
      reinterpret_cast<const char*>(&probe.ListEntry) - reinterpret_cast<const char*>(&probe);
  return reinterpret_cast<PSHIM_SERVER_RECORD>(reinterpret_cast<char*>(link) - offset);
}

// Forgets the record wherever the service still refers to it.
void Forget(WYS_ServiceContext* ctx, PSHIM_SERVER_RECORD record) {
  WYS_OpenContext* open = RecordOpen(record);
  if (open) {
    DWORD i = IndexOf(record);
    if (WYS_Queue* list = open->PendedOn[i]) QueueRemove(list, &record->ListEntry);
    open->PendedOn[i] = nullptr;
    open->DropArmed[i] = 0;
  }
  for (WYS_RequestBuffer& b : ctx->RequestBuffers)
    if (b.Caller == record) b.Caller = nullptr;
  for (WYS_SendSlot& s : ctx->SendSlots)
    if (s.Caller == record) s.Caller = nullptr;
}

}  // namespace

BOOL ArmRecordDrop(WYS_ServiceContext* ctx, PSHIM_SERVER_RECORD record) {
  WYS_OpenContext* open = RecordOpen(record);
  if (!open) return TRUE;
  open->DropArmed[IndexOf(record)] = 1;
  SIoSetCancelRoutine(record, DropRecord);
  if (!record->IsCancelled()) return TRUE;
  // Cancelled before the routine was armed: nobody calls it now, so finish the record here
  // (unless a cancel claimed the routine meanwhile; that one finishes it).
  CompleteRecord(ctx, record, SHIM_STATUS_CANCELLED, 0);
  return FALSE;
}

BOOL PendRecord(WYS_ServiceContext* ctx, PSHIM_SERVER_RECORD record, WYS_Queue* list) {
  WYS_OpenContext* open = RecordOpen(record);
  record->MarkPending();
  QueuePutTail(list, &record->ListEntry);
  if (open) open->PendedOn[IndexOf(record)] = list;
  return ArmRecordDrop(ctx, record);
}

PSHIM_SERVER_RECORD TakePendedRecord(WYS_Queue* list) {
  LIST_ENTRY* link = QueueGetHead(list);
  if (!link) return nullptr;
  PSHIM_SERVER_RECORD record = RecordOfLink(link);
  if (WYS_OpenContext* open = RecordOpen(record)) open->PendedOn[IndexOf(record)] = nullptr;
  return record;
}

void CompleteRecord(WYS_ServiceContext* ctx, PSHIM_SERVER_RECORD record, DWORD status, DWORD information) {
  if (!record) return;
  WYS_OpenContext* open = RecordOpen(record);
  if (open && open->DropArmed[IndexOf(record)]) {
    open->DropArmed[IndexOf(record)] = 0;
    // NULL back: a cancel claimed the routine and finishes the record itself.
    if (!SIoSetCancelRoutine(record, nullptr)) return;
  }
  Forget(ctx, record);
  record->Status = status;
  record->Information = information;
  SIoCompleteRequest(record);
}

void DropRecord(PSHIM_SERVER_RECORD record) {
  WYS_ServiceContext* ctx = &g_ServiceContext;
  WysServiceLockGuard guard(ctx);
  Forget(ctx, record);
  record->Status = SHIM_STATUS_CANCELLED;
  record->Information = 0;
  SIoCompleteRequest(record);
}
