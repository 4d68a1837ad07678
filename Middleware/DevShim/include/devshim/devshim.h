// DevShim: asynchronous, completion-based calls of a stream-driver service ("WYS1:") over
// the platform's synchronous device calls.
//
// Every handle opened through CECreateFile owns two named shared pools: 8 request records
// ("IRPS...", 992 bytes) and 8 buffer slots of 40960 bytes ("BUFS..."), named after the
// handle value and a random pool tag (shim_records.h). A call copies the caller's input into a slot, describes itself in a
// record, and passes the record's reference (shim_wire.h) to the real device call. The
// service finishes the record inside that call or later and sets the caller's per-call
// event; CEGetOverlappedResult copies the answer back and frees the record.
//
// Client calls return a BOOL with the reason in the last error: a platform code (1, 258,
// 997, or the real device call's error), 0xC000000D (invalid parameter), 0xC000009A (no
// free record), or the status the service put into the record.
//
// Handles. The value CECreateFile returns is the real device HANDLE value (the device-wide
// open id); DevShim keeps the handle's context (pools and the per-record state of the
// caller's buffers) in a table private to the process. Pass it only to the CE* calls;
// close it with CECloseHandle.
//
// Server calls are for the service, which opens the client's pools by name per open of its
// device (IoAttachWDM with the open id), takes each request with SIoReceiveRequest, and
// finishes it with SIoCompleteRequest (see shim_server.h).
#pragma once

#include "devshim/shim_lists.h"
#include "devshim/shim_records.h"
#include "devshim/shim_server.h"
#include "devshim/shim_wire.h"
#include "plat/types.h"

// The shim's context of one open: opaque outside the shim, and not exported.
typedef struct _SHIM_CONTEXT SHIM_CONTEXT, *PSHIM_CONTEXT;

KV_EXPORTS_BEGIN
extern "C" {

#define SHIM_INVALID_CONTEXT ((PSHIM_CONTEXT)(LONG_PTR)-1)

// ---- Client calls --------------------------------------------------------------------------

// Opens a device through the shim. lpOpenKey must point at the open-gate code (38 units
// and two zero units, see ShimGetOpenGateCode); when it is NULL or differs in its first 80
// bytes the call returns INVALID_HANDLE_VALUE at once without touching the device or the
// last error. Otherwise opens the device with CreateFileW and the first seven arguments
// and creates the handle's pools. A context this process still kept under the returned
// value (a handle whose device went without CECloseHandle) is dropped first. The pools'
// names carry a pool tag drawn from the system's random source; when another process holds
// a name made with it, a new tag is drawn, so names taken in advance never fail the open.
// Returns the device handle, or INVALID_HANDLE_VALUE with the last error of the step that
// failed (ERROR_DISK_FULL when the pools' space cannot be reserved; the device is closed
// again).
KV_EXPORT HANDLE CECreateFile(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                              LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                              DWORD dwFlagsAndAttributes, HANDLE hTemplateFile, LPCWSTR lpOpenKey);

// Sends a control request. Always FALSE; the last error says what happened:
//   997          accepted: the request is pending, or the service finished it with
//                success at once; collect it with CEGetOverlappedResult (or drop it with
//                CECancelIo). lpOverlapped->Irp names its record.
//   0xC000000D   bad handle; a buffer longer than 40960 bytes or not accessible for its
//                length
//   1            no SHIM_OVERLAPPED, no event in it, or an event name of 0 or 32+ units
//   0xC000009A   all 8 records of the handle are in use
//   other        the service failed the request at once (its status), or the service
//                never took it (the real device call's last error); the record is free again
// lpBytesReturned (may be NULL) receives the record's information word.
KV_EXPORT BOOL CEDeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize,
                                 LPVOID lpOutBuffer, DWORD nOutBufferSize, LPDWORD lpBytesReturned,
                                 PSHIM_OVERLAPPED lpOverlapped);

// CEDeviceIoControl with call flags (0 or SHIM_CALL_COLLECT_AT_ONCE; any other bit:
// 0xC000000D). With SHIM_CALL_COLLECT_AT_ONCE a request the service answers within the
// device call is collected at once, as CEGetOverlappedResult would: TRUE with the output
// copied into the caller's buffer (the full output length) and the information word in
// *lpBytesReturned, the record freed; or FALSE with the service's status (or 0xC000000D when
// the output buffer cannot take the answer). The service sets no event for such an answer,
// so the caller neither waits on nor resets its event. A request the service keeps is
// reported as CEDeviceIoControl reports it (FALSE, 997) and its completion sets the event.
// Every other result is CEDeviceIoControl's.
KV_EXPORT BOOL CEDeviceIoControlEx(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize,
                                   LPVOID lpOutBuffer, DWORD nOutBufferSize, LPDWORD lpBytesReturned,
                                   PSHIM_OVERLAPPED lpOverlapped, DWORD dwFlags);

