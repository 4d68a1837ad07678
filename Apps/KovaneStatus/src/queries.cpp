// The status queries: OIDs and the data rate through the services API, the adapter and its
// interface counters through the IP Helper. A query that fails reports no value.
#include <strings.h>
#include <cstdio>
#include <cstring>
#include <memory>
#include <shared_mutex>
#include <string>
#include <utility>

#include "kovane_status.h"
#include "plat/iphlp.h"
#include "plat/ndis_80211.h"
#include "plat/ndis_oids.h"

using kovanestatus::Trace;

// Sends one request through the given binding's services API and keeps only whether it succeeded.
// The returned byte count is dropped, so a caller that must cope with a short answer zeroes its
// buffer beforehand. No lock is taken here: the caller has to keep the binding stable during the
// call.
bool CKovaneStatus::QueryOid(const WirelessBinding& binding, DWORD oid, void* buffer, DWORD length) const {
  if (!binding.api.NdisOid) return false;
  DWORD returned = 0;
  return binding.api.NdisOid(0, oid, 0, buffer, length, &returned) == 0;
}

// Holds bindingLock_ shared for the whole request, so queries can run side by side while an
// exclusive holder cannot change live_ under them. Each call locks anew, so two queries in a row
// may see different bindings.
bool CKovaneStatus::QueryOid(DWORD oid, void* buffer, DWORD length) const {
  std::shared_lock<std::shared_mutex> guard(bindingLock_);
  return QueryOid(live_, oid, buffer, length);
}

bool CKovaneStatus::FindAdapter(const char* adapterName, AdapterRecord* record) const {
  ULONG size = 0;
  // Without a buffer the call only reports the size needed, so the overflow error is the expected
  // answer here.
  if (GetAdaptersInfo(nullptr, &size) != ERROR_BUFFER_OVERFLOW || size == 0) return false;
  std::unique_ptr<BYTE[]> block(new (std::nothrow) BYTE[size]);
  if (!block) return false;
  auto* list = reinterpret_cast<PIP_ADAPTER_INFO>(block.get());
  // The adapter list can grow between the two calls. This call then fails and the adapter counts
  // as not found; there is no retry.
  if (GetAdaptersInfo(list, &size) != ERROR_SUCCESS) return false;
  for (PIP_ADAPTER_INFO a = list; a; a = a->Next) {
    if (strcasecmp(a->AdapterName, adapterName) != 0) continue;
    std::memcpy(record->address, a->Address, sizeof record->address);
    record->addressLength = a->AddressLength;
    record->index = a->Index;
    return true;
  }
  return false;
}

bool CKovaneStatus::AdapterPresent() const {
  Trace("CKovaneStatus::Checking for WLAN Adapter\r\n");
  AdapterRecord record;
  return FindAdapter(adapterName_, &record);
}

bool CKovaneStatus::GetAPMACAddress(BYTE address[6]) const {
  if (!QueryOid(OID_802_11_BSSID, address, 6)) return false;
  Trace("CKovaneStatus::GetAPMACAddress Got Address Successfully\r\n");
  return true;
}

// The association is judged by whether the radio gives up a BSSID; the address itself is thrown
// away.
bool CKovaneStatus::Associated() const {
  BYTE address[6];
  return GetAPMACAddress(address);
}

bool CKovaneStatus::GetRssi(LONG* rssi) const {
  if (!Associated()) return false;
  LONG value = 0;
  if (!QueryOid(OID_802_11_RSSI, &value, sizeof value)) return false;
  *rssi = value;
  return true;
}

// The strength in percent of the range -100..-50 dBm.
DWORD StrengthFromRssi(LONG rssi) {
  // Clamping first keeps the sum below from going negative before it becomes unsigned. -65 gives
  // 35 * 2 = 70, -120 gives 0 and -40 gives 100.
  if (rssi < -100) rssi = -100;
  if (rssi > -50) rssi = -50;
  return DWORD(rssi + 100) * 2;
}

