/*
 * Supplies the data that tests need to go over the exports: a filled-in profile record, the access
 * code, and a table that pairs an export's name and gate with a callable whose arguments are
 * already bound. The callables receive the client as a parameter, so a table can be built once and
 * run against whichever WysApi the test has loaded. Rows that need records or buffers work on one
 * shared heap block, so what one call writes there is what a later row sends or overwrites. The
 * table is therefore meant to be run one row at a time.
 */
#include "export_calls.h"

#include <cstring>
#include <memory>

#include "wysapi/access_codes.h"

namespace wysapitest {

// 38 characters and the terminator fill the array exactly, so sizeof is 78 bytes and a memcpy of
// that size also copies the terminating zero.
const char16_t kTestGuid[39] = u"{6B1F0A2C-3D4E-4F50-8A9B-0C1D2E3F4A5B}";

WYS_Profile TestProfile(const char16_t* name) {
  WYS_Profile p;
  // Fields not set below go out as zeros, and the name loop relies on this for its terminator.
  std::memset(&p, 0, sizeof p);
  p.dwVersion = WYS_PROFILE_VERSION;
  std::memcpy(p.pszProfileID, kTestGuid, sizeof kTestGuid);
  // Copies at most WYS_PROFILE_NAME_LEN - 1 units, so a longer name is cut and the last unit stays
  // zero. The name must not be null, because it is read without a check.
  for (size_t i = 0; name[i] && i + 1 < WYS_PROFILE_NAME_LEN; ++i) p.pszName[i] = name[i];
  return p;
}

std::u16string ClientCode() { return wysapi::ClientAccessCode(); }

std::vector<ExportCall> GatedExportCalls() {
  // Arguments shared by the calls; they live as long as the table's functions.
  struct Args {
    // Comes with its version word already set, while options and id start as zeros and are
    // completed after the block is allocated.
    WYS_Profile profile = TestProfile();
    WYS_Options options{};
    WYS_ProfileId id{};
    BYTE list[4096] = {};
    // Both input and output: the caller states the room here and a list export may replace it with
    // the length of its answer.
    DWORD size = sizeof list;
    DWORD word = 0;
    DWORD words[2] = {};
    LONG rssi = 0;
    WYS_Statistics statistics{};
    WYS_RadioCaps caps{};
    BYTE adapter[WYSAPI_ADAPTER_INFO_SIZE] = {};
    BYTE credentials[WYSAPI_CREDENTIALS_SIZE] = {};
    BYTE mac[6] = {0, 1, 2, 3, 4, 5};
    // One unit longer than the size the country list rows pass. The version and country code rows
    // write to the same array.
    WCHAR text[WYSAPI_COUNTRY_LIST_MAX + 1] = {};
    BYTE oid[8] = {};
    BYTE out[64] = {};
  };
  // Each call of this function allocates its own block, so two tables never disturb each other,
  // while the rows of one table do share state.
  auto a = std::make_shared<Args>();
  a->options.dwVersion = WYS_OPTIONS_VERSION;
  std::memcpy(a->id.pszProfileID, kTestGuid, sizeof kTestGuid);
  // Captures the shared pointer by value, which keeps the block alive after this function has
  // returned. The records are held as plain bytes and cast only here.
  auto creds = [a] { return reinterpret_cast<const WYS_Credentials*>(a->credentials); };
  auto adapter = [a] { return reinterpret_cast<WYS_AdapterInfo*>(a->adapter); };
  // Sets the size again on every call. Without it, a scan list that answered 104 bytes would leave
  // 104 behind, and the next list row would offer that instead of 4096.
  auto sized = [a](DWORD n) {
    a->size = n;
    return &a->size;
  };
  using G = GateKind;
  // Gate and reachesService are independent: the OID and PropOID rows have no gate yet send a
  // request, while the two file exports are gated at level 3 and stay local. Order matters for the
  // shared records: GetProfile replaces the profile that SetProfile then sends, so a scripted
  // profile answer has to carry the right version word or the later profile rows are refused
  // before any traffic.
  return {
      {"WYS_GetAPIVersion", G::kNone, false, [a](WysApi& w) { return w.GetAPIVersion(a->text); }},
      {"WYS_IsKovaneDisabled", G::kNone, false, [a](WysApi& w) { return w.IsKovaneDisabled(0, &a->word); }},
      {"WYS_GetProfile", G::kLevel3, true, [a](WysApi& w) { return w.GetProfile(&a->profile); }},
      {"WYS_SetProfile", G::kLevel3, true, [a](WysApi& w) { return w.SetProfile(&a->profile); }},
      {"WYS_GetProfileList", G::kLevel4, true,
       [a, sized](WysApi& w) { return w.GetProfileList(reinterpret_cast<WYS_ProfileId*>(a->list), sized(4096)); }},
      {"WYS_SetOptions", G::kLevel3, true, [a](WysApi& w) { return w.SetOptions(&a->options); }},
      {"WYS_GetOptions", G::kLevel3, true, [a](WysApi& w) { return w.GetOptions(&a->options); }},
      {"WYS_DeleteProfile", G::kLevel3, true, [a](WysApi& w) { return w.DeleteProfile(&a->id); }},
      {"WYS_InitProfile", G::kLevel3, true, [a](WysApi& w) { return w.InitProfile(&a->profile); }},
      {"WYS_ChangeProfile", G::kLevel3, true, [a](WysApi& w) { return w.ChangeProfile(0, &a->id); }},
      {"WYS_GetCurrentProfile", G::kLevel3, true, [a](WysApi& w) { return w.GetCurrentProfile(0, &a->profile); }},
      {"WYS_MoveProfileDown", G::kLevel4, true, [a](WysApi& w) { return w.MoveProfileDown(&a->id); }},
      {"WYS_ImportProfile", G::kLevel4, true, [](WysApi& w) { return w.ImportProfile(u"\\Imports\\one.reg"); }},
      {"WYS_ImportOptions", G::kLevel4, true, [](WysApi& w) { return w.ImportOptions(0, u"\\Imports\\opts.reg"); }},
      {"WYS_SetScan", G::kLevel4, true, [](WysApi& w) { return w.SetScan(0); }},
      {"WYS_GetNetworkList", G::kLevel4, true,
       [a, sized](WysApi& w) { return w.GetNetworkList(0, a->list, sized(4096)); }},
      {"WYS_GetAPList", G::kLevel4, true, [a, sized](WysApi& w) { return w.GetAPList(0, a->list, sized(4096)); }},
      {"WYS_GetPeerList", G::kLevel4, true, [a, sized](WysApi& w) { return w.GetPeerList(0, a->list, sized(4096)); }},
      {"WYS_DHCPRenew", G::kLevel4, true, [](WysApi& w) { return w.DHCPRenew(0); }},
      {"WYS_Disconnect", G::kLevel4, true, [](WysApi& w) { return w.Disconnect(0); }},
      {"WYS_GetService", G::kLevel4, true, [a](WysApi& w) { return w.GetService(&a->word); }},
      {"WYS_SetService", G::kLevel4, true, [](WysApi& w) { return w.SetService(1); }},
      {"WYS_SetUserCredentials", G::kLevel4, true, [creds](WysApi& w) { return w.SetUserCredentials(0, creds()); }},
      {"WYS_GetStatistics", G::kLevel4, true, [a](WysApi& w) { return w.GetStatistics(0, &a->statistics); }},
      {"WYS_GetCurrentDataRate", G::kInit, true, [a](WysApi& w) { return w.GetCurrentDataRate(0, &a->word); }},
      {"WYS_GetRoamingCount", G::kInit, true, [a](WysApi& w) { return w.GetRoamingCount(0, &a->word); }},
      {"WYS_GetMissedBeacons", G::kInit, true, [a](WysApi& w) { return w.GetMissedBeacons(0, &a->word); }},
      {"WYS_GetPercentTransmitRetries", G::kInit, true,
       [a](WysApi& w) { return w.GetPercentTransmitRetries(0, &a->word); }},
      {"WYS_SetMandatoryAP", G::kLevel4, true, [a](WysApi& w) { return w.SetMandatoryAP(0, a->mac); }},
      {"WYS_GetMandatoryAP", G::kLevel4, true, [a](WysApi& w) { return w.GetMandatoryAP(0, a->mac); }},
      {"WYS_SetChannel", G::kLevel4, true, [](WysApi& w) { return w.SetChannel(0, 2412); }},
      {"WYS_GetChannel", G::kInit, true, [a](WysApi& w) { return w.GetChannel(0, &a->word); }},
      {"WYS_GetAdapterInfo", G::kLevel4, true, [adapter](WysApi& w) { return w.GetAdapterInfo(0, adapter()); }},
      {"WYS_GetRadioCaps", G::kLevel3, true, [a](WysApi& w) { return w.GetRadioCaps(0, &a->caps); }},
      {"WYS_GetCountryCode", G::kLevel4, true, [a](WysApi& w) { return w.GetCountryCode(0, a->text); }},
      {"WYS_GetCountryCodeList", G::kLevel4, true,
       [a, sized](WysApi& w) { return w.GetCountryCodeList(0, a->text, sized(WYSAPI_COUNTRY_LIST_MAX)); }},
      {"WYS_GetSuperSetCountryCodeList", G::kLevel4, true,
       [a, sized](WysApi& w) { return w.GetSuperSetCountryCodeList(0, a->text, sized(WYSAPI_COUNTRY_LIST_MAX)); }},
      {"WYS_GetRSSI", G::kInit, true, [a](WysApi& w) { return w.GetRSSI(0, &a->rssi); }},
      {"WYS_GetSignalQuality", G::kInit, true, [a](WysApi& w) { return w.GetSignalQuality(0, &a->word); }},
      {"WYS_GetTransmitRetries", G::kInit, true, [a](WysApi& w) { return w.GetTransmitRetries(0, a->words); }},
      {"WYS_SetVoiceMode", G::kLevel4, true, [](WysApi& w) { return w.SetVoiceMode(0, 1); }},
      {"WYS_80211Oid", G::kNone, true,
       [a](WysApi& w) { return w.Oid80211(0x0D010204, 0, a->oid, 4, &a->word); }},
      {"WYS_NdisOid", G::kNone, true,
       [a](WysApi& w) { return w.NdisOid(0, 0x0D010204, 0, a->oid, 4, &a->word); }},
      {"WYS_GetAPAddress", G::kLevel3, true, [a](WysApi& w) { return w.GetAPAddress(0, a->mac); }},
      {"WYS_GetNetworkStatus", G::kInit, true, [a](WysApi& w) { return w.GetNetworkStatus(0, &a->word); }},
      {"WYS_PropOID", G::kNone, true,
       [a](WysApi& w) { return w.PropOID(0, WYS_API_GET_LOG_SIZE, nullptr, 0, a->out, 4); }},
      {"WYS_ExportOptions", G::kLevel3, false, [](WysApi& w) { return w.ExportOptions(0, u"\\options.reg"); }},
      {"WYS_ExportProfile", G::kLevel3, false,
       [](WysApi& w) { return w.ExportProfile(nullptr, 0, u"\\profiles.reg"); }},
  };
}

}  // namespace wysapitest
