// The global options field by field, the country table, the access lock and the global
// credentials override.
#include <array>
#include <cstring>
#include <iterator>

#include "kapi/errors.h"
#include "kapi/options_handlers.h"
#include "kapi/profiles.h"
#include "kvcrypto/wipe.h"
#include "wys/api_records.h"
#include "wys/api_request.h"
#include "wys/options.h"

namespace kapi {

namespace {

// The options as read from the service; wiped when done (they hold the lock password).
struct OptionsCopy {
  // The record lies inside the object itself, so the destructor's wipe covers the very bytes that
  // the service filled in.
  WYS_Options v;
  // Zeroed at once, so the record has defined contents even when a handler returns before the
  // service has filled it.
  OptionsCopy() { std::memset(&v, 0, sizeof v); }
  // Runs on every way out of a handler, early error returns included, so no return statement has
  // to remember the password.
  ~OptionsCopy() { kvcrypto::SecureWipe(&v, sizeof v); }
  // Copying is barred so that the lock password stays in one object per call.
  OptionsCopy(const OptionsCopy&) = delete;
  OptionsCopy& operator=(const OptionsCopy&) = delete;
};

// Reads the options record (version 2): 0 or the mapped status.
DWORD ReadOptions(WYS_Options* options) {
  // The clearing must come before the version is set, or it would erase the version that goes to
  // GetOptions with the request.
  std::memset(options, 0, sizeof *options);
  options->dwVersion = WYS_OPTIONS_VERSION;
  const DWORD status = WysApi().GetOptions(options);
  return status == 0 ? DWORD(kErrSuccess) : MapServiceStatus(status);
}

// Sends the whole record, not a single field. Callers must start from a record that holds the
// current options; one with only the changed field filled in would send zeros for the rest. The
// lock is not looked at here: the callers do that before they write.
DWORD WriteOptions(const WYS_Options& options) {
  const DWORD status = WysApi().SetOptions(&options);
  return status == 0 ? DWORD(kErrSuccess) : MapServiceStatus(status);
}

// The password doubles as the lock state: there is no separate flag, and an empty text means
// unlocked. That is why HandleAccessControl unlocks by zeroing the field.
bool Locked(const WYS_Options& options) { return options.pszLockPassword[0] != 0; }

// ---- Getters and setters as a table ----------------------------------------------------------

// One option: its record type, where the public record keeps the value, and how the options'
// word reads and is written.
struct OptionField {
  // GetOption writes this into the head of the result; SetOption does not compare it with the type
  // in the caller's record.
  DWORD type;
  // Turns the service's word into the public value. The lambdas below capture nothing, so they
  // convert to plain function pointers and the entries can be constexpr.
  DWORD (*get)(const WYS_Options&);
  // Puts a public value into the record in memory only; nothing reaches the service until
  // WriteOptions.
  void (*set)(WYS_Options&, DWORD);
};

// Every option record is the header, the adapter handle at 136 and the value at 140.
constexpr DWORD kAdapterOffset = KAPI_STRUCT_HEADER_SIZE;
// The adapter handle is one DWORD, so the value follows at 136 + 4 = 140.
constexpr DWORD kValueOffset = KAPI_STRUCT_HEADER_SIZE + sizeof(DWORD);
// GetOption and SetOption copy the value by offset and do not know the record's C++ type. These
// checks stop the build if a record's value moves away from 140, where it would otherwise be read
// and written in the wrong place.
static_assert(offsetof(KAPI_RFBand_1, dwRFBand) == kValueOffset);
static_assert(offsetof(KAPI_IPManagement_1, bIPManagement) == kValueOffset);
static_assert(offsetof(KAPI_AutoTimeConfig_1, bAutoTimeConfig) == kValueOffset);
static_assert(offsetof(KAPI_802_11d_1, b802_11d) == kValueOffset);
static_assert(offsetof(KAPI_CountryCode_1, pszCountryCode) == kValueOffset);
static_assert(offsetof(KAPI_PACAutoProvisioning_1, dwPACAutoProvisioning) == kValueOffset);
static_assert(offsetof(KAPI_PACAutoRefreshing_1, dwPACAutoRefreshing) == kValueOffset);
static_assert(offsetof(KAPI_RFBand_1, dwAdapterHandle) == kAdapterOffset);

// The one entry that translates its value, through the two band functions below. The other five
// pass the word through unchanged and without a range check.
constexpr OptionField kRfBand = {KAPI_RF_BAND_TYPE, [](const WYS_Options& o) { return RfBandFromBandWord(o.dwRFBand); },
                                 [](WYS_Options& o, DWORD v) { o.dwRFBand = BandWordFromRfBand(v); }};
constexpr OptionField kIpManagement = {KAPI_IP_MANAGEMENT_TYPE, [](const WYS_Options& o) { return o.bIPManagement; },
                                       [](WYS_Options& o, DWORD v) { o.bIPManagement = v; }};
constexpr OptionField kAutoTime = {KAPI_AUTO_TIME_CONFIG_TYPE, [](const WYS_Options& o) { return o.bAutoTimeConfig; },
                                   [](WYS_Options& o, DWORD v) { o.bAutoTimeConfig = v; }};
constexpr OptionField k80211d = {KAPI_802_11d_TYPE, [](const WYS_Options& o) { return o.b802_11d; },
                                 [](WYS_Options& o, DWORD v) { o.b802_11d = v; }};
constexpr OptionField kProvisioning = {KAPI_PAC_AUTO_PROVISIONING_TYPE,
                                       [](const WYS_Options& o) { return o.dwPACAutoProvisioning; },
                                       [](WYS_Options& o, DWORD v) { o.dwPACAutoProvisioning = v; }};
constexpr OptionField kRefreshing = {KAPI_PAC_AUTO_REFRESHING_TYPE,
                                     [](const WYS_Options& o) { return o.dwPACAutoRefreshing; },
                                     [](WYS_Options& o, DWORD v) { o.dwPACAutoRefreshing = v; }};

// Writes version 1, the type and the adapter handle of an option record; the friendly name
// and everything after the value stay as the caller's buffer held them.
void PutRecordHead(void* out, DWORD type, DWORD adapter) {
  // Copied in byte by byte, version at 0, type at 4 and handle at 136, so the caller's buffer
  // needs no particular alignment.
  const DWORD version = 1;
  auto* bytes = static_cast<BYTE*>(out);
  std::memcpy(bytes, &version, sizeof version);
  std::memcpy(bytes + sizeof(DWORD), &type, sizeof type);
  std::memcpy(bytes + kAdapterOffset, &adapter, sizeof adapter);
}

// For the setters, whose input is a full option record with the handle at 136. The getters take a
// bare handle at offset 0 and must not use this.
DWORD InputAdapter(const KapiCall& call) {
  DWORD adapter;
  std::memcpy(&adapter, static_cast<const BYTE*>(call.in) + kAdapterOffset, sizeof adapter);
  return adapter;
}

// The shared body of the word-valued getters. The options are read before the output is touched,
// so on failure call.out stays as it was. The input must hold at least the 4 bytes of the handle
// and the output 144 bytes, the value at 140 included; neither length is checked here.
DWORD GetOption(KapiCall& call, const OptionField& field) {
  OptionsCopy options;
  if (DWORD e = ReadOptions(&options.v)) return e;
  DWORD adapter;
  // The handle is only echoed into the result; unlike in SetOption, its value decides nothing.
  std::memcpy(&adapter, call.in, sizeof adapter);
  PutRecordHead(call.out, field.type, adapter);
  const DWORD value = field.get(options.v);
  std::memcpy(static_cast<BYTE*>(call.out) + kValueOffset, &value, sizeof value);
  return kErrSuccess;
}

// A read, change and write of the whole record. LockTest must leave the current options in the
// record, since one word is replaced and everything is then sent back. Handle 1 is the only one
// accepted, and it is checked before the service is asked for anything.
DWORD SetOption(KapiCall& call, const OptionField& field) {
  if (InputAdapter(call) != 1) return kErrAdapterNotFound;
  OptionsCopy options;
  if (DWORD e = LockTest(&options.v)) return e;
  DWORD value;
  std::memcpy(&value, static_cast<const BYTE*>(call.in) + kValueOffset, sizeof value);
  field.set(options.v, value);
  return WriteOptions(options.v);
}

// ---- Country table ---------------------------------------------------------------------------

// The codes the country-code setter accepts.
constexpr const char* kSupportedCountries[] = {
    "AG", "AR", "AW", "AU", "AT", "BS", "BB", "BE", "BM", "BR", "BG", "CA", "KY", "CL", "CN", "CO",
    "CR", "CY", "CZ", "DK", "DO", "EC", "EG", "SV", "EE", "FI", "FR", "DE", "GR", "GU", "GT", "HT",
    "HN", "HK", "HU", "IS", "IN", "ID", "IE", "IL", "IT", "JP", "JO", "KR", "LV", "LI", "LT", "LU",
    "MY", "MT", "MX", "ME", "MA", "NL", "AN", "NZ", "NO", "PE", "PH", "PL", "PT", "RO", "RU", "SA",
    "RS", "SG", "SK", "SI", "ZA", "ES", "SE", "CH", "TW", "TH", "TR", "UA", "AE", "GB", "US", "VE",
};
// Five rows of 16. The count has a partner in the EnabledCount check below, so adding a country
// means changing both numbers.
static_assert(std::size(kSupportedCountries) == 80);

// ISO 3166-1 alpha-2, with "AN" (Netherlands Antilles, a former code that the radio's
// regulatory tables still name).
constexpr const char kIsoCodes[] =
    "AD AE AF AG AI AL AM AN AO AQ AR AS AT AU AW AX AZ "
    "BA BB BD BE BF BG BH BI BJ BL BM BN BO BQ BR BS BT BV BW BY BZ "
    "CA CC CD CF CG CH CI CK CL CM CN CO CR CU CV CW CX CY CZ "
    "DE DJ DK DM DO DZ EC EE EG EH ER ES ET FI FJ FK FM FO FR "
    "GA GB GD GE GF GG GH GI GL GM GN GP GQ GR GS GT GU GW GY HK HM HN HR HT HU "
    "ID IE IL IM IN IO IQ IR IS IT JE JM JO JP "
    "KE KG KH KI KM KN KP KR KW KY KZ LA LB LC LI LK LR LS LT LU LV LY "
    "MA MC MD ME MF MG MH MK ML MM MN MO MP MQ MR MS MT MU MV MW MX MY MZ "
    "NA NC NE NF NG NI NL NO NP NR NU NZ OM PA PE PF PG PH PK PL PM PN PR PS PT PW PY QA "
    "RE RO RS RU RW SA SB SC SD SE SG SH SI SJ SK SL SM SN SO SR SS ST SV SX SY SZ "
    "TC TD TF TG TH TJ TK TL TM TN TO TR TT TV TW TZ UA UG UM US UY UZ "
    "VA VC VE VG VI VN VU WF WS YE YT ZA ZM ZW ";
// Each code takes three characters, the last one included because the text ends in a space, and
// the 1 taken off is the terminator: 750 / 3 = 250. Without that final space the division would
// lose the last code.
constexpr size_t kIsoCodeCount = (sizeof kIsoCodes - 1) / 3;
static_assert(kIsoCodeCount == 250 && kIsoCodeCount <= kCountryTableRows);

// A plain search through the list, run only while the table is built at compile time.
constexpr bool Supported(char a, char b) {
  for (const char* c : kSupportedCountries)
    if (c[0] == a && c[1] == b) return true;
  return false;
}

// Rows past the 250 codes keep an empty code and enabled 0 from the value initialisation, and
// code[2] stays 0 in each row. For example, i = 1 reads characters 3 and 4, "AE", which is on the
// supported list, so that row is enabled.
constexpr std::array<KapiCountry, kCountryTableRows> MakeCountryTable() {
  std::array<KapiCountry, kCountryTableRows> table{};
  for (size_t i = 0; i < kIsoCodeCount; ++i) {
    const char a = kIsoCodes[3 * i], b = kIsoCodes[3 * i + 1];
    table[i].code[0] = WCHAR(a);
    table[i].code[1] = WCHAR(b);
    table[i].enabled = Supported(a, b) ? 1 : 0;
  }
  return table;
}
// Built by the compiler and constant, so it needs no set-up when the module loads and no lock when
// several threads read it.
constexpr std::array<KapiCountry, kCountryTableRows> kCountryTable = MakeCountryTable();

// enabled is 0 or 1, so the sum is the number of supported rows; blank rows add nothing.
constexpr size_t EnabledCount() {
  size_t n = 0;
  for (const KapiCountry& c : kCountryTable) n += c.enabled;
  return n;
}
// Catches a supported code that is missing from the ISO list: it would get no row, and the sum
// would fall below 80. A code listed twice among the supported ones shows up the same way.
static_assert(EnabledCount() == 80, "every supported country is an ISO code of the table");

// ---- Texts of fixed width ------------------------------------------------------------------

// Copies at most the first `units` units of a text of a wider field, terminated, into to.
template <size_t N>
void CopyCut(WCHAR (&to)[N], const WCHAR* from, size_t fromUnits) {
  // The loops below need room for at least the terminator.
  static_assert(N >= 1);
  size_t i = 0;
  // Stops one unit short of the target's width to leave room for the terminator, and tests the
  // source's width before reading from it. With N = 4, "ABCDE" becomes "ABC".
  for (; i + 1 < N && i < fromUnits && from[i] != 0; ++i) to[i] = from[i];
  // Fills the whole remainder, not just one terminator, so nothing of the target's old contents is
  // left behind the text.
  for (; i < N; ++i) to[i] = 0;
}

// True when a text of `units` units ends within them.
bool Terminated(const WCHAR* text, size_t units) {
  for (size_t i = 0; i < units; ++i)
    if (text[i] == 0) return true;
  return false;
}

// Two texts of one width are equal up to their terminators (case-sensitive).
bool SameText(const WCHAR* a, const WCHAR* b, size_t units) {
  for (size_t i = 0; i < units; ++i) {
    if (a[i] != b[i]) return false;
    // Both texts end here, so whatever follows the terminators does not count.
    if (a[i] == 0) return true;
  }
  // All units matched without a terminator: two texts that fill the whole width also count as
  // equal.
  return true;
}

}  // namespace

// ---- Options -----------------------------------------------------------------------------------

DWORD OptionsLockTest() {
  // For callers that need only the verdict, such as HandleAddPac; the record read for it is wiped
  // on return.
  OptionsCopy options;
  return LockTest(&options.v);
}

// The 2.4 GHz flag sets two bits of the word, 1 and 4, and the 5 GHz flag sets bit 2, so both
// flags together give 7. Other flags are dropped, and a value with neither flag gives 0.
DWORD BandWordFromRfBand(DWORD rfBand) {
  DWORD word = 0;
  if (rfBand & KAPI_RF_2_4GHZ) word |= 5;
  if (rfBand & KAPI_RF_5GHZ) word |= 2;
  return word;
}

DWORD RfBandFromBandWord(DWORD bandWord) {
  DWORD bits = 0;
  if (bandWord & 5) bits |= KAPI_RF_2_4GHZ;
  if (bandWord & 2) bits |= KAPI_RF_5GHZ;
  return bits;
}

DWORD HandleGetRfBand(KapiCall& call) { return GetOption(call, kRfBand); }
DWORD HandleGetIpManagement(KapiCall& call) { return GetOption(call, kIpManagement); }
DWORD HandleGetAutoTimeConfig(KapiCall& call) { return GetOption(call, kAutoTime); }
DWORD HandleGet80211d(KapiCall& call) { return GetOption(call, k80211d); }
DWORD HandleGetPacAutoProvisioning(KapiCall& call) { return GetOption(call, kProvisioning); }
DWORD HandleGetPacAutoRefreshing(KapiCall& call) { return GetOption(call, kRefreshing); }

DWORD HandleSetRfBand(KapiCall& call) { return SetOption(call, kRfBand); }
DWORD HandleSetIpManagement(KapiCall& call) { return SetOption(call, kIpManagement); }
DWORD HandleSetAutoTimeConfig(KapiCall& call) { return SetOption(call, kAutoTime); }
DWORD HandleSet80211d(KapiCall& call) { return SetOption(call, k80211d); }
DWORD HandleSetPacAutoProvisioning(KapiCall& call) { return SetOption(call, kProvisioning); }
DWORD HandleSetPacAutoRefreshing(KapiCall& call) { return SetOption(call, kRefreshing); }

// Handled apart from the OptionField table because the value is a text, not one word. The code is
// returned as stored, so a country set as "RS" reads back as "CS".
DWORD HandleGetCountryCode(KapiCall& call) {
  OptionsCopy options;
  if (DWORD e = ReadOptions(&options.v)) return e;
  DWORD adapter;
  std::memcpy(&adapter, call.in, sizeof adapter);
  PutRecordHead(call.out, KAPI_COUNTRY_CODE_TYPE, adapter);
  std::memcpy(static_cast<BYTE*>(call.out) + kValueOffset, options.v.pszCountryCode,
              KAPI_MAX_COUNTRY_CODE_LENGTH * sizeof(WCHAR));
  return kErrSuccess;
}

// The span views static data and covers all kCountryTableRows rows, so a reader must skip any
// blank ones at the end.
std::span<const KapiCountry> CountryTable() { return kCountryTable; }

DWORD CountryCodeToStore(const WCHAR* code, WCHAR (&stored)[KAPI_MAX_COUNTRY_CODE_LENGTH]) {
  // Only the first two units count: a longer text is cut after them.
  WCHAR key[KAPI_MAX_COUNTRY_CODE_LENGTH] = {code[0], code[0] != 0 ? code[1] : WCHAR(0), 0, 0};
  // Units are compared exactly, so "us" is refused. An empty text can at most meet a blank row,
  // which is not enabled, so it ends in the same error as an unknown code.
  for (const KapiCountry& row : kCountryTable) {
    if (row.code[0] != key[0] || row.code[1] != key[1] || row.code[2] != 0) continue;
    // A real ISO code that is not supported gets the same error as one that does not exist.
    if (!row.enabled) return kErrCountryCode;
    // Serbia and Montenegro are both stored under the shared code "CS". "CS" itself has no row, so
    // the setter does not accept it. Other codes are stored as given: "USA" is cut to "US" and
    // stored so.
    const bool serbiaOrMontenegro = (key[0] == u'R' && key[1] == u'S') || (key[0] == u'M' && key[1] == u'E');
    stored[0] = serbiaOrMontenegro ? u'C' : key[0];
    stored[1] = serbiaOrMontenegro ? u'S' : key[1];
    stored[2] = stored[3] = 0;
    return kErrSuccess;
  }
  return kErrCountryCode;
}

// The code is checked in a local buffer before the options change, so a refused code leads to no
// write. As in SetOption, the record that LockTest leaves is the one sent back.
DWORD HandleSetCountryCode(KapiCall& call) {
  if (InputAdapter(call) != 1) return kErrAdapterNotFound;
  OptionsCopy options;
  if (DWORD e = LockTest(&options.v)) return e;
  WCHAR code[KAPI_MAX_COUNTRY_CODE_LENGTH];
  std::memcpy(code, static_cast<const BYTE*>(call.in) + kValueOffset, sizeof code);
  WCHAR stored[KAPI_MAX_COUNTRY_CODE_LENGTH];
  if (DWORD e = CountryCodeToStore(code, stored)) return e;
  // The copy below is measured by stored; a field of another width would be overrun or only partly
  // replaced.
  static_assert(sizeof options.v.pszCountryCode == sizeof stored);
  std::memcpy(options.v.pszCountryCode, stored, sizeof stored);
  return WriteOptions(options.v);
}

// ---- Access lock ---------------------------------------------------------------------------------

DWORD ConvertAccessControl(const KapiCall& call, BYTE* out, DWORD outSize, DWORD* outLength) {
  // Both input versions come out as the version 2 layout, so the buffer must hold that size even
  // for a version 1 record. The length is set only on success.
  if (outSize < sizeof(KAPI_AccessControl_2)) return kErrMemoryAllocation;
  DWORD version;
  std::memcpy(&version, call.in, sizeof version);
  auto* to = reinterpret_cast<KAPI_AccessControl_2*>(out);
  // Copied as it stands, so the password may still lack a terminator; HandleAccessControl checks
  // that before it stores one.
  if (version == KAPI_ACCESS_CONTROL_2_VERSION) {
    std::memcpy(to, call.in, sizeof *to);
  } else if (version == KAPI_ACCESS_CONTROL_1_VERSION) {
    const auto* from = static_cast<const KAPI_AccessControl_1*>(call.in);
    // The header is copied with its version word, so a converted record still says version 1
    // although its layout is version 2.
    std::memcpy(to, from, KAPI_STRUCT_HEADER_SIZE);
    to->dwLockOp = from->dwLockOp;
    CopyCut(to->pszPassword, from->pszPassword, std::size(from->pszPassword));
  } else {
    return kErrStructVersion;
  }
  *outLength = sizeof *to;
  return kErrSuccess;
}

// Expects the version 2 layout that ConvertAccessControl produces. The current lock state is read
// first, and the operation is then judged against it.
DWORD HandleAccessControl(KapiCall& call) {
  const auto* request = static_cast<const KAPI_AccessControl_2*>(call.in);
  constexpr size_t kUnits = KAPI_MAX_PASSWORD_LENGTH;
  // The comparison and the copy below use one width for both fields, so the two constants must
  // agree.
  static_assert(kUnits == WYS_LOCK_PASSWORD_LEN);
  OptionsCopy options;
  if (DWORD e = ReadOptions(&options.v)) return e;
  const DWORD op = request->dwLockOp;
  if (Locked(options.v)) {
    const bool matches = SameText(request->pszPassword, options.v.pszLockPassword, kUnits);
    // Locking again with the same password succeeds without a write; another password cannot
    // replace the one in force.
    if (op == LOCK) return matches ? DWORD(kErrSuccess) : DWORD(kErrAlreadyLocked);
    if (op != UNLOCK) return kErrInvalidData;
    if (!matches) return kErrWrongUnlockPassword;
    // Clears the whole field, so Locked then reports the options as open and no part of the old
    // password is written back.
    std::memset(options.v.pszLockPassword, 0, sizeof options.v.pszLockPassword);
    return WriteOptions(options.v);
  }
  if (op == UNLOCK) return kErrAlreadyUnlocked;
  if (op != LOCK) return kErrInvalidData;
  // A lock needs a password that the options can hold: an empty one would lock nothing.
  if (request->pszPassword[0] == 0 || !Terminated(request->pszPassword, kUnits)) return kErrInvalidData;
  // The terminator was checked above, so the stored text can be compared and tested later without
  // running past its field.
  std::memcpy(options.v.pszLockPassword, request->pszPassword, sizeof options.v.pszLockPassword);
  return WriteOptions(options.v);
}

// ---- Credentials ---------------------------------------------------------------------------------

static_assert(sizeof(KAPI_UserCredential_2) == WYS_OVERRIDE_REQUEST_SIZE);
// HandleOverrideCredentials hands the public record to the service as raw bytes, so each text must
// lie exactly where the service's request expects it.
static_assert(offsetof(KAPI_UserCredential_2, pszIdentity) == WYS_OVERRIDE_USER_OFFSET);
static_assert(offsetof(KAPI_UserCredential_2, pszDomain) == WYS_OVERRIDE_DOMAIN_OFFSET);
static_assert(offsetof(KAPI_UserCredential_2, pszUserPwd) == WYS_OVERRIDE_PASSWORD_OFFSET);

DWORD ConvertUserCredential(const KapiCall& call, BYTE* out, DWORD outSize, DWORD* outLength) {
  // As for the access lock, both versions are brought to the version 2 layout, whose size the
  // buffer must have.
  if (outSize < sizeof(KAPI_UserCredential_2)) return kErrMemoryAllocation;
  DWORD version;
  std::memcpy(&version, call.in, sizeof version);
  auto* to = reinterpret_cast<KAPI_UserCredential_2*>(out);
  if (version == KAPI_USER_CREDENTIAL_2_VERSION) {
    std::memcpy(to, call.in, sizeof *to);
  } else if (version == KAPI_USER_CREDENTIAL_1_VERSION) {
    const auto* from = static_cast<const KAPI_UserCredential_1*>(call.in);
    std::memcpy(to, from, KAPI_STRUCT_HEADER_SIZE);
    to->bPromptForCredentials = from->bPromptForCredentials;
    to->bProfileCredentialsPrecedence = from->bProfileCredentialsPrecedence;
    // Each text is cut to its version 2 field and terminated. The header copied above keeps the
    // version number that the caller gave.
    CopyCut(to->pszIdentity, from->pszIdentity, std::size(from->pszIdentity));
    CopyCut(to->pszDomain, from->pszDomain, std::size(from->pszDomain));
    CopyCut(to->pszUserPwd, from->pszUserPwd, std::size(from->pszUserPwd));
  } else {
    return kErrStructVersion;
  }
  *outLength = sizeof *to;
  return kErrSuccess;
}

DWORD HandleOverrideCredentials(KapiCall& call) {
  // The record goes out unchanged and with the fixed version 2 size, so the input must already
  // have been through ConvertUserCredential. The request runs on the caller's own session, unlike
  // the options, which are read and written without one.
  const DWORD status = WysApi().PropOID(call.ctx->Session.dwSession, WYS_API_OVERRIDE_USER_CREDENTIALS, call.in,
                                        sizeof(KAPI_UserCredential_2), nullptr, 0);
  return status == 0 ? DWORD(kErrSuccess) : MapServiceStatus(status);
}

// The reset carries no data either way; the session handle alone says whose override is meant.
DWORD HandleResetCredentials(KapiCall& call) {
  const DWORD status =
      WysApi().PropOID(call.ctx->Session.dwSession, WYS_API_RESET_USER_CREDENTIALS, nullptr, 0, nullptr, 0);
  return status == 0 ? DWORD(kErrSuccess) : MapServiceStatus(status);
}

}  // namespace kapi
