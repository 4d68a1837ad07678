/*
 * Sets up an air of four networks with matching profiles and drives a device host against it, with
 * this process as a client of the services API. Start works in a fixed order (air, driver, host,
 * bind, API, log watch, options), and the calls to the service rely on it having succeeded.
 * Requests go out through api_; their effects are read back from the host's messages, the shared
 * log and the adapter list. The waits gather log lines while they poll, so log_ and startLog_ grow
 * as a side effect.
 */
#include "radio_scenario.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "kit_glue_fixture.h"
#include "kvtest/hosts.h"
#include "kvtest/wait.h"
#include "plat/byteorder.h"
#include "plat/device.h"
#include "plat/hostcontrol.h"
#include "plat/iphlp.h"
#include "plat/time.h"
#include "wys/api_request.h"
#include "wys/service_codes.h"
#include "wysapi/access_codes.h"

namespace ownradio {
namespace {

constexpr char kRadioAdapter[] = "PCCARD\\TALVEX1";

// Clears the whole field first, so a shorter text leaves nothing of the old one behind, and stops
// at N - 1 characters to keep the terminator; longer text is cut silently. Each byte becomes one
// character, so UTF-8 beyond ASCII is not decoded.
template <size_t N>
void SetText(WCHAR (&field)[N], const std::string& text) {
  std::memset(field, 0, sizeof(field));
  for (size_t i = 0; i < text.size() && i + 1 < N; ++i) field[i] = char16_t(static_cast<unsigned char>(text[i]));
}

WYS_Profile BaseProfile(const std::string& name, const std::string& ssid) {
  WYS_Profile p{};
  // Without a default profile p stays zeroed and carries only what is set below.
  if (auto d = wys::NewDefaultProfile(0)) p = *d;
  SetText(p.pszName, name);
  SetText(p.pszSSID, ssid);
  p.dwFlags |= WYS_PROFILE_FLAG_ENABLED;
  return p;
}

}  // namespace

plat::air::AccessPoint Ap(const char* bssid, const char* ssid, plat::air::Security security, int channel, int rssi,
                          const char* lease) {
  plat::air::AccessPoint ap;
  plat::air::ParseMac(bssid, &ap.bssid);
  ap.ssid = ssid;
  ap.security = security;
  ap.channel = channel;
  ap.rssi = rssi;
  const std::string address = lease;
  const std::string net = address.substr(0, address.rfind('.'));
  ap.dhcp.address = address;
  ap.dhcp.gateway = net + ".1";
  ap.dhcp.dns = {net + ".1"};
  return ap;
}

plat::air::AirState ScenarioAir() {
  using plat::air::Security;
  // The 802.1X network and its server are the kit glue's tests' "CORP" (its certificate files
  // written into the device root), here with a lease; the authority's root is trusted.
  plat::air::AirState air = kitglue::Corp();
  kitglue::AddRoot(kitglue::pki().root);
  // Only lease, channel and signal level are taken from the shaped copy; the BSSID, SSID and
  // security that Corp() set stay as they are.
  for (auto& ap : air.accessPoints) {
    const plat::air::AccessPoint shaped = Ap(kCorpBssid, kCorpSsid, Security::Wpa2, 1, -55, kCorpLease);
    ap.dhcp = shaped.dhcp;
    ap.channel = shaped.channel;
    ap.rssi = shaped.rssi;
  }
  air.accessPoints.push_back(Ap(kOpenBssid, kOpenSsid, Security::Open, 6, -45, kOpenLease));
  auto psk = Ap(kPskBssid, kPskSsid, Security::Wpa2Psk, 1, -60, kPskLease);
  psk.passphrase = kPskPassphrase;
  air.accessPoints.push_back(psk);
  auto wep = Ap(kWepBssid, kWepSsid, Security::Wep, 11, -70, kWepLease);
  // Slot 0 pairs with the dwWEPKeyIndex of 0 in WepProfile; a profile has to carry these same five
  // bytes to match.
  wep.wepKeys[0] = {0x0A, 0x0B, 0x0C, 0x0D, 0x0E};
  air.accessPoints.push_back(wep);
  return air;
}

WYS_Profile OpenProfile(const std::string& name, const std::string& ssid) {
  WYS_Profile p = BaseProfile(name, ssid);
  // Open and WEP networks share this mode and differ in dwEncryption, which is why WepProfile can
  // start from this profile.
  p.dwSecurityMode = WYS_SECURITY_OPEN_OR_WEP;
  p.dwAuthentication = WYS_AUTH_NONE;
  p.dwEncryption = WYS_ENCRYPTION_NONE;
  return p;
}

WYS_Profile WepProfile(const std::string& name, const std::string& ssid, const std::vector<BYTE>& key) {
  WYS_Profile p = OpenProfile(name, ssid);
  // A 13-byte key selects WEP104; every other length is marked WEP40, with no check that it is 5.
  p.dwEncryption = key.size() == 13 ? WYS_ENCRYPTION_WEP104 : WYS_ENCRYPTION_WEP40;
  std::string hex;
  static const char digits[] = "0123456789ABCDEF";
  for (BYTE b : key) {
    // High half first, two digits a byte: 0x0A becomes "0A", so a 5-byte key gives 10 characters.
    hex += digits[b >> 4];
    hex += digits[b & 15];
  }
  SetText(p.pszWEPKey[0], hex);
  p.dwWEPKeyIndex = 0;
  return p;
}

WYS_Profile PskProfile(const std::string& name, const std::string& ssid, const std::string& passphrase) {
  WYS_Profile p = BaseProfile(name, ssid);
  p.dwSecurityMode = WYS_SECURITY_WPA2_PSK;
  p.dwAuthentication = WYS_AUTH_NONE;
  p.dwEncryption = WYS_ENCRYPTION_AES;
  SetText(p.pszPassphrase, passphrase);
  return p;
}

WYS_Profile PeapProfile(const std::string& name, const std::string& ssid, const std::string& password) {
  WYS_Profile p = kitglue::AliceProfile(WYS_AUTH_PEAP, WYS_INNER_MSCHAPV2);
  SetText(p.pszName, name);
  SetText(p.pszSSID, ssid);
  SetText(p.pszUserPwd, password);
  // AliceProfile gave it a fresh GUID: the store takes a profile only with one.
  p.dwValidateServer = 1;
  // This is the root that ScenarioAir adds to the device's store, so the profile and the store
  // name the same authority.
  kitglue::SetText(p.pszServerCertHash, kitglue::HexThumbprint(kitglue::pki().root));
  return p;
}

bool RadioScenario::Start(const plat::air::AirState& air, std::string* error) {
  if (!plat::air::ChangeAir(
          [&](plat::air::AirState& a, std::string*) {
            // The whole state is replaced, so no access point of an earlier air remains.
            a = air;
            return true;
          },
          error))
    return false;
  // The radio's driver as the device's default configuration installs it.
  namespace control = plat::devices::control;
  control::Configuration config;
  if (!control::LoadConfiguration(control::ConfigurationDir() / "TALVEX10.kvdev", &config, error) ||
      !control::WriteConfiguration(config, true, nullptr, error))
    return false;
  wystest::HostOptions options;
  options.radio = false;  // the card in the socket is the radio
  options.pacStore = standInPacStore_;
  // GatherStartLog uses the size of startLog_ as its position in the log, so entries of an earlier
  // start would make it skip the first lines of the new one.
  startLog_.clear();
  startedAtMs_ = plat::clock::NowMs();
  if (!host_.Start(options, error)) return false;
  // Set only once the host runs: from here on a failed Start still leaves a host for Stop to end.
  started_ = true;
  // The service's log is new with the host: every line of it belongs to this start.
  auto bound = [&] {
    // Gathered on every poll so that each line is stamped close to when it appeared; one reading
    // at the end would give them all the same time.
    GatherStartLog();
    for (auto& m : host_.ServiceMessages())
      if (m.first == WYS_QUEUE_CM && m.second == WYS_EVENT_BIND) return true;
    return false;
  };
  if (!kvtest::WaitUntilResting(bound, host_.pid())) {
    *error = "the service did not bind the radio's adapter\n" + host_.HostLog();
    return false;
  }
  if (!api_.Load(error)) return false;
  if (api_.InitAPI(wysapi::ClientAccessCode().c_str()) != 0 || !wysapitest::WaitForStore(api_)) {
    *error = "the services API did not reach the profile store";
    return false;
  }
  // Created after the bind and the store wait, which keeps the lines of the start out of log_.
  watch_ = std::make_unique<wyslogtest::LogWatch>();
  // Profile roaming off: a profile is applied although no 802.11d country is known yet.
  if (!ChangeOptions([](WYS_Options& o) { o.dwProfileRoaming = 0; })) {
    *error = "the options were not taken";
    return false;
  }
  return true;
}

void RadioScenario::GatherStartLog() {
  const std::vector<std::u16string> all = wyslogtest::AllLogLines();
  for (size_t i = startLog_.size(); i < all.size(); ++i)
    startLog_.push_back({plat::clock::NowMs(), wyslogtest::WithoutTime(all[i])});
}

bool RadioScenario::WaitForStartLine(const std::u16string& text, int timeoutMs) {
  return kvtest::WaitUntilResting(
      [&] {
        GatherStartLog();
        // The line must match in full, without its time; one gathered earlier counts too.
        return std::any_of(startLog_.begin(), startLog_.end(), [&](const TimedLine& l) { return l.text == text; });
      },
      host_.pid(), timeoutMs);
}

// The API and the log watch go while the host still runs. Clearing started_ makes a second call,
// such as the destructor's, return true without stopping the host again.
bool RadioScenario::Stop() {
  api_.Unload();
  watch_.reset();
  if (!started_) return true;
  started_ = false;
  return host_.Stop();
}

// Works on its own copy, so the caller's profile keeps its version field. The id is read from that
// copy after the call succeeded; a refusal returns it zeroed.
WYS_ProfileId RadioScenario::Store(WYS_Profile profile) {
  profile.dwVersion = WYS_PROFILE_VERSION;
  WYS_ProfileId id{};
  if (api_.SetProfile(&profile) != 0) return id;
  std::memcpy(id.pszProfileID, profile.pszProfileID, sizeof(id.pszProfileID));
  std::memcpy(id.pszName, profile.pszName, sizeof(id.pszName));
  return id;
}

DWORD RadioScenario::Connect(const WYS_ProfileId& id) { return api_.ChangeProfile(0, &id); }

bool RadioScenario::ChangeOptions(const std::function<void(WYS_Options&)>& change) {
  WYS_Options o{};
  o.dwVersion = WYS_OPTIONS_VERSION;
  if (api_.GetOptions(&o) != 0) return false;
  change(o);
  // Counted before SetOptions: if the event were handled before the count, the wait would look for
  // one more that never comes. With 2 seen so far, it waits for the third.
  const int taken = Count(WYS_EVENT_CM_SET_OPTIONS);
  return api_.SetOptions(&o) == 0 && host_.WaitForMessage(WYS_QUEUE_CM, WYS_EVENT_CM_SET_OPTIONS, taken + 1);
}

DWORD RadioScenario::Associated() {
  DWORD associated = 0xFFFFFFFF;
  return api_.GetNetworkStatus(0, &associated) == 0 ? associated : 0xFFFFFFFF;
}

// The status alone is the answer, so a call that fails for another reason also reads as not
// connected.
bool RadioScenario::Authenticated() { return api_.PropOID(0, WYS_API_GET_ASSOCIATED, nullptr, 0, nullptr, 0) == 0; }

bool RadioScenario::Signal(LONG* rssi, DWORD* quality) {
  return api_.GetRSSI(0, rssi) == 0 && api_.GetSignalQuality(0, quality) == 0;
}

bool RadioScenario::Statistics(WYS_Statistics* statistics) { return api_.GetStatistics(0, statistics) == 0; }

std::string RadioScenario::IpAddress() {
  ULONG size = 0;
  // The first call only asks for the size, so the "buffer overflow" status is the expected result;
  // anything else, such as no adapters, gives "".
  if (GetAdaptersInfo(nullptr, &size) != ERROR_BUFFER_OVERFLOW) return "";
  std::unique_ptr<BYTE[]> block(new BYTE[size]);
  auto* list = reinterpret_cast<PIP_ADAPTER_INFO>(block.get());
  if (GetAdaptersInfo(list, &size) != ERROR_SUCCESS) return "";
  for (PIP_ADAPTER_INFO a = list; a; a = a->Next)
    if (std::strcmp(a->AdapterName, kRadioAdapter) == 0) return a->IpAddressList.IpAddress.String;
  return "";
}

std::vector<Network> RadioScenario::Networks() {
  std::vector<BYTE> buffer(64 * WYSAPI_SCAN_ENTRY_SIZE);
  DWORD size = DWORD(buffer.size());
  std::vector<Network> out;
  if (api_.GetNetworkList(0, buffer.data(), &size) != 0) return out;
  // The reported size is held to the buffer, so the loop cannot read past it; an incomplete entry
  // at the end is ignored.
  size = std::min<DWORD>(size, DWORD(buffer.size()));
  for (DWORD at = 0; at + WYSAPI_SCAN_ENTRY_SIZE <= size; at += WYSAPI_SCAN_ENTRY_SIZE) {
    const BYTE* e = buffer.data() + at;
    // The name starts at 16 and the next field read is at 48, so the limit of 32 keeps a larger
    // length word from running into it.
    const DWORD ssidLength = std::min<DWORD>(plat::LoadLe32(e + 12), 32);
    out.push_back({std::string(reinterpret_cast<const char*>(e + 16), ssidLength), LONG(plat::LoadLe32(e + 52)),
                   plat::LoadLe32(e + 48), plat::LoadLe32(e + 92)});
  }
  return out;
}

std::vector<std::u16string> RadioScenario::TakeLog() {
  std::vector<std::u16string> lines;
  // Without a watch, before Start or after Stop, nothing new is read, but log_ keeps what was
  // taken earlier.
  if (watch_) lines = watch_->Take();
  log_.insert(log_.end(), lines.begin(), lines.end());
  return lines;
}

// Searches only lines already taken; call TakeLog or WaitFor first to see recent ones.
bool RadioScenario::Logged(const std::u16string& line) const { return CountLogged(line) > 0; }

int RadioScenario::CountLogged(const std::u16string& line) const {
  return int(std::count(log_.begin(), log_.end(), line));
}

// Counts over all messages the host has recorded, so compare with a count taken before an action
// to recognise a new event.
int RadioScenario::Count(DWORD code) const {
  int n = 0;
  for (auto& m : host_.ServiceMessages()) n += m.first == WYS_QUEUE_CM && m.second == code;
  return n;
}

bool RadioScenario::WaitFor(const std::function<bool()>& cond, int timeoutMs) {
  return kvtest::WaitUntilResting(
      [&] {
        // Taken before cond runs, so cond can use Logged and CountLogged. A later TakeLog does not
        // return these lines again; they are in Log().
        TakeLog();
        return cond();
      },
      host_.pid(), timeoutMs);
}

std::string RadioScenario::Diagnostics() {
  // Brings in the lines written since the last take, which are often those that explain the
  // failure.
  TakeLog();
  std::string out;
  std::string air;
  out += "air: " + (plat::air::AirStatus(&air) ? air : std::string("none")) + "\nlog:\n";
  for (auto& l : log_) out += "  " + plat::ToUtf8(l) + "\n";
  out += "host:\n" + host_.HostLog();
  // The kit's and the driver's account of the link.
  for (auto& l : host_.DebugLines())
    if (l.find("EAPOL") != std::string::npos || l.find("kit") != std::string::npos) out += "  " + l + "\n";
  return out;
}

}  // namespace ownradio
