// Request records the service holds: taking them off the request shim, pending them on the
// service's lists, completing them, and dropping them when their caller cancels or their
// open closes.
//
// A record that waits (a raw read, a get-queued-frame request, a reset, a send or an OID
// request at the adapter) sits on one list of the service context or of its open, with its
// drop routine armed. Whoever finishes it first wins: a completion disarms the routine and
// completes the record; a cancel that claimed the routine takes the record off its list,
// forgets it in the request engine and completes it with SHIM_STATUS_CANCELLED. Both run
// under the service lock.
#pragma once

#include "devshim/shim_server.h"
#include "plat/types.h"
#include "wysrv/locked_queue.h"

struct WYS_ServiceContext;
struct WYS_OpenContext;

// The open a record belongs to.
inline WYS_OpenContext* RecordOpen(PSHIM_SERVER_RECORD record) {
  return static_cast<WYS_OpenContext*>(record->ServiceContext);
}

// Puts a record on a list (at the tail) and arms its drop routine. FALSE when the caller had
// cancelled it already: it is finished then and must not be used. Caller holds the service
// lock.
BOOL PendRecord(WYS_ServiceContext* ctx, PSHIM_SERVER_RECORD record, WYS_Queue* list);

// Takes the oldest record off a list (its routine stays armed until it is completed), or
// NULL.
PSHIM_SERVER_RECORD TakePendedRecord(WYS_Queue* list);

// Arms the drop routine of a record that waits somewhere other than a list (the request
// engine, a send in flight). FALSE as for PendRecord. Caller holds the service lock.
BOOL ArmRecordDrop(WYS_ServiceContext* ctx, PSHIM_SERVER_RECORD record);

// Sets the record's status and information and completes it, taking it off its list first.
// A record whose drop routine a cancel has claimed is left to that cancel. Caller holds the
// service lock.
void CompleteRecord(WYS_ServiceContext* ctx, PSHIM_SERVER_RECORD record, DWORD status, DWORD information);

// The drop routine (called by the request shim on a cancel or when the open is closed).
void DropRecord(PSHIM_SERVER_RECORD record);