// Reads from the device. TRUE when the service finished at once (the data is in lpBuffer,
// the count in *lpNumberOfBytesRead); FALSE with 997 when pending; FALSE with
// 0xC000000D (bad handle, length above 40960, buffer not writable, bad SHIM_OVERLAPPED),
// 0xC000009A, or the service's status.
KV_EXPORT BOOL CEReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
                          PSHIM_OVERLAPPED lpOverlapped);

// Writes to the device; results as CEReadFile (the buffer must be readable).
KV_EXPORT BOOL CEWriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                           LPDWORD lpNumberOfBytesWritten, PSHIM_OVERLAPPED lpOverlapped);

// Collects the request named by lpOverlapped. Waits for its completion (bWait TRUE: as
// long as it takes; FALSE: not at all). The request's event tells only that it may be
// complete: an event set while the service has not begun to complete the request was set
// by someone else, and a waiting collect resets it and sleeps on. TRUE with the output copied into the caller's
// buffer (the full output or read length) and the information word in *lpBytes (may be
// NULL); the record is freed. FALSE with 258 when not finished yet (the request stays,
// call again); FALSE with the service's status (the record is freed); FALSE with
// 0xC000000D for a bad handle, SHIM_OVERLAPPED or record.
KV_EXPORT BOOL CEGetOverlappedResult(HANDLE hDevice, PSHIM_OVERLAPPED lpOverlapped, LPDWORD lpBytes, BOOL bWait);

// Gives up on the request named by lpOverlapped: its answer is discarded, the service is
// told to drop it, and its record returns to the handle once the service can no longer
// write into it (at once when the request is finished already). Clears lpOverlapped->Irp.
// TRUE; FALSE with 0xC000000D for a bad handle, SHIM_OVERLAPPED or record.
KV_EXPORT BOOL CECancelIo(HANDLE hDevice, PSHIM_OVERLAPPED lpOverlapped);

// Closes the device (which returns once the service has closed the open and with it every
// request of the handle) and then the pools. TRUE; FALSE with 0xC000000D for a bad handle,
// or with the device's error when the device's close fails (the device handle is gone all
// the same, and the pools go with it).
KV_EXPORT BOOL CECloseHandle(HANDLE hDevice);

// Writes the names of a shim handle's two pools (SHIM_POOL_NAME_UNITS units each, NUL
// terminated; either pointer may be NULL) and its pool tag (may be NULL), for tools and tests
// that look at a handle's own pools. FALSE with 0xC000000D for a handle this process did
// not open through CECreateFile.
KV_EXPORT BOOL ShimGetPoolNames(HANDLE hDevice, WCHAR* irpPoolName, WCHAR* bufPoolName, ULONGLONG* poolTag);

// ---- Pool operations on a handle's own pools -----------------------------------------------
// They work on the pools a context created (the client's); on a service attachment they do
// nothing and return NULL, because the service never takes or returns a client's records.

// Zero-fills both pools, stamps every record free and threads all 8 records and all 8
// slots onto the free lists in address order.
KV_EXPORT void IoInitializeHeap(PSHIM_CONTEXT context);
// The first free record: zero-filled, magic 0x50495250, stack-location reference set.
// NULL when none is free.
KV_EXPORT PSHIM_IRP SIoAllocIrp(PSHIM_CONTEXT context);
// Stamps the record free (0x46524545) and appends it to the free list; NULL is ignored.
KV_EXPORT void SIoFreeIrp(PSHIM_CONTEXT context, PSHIM_IRP irp);
// The first free buffer slot, zero-filled; NULL when none is free.
KV_EXPORT PVOID IoAllocBuffer(PSHIM_CONTEXT context);
// Appends the slot to the free list; NULL is ignored.
KV_EXPORT void IoFreeBuffer(PSHIM_CONTEXT context, PVOID slot);

// ---- Server calls --------------------------------------------------------------------------

// Attaches to the pools of the open `key` (the device-wide open id of the client's handle,
// plat::devices::CurrentOpenId() in the driver's Open entry). The pools are opened by name,
// never created, on the first request (the client creates them once its open returns),
// with the pool tag that request's reference carries.
// Returns the attachment, or SHIM_INVALID_CONTEXT with ERROR_INVALID_PARAMETER (key 0) or
// ERROR_OUTOFMEMORY.
KV_EXPORT PSHIM_CONTEXT IoAttachWDM(DWORD key);

// Closes an attachment when its open is closed: requests the service still holds get their
// cancel routine called (see SIoSetCancelRoutine); from here on no completion writes into
// the pools or sets an event. The attachment's memory and views go once the last held
// request is completed. TRUE; FALSE with ERROR_INVALID_PARAMETER for NULL or anything but
// a live attachment (a client's pools go with CECloseHandle).
KV_EXPORT BOOL IoCloseWDM(PSHIM_CONTEXT context);

