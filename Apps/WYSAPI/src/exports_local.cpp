// The exports that pass OIDs or any API function through, the access level, the library's
// version, the disabled state of the suite, and the local exports of registry trees.
#include <algorithm>
#include <cstring>
#include <new>
#include <string.h>

#include "api_exchange.h"
#include "conversions.h"
#include "devshim/shim_records.h"
#include "library_state.h"
#include "plat/byteorder.h"
#include "plat/device.h"
#include "plat/modules.h"
#include "plat/sync.h"
#include "regassist/local_export.h"
#include "transport.h"
#include "wysapi/access_codes.h"
#include "wysapi/wysapi.h"

using namespace wysapi;

namespace {

// The most data an OID request can carry: one shim transfer less its 12-byte header.
constexpr DWORD kMaxOidData = SHIM_MAX_TRANSFER - WYS_OID_REQUEST_HEADER;
constexpr DWORD kMaxApiData = SHIM_MAX_TRANSFER - WYS_API_REQUEST_OVERHEAD;

// The named event of the network-policy component; set while the suite is disabled.
constexpr WCHAR kDisableEventName[] = u"QRLT_ENABLE";

// An OID request record on the heap, wiped when freed (OID data may carry keys).
class OidRecord {
 public:
  explicit OidRecord(DWORD dataLength)
      : size_(dataLength + WYS_OID_REQUEST_HEADER), block_(new (std::nothrow) BYTE[size_]()) {}
  ~OidRecord() {
    if (!block_) return;
    explicit_bzero(block_, size_);
    delete[] block_;
  }
  OidRecord(const OidRecord&) = delete;
  OidRecord& operator=(const OidRecord&) = delete;

  bool ok() const { return block_ != nullptr; }
  BYTE* bytes() { return block_; }
  DWORD size() const { return size_; }
  BYTE* data() { return block_ + WYS_OID_REQUEST_HEADER; }
  DWORD reportedLength() const { return plat::LoadLe32(block_ + WYS_OID_REQUEST_LENGTH_OFFSET); }

 private:
  DWORD size_;
  BYTE* block_;
};

// One OID set or query: `length` bytes of buffer go out; on success *reported receives the
// service's length word and the smaller of the two lengths comes back into buffer.
DWORD PassOid(DWORD context, DWORD oid, DWORD set, void* buffer, DWORD length, DWORD* reported) {
  if (length > kMaxOidData) return WYSAPI_STATUS_INVALID_PARAMETER;
  OidRecord record(length);
  if (!record.ok()) return WYS_STATUS_NO_RESOURCES;
  plat::StoreLe32(record.bytes(), context);
  plat::StoreLe32(record.bytes() + WYS_OID_REQUEST_OID_OFFSET, oid);
  plat::StoreLe32(record.bytes() + WYS_OID_REQUEST_LENGTH_OFFSET, length);
  std::memcpy(record.data(), buffer, length);
  if (!OidTransport(record.bytes(), record.size(), set ? TRUE : FALSE)) return GetLastError();
  *reported = record.reportedLength();
  std::memcpy(buffer, record.data(), std::min(length, *reported));
  return 0;
}

// The query of the associated access point's address.
DWORD QueryBssid(BYTE* address) {
  BYTE bssid[WYSAPI_MAC_ADDRESS_SIZE] = {};
  DWORD reported = 0;
  if (DWORD status = PassOid(0, WYSAPI_OID_802_11_BSSID, 0, bssid, sizeof bssid, &reported)) return status;
  if (reported < sizeof bssid) return WYS_STATUS_BUFFER_TOO_SMALL;
  std::memcpy(address, bssid, sizeof bssid);
  return 0;
}

void WriteUnits(WCHAR* out, const char16_t* text) {
  for (size_t i = 0; text[i]; ++i) out[i] = text[i];
}

}  // namespace

KV_EXPORT DWORD WYS_InitAPI(LPCWSTR pszAccessCode) {
  DWORD level = 1;
  try {
    auto code = [](const char* name, const char* fallback) {
      return plat::ToUtf16(plat::GetDeviceSetting(name, fallback));
    };
    level = AccessLevelForCode(pszAccessCode, code(WYSAPI_ACCESS_CODE_4_SETTING, WYSAPI_ACCESS_CODE_4_DEFAULT),
                               code(WYSAPI_ACCESS_CODE_2_SETTING, WYSAPI_ACCESS_CODE_2_DEFAULT),
                               code(WYSAPI_ACCESS_CODE_3_SETTING, WYSAPI_ACCESS_CODE_3_DEFAULT));
  } catch (...) {
    // The codes could not be read: no code matches.
    level = 1;
  }
  SetAccessLevel(level);
  return 0;
}

