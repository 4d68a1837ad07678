// The profile and options exports: records passed to the service and back, and the
// imports of export files.
#include <cstring>

#include "api_exchange.h"
#include "conversions.h"
#include "library_state.h"
#include "wys/export_files.h"
#include "wysapi/wysapi.h"

using namespace wysapi;

namespace {

// A named constant is needed because ApiFetch takes the preset first word by address.
constexpr DWORD kProfileVersion = WYS_PROFILE_VERSION;

// Reads through the pointer, so callers test for null first. The same holds for the options check.
bool IsProfileRecord(const WYS_Profile* p) { return p->dwVersion == WYS_PROFILE_VERSION; }
bool IsOptionsRecord(const WYS_Options* o) { return o->dwVersion == WYS_OPTIONS_VERSION; }

// A request that carries one 212-byte profile id and answers nothing.
DWORD SendProfileId(Gate gate, DWORD session, DWORD function, const WYS_ProfileId* id) {
  // The gate is tested before the pointer, so a refused caller gets the gate's status even with a
  // null id. It is a parameter because deleting and changing a profile need kLevel3 while moving
  // one needs kLevel4.
  if (DWORD refused = CheckGate(gate)) return refused;
  if (!id) return WYSAPI_STATUS_INVALID_PARAMETER;
  return ApiSend(session, function, id, sizeof *id);
}

}  // namespace

KV_EXPORT DWORD WYS_GetProfile(WYS_Profile* pProfile) {
  if (DWORD refused = CheckGate(Gate::kLevel3)) return refused;
  if (!pProfile) return WYSAPI_STATUS_INVALID_PARAMETER;
  if (!IsProfileRecord(pProfile)) return WYS_STATUS_INVALID_INPUT;
  WYS_ProfileId id;
  // The record is both input and output: its name and GUID text are copied into a separate id
  // before the answer overwrites them. If the fetch fails, the caller's record is unchanged.
  ProfileIdOfRecord(*pProfile, &id);
  return ApiFetch(0, WYS_API_GET_PROFILE, &id, sizeof id, pProfile, sizeof *pProfile, &kProfileVersion);
}

KV_EXPORT DWORD WYS_SetProfile(const WYS_Profile* pProfile) {
  if (DWORD refused = CheckGate(Gate::kLevel3)) return refused;
  if (!pProfile) return WYSAPI_STATUS_INVALID_PARAMETER;
  // A record with another version is refused here, before its bytes are sent as the current
  // layout.
  if (!IsProfileRecord(pProfile)) return WYS_STATUS_INVALID_INPUT;
  return ApiSend(0, WYS_API_SET_PROFILE, pProfile, sizeof *pProfile);
}

KV_EXPORT DWORD WYS_GetProfileList(WYS_ProfileId* pList, DWORD* pdwSize) {
  if (DWORD refused = CheckGate(Gate::kLevel4)) return refused;
  if (!pdwSize) return WYSAPI_STATUS_INVALID_PARAMETER;
  // With false, a successful call leaves *pdwSize as passed: two 212-byte ids in an 848-byte
  // buffer still leave 848, not 424. The scan lists, in contrast, set the size to the length
  // copied.
  return ApiList(0, WYS_API_GET_PROFILE_LIST, pList, pdwSize, false);
}

KV_EXPORT DWORD WYS_SetOptions(const WYS_Options* pOptions) {
  if (DWORD refused = CheckGate(Gate::kLevel3)) return refused;
  if (!pOptions) return WYSAPI_STATUS_INVALID_PARAMETER;
  if (!IsOptionsRecord(pOptions)) return WYS_STATUS_INVALID_INPUT;
  return ApiSend(0, WYS_API_SET_OPTIONS, pOptions, sizeof *pOptions);
}

