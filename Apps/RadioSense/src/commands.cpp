// The commands of K57DriverExtension: a table of code, minimum output length and handler.
// Every handler writes the status word and the returned length, and writes the output buffer
// only with an answer.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "plat/codepage.h"
#include "plat/modules.h"
#include "plat/ndis_80211.h"
#include "plat/ndis_oids.h"
#include "plat/registry.h"
#include "radiosense.h"
#include "talvex/oids.h"
#include "wys/radio_records.h"

namespace radiosense {

namespace {

// The key of the suite's radio on the PC Card: the instance key that the card's socket makes
// from the driver's template, where the miniport reads its values and writes "DriverVersion".
constexpr char16_t kRadioParms[] = u"Comm\\PCCARD\\TALVEX1\\Parms";

// Most SSID bytes a record carries.
constexpr DWORD kSsidMax = 32;

// Writes both result words and passes `result` through, so a handler can end in a single return.
// The BOOL and the status word are independent: some commands return FALSE with
// K57_STATUS_SUCCESS, so a client has to look at both.
BOOL answer(const Call& c, DWORD returned, DWORD status, BOOL result) {
  *c.returned = returned;
  *c.status = status;
  return result;
}

// Ends a command on a services-API error: zero bytes returned and the code translated by
// MapStatus, so 5207 reaches the client as K57_STATUS_NO_ADAPTER.
BOOL failed(const Call& c, DWORD wysStatus) { return answer(c, 0, MapStatus(wysStatus), FALSE); }

// Reads one OID; the third argument is 0 here and 1 in setEssid, which writes. The length reported
// back is dropped, so a caller that must cope with a short answer has to initialise its buffer
// first.
DWORD queryOid(DWORD oid, void* buffer, DWORD length) {
  DWORD returned = 0;
  return g_binding.NdisOid(0, oid, 0, buffer, length, &returned);
}

// The radio type of the capabilities, or false when they cannot be read.
bool radioType(DWORD* type) {
  WYS_RadioCaps caps;
  // `*type` is written only on success. The callers turn false into K57_STATUS_NOT_SUPPORTED,
  // whatever code the services API gave.
  if (g_binding.GetRadioCaps(0, &caps) != 0) return false;
  *type = caps.dwHardwareType;
  return true;
}

// UTF-16 text (at most `units` units, NUL or not) into an ANSI field of `bytes` bytes, cut to
// the field.
void toField(const char16_t* text, size_t units, char* field, size_t bytes) {
  // The scan stops at `units`, so text without a NUL is not read past its end.
  size_t n = 0;
  while (n < units && text[n]) ++n;
  // Zeroing first gives the records their NUL padding. Text that fills the whole field leaves no
  // NUL, so a caller that needs one passes a smaller size, as getVersionInfo does.
  std::memset(field, 0, bytes);
  // Empty text skips the conversion, because WideCharToMultiByte rejects a source length of 0; the
  // field then stays all NULs.
  if (n) WideCharToMultiByte(CP_ACP, 0, text, int(n), field, int(bytes), nullptr, nullptr);
}

// The same padding for text that is already ANSI: "KOVANE2.0" in a 32-byte field becomes 9
// characters and 23 NULs. A text as long as the field, or longer, fills it without a NUL.
void copyText(char* field, size_t bytes, const char* text) {
  std::memset(field, 0, bytes);
  std::memcpy(field, text, std::min(bytes, std::strlen(text)));
}

// ---- The commands ----

BOOL getEssid(const Call& c) {
  // Read into a local record, because it carries a length besides the SSID bytes and so needs more
  // than the 32 bytes the client must provide.
  NDIS_802_11_SSID ssid = {};
  const DWORD r = queryOid(OID_802_11_SSID, &ssid, sizeof ssid);
  if (r != 0) return failed(c, r);
  // The driver's length is cut to the record's SSID field.
  const DWORD n = ssid.SsidLength < kSsidMax ? ssid.SsidLength : kSsidMax;
  // Copies raw bytes and adds no NUL, so the returned length is the only mark of where the SSID
  // ends. A 5-byte SSID returns 5; an empty one returns 0, still with TRUE.
  std::memcpy(c.output, ssid.Ssid, n);
  return answer(c, n, K57_STATUS_SUCCESS, TRUE);
}

BOOL getMacAddress(const Call& c) {
  WYS_AdapterInfo info;
  // The services-API code is not passed on here: the client sees status success, 0 bytes and
  // FALSE.
  if (g_binding.GetAdapterInfo(0, &info) != 0) return answer(c, 0, K57_STATUS_SUCCESS, FALSE);
  std::memcpy(c.output, info.MacAddress, 6);
  return answer(c, 6, K57_STATUS_SUCCESS, TRUE);
}

// Serves both K57_GET_ASSOCIATED_AP_BSS_ID and K57_GET_AP_BSS_ID; the code only decides whether a
// trace line is written. The address goes through a local, so a failed query leaves the client's
// buffer untouched.
BOOL getBssid(const Call& c) {
  if (c.command == K57_GET_ASSOCIATED_AP_BSS_ID) Trace(u"K57_GET_ASSOCIATED_AP_BSS_ID\r\n");
  BYTE bssid[6];
  const DWORD r = queryOid(OID_802_11_BSSID, bssid, sizeof bssid);
  if (r != 0) return failed(c, r);
  std::memcpy(c.output, bssid, sizeof bssid);
  return answer(c, 6, K57_STATUS_SUCCESS, TRUE);
}

BOOL getAssociationStatus(const Call& c) {
  Trace(u"K57_GET_ASSOCIATION_STATUS\r\n");
  DWORD associated = 0;
  const DWORD r = g_binding.GetNetworkStatus(0, &associated);
  if (r != 0) return failed(c, r);
  // The state is given twice, as 0x80 or 0x40 in the first byte and as the BOOL. A radio that is
  // not associated therefore gives FALSE with status success and 2 bytes, while a failed query
  // gives an error status and 0 bytes.
  c.output[0] = associated ? 0x80 : 0x40;
  c.output[1] = 0;
  return answer(c, 2, K57_STATUS_SUCCESS, associated ? TRUE : FALSE);
}

// Fills the record from three queries. Only the vendor description is essential; the firmware and
// the serial number fall back to fixed texts when their queries fail.
BOOL talvexMfg(const Call& c, K57_MfgRecord& rec) {
  char16_t description[256] = {};
  // The length is in bytes: 256 UTF-16 units take 512.
  if (queryOid(OID_GEN_VENDOR_DESCRIPTION, description, 512) != 0) return answer(c, 0, K57_STATUS_NOT_SUPPORTED, FALSE);
  toField(description, 256, rec.szDescription, sizeof rec.szDescription);
  Trace(u"RadioSense Device Data = %s\r\n", description);
  copyText(rec.szProduct, sizeof rec.szProduct, "KOVANE2.0");
  DWORD firmware = 0;
  char text[16];
  // The number is printed in hex without prefix or leading zeros, so 0x0203 becomes "203". A DWORD
  // gives at most 8 digits, which fit `text` with the NUL.
  if (queryOid(OID_TALVEX_FIRMWARE_VERSION, &firmware, sizeof firmware) == 0)
    std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(firmware));
  else
    std::snprintf(text, sizeof text, "00");
  copyText(rec.szFirmware, sizeof rec.szFirmware, text);
  // The block's last 16-bit word (little-endian) in decimal: at most 5 digits.
  BYTE block[12] = {};
  const DWORD r = queryOid(OID_TALVEX_MFG_BLOCK, block, sizeof block);
  // Byte 10 is the low half: 0x39 followed by 0x30 makes 0x3039, printed as "12345". Five digits
  // still leave NULs in the 8-byte serial field.
  if (r == 0)
    std::snprintf(text, sizeof text, "%u", unsigned(block[10] | (block[11] << 8)));
  else
    std::snprintf(text, sizeof text, "0000");
  copyText(rec.szSerial, sizeof rec.szSerial, text);
  std::memcpy(c.output, &rec, sizeof rec);
  return answer(c, sizeof rec, r, TRUE);
}

// Sends a request whose four descriptors tell the driver where to put its strings, then collects
// the strings from the same buffer, which the answer overwrites.
BOOL moravelMfg(const Call& c, K57_MfgRecord& rec) {
  BYTE request[K57_MORAVEL_REQUEST_SIZE] = {};
  const DWORD header[3] = {K57_MORAVEL_MFG_REQUEST_LENGTH, 1, 0};
  std::memcpy(request, header, sizeof header);
  struct Field {
    WORD max;
    DWORD offset;
    char* out;
    size_t bytes;
  };
  // Each offset counts from its own descriptor, and descriptors are 8 bytes apart, so offsets grow
  // by 24 while the strings lie 32 apart. Descriptors at 12, 20, 28 and 36 place the strings at
  // 44, 76, 108 and 140; the last ends at 148, inside the 256 bytes. Moving a descriptor means
  // recomputing its offset.
  const Field fields[4] = {{32, 32, rec.szDescription, sizeof rec.szDescription},
                           {32, 56, rec.szProduct, sizeof rec.szProduct},
                           {32, 80, rec.szFirmware, sizeof rec.szFirmware},
                           {8, 104, rec.szSerial, sizeof rec.szSerial}};
  for (int i = 0; i < 4; ++i) {
    BYTE* d = request + K57_MORAVEL_DESCRIPTORS_AT + i * K57_MORAVEL_DESCRIPTOR_SIZE;
    // The maximum goes to bytes 2..3 and the offset to bytes 4..7. Bytes 0..1, the length, stay 0
    // for the driver to fill in.
    std::memcpy(d + 2, &fields[i].max, 2);
    std::memcpy(d + 4, &fields[i].offset, 4);
  }
  if (queryOid(OID_MORAVEL_MFG_INFO, request, sizeof request) != 0)
    return answer(c, 0, K57_STATUS_NOT_SUPPORTED, FALSE);
  for (int i = 0; i < 4; ++i) {
    const DWORD at = K57_MORAVEL_DESCRIPTORS_AT + i * K57_MORAVEL_DESCRIPTOR_SIZE;
    WORD length = 0;
    // A reported length of 40 for the product is cut to 32 below. A string that fills its field is
    // stored without a NUL.
    std::memcpy(&length, request + at, 2);
    // The driver's length is cut to the field and to the answer; the string's place is ours.
    size_t n = std::min<size_t>(length, fields[i].bytes);
    const size_t from = at + fields[i].offset;
    n = from < sizeof request ? std::min(n, sizeof request - from) : 0;
    std::memset(fields[i].out, 0, fields[i].bytes);
    std::memcpy(fields[i].out, request + from, n);
  }
  std::memcpy(c.output, &rec, sizeof rec);
  return answer(c, sizeof rec, K57_STATUS_SUCCESS, TRUE);
}

// The radio type decides which private queries can be asked, so it is read first. A further radio
// type needs a branch here and another in getMediaConfiguration.
BOOL getManufacturingInfo(const Call& c) {
  Trace(u"K57_GET_DEVICE_MANUFACTURING_INFO \r\n");
  K57_MfgRecord rec = {};
  DWORD type = 0;
  if (!radioType(&type)) return answer(c, 0, K57_STATUS_NOT_SUPPORTED, FALSE);
  if (type == WYS_RADIO_HW_TALVEX) {
    Trace(u"RadioSense - Talvex Radio \r\n");
    return talvexMfg(c, rec);
  }
  if (type == WYS_RADIO_HW_MORAVEL) {
    Trace(u"RadioSense - Moravel Radio\r\n");
    return moravelMfg(c, rec);
  }
  Trace(u"RadioSense - Unknown Radio \r\n");
  return answer(c, 0, K57_STATUS_NOT_SUPPORTED, FALSE);
}

// Stores the value only if it is a REG_DWORD of full size; otherwise `*field` keeps what it held.
// Callers therefore set their default before the call, and a missing value does not fail the
// command.
void readDword(HKEY key, const char16_t* name, DWORD* field) {
  DWORD type = 0, value = 0, size = sizeof value;
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) == ERROR_SUCCESS &&
      type == REG_DWORD && size == sizeof value)
    *field = value;
  else
    Trace(u"Error reading Reg \r\n");
}