KV_EXPORT DWORD WYS_GetAPIVersion(WCHAR* pszVersion) {
  if (!pszVersion) return WYSAPI_STATUS_INVALID_PARAMETER;
  std::memset(pszVersion, 0, WYSAPI_VERSION_TEXT_UNITS * sizeof(WCHAR));
  auto unreadable = [pszVersion] {
    WriteUnits(pszVersion, u"0.0.0.0");
    return WYS_STATUS_INVALID_INPUT;
  };

  WCHAR file[MAX_PATH + 1] = {};
  const DWORD n = GetModuleFileNameW(LibraryModule(), file, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return unreadable();
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(file, &handle);
  if (size == 0) return unreadable();
  BYTE* block = new (std::nothrow) BYTE[size];
  if (!block) return WYS_STATUS_NO_RESOURCES;
  DWORD status = 0;
  void* root = nullptr;
  UINT rootLength = 0;
  if (!GetFileVersionInfoW(file, 0, size, block)) {
    status = unreadable();
  } else if (VerQueryValueW(block, u"\\", &root, &rootLength) && rootLength >= sizeof(VS_FIXEDFILEINFO)) {
    VS_FIXEDFILEINFO info;
    std::memcpy(&info, root, sizeof info);
    if (!FormatFileVersion(info.dwFileVersionMS, info.dwFileVersionLS, pszVersion, WYSAPI_VERSION_TEXT_UNITS))
      status = WYS_STATUS_BUFFER_TOO_SMALL;
  }
  // A block without its root leaves the text empty.
  delete[] block;
  return status;
}

KV_EXPORT DWORD WYS_IsKovaneDisabled(DWORD, DWORD* pdwDisabled) {
  if (!pdwDisabled) return WYSAPI_STATUS_INVALID_PARAMETER;
  // Created (manual reset, not set) when nobody holds it yet. Looked at with a zero wait,
  // which leaves a manual-reset event as it is.
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, kDisableEventName);
  if (!event) {
    *pdwDisabled = 0;
    return 0;
  }
  const DWORD wait = WaitForSingleObject(event, 0);
  if (wait == WAIT_OBJECT_0) {
    OutputDebugStringW(u"Evt Found.. \r\n");
    *pdwDisabled = 1;
  } else {
    if (wait == WAIT_TIMEOUT) OutputDebugStringW(u"Evt Not found \r\n");
    *pdwDisabled = 0;
  }
  CloseHandle(event);
  return 0;
}

KV_EXPORT DWORD WYS_80211Oid(DWORD dwOid, DWORD dwSet, void* pBuffer, DWORD dwLength, DWORD* pdwReturned) {
  if (!pBuffer || !dwLength || !pdwReturned) return WYSAPI_STATUS_INVALID_PARAMETER;
  return PassOid(0, dwOid, dwSet, pBuffer, dwLength, pdwReturned);
}

KV_EXPORT DWORD WYS_NdisOid(DWORD dwContext, DWORD dwOid, DWORD dwSet, void* pBuffer, DWORD dwLength,
                            DWORD* pdwReturned) {
  if (!pBuffer || !dwLength || !pdwReturned) return WYSAPI_STATUS_INVALID_PARAMETER;
  return PassOid(dwContext, dwOid, dwSet, pBuffer, dwLength, pdwReturned);
}

KV_EXPORT DWORD WYS_GetAPAddress(DWORD, BYTE* pAddress) {
  if (DWORD refused = CheckGate(Gate::kLevel3)) return refused;
  if (!pAddress) return WYSAPI_STATUS_INVALID_PARAMETER;
  return QueryBssid(pAddress);
}

KV_EXPORT DWORD WYS_GetNetworkStatus(DWORD, DWORD* pdwAssociated) {
  if (DWORD refused = CheckGate(Gate::kInit)) return refused;
  if (!pdwAssociated) return WYSAPI_STATUS_INVALID_PARAMETER;
  BYTE bssid[WYSAPI_MAC_ADDRESS_SIZE];
  const DWORD status = QueryBssid(bssid);
  *pdwAssociated = status == 0 ? 1 : 0;
  // The adapter's "not ready" (which the service answers as "not associated") means no
  // association, not a failure.
  if (status == WYS_STATUS_ADAPTER_NOT_READY || status == WYS_ERROR_NOT_ASSOCIATED) return 0;
  return status;
}

KV_EXPORT DWORD WYS_PropOID(DWORD dwSession, DWORD dwFunction, const void* pIn, DWORD dwInLength, void* pOut,
                            DWORD dwOutLength) {
  if (dwInLength > kMaxApiData || dwOutLength > kMaxApiData) return WYSAPI_STATUS_INVALID_PARAMETER;
  ApiExchange x;
  if (DWORD status = x.Prepare(dwSession, dwFunction, dwInLength, dwOutLength)) return status;
  if (pIn && dwInLength) std::memcpy(x.RequestData(), pIn, dwInLength);
  if (DWORD status = x.Run()) return status;
  if (pOut && dwOutLength) {
    // What the answer carries, and zeros for the rest of the caller's room.
    const DWORD carried = x.AnswerDataLength();
    std::memcpy(pOut, x.AnswerData(), carried);
    std::memset(static_cast<BYTE*>(pOut) + carried, 0, dwOutLength - carried);
  }
  return 0;
}

KV_EXPORT DWORD WYS_ExportOptions(DWORD dwIgnored, LPCWSTR pszFilePath) {
  if (DWORD refused = CheckGate(Gate::kLevel3)) return refused;
  if (!pszFilePath) return WYSAPI_STATUS_INVALID_PARAMETER;
  return regassist::LocalExportOptions(dwIgnored, pszFilePath);
}

KV_EXPORT DWORD WYS_ExportProfile(const WYS_ProfileId* pProfileId, DWORD dwIgnored, LPCWSTR pszFilePath) {
  if (DWORD refused = CheckGate(Gate::kLevel3)) return refused;
  if (!pszFilePath) return WYSAPI_STATUS_INVALID_PARAMETER;
  return regassist::LocalExportProfile(pProfileId, dwIgnored, pszFilePath);
}
