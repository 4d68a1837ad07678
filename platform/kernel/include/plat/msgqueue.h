// Point-to-point message queues: whole messages in order between a reading end and a
// writing end, in one process or across processes of the device.
//
// A queue has a reading side and a writing side; each handle is one or the other
// (bReadAccess). Queue names form their own namespace (a queue and an event may share a
// name), compared case-sensitively. A read handle is signalled while messages wait, a write
// handle while there is room. No message stays in the queue's store once it is read or the
// queue is gone.
#pragma once

#include "plat/types.h"

KV_EXPORTS_BEGIN

#define MSGQUEUE_NOPRECOMMIT 0x00000001u
#define MSGQUEUE_ALLOW_BROKEN 0x00000002u
#define MSGQUEUE_MSGALERT 0x00000001u

// dwMaxMessages 0 asks for no limit: the queue then holds up to
// MSGQUEUE_UNLIMITED_MAX_BYTES / (cbMaxMessage + 8) messages, at least 16 and at most 4096.
#define MSGQUEUE_UNLIMITED_MAX_BYTES (4u * 1024u * 1024u)
// Largest room a queue may have (messages times their size).
#define MSGQUEUE_MAX_BYTES (64u * 1024u * 1024u)

typedef struct MSGQUEUEOPTIONS_OS {
  DWORD dwSize;        // sizeof(MSGQUEUEOPTIONS)
  DWORD dwFlags;       // MSGQUEUE_NOPRECOMMIT, MSGQUEUE_ALLOW_BROKEN
  DWORD dwMaxMessages; // 0: no limit
  DWORD cbMaxMessage;  // largest message, > 0
  BOOL bReadAccess;    // TRUE: a reading handle, FALSE: a writing handle
} MSGQUEUEOPTIONS, *LPMSGQUEUEOPTIONS, *PMSGQUEUEOPTIONS;
static_assert(sizeof(MSGQUEUEOPTIONS) == 20);

typedef struct MSGQUEUEINFO {
  DWORD dwSize;             // sizeof(MSGQUEUEINFO), set by the caller
  DWORD dwFlags;
  DWORD dwMaxMessages;      // the queue's room (0 when created with no limit)
  DWORD cbMaxMessage;
  DWORD dwCurrentMessages;
  DWORD dwMaxQueueMessages; // most messages ever held at once
  WORD wNumReaders;
  WORD wNumWriters;
} MSGQUEUEINFO, *LPMSGQUEUEINFO, *PMSGQUEUEINFO;
static_assert(sizeof(MSGQUEUEINFO) == 28);

// Creates a queue, or opens the existing queue of that name when its cbMaxMessage and
// dwMaxMessages are the caller's (last error ERROR_ALREADY_EXISTS; the flags are each
// handle's own). lpszName NULL makes an unnamed queue that other processes reach through
// OpenMsgQueue. Fails with ERROR_ALREADY_EXISTS and no handle when the name holds a queue of
// other sizes (made by someone else: it goes with its last handle), with
// ERROR_INVALID_PARAMETER for missing options, a wrong dwSize, unknown flags or
// cbMaxMessage 0, with ERROR_OUTOFMEMORY above MSGQUEUE_MAX_BYTES, and with
// ERROR_NOT_ENOUGH_QUOTA past the process's share of the device's kernel objects.
HANDLE CreateMsgQueue(LPCWSTR lpszName, LPMSGQUEUEOPTIONS lpOptions);

// Opens the queue behind handle hMsgQ of process hSrcProc (GetCurrentProcess() or a process
// handle) with the access of lpOptions->bReadAccess (its sizes are ignored).
HANDLE OpenMsgQueue(HANDLE hSrcProc, HANDLE hMsgQ, LPMSGQUEUEOPTIONS lpOptions);

// Reads the oldest message, waiting up to dwTimeout (device clock) for one; its bytes are
// cleared from the queue's store as it is taken. Errors:
// ERROR_ACCESS_DENIED on a write handle; ERROR_TIMEOUT when no message came in time (also
// with dwTimeout 0); ERROR_INSUFFICIENT_BUFFER when the message is larger than the buffer:
// the message is dropped, as on the original platform, and *lpNumberOfBytesRead tells its
// size; ERROR_PIPE_NOT_CONNECTED when the queue is empty and has no writer left, unless the
// handle was made with MSGQUEUE_ALLOW_BROKEN. *pdwFlags gets the message's flags.
BOOL ReadMsgQueue(HANDLE hMsgQ, LPVOID lpBuffer, DWORD cbBufferSize, LPDWORD lpNumberOfBytesRead,
                  DWORD dwTimeout, DWORD* pdwFlags);

// Writes one message, waiting up to dwTimeout for room. Errors: ERROR_ACCESS_DENIED on a
// read handle; ERROR_INSUFFICIENT_BUFFER for a message larger than cbMaxMessage;
// ERROR_INVALID_PARAMETER for an empty message or unknown flags; ERROR_TIMEOUT when the
// queue stayed full (also with dwTimeout 0); ERROR_PIPE_NOT_CONNECTED when the queue has no
// reader, unless the handle was made with MSGQUEUE_ALLOW_BROKEN. MSGQUEUE_MSGALERT travels
// with the message (messages stay in order).
BOOL WriteMsgQueue(HANDLE hMsgQ, LPVOID lpBuffer, DWORD cbDataSize, DWORD dwTimeout, DWORD dwFlags);

BOOL GetMsgQueueInfo(HANDLE hMsgQ, LPMSGQUEUEINFO lpInfo);
// Closes a queue handle (ERROR_INVALID_HANDLE for any other handle).
BOOL CloseMsgQueue(HANDLE hMsgQ);

KV_EXPORTS_END