BOOL talvexMedia(const Call& c) {
  Trace(u"RadioSense - Talvex Radio Detected\r\n");
  K57_MediaConfig rec = {};
  // These defaults must come before the registry reads, which replace them only when a usable
  // value exists. SysIntr, MemBase and MemLen default to 0 through the initialiser.
  rec.dwDriverVersion = 0x00010005;
  rec.dwIrq = 3;
  rec.wOne = 1;
  HKEY key = nullptr;
  // The only way this function fails; past this point missing values just leave defaults in the
  // record.
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRadioParms, 0, KEY_READ, &key) != ERROR_SUCCESS)
    return answer(c, 0, K57_STATUS_NO_REGISTRY, FALSE);
  Trace(u"Reg Opened \r\n");
  readDword(key, u"Irq", &rec.dwIrq);
  DWORD version = 0;
  bool haveVersion = true;
  {
    DWORD type = 0, size = sizeof version;
    // Read here and not through readDword, because the value has to be rearranged before it goes
    // into the record.
    haveVersion = RegQueryValueExW(key, u"DriverVersion", nullptr, &type, reinterpret_cast<BYTE*>(&version), &size) ==
                      ERROR_SUCCESS &&
                  type == REG_DWORD && size == sizeof version;
  }
  // Moves the top byte to the bottom and the bottom byte to bits 16..23, dropping bits 8..23. For
  // example 0x05000001 becomes 0x05 | 0x01 << 16 = 0x00010005.
  if (haveVersion) rec.dwDriverVersion = ((version >> 24) & 0xFF) | ((version & 0xFF) << 16);
  readDword(key, u"SysIntr", &rec.dwSysIntr);
  readDword(key, u"MemBase", &rec.dwMemBase);
  readDword(key, u"MemLen", &rec.dwMemLen);
  DWORD filter = 0;
  // A failed query leaves the filter at 0 and the command still succeeds.
  if (queryOid(OID_GEN_CURRENT_PACKET_FILTER, &filter, sizeof filter) == 0) rec.dwPacketFilter = filter;
  Trace(u"Filter = %d\r\n", int(rec.dwPacketFilter));
  // No return lies between the open and this close; an early exit added there would have to close
  // the key itself.
  RegCloseKey(key);
  std::memcpy(c.output, &rec, sizeof rec);
  return answer(c, sizeof rec, K57_STATUS_SUCCESS, TRUE);
}