KV_EXPORT DWORD WYS_GetOptions(WYS_Options* pOptions) {
  if (DWORD refused = CheckGate(Gate::kLevel3)) return refused;
  if (!pOptions) return WYSAPI_STATUS_INVALID_PARAMETER;
  // The caller must set dwVersion even though the record is only filled in here; its other fields
  // are not looked at or sent.
  if (!IsOptionsRecord(pOptions)) return WYS_STATUS_INVALID_INPUT;
  return ApiFetch(0, WYS_API_GET_OPTIONS, nullptr, 0, pOptions, sizeof *pOptions);
}

KV_EXPORT DWORD WYS_DeleteProfile(const WYS_ProfileId* pProfileId) {
  return SendProfileId(Gate::kLevel3, 0, WYS_API_DELETE_PROFILE, pProfileId);
}

KV_EXPORT DWORD WYS_InitProfile(WYS_Profile* pProfile) {
  if (DWORD refused = CheckGate(Gate::kLevel3)) return refused;
  if (!pProfile) return WYSAPI_STATUS_INVALID_PARAMETER;
  // Only the version of the caller's record matters; the request is built from blank, so nothing
  // else in the record reaches the service.
  if (!IsProfileRecord(pProfile)) return WYS_STATUS_INVALID_INPUT;
  // The request is a record with every byte 0xFF; the service answers a new default profile.
  static_assert(sizeof(WYS_Profile) == WYS_PROFILE_SIZE);
  BYTE blank[WYS_PROFILE_SIZE];
  std::memset(blank, 0xFF, sizeof blank);
  return ApiFetch(0, WYS_API_INIT_PROFILE, blank, sizeof blank, pProfile, sizeof *pProfile);
}

KV_EXPORT DWORD WYS_ChangeProfile(DWORD dwSession, const WYS_ProfileId* pProfileId) {
  // Passes the caller's session on, while the delete and move requests use session 0.
  return SendProfileId(Gate::kLevel3, dwSession, WYS_API_CHANGE_PROFILE, pProfileId);
}

KV_EXPORT DWORD WYS_GetCurrentProfile(DWORD dwSession, WYS_Profile* pProfile) {
  if (DWORD refused = CheckGate(Gate::kLevel3)) return refused;
  if (!pProfile) return WYSAPI_STATUS_INVALID_PARAMETER;
  if (!IsProfileRecord(pProfile)) return WYS_STATUS_INVALID_INPUT;
  // No profile id is sent; the session in the header is the only selector. The answer's first word
  // is preset to the profile version, as in WYS_GetProfile.
  return ApiFetch(dwSession, WYS_API_GET_CURRENT_PROFILE, nullptr, 0, pProfile, sizeof *pProfile,
                  &kProfileVersion);
}

KV_EXPORT DWORD WYS_MoveProfileDown(const WYS_ProfileId* pProfileId) {
  return SendProfileId(Gate::kLevel4, 0, WYS_API_MOVE_PROFILE_DOWN, pProfileId);
}

KV_EXPORT DWORD WYS_ImportProfile(LPCWSTR pszFilePath) {
  if (DWORD refused = CheckGate(Gate::kLevel4)) return refused;
  WYS_ProfileFileRequest request;
  // A NULL path needs no test of its own, since the builder refuses it with the invalid-parameter
  // status. The file is not opened here; only its directory and name are sent.
  if (DWORD bad = BuildProfileImportRequest(pszFilePath, &request)) return bad;
  return ApiSend(0, WYS_API_IMPORT_PROFILE, &request, sizeof request);
}

KV_EXPORT DWORD WYS_ImportOptions(DWORD dwSession, LPCWSTR pszFilePath) {
  if (DWORD refused = CheckGate(Gate::kLevel4)) return refused;
  WYS_OptionsFileRequest request;
  if (DWORD bad = BuildOptionsImportRequest(pszFilePath, &request)) return bad;
  // The whole fixed-size record is sent whatever the path length. Unlike the profile import, it
  // goes out under the caller's session.
  return ApiSend(dwSession, WYS_API_IMPORT_OPTIONS, &request, sizeof request);
}
