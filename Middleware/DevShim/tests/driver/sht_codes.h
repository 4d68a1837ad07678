// Control codes and records of the shim's test driver ShimTestDrv (prefix SHT, "SHT1:"),
// which serves requests through the shim's server side the way the core service does.
#pragma once

#include "plat/streamdrv.h"
#include "plat/types.h"

#define FILE_DEVICE_SHIMTEST 0x00008100

// ---- Through the shim (CEDeviceIoControl) --------------------------------------------------

// Completes at once: each input byte comes back XOR 0x5A at the same offset (the rest of
// the output as the system buffer held it); information = input length.
#define IOCTL_SHT_ECHO CTL_CODE(FILE_DEVICE_SHIMTEST, 0x801, METHOD_BUFFERED, FILE_ANY_ACCESS)
// Input DWORD status: completes at once with that status (information 0).
#define IOCTL_SHT_FAIL CTL_CODE(FILE_DEVICE_SHIMTEST, 0x802, METHOD_BUFFERED, FILE_ANY_ACCESS)
// Input DWORD tag: pends with a cancel routine until IOCTL_SHT_RELEASE; the answer is the
// DWORD ~tag, information 4.
#define IOCTL_SHT_PEND CTL_CODE(FILE_DEVICE_SHIMTEST, 0x803, METHOD_BUFFERED, FILE_ANY_ACCESS)
// As IOCTL_SHT_PEND without a cancel routine: a cancel does not end it.
#define IOCTL_SHT_PEND_STUBBORN CTL_CODE(FILE_DEVICE_SHIMTEST, 0x804, METHOD_BUFFERED, FILE_ANY_ACCESS)
// Input {DWORD first, DWORD final}: completes with status `first`, then (before the entry
// returns) changes the status to `final`, writes 'F' as the answer and completes again,
// as a handler whose request an engine completed early does.
#define IOCTL_SHT_OVERRIDE CTL_CODE(FILE_DEVICE_SHIMTEST, 0x80A, METHOD_BUFFERED, FILE_ANY_ACCESS)
// Completes at once with a ShtProbe of what the service saw.
#define IOCTL_SHT_PROBE CTL_CODE(FILE_DEVICE_SHIMTEST, 0x809, METHOD_BUFFERED, FILE_ANY_ACCESS)
// As IOCTL_SHT_ECHO, answered through the record's input and output only (never its whole
// system buffer): as many bytes as both hold.
#define IOCTL_SHT_SPAN_ECHO CTL_CODE(FILE_DEVICE_SHIMTEST, 0x80D, METHOD_BUFFERED, FILE_ANY_ACCESS)
// Completes at once (information 0) after writing the input at the end of the system buffer,
// past any output the caller can take, as a service that writes a fixed-size answer
// whatever the caller's length does.
#define IOCTL_SHT_STASH CTL_CODE(FILE_DEVICE_SHIMTEST, 0x80E, METHOD_BUFFERED, FILE_ANY_ACCESS)

// ---- Plain DeviceIoControl (also accepted through the shim where noted) -------------------

// Input {DWORD count (0: all), DWORD status}: the driver's worker thread completes that many
// pended requests, oldest first, with that status. Returns once they are completed; output
// DWORD: how many.
#define IOCTL_SHT_RELEASE CTL_CODE(FILE_DEVICE_SHIMTEST, 0x805, METHOD_BUFFERED, FILE_ANY_ACCESS)
// Output: ShtStats.
#define IOCTL_SHT_STATS CTL_CODE(FILE_DEVICE_SHIMTEST, 0x806, METHOD_BUFFERED, FILE_ANY_ACCESS)
// Answers FALSE with ERROR_NOT_SUPPORTED without taking the request (plain or shim).
#define IOCTL_SHT_REFUSE CTL_CODE(FILE_DEVICE_SHIMTEST, 0x807, METHOD_BUFFERED, FILE_ANY_ACCESS)
// Copies the input into the output (as much as fits); bytes returned = bytes copied.
#define IOCTL_SHT_PLAIN_ECHO CTL_CODE(FILE_DEVICE_SHIMTEST, 0x808, METHOD_BUFFERED, FILE_ANY_ACCESS)
// Plain, on a shim handle: input a byte pattern; output DWORD: how many of the open's
// finished requests still hold that pattern in the service's private copy of their data.
#define IOCTL_SHT_RESIDUE CTL_CODE(FILE_DEVICE_SHIMTEST, 0x80B, METHOD_BUFFERED, FILE_ANY_ACCESS)
// Plain: the open's close will do its work and then answer FALSE with ERROR_GEN_FAILURE, as
// a driver whose Close entry fails does.
#define IOCTL_SHT_FAIL_CLOSE CTL_CODE(FILE_DEVICE_SHIMTEST, 0x80C, METHOD_BUFFERED, FILE_ANY_ACCESS)

struct ShtStats {
  DWORD attachments;     // the shim's service-side counts in the host (SHIM_SERVER_COUNTS)
  DWORD mappedPools;
  DWORD heldRecords;
  DWORD refused;
  DWORD lastRefusal;     // last error of the last refused request
  DWORD pended;          // requests on the driver's lists
  DWORD cancelRequests;  // IOCTL_SHIM_CANCEL calls
  DWORD cancelRoutines;  // cancel routines run
  DWORD liveOpens;
  DWORD opens;           // opens so far
  DWORD completed;       // requests completed
  DWORD slotCopies;      // the service's private copies of slots (SHIM_SERVER_COUNTS)
};

struct ShtProbe {
  DWORD hasSystemBuffer;
  DWORD systemBufferSize;
  DWORD inputLength;
  DWORD outputLength;
  DWORD ioControlCode;
  DWORD processId;
  DWORD openId;
  DWORD sequence;
  DWORD index;
};
