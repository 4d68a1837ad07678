// The adapter and status queries: adapters, the active profile, the allowed NDIS OIDs, signal
// strength and quality, the network and access-point lists, and the version lists.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "kapi/errors.h"
#include "kapi/service_lists.h"
#include "kapi/status.h"
#include "kvcrypto/wipe.h"
#include "plat/byteorder.h"
#include "plat/codepage.h"
#include "plat/sync.h"
#include "wys/api_records.h"
#include "wys/profile.h"

namespace kapi {

namespace {

// ---- Service answers ------------------------------------------------------------------------

constexpr DWORD kServiceNotAssociated = WYS_ERROR_NOT_ASSOCIATED;  // 5223
// Treated like the not-associated status by IsNotAssociated, so the signal queries answer "no
// signal" for it instead of failing.
constexpr DWORD kRadioNotReady = WYS_STATUS_ADAPTER_NOT_READY;     // 0xC0010011

// The adapter enumeration and the version table: kapi/service_lists.h.

// Extended version answers: a 164-byte header, then records of 528 bytes.
constexpr DWORD kVersionExHeader = sizeof(KAPI_KovaneVersionExHeader_1);
constexpr DWORD kVersionExRecord = sizeof(KAPI_KovaneVersionExInfo_1);
// These sizes are also the byte layout of the service's answer and of the caller's buffer, so a
// change in packing or in a field must stop the build here.
static_assert(kVersionExHeader == 164 && kVersionExRecord == 528);

// The most extended version records an answer can carry.
constexpr DWORD kMaxVersionExRows = (kMaxServiceAnswer - kVersionExHeader) / kVersionExRecord;

// Sizes of the public answers.
constexpr DWORD kAdapterEntry = sizeof(KAPI_AdapterLink_1) + sizeof(KAPI_WLANAdapterID_1);  // 284
// Not a multiple of four, so the records that follow the header can lie unaligned; PutRecord
// copies bytes for that reason.
constexpr DWORD kAdapterListHeader = sizeof(KAPI_AdapterIDHeader_1);                        // 142
constexpr DWORD kVersionInfo = sizeof(KAPI_KovaneVersionInfo_1);                            // 520
constexpr DWORD kVersionListHeader = sizeof(KAPI_KovaneVersionHeader_1);                    // 140
constexpr DWORD kListEntry = sizeof(KAPI_SSIDInformation_1);                                // 240
// Fixes only the sizes announced to callers. A larger buffer can receive more entries, because
// ConvertScanList is limited by the room it is given.
constexpr DWORD kMaxListEntries = 128;
constexpr DWORD kSsidListSize = sizeof(KAPI_SSIDListHeader_1) + kMaxListEntries * kListEntry;    // 30862
constexpr DWORD kApListSize = sizeof(KAPI_APorPeerListHeader_1) + kMaxListEntries * kListEntry;  // 30928
constexpr DWORD kVersionExOneComponent = kVersionExHeader + kVersionExRecord;                    // 692
static_assert(kAdapterEntry == 284 && kVersionInfo == 520 && kListEntry == 240);
static_assert(kSsidListSize == 30862 && kApListSize == 30928);

// Scan entry of the service (the NDIS layout).
constexpr DWORD kEntryMac = 4;
constexpr DWORD kEntrySsidLength = 12;
// The name field ends where kEntryPrivacy begins: 16 + kMaxSsidBytes = 48. A longer length must
// therefore be clipped before the name is read.
constexpr DWORD kEntrySsid = 16;
constexpr DWORD kEntryPrivacy = 48;
constexpr DWORD kEntryRssi = 52;
constexpr DWORD kEntryNetworkType = 56;
constexpr DWORD kEntryDsConfig = 72;
constexpr DWORD kEntryInfrastructure = 92;
constexpr DWORD kMaxSsidBytes = 32;

// Network types in use of a scan entry.
constexpr DWORD kNetworkDs = 1;
constexpr DWORD kNetworkOfdm5 = 2;
constexpr DWORD kNetworkOfdm24 = 3;

// Each row pairs an OID with the least output length its data request accepts, which is also the
// size reported to callers. An OID without a row is refused by the NDIS handlers below. Row order
// has no meaning, as the lookup scans the whole table.
constexpr AllowedOid kAllowedOids[] = {
    {0x0D010101, 6},      // OID_802_11_BSSID
    {0x0D010102, 36},     // OID_802_11_SSID
    {0x0D010108, 4},      // OID_802_11_INFRASTRUCTURE_MODE
    {0x0D010204, 4},      // OID_802_11_NETWORK_TYPE_IN_USE
    {0x0D010205, 4},      // OID_802_11_TX_POWER_LEVEL
    {0x0D010206, 4},      // OID_802_11_RSSI
    {0x0D010209, 4},      // OID_802_11_FRAGMENTATION_THRESHOLD
    {0x0D01020A, 4},      // OID_802_11_RTS_THRESHOLD
    {0x0D01020B, 4},      // OID_802_11_NUMBER_OF_ANTENNAS: answered here
    {0x0D010211, 32},     // OID_802_11_CONFIGURATION
    {0x0D010216, 4},      // OID_802_11_POWER_MODE
    {0x0D010217, 15876},  // OID_802_11_BSSID_LIST: queried after a pause
    {0x0D020212, 104},    // OID_802_11_STATISTICS
    {0x0D01011A, 0},      // OID_802_11_BSSID_LIST_SCAN: set only
};
constexpr DWORD kOidNumberOfAntennas = 0x0D01020B;
constexpr DWORD kOidBssidList = 0x0D010217;
constexpr DWORD kOidBssidListScan = 0x0D01011A;
constexpr DWORD kAntennas = 2;

// ---- Helpers ------------------------------------------------------------------------------

DWORD Session(const KapiCall& call) { return call.ctx->Session.dwSession; }

// Waits on an event instead of sleeping, so the pause ends early if the event is signalled. The
// result is ignored: the caller goes on in both cases.
void Pause(DWORD ms) { WaitForSingleObject(WaitEvent(), ms); }

DWORD LoadWord(const BYTE* p) { return plat::LoadLe32(p); }

// Copies bytes instead of writing through a typed pointer, because offset may not suit the
// alignment of Record. The caller must have checked that offset + sizeof record fits the buffer.
template <typename Record>
void PutRecord(void* out, size_t offset, const Record& record) {
  std::memcpy(static_cast<BYTE*>(out) + offset, &record, sizeof record);
}

// Returns an aligned copy of a record that may lie anywhere in a byte buffer; sizeof(Record) bytes
// must be readable at `in`.
template <typename Record>
Record GetRecord(const void* in) {
  Record record;
  std::memcpy(&record, in, sizeof record);
  return record;
}

// Copies at most N - 1 characters and fills the rest with zeros, so the field is terminated and
// carries no leftover bytes to the caller. The bound is tested before text[i], so a source of N or
// more characters is not read past its first N - 1.
template <size_t N>
void SetName(WCHAR (&field)[N], const WCHAR* text) {
  size_t i = 0;
  for (; i + 1 < N && text[i]; ++i) field[i] = text[i];
  for (; i < N; ++i) field[i] = 0;
}

// Copies a text of `units` units from a service record (little-endian UTF-16) into a field,
// terminated within the field.
template <size_t N>
void CopyText(WCHAR (&field)[N], const BYTE* from, DWORD units) {
  // Stops at whichever comes first: the last place in the field, `units` source units, or a zero
  // unit. The source therefore needs no terminator if it is `units` long.
  size_t i = 0;
  for (; i + 1 < N && i < units; ++i) {
    WCHAR c = WCHAR(plat::LoadLe16(from + 2 * i));
    if (c == 0) break;
    field[i] = c;
  }
  for (; i < N; ++i) field[i] = 0;
}

// Needs four writable bytes at call.out and leaves bytesReturned alone, so handlers that report a
// length set it themselves.
DWORD StoreOutputWord(KapiCall& call, DWORD value) {
  std::memcpy(call.out, &value, sizeof value);
  return kErrSuccess;
}

// The adapter handle of a record input (at offset 136): must be 1.
DWORD CheckRecordAdapter(const KapiCall& call) {
  // The handlers that take a record run this first and read the rest of the input only after it
  // succeeds.
  DWORD adapter;
  std::memcpy(&adapter, static_cast<const BYTE*>(call.in) + sizeof(KAPI_StructHeader), sizeof adapter);
  return adapter == 1 ? kErrSuccess : DWORD(kErrAdapterNotFound);
}

// ---- Counts ---------------------------------------------------------------------------------

// The buffer-size rule of the extended list: one component needs one record, and the whole
// list what the service counts.
DWORD VersionExSize(KapiCall& call, DWORD* size, DWORD* count) {
  // A single component and a header-only query both get room for one record, 164 + 528 = 692
  // bytes, without asking the service; *count then stays 0. For the whole list, 3 components give
  // 3 * 528 + 164 = 1748.
  auto query = GetRecord<KAPI_KovaneVersionExQuery_1>(call.in);
  *count = 0;
  if (query.dwComponentID != KAPI_GET_ALL_COMPONENT_ID) {
    *size = kVersionExOneComponent;
    return kErrSuccess;
  }
  // The maximum keeps the product below within kMaxServiceAnswer, so the size cannot overflow.
  if (DWORD e = AskCount(call, WYS_API_GET_VERSION_EX_SIZE, kMaxVersionExRows, count)) return e;
  call.ctx->dwVersionCount = *count;
  *size = *count * kVersionExRecord + kVersionExHeader;
  return kErrSuccess;
}

// Turns a failed allocation into a flag, so no exception leaves the handlers from here. When *ok
// is false the returned vector is empty and must not be used.
std::vector<BYTE> Allocate(size_t size, bool* ok) {
  std::vector<BYTE> buffer;
  try {
    buffer.assign(size, 0);
    *ok = true;
  } catch (const std::bad_alloc&) {
    *ok = false;
  }
  return buffer;
}

// ---- Lists ----------------------------------------------------------------------------------

// Starts a scan, waits for it, asks for the list with `request` and converts it after the
// header of `headerSize` bytes (cleared, version 1, `headerType`).
DWORD ListData(KapiCall& call, DWORD function, const void* request, DWORD requestLength, DWORD headerSize,
               DWORD headerType) {
  const KAPI_WysApiTable& api = WysApi();
  // The scan request carries no data and only starts the scan. The pause after it gives the radio
  // time to find networks before the list is read.
  if (DWORD status = api.PropOID(Session(call), WYS_API_SET_SCAN, nullptr, 0, nullptr, 0))
    return ServiceFailure(status);
  Pause(kScanPauseMs);
  bool ok = false;
  // The zero fill matters: where the service writes no entry, the length word stays 0 and
  // ConvertScanList stops there.
  std::vector<BYTE> answer = Allocate(kScanListSize, &ok);
  if (!ok) return kErrMemoryAllocation;
  if (DWORD status = api.PropOID(Session(call), function, request, requestLength, answer.data(), kScanListSize))
    return ServiceFailure(status);
  // Guards the header writes below and keeps outLength - headerSize from wrapping around to a huge
  // room.
  if (call.outLength < headerSize) return kErrOutputTooShort;
  auto* out = static_cast<BYTE*>(call.out);
  std::memset(out, 0, headerSize);
  const DWORD version = 1;
  std::memcpy(out, &version, sizeof version);
  std::memcpy(out + 4, &headerType, sizeof headerType);
  const DWORD entries = ConvertScanList(answer, out + headerSize, call.outLength - headerSize);
  // Does not truncate, because ConvertScanList stops at 0xFFFF entries.
  const WORD count = WORD(entries);
  // The same offset serves both kinds of header, so the network header and the access-point header
  // must keep numEntries in the same place.
  std::memcpy(out + offsetof(KAPI_SSIDListHeader_1, numEntries), &count, sizeof count);
  if (call.bytesReturned) *call.bytesReturned = headerSize + entries * kListEntry;
  return kErrSuccess;
}

}  // namespace

// ---- Conversions -----------------------------------------------------------------------------

std::span<const AllowedOid> AllowedOids() { return kAllowedOids; }

// Returns a pointer into the static table, which stays valid for the whole run, or null for an OID
// that is not listed.
const AllowedOid* FindAllowedOid(DWORD oid) {
  for (const AllowedOid& row : kAllowedOids)
    if (row.oid == oid) return &row;
  return nullptr;
}

// Each limit belongs to the better class: -81 is poor, -80 is fair, -70 is good, -60 is very good
// and -50 is excellent.
DWORD SignalQualityOf(LONG rssi) {
  if (rssi < -80) return KAPI_SIGNAL_POOR;
  if (rssi < -70) return KAPI_SIGNAL_FAIR;
  if (rssi < -60) return KAPI_SIGNAL_GOOD;
  if (rssi < -50) return KAPI_SIGNAL_VERYGOOD;
  return KAPI_SIGNAL_EXCELLENT;
}

// Covers both statuses that mean there is no link to measure, as opposed to a request that really
// failed.
bool IsNotAssociated(DWORD status) { return status == kServiceNotAssociated || status == kRadioNotReady; }

// Needs a whole scan entry at `entry`. Clearing the record first means that fields not set below,
// such as the channel of an unknown network type, read as 0.
void ConvertScanEntry(const BYTE* entry, KAPI_SSIDInformation_1* info) {
  std::memset(info, 0, sizeof *info);
  info->dwVersion = KAPI_SSID_INFORMATION_1_VERSION;
  info->dwType = KAPI_SSID_INFORMATION_TYPE;
  std::memcpy(info->macAddr, entry + kEntryMac, sizeof info->macAddr);
  // The length comes from the entry itself, so it is clipped to the 32 bytes the name field holds.
  const DWORD ssidLength = std::min(LoadWord(entry + kEntrySsidLength), kMaxSsidBytes);
  // Zeroed because a conversion with an explicit length writes no terminator. An empty name skips
  // the conversion, which rejects a length of 0, and stays blank.
  WCHAR ssid[KAPI_MAX_SSID_LENGTH] = {};
  if (ssidLength > 0)
    MultiByteToWideChar(CP_ACP, 0, reinterpret_cast<const char*>(entry + kEntrySsid), int(ssidLength), ssid,
                        int(kMaxSsidBytes));
  std::memcpy(info->pszSSID, ssid, sizeof info->pszSSID);
  const LONG rssi = LONG(LoadWord(entry + kEntryRssi));
  info->nSignalStrength = rssi;
  info->dwSignalQuality = KAPI_SIGNAL_QUALITY(SignalQualityOf(rssi));
  info->bSecurityEnabled = LoadWord(entry + kEntryPrivacy);
  const DWORD infrastructure = LoadWord(entry + kEntryInfrastructure);
  // 0 and 1 pass through unchanged; any other value becomes 2.
  info->dwOpMode = KAPI_WLAN_NETWORK_TYPE(infrastructure <= 1 ? infrastructure : 2);
  // The entry holds kHz and the public record MHz: 2437000 becomes 2437. The channel formulas
  // below work on the MHz value.
  const DWORD frequency = LoadWord(entry + kEntryDsConfig) / 1000;
  info->dwFrequency = frequency;
  switch (LoadWord(entry + kEntryNetworkType)) {
    case kNetworkDs:
      info->dw80211Type = KAPI_802_11b;
      break;
    case kNetworkOfdm5:
      info->dw80211Type = KAPI_802_11a;
      break;
    case kNetworkOfdm24:
      info->dw80211Type = KAPI_802_11g;
      break;
    default:
      info->dw80211Type = KAPI_802_11_UNKNOWN;
      break;
  }
  if (info->dw80211Type == KAPI_802_11a) {
    // From 5000 MHz up, channels count in steps of 5 from 5000: 5180 gives 36. The band below is
    // numbered separately: 4920 gives 10 / 5 + 238 = 240.
    info->dwChannel = frequency >= 5000 ? (frequency - 5000) / 5 : (frequency - 4910) / 5 + 238;
  } else if (info->dw80211Type != KAPI_802_11_UNKNOWN) {
    // 2437 gives 30 / 5 = 6. Channel 14 lies off the 5 MHz grid, and the formula would give 15 for
    // 2484, so it is handled on its own.
    info->dwChannel = frequency == 2484 ? 14 : (frequency - 2407) / 5;
  }
}

// Writes as many whole entries as fit into `room` and returns their number; the rest are dropped
// without an error. With room for 500 bytes, two entries (480) are written and a third, which
// would need 720, is not.
DWORD ConvertScanList(std::span<const BYTE> answer, BYTE* out, DWORD room) {
  DWORD written = 0;
  for (size_t offset = 0; offset + kScanEntrySize <= answer.size(); offset += kScanEntrySize) {
    const BYTE* entry = answer.data() + offset;
    // Each entry begins with its own length. A different value marks the end of the list, or a
    // layout this fixed stride cannot step through.
    if (LoadWord(entry) != kScanEntrySize) break;
    if (DWORD(written + 1) * kListEntry > room || written == 0xFFFF) break;
    // Built in a local record and then copied, since the place in `out` may be unaligned.
    KAPI_SSIDInformation_1 info;
    ConvertScanEntry(entry, &info);
    std::memcpy(out + written * kListEntry, &info, sizeof info);
    ++written;
  }
  return written;
}

// ---- Adapters ------------------------------------------------------------------------------

DWORD HandleAdapterBufferSize(KapiCall& call) {
  // Also refreshes the adapter count in the context, which HandleAdapterEnumData uses as its
  // capacity. Two adapters give 2 * 284 + 142 = 710.
  DWORD n = 0;
  if (DWORD e = AdapterCount(call, &n)) return e;
  return StoreOutputWord(call, n * kAdapterEntry + kAdapterListHeader);
}

DWORD HandleAdapterEnumData(KapiCall& call) {
  AdapterList list;
  // Uses the count remembered by the last AdapterCount instead of asking again. If it is 0, the
  // answer is just the 142-byte header with no adapters.
  if (DWORD e = ReadAdapterList(call, call.ctx->dwAdapterCount, &list)) return e;
  const DWORD count = list.count;
  const DWORD required = count * kAdapterEntry + kAdapterListHeader;
  if (call.outLength < required) return kErrOutputTooShort;

  KAPI_AdapterIDHeader_1 header{};
  header.dwVersion = KAPI_ADAPTER_ID_HEADER_1_VERSION;
  header.dwType = KAPI_ADAPTER_ID_HEADER_TYPE;
  SetName(header.pszFName, u"Adapter ID Generic Header");
  header.dwBufferSizeFilled = required;
  header.numAdapters = WORD(count);
  PutRecord(call.out, 0, header);
  // The answer is laid out as header, then all links, then all ids, so the first id starts after
  // the last link. Link i refers to id i.
  const DWORD idsAt = kAdapterListHeader + count * sizeof(KAPI_AdapterLink_1);
  for (DWORD i = 0; i < count; ++i) {
    const DWORD idOffset = idsAt + i * sizeof(KAPI_WLANAdapterID_1);
    KAPI_AdapterLink_1 link{};
    link.dwVersion = KAPI_ADAPTER_LINK_1_VERSION;
    link.dwType = KAPI_ADAPTER_LINK_TYPE;
    SetName(link.pszFName, u"Points to the Adapter Data Structures");
    link.adapterType = ADAPTER_TYPE_WLAN;
    link.Pointer.pWLANAdapterID = idOffset;  // the id's offset in this same buffer
    PutRecord(call.out, kAdapterListHeader + i * sizeof(KAPI_AdapterLink_1), link);
    KAPI_WLANAdapterID_1 id{};
    id.dwVersion = KAPI_WLAN_ADAPTER_ID_1_VERSION;
    id.dwType = KAPI_WLAN_ADAPTER_ID_TYPE;
    SetName(id.pszFName, u"WirelessLAN Adapter Identifier");
    id.dwAdapterHandle = list.Handle(i);
    PutRecord(call.out, idOffset, id);
  }
  return kErrSuccess;
}

DWORD HandleAdapterInfo(KapiCall& call) {
  WYS_AdapterInfo info{};
  if (DWORD status = WysApi().GetAdapterInfo(Session(call), &info)) return ServiceFailure(status);
  // Writes just the fields below, straight into the caller's buffer; its other bytes keep their
  // contents.
  auto* out = static_cast<BYTE*>(call.out);
  const DWORD version = KAPI_ADAPTER_INFO_1_VERSION;
  const DWORD type = KAPI_ADAPTER_INFORMATION_TYPE;
  std::memcpy(out + offsetof(KAPI_AdapterInfo_1, dwVersion), &version, sizeof version);
  std::memcpy(out + offsetof(KAPI_AdapterInfo_1, dwType), &type, sizeof type);
  const DWORD handle = 1;  // the one adapter
  std::memcpy(out + offsetof(KAPI_AdapterInfo_1, dwAdapterHandle), &handle, sizeof handle);
  std::memcpy(out + offsetof(KAPI_AdapterInfo_1, macAddr), info.MacAddress, KAPI_MAC_ADDRESS);
  return kErrSuccess;
}

DWORD HandleAdapterStatistics(KapiCall& call) {
  WYS_Profile profile;
  std::memset(&profile, 0, sizeof profile);
  // The version is filled in before the call, while every other field starts as zero.
  profile.dwVersion = WYS_PROFILE_VERSION;
  DWORD status = WysApi().GetCurrentProfile(Session(call), &profile);
  KAPI_AdapterStat_1 stat{};
  // A failure does not return here, because the wipe below has to run on both paths. The output is
  // left untouched in that case.
  if (status == 0) {
    stat.dwVersion = KAPI_ADAPTER_STAT_1_VERSION;
    stat.dwType = KAPI_ADAPTER_STAT_TYPE;
    SetName(stat.pszFName, u"Ndis Adapter Specific Stats");
    SetName(stat.pszActiveWLANProfileID, profile.pszProfileID);
    SetName(stat.pszActiveWLANProfileFriendlyName, profile.pszName);
    PutRecord(call.out, 0, stat);
  }
  kvcrypto::SecureWipe(&profile, sizeof profile);  // the profile holds secrets
  return status == 0 ? DWORD(kErrSuccess) : ServiceFailure(status);
}

DWORD HandleAdapterProfileSetting(KapiCall& call) { return CheckRecordAdapter(call); }

// ---- NDIS OIDs -------------------------------------------------------------------------------

DWORD HandleNdisStatBufferSize(KapiCall& call) {
  if (DWORD e = CheckRecordAdapter(call)) return e;
  auto query = GetRecord<KAPI_AdapterNDISStat_1>(call.in);
  // For the set-only scan OID this reports a size of 0, since its row has no answer.
  const AllowedOid* row = FindAllowedOid(query.dwOid);
  if (!row) return kErrOidNotAllowed;
  return StoreOutputWord(call, row->size);
}

DWORD HandleNdisStatGetData(KapiCall& call) {
  if (DWORD e = CheckRecordAdapter(call)) return e;
  auto query = GetRecord<KAPI_AdapterNDISStat_1>(call.in);
  const AllowedOid* row = FindAllowedOid(query.dwOid);
  // The scan OID is in the table but has nothing to read, so it is refused just like an unlisted
  // one.
  if (!row || row->oid == kOidBssidListScan) return kErrOidNotAllowed;
  if (!call.out) return kErrInvalidOutputBuffer;
  if (call.outLength < row->size) return kErrOutputTooShort;
  // Answered without the service. It comes after the length check, which guarantees the four bytes
  // being written.
  if (row->oid == kOidNumberOfAntennas) return StoreOutputWord(call, kAntennas);
  // Gives a scan started shortly before through HandleNdisStatSetData time to fill the list.
  if (row->oid == kOidBssidList) Pause(kBssidListPauseMs);
  DWORD returned = 0;
  // The third argument selects the direction: 0 reads here, 1 sets in HandleNdisStatSetData.
  if (DWORD status = WysApi().NdisOid(Session(call), row->oid, 0, call.out, call.outLength, &returned))
    return ServiceFailure(status);
  return kErrSuccess;
}

DWORD HandleNdisStatSetData(KapiCall& call) {
  if (DWORD e = CheckRecordAdapter(call)) return e;
  auto query = GetRecord<KAPI_AdapterNDISStat_1>(call.in);
  const AllowedOid* row = FindAllowedOid(query.dwOid);
  if (!row) return kErrOidNotAllowed;
  // Tested before the OID is known to be settable, so the error depends on the length: the 6-byte
  // BSSID with an outLength of 4 gives kErrOutputTooShort, and with 6 gives kErrOidNotAllowed. The
  // scan OID needs 0 bytes and passes.
  if (call.outLength < row->size) return kErrOutputTooShort;
  if (row->oid != kOidBssidListScan) return kErrOidNotAllowed;
  // The scan takes no parameters; one zero byte stands as its data.
  BYTE data = 0;
  DWORD returned = 0;
  if (DWORD status = WysApi().NdisOid(Session(call), row->oid, 1, &data, sizeof data, &returned))
    return ServiceFailure(status);
  return kErrSuccess;
}

// ---- Signal ----------------------------------------------------------------------------------

DWORD HandleSignalStrength(KapiCall& call) {
  LONG rssi = 0;
  DWORD status = WysApi().GetRSSI(Session(call), &rssi);
  // Having no link is a normal answer: the caller gets kNoSignalDbm and success. Any other failing
  // status becomes an error and writes nothing.
  if (IsNotAssociated(status)) {
    rssi = kNoSignalDbm;
  } else if (status != 0) {
    return ServiceFailure(status);
  }
  std::memcpy(call.out, &rssi, sizeof rssi);
  return kErrSuccess;
}

DWORD HandleSignalQuality(KapiCall& call) {
  const KAPI_WysApiTable& api = WysApi();
  DWORD associated = 0;
  // The association is checked first, and quality is requested only when associated is exactly 1.
  // In the other cases that are not errors, the KAPI_NOSIGNAL set below stands.
  DWORD status = api.GetNetworkStatus(Session(call), &associated);
  DWORD quality = KAPI_NOSIGNAL;
  if (status != 0 && !IsNotAssociated(status)) return ServiceFailure(status);
  if (status == 0 && associated == 1) {
    status = api.GetSignalQuality(Session(call), &quality);
    if (IsNotAssociated(status)) {
      quality = KAPI_NOSIGNAL;  // the association ended in between
    } else if (status != 0) {
      return ServiceFailure(status);
    }
  }
  return StoreOutputWord(call, quality);
}

// ---- Network and access-point lists ---------------------------------------------------------

DWORD HandleSsidListBufferSize(KapiCall& call) {
  if (DWORD e = CheckRecordAdapter(call)) return e;
  if (call.bytesReturned) *call.bytesReturned = sizeof(DWORD);
  // A fixed size, 142 + 128 * 240 = 30862, given without a scan, because the number of networks is
  // not known until the list is read.
  return StoreOutputWord(call, kSsidListSize);
}

DWORD HandleApOrPeerListBufferSize(KapiCall& call) {
  if (DWORD e = CheckRecordAdapter(call)) return e;
  if (call.bytesReturned) *call.bytesReturned = sizeof(DWORD);
  return StoreOutputWord(call, kApListSize);
}

DWORD HandleSsidListData(KapiCall& call) {
  if (DWORD e = CheckRecordAdapter(call)) return e;
  auto query = GetRecord<KAPI_SSIDListQuery_1>(call.in);
  // The filter flags are the whole request; they pass to the service unchanged and no filtering
  // happens here.
  const DWORD filter = query.dwFilterFlags;
  return ListData(call, WYS_API_GET_SSID_LIST, &filter, sizeof filter, sizeof(KAPI_SSIDListHeader_1),
                  KAPI_SSID_LIST_HEADER_TYPE);
}

DWORD HandleApOrPeerListData(KapiCall& call) {
  if (DWORD e = CheckRecordAdapter(call)) return e;
  auto query = GetRecord<KAPI_APorPeerListQuery_1>(call.in);
  // The SSID as the caller gave it: at most 32 characters, terminated or not.
  DWORD units = 0;
  while (units < kMaxSsidBytes && query.pszSSID[units] != 0) ++units;
  // The request holds the operation mode at 0, the name length at 4 and the name from 8 on. With
  // no name, the length and the name bytes stay zero, and the conversion is skipped because it
  // rejects an empty source.
  BYTE request[WYS_SSID_REQUEST_SIZE] = {};
  plat::StoreLe32(request, DWORD(query.dwOpMode));
  plat::StoreLe32(request + 4, units);
  if (units > 0)
    WideCharToMultiByte(CP_ACP, 0, query.pszSSID, int(units), reinterpret_cast<char*>(request + 8), int(kMaxSsidBytes),
                        nullptr, nullptr);
  return ListData(call, WYS_API_GET_AP_PEER_LIST, request, sizeof request, sizeof(KAPI_APorPeerListHeader_1),
                  KAPI_AP_OR_PEER_LIST_HEADER_TYPE);
}

// ---- Versions --------------------------------------------------------------------------------

DWORD HandleVersionBufferSize(KapiCall& call) {
  DWORD n = 0;
  if (DWORD e = VersionCount(call, &n)) return e;
  // Three rows give 3 * 520 + 140 = 1700 bytes.
  return StoreOutputWord(call, n * kVersionInfo + kVersionListHeader);
}

DWORD HandleVersionData(KapiCall& call) {
  DWORD n = 0;
  // Counted anew instead of relying on an earlier size query, so the length check and the table
  // capacity rest on the same number.
  if (DWORD e = VersionCount(call, &n)) return e;
  if (call.outLength < n * kVersionInfo + kVersionListHeader) return kErrOutputTooShort;
  VersionTable table;
  if (DWORD e = ReadVersionTable(call, n, &table)) return e;
  // May be less than n if the service now returns fewer rows; the header then states the rows
  // really present.
  const DWORD rows = table.count;
  std::memset(call.out, 0, call.outLength);
  KAPI_KovaneVersionHeader_1 header{};
  header.dwVersion = KAPI_KOVANE_VERSION_HEADER_1_VERSION;
  header.dwType = KAPI_KOVANE_VERSION_HEADER_TYPE;
  SetName(header.pszFName, u"Kovane Version Information Header");
  header.dwNumVersionInfo = rows;
  PutRecord(call.out, 0, header);
  for (DWORD i = 0; i < rows && kVersionListHeader + (i + 1) * kVersionInfo <= call.outLength; ++i) {
    const BYTE* row = table.Row(i);
    const DWORD kind = table.Kind(i);
    KAPI_KovaneVersionInfo_1 info{};
    info.dwVersion = KAPI_KOVANE_VERSION_INFO_1_VERSION;
    info.dwType = KAPI_KOVANE_VERSION_INFO_TYPE;
    SetName(info.pszFName, u"Adapter Specfic Information");
    // The kind decides which texts are taken from the row: one kind has none, one has path and
    // name, and the rest also have a version. Texts that are skipped stay empty, as info starts
    // zeroed.
    if (kind != kVersionKindNoTexts) {
      CopyText(info.pszPath, row + WYS_VERSION_ROW_FAMILY, KAPI_MAX_MODULE_PATH_SIZE);
      CopyText(info.pszFriendlyCompName, row + WYS_VERSION_ROW_COMPONENT, KAPI_MAX_MODULE_FNAME_SIZE);
      if (kind != kVersionKindPathAndName)
        CopyText(info.pszVersionStr, row + WYS_VERSION_ROW_VERSION, KAPI_MAX_MODULE_VERSION_SIZE);
    }
    PutRecord(call.out, kVersionListHeader + i * kVersionInfo, info);
  }
  return kErrSuccess;
}

DWORD HandleVersionExBufferSize(KapiCall& call) {
  DWORD size = 0, count = 0;
  if (DWORD e = VersionExSize(call, &size, &count)) return e;
  return StoreOutputWord(call, size);
}

DWORD HandleVersionExData(KapiCall& call) {
  DWORD size = 0, count = 0;
  if (DWORD e = VersionExSize(call, &size, &count)) return e;
  if (call.outLength < size) return kErrOutputTooShort;
  std::memset(call.out, 0, call.outLength);
  // Asked in every case, because VersionExSize leaves the count at 0 for a single component. The
  // service request carries no selection, so the buffer must hold the full list even when one
  // record is wanted.
  if (DWORD e = AskCount(call, WYS_API_GET_VERSION_EX_SIZE, kMaxVersionExRows, &count)) return e;
  const DWORD answerSize = count * kVersionExRecord + kVersionExHeader;
  bool ok = false;
  std::vector<BYTE> answer = Allocate(answerSize, &ok);
  if (!ok) return kErrMemoryAllocation;
  if (DWORD status = WysApi().PropOID(Session(call), WYS_API_GET_VERSION_EX, nullptr, 0, answer.data(), answerSize))
    return ServiceFailure(status);
  // Starts from the service's header so that its other fields reach the caller; only version, type
  // and record count are replaced.
  auto header = GetRecord<KAPI_KovaneVersionExHeader_1>(answer.data());
  header.dwVersion = KAPI_KOVANE_VERSION_EX_HEADER_1_VERSION;
  header.dwType = KAPI_KOVANE_VERSION_EX_HEADER_TYPE;
  const DWORD wanted = GetRecord<KAPI_KovaneVersionExQuery_1>(call.in).dwComponentID;
  DWORD copied = 0;
  for (DWORD i = 0; i < count; ++i) {
    auto record = GetRecord<KAPI_KovaneVersionExInfo_1>(answer.data() + kVersionExHeader + i * kVersionExRecord);
    // Leaves on the first pass, so a header-only query returns a header with a record count of 0.
    if (wanted == KAPI_GET_HEADER_ONLY_CONPONENT_ID) break;
    if (wanted != KAPI_GET_ALL_COMPONENT_ID && record.dwComponentID != wanted) continue;
    // The list may have grown since the size check, or several records may carry the wanted id. In
    // a 692-byte buffer a second match would need 1220 bytes, so copying stops after the first.
    if (kVersionExHeader + (copied + 1) * kVersionExRecord > call.outLength) break;
    record.dwVersion = KAPI_KOVANE_VERSION_EX_INFO_1_VERSION;
    record.dwType = KAPI_KOVANE_VERSION_EX_INFO_TYPE;
    // Placed by `copied`, not by i, so the matching records follow one another without gaps.
    PutRecord(call.out, kVersionExHeader + copied * kVersionExRecord, record);
    ++copied;
  }
  header.dwNumVersionInfo = copied;
  // Written last, since the number of records is known only after the loop. An id that matches
  // nothing still succeeds, with a count of 0.
  PutRecord(call.out, 0, header);
  return kErrSuccess;
}

}  // namespace kapi
