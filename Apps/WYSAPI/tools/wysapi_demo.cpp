// wysapi_demo: a small client of the services API, the way the suite's programs use it.
//
//   wysapi_demo [--device DIR] [FILE]
//
// Loads "WYSAPI.DLL" by name against the running device, selects the client access level
// with the device's level-4 code, creates (or replaces) three profiles, lists them, opens
// an API session so the service writes it into the shared diagnostic log, reads the log,
// and exports the stored profiles and options from the registry into REGEDIT4 files (FILE,
// a platform path, default "\wysapi_demo_profiles.reg", and the same name with
// "_options"). Prints each step; exits 0 when every step succeeded, 1 otherwise, 2 on a bad
// command line (-h, --help: the usage).
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "plat/device.h"
#include "plat/files.h"
#include "plat/modules.h"
#include "wysapi/access_codes.h"
#include "wysapi/wysapi.h"
#include "wyslog/log_reader.h"

namespace {

std::string Utf8(const WCHAR* text) { return plat::ToUtf8(text); }

// Returns null after printing the name, and leaves it to the caller to decide whether to go on.
template <typename T>
T Bind(HMODULE module, const char* name) {
  auto fn = reinterpret_cast<T>(GetProcAddress(module, name));
  if (!fn) std::printf("  %s: not found in WYSAPI\n", name);
  return fn;
}

// The pointers may be called only after Bind has returned true and while the module is loaded.
struct Api {
  PFN_WYS_InitAPI InitAPI;
  PFN_WYS_GetAPIVersion GetAPIVersion;
  PFN_WYS_IsKovaneDisabled IsKovaneDisabled;
  PFN_WYS_InitProfile InitProfile;
  PFN_WYS_SetProfile SetProfile;
  PFN_WYS_GetProfileList GetProfileList;
  PFN_WYS_PropOID PropOID;
  PFN_WYS_ExportProfile ExportProfile;
  PFN_WYS_ExportOptions ExportOptions;

  // Every name is looked up before the results are tested, so one run prints all the absent
  // exports. The "::" is needed because this member hides the function template of the same name.
  bool Bind(HMODULE m) {
    InitAPI = ::Bind<PFN_WYS_InitAPI>(m, "WYS_InitAPI");
    GetAPIVersion = ::Bind<PFN_WYS_GetAPIVersion>(m, "WYS_GetAPIVersion");
    IsKovaneDisabled = ::Bind<PFN_WYS_IsKovaneDisabled>(m, "WYS_IsKovaneDisabled");
    InitProfile = ::Bind<PFN_WYS_InitProfile>(m, "WYS_InitProfile");
    SetProfile = ::Bind<PFN_WYS_SetProfile>(m, "WYS_SetProfile");
    GetProfileList = ::Bind<PFN_WYS_GetProfileList>(m, "WYS_GetProfileList");
    PropOID = ::Bind<PFN_WYS_PropOID>(m, "WYS_PropOID");
    ExportProfile = ::Bind<PFN_WYS_ExportProfile>(m, "WYS_ExportProfile");
    ExportOptions = ::Bind<PFN_WYS_ExportOptions>(m, "WYS_ExportOptions");
    return InitAPI && GetAPIVersion && IsKovaneDisabled && InitProfile && SetProfile && GetProfileList && PropOID &&
           ExportProfile && ExportOptions;
  }
};

// Only 0 passes. A status that is an expected answer, such as the "too small" of a size query, has
// to be handled before it gets here.
bool Check(const char* step, DWORD status) {
  if (status == 0) return true;
  std::printf("  %s failed: status %u (0x%08X)\n", step, status, status);
  return false;
}

// The profile list through the two-call size protocol.
DWORD ListProfiles(const Api& api, std::vector<WYS_ProfileId>* rows) {
  rows->clear();
  DWORD size = 0;
  DWORD status = api.GetProfileList(nullptr, &size);
  // An empty list is a success with no rows, so a device without profiles does not stop the demo.
  if (status == WYS_ERROR_EMPTY_LIST) return 0;
  // The size query is expected to answer "too small". Anything else goes back unchanged, which
  // lets main recognise WYS_STATUS_FAILURE and try again.
  if (status != WYS_STATUS_BUFFER_TOO_SMALL) return status;
  // size is in bytes, so three rows' worth gives 3. It then tells the second call how much room
  // the buffer has.
  rows->resize(size / sizeof(WYS_ProfileId));
  return api.GetProfileList(rows->data(), &size);
}

// Creates a profile named `name` for the network `ssid`, or replaces the one of that name.
DWORD StoreProfile(const Api& api, const std::vector<WYS_ProfileId>& existing, const char16_t* name,
                   const char16_t* ssid) {
  // Name and SSID must each be shorter than their field, terminator included, because the copies
  // below do not check the length.
  WYS_Profile p{};
  p.dwVersion = WYS_PROFILE_VERSION;
  if (DWORD status = api.InitProfile(&p)) return status;
  // Taking over the ID of the row with the same name is what makes SetProfile replace that
  // profile. With no match the ID stays as InitProfile left it.
  for (const WYS_ProfileId& row : existing)
    if (std::u16string(row.pszName) == name) std::memcpy(p.pszProfileID, row.pszProfileID, sizeof p.pszProfileID);
  // Clearing the whole field also supplies the terminator, which the copies below leave out:
  // "Home" copies 4 units, 8 bytes, and the zero after it comes from here.
  std::memset(p.pszName, 0, sizeof p.pszName);
  std::memset(p.pszSSID, 0, sizeof p.pszSSID);
  std::memcpy(p.pszName, name, std::char_traits<char16_t>::length(name) * sizeof(WCHAR));
  std::memcpy(p.pszSSID, ssid, std::char_traits<char16_t>::length(ssid) * sizeof(WCHAR));
  // Or-ed in, to keep the flags that InitProfile has set.
  p.dwFlags |= WYS_PROFILE_FLAG_ENABLED;
  return api.SetProfile(&p);
}

// Only shows the file: a path that does not resolve or open ends the function quietly and does not
// change the exit status.
void PrintFile(const std::u16string& path, int maxLines) {
  auto host = plat::ResolvePlatformPath(path.c_str(), false);
  if (!host) return;
  std::printf("  %s (on the host: %s):\n", Utf8(path.c_str()).c_str(), host->c_str());
  FILE* f = std::fopen(host->c_str(), "r");
  if (!f) return;
  char line[512];
  // fgets takes at most 511 characters at a time, so a longer line counts as more than one towards
  // maxLines.
  for (int n = 0; n < maxLines && std::fgets(line, sizeof line, f); ++n) std::printf("    %s", line);
  std::printf("    ...\n");
  std::fclose(f);
}

const char kUsageText[] =
    "usage: wysapi_demo [--device DIR] [FILE]\n"
    "  FILE          the platform path the stored profiles are exported to (default\n"
    "                \\wysapi_demo_profiles.reg; the options go to the same name with \"_options\")\n"
    "  --device DIR  the running device (default: $KOVANE_DEVICE)\n"
    "  -h, --help    print this text\n"
    "Creates three profiles through the services API, lists them, reads the shared log and exports\n"
    "the profiles and options. Exit status: 0 every step succeeded, 1 a step failed, 2 bad\n"
    "command line.\n";

}  // namespace

