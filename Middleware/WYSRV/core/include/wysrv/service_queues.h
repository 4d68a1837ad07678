// Service messages: the work of the service's worker threads. Each queue kind (connection
// manager, credential cache, IP monitor and log) owns 20 message buffers, a free list, a
// pending queue and a counting semaphore. Any thread may post; each worker thread takes its
// own kind's messages, oldest first.
#pragma once

#include "plat/types.h"
#include "wysrv/locked_queue.h"
#include "wys/service_codes.h"

struct WYS_ServiceContext;

// One message buffer. Only the first Length bytes of Data are defined.
struct WYS_ServiceMessage {
  LIST_ENTRY Link;
  DWORD Length;
  DWORD Code;
  BYTE Data[WYS_MESSAGE_DATA_SIZE];
};

// The buffers and lists of one queue kind. Every buffer is on exactly one of the two lists
// or in the hands of the thread that took it.
struct WYS_ServiceQueue {
  WYS_Queue Pending;  // tag WYS_QUEUE_TAG_PENDING
  WYS_Queue Free;     // tag WYS_QUEUE_TAG_FREE
  WYS_ServiceMessage Buffers[WYS_QUEUE_BUFFERS];
  HANDLE Semaphore;  // initial count 0, maximum 20
  HANDLE FreeEvent;  // auto-reset: set when a buffer goes back to the free list
};

// How long a handler that changes the store waits for room in a queue before it gives up
// (device clock): a worker thread that lags behind a burst of calls frees a buffer long
// before; only a queue that stays full fails the call.
inline constexpr DWORD WYS_QUEUE_RESERVE_WAIT_MS = 2000;

// Builds the lists of every kind and puts each kind's 20 buffers on its free list. The
// semaphores are created separately (ServiceQueuesCreateSemaphores) later in start-up.
void ServiceQueuesInit(WYS_ServiceContext* ctx);
// Creates the three queue semaphores and the events that tell of free buffers. FALSE when
// one cannot be made.
BOOL ServiceQueuesCreateSemaphores(WYS_ServiceContext* ctx);
// Deletes the lists and closes the semaphores.
void ServiceQueuesDelete(WYS_ServiceContext* ctx);

// The queue of a kind (1..3), or NULL for any other kind.
WYS_ServiceQueue* ServiceQueueOf(WYS_ServiceContext* ctx, DWORD kind);

// Posts one message of a kind: copies `length` bytes of data (when both are given) into a
// free buffer, appends it to the kind's pending queue and releases the kind's semaphore.
// Returns 0 when the message is pending (also when the semaphore is already at its
// maximum after a flush: the thread then still wakes for it). Failures post nothing:
//   WYS_ERROR_SERVICE_DISABLED  the service is disabled;
//   WYS_STATUS_INVALID_INPUT    a kind other than 1..3, or more than 2048 bytes of data;
//   WYS_STATUS_NO_RESOURCES     no free buffer (20 messages pending or in hand), or the
//                               semaphore could not be released (the buffer goes back).
DWORD PostServiceMessage(WYS_ServiceContext* ctx, DWORD kind, DWORD code, DWORD length, const void* data);

// Posting in two steps, for callers that must not change anything unless the message can
// be posted: reserve a buffer first, then post into it (which cannot fail) or cancel it.
//
// ReserveServiceMessage takes a free buffer of the kind, waiting up to waitMs on the device
// clock for one to be given back when none is free. The wait takes no lock of the service:
// a caller that holds the service lock leaves it around the call (the worker threads take
// it while handling their messages). 0 with *out set, or (nothing reserved, *out NULL):
//   WYS_ERROR_SERVICE_DISABLED  the service is disabled;
//   WYS_STATUS_INVALID_INPUT    a kind other than 1..3;
//   WYS_STATUS_NO_RESOURCES     no buffer came free in time.
DWORD ReserveServiceMessage(WYS_ServiceContext* ctx, DWORD kind, DWORD waitMs, WYS_ServiceMessage** out);
// Fills the reserved buffer (at most 2048 bytes of data), appends it to the kind's pending
// queue and wakes the kind's thread.
void PostReservedMessage(WYS_ServiceContext* ctx, DWORD kind, WYS_ServiceMessage* message, DWORD code,
                         DWORD length, const void* data);
// Gives a reserved buffer back unposted.
void CancelServiceMessage(WYS_ServiceContext* ctx, DWORD kind, WYS_ServiceMessage* message);

// Moves every pending message of a kind back to its free list, oldest first. The semaphore
// keeps its count: the kind's thread wakes once per dropped message and finds nothing.
void FlushServiceQueue(WYS_ServiceContext* ctx, DWORD kind);

// For a worker thread after its semaphore was signalled: yields once, then takes the oldest
// pending message of the kind (NULL when none is pending). The thread copies what it needs
// and gives the buffer back with ReturnServiceMessage, which clears its data.
WYS_ServiceMessage* TakeServiceMessage(WYS_ServiceContext* ctx, DWORD kind);
void ReturnServiceMessage(WYS_ServiceContext* ctx, DWORD kind, WYS_ServiceMessage* message);
