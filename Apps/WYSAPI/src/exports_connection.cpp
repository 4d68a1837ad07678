// The connection, scanning and service-state exports.
#include "api_exchange.h"
#include "library_state.h"
#include "plat/byteorder.h"
#include "wysapi/wysapi.h"

using namespace wysapi;

namespace {

// A request without data or answer, behind a gate.
DWORD SendBare(Gate gate, DWORD session, DWORD function) {
  // A nonzero result is the refusal status and is returned as it is, before anything is sent.
  if (DWORD refused = CheckGate(gate)) return refused;
  return ApiSend(session, function, nullptr, 0);
}

DWORD ScanList(DWORD session, DWORD function, void* buffer, DWORD* size) {
  if (DWORD refused = CheckGate(Gate::kLevel4)) return refused;
  // Needed even when buffer is NULL, because ApiList writes the size through this pointer in both
  // cases.
  if (!size) return WYSAPI_STATUS_INVALID_PARAMETER;
  return ApiList(session, function, buffer, size, true);
}

}  // namespace

KV_EXPORT DWORD WYS_SetScan(DWORD dwSession) { return SendBare(Gate::kLevel4, dwSession, WYS_API_SET_SCAN); }

// A caller may pass a NULL buffer first to learn the size, then call again with room. The list can
// grow in between, so the second call may also report a buffer that is too small.
KV_EXPORT DWORD WYS_GetNetworkList(DWORD dwSession, void* pBuffer, DWORD* pdwSize) {
  return ScanList(dwSession, WYS_API_GET_NETWORK_LIST, pBuffer, pdwSize);
}

KV_EXPORT DWORD WYS_GetAPList(DWORD dwSession, void* pBuffer, DWORD* pdwSize) {
  return ScanList(dwSession, WYS_API_GET_AP_LIST, pBuffer, pdwSize);
}

KV_EXPORT DWORD WYS_GetPeerList(DWORD dwSession, void* pBuffer, DWORD* pdwSize) {
  return ScanList(dwSession, WYS_API_GET_PEER_LIST, pBuffer, pdwSize);
}

KV_EXPORT DWORD WYS_DHCPRenew(DWORD dwSession) { return SendBare(Gate::kLevel4, dwSession, WYS_API_DHCP_RENEW); }

KV_EXPORT DWORD WYS_Disconnect(DWORD dwSession) { return SendBare(Gate::kLevel4, dwSession, WYS_API_DISCONNECT); }

KV_EXPORT DWORD WYS_GetService(DWORD* pdwEnabled) {
  if (DWORD refused = CheckGate(Gate::kLevel4)) return refused;
  if (!pdwEnabled) return WYSAPI_STATUS_INVALID_PARAMETER;
  BYTE answer[4] = {};
  // All four bytes must arrive for success, and *pdwEnabled stays untouched on failure.
  if (DWORD status = ApiFetch(0, WYS_API_GET_SERVICE, nullptr, 0, answer, sizeof answer)) return status;
  // The flag is the answer's first byte.
  *pdwEnabled = answer[0];
  return 0;
}

KV_EXPORT DWORD WYS_SetService(DWORD dwEnable) {
  if (DWORD refused = CheckGate(Gate::kLevel4)) return refused;
  BYTE value[4];
  // Any nonzero value is sent as 1, so 5 goes out as the bytes 01 00 00 00.
  plat::StoreLe32(value, dwEnable ? 1u : 0u);
  return ApiSend(0, WYS_API_SET_SERVICE, value, sizeof value);
}

KV_EXPORT DWORD WYS_SetUserCredentials(DWORD dwSession, const WYS_Credentials* pCredentials) {
  if (DWORD refused = CheckGate(Gate::kLevel4)) return refused;
  if (!pCredentials) return WYSAPI_STATUS_INVALID_PARAMETER;
  // The record is passed on unchecked, so the caller must supply WYSAPI_CREDENTIALS_SIZE readable
  // bytes. The copy in the request block is wiped afterwards; the caller's own record is not.
  return ApiSend(dwSession, WYS_API_SET_USER_CREDENTIALS, pCredentials, WYSAPI_CREDENTIALS_SIZE);
}
