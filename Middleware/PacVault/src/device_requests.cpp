// The six PAC requests of "PSS1:". Each checks its buffers and every length a caller sent
// before it uses them; a request that fails leaves the store as it was.
#include <cstring>
#include <new>

#include "cm/protect.h"
#include "cm/pss_records.h"
#include "kvcrypto/wipe.h"
#include "pacvault/pac_import.h"
#include "pacvault/pac_store.h"
#include "pacvault/pss_service.h"
#include "plat/errors.h"

namespace {

void SetReturned(PDWORD returned, DWORD value) {
  if (returned) *returned = value;
}

// A descriptor from a caller: the first 236 bytes of in, every length fitting its field.
bool TakeDescriptor(const BYTE* in, DWORD inLength, PSS_PacDescriptor* descriptor) {
  if (in == nullptr || inLength < sizeof(PSS_PacDescriptor)) return false;
  std::memcpy(descriptor, in, sizeof *descriptor);
  return PssDescriptorLengthsFit(*descriptor);
}

DWORD Version(BYTE* out, DWORD outLength, PDWORD returned) {
  if (out == nullptr || outLength != sizeof(PSS_VersionInfo)) return ERROR_INVALID_PARAMETER;
  const PSS_VersionInfo info{PSS_PAC_FILE_VERSION, PSS_STORE_VERSION};
  std::memcpy(out, &info, sizeof info);
  SetReturned(returned, sizeof info);
  return 0;
}

DWORD AddPac(const BYTE* in, DWORD inLength) {
  if (in == nullptr || inLength != sizeof(PSS_PacRecord)) return ERROR_INVALID_PARAMETER;
  PSS_PacRecord record;
  std::memcpy(&record, in, sizeof record);
  DWORD e = ERROR_INVALID_PARAMETER;
  // The store protects records itself: one that arrives protected is refused.
  if (record.dwMarker != UCS_PROTECTED_MARKER && PssRecordLengthsFit(record)) e = InsertPACinStore(&record, TRUE);
  kvcrypto::SecureWipe(&record, sizeof record);
  return e;
}

DWORD ReadPac(const BYTE* in, DWORD inLength, BYTE* out, DWORD outLength, PDWORD returned) {
  PSS_PacDescriptor descriptor;
  if (out == nullptr || outLength < sizeof(PSS_PacRecord) || !TakeDescriptor(in, inLength, &descriptor))
    return ERROR_INVALID_PARAMETER;
  PSS_PacRecord* record = nullptr;
  if (findThisPac(&descriptor, &record) < 0) {
    SetReturned(returned, 0);
    return PS_NOT_FOUND;
  }
  std::memcpy(out, record, sizeof *record);
  SetReturned(returned, sizeof *record);
  return 0;
}

DWORD DeletePac(const BYTE* in, DWORD inLength) {
  PSS_PacDescriptor descriptor;
  if (!TakeDescriptor(in, inLength, &descriptor)) return ERROR_INVALID_PARAMETER;
  return DeletePacFromStore(&descriptor);
}

DWORD Directory(BYTE* out, DWORD outLength, PDWORD returned) {
  const DWORD n = DWORD(g_NumberOfPacs);
  const DWORD needed = n * DWORD(sizeof(PSS_PacDescriptor));
  // A size query: no buffer on an empty store, or too short a buffer, gets the bytes needed.
  if ((out == nullptr && n == 0) || outLength < needed) {
    SetReturned(returned, needed);
    return PS_BUFFER_TOO_SHORT;
  }
  if (out == nullptr) return ERROR_INVALID_PARAMETER;
  std::memset(out, 0, outLength);
  for (DWORD i = 0; i < n; ++i) {
    const PSS_PacRecord& r = g_PacTable[i];
    auto* d = reinterpret_cast<PSS_PacDescriptor*>(out + i * sizeof(PSS_PacDescriptor));
    std::memcpy(d->AID, r.AID, r.dwAIDlen);
    d->dwAIDlen = r.dwAIDlen;
    std::memcpy(d->IID, r.IID, r.dwIIDlen);
    d->dwIIDlen = r.dwIIDlen;
    std::memcpy(d->AIDInfo, r.AIDInfo, r.dwFriendLen);
    d->dwFriendLen = r.dwFriendLen;
  }
  SetReturned(returned, n);
  return 0;
}

// The path and the password of an import request end inside their fields.
bool ImportRequestTerminated(const PSS_ImportRequest& request) {
  bool path = false, password = false;
  for (DWORD i = 0; i < PSS_IMPORT_PATH_CHARS && !path; ++i) path = request.szPath[i] == 0;
  for (DWORD i = 0; i < PSS_IMPORT_PASSWORD_SIZE && !password; ++i) password = request.szPassword[i] == 0;
  return path && password;
}

DWORD ImportPac(const BYTE* in, DWORD inLength, BYTE* out, DWORD outLength, PDWORD returned) {
  if (outLength < sizeof(PSS_PacDescriptor)) {
    SetReturned(returned, sizeof(PSS_PacDescriptor));
    return PS_BUFFER_TOO_SHORT;
  }
  if (in == nullptr || inLength != sizeof(PSS_ImportRequest) || out == nullptr) return ERROR_INVALID_PARAMETER;
  auto* request = new (std::nothrow) PSS_ImportRequest;
  if (request == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  std::memcpy(request, in, sizeof *request);
  DWORD e = ImportRequestTerminated(*request) ? 0 : ERROR_INVALID_PARAMETER;
  PSS_Pac pac{};
  if (e == 0) e = ReadPacFile(request, &pac);
  const bool overwrite = request->dwOverwrite != 0;
  kvcrypto::SecureWipe(request, sizeof *request);
  delete request;
  if (e != 0) return e;

  // The descriptor goes back also when the PAC is already held and not replaced.
  std::memcpy(out, reinterpret_cast<const BYTE*>(&pac) + PSS_PAC_DESCRIPTOR_OFFSET, sizeof(PSS_PacDescriptor));
  SetReturned(returned, sizeof(PSS_PacDescriptor));
  const auto* descriptor =
      reinterpret_cast<const PSS_PacDescriptor*>(reinterpret_cast<const BYTE*>(&pac) + PSS_PAC_DESCRIPTOR_OFFSET);
  if (!overwrite && findThisPac(descriptor, nullptr) >= 0) e = PS_PAC_ALREADY_EXISTS;
  if (e == 0) {
    PSS_PacRecord record{};
    record.dwVersion = PSS_RECORD_VERSION;
    record.dwMarker = UCS_PLAIN_MARKER;
    record.PacType = pac.PacType;
    // A-ID to PAC-Key length: the same fields in the same order.
    std::memcpy(reinterpret_cast<BYTE*>(&record) + PSS_RECORD_DESCRIPTOR_OFFSET,
                reinterpret_cast<const BYTE*>(&pac) + PSS_PAC_DESCRIPTOR_OFFSET,
                sizeof pac - PSS_PAC_DESCRIPTOR_OFFSET);
    e = InsertPACinStore(&record, TRUE);
    kvcrypto::SecureWipe(&record, sizeof record);
  }
  kvcrypto::SecureWipe(&pac, sizeof pac);
  return e;
}

}  // namespace

DWORD PssDeviceRequest(DWORD code, const BYTE* in, DWORD inLength, BYTE* out, DWORD outLength, PDWORD returned) {
  switch (code) {
    case IOCTL_PSS_VERSION_REQUEST:
      return Version(out, outLength, returned);
    case IOCTL_PSS_ADD_PAC:
      return AddPac(in, inLength);
    case IOCTL_PSS_READ_PAC:
      return ReadPac(in, inLength, out, outLength, returned);
    case IOCTL_PSS_DELETE_PAC:
      return DeletePac(in, inLength);
    case IOCTL_PSS_PAC_DIRECTORY:
      return Directory(out, outLength, returned);
    case IOCTL_PSS_IMPORT_PAC:
      return ImportPac(in, inLength, out, outLength, returned);
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}
