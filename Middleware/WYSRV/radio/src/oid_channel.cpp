// The checked queries and sets of the radio operations.
#include "wys/oid_channel.h"

#include <cstring>

#include "wys/service_codes.h"

namespace wys {

DWORD CheckedQuery(OidChannel* channel, DWORD oid, void* buffer, DWORD length, DWORD* done) {
  if (done) *done = 0;
  if (!channel) return WYS_STATUS_FAILURE;
  DWORD n = 0;
  DWORD status = channel->Query(oid, buffer, length, &n);
  if (status == 0 && n > length) {
    // The answer claims more than the buffer holds: nothing of it is trusted.
    if (buffer && length) std::memset(buffer, 0, length);
    return WYS_STATUS_FAILURE;
  }
  if (done) *done = n;
  return status;
}

DWORD CheckedSet(OidChannel* channel, DWORD oid, const void* buffer, DWORD length, DWORD* done) {
  if (done) *done = 0;
  if (!channel) return WYS_STATUS_FAILURE;
  DWORD n = 0;
  DWORD status = channel->Set(oid, buffer, length, &n);
  if (done) *done = n;
  return status;
}

}  // namespace wys
