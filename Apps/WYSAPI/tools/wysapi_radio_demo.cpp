// wysapi_radio_demo: the suite on its own radio, seen by a client of the services API.
//
//   wysapi_radio_demo [--device DIR] [--stay] [SSID]
//   wysapi_radio_demo [--device DIR] --tour OPEN-SSID PSK-SSID EAP-SSID USER
//   wysapi_radio_demo [--device DIR] --login EAP-SSID
//   (-h, --help: the usage)
//
// Against a running device whose core service is bound to the radio: shows the adapter, asks
// for a scan and lists the networks the radio found, stores a profile for the open network
// SSID (default "KOVANE-TEST", the air's default access point; a network the scan did not
// find, or one whose access points ask for keys, is refused), connects to it with
// WYS_ChangeProfile and waits until the connection is up (as a stop of the tour below, on one
// of the network's access points), shows the access point, signal and statistics, then
// disconnects (with --stay it leaves the connection up, for the programs shown next). Waits on
// the device clock, a bounded number of times. Exits 0 when every step succeeded.
//
// With --tour: connects through the services API to each network in turn (the open one, the
// WPA2-PSK one with its pass phrase, the 802.1X one with PEAP/MS-CHAPv2 and USER's account,
// then the WPA2-PSK one with a wrong pass phrase) and shows for each the shared log's account
// of the connection, the state, the signal and the IP address. The pass phrase and the
// account's password and domain are the device's air's (its description, which only the
// device's owner reads), never words of a command line that every user of the machine sees.
// The 802.1X profile validates the server against the device's test authority when the
// device holds its root (\Application\KovaneTestRoot.cer). Each stop waits until its
// connection is up (authenticated, the service's "connected" answer, an IP address) or has
// failed, within bounded waits, before the next profile is changed: a change made while the
// service still joins a network is parked and only the last parked one is kept. A connection
// that does not come up is reported with the failure the log gave and the tour goes on;
// exits 0 when every step that must succeed did and the wrong pass phrase was refused.
//
// With --login: stores a PEAP/MS-CHAPv2 profile "Demo login" for EAP-SSID that holds no
// credentials and prompts for them, and connects it: the login service's "Network Login"
// dialog asks the person. Exits 0 once the service has taken the profile up.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "kvcrypto/sha1.h"
#include "kvcrypto/wipe.h"
#include "plat/air.h"
#include "plat/byteorder.h"
#include "plat/device.h"
#include "plat/files.h"
#include "plat/iphlp.h"
#include "plat/modules.h"
#include "plat/time.h"
#include "wys/api_request.h"
#include "wysapi/access_codes.h"
#include "wysapi/wysapi.h"
#include "wyslog/log_reader.h"

namespace {

template <typename T>
bool Bind(HMODULE module, const char* name, T* fn) {
  *fn = reinterpret_cast<T>(GetProcAddress(module, name));
  if (!*fn) std::printf("  %s: not found in WYSAPI\n", name);
  return *fn != nullptr;
}

struct Api {
  PFN_WYS_InitAPI InitAPI;
  PFN_WYS_GetAdapterInfo GetAdapterInfo;
  PFN_WYS_SetScan SetScan;
  PFN_WYS_GetNetworkList GetNetworkList;
  PFN_WYS_GetProfileList GetProfileList;
  PFN_WYS_InitProfile InitProfile;
  PFN_WYS_SetProfile SetProfile;
  PFN_WYS_ChangeProfile ChangeProfile;
  PFN_WYS_GetNetworkStatus GetNetworkStatus;
  PFN_WYS_GetAPAddress GetAPAddress;
  PFN_WYS_GetRSSI GetRSSI;
  PFN_WYS_GetSignalQuality GetSignalQuality;
  PFN_WYS_GetStatistics GetStatistics;
  PFN_WYS_Disconnect Disconnect;
  PFN_WYS_GetOptions GetOptions;
  PFN_WYS_SetOptions SetOptions;
  PFN_WYS_PropOID PropOID;

