// Kernel objects that synchronise threads of any process of the device: events, mutexes,
// semaphores, and the waits over every waitable handle (events, mutexes, semaphores,
// threads, processes, message queues).
//
// Names: events, mutexes, semaphores and file mappings share one namespace per device (a
// name held by another kind of object fails with ERROR_INVALID_HANDLE); names are compared
// case-sensitively, as the original platform does, and hold at most MAX_PATH characters
// (longer: ERROR_FILENAME_EXCED_RANGE). NULL or "" makes an unnamed object. Create on an
// existing name returns a new handle to that object with last error ERROR_ALREADY_EXISTS
// and ignores the other arguments; otherwise the last error is 0. An object lives while a
// handle to it exists in any process; a process that ends drops its handles. A process past
// its share of the device's kernel tables (plat/kernel_diag.h) fails to create or open with
// ERROR_NOT_ENOUGH_QUOTA, and a thread past it fails its first wait the same way.
#pragma once

#include "plat/handles.h"
#include "plat/types.h"

KV_EXPORTS_BEGIN

#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED 0x00000080u
#define WAIT_ABANDONED_0 0x00000080u
#define WAIT_TIMEOUT 258u
#define WAIT_FAILED 0xFFFFFFFFu
#define MAXIMUM_WAIT_OBJECTS 64
#define STILL_ACTIVE 259u

#define SYNCHRONIZE 0x00100000u
#define STANDARD_RIGHTS_REQUIRED 0x000F0000u
#define EVENT_MODIFY_STATE 0x0002u
#define EVENT_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0x3u)
#define MUTEX_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0x1u)
#define SEMAPHORE_MODIFY_STATE 0x0002u
#define SEMAPHORE_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0x3u)

// EventModify functions.
#define EVENT_PULSE 1
#define EVENT_RESET 2
#define EVENT_SET 3

// Events. A manual-reset event stays signalled until reset; an auto-reset event is reset by
// the one wait it satisfies. PulseEvent hands a manual-reset event to every thread waiting
// on it at that moment (in every process) and an auto-reset event to at most one, then
// leaves it reset.
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState,
                    LPCWSTR lpName);
// Opens a named event: ERROR_INVALID_PARAMETER without a name, ERROR_FILE_NOT_FOUND when
// no object has the name, ERROR_INVALID_HANDLE when another kind of object has it.
HANDLE OpenEventW(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCWSTR lpName);
BOOL SetEvent(HANDLE hEvent);
// Sets the named event, as OpenEventW, SetEvent and CloseHandle would, without opening a
// handle: TRUE when it was set; FALSE with the errors of OpenEventW otherwise (nothing is
// created).
KV_EXPORT BOOL SetNamedEvent(LPCWSTR lpName);
BOOL ResetEvent(HANDLE hEvent);
BOOL PulseEvent(HANDLE hEvent);
// EVENT_SET, EVENT_RESET or EVENT_PULSE; another function fails with ERROR_INVALID_PARAMETER.
BOOL EventModify(HANDLE hEvent, DWORD func);
// One DWORD of data per event, shared by every handle to it (0 when created).
BOOL SetEventData(HANDLE hEvent, DWORD dwData);
// The event's data, or 0 with the last error set for a bad handle (else last error 0).
DWORD GetEventData(HANDLE hEvent);

// Mutexes: recursive, owned by a thread. When the owning thread (or its process) ends
// without releasing it, the next thread to acquire it (in any process) gets WAIT_ABANDONED
// (WAIT_ABANDONED_0 + i) and then owns it.
HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner, LPCWSTR lpName);
HANDLE OpenMutexW(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCWSTR lpName);
// Releases one level of ownership; ERROR_NOT_OWNER when the caller does not own it.
BOOL ReleaseMutex(HANDLE hMutex);

// Semaphores: 0 <= lInitialCount <= lMaximumCount and lMaximumCount > 0, else
// ERROR_INVALID_PARAMETER.
HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES lpSemaphoreAttributes, LONG lInitialCount, LONG lMaximumCount,
                        LPCWSTR lpName);
HANDLE OpenSemaphoreW(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCWSTR lpName);
// Adds lReleaseCount (> 0, else ERROR_INVALID_PARAMETER) and returns the previous count.
// Going above the maximum fails with ERROR_TOO_MANY_POSTS and changes nothing.
BOOL ReleaseSemaphore(HANDLE hSemaphore, LONG lReleaseCount, LONG* lpPreviousCount);

// Waits on the device clock until the object is signalled and consumes it (auto-reset
// event reset, mutex acquired, semaphore decremented). Returns WAIT_OBJECT_0,
// WAIT_ABANDONED, WAIT_TIMEOUT, or WAIT_FAILED with the last error (ERROR_INVALID_HANDLE
// for a handle that cannot be waited on). A pending SuspendThread or TerminateThread of the
// calling thread takes effect when the wait starts.
DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);

// Waits until any of the objects is signalled: answers WAIT_OBJECT_0 + i (or
// WAIT_ABANDONED_0 + i) for the lowest index i signalled, consuming only that object.
// bWaitAll TRUE is not supported (as on the handheld platform): WAIT_FAILED with
// ERROR_INVALID_PARAMETER, as for nCount 0 or above MAXIMUM_WAIT_OBJECTS.
DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds);

#define CreateEvent CreateEventW
#define OpenEvent OpenEventW
#define CreateMutex CreateMutexW
#define OpenMutex OpenMutexW
#define CreateSemaphore CreateSemaphoreW
#define OpenSemaphore OpenSemaphoreW

KV_EXPORTS_END