// Takes the request whose reference arrived as the data of a device call on the
// attachment's open: majorFunction SHIM_MJ_DEVICE_CONTROL (from the IOControl entry, with
// its control code), SHIM_MJ_READ or SHIM_MJ_WRITE (from the Read or Write entry; the code
// is ignored). Call it on the thread of that entry. Checks everything before use: the
// reference (size, magic, the calling open's id, index below 8, not already held, the pool
// tag of the pools the attachment opened), the
// record (magic, stack-location reference, major function and control code as called,
// lengths of at most 40960, a system buffer at a slot start), the event name (1 to 31 units
// carrying the caller's process id, see shim_wire.h). Then copies the input into the
// service's own memory and marks the record pending (information 0, status 0x103).
// Returns the record, or NULL with ERROR_INVALID_PARAMETER (a check failed),
// ERROR_ACCESS_DENIED (another open's reference, event or pool tag), ERROR_BUSY (index held),
// ERROR_FILE_NOT_FOUND (the pools cannot be opened) or ERROR_INVALID_HANDLE (closed
// attachment). A NULL answer leaves the pools untouched: return FALSE from the entry.
KV_EXPORT PSHIM_SERVER_RECORD SIoReceiveRequest(PSHIM_CONTEXT context, BYTE majorFunction, DWORD ioControlCode,
                                                const void* reference, DWORD referenceLength);

// SIoReceiveRequest and SIoBeginDispatch in one step, for a service that dispatches the
// request on the entry's thread at once: the same checks and answers, but the record is
// marked taken only when the dispatch ends with the request still pending. A request
// completed within the dispatch (the usual case) is written back once, as its answer, and
// costs the client's pools one write fewer. The caller must end the dispatch
// (SIoEndDispatch, or a ShimDispatchScope of shim_server.h, which may be opened on it
// again) before the entry returns.
KV_EXPORT PSHIM_SERVER_RECORD SIoReceiveRequestForDispatch(PSHIM_CONTEXT context, BYTE majorFunction,
                                                           DWORD ioControlCode, const void* reference,
                                                           DWORD referenceLength);

// Completes a record while it is pending: writes the output back into the client's slot
// (the full output or read length, on success), the information and status words, opens
// the caller's event by its name (creating it manual-reset if it no longer exists), keeps
// the handle value in the record, sets the event, closes the handle, and clears the pending
// bit last. A record that is not pending (completed already) is left alone, so completing
// twice has no further effect. On a closed attachment nothing reaches the pools. Inside a
// dispatch (SIoBeginDispatch, shim_server.h) the write-back waits for its end. A status
// left at 0x103 is written back as 0xC0000001: the client reads 0x103 as "never taken".
KV_EXPORT void SIoCompleteRequest(PSHIM_SERVER_RECORD record);

// Handles IOCTL_SHIM_CANCEL: the data is the SHIM_WIRE_REF of a request the caller gave
// up. When the attachment holds that request (same index and sequence), it is marked
// cancelled and its cancel routine, if one is set, is called on this thread. TRUE when the
// request was found; FALSE with ERROR_NOT_FOUND (finished already) or
// ERROR_INVALID_PARAMETER / ERROR_ACCESS_DENIED for a bad reference.
KV_EXPORT BOOL SIoCancelRequest(PSHIM_CONTEXT context, const void* reference, DWORD referenceLength);

// Sets the routine that drops a pending record when its caller cancels it or its open is
// closed, and returns the previous one. The routine runs once, on the cancelling thread,
// after it has been taken off the record: it removes the record from the service's lists
// and completes it (for example with SHIM_STATUS_CANCELLED). A service that completes a
// record itself first clears the routine: when that returns NULL, a cancel owns the record
// and will complete it.
KV_EXPORT PSHIM_CANCEL_ROUTINE SIoSetCancelRoutine(PSHIM_SERVER_RECORD record, PSHIM_CANCEL_ROUTINE routine);

// What the service side of this process holds: attachments not yet freed, pools mapped,
// requests taken and not completed, requests refused so far, and the private copies of
// slots that exist (held by requests or kept idle for the next ones) (for diagnostics).
typedef struct _SHIM_SERVER_COUNTS {
  DWORD Attachments;
  DWORD MappedPools;
  DWORD HeldRecords;
  DWORD Refused;
  DWORD SlotCopies;
} SHIM_SERVER_COUNTS, *PSHIM_SERVER_COUNTS;
KV_EXPORT void ShimGetServerCounts(PSHIM_SERVER_COUNTS counts);

// Writes the shim's version: 1 and 0.
KV_EXPORT void IoVersion(LPDWORD major, LPDWORD minor);

}  // extern "C"
KV_EXPORTS_END