BOOL moravelMedia(const Call& c) {
  BYTE request[K57_MORAVEL_REQUEST_SIZE] = {};
  const DWORD header[2] = {K57_MORAVEL_MEDIA_REQUEST_LENGTH, 1};
  std::memcpy(request, header, sizeof header);
  if (queryOid(OID_MORAVEL_MEDIA_CONFIG, request, sizeof request) != 0) {
    Trace(u"RadioSense - media cmd failed \r\n");
    return answer(c, 0, K57_STATUS_NOT_SUPPORTED, FALSE);
  }
  // The driver's bytes are passed on unchanged, so they must already have the K57_MediaConfig
  // layout. 12 + 60 = 72, the length the request states.
  std::memcpy(c.output, request + K57_MORAVEL_MEDIA_RECORD_AT, sizeof(K57_MediaConfig));
  return answer(c, sizeof(K57_MediaConfig), K57_STATUS_SUCCESS, TRUE);
}

BOOL getMediaConfiguration(const Call& c) {
  Trace(u"K57_GET_MEDIA_CONFIGURATION\r\n");
  DWORD type = 0;
  if (!radioType(&type)) return answer(c, 0, K57_STATUS_NOT_SUPPORTED, FALSE);
  // The sources differ: talvexMedia collects the values from the registry, while moravelMedia gets
  // the whole record from the driver.
  if (type == WYS_RADIO_HW_TALVEX) return talvexMedia(c);
  if (type == WYS_RADIO_HW_MORAVEL) return moravelMedia(c);
  Trace(u"RadioSense - Unknown Radio \r\n");
  return answer(c, 0, K57_STATUS_NOT_SUPPORTED, FALSE);
}

