// Control codes and records of the test driver (KvTestDrv, prefix TST) and the test
// service (KvTestSvc, prefix TSV).
#pragma once

#include <cstdio>
#include <string>

#include "plat/streamdrv.h"

#define FILE_DEVICE_KVTEST 0x00008000

// Copies the input into the output (as much as fits); bytes returned = bytes copied.
#define IOCTL_TST_ECHO CTL_CODE(FILE_DEVICE_KVTEST, 0x801, METHOD_BUFFERED, FILE_ANY_ACCESS)
// Records what arrived (TstProbe) and answers TRUE; IOCTL_TST_LAST_PROBE reads it back.
#define IOCTL_TST_PROBE CTL_CODE(FILE_DEVICE_KVTEST, 0x802, METHOD_BUFFERED, FILE_ANY_ACCESS)
#define IOCTL_TST_LAST_PROBE CTL_CODE(FILE_DEVICE_KVTEST, 0x803, METHOD_BUFFERED, FILE_ANY_ACCESS)
// Input: DWORD error, DWORD count. Writes count bytes 0xEE into the output, reports count
// bytes returned, sets the last error and answers FALSE.
#define IOCTL_TST_FAIL CTL_CODE(FILE_DEVICE_KVTEST, 0x804, METHOD_BUFFERED, FILE_ANY_ACCESS)
// Answers FALSE and leaves the last error as the call found it.
#define IOCTL_TST_KEEP_ERROR CTL_CODE(FILE_DEVICE_KVTEST, 0x805, METHOD_BUFFERED, FILE_ANY_ACCESS)
// Waits until IOCTL_TST_RELEASE, the open's PreClose, or 60 s; output DWORD: 1 released,
// 2 closing, 3 timed out.
#define IOCTL_TST_BLOCK CTL_CODE(FILE_DEVICE_KVTEST, 0x806, METHOD_BUFFERED, FILE_ANY_ACCESS)
#define IOCTL_TST_RELEASE CTL_CODE(FILE_DEVICE_KVTEST, 0x807, METHOD_BUFFERED, FILE_ANY_ACCESS)
// Output: TstCounts.
#define IOCTL_TST_COUNTS CTL_CODE(FILE_DEVICE_KVTEST, 0x808, METHOD_BUFFERED, FILE_ANY_ACCESS)
// Output: four DWORDs: caller pid, caller uid, open id, called by the host (0/1).
#define IOCTL_TST_CALLER CTL_CODE(FILE_DEVICE_KVTEST, 0x809, METHOD_BUFFERED, FILE_ANY_ACCESS)
// Inside the host: opens "TST1:" itself and calls it as a client would (echo, a scribbled
// input, an unaligned output, the caller identity, a failure's last error), closes it.
// Output DWORD 1 on success, else the failing step (high word) and its last error.
#define IOCTL_TST_LOOPBACK CTL_CODE(FILE_DEVICE_KVTEST, 0x80A, METHOD_BUFFERED, FILE_ANY_ACCESS)
// Overwrites its input with 0xEE and echoes what it had read into the output.
#define IOCTL_TST_SCRIBBLE CTL_CODE(FILE_DEVICE_KVTEST, 0x80C, METHOD_BUFFERED, FILE_ANY_ACCESS)
// Opens the two pools the caller made for this open (TstPoolName: named after the open id,
// as the request shim names a client's pools), maps a view of each and keeps them
// until the open closes, as the shim's service side does: four of the host's kernel
// references per open. A second call keeps what the first mapped. FALSE with the failing
// step's last error.
#define IOCTL_TST_MAP_POOLS CTL_CODE(FILE_DEVICE_KVTEST, 0x80D, METHOD_BUFFERED, FILE_ANY_ACCESS)
#define TST_POOL_SIZE 4096
// The post-initialisation code the test registry names.
#define IOCTL_TST_POST_INIT CTL_CODE(FILE_DEVICE_KVTEST, 0x80B, METHOD_BUFFERED, FILE_ANY_ACCESS)

struct TstProbe {
  DWORD calls;       // probes so far
  DWORD inNull;      // 1 when pBufIn was NULL
  DWORD outNull;
  DWORD actualNull;  // 1 when pdwActualOut was NULL
  DWORD inLen;
  DWORD outLen;
  DWORD firstIn;     // first input byte, 0xFFFFFFFF when none
  DWORD firstOut;    // first byte of the output buffer as it arrived, 0xFFFFFFFF when none
  DWORD actualIn;    // *pdwActualOut as it arrived
};

struct TstCounts {
  DWORD inits;
  DWORD deinits;
  DWORD opens;
  DWORD closes;
  DWORD preCloses;
  DWORD liveOpens;
  DWORD blocked;        // calls waiting in IOCTL_TST_BLOCK now
  DWORD powerUps;
  DWORD powerDowns;
  DWORD postInits;      // post-initialisation codes received
  DWORD postInitOk;     // ... with the device context and from the host
  DWORD seeks;
  DWORD writeBytes;     // bytes written through WriteFile
  DWORD lastAccess;     // access and share of the last open
  DWORD lastShare;
  DWORD powerSets;      // IOCTL_POWER_SET requests (registered "PowerManaged")
  DWORD powerState;     // the device power state last set (D0 at first)
  DWORD powerSetCalls;  // power manager calls made from inside IOCTL_POWER_SET that worked
};

// Test service codes.
#define IOCTL_TSV_COUNTS CTL_CODE(FILE_DEVICE_KVTEST, 0x901, METHOD_BUFFERED, FILE_ANY_ACCESS)

struct TsvCounts {
  DWORD initContext;  // the value Init received
  DWORD starts;       // IOCTL_SERVICE_START calls that the host made
  DWORD powerUps;
  DWORD powerDowns;
  DWORD state;
};

// The name of pool `index` (0 or 1) of an open: "TSTPOOL<open id in hex>-<index>".
inline std::u16string TstPoolName(DWORD openId, unsigned index) {
  char name[32];
  std::snprintf(name, sizeof name, "TSTPOOL%08X-%u", unsigned(openId), index);
  return std::u16string(name, name + std::char_traits<char>::length(name));
}