int main(int argc, char** argv) {
  // Done first, because the checks below expect argv[1] to be FILE or an option.
  argc = plat::TakeDeviceArgument(argc, argv);
  if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsageText, stdout);
    return 0;
  }
  // A leading "-" is taken as an unknown option, so FILE cannot begin with one.
  if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
    std::fprintf(stderr, "wysapi_demo: %s\n%s", argc > 2 ? "one FILE expected" : "unknown option", kUsageText);
    return 2;
  }
  std::u16string profilesFile = argc > 1 ? plat::ToUtf16(argv[1]) : u"\\wysapi_demo_profiles.reg";
  std::u16string optionsFile = profilesFile;
  // "\out.reg" gives "\out_options.reg" and "\out" gives "\out_options.reg" too. The comparison is
  // case-sensitive, so "\out.REG" becomes "\out.REG_options.reg". A name that is just ".reg" also
  // takes the second branch.
  if (optionsFile.size() > 4 && optionsFile.compare(optionsFile.size() - 4, 4, u".reg") == 0)
    optionsFile.insert(optionsFile.size() - 4, u"_options");
  else
    optionsFile += u"_options.reg";
  std::printf("== Device %s\n", plat::DeviceRoot().c_str());

  std::printf("== Load WYSAPI.DLL\n");
  HMODULE module = LoadLibraryW(WYSAPI_MODULE_NAME);
  if (!module) {
    std::printf("  the library does not load (error %u): is the device running with WYSRV as WYS1:? (status %u)\n",
                GetLastError(), WYS_ERROR_SERVICE_OPEN);
    return 1;
  }
  Api api{};
  if (!api.Bind(module)) return 1;
  WCHAR version[WYSAPI_VERSION_TEXT_UNITS];
  if (!Check("WYS_GetAPIVersion", api.GetAPIVersion(version))) return 1;
  std::printf("  loaded, version %s\n", Utf8(version).c_str());
  // Only printed: the demo goes on even when the answer is yes.
  DWORD disabled = 0;
  if (!Check("WYS_IsKovaneDisabled", api.IsKovaneDisabled(0, &disabled))) return 1;
  std::printf("  suite disabled by policy: %s\n", disabled ? "yes" : "no");

  std::printf("== WYS_InitAPI with the configured client code\n");
  // Has to come before the profile calls, which need the level it selects. The temporary string
  // lives until the whole expression ends, so its pointer stays valid during the call.
  if (!Check("WYS_InitAPI", api.InitAPI(wysapi::ClientAccessCode().c_str()))) return 1;
  std::printf("  access level 4 selected\n");

  std::printf("== Create profiles\n");
  // The service loads its profile store on its own thread once it runs, and answers
  // profile calls with 0xC0000001 until then: give it a little time.
  std::vector<WYS_ProfileId> rows;
  DWORD listed = ListProfiles(api, &rows);
  // At most 200 pauses of 50 ms, about 10 s. Only WYS_STATUS_FAILURE is retried; if it lasts to
  // the end, the Check below reports it.
  for (int i = 0; i < 200 && listed == WYS_STATUS_FAILURE; ++i) {
    if (i == 0) std::printf("  waiting for the service's profile store\n");
    ::usleep(50 * 1000);
    listed = ListProfiles(api, &rows);
  }
  if (!Check("WYS_GetProfileList", listed)) return 1;
  const std::pair<const char16_t*, const char16_t*> profiles[] = {
      {u"Home", u"home-net"}, {u"Office", u"corp-wlan"}, {u"Cafe", u"espresso"}};
  // rows was read before the loop and is not refreshed in it, which is enough because the three
  // names differ. On a second run it holds all three, so they are replaced and not added again.
  for (auto [name, ssid] : profiles) {
    if (!Check("WYS_SetProfile", StoreProfile(api, rows, name, ssid))) return 1;
    std::printf("  stored \"%s\" (SSID %s)\n", Utf8(name).c_str(), Utf8(ssid).c_str());
  }

  std::printf("== List profiles\n");
  // Read again, since rows still shows the list from before the profiles were stored.
  if (!Check("WYS_GetProfileList", ListProfiles(api, &rows))) return 1;
  for (size_t i = 0; i < rows.size(); ++i)
    std::printf("  %zu. %-16s %s flags 0x%X\n", i, Utf8(rows[i].pszName).c_str(), Utf8(rows[i].pszProfileID).c_str(),
                rows[i].dwFlags);

  std::printf("== The shared log\n");
  WYS_SessionOpen session{};
  session.dwVersion = 1;
  session.dwType = 1;
  session.dwProcessId = DWORD(::getpid());
  session.dwMode = WYS_SESSION_MODE_STAT;
  // sizeof the literal includes its terminator: 11 characters and the zero make 12 units, 24
  // bytes.
  std::memcpy(session.szFriendlyName, u"wysapi_demo", sizeof u"wysapi_demo");
  DWORD handle = 0;
  // The open call passes 0 because there is no session yet; the handle it returns goes into the
  // log size and close calls.
  if (!Check("WYS_PropOID (open session)",
             api.PropOID(0, WYS_API_OPEN_SESSION, &session, sizeof session, &handle, sizeof handle)))
    return 1;
  DWORD logSize = 0;
  if (!Check("WYS_PropOID (log size)", api.PropOID(handle, WYS_API_GET_LOG_SIZE, nullptr, 0, &logSize, sizeof logSize)))
    return 1;
  std::printf("  session %u opened; log size %u bytes\n", handle, logSize);
  WysLogReader reader;
  std::vector<WysLogLine> lines;
  DWORD next = 0;
  // ReadAll is tried only if Open succeeded.
  if (!reader.Open() || !reader.ReadAll(&lines, &next)) {
    std::printf("  the shared log cannot be read (error %u)\n", GetLastError());
    return 1;
  }
  // Shows the last 12 lines: 30 lines start at 18, 5 lines at 0. Without the test, 5 - 12 would
  // wrap round to a huge unsigned index and nothing would be printed.
  size_t first = lines.size() > 12 ? lines.size() - 12 : 0;
  for (size_t i = first; i < lines.size(); ++i) std::printf("  | %s\n", plat::ToUtf8(lines[i].text).c_str());
  // The structure from the open call is used again, now carrying the handle, which the close call
  // also gets as its first argument.
  session.dwSession = handle;
  if (!Check("WYS_PropOID (close session)",
             api.PropOID(handle, WYS_API_CLOSE_SESSION, &session, sizeof session, nullptr, 0)))
    return 1;

  std::printf("== Export through the local export (REGEDIT4)\n");
  if (!Check("WYS_ExportProfile", api.ExportProfile(nullptr, 0, profilesFile.c_str()))) return 1;
  PrintFile(profilesFile, 8);
  if (!Check("WYS_ExportOptions", api.ExportOptions(0, optionsFile.c_str()))) return 1;
  PrintFile(optionsFile, 4);

  // Comes after the last call through api, whose pointers lead into this module.
  FreeLibrary(module);
  std::printf("== Done\n");
  return 0;
}