BOOL setEssid(const Call& c) {
  // Input that starts with a NUL passes this check and sets an SSID of length 0.
  if (!c.input || c.inputLength == 0) return answer(c, 0, K57_STATUS_BAD_BUFFER, FALSE);
  // The SSID is the input's text up to its NUL; more than the 32 bytes of an SSID is refused.
  DWORD n = 0;
  while (n < c.inputLength && c.input[n]) ++n;
  // This must come before the copy below, whose target holds only 32 bytes.
  if (n > kSsidMax) return answer(c, 0, K57_STATUS_BAD_BUFFER, FALSE);
  NDIS_802_11_SSID ssid = {};
  ssid.SsidLength = n;
  std::memcpy(ssid.Ssid, c.input, n);
  DWORD returned = 0;
  const DWORD r = g_binding.NdisOid(0, OID_802_11_SSID, 1, &ssid, sizeof ssid, &returned);
  if (r != 0) return failed(c, r);
  return answer(c, 0, K57_STATUS_SUCCESS, TRUE);
}

BOOL getChannelQuality(const Call& c) {
  K57_ChannelQuality rec = {};
  if (!g_binding.GetStatistics) return answer(c, 8, K57_STATUS_NO_ENTRY, FALSE);
  WYS_Statistics stats;
  const DWORD r = g_binding.GetStatistics(0, &stats);
  BOOL ok = FALSE;
  // On failure the zeroed record is still copied out with status success, so FALSE is what tells
  // the client that the zeros are not a measurement.
  if (r == 0) {
    const LONG signal = SignalLevel(stats.lSignalLevel);
    // The casts keep the low 16 bits. A signal below -100 dBm is negative and wraps: -103 dBm
    // gives level -2, stored as 0xFFFE, so a reader must treat that word as signed.
    rec.wMissedBeacons = WORD(stats.dwMissedBeacons);
    rec.wRetryPercent = WORD(stats.dwRetryPercent);
    rec.wSignalLevel = WORD(signal);
    Trace(u"RSSI  %d, TxRetries= %d  MissedBeacons  %d\r\n", int(stats.lSignalLevel), int(stats.dwRetryPercent),
          int(stats.dwMissedBeacons));
    Trace(u"K57_GET_CHANNEL_QUALITY RetValue = %d\r\n", int(r));
    ok = TRUE;
  } else {
    Trace(u"K57_GET_CHANNEL_QUALITY FAILED\r\n");
  }
  std::memcpy(c.output, &rec, sizeof rec);
  return answer(c, sizeof rec, K57_STATUS_SUCCESS, ok);
}

