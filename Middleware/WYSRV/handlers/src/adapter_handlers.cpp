// API functions 23 and 53 to 57: the adapter's identity, enumeration, association and power.
#include "wysrv/adapter_handlers.h"

#include "handler_support.h"
#include "plat/byteorder.h"
#include "wys/api_records.h"
#include "wysrv/service_context.h"
#include "wysrv/service_radio.h"

using namespace wyshandlers;

namespace {

// Writes no terminator, so the target must be zeroed first, as ApiGetAdapterInfo does with info{}.
// A source of maxUnits or more units fills all maxUnits with no zero after them.
void CopyUnits(WCHAR* to, const WCHAR* from, DWORD maxUnits) {
  for (DWORD i = 0; i < maxUnits && from[i]; ++i) to[i] = from[i];
}

// Sets OID_PNP_SET_POWER to a device state on the adapter; the adapter's status answers.
void SetPower(WysApiCall& call, DWORD state) {
  if (call.Ctx->NoAdapter) {
    CompleteAdapterNotAvailable(call);
    return;
  }
  wys::RadioContext* radio = ServiceRadioContext();
  BYTE value[4];
  // The value goes out as four little-endian bytes, independent of the host's byte order.
  plat::StoreLe32(value, state);
  DWORD done = 0;
  const DWORD status = wys::CheckedSet(radio ? radio->adapter : nullptr, OID_PNP_SET_POWER, value, 4, &done);
  if (status != 0) {
    // The adapter's own status reaches the caller unchanged; only zero turns into the success
    // answer.
    ApiComplete(call, status);
    return;
  }
  CompleteSuccess(call, 0);
}

}  // namespace

// Answers from the copies in the service context without asking the adapter or testing NoAdapter.
void ApiGetAdapterInfo(WysApiCall& call) {
  WYS_ServiceContext* ctx = call.Ctx;
  WYS_AdapterInfo info{};
  CopyUnits(info.szAdapterName, ctx->AdapterName, WYS_ADAPTER_NAME_UNITS);
  CopyUnits(info.szDescription, ctx->AdapterDescription, WYS_ADAPTER_DESCRIPTION_UNITS);
  std::memcpy(info.MacAddress, ctx->AdapterAddress, sizeof info.MacAddress);
  ApiAnswer(call, &info, sizeof info, sizeof info + WYS_API_REQUEST_OVERHEAD);
}

// The fixed 1 must agree with the count that ApiGetAdapterEnum puts in its record.
void ApiGetAdapterCount(WysApiCall& call) { ApiAnswerWord(call, 1); }

void ApiGetAdapterEnum(WysApiCall& call) {
  BYTE record[WYS_ADAPTER_ENUM_SIZE] = {};
  plat::StoreLe32(record + WYS_ADAPTER_ENUM_LENGTH_OFFSET, WYS_ADAPTER_ENUM_SIZE);
  // Setting the low byte is enough: the record starts zeroed, so the u16 reads as little-endian 1.
  record[WYS_ADAPTER_ENUM_COUNT_OFFSET] = 1;  // u16 count
  plat::StoreLe32(record + WYS_ADAPTER_ENUM_HANDLE_OFFSET, 1);
  ApiAnswer(call, record, WYS_ADAPTER_ENUM_SIZE, WYS_ADAPTER_ENUM_SIZE + WYS_API_REQUEST_OVERHEAD);
}

void ApiGetAssociated(WysApiCall& call) {
  if (call.Ctx->NoAdapter) {
    CompleteAdapterNotAvailable(call);
    return;
  }
  if (call.Ctx->Authenticated) {
    CompleteSuccess(call, 0);
    return;
  }
  ApiNotLogged(call);
  CompleteNoWlanConnection(call);
}

// D0 is the fully powered device state and D3 the lowest one.
void ApiAdapterPowerOff(WysApiCall& call) { SetPower(call, WYS_POWER_STATE_D3); }
void ApiAdapterPowerOn(WysApiCall& call) { SetPower(call, WYS_POWER_STATE_D0); }