  bool Bind(HMODULE m) {
    return ::Bind(m, "WYS_InitAPI", &InitAPI) && ::Bind(m, "WYS_GetAdapterInfo", &GetAdapterInfo) &&
           ::Bind(m, "WYS_SetScan", &SetScan) && ::Bind(m, "WYS_GetNetworkList", &GetNetworkList) &&
           ::Bind(m, "WYS_GetProfileList", &GetProfileList) && ::Bind(m, "WYS_InitProfile", &InitProfile) &&
           ::Bind(m, "WYS_SetProfile", &SetProfile) && ::Bind(m, "WYS_ChangeProfile", &ChangeProfile) &&
           ::Bind(m, "WYS_GetNetworkStatus", &GetNetworkStatus) && ::Bind(m, "WYS_GetAPAddress", &GetAPAddress) &&
           ::Bind(m, "WYS_GetRSSI", &GetRSSI) && ::Bind(m, "WYS_GetSignalQuality", &GetSignalQuality) &&
           ::Bind(m, "WYS_GetStatistics", &GetStatistics) && ::Bind(m, "WYS_Disconnect", &Disconnect) &&
           ::Bind(m, "WYS_GetOptions", &GetOptions) && ::Bind(m, "WYS_SetOptions", &SetOptions) &&
           ::Bind(m, "WYS_PropOID", &PropOID);
  }
};

bool Check(const char* step, DWORD status) {
  if (status == 0) return true;
  std::printf("  %s failed: status %u (0x%08X)\n", step, status, status);
  return false;
}

// Polls `done` up to `tries` times, 100 ms of the device clock apart.
template <typename F>
bool Poll(F done, int tries = 100) {
  for (int i = 0; i < tries; ++i) {
    if (done()) return true;
    Sleep(100);
  }
  return done();
}

std::string Mac(const BYTE* m) {
  char text[18];
  std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
  return text;
}

template <size_t N>
void SetText(WCHAR (&field)[N], const std::string& text) {
  std::memset(field, 0, sizeof(field));
  for (size_t i = 0; i < text.size() && i + 1 < N; ++i) field[i] = char16_t(static_cast<unsigned char>(text[i]));
}

// The radio adapter's first address in the device's IP model, "" when TCP/IP is not bound.
std::string IpAddress() {
  ULONG size = 0;
  if (GetAdaptersInfo(nullptr, &size) != ERROR_BUFFER_OVERFLOW) return "";
  std::vector<BYTE> block(size);
  auto* list = reinterpret_cast<PIP_ADAPTER_INFO>(block.data());
  if (GetAdaptersInfo(list, &size) != ERROR_SUCCESS) return "";
  for (PIP_ADAPTER_INFO a = list; a; a = a->Next)
    if (std::strcmp(a->AdapterName, "PCCARD\\TALVEX1") == 0) return a->IpAddressList.IpAddress.String;
  return "";
}

struct Stop {
  const char* what;
  WYS_Profile profile;
  bool mustConnect;  // false: must not connect (a wrong pass phrase)
};

bool EndsWith(const std::u16string& text, const std::u16string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool Contains(const std::u16string& text, const std::u16string& part) { return text.find(part) != text.npos; }

// What the shared log says about one connection, from the line where the service took the
// profile up ("Using profile NAME.").
struct Account {
  std::vector<WysLogLine> lines;
  bool taken = false;
  bool authenticated = false;  // "Authentication not required." or the kit's authenticated state
  bool address = false;        // "IP Address: ..." after the authentication
  std::string failure;         // the first failure line

  void Take(const WysLogLine& line, const std::u16string& using_) {
    const std::u16string& t = line.text;
    if (EndsWith(t, using_)) taken = true;
    if (!taken) return;
    lines.push_back(line);
    if (EndsWith(t, u"Authentication not required.") || EndsWith(t, u"State: Authenticated."))
      authenticated = true;
    else if (authenticated && Contains(t, u"IP Address: "))
      address = true;
    else if (failure.empty() &&
             (EndsWith(t, u"Authentication failed.") || EndsWith(t, u"Invalid credentials.") ||
              EndsWith(t, u"Connection Timeout.") || EndsWith(t, u"Authentication Timeout.") ||
              Contains(t, u"Failed to set profile ")))
      failure = plat::ToUtf8(t);
  }
};

// One stop of the tour: the profile stored and connected, then what a client sees. A profile
// change is a request to the service's connection manager: until the service has taken the
// profile up, its answers describe the connection before. So the stop reads the shared log
// from "Using profile NAME." on and ends when the new connection is up (authenticated there,
// the service's "connected" answer, an IP address) or, for a wrong pass phrase, when the
// service reported the failure and does not answer "connected"; each wait is bounded on the
// device clock.
bool Visit(Api& api, const Stop& stop, WysLogReader& log, DWORD* logNext) {
  std::printf("\n== %s\n", stop.what);
  WYS_Profile p = stop.profile;
  if (!Check("WYS_SetProfile", api.SetProfile(&p))) return false;
  WYS_ProfileId id{};
  std::memcpy(id.pszProfileID, p.pszProfileID, sizeof id.pszProfileID);
  if (!Check("WYS_ChangeProfile", api.ChangeProfile(0, &id))) return false;
  std::u16string using_ = u"Using profile ";
  for (size_t i = 0; i < WYS_PROFILE_NAME_LEN && p.pszName[i]; ++i) using_ += p.pszName[i];
  using_ += u".";
  Account account;
  auto readLog = [&] {
    std::vector<WysLogLine> fresh;
    if (log.IsOpen() && log.ReadNew(logNext, &fresh))
      for (const WysLogLine& l : fresh) account.Take(l, using_);
  };
  // API function 55: the service's answer whether its connection is up.
  auto serviceConnected = [&] { return api.PropOID(0, WYS_API_GET_ASSOCIATED, nullptr, 0, nullptr, 0) == 0; };
  auto connected = [&] {
    const std::string ip = IpAddress();
    return account.authenticated && serviceConnected() && !ip.empty() && ip != "0.0.0.0";
  };
  // The service takes the profile up at once when it is connected or waits for nothing, else
  // when the connection under way ends: at most 60 s. An 802.1X authentication may take the
  // service's authentication time-out (35 s) before a failure is reported: 90 s in all.
  bool up = false;
  if (Poll([&] { return readLog(), account.taken; }, 600)) {
    if (stop.mustConnect) {
      up = Poll([&] { return readLog(), connected(); }, 900);
    } else {
      Poll([&] { return readLog(), connected() || (!account.failure.empty() && !serviceConnected()); }, 900);
      up = connected();
    }
    // The address line follows the address by a moment.
    if (up) Poll([&] { return readLog(), account.address; }, 50);
  }
  readLog();
  std::printf("  the shared log:\n");
  if (!account.taken) std::printf("    (the service did not take the profile up)\n");
  for (const WysLogLine& l : account.lines) std::printf("    %s\n", plat::ToUtf8(l.text).c_str());
  DWORD associated = 0;
  api.GetNetworkStatus(0, &associated);
  std::printf("  state: %s, %s, the service says %s\n", up ? "connected" : "not connected",
              associated == 1 ? "associated" : "not associated", serviceConnected() ? "connected" : "not connected");
  LONG rssi = 0;
  DWORD quality = 0;
  if (associated == 1 && api.GetRSSI(0, &rssi) == 0 && api.GetSignalQuality(0, &quality) == 0)
    std::printf("  signal: RSSI %d dBm, quality %u of 5\n", int(rssi), quality);
  const std::string ip = IpAddress();
  std::printf("  IP address: %s\n", ip.empty() ? "(TCP/IP not bound)" : ip.c_str());
  if (!stop.mustConnect) {
    if (up)
      std::printf("  connected with a wrong pass phrase: FAILED\n");
    else if (!account.failure.empty())
      std::printf("  refused, as it must be: %s\n", account.failure.c_str());
    else
      std::printf("  no failure reported in 90 s: FAILED\n");
    return !up && !account.failure.empty();
  }
  if (!up)
    std::printf("  FAILED: %s\n", !account.taken            ? "the profile was not taken up in 60 s"
                                     : !account.failure.empty() ? account.failure.c_str()
                                                                : "the connection did not come up in 90 s");
  return up;
}

// The pass phrase of the first access point of the network that has one, from the device's
// air; false with the reason printed.
bool AirPassphrase(const std::string& ssid, std::string* out) {
  plat::air::AirState air;
  std::string error;
  if (!plat::air::LoadDescription(&air, &error)) {
    std::printf("  the device's air cannot be read: %s\n", error.c_str());
    return false;
  }
  for (const auto& ap : air.accessPoints)
    if (ap.ssid == ssid && !ap.passphrase.empty()) {
      *out = ap.passphrase;
      return true;
    }
  std::printf("  the device's air has no network \"%s\" with a pass phrase\n", ssid.c_str());
  return false;
}

// The account of the user at the authentication server of the 802.1X network, from the
// device's air; false with the reason printed.
bool AirAccount(const std::string& ssid, const std::string& user, plat::air::Account* out) {
  plat::air::AirState air;
  std::string error;
  if (!plat::air::LoadDescription(&air, &error)) {
    std::printf("  the device's air cannot be read: %s\n", error.c_str());
    return false;
  }
  for (const auto& ap : air.accessPoints) {
    if (ap.ssid != ssid || !ap.psk8021x()) continue;
    for (const auto& server : air.servers)
      if (server.name == ap.server)
        for (const auto& account : server.accounts)
          if (account.user == user) {
            *out = account;
            return true;
          }
    std::printf("  the server of \"%s\" (%s) has no account \"%s\" in the device's air\n", ssid.c_str(),
                ap.server.c_str(), user.c_str());
    return false;
  }
  std::printf("  the device's air has no 802.1X network \"%s\"\n", ssid.c_str());
  return false;
}

// The SHA-1 thumbprint (upper-case hex) of the device's copy of its test authority's root, or
// "" when the device holds none.
std::u16string TestRootThumbprint() {
  HANDLE h = CreateFileW(u"\\Application\\KovaneTestRoot.cer", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return u"";
  std::vector<BYTE> der(64 * 1024);
  DWORD got = 0;
  const BOOL read = ReadFile(h, der.data(), DWORD(der.size()), &got, nullptr);
  CloseHandle(h);
  if (!read || got == 0 || got == der.size()) return u"";
  uint8_t digest[20];
  kvcrypto::Sha1Digest(der.data(), got, digest);
  std::u16string hex;
  const char* digits = "0123456789ABCDEF";
  for (uint8_t b : digest) {
    hex += char16_t(digits[b >> 4]);
    hex += char16_t(digits[b & 15]);
  }
  return hex;
}

// Each profile a new one, with its own GUID from the service.
// A text field's text, up to its terminating zero or its end.
template <size_t N>
std::u16string_view TextOf(const WCHAR (&field)[N]) {
  size_t n = 0;
  while (n < N && field[n]) ++n;
  return std::u16string_view(field, n);
}

// A profile named `name` for the network `ssid`; it takes the place of a stored profile of
// that name (an earlier run's), so running the tool again adds no second profile of the name.
WYS_Profile Named(Api& api, const char* name, const std::string& ssid) {
  WYS_Profile p{};
  p.dwVersion = WYS_PROFILE_VERSION;
  Check("WYS_InitProfile", api.InitProfile(&p));
  p.dwFlags |= WYS_PROFILE_FLAG_ENABLED;
  SetText(p.pszName, name);
  SetText(p.pszSSID, ssid);
  DWORD size = 0;
  if (api.GetProfileList(nullptr, &size) == WYS_STATUS_BUFFER_TOO_SMALL) {
    std::vector<WYS_ProfileId> rows(size / sizeof(WYS_ProfileId));
    if (api.GetProfileList(rows.data(), &size) == 0)
      for (const WYS_ProfileId& row : rows)
        if (TextOf(row.pszName) == TextOf(p.pszName)) {
          std::memcpy(p.pszProfileID, row.pszProfileID, sizeof p.pszProfileID);
          break;
        }
  }
  return p;
}

// A WPA2 profile with PEAP/MS-CHAPv2 for the 802.1X network; the server is validated against
// the device's test authority when the device holds its root.
WYS_Profile PeapProfile(Api& api, const char* name, const std::string& ssid) {
  WYS_Profile eap = Named(api, name, ssid);
  eap.dwSecurityMode = WYS_SECURITY_WPA2;
  eap.dwEncryption = WYS_ENCRYPTION_AES;
  eap.dwAuthentication = WYS_AUTH_PEAP;
  eap.dwInnerMethod = WYS_INNER_MSCHAPV2;
  const std::u16string root = TestRootThumbprint();
  eap.dwValidateServer = root.empty() ? 0 : 1;
  std::memset(eap.pszServerCertHash, 0, sizeof eap.pszServerCertHash);
  for (size_t i = 0; i < root.size() && i + 1 < std::size(eap.pszServerCertHash); ++i) eap.pszServerCertHash[i] = root[i];
  return eap;
}

int Tour(Api& api, char** args) {
  WysLogReader log;
  DWORD logNext = 0;
  if (log.Open()) log.EndPosition(&logNext);
  // The secrets come from the device's air.
  std::string passphrase;
  plat::air::Account account;
  if (!AirPassphrase(args[1], &passphrase) || !AirAccount(args[2], args[3], &account)) return 1;
  auto psk = [&](const char* name, const std::string& phrase) {
    WYS_Profile p = Named(api, name, args[1]);
    p.dwSecurityMode = WYS_SECURITY_WPA2_PSK;
    p.dwEncryption = WYS_ENCRYPTION_AES;
    SetText(p.pszPassphrase, phrase);
    return p;
  };
  WYS_Profile eap = PeapProfile(api, "Demo 802.1X", args[2]);
  SetText(eap.pszIdentity, account.user);
  SetText(eap.pszDomain, account.domain);
  SetText(eap.pszUserPwd, account.password);
  std::printf("  the pass phrase of %s and the password of %s come from the device's air; the 802.1X server is %s\n",
              args[1], args[3],
              eap.dwValidateServer ? "validated against the device's test authority (\\Application\\KovaneTestRoot.cer)"
                                   : "not validated (the device holds no test authority's root)");
  Stop stops[] = {
      {"The open network", Named(api, "Demo open", args[0]), true},
      {"The WPA2-PSK network", psk("Demo WPA2-PSK", passphrase), true},
      {"The 802.1X network (PEAP/MS-CHAPv2)", eap, true},
      {"The WPA2-PSK network with a wrong pass phrase", psk("Demo wrong pass phrase", passphrase + "-wrong"), false},
  };
  kvcrypto::SecureWipe(passphrase.data(), passphrase.size());
  kvcrypto::SecureWipe(account.password.data(), account.password.size());
  kvcrypto::SecureWipe(&eap, sizeof eap);
  bool ok = true;
  for (Stop& s : stops) {
    ok = Visit(api, s, log, &logNext) && ok;
    kvcrypto::SecureWipe(&s.profile, sizeof s.profile);
  }
  return ok ? 0 : 1;
}

// Stores a profile for the 802.1X network that prompts for its credentials and connects it;
// 0 once the service has taken it up.
int Login(Api& api, const std::string& ssid) {
  WysLogReader log;
  DWORD logNext = 0;
  if (log.Open()) log.EndPosition(&logNext);
  WYS_Profile p = PeapProfile(api, "Demo login", ssid);
  p.dwFlags |= WYS_PROFILE_FLAG_PROMPT;
  if (!Check("WYS_SetProfile", api.SetProfile(&p))) return 1;
  WYS_ProfileId id{};
  std::memcpy(id.pszProfileID, p.pszProfileID, sizeof id.pszProfileID);
  if (!Check("WYS_ChangeProfile", api.ChangeProfile(0, &id))) return 1;
  bool taken = false;
  Poll(
      [&] {
        std::vector<WysLogLine> fresh;
        if (log.IsOpen() && log.ReadNew(&logNext, &fresh))
          for (const WysLogLine& l : fresh)
            if (EndsWith(l.text, u"Using profile Demo login.")) taken = true;
        return taken;
      },
      600);
  std::printf("  the profile \"Demo login\" for %s prompts for its credentials: %s\n", ssid.c_str(),
              taken ? "the service took it up" : "the service did not take it up in 60 s");
  return taken ? 0 : 1;
}

const char kUsageText[] =
    "usage: wysapi_radio_demo [--device DIR] [--stay] [SSID]\n"
    "       wysapi_radio_demo [--device DIR] --tour OPEN-SSID PSK-SSID EAP-SSID USER\n"
    "       wysapi_radio_demo [--device DIR] --login EAP-SSID\n"
    "  SSID          scan, connect to this open network (default KOVANE-TEST), show it, disconnect\n"
    "  --stay        leave the connection to SSID up at the end\n"
    "  --tour ...    connect to the open, the WPA2-PSK and the 802.1X (PEAP) network in turn, then\n"
    "                try the WPA2-PSK one with a wrong pass phrase; the pass phrase and USER's\n"
    "                password are read from the device's air (kvair --help tells them)\n"
    "  --login SSID  connect a PEAP profile of the 802.1X network that prompts for its\n"
    "                credentials: the \"Network Login\" dialog asks for them\n"
    "  --device DIR  the running device (default: $KOVANE_DEVICE)\n"
    "  -h, --help    print this text\n"
    "Exit status: 0 every step succeeded, 1 a step failed, 2 bad command line.\n";

int Usage(const char* problem) {
  std::fprintf(stderr, "wysapi_radio_demo: %s\n%s", problem, kUsageText);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  argc = plat::TakeDeviceArgument(argc, argv);
  if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsageText, stdout);
    return 0;
  }
  const bool stay = argc > 1 && std::strcmp(argv[1], "--stay") == 0;
  if (stay) {
    --argc;
    ++argv;
  }
  const bool tour = argc > 1 && std::strcmp(argv[1], "--tour") == 0;
  const bool login = argc > 1 && std::strcmp(argv[1], "--login") == 0;
  if (tour && argc != 6) return Usage("--tour takes four arguments: OPEN-SSID PSK-SSID EAP-SSID USER");
  if (login && argc != 3) return Usage("--login takes the SSID of an 802.1X network");
  if (!tour && !login && argc > 1 && argv[1][0] == '-') return Usage("unknown option");
  if (!tour && !login && argc > 2) return Usage("one SSID expected");
  const std::string ssid = login ? argv[2] : argc > 1 && !tour ? argv[1] : "KOVANE-TEST";
  if (ssid.empty() || ssid.size() > 32) return Usage("the SSID must have 1 to 32 characters");
  HMODULE module = LoadLibraryW(WYSAPI_MODULE_NAME);
  if (!module) {
    std::printf("  the library does not load (error %u): is the device running with WYSRV as WYS1:?\n", GetLastError());
    return 1;
  }
  Api api{};
  if (!api.Bind(module) || !Check("WYS_InitAPI", api.InitAPI(wysapi::ClientAccessCode().c_str()))) return 1;

  if (tour || login) {
    DWORD listed = 0;
    Poll([&] { return api.GetProfileList(nullptr, &listed) != WYS_STATUS_FAILURE; });
    WYS_Options options{};
    options.dwVersion = WYS_OPTIONS_VERSION;
    if (!Check("WYS_GetOptions", api.GetOptions(&options))) return 1;
    options.dwProfileRoaming = 0;
    if (!Check("WYS_SetOptions", api.SetOptions(&options))) return 1;
    const int result = tour ? Tour(api, argv + 2) : Login(api, ssid);
    FreeLibrary(module);
    return result;
  }
  std::printf("== The adapter the service is bound to\n");
  WYS_AdapterInfo info{};
  if (!Check("WYS_GetAdapterInfo", api.GetAdapterInfo(0, &info))) return 1;
  std::u16string name(info.szAdapterName, WYS_ADAPTER_NAME_UNITS);
  name.resize(std::min(name.find(u'\0'), name.size()));
  std::printf("  %s, address %s\n", plat::ToUtf8(name).c_str(), Mac(info.MacAddress).c_str());

  std::printf("== A scan\n");
  if (!Check("WYS_SetScan", api.SetScan(0))) return 1;
  std::vector<BYTE> list(64 * WYSAPI_SCAN_ENTRY_SIZE);
  DWORD size = 0;
  // The list may show only the network the station is on until a scan has gone over every
  // channel: the scan is waited for until it names the network asked for (or 20 s).
  auto names = [&](const std::string& wanted) {
    for (DWORD at = 0; at + WYSAPI_SCAN_ENTRY_SIZE <= size; at += WYSAPI_SCAN_ENTRY_SIZE) {
      const BYTE* e = list.data() + at;
      const DWORD length = std::min<DWORD>(plat::LoadLe32(e + 12), 32);
      if (std::string(reinterpret_cast<const char*>(e + 16), length) == wanted) return true;
    }
    return false;
  };
  // A radio busy leaving a network may let a scan request pass: the request is made again
  // every 3 s.
  int polls = 0;
  Poll(
      [&] {
        if (++polls % 30 == 0) api.SetScan(0);
        size = DWORD(list.size());
        if (api.GetNetworkList(0, list.data(), &size) != 0) size = 0;
        return size >= WYSAPI_SCAN_ENTRY_SIZE && names(ssid);
      },
      200);
  if (size < WYSAPI_SCAN_ENTRY_SIZE) {
    std::printf("  no network found\n");
    return 1;
  }
  for (DWORD at = 0; at + WYSAPI_SCAN_ENTRY_SIZE <= size; at += WYSAPI_SCAN_ENTRY_SIZE) {
    const BYTE* e = list.data() + at;
    const DWORD length = std::min<DWORD>(plat::LoadLe32(e + 12), 32);
    std::printf("  %-32.*s %s  RSSI %d dBm  %s\n", int(length), reinterpret_cast<const char*>(e + 16),
                Mac(e + 4).c_str(), int(plat::LoadLe32(e + 52)), plat::LoadLe32(e + 48) ? "secured" : "open");
  }

  // The network's access points as the scan found them: the demo joins an open network only.
  std::vector<std::string> bssids;
  bool secured = false;
  for (DWORD at = 0; at + WYSAPI_SCAN_ENTRY_SIZE <= size; at += WYSAPI_SCAN_ENTRY_SIZE) {
    const BYTE* e = list.data() + at;
    const DWORD length = std::min<DWORD>(plat::LoadLe32(e + 12), 32);
    if (std::string(reinterpret_cast<const char*>(e + 16), length) != ssid) continue;
    bssids.push_back(Mac(e + 4));
    secured = secured || plat::LoadLe32(e + 48) != 0;
  }
  if (bssids.empty()) {
    std::printf("  %s is not among the networks found\n", ssid.c_str());
    return 1;
  }
  if (secured) {
    std::printf("  %s is not an open network (its access points ask for keys); --tour connects to the secured\n"
                "  networks with their secrets\n",
                ssid.c_str());
    return 1;
  }
  DWORD listed = 0;
  Poll([&] { return api.GetProfileList(nullptr, &listed) != WYS_STATUS_FAILURE; });
  // Profile roaming off: the profile is applied even before the radio learned a country.
  WYS_Options options{};
  options.dwVersion = WYS_OPTIONS_VERSION;
  if (!Check("WYS_GetOptions", api.GetOptions(&options))) return 1;
  options.dwProfileRoaming = 0;
  if (!Check("WYS_SetOptions", api.SetOptions(&options))) return 1;
  WysLogReader log;
  DWORD logNext = 0;
  if (log.Open()) log.EndPosition(&logNext);
  const std::string what = "Connect to the open network " + ssid;
  // Up only once the service took the profile up, authenticated it, says it is connected and
  // the adapter holds an address.
  if (!Visit(api, Stop{what.c_str(), Named(api, "Radio demo", ssid), true}, log, &logNext)) return 1;
  BYTE ap[6] = {};
  LONG rssi = 0;
  DWORD quality = 0;
  WYS_Statistics statistics{};
  if (!Check("WYS_GetAPAddress", api.GetAPAddress(0, ap)) || !Check("WYS_GetRSSI", api.GetRSSI(0, &rssi)) ||
      !Check("WYS_GetSignalQuality", api.GetSignalQuality(0, &quality)))
    return 1;
  if (std::find(bssids.begin(), bssids.end(), Mac(ap)) == bssids.end()) {
    std::printf("  associated with %s, which is not an access point of %s: FAILED\n", Mac(ap).c_str(), ssid.c_str());
    return 1;
  }
  std::printf("  associated with %s, RSSI %d dBm, signal quality %u\n", Mac(ap).c_str(), int(rssi), quality);
  // The radio reports its statistics every 5 s: wait (a little over two reports) for one
  // made since the link came up, which carries the rate it sends at.
  DWORD stats = 0;
  Poll([&] { return (stats = api.GetStatistics(0, &statistics)) == 0 && statistics.dwCurrentRate != 0; }, 120);
  if (stats == 0)
    std::printf(
        "  statistics: rate %u Mbit/s, signal %d dBm, noise %d dBm, %u association(s), %u missed beacon(s), "
        "%u%% retries\n",
        statistics.dwCurrentRate, int(statistics.lSignalLevel), int(statistics.lNoiseLevel),
        statistics.dwAssociationCount, statistics.dwMissedBeacons, statistics.dwRetryPercent);
  else
    std::printf("  statistics: status 0x%08X\n", stats);

  if (stay) {
    std::printf("== Connected: left as it is\n");
    FreeLibrary(module);
    return 0;
  }
  std::printf("== Disconnect (the radio goes off until the next profile)\n");
  if (!Check("WYS_Disconnect", api.Disconnect(0))) return 1;
  DWORD associated = 0;
  if (!Poll([&] { return api.GetNetworkStatus(0, &associated) == 0 && associated == 0; })) {
    std::printf("  still associated\n");
    return 1;
  }
  std::printf("  not associated\n");
  FreeLibrary(module);
  return 0;
}