BOOL getAdapterInfo(const Call& c) {
  K57_AdapterRecord rec = {};
  WYS_AdapterInfo info;
  BOOL ok = FALSE;
  // The record is written on both paths. Without adapter information it holds a zero MAC address,
  // the name "Unknown" and an empty vendor, and the result is FALSE.
  if (g_binding.GetAdapterInfo(0, &info) != 0) {
    copyText(rec.szAdapterName, sizeof rec.szAdapterName, "Unknown");
  } else {
    std::memcpy(rec.MacAddress, info.MacAddress, 6);
    WYS_RadioCaps caps;
    // Missing capabilities cost only the names; the MAC address is valid, so the result stays
    // TRUE.
    if (g_binding.GetRadioCaps(0, &caps) == 0) {
      // At most 15 characters of the radio's name.
      toField(caps.szRadioName, 15, rec.szAdapterName, 16);
      copyText(rec.szVendor, sizeof rec.szVendor, "Ordane Kovane");
      Trace(u"RadioSense Adapter Name(length) = %d\r\n", int(std::strlen(rec.szAdapterName)));
      Trace(u"RadioSense Adapter Name = %S\r\n", rec.szAdapterName);
    } else {
      copyText(rec.szAdapterName, sizeof rec.szAdapterName, "Unknown");
      copyText(rec.szVendor, sizeof rec.szVendor, "Vendor Unknown");
    }
    ok = TRUE;
  }
  rec.wOne = 1;
  rec.wZero = 0;
  std::memcpy(c.output, &rec, sizeof rec);
  return answer(c, sizeof rec, K57_STATUS_SUCCESS, ok);
}

