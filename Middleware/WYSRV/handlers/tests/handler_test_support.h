// What the handler tests share: the service in a device host bound to the test radio, API
// calls from this process through the request shim, records built and read back, the test
// radio's script, the service events the interim worker threads took, and the shared log.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "host_fixture.h"
#include "kvtest/kvtest.h"
#include "kvtest/words.h"
#include "log_watch.h"
#include "plat/ndis.h"
#include "plat/types.h"
#include "wys/api_request.h"
#include "wys/options.h"
#include "wys/profile.h"

namespace htest {

using Bytes = std::vector<BYTE>;

// Little-endian u32 words, then a tail of bytes; the word at a byte offset (0 past the end).
using kvtest::Words;
using kvtest::WordAt;
template <class T>
Bytes BytesOf(const T& record) {
  const BYTE* p = reinterpret_cast<const BYTE*>(&record);
  return Bytes(p, p + sizeof record);
}

// The outcome of one API call and the answer the caller got back.
struct ApiResult {
  DWORD status = 0;  // 0 or the failure status (the call's last error)
  DWORD bytes = 0;   // the information word
  Bytes answer;      // the output buffer after the call (output length bytes)
  DWORD Session() const { return WordAt(answer, WYS_API_SESSION_OFFSET); }
  DWORD Function() const { return WordAt(answer, WYS_API_FUNCTION_OFFSET); }
  DWORD TotalLength() const { return WordAt(answer, WYS_API_TOTAL_LENGTH_OFFSET); }
  DWORD DataLength() const { return WordAt(answer, WYS_API_DATA_LENGTH_OFFSET); }
  DWORD DataWord(size_t offset) const { return WordAt(answer, WYS_API_DATA_OFFSET + offset); }
  const BYTE* Data() const { return answer.data() + WYS_API_DATA_OFFSET; }
  // The answer's data as a record (zero when the answer is shorter).
  template <class T>
  T DataAs() const {
    T record{};
    if (answer.size() >= WYS_API_DATA_OFFSET + sizeof(T)) std::memcpy(&record, Data(), sizeof(T));
    return record;
  }
};

// Sends WYS_ApiRequest {session, function, 0, 0, data length} + data with an input length of
// data + 24 and the given output length (the answer's room, header included).
ApiResult Api(HANDLE h, DWORD function, const Bytes& data = {}, DWORD outputLength = WYS_API_REQUEST_OVERHEAD,
              DWORD session = 0);

// ---- Records ---------------------------------------------------------------------------------

// A profile as a client builds it: defaults, a new GUID text, the name and SSID given.
WYS_Profile NewProfile(const std::u16string& name, const std::u16string& ssid);
// The WYS_ProfileId naming a GUID text.
Bytes IdRecord(const WCHAR* guid);
Bytes IdRecord(const std::u16string& guid);
std::u16string GuidOf(const WYS_Profile& p);
std::u16string Text(const WCHAR* units, size_t maxUnits);

// ---- The registry -----------------------------------------------------------------------------

// Every value of a key under HKEY_LOCAL_MACHINE (name, data); empty when the key is missing.
std::map<std::u16string, Bytes> RegistryValues(const std::u16string& keyPath);
bool KeyExists(const std::u16string& keyPath);
// The key of a stored profile.
std::u16string ProfileKey(const std::u16string& guid);
// The values a stored profile's key holds: its stored form cut into pieces.
std::map<std::u16string, Bytes> StoredProfileValues(const WYS_Profile& listed);

// ---- Sessions --------------------------------------------------------------------------------

Bytes SessionRecord(DWORD handle, DWORD mode, const std::u16string& name);
DWORD OpenSession(HANDLE h, DWORD mode, const std::u16string& name);
DWORD CloseSession(HANDLE h, DWORD handle, DWORD mode, const std::u16string& name);

// ---- The test radio ---------------------------------------------------------------------------

// Scripts the answer of a query (set false) or set (set true) of an OID.
bool SetReply(bool set, DWORD oid, DWORD status, const Bytes& data = {});
// The sets the radio took so far: (OID, data length).
std::vector<std::pair<DWORD, DWORD>> RadioSets();
// A BSSID list entry (NDIS_WLAN_BSSID, 104 bytes unless a longer length is asked).
struct Bss {
  std::string ssid;
  DWORD mode = Ndis802_11Infrastructure;
  DWORD type = Ndis802_11DS;
  LONG rssi = -60;
  BYTE lastMacByte = 1;
  DWORD length = 104;
};
Bytes BssidList(const std::vector<Bss>& entries);
// The SSID and RSSI of answer entry i (104-byte entries from the answer's data).
std::string EntrySsid(const ApiResult& r, size_t i);
LONG EntryRssi(const ApiResult& r, size_t i);

// ---- Service events the interim worker threads took ------------------------------------------

struct Event {
  DWORD kind = 0;
  DWORD code = 0;
  DWORD length = 0;
  std::string profile;  // the GUID text an event about a profile carries
};

// ---- The shared log ---------------------------------------------------------------------------

using wyslogtest::Contains;
using wyslogtest::LogWatch;

// ---- The fixture ------------------------------------------------------------------------------

class HandlerTest : public ::testing::Test {
 protected:
  void TearDown() override;
  // Starts the host with the test radio (unless options say otherwise), waits for the bind
  // and for the profile store.
  void Start(const wystest::HostOptions& options = {});
  // An open of "WYS1:" through the request shim, closed at the end of the test.
  HANDLE Open();
  // Every service event taken so far, in order.
  std::vector<Event> Events() const;
  // Waits until `count` events (kind, code) were taken; false after the time-out.
  bool WaitForEvent(DWORD kind, DWORD code, int count = 1) const;
  // The number of events (kind, code) taken so far.
  int CountEvents(DWORD kind, DWORD code) const;
  // The last event (kind, code) taken so far (kind 0 when none).
  Event LastEvent(DWORD kind, DWORD code) const;

  // Adds a profile through function 1; its listed copy through function 0.
  WYS_Profile AddProfile(HANDLE h, const std::u16string& name, const std::u16string& ssid);
  // The profile list of function 2 (two calls: the size, then the rows).
  std::vector<WYS_ProfileId> ProfileList(HANDLE h);

  kvtest::TempDevice device_;
  wystest::DeviceHost host_;
  std::vector<HANDLE> opens_;
};

}  // namespace htest
