// The road by which the radio operations reach the radio's driver: one OID query or set at
// a time. The service gives the radio operations two of them:
//  - the loop-back channel: its own "WYS1:" opened through the request shim, so that the
//    connection manager's OIDs run through the dispatcher in order with the clients'
//    requests (ShimLoopbackChannel, wys/shim_loopback.h);
//  - the adapter channel: the service's NDIS request engine on the bound adapter, for the
//    API operations, which already run inside the dispatcher.
// Tests give recorded fakes.
#pragma once

#include "plat/types.h"

namespace wys {

class OidChannel {
 public:
  virtual ~OidChannel() = default;

  // Queries `oid` into buffer (length bytes; length 0 asks for the size needed). Returns 0
  // on success with *done = the bytes written; otherwise the failure status (an NDIS status
  // such as 0xC0010016 "buffer too short" with *done = the bytes needed, 0xC0000001, or the
  // status the service answered). done may be NULL.
  virtual DWORD Query(DWORD oid, void* buffer, DWORD length, DWORD* done) = 0;

  // Sets `oid` from buffer (length bytes; NULL and 0 for a set without data). Returns 0 on
  // success with *done = the bytes read, otherwise the failure status. done may be NULL.
  virtual DWORD Set(DWORD oid, const void* buffer, DWORD length, DWORD* done) = 0;
};

// A query whose answer is checked before use: success only when the channel answered 0
// and its byte count lies inside the buffer. On success *done (may be NULL) gets the bytes
// written. A byte count beyond the buffer is treated as a failure (0xC0000001) and the
// buffer is cleared, so nothing the answer claimed is used. A NULL channel fails with
// 0xC0000001 without a call.
DWORD CheckedQuery(OidChannel* channel, DWORD oid, void* buffer, DWORD length, DWORD* done);

// A set through the channel; a NULL channel fails with 0xC0000001 without a call.
DWORD CheckedSet(OidChannel* channel, DWORD oid, const void* buffer, DWORD length, DWORD* done);

}  // namespace wys