BOOL getLinkSpeed(const Call& c) {
  DWORD speed = 0;
  const DWORD r = queryOid(OID_GEN_LINK_SPEED, &speed, sizeof speed);
  if (r != 0) return failed(c, r);
  // NDIS reports link speed in units of 100 bit/s, so 110000 becomes 11 Mbit/s. The division drops
  // fractions: 55000 (5.5 Mbit/s) gives 5.
  const DWORD mbps = speed / 10000;
  Trace(u"RadioSense Link Speed = %d\r\n", int(mbps));
  std::memcpy(c.output, &mbps, sizeof mbps);
  return answer(c, 4, K57_STATUS_SUCCESS, TRUE);
}

BOOL getVersionInfo(const Call& c) {
  if (!g_binding.GetAPIVersion) return answer(c, 0, K57_STATUS_NO_ENTRY, FALSE);
  K57_VersionRecord rec = {};
  char16_t api[WYSAPI_VERSION_TEXT_UNITS] = {};
  const DWORD r = g_binding.GetAPIVersion(api);
  if (r != 0) return failed(c, r);
  // Passing one byte less than the field keeps its last byte at the 0 set by the initialiser, so
  // the text stays terminated.
  toField(api, WYSAPI_VERSION_TEXT_UNITS, rec.szApiVersion, sizeof rec.szApiVersion - 1);
  DWORD handle = 0;
  // The file version is optional: if the resource cannot be read, szServiceVersion stays empty and
  // the command still succeeds.
  const DWORD size = GetFileVersionInfoSizeW(u"WYSRV.DLL", &handle);
  if (size) {
    std::vector<BYTE> block(size);
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // `fixed` points into `block`, so it must be used before the vector goes out of scope. Each
    // DWORD holds two parts, high word first: 0x00030002 prints as "3.2".
    if (GetFileVersionInfoW(u"WYSRV.DLL", 0, size, block.data()) &&
        VerQueryValueW(block.data(), u"\\", reinterpret_cast<LPVOID*>(&fixed), &length) && fixed &&
        length >= sizeof(VS_FIXEDFILEINFO))
      std::snprintf(rec.szServiceVersion, sizeof rec.szServiceVersion, "%d.%d.%d.%d", int(fixed->dwFileVersionMS >> 16),
                    int(fixed->dwFileVersionMS & 0xFFFF), int(fixed->dwFileVersionLS >> 16),
                    int(fixed->dwFileVersionLS & 0xFFFF));
  }
  std::memcpy(c.output, &rec, sizeof rec);
  return answer(c, sizeof rec, K57_STATUS_SUCCESS, TRUE);
}

// Answers 1 without asking the services API, so it does not depend on the state of the radio.
BOOL queryConstant(const Call& c) {
  const DWORD one = 1;
  std::memcpy(c.output, &one, sizeof one);
  return answer(c, 4, K57_STATUS_SUCCESS, TRUE);
}

