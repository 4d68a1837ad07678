// Completion helpers and answers of API calls.
#include "wysrv/api_call.h"

#include <cstring>
#include <span>

#include "plat/byteorder.h"

namespace {

// Larger than any transfer; keeps data + 24 from overflowing.
constexpr DWORD kAnswerLimit = 0x10000000;

void Set(WysApiCall& call, DWORD status, DWORD information) {
  call.Record->Status = status;
  call.Record->Information = information;
}

}  // namespace

void* ApiAlloc(WysApiCall& call, size_t size) { return AllocTracked(size, call.Tracking, &call.TrackingCount); }

void ApiComplete(WysApiCall& call, DWORD status) { Set(call, status, 0); }
void CompleteSuccess(WysApiCall& call, DWORD n) { Set(call, WYS_SUCCESS, n + WYS_API_REQUEST_OVERHEAD); }
void CompleteBufferTooShort(WysApiCall& call, DWORD needed) { Set(call, WYS_STATUS_BUFFER_TOO_SMALL, needed); }
void CompleteInputInvalid(WysApiCall& call) { ApiComplete(call, WYS_STATUS_INVALID_INPUT); }
void CompleteNoMemory(WysApiCall& call) { ApiComplete(call, WYS_STATUS_NO_RESOURCES); }
void CompleteNotReady(WysApiCall& call) { ApiComplete(call, WYS_STATUS_FAILURE); }
void CompleteNotSupported(WysApiCall& call) { ApiComplete(call, WYS_STATUS_NOT_SUPPORTED); }
void CompleteServiceDisabled(WysApiCall& call) { ApiComplete(call, WYS_ERROR_SERVICE_DISABLED); }
void CompleteAdapterNotAvailable(WysApiCall& call) { ApiComplete(call, WYS_ERROR_ADAPTER_NOT_AVAILABLE); }
void CompleteLogSizeTooBig(WysApiCall& call) { ApiComplete(call, WYS_ERROR_LOG_SIZE_TOO_BIG); }
void CompleteLogSizeTooSmall(WysApiCall& call) { ApiComplete(call, WYS_ERROR_LOG_SIZE_TOO_SMALL); }
void CompleteStaleData(WysApiCall& call) { ApiComplete(call, WYS_ERROR_STALE_DATA); }
void CompleteInvalidProfileGuid(WysApiCall& call) { ApiComplete(call, WYS_ERROR_INVALID_PROFILE_GUID); }
void CompleteNoWlanConnection(WysApiCall& call) { ApiComplete(call, WYS_ERROR_NO_WLAN_CONNECTION); }
void CompleteNoProfile(WysApiCall& call) { ApiComplete(call, WYS_ERROR_NO_PROFILE); }
void CompletePathNotFound(WysApiCall& call) { ApiComplete(call, WYS_ERROR_PATH_NOT_FOUND); }
void CompleteBadFileFormat(WysApiCall& call) { ApiComplete(call, WYS_ERROR_FILE_FORMAT); }
void CompleteNoValidFiles(WysApiCall& call) { ApiComplete(call, WYS_ERROR_NO_VALID_FILES); }
void CompleteDhcpRenewFailed(WysApiCall& call) { ApiComplete(call, WYS_ERROR_DHCP_RENEW_FAILED); }
void CompleteNotAssociated(WysApiCall& call) { ApiComplete(call, WYS_ERROR_NOT_ASSOCIATED); }

BOOL ApiWriteAnswer(WysApiCall& call, DWORD session, DWORD total, DWORD dataLength, const void* data, DWORD bytes) {
  const DWORD capacity = call.Record->SystemBufferSize();
  if (!capacity || bytes > capacity || capacity - bytes < WYS_API_REQUEST_OVERHEAD) {
    // No caller can take an answer larger than a transfer.
    CompleteInputInvalid(call);
    return FALSE;
  }
  // Built apart first: the data may be the request's own. The answer may carry secrets (a
  // profile with its keys): the block is cleared when it is freed.
  const DWORD size = WYS_API_REQUEST_OVERHEAD + bytes;
  // An answer within the caller's output goes through Output(), so the shim clears only as
  // far as the output when the request is over; a longer one takes the whole slot.
  const std::span<BYTE> output = call.Record->Output();
  BYTE* system = size <= output.size() ? output.data() : call.Record->SystemBuffer();
  auto* answer = static_cast<BYTE*>(AllocTracked(size));
  if (!answer) {
    CompleteNoMemory(call);
    return FALSE;
  }
  plat::StoreLe32(answer + WYS_API_SESSION_OFFSET, session);
  plat::StoreLe32(answer + WYS_API_FUNCTION_OFFSET, call.Function);
  plat::StoreLe32(answer + WYS_API_TOTAL_LENGTH_OFFSET, total);
  plat::StoreLe32(answer + WYS_API_DATA_LENGTH_OFFSET, dataLength);
  if (data && bytes) std::memcpy(answer + WYS_API_DATA_OFFSET, data, bytes);
  std::memcpy(system, answer, size);
  FreeMemory(answer);
  return TRUE;
}

BOOL ApiAnswer(WysApiCall& call, const void* data, DWORD dataLength, DWORD informationBase) {
  if (dataLength > kAnswerLimit) {
    CompleteInputInvalid(call);
    return FALSE;
  }
  const DWORD total = dataLength + WYS_API_REQUEST_OVERHEAD;
  if (call.OutputLength < total) {
    CompleteBufferTooShort(call, total);
    return FALSE;
  }
  if (!ApiWriteAnswer(call, 0, total, dataLength, data, dataLength)) return FALSE;
  CompleteSuccess(call, informationBase);
  return TRUE;
}

BYTE* ApiAnswerArea(WysApiCall& call, DWORD dataLength) {
  if (dataLength > kAnswerLimit) {
    CompleteInputInvalid(call);
    return nullptr;
  }
  const DWORD total = dataLength + WYS_API_REQUEST_OVERHEAD;
  if (call.OutputLength < total) {
    CompleteBufferTooShort(call, total);
    return nullptr;
  }
  // The answer lies within the caller's output, so the service never takes the whole slot.
  const std::span<BYTE> output = call.Record->Output();
  if (output.size() < total) {
    CompleteInputInvalid(call);
    return nullptr;
  }
  return output.data() + WYS_API_DATA_OFFSET;
}

void ApiAnswerInPlace(WysApiCall& call, DWORD dataLength, DWORD informationBase) {
  BYTE* system = call.Record->Output().data();
  const DWORD total = dataLength + WYS_API_REQUEST_OVERHEAD;
  plat::StoreLe32(system + WYS_API_SESSION_OFFSET, 0);
  plat::StoreLe32(system + WYS_API_FUNCTION_OFFSET, call.Function);
  plat::StoreLe32(system + WYS_API_RESERVED_OFFSET, 0);
  plat::StoreLe32(system + WYS_API_TOTAL_LENGTH_OFFSET, total);
  plat::StoreLe32(system + WYS_API_DATA_LENGTH_OFFSET, dataLength);
  // The answer's bytes past the data are zero, as ApiAnswer's block leaves them.
  std::memset(system + WYS_API_DATA_OFFSET + dataLength, 0, total - WYS_API_DATA_OFFSET - dataLength);
  CompleteSuccess(call, informationBase);
}

BOOL ApiAnswerWord(WysApiCall& call, DWORD value) {
  BYTE word[4];
  plat::StoreLe32(word, value);
  return ApiAnswer(call, word, 4, 4 + WYS_API_REQUEST_OVERHEAD);
}
