// API functions answered by the radio operation table: 14, 17 to 21, 64, 66 to 68, 75 to 77.
#include "wysrv/radio_handlers.h"

#include "handler_support.h"
#include "plat/byteorder.h"
#include "wys/service_codes.h"
#include "wysrv/service_radio.h"

using namespace wyshandlers;

namespace {

// Function 18's request as the mandatory-AP operation receives it: 30 bytes, zero but for
// a data length of 6 (an address of zeros: no mandatory access point).
constexpr DWORD kClearRequestSize = 30;
constexpr DWORD kMacBytes = 6;
// Function 19's answer: header and the 6-byte address.
constexpr DWORD kMandatoryApAnswer = WYS_API_REQUEST_OVERHEAD + kMacBytes;

using SizedSlot = void (*)(wys::RadioContext*, wys::RadioRequest*, DWORD);
using PlainSlot = void (*)(wys::RadioContext*, wys::RadioRequest*);

// The request as a radio operation receives it: the record's system buffer.
wys::RadioRequest RequestOf(WysApiCall& call) {
  wys::RadioRequest request;
  request.buffer = call.Record->SystemBuffer();
  request.bufferSize = call.Record->SystemBufferSize();
  request.inputLength = call.Record->InputLength();
  return request;
}

// Completes the call with what the operation answered.
void Finish(WysApiCall& call, const wys::RadioRequest& request) {
  if (request.status == WYS_STATUS_PENDING)
    CompleteNoMemory(call);  // an operation that answered nothing
  else
    SetAnswer(call, request.status, request.information);
}

// The table's slot, or NULL (the call answered "not supported") when there is no table.
template <class Slot>
Slot SlotOf(WysApiCall& call, Slot WYS_RadioOps::*member) {
  const WYS_RadioOps* ops = ServiceRadioOps();
  Slot slot = ops ? ops->*member : nullptr;
  if (!slot || !ServiceRadioContext()) CompleteNotSupported(call);
  return slot;
}

void RunSized(WysApiCall& call, SizedSlot WYS_RadioOps::*member) {
  SizedSlot slot = SlotOf(call, member);
  if (!slot) return;
  wys::RadioRequest request = RequestOf(call);
  slot(ServiceRadioContext(), &request, call.OutputLength);
  Finish(call, request);
}

void RunPlain(WysApiCall& call, PlainSlot WYS_RadioOps::*member) {
  PlainSlot slot = SlotOf(call, member);
  if (!slot) return;
  wys::RadioRequest request = RequestOf(call);
  slot(ServiceRadioContext(), &request);
  Finish(call, request);
}

}  // namespace

void ApiGetStatistics(WysApiCall& call) { RunSized(call, &WYS_RadioOps::Ral_ApiGetStatistics); }
void ApiSetMandatoryAp(WysApiCall& call) { RunPlain(call, &WYS_RadioOps::Ral_ApiSetMandatoryAp); }

void ApiClearMandatoryAp(WysApiCall& call) {
  PlainSlot slot = SlotOf(call, &WYS_RadioOps::Ral_ApiSetMandatoryAp);
  if (!slot) return;
  // The operation works on a request of its own; the caller's buffer stays as it was.
  BYTE clear[kClearRequestSize] = {};
  plat::StoreLe32(clear + WYS_API_DATA_LENGTH_OFFSET, kMacBytes);
  wys::RadioRequest request;
  request.buffer = clear;
  request.bufferSize = kClearRequestSize;
  request.inputLength = kClearRequestSize;
  slot(ServiceRadioContext(), &request);
  Finish(call, request);
}

void ApiGetMandatoryAp(WysApiCall& call) {
  if (call.OutputLength < kMandatoryApAnswer) {
    CompleteBufferTooShort(call, kMandatoryApAnswer);
    return;
  }
  PlainSlot slot = SlotOf(call, &WYS_RadioOps::Ral_ApiGetMandatoryAp);
  if (!slot) return;
  BYTE* system = call.Record->SystemBuffer();
  if (!system || call.Record->SystemBufferSize() < kMandatoryApAnswer) {
    CompleteInputInvalid(call);
    return;
  }
  // The answer header goes first; the operation fills the address.
  std::memset(system, 0, kMandatoryApAnswer);
  plat::StoreLe32(system + WYS_API_FUNCTION_OFFSET, WYS_API_GET_MANDATORY_AP);
  plat::StoreLe32(system + WYS_API_TOTAL_LENGTH_OFFSET, kMandatoryApAnswer);
  plat::StoreLe32(system + WYS_API_DATA_LENGTH_OFFSET, kMacBytes);
  wys::RadioRequest request = RequestOf(call);
  request.inputLength = kMandatoryApAnswer;
  slot(ServiceRadioContext(), &request);
  Finish(call, request);
}

void ApiSetChannel(WysApiCall& call) { RunPlain(call, &WYS_RadioOps::Ral_ApiSetChannel); }
void ApiGetChannel(WysApiCall& call) { RunSized(call, &WYS_RadioOps::Ral_ApiGetChannel); }
void ApiGetRadioCaps(WysApiCall& call) { RunSized(call, &WYS_RadioOps::Ral_GetCaps); }
void ApiGetCountryCode(WysApiCall& call) { RunSized(call, &WYS_RadioOps::Ral_ApiGetCountryCode); }
void ApiGetCountryList(WysApiCall& call) { RunSized(call, &WYS_RadioOps::Ral_ApiGetCountryList); }
void ApiGetCountrySuperset(WysApiCall& call) { RunSized(call, &WYS_RadioOps::Ral_ApiGetCountrySuperset); }
void ApiGetRssi(WysApiCall& call) { RunSized(call, &WYS_RadioOps::Ral_ApiGetRssi); }
void ApiGetRetries(WysApiCall& call) { RunSized(call, &WYS_RadioOps::Ral_ApiGetRetries); }
void ApiSetVoiceMode(WysApiCall& call) { RunPlain(call, &WYS_RadioOps::Ral_ApiSetVoiceMode); }
