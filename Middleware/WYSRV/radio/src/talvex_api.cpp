// The TALVEX radio's API slots: each answers one API request through the adapter channel
// and leaves its status and information in the request for the dispatcher to complete.
//
// An adapter answer is recorded as the request engine records it: the NDIS status, and the
// bytes written (query) or read (set), or the bytes needed when the buffer was too short.
#include <cstring>

#include "plat/byteorder.h"
#include "wys/talvex_records.h"
#include "api_answer.h"
#include "talvex.h"
#include "plat/ndis_status.h"
#include "wys/radio_oids.h"

namespace wys::talvex {
namespace {

using namespace wys::radio;

// The largest data a request to the service can carry: one 40960-byte transfer less the
// answer header.
constexpr DWORD kMaxRequestData = 40960 - WYS_API_REQUEST_OVERHEAD;

OidChannel* Adapter(RadioContext* radio) { return radio ? radio->adapter : nullptr; }

bool NeedsBiggerBuffer(DWORD status) {
  return status == NDIS_STATUS_BUFFER_TOO_SHORT || status == NDIS_STATUS_INVALID_LENGTH;
}

// An answer of `dataSize` bytes that an adapter query of `oid` fills; the answer's
// function field gets `function`.
void AdapterQueryAnswer(RadioContext* radio, RadioRequest* request, DWORD outputSize, DWORD dataSize, DWORD oid,
                        DWORD function) {
  if (!BeginAnswer(request, outputSize, dataSize, function)) return;
  BYTE* data = request->buffer + WYS_API_DATA_OFFSET;
  std::memset(data, 0, dataSize);
  DWORD done = 0;
  const DWORD status = CheckedQuery(Adapter(radio), oid, data, dataSize, &done);
  CompleteFromAdapter(request, status, done);
}

// The size of the radio's statistics block: asked with a zero-length query, which the
// driver answers with the size it needs. 0 when the answer is no usable size.
DWORD LearnStatisticsSize(RadioContext* radio) {
  OidChannel* adapter = Adapter(radio);
  if (!adapter) return 0;
  DWORD needed = 0;
  const DWORD status = adapter->Query(OID_TALVEX_RADIO_STATISTICS, nullptr, 0, &needed);
  if (!NeedsBiggerBuffer(status)) return 0;
  if (needed < kTalvexStatisticsMinimum || needed > kMaxRequestData) return 0;
  return needed;
}

}  // namespace

void GetCaps(RadioContext* radio, RadioRequest* request, DWORD outputSize) {
  if (!BeginAnswer(request, outputSize, WYS_RADIO_CAPS_SIZE, WYS_API_GET_RADIO_CAPS)) return;
  DWORD size = radio ? radio->statisticsSize.load() : 0;
  if (radio && size == 0) {
    size = LearnStatisticsSize(radio);
    radio->statisticsSize.store(size);
  }
  WYS_RadioCaps caps;
  FillTalvexCaps(&caps, size);
  std::memcpy(request->buffer + WYS_API_DATA_OFFSET, &caps, sizeof(caps));
  Complete(request, 0, WYS_API_REQUEST_OVERHEAD + WYS_RADIO_CAPS_SIZE);
}

void ApiGetCountryCode(RadioContext* radio, RadioRequest* request, DWORD outputSize) {
  AdapterQueryAnswer(radio, request, outputSize, TALVEX_COUNTRY_CODE_SIZE, OID_TALVEX_COUNTRY_CODE,
                     WYS_API_GET_STATISTICS);
}

void ApiGetCountryList(RadioContext* radio, RadioRequest* request, DWORD outputSize) {
  AdapterQueryAnswer(radio, request, outputSize, TALVEX_COUNTRY_LIST_SIZE, OID_TALVEX_COUNTRY_LIST,
                     WYS_API_GET_STATISTICS);
}

void ApiGetChannel(RadioContext* radio, RadioRequest* request, DWORD outputSize) {
  AdapterQueryAnswer(radio, request, outputSize, TALVEX_CHANNEL_SIZE, OID_TALVEX_CHANNEL, WYS_API_GET_CHANNEL);
}

void ApiGetRssi(RadioContext* radio, RadioRequest* request, DWORD outputSize) {
  AdapterQueryAnswer(radio, request, outputSize, TALVEX_RSSI_SIZE, OID_802_11_RSSI, WYS_API_GET_STATISTICS);
}

void ApiGetRetries(RadioContext* radio, RadioRequest* request, DWORD outputSize) {
  AdapterQueryAnswer(radio, request, outputSize, TALVEX_802_11_STATISTICS_SIZE, OID_802_11_STATISTICS,
                     WYS_API_GET_STATISTICS);
}

void ApiSetChannel(RadioContext* radio, RadioRequest* request) {
  DWORD length = 0;
  const BYTE* data = RequestData(request, TALVEX_CHANNEL_SIZE, &length);
  if (!data) return;
  DWORD done = 0;
  const DWORD status = CheckedSet(Adapter(radio), OID_TALVEX_SET_CHANNEL, data, TALVEX_CHANNEL_SIZE, &done);
  CompleteFromAdapter(request, status, done);
}

void ApiSetMandatoryAp(RadioContext* radio, RadioRequest* request) {
  DWORD length = 0;
  const BYTE* data = RequestData(request, 0, &length);
  if (!data) return;
  DWORD done = 0;
  const DWORD status = CheckedSet(Adapter(radio), OID_TALVEX_MANDATORY_BSSID, data, length, &done);
  CompleteFromAdapter(request, status, done);
  // The radio takes the new access point with the device command; its status is not the
  // request's.
  DeviceCommandDirect(radio);
}

void ApiGetMandatoryAp(RadioContext* radio, RadioRequest* request) {
  if (!HasBuffer(request)) return;
  if (request->bufferSize < WYS_API_DATA_OFFSET + TALVEX_MANDATORY_BSSID_SIZE) {
    CompleteInputInvalid(request);
    return;
  }
  BYTE* data = request->buffer + WYS_API_DATA_OFFSET;
  std::memset(data, 0, TALVEX_MANDATORY_BSSID_SIZE);
  DWORD done = 0;
  const DWORD status =
      CheckedQuery(Adapter(radio), OID_TALVEX_MANDATORY_BSSID, data, TALVEX_MANDATORY_BSSID_SIZE, &done);
  CompleteFromAdapter(request, status, done);
}

void ApiGetStatistics(RadioContext* radio, RadioRequest* request, DWORD outputSize) {
  if (!HasBuffer(request)) return;
  // The answer's data must hold at least the words the conversion reads.
  if (outputSize < WYS_API_REQUEST_OVERHEAD + kTalvexStatisticsMinimum) {
    const DWORD known = radio ? radio->statisticsSize.load() : 0;
    CompleteBufferTooShort(request, WYS_API_REQUEST_OVERHEAD + (known ? known : kTalvexStatisticsMinimum));
    return;
  }
  if (request->bufferSize < outputSize) {
    CompleteInputInvalid(request);
    return;
  }
  const DWORD dataSize = outputSize - WYS_API_REQUEST_OVERHEAD;
  plat::StoreLe32(request->buffer + WYS_API_TOTAL_LENGTH_OFFSET, outputSize);
  plat::StoreLe32(request->buffer + WYS_API_DATA_LENGTH_OFFSET, dataSize);
  plat::StoreLe32(request->buffer + WYS_API_FUNCTION_OFFSET, WYS_API_GET_STATISTICS);
  BYTE* data = request->buffer + WYS_API_DATA_OFFSET;
  std::memset(data, 0, dataSize);

  DWORD done = 0;
  const DWORD status = CheckedQuery(Adapter(radio), OID_TALVEX_RADIO_STATISTICS, data, dataSize, &done);
  if (NeedsBiggerBuffer(status)) {
    // The two-call protocol: tell the caller the total it needs.
    if (done > dataSize && done <= kMaxRequestData)
      CompleteBufferTooShort(request, WYS_API_REQUEST_OVERHEAD + done);
    else
      Complete(request, WYS_STATUS_FAILURE, 0);
    return;
  }
  if (status != 0) {
    CompleteFromAdapter(request, status, done);
    return;
  }
  WYS_Statistics statistics;
  if (!ConvertTalvexStatistics(data, done, &statistics)) {
    // A block too short to hold the words read: nothing of it is reported.
    std::memset(data, 0, dataSize);
    Complete(request, WYS_STATUS_FAILURE, 0);
    return;
  }
  std::memset(data, 0, dataSize);
  std::memcpy(data, &statistics, sizeof(statistics));
  Complete(request, 0, outputSize);
}

void ApiSetVoiceMode(RadioContext*, RadioRequest* request) { CompleteNotSupported(request); }

}  // namespace wys::talvex
