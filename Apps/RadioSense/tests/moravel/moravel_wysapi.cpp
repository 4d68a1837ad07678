// A services API whose radio is the Moravel radio, for RadioSense's tests: the twelve entry
// points RadioSense binds, answering from fixed data. Its driver fills the manufacturing
// request's strings as its descriptors ask, one of them claiming more than its field holds,
// and answers the media request with a counting pattern.
#include <cstring>

#include "plat/ndis_oids.h"
#include "radiosense/radiosense.h"
#include "wysapi/wysapi.h"

namespace {

void putString(BYTE* request, int index, const char* text, WORD claimed) {
  BYTE* d = request + K57_MORAVEL_DESCRIPTORS_AT + index * K57_MORAVEL_DESCRIPTOR_SIZE;
  WORD max = 0;
  DWORD offset = 0;
  std::memcpy(&max, d + 2, 2);
  std::memcpy(&offset, d + 4, 4);
  const size_t at = size_t(d - request) + offset;
  const size_t n = std::strlen(text);
  if (at + n <= K57_MORAVEL_REQUEST_SIZE) std::memcpy(request + at, text, n);
  std::memcpy(d, &claimed, 2);
}

}  // namespace

extern "C" {

KV_EXPORT DWORD WYS_InitAPI(LPCWSTR) { return 0; }
KV_EXPORT DWORD WYS_GetAdapterInfo(DWORD, WYS_AdapterInfo* info) {
  std::memset(info, 0, sizeof *info);
  const BYTE mac[6] = {0x00, 0x40, 0x96, 0x01, 0x02, 0x03};
  std::memcpy(info->MacAddress, mac, 6);
  return 0;
}
KV_EXPORT DWORD WYS_GetSignalQuality(DWORD, DWORD* q) {
  *q = 3;
  return 0;
}
KV_EXPORT DWORD WYS_80211Oid(DWORD, DWORD, void*, DWORD, DWORD*) { return 0xC00000BB; }
KV_EXPORT DWORD WYS_NdisOid(DWORD, DWORD oid, DWORD set, void* buffer, DWORD length, DWORD* returned) {
  BYTE* b = static_cast<BYTE*>(buffer);
  if (set || length != K57_MORAVEL_REQUEST_SIZE) return 0xC00000BB;
  if (oid == OID_MORAVEL_MFG_INFO) {
    putString(b, 0, "Moravel 11b", 11);
    putString(b, 1, "K57-2", 5);
    // A length beyond the field: cut to its 32 bytes.
    putString(b, 2, "FW 4.1.7 build 2231 of the radio", 200);
    putString(b, 3, "SN-00042", 8);
    *returned = length;
    return 0;
  }
  if (oid == OID_MORAVEL_MEDIA_CONFIG) {
    for (DWORD i = 12; i < 72; ++i) b[i] = BYTE(i);
    *returned = length;
    return 0;
  }
  return 0xC00000BB;
}
KV_EXPORT DWORD WYS_GetStatistics(DWORD, WYS_Statistics*) { return 5207; }
KV_EXPORT DWORD WYS_GetRSSI(DWORD, LONG* rssi) {
  *rssi = -60;
  return 0;
}
KV_EXPORT DWORD WYS_GetAPAddress(DWORD, BYTE*) { return 5206; }
KV_EXPORT DWORD WYS_GetNetworkStatus(DWORD, DWORD* associated) {
  *associated = 0;
  return 0;
}
KV_EXPORT DWORD WYS_GetAPIVersion(WCHAR* version) {
  std::memset(version, 0, WYSAPI_VERSION_TEXT_UNITS * sizeof(WCHAR));
  return 0xC0010015;
}
KV_EXPORT DWORD WYS_SetVoiceMode(DWORD, WORD) { return 0; }
KV_EXPORT DWORD WYS_GetRadioCaps(DWORD, WYS_RadioCaps* caps) {
  std::memset(caps, 0, sizeof *caps);
  caps->dwHardwareType = WYS_RADIO_HW_MORAVEL;
  const char16_t name[] = u"ZEPHRAD1-LONG-RADIO-NAME";
  std::memcpy(caps->szRadioName, name, sizeof caps->szRadioName);
  return 0;
}

}  // extern "C"
