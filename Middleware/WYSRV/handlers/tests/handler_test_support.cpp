/*
 * Turns the steps of a handler test into device control calls and registry reads, and the answers
 * back into values a test can compare. Profile, option and session calls are framed by Api, which
 * builds the request and keeps the status, byte count and answer together; the radio's script
 * travels separately through wystest::Radio. The fixture holds the shared state: the host and the
 * handles opened on it. Start must succeed before other fixture calls make sense, and TearDown
 * closes the handles before it stops the host. Events are not consumed: each query rebuilds the
 * list from the host's messages, so counts run from the start of the test.
 */
#include "handler_test_support.h"

#include <cstdio>
#include <cstring>

#include "devshim/devshim.h"
#include "plat/device.h"
#include "plat/registry.h"
#include "wys/credentials.h"
#include "wys/store_keys.h"
#include "wys/stored_record.h"
#include "service_fixture.h"
#include "wys/service_codes.h"

namespace htest {

ApiResult Api(HANDLE h, DWORD function, const Bytes& data, DWORD outputLength, DWORD session) {
  Bytes in = Words({session, function, 0, 0, DWORD(data.size())}, data);
  const DWORD inputLength = DWORD(data.size()) + WYS_API_REQUEST_OVERHEAD;
  // The five header words and the data come to 20 bytes plus the data, but the declared length is
  // 24 plus the data, so this adds four zero bytes at the end.
  in.resize(inputLength, 0);
  ApiResult r;
  // The fill is non-zero so that bytes the service left alone cannot pass for zeros it wrote.
  r.answer.assign(outputLength, 0xEE);
  auto o = wystest::Control(h, IOCTL_WYS_API_CALL, in.data(), inputLength, outputLength ? r.answer.data() : nullptr,
                            outputLength);
  r.status = o.ok ? 0 : o.error;
  // Kept on failure too: ProfileList takes the size it needs from a call refused with
  // WYS_STATUS_BUFFER_TOO_SMALL.
  r.bytes = o.bytes;
  return r;
}

WYS_Profile NewProfile(const std::u16string& name, const std::u16string& ssid) {
  WYS_Profile p{};
  auto d = wys::NewDefaultProfile(0);
  if (d) p = *d;
  // Both copies stop one unit short of the array, so a long name or SSID is cut and the last unit
  // keeps its default.
  for (size_t i = 0; i < name.size() && i + 1 < WYS_PROFILE_NAME_LEN; ++i) p.pszName[i] = name[i];
  for (size_t i = 0; i < ssid.size() && i + 1 < WYS_SSID_LEN; ++i) p.pszSSID[i] = ssid[i];
  return p;
}

Bytes IdRecord(const WCHAR* guid) {
  // Zeroed first, so the copied text stays terminated and the record's other fields go out as
  // zero.
  WYS_ProfileId id{};
  for (size_t i = 0; i + 1 < WYS_GUID_TEXT_LEN && guid[i]; ++i) id.pszProfileID[i] = guid[i];
  return BytesOf(id);
}

Bytes IdRecord(const std::u16string& guid) { return IdRecord(guid.c_str()); }

std::u16string Text(const WCHAR* units, size_t maxUnits) {
  size_t n = 0;
  while (n < maxUnits && units[n]) ++n;
  return std::u16string(units, n);
}

std::u16string GuidOf(const WYS_Profile& p) { return Text(p.pszProfileID, WYS_GUID_TEXT_LEN); }

std::map<std::u16string, Bytes> RegistryValues(const std::u16string& keyPath) {
  std::map<std::u16string, Bytes> values;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return values;
  for (DWORD i = 0;; ++i) {
    WCHAR name[256];
    DWORD nameChars = 256, type = 0, size = 0;
    // The first call of each round passes no data buffer and only learns the size. A status other
    // than success, normally the end of the values, ends the loop.
    if (RegEnumValueW(key, i, name, &nameChars, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) break;
    Bytes data(size);
    // The sizing call replaced this with the name's length, so it must be the buffer's room again
    // before the second call.
    nameChars = 256;
    if (RegEnumValueW(key, i, name, &nameChars, nullptr, &type, data.data(), &size) != ERROR_SUCCESS) break;
    data.resize(size);
    values[std::u16string(name, nameChars)] = data;
  }
  RegCloseKey(key);
  return values;
}

bool KeyExists(const std::u16string& keyPath) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

std::u16string ProfileKey(const std::u16string& guid) { return std::u16string(wys::kProfilesKey) + u"\\" + guid; }

// Builds the expected side of a comparison with RegistryValues, using the service's own storage
// routines. A record that cannot be built gives an empty map.
std::map<std::u16string, Bytes> StoredProfileValues(const WYS_Profile& listed) {
  std::map<std::u16string, Bytes> values;
  std::vector<BYTE> stored;
  if (!wys::BuildStoredProfile(listed, WYS_STORED_USE_REGISTRY, 0, &stored)) return values;
  for (size_t i = 0; i < wys::StoredPieceCount(stored.size()); ++i) {
    const size_t begin = i * WYS_STORED_PIECE_SIZE;
    // The last piece ends where the record does; the ones before it are full size.
    const size_t end = std::min(stored.size(), begin + WYS_STORED_PIECE_SIZE);
    values[wys::StoredPieceName(WYS_PROFILE_PIECE_PREFIX, DWORD(i))] =
        Bytes(stored.begin() + begin, stored.begin() + end);
  }
  return values;
}

Bytes SessionRecord(DWORD handle, DWORD mode, const std::u16string& name) {
  WYS_SessionOpen s{};
  s.dwVersion = 1;
  s.dwType = 1;
  s.dwSession = handle;
  s.dwMode = mode;
  for (size_t i = 0; i < name.size() && i < WYS_SESSION_NAME_CHARS; ++i) s.szFriendlyName[i] = name[i];
  return BytesOf(s);
}

DWORD OpenSession(HANDLE h, DWORD mode, const std::u16string& name) {
  // The room of 28 is the 24 bytes of overhead plus one word, the new session's handle. Zero
  // stands for failure, so callers test for non-zero.
  ApiResult r = Api(h, WYS_API_OPEN_SESSION, SessionRecord(0, mode, name), 28);
  return r.status == 0 ? r.DataWord(0) : 0;
}

DWORD CloseSession(HANDLE h, DWORD handle, DWORD mode, const std::u16string& name) {
  // The handle to close travels inside the record; the session word of the request header stays 0.
  return Api(h, WYS_API_CLOSE_SESSION, SessionRecord(handle, mode, name)).status;
}

bool SetReply(bool set, DWORD oid, DWORD status, const Bytes& data) {
  auto in = Words({set ? 1u : 0u, oid, status, 0, 0}, data);
  return wystest::Radio(TRD_SET_REPLY, in.data(), DWORD(in.size()));
}

std::vector<std::pair<DWORD, DWORD>> RadioSets() {
  Bytes out(16384);
  std::vector<std::pair<DWORD, DWORD>> sets;
  if (!wystest::Radio(TRD_SETS, nullptr, 0, out.data(), DWORD(out.size()))) return sets;
  DWORD n = WordAt(out, 0);
  // Pair i occupies bytes 4 + 8i up to 12 + 8i, after the count word. The bound stops the loop at
  // the buffer's end if the count is larger: 16384 bytes hold at most 2047 pairs.
  for (DWORD i = 0; i < n && 12 + 8 * i <= out.size(); ++i)
    sets.emplace_back(WordAt(out, 4 + 8 * i), WordAt(out, 8 + 8 * i));
  return sets;
}

Bytes BssidList(const std::vector<Bss>& entries) {
  Bytes list = Words({DWORD(entries.size())});
  for (const Bss& e : entries) {
    // The length must be at least sizeof(NDIS_WLAN_BSSID), since the whole structure is copied in
    // below. Extra length stays as zero bytes after it.
    Bytes entry(e.length, 0);
    NDIS_WLAN_BSSID b{};
    b.Length = e.length;
    b.MacAddress[0] = 0x00;
    b.MacAddress[5] = e.lastMacByte;
    // The length is stored as given while at most 32 bytes are copied, so a test can build an
    // entry that claims a longer SSID than it carries.
    b.Ssid.SsidLength = ULONG(e.ssid.size());
    std::memcpy(b.Ssid.Ssid, e.ssid.data(), std::min<size_t>(e.ssid.size(), 32));
    b.Rssi = e.rssi;
    b.NetworkTypeInUse = NDIS_802_11_NETWORK_TYPE(e.type);
    b.InfrastructureMode = NDIS_802_11_NETWORK_INFRASTRUCTURE(e.mode);
    b.Configuration.Length = sizeof b.Configuration;
    b.Configuration.DSConfig = 2412000;
    std::memcpy(entry.data(), &b, sizeof b);
    list.insert(list.end(), entry.begin(), entry.end());
  }
  return list;
}

std::string EntrySsid(const ApiResult& r, size_t i) {
  const size_t at = WYS_API_DATA_OFFSET + i * 104;
  // The bound is the room the caller asked for, not what the service filled in, so check the
  // answer's data length before trusting an entry.
  if (at + 104 > r.answer.size()) return {};
  NDIS_WLAN_BSSID b;
  std::memcpy(&b, r.answer.data() + at, sizeof b);
  return std::string(reinterpret_cast<const char*>(b.Ssid.Ssid), std::min<ULONG>(b.Ssid.SsidLength, 32));
}

LONG EntryRssi(const ApiResult& r, size_t i) {
  const size_t at = WYS_API_DATA_OFFSET + i * 104;
  if (at + 104 > r.answer.size()) return 0;
  NDIS_WLAN_BSSID b;
  std::memcpy(&b, r.answer.data() + at, sizeof b);
  return b.Rssi;
}

void HandlerTest::TearDown() {
  for (HANDLE h : opens_) CECloseHandle(h);
  opens_.clear();
  // Printed before Stop, so a failed test shows its host log even if stopping goes wrong as well.
  if (::testing::Test::HasFailure()) std::fprintf(stderr, "%s\n", host_.HostLog().c_str());
  EXPECT_TRUE(host_.Stop()) << "the device host did not end cleanly:\n" << host_.HostLog();
  // Read after Stop, so that leak reports made while the host shuts down are included.
  for (const std::string& line : host_.DebugLines()) EXPECT_EQ(line.find("Possible Mem Leak"), std::string::npos);
}

void HandlerTest::Start(const wystest::HostOptions& options) {
  std::string error;
  ASSERT_TRUE(host_.Start(options, &error)) << error;
  // Without a radio there is no bind to wait for.
  if (options.radio) {
    ASSERT_TRUE(host_.WaitForMessage(WYS_QUEUE_CM, WYS_EVENT_BIND));
  }
  HANDLE h = Open();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // The connection manager loads the store as it starts: until then profile calls fail.
  ASSERT_TRUE(kvtest::WaitUntil([&] { return Api(h, WYS_API_GET_OPTIONS, {}, 300).status == 0; }));
}

HANDLE HandlerTest::Open() {
  HANDLE h = wystest::OpenService();
  // Handles recorded here belong to TearDown, so a test must not close them itself.
  if (h != INVALID_HANDLE_VALUE) opens_.push_back(h);
  return h;
}

std::vector<Event> HandlerTest::Events() const {
  std::vector<Event> out;
  for (const wystest::SinkEntry& m : host_.Messages()) {
    Event e;
    e.kind = m.kind;
    e.code = m.code;
    e.length = m.length;
    // Events about a profile carry its GUID text (40 units) first.
    const bool namesProfile =
        m.kind == WYS_QUEUE_CM ? (m.code == WYS_EVENT_CM_CONNECT || m.code == WYS_EVENT_CM_DISCONNECT_PROFILE ||
                                  m.code == WYS_EVENT_CANCEL)
                               : (m.kind == WYS_QUEUE_CCM && m.code == CCM_EVENT_DELETE_PROFILE);
    // Both the declared length and the captured bytes are checked, because the loop below reads
    // the captured ones. Units are low byte first: 0x7B, 0x00 gives u'{'.
    if (namesProfile && m.length >= 80 && m.data.size() >= 80) {
      std::u16string guid;
      for (size_t i = 0; i < 39; ++i) {
        const char16_t unit = char16_t(m.data[2 * i] | (m.data[2 * i + 1] << 8));
        if (!unit) break;
        guid.push_back(unit);
      }
      e.profile = plat::ToUtf8(guid);
    }
    out.push_back(e);
  }
  return out;
}

bool HandlerTest::WaitForEvent(DWORD kind, DWORD code, int count) const {
  // The count covers the whole test, not just events after this call: three profiles added and one
  // replaced make four CCM_EVENT_DELETE_PROFILE events, so a test waits for 4.
  return kvtest::WaitUntil([&] { return CountEvents(kind, code) >= count; });
}

int HandlerTest::CountEvents(DWORD kind, DWORD code) const {
  int n = 0;
  for (const Event& e : Events()) n += e.kind == kind && e.code == code;
  return n;
}

Event HandlerTest::LastEvent(DWORD kind, DWORD code) const {
  Event last;
  for (const Event& e : Events())
    if (e.kind == kind && e.code == code) last = e;
  return last;
}

WYS_Profile HandlerTest::AddProfile(HANDLE h, const std::u16string& name, const std::u16string& ssid) {
  WYS_Profile p = NewProfile(name, ssid);
  ApiResult set = Api(h, WYS_API_SET_PROFILE, BytesOf(p));
  EXPECT_EQ(set.status, 0u);
  ApiResult get = Api(h, WYS_API_GET_PROFILE, IdRecord(p.pszProfileID), 2288);
  EXPECT_EQ(get.status, 0u);
  // Returns the service's copy rather than the one sent, so fields the store assigns, such as
  // dwOrder, are the listed ones.
  return get.DataAs<WYS_Profile>();
}

std::vector<WYS_ProfileId> HandlerTest::ProfileList(HANDLE h) {
  std::vector<WYS_ProfileId> rows;
  ApiResult size = Api(h, WYS_API_GET_PROFILE_LIST, {}, 24);
  // Enough for an empty list only. With three profiles the first call is refused and reports 3 *
  // 212 + 24 = 660 bytes, which becomes the room for the second.
  DWORD room = 24;
  if (size.status == WYS_STATUS_BUFFER_TOO_SMALL) room = size.bytes;
  else EXPECT_EQ(size.status, 0u);
  ApiResult list = Api(h, WYS_API_GET_PROFILE_LIST, {}, room);
  EXPECT_EQ(list.status, 0u);
  const DWORD n = list.DataLength() / sizeof(WYS_ProfileId);
  for (DWORD i = 0; i < n; ++i) {
    WYS_ProfileId row;
    std::memcpy(&row, list.Data() + i * sizeof row, sizeof row);
    rows.push_back(row);
  }
  return rows;
}

}  // namespace htest