BOOL getHardwareType(const Call& c) {
  WYS_RadioCaps caps;
  const DWORD r = g_binding.GetRadioCaps(0, &caps);
  // Unlike the commands that go through radioType, this one reports the mapped services-API code.
  if (r != 0) {
    Trace(u"HW Type Failed\r\n");
    return failed(c, r);
  }
  std::memcpy(c.output, &caps.dwHardwareType, 4);
  return answer(c, 4, K57_STATUS_SUCCESS, TRUE);
}

BOOL setVoicePort(const Call& c) {
  if (!c.input || c.inputLength < sizeof(DWORD)) return answer(c, 0, K57_STATUS_BAD_BUFFER, FALSE);
  *c.returned = 0;
  *c.status = K57_STATUS_SUCCESS;
  DWORD port = 0;
  // Copied bytewise because the client's input buffer need not be aligned for a DWORD. Only the
  // low 16 bits are passed on as the port.
  std::memcpy(&port, c.input, sizeof port);
  Trace(u"RadioSense Voice Port = %d\r\n", int(port));
  const DWORD r = g_binding.SetVoiceMode(0, WORD(port));
  if (r != 0) {
    *c.status = MapStatus(r);
    return FALSE;
  }
  return TRUE;
}

// One row of the dispatch table. Handlers do not check the output length themselves, so `minimum`
// must cover the most bytes `run` can write; a handler that grows needs a larger value here.
struct Command {
  DWORD code;
  DWORD minimum;  // output bytes the answer writes; 0: no output
  BOOL (*run)(const Call&);
};

// The minimum output of each command is what its answer writes.
constexpr Command kCommands[] = {
    {K57_GET_ESSID, kSsidMax, getEssid},
    {K57_GET_MAC_ADDRESS, 6, getMacAddress},
    {K57_GET_ASSOCIATED_AP_BSS_ID, 6, getBssid},
    {K57_GET_AP_BSS_ID, 6, getBssid},
    {K57_GET_ASSOCIATION_STATUS, 2, getAssociationStatus},
    {K57_GET_DEVICE_MANUFACTURING_INFO, sizeof(K57_MfgRecord), getManufacturingInfo},
    {K57_GET_MEDIA_CONFIGURATION, sizeof(K57_MediaConfig), getMediaConfiguration},
    {K57_SET_ESSID, 0, setEssid},
    {K57_GET_CHANNEL_QUALITY, sizeof(K57_ChannelQuality), getChannelQuality},
    {K57_GET_ADAPTER_INFO, sizeof(K57_AdapterRecord), getAdapterInfo},
    {K57_GET_LINK_SPEED, 4, getLinkSpeed},
    {K57_GET_VERSION_INFO, sizeof(K57_VersionRecord), getVersionInfo},
    {K57_QUERY_CONSTANT, 4, queryConstant},
    {K57_GET_HARDWARE_TYPE, 4, getHardwareType},
    {K57_SET_VOICE_PORT, 0, setVoicePort},
};

}  // namespace

// Integer division rounds toward zero, so negative levels take the second form to round down. -60
// dBm gives 40 / 2 = 20; -101 gives level -1, then -((1 + 1) / 2) = -1.
LONG SignalLevel(LONG dbm) {
  const LONG level = dbm + 100;
  return level >= 0 ? level / 2 : -((1 - level) / 2);
}

BOOL Dispatch(const Call& call) {
  for (const Command& command : kCommands) {
    if (command.code != call.command) continue;
    // Checked before the handler runs, so a short buffer costs no radio query. A minimum of 0
    // skips the test for commands without output.
    if (command.minimum && call.outputLength < command.minimum) {
      *call.status = K57_STATUS_BAD_BUFFER;
      return FALSE;
    }
    return command.run(call);
  }
  // Reached by codes that have no row in the table.
  return answer(call, 0, K57_STATUS_NOT_SUPPORTED, FALSE);
}

}  // namespace radiosense
