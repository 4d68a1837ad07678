// The loop-back tests' stand-in for the service's device "WYS1:" (module RadioLoopDrv): it
// takes every control call through the request shim as the service's dispatcher does for
// a code it does not know, an OID pass-through (a query when the call has an output buffer,
// else a set), and answers from a small fixed radio.
#pragma once

#include "plat/streamdrv.h"
#include "plat/types.h"

// Plain DeviceIoControl (not through the shim): output LoopLog.
#define IOCTL_LOOP_LOG CTL_CODE(0x8102, 0x801, METHOD_BUFFERED, FILE_ANY_ACCESS)

// The fixed radio's answers.
#define LOOP_OID_PENDED 0xFF01019Au    // a query answered later by another thread: 2 words
#define LOOP_OID_REFUSED_SET 0xFF03002Eu  // a set answered with LOOP_REFUSAL
#define LOOP_REFUSAL 0xC0010015u

struct LoopCall {
  DWORD set;       // 1 set, 0 query
  DWORD oid;
  DWORD length;    // input length of a set, output length of a query
  BYTE data[16];   // the first bytes of a set's data
  WCHAR eventName[32];
};

struct LoopLog {
  DWORD count;  // calls so far (the last 8 are kept)
  LoopCall calls[8];
};