// A result of 0 means either no reading or a signal of -100 dBm or weaker.
DWORD CKovaneStatus::StrengthPercentage() const {
  LONG rssi = 0;
  return GetRssi(&rssi) ? StrengthFromRssi(rssi) : 0;
}

LONG CKovaneStatus::QualityLevel(char* word, size_t wordBytes) const {
  LONG level;
  const char* text;
  LONG rssi = 0;
  // The adapter is checked first because a missing one makes the signal query fail as well and
  // would show up as out of range. The limits below are strict: -80 is already FAIR, and -65 is
  // GOOD.
  if (!AdapterPresent()) {
    level = kQualityAdapterMissing;
    text = "ADAPTERMISSING";
  } else if (!GetRssi(&rssi)) {
    level = kQualityOutOfRange;
    text = "OUTOFRANGE";
  } else if (rssi < -80) {
    level = 1;
    text = "POOR";
  } else if (rssi < -70) {
    level = 2;
    text = "FAIR";
  } else if (rssi < -60) {
    level = 3;
    text = "GOOD";
  } else if (rssi < -50) {
    level = 4;
    text = "VERY_GOOD";
  } else {
    level = 5;
    text = "EXCELLENT";
  }
  // A word that does not fit with its NUL is left out whole, not cut, and the caller's buffer
  // stays as it was. "VERY_GOOD" needs 10 bytes. The level is returned either way.
  if (word && std::strlen(text) < wordBytes) std::snprintf(word, wordBytes, "%s", text);
  return level;
}

bool CKovaneStatus::GetSsid(char ssid[33]) const {
  NDIS_802_11_SSID answer = {};
  if (!QueryOid(OID_802_11_SSID, &answer, sizeof answer)) return false;
  // At most 32 bytes are taken, which leaves the last byte of ssid for the NUL.
  const size_t n = answer.SsidLength < 32 ? answer.SsidLength : 32;
  std::memcpy(ssid, answer.Ssid, n);
  ssid[n] = 0;
  return true;
}

bool CKovaneStatus::GetChannel(DWORD* channel) const {
  NDIS_802_11_CONFIGURATION config = {};
  if (!QueryOid(OID_802_11_CONFIGURATION, &config, sizeof config)) return false;
  // The frequency is in kHz, with channels 5 MHz apart: 2437000 gives 25000 / 5000 + 1 = 6, and
  // 5180000 gives 36. Channel 14 lies off that spacing, so it has its own case.
  const DWORD f = config.DSConfig;
  if (f >= 2412000 && f <= 2472000)
    *channel = (f - 2412000) / 5000 + 1;
  else if (f == 2484000)
    *channel = 14;
  else if (f >= 5000000)
    *channel = (f - 5000000) / 5000;
  else
    return false;
  return true;
}

DWORD CKovaneStatus::PowerMode() const {
  DWORD mode = 0;
  return QueryOid(OID_802_11_POWER_MODE, &mode, sizeof mode) ? mode : kPowerModeUnknown;
}

bool CKovaneStatus::CurrentLinkSpeed(DWORD* rate) const {
  std::shared_lock<std::shared_mutex> guard(bindingLock_);
  if (!live_.api.GetCurrentDataRate) return false;
  DWORD value = 0;
  if (live_.api.GetCurrentDataRate(0, &value) != 0) return false;
  *rate = value;
  return true;
}

void CKovaneStatus::ByteCounts(DWORD* sent, DWORD* received) const {
  *sent = *received = 0;
  AdapterRecord record;
  if (!FindAdapter(adapterName_, &record)) return;
  MIB_IFROW row;
  std::memset(&row, 0, sizeof row);
  // GetIfEntry picks the interface by this index, which is looked up afresh on each call. The
  // octet counters are 32 bits wide and wrap around.
  row.dwIndex = record.index;
  if (GetIfEntry(&row) != NO_ERROR) return;
  *sent = row.dwOutOctets;
  *received = row.dwInOctets;
}
